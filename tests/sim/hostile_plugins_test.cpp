// Plug-ins and paths that try to trip the host: loads that load themselves,
// registrars kept past their load, callbacks that change what the host is
// walking, unloads that load again, names of files that are not what they
// seem. The host refuses each with a message and stays whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "test_support.h"
#include "xsi.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace XSI;

namespace fs = std::filesystem;

namespace {

class HostilePluginTest : public testsupport::HostTest {
 protected:
  static int Count(const std::wstring& needle) {
    int n = 0;
    for (const std::wstring& m : Messages())
      if (m.find(needle) != std::wstring::npos) ++n;
    return n;
  }
};

// ---- Loads inside loads ----------------------------------------------------

TEST_F(HostilePluginTest, ALoadOfAFileWhoseLoadIsInProgressIsRefused) {
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kTovarin).IsValid());
  struct Row {
    const char* name;
    const wchar_t* via;
  } rows[] = {{"Application::LoadPlugin", L"LoadPlugin"}, {"running Tovarin on it", L"Tovarin"}};
  for (const Row& row : rows) {
    xsisim::ClearLog();
    xsisim::SetPreference(L"fx.reload_via", CValue(row.via));
    Plugin outer = Application().LoadPlugin(fixtures::kReloadSelf);
    ASSERT_TRUE(outer.IsValid()) << row.name;
    EXPECT_TRUE(Logged(L"fx_reload_self: inner load valid=0", siInfoMsg)) << row.name;
    EXPECT_TRUE(Logged(L"its load is in progress", siErrorMsg)) << row.name;
    EXPECT_EQ(Count(L"Loaded plug-in ReloadSelf"), 1) << row.name;
    ASSERT_EQ(Application().UnloadPlugin(fixtures::kReloadSelf), CStatus::OK) << row.name;
  }
}

TEST_F(HostilePluginTest, ARegistrarKeptPastItsLoadRegistersNothing) {
  Plugin plugin = Application().LoadPlugin(fixtures::kKeptRegistrar);
  ASSERT_TRUE(plugin.IsValid());
  // KeptInit's _Init tried twenty registrations while the host initialised
  // the plug-in's commands.
  EXPECT_TRUE(Logged(L"valid only while its XSILoadPlugin runs", siErrorMsg));
  EXPECT_EQ(plugin.GetItems().GetCount(), 2);
  xsisim::CommandRun run = xsisim::RunCommand(L"KeptRegister", CValueArray());
  ASSERT_EQ(run.status, CStatus::OK);
  EXPECT_EQ(static_cast<int>(run.value), 0);
  EXPECT_EQ(plugin.GetItems().GetCount(), 2);
  EXPECT_EQ(plugin.GetName(), CString(L"KeptRegistrar"));  // not renamed either
  EXPECT_FALSE(xsisim::FindCommand(L"LateRun0").IsValid());
  EXPECT_EQ(Application().UnloadPlugin(fixtures::kKeptRegistrar), CStatus::OK);
}

TEST_F(HostilePluginTest, APageClosedCallbackThatAddsPropertiesLeavesEveryWalkWhole) {
  struct Row {
    const char* name;
    void (*close)(const CustomProperty& property);
  } rows[] = {
      {"unload",
       [](const CustomProperty&) { Application().UnloadPlugin(fixtures::kClosingAdder); }},
      {"new scene", [](const CustomProperty&) { xsisim::NewScene(); }},
      {"delete", [](const CustomProperty& p) { EXPECT_TRUE(xsisim::DeleteProperty(p.GetRef())); }},
  };
  for (const Row& row : rows) {
    xsisim::Reset();
    ASSERT_TRUE(Application().LoadPlugin(fixtures::kClosingAdder).IsValid()) << row.name;
    std::vector<xsisim::Page> pages;
    CustomProperty first;
    for (int i = 0; i < 3; ++i) {
      CustomProperty p = testsupport::AddProperty(L"AdderProp");
      if (i == 0) first = p;
      pages.push_back(xsisim::Page::Open(p.GetRef()));
      ASSERT_TRUE(pages.back().IsOpen()) << row.name;
    }
    row.close(first);
    EXPECT_TRUE(Logged(L"fx_closing_adder: added ten properties", siInfoMsg)) << row.name;
    EXPECT_FALSE(pages.front().IsOpen()) << row.name;
  }
}

TEST_F(HostilePluginTest, UnloadsThatLoadAgainCannotKeepTheHostFromShuttingDown) {
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kPing).IsValid());
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kPong).IsValid());
  // A reset clears the log, so the refusals are caught as they are logged.
  std::vector<std::wstring> refused;
  xsisim::SetLogSink([&](const xsisim::LogEntry& e) {
    if (e.text.find(L"the host is shutting down") != std::wstring::npos) refused.push_back(e.text);
  });
  xsisim::Reset();  // each unload tries to load the other
  xsisim::SetLogSink(nullptr);
  EXPECT_TRUE(PluginNames().empty());
  EXPECT_EQ(refused.size(), 2u);
  // Once down, the host loads again.
  EXPECT_TRUE(Application().LoadPlugin(fixtures::kPing).IsValid());
}

TEST_F(HostilePluginTest, APropertyTypeAnotherPluginHoldsStaysItsOwn) {
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kProps).IsValid());
  CustomProperty prop = testsupport::AddProperty(L"FxProp");
  xsisim::Page page = xsisim::Page::Open(prop.GetRef());
  ASSERT_TRUE(page.IsOpen());

  Plugin clash = Application().LoadPlugin(fixtures::kPropClash);
  ASSERT_TRUE(clash.IsValid());
  EXPECT_TRUE(Logged(L"Property FxProp of PropClash: the type is taken by FxProps", siWarningMsg));
  ASSERT_EQ(clash.GetItems().GetCount(), 1);
  EXPECT_EQ(PluginItem(clash.GetItems()[0]).GetName(), CString(L"ClashOwn"));

  // Events still go to the owner, and the other's unload leaves its page be.
  xsisim::ClearLog();
  EXPECT_EQ(page.Press(L"dup"), CStatus::OK);
  EXPECT_TRUE(Logged(L"fx_props: event=", siInfoMsg));
  EXPECT_FALSE(Logged(L"fx_prop_clash", siInfoMsg));
  ASSERT_EQ(Application().UnloadPlugin(fixtures::kPropClash), CStatus::OK);
  EXPECT_TRUE(page.IsOpen());
}

TEST_F(HostilePluginTest, RunsNestedPastTheLimitAreRefused) {
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kRecurse).IsValid());
  xsisim::CommandRun run = xsisim::RunCommand(L"Recurse", CValueArray());
  ASSERT_EQ(run.status, CStatus::OK);
  EXPECT_EQ(static_cast<int>(run.value), 32);
  EXPECT_TRUE(Logged(L"Cannot run Recurse: runs are nested 32 deep", siErrorMsg));
  // The host goes on: the next run starts from the top again.
  EXPECT_EQ(static_cast<int>(xsisim::RunCommand(L"Recurse", CValueArray()).value), 32);
}

// ---- Reloads that would run old code ---------------------------------------

TEST_F(HostilePluginTest, ALibraryTheSystemKeepsAfterItsUnloadIsSaidToStay) {
#if defined(_WIN32)
  // Windows keeps a library while another reference holds it: this test's.
  HMODULE pin = LoadLibraryW(fixtures::kCounter);
  ASSERT_NE(pin, nullptr);
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kCounter).IsValid());
  ASSERT_EQ(Application().UnloadPlugin(fixtures::kCounter), CStatus::OK);
  EXPECT_TRUE(Logged(L"is still loaded after its unload", siWarningMsg));
  xsisim::ClearLog();
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kCounter).IsValid());
  EXPECT_TRUE(Logged(L"the old code may run", siWarningMsg));
  // The old copy's statics: its second load in one library.
  EXPECT_EQ(static_cast<int>(xsisim::RunCommand(L"CounterLoads", CValueArray()).value), 2);
  ASSERT_EQ(Application().UnloadPlugin(fixtures::kCounter), CStatus::OK);
  FreeLibrary(pin);
  // Let go, it goes for real, and says nothing.
  xsisim::ClearLog();
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kCounter).IsValid());
  ASSERT_EQ(Application().UnloadPlugin(fixtures::kCounter), CStatus::OK);
  EXPECT_TRUE(Messages(siWarningMsg).empty());
#elif !defined(__GNUC__) || defined(__clang__)
  GTEST_SKIP() << "Unique global symbols are a matter of GCC on ELF systems, not of Windows.";
#else
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kUnique).IsValid());
  // The count as this load finds it: 1 at the library's first load in this
  // process, more when an earlier test kept it.
  const int before = static_cast<int>(xsisim::RunCommand(L"UniqueCount", CValueArray()).value);
  ASSERT_GE(before, 1);
  ASSERT_EQ(Application().UnloadPlugin(fixtures::kUnique), CStatus::OK);
  EXPECT_TRUE(Logged(L"is still loaded after its unload", siWarningMsg));
  EXPECT_TRUE(Logged(L"-fno-gnu-unique", siWarningMsg));
  xsisim::ClearLog();
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kUnique).IsValid());
  EXPECT_TRUE(Logged(L"the old code may run", siWarningMsg));
  // And it does: the count goes on from the old library's static.
  EXPECT_EQ(static_cast<int>(xsisim::RunCommand(L"UniqueCount", CValueArray()).value), before + 1);

  // A plug-in built as the project builds them goes for real, and says nothing.
  xsisim::ClearLog();
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kCounter).IsValid());
  ASSERT_EQ(Application().UnloadPlugin(fixtures::kCounter), CStatus::OK);
  EXPECT_TRUE(Messages(siWarningMsg).empty());
#endif
}

#if !defined(_WIN32)
// The system's loader lists a library under the name it was first opened by.
// Opened by another spelling of its path before the host opened it, the
// library stays after the host's unload under that other name: the host
// still sees that it stayed, and once let go, that it went.
TEST_F(HostilePluginTest, ALibraryHeldUnderAnotherNameIsSaidToStay) {
  const std::string file = xsisim::Utf8(fixtures::kCounter);
  const size_t slash = file.find_last_of('/');
  ASSERT_NE(slash, std::string::npos);
  const std::string other = file.substr(0, slash) + "/./" + file.substr(slash + 1);
  void* pin = dlopen(other.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(pin, nullptr) << dlerror();
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kCounter).IsValid());
  ASSERT_EQ(Application().UnloadPlugin(fixtures::kCounter), CStatus::OK);
  EXPECT_TRUE(Logged(L"is still loaded after its unload", siWarningMsg));
  dlclose(pin);
  xsisim::ClearLog();
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kCounter).IsValid());
  ASSERT_EQ(Application().UnloadPlugin(fixtures::kCounter), CStatus::OK);
  EXPECT_TRUE(Messages(siWarningMsg).empty());
  EXPECT_FALSE(xsisim::IsLibraryMapped(fixtures::kCounter));
}
#endif

TEST_F(HostilePluginTest, AnItemWhoseLibraryLacksItsCallbackIsSaidAtLoad) {
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kPropClash).IsValid());
  EXPECT_TRUE(Logged(L"Property ClashOwn of PropClash: its library exports no ClashOwn_Define",
                     siWarningMsg));
  xsisim::Reset();
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kProps).IsValid());
  EXPECT_TRUE(Messages(siWarningMsg).empty());
}

// ---- Names of files --------------------------------------------------------

#if !defined(_WIN32)

// A scratch folder for one test, with copies of fixtures in it.
class HostilePathTest : public HostilePluginTest {
 protected:
  void SetUp() override {
    HostilePluginTest::SetUp();
    dir_ = fs::temp_directory_path() / ("tovarin_hostile_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    HostilePluginTest::TearDown();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  // A copy of a fixture at dir/relative, folders made.
  fs::path Copy(const wchar_t* fixture, const std::string& relative) {
    const fs::path to = dir_ / relative;
    fs::create_directories(to.parent_path());
    fs::copy_file(fs::path(fixture), to, fs::copy_options::overwrite_existing);
    return to;
  }
  static std::wstring W(const fs::path& p) { return xsisim::Wide(p.string()); }
  fs::path dir_;
};

// A deleted file reached through a descriptor's name is refused as deleted,
// and never taken for the file its name reads as (".../x.so (deleted)").
TEST_F(HostilePathTest, ADeletedFileIsRefusedAsDeleted) {
  const fs::path copy = Copy(fixtures::kCounter, "gone.so");
  const fs::path decoy = Copy(fixtures::kNoItems, "gone.so (deleted)");
  const int fd = open(copy.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  fs::remove(copy);
  const std::wstring name = L"/proc/self/fd/" + std::to_wstring(fd);
  EXPECT_FALSE(Application().LoadPlugin(name.c_str()).IsValid());
  EXPECT_TRUE(
      Logged(L"the file was deleted; only an open descriptor still reaches it", siErrorMsg));
  EXPECT_TRUE(PluginNames().empty());
  close(fd);
  (void)decoy;
}

TEST_F(HostilePathTest, DotDotAfterALinkGoesWhereTheSystemGoes) {
  Copy(fixtures::kNoItems, "proj/Plug.so");
  Copy(fixtures::kCounter, "real/Plug.so");
  fs::create_directories(dir_ / "real/sub");
  fs::create_directory_symlink("../real/sub", dir_ / "proj/link");
  Plugin loaded = Application().LoadPlugin(W(dir_ / "proj/link/../Plug.so").c_str());
  ASSERT_TRUE(loaded.IsValid());
  EXPECT_EQ(loaded.GetName(), CString(L"FxCounter"));
  EXPECT_EQ(loaded.GetFilename(), CString(W(fs::canonical(dir_ / "real/Plug.so")).c_str()));
}

TEST_F(HostilePathTest, AHardLinkToALoadedFileIsThatFile) {
  const fs::path file = Copy(fixtures::kCounter, "Plug.so");
  fs::create_hard_link(file, dir_ / "Link.so");
  Plugin first = Application().LoadPlugin(W(file).c_str());
  ASSERT_TRUE(first.IsValid());
  xsisim::ClearLog();
  Plugin second = Application().LoadPlugin(W(dir_ / "Link.so").c_str());
  EXPECT_EQ(second.GetRef(), first.GetRef());
  EXPECT_TRUE(Logged(L"it was not loaded again", siWarningMsg));
  EXPECT_EQ(Count(L"fx_counter: load"), 0);
  EXPECT_EQ(static_cast<int>(xsisim::RunCommand(L"CounterLoads", CValueArray()).value), 1);
  // Unloading through the link unloads it once.
  EXPECT_EQ(Application().UnloadPlugin(W(dir_ / "Link.so").c_str()), CStatus::OK);
  EXPECT_TRUE(PluginNames().empty());
}

TEST_F(HostilePathTest, TheNameTheHostGaveOutFindsItsPluginFirst) {
  const fs::path a = Copy(fixtures::kCounter, "a/Plug.so");
  ASSERT_TRUE(Application().LoadPlugin(W(a).c_str()).IsValid());
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kNoItems).IsValid());
  const CString given = Plugin(Application().GetPlugins()[0]).GetFilename();
  // The file is replaced by a link to the other loaded plug-in's file.
  fs::remove(a);
  fs::create_symlink(fs::path(fixtures::kNoItems), a);
  ASSERT_EQ(Application().UnloadPlugin(given), CStatus::OK);
  EXPECT_EQ(PluginNames(), std::vector<std::wstring>{L"FxNoItems"});
}

TEST_F(HostilePathTest, FilesThatAreNotPlugInsAreRefusedWithTheSystemsReason) {
  ASSERT_EQ(mkfifo((dir_ / "Pipe.so").c_str(), 0600), 0);
  fs::create_symlink("Loop2.so", dir_ / "Loop1.so");
  fs::create_symlink("Loop1.so", dir_ / "Loop2.so");
  struct Row {
    const char* name;
    std::wstring path, reason;
  } rows[] = {
      {"a pipe", W(dir_ / "Pipe.so"), L"it is not a regular file"},
      {"a link loop", W(dir_ / "Loop1.so"), L"the system cannot reach it ("},
  };
  for (const Row& row : rows) {
    xsisim::ClearLog();
    EXPECT_FALSE(Application().LoadPlugin(row.path.c_str()).IsValid()) << row.name;
    EXPECT_TRUE(Logged(row.reason, siErrorMsg)) << row.name;
  }
}

TEST_F(HostilePathTest, ARelativeNameWithoutAWorkingFolderNamesNoFile) {
  const fs::path here = fs::current_path();
  Copy(fixtures::kCounter, "gone/Plug.so");
  Copy(fixtures::kNoItems, "Plug.so");  // what "/" + name must not become
  fs::current_path(dir_ / "gone");
  fs::remove_all(dir_ / "gone");
  Plugin p = Application().LoadPlugin(L"Plug.so");
  const bool refused = !p.IsValid() && Logged(L"the working folder cannot be read", siErrorMsg);
  fs::current_path(here);
  EXPECT_TRUE(refused);
}

TEST_F(HostilePathTest, AHomeFolderNotSetIsTheAccountsOwn) {
  const char* home = std::getenv("HOME");
  const std::string saved = home ? home : "";
  unsetenv("HOME");
  const CString resolved = CUtils::ResolvePath(L"~/x");
  if (home) setenv("HOME", saved.c_str(), 1);
  const std::wstring text = resolved.GetWideString();
  EXPECT_NE(text, L"/x");
  ASSERT_GT(text.size(), 2u);
  EXPECT_EQ(text.substr(text.size() - 2), L"/x");
}

#endif

// Loads nested through distinct files stop at the host's limit with a
// message; the chain's inner links are loaded and the host goes on.
TEST_F(HostilePluginTest, LoadsNestedPastTheLimitAreRefused) {
  // The chain's links beside one another, in a folder of their own.
  const fs::path dir = fs::temp_directory_path() /
                       ("tovarin_chain_" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  fs::create_directories(dir);
  const std::string suffix = fs::path(fixtures::kChain).extension().string();
  for (int link = 0; link < 40; ++link)
    fs::copy_file(fs::path(fixtures::kChain), dir / ("fx_chain_" + std::to_string(link) + suffix));
  testsupport::SetEnv("FX_CHAIN_NEXT", "0");
  const Plugin first = Application().LoadPlugin((dir / ("fx_chain_0" + suffix)).wstring().c_str());
  EXPECT_TRUE(first.IsValid());
  EXPECT_TRUE(
      Logged(L"loads are nested 32 deep (each plug-in's XSILoadPlugin loading the next), "
             L"the host's limit.",
             siErrorMsg));
  // Links 0 to 31 loaded, each inside the one before; the 33rd was refused.
  EXPECT_TRUE(testsupport::PluginLoaded(L"FxChain31"));
  EXPECT_FALSE(testsupport::PluginLoaded(L"FxChain32"));
  // The next load starts from the top again.
  EXPECT_TRUE(Application().LoadPlugin(fixtures::kCounter).IsValid());
  // Windows keeps a loaded DLL's file: unload before the folder goes.
  xsisim::Reset();
  fs::remove_all(dir, ignored);
}

}  // namespace
