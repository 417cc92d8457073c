// Private copies: with them on, a plug-in loads from a copy of its file made
// beside it, while the plug-in and the host's tables know the file's own
// name; the file is free to be rewritten while loaded, the copy goes at the
// unload, and copies a dead process left are swept.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "deadline.h"
#include "test_support.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif
#include "xsi.h"

using namespace XSI;

namespace fs = std::filesystem;

namespace {

// No process has this id: more than any system gives out.
const char kDeadProcess[] = "2147483600";

class PrivateCopyTest : public testsupport::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    dir_ = fs::temp_directory_path() / ("tovarin_copies_" + testsupport::ProcessTag());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    extension_ = fs::path(fixtures::kWatchedV1).extension().string();
    file_ = dir_ / ("watched" + extension_);
    fs::copy_file(fs::path(fixtures::kWatchedV1), file_);
    xsisim::LoadPrivateCopies(true);
  }
  void TearDown() override {
    HostTest::TearDown();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::wstring File() const { return xsisim::Wide(file_.u8string()); }
  // The names in the folder that start as a copy's does.
  std::vector<std::string> Copies() const {
    std::vector<std::string> out;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().u8string();
      if (name.rfind(".~", 0) == 0) out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  void Touch(const std::string& name) const { std::ofstream(dir_ / name) << "left over"; }
  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // What stands between the copy's process id and its extension.
  std::string Middle(const std::string& copy) const {
    const std::string head = ".~watched." + testsupport::ProcessTag() + "-";
    if (copy.rfind(head, 0) != 0) return "";
    return copy.substr(head.size(), copy.size() - head.size() - extension_.size());
  }
  fs::path dir_, file_;
  std::string extension_;
};

TEST_F(PrivateCopyTest, ThePlugInRunsFromACopyThatGoesAtItsUnloadWhileItsFileIsFree) {
  const Plugin plugin = Application().LoadPlugin(File().c_str());
  ASSERT_TRUE(plugin.IsValid());
  // Everyone sees the file's own name.
  EXPECT_EQ(fs::path(plugin.GetFilename().GetWideString()).filename(), file_.filename());
  EXPECT_TRUE(xsisim::FindPluginByFile(File()).IsValid());
  EXPECT_TRUE(Logged(L"Loaded plug-in FxWatched from ", siVerboseMsg));
  EXPECT_FALSE(Logged(L".~", 0)) << "the log names the copy";
  const std::vector<std::string> copies = Copies();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].rfind(".~watched." + testsupport::ProcessTag() + "-", 0), 0u) << copies[0];
  // A random token, then the size written.
  const std::string middle = Middle(copies[0]);
  EXPECT_EQ(middle, middle.substr(0, 17) + std::to_string(fs::file_size(file_))) << copies[0];
  EXPECT_EQ(middle.find_first_not_of("0123456789abcdef"), 16u) << copies[0];
  EXPECT_EQ(copies[0].substr(copies[0].size() - extension_.size()), extension_) << copies[0];

  // The file rewritten in place while its plug-in is loaded (on Windows,
  // written at all): the loaded code is the copy's, untouched.
  fs::copy_file(fs::path(fixtures::kWatchedV2), file_, fs::copy_options::overwrite_existing);
  EXPECT_TRUE(xsisim::FindCommand(L"WatchedOld").IsValid());
  EXPECT_TRUE(xsisim::RunCommand(L"WatchedKeep", CValueArray()).status.Succeeded());

  ASSERT_EQ(Application().UnloadPlugin(File().c_str()), CStatus::OK);
  EXPECT_TRUE(Copies().empty());
  // The next load is the file as it is now.
  ASSERT_TRUE(Application().LoadPlugin(File().c_str()).IsValid());
  EXPECT_TRUE(xsisim::FindCommand(L"WatchedNew").IsValid());
  xsisim::Reset();
  EXPECT_TRUE(Copies().empty()) << "a reset unloads, and the copy goes";
}

TEST_F(PrivateCopyTest, ADeadProcesssCopiesAreSweptAndNoCopyLoadsAsAnInstalledPlugIn) {
  // "left over" is 9 bytes, the size the names record.
  const std::string dead =
      ".~watched." + std::string(kDeadProcess) + "-0123456789abcdef-9" + extension_;
  const std::string live =
      ".~watched." + testsupport::ProcessTag() + "-0123456789abcdef-9" + extension_;
  const std::string another =
      ".~other." + std::string(kDeadProcess) + "-0123456789abcdef-9" + extension_;
  for (const std::string& name : {dead, live, another}) Touch(name);
  ASSERT_TRUE(Application().LoadPlugin(File().c_str()).IsValid());
  std::vector<std::string> copies = Copies();
  EXPECT_EQ(std::count(copies.begin(), copies.end(), dead), 0) << "a dead process's copy stays";
  EXPECT_EQ(std::count(copies.begin(), copies.end(), live), 1) << "a live process's copy went";
  EXPECT_EQ(std::count(copies.begin(), copies.end(), another), 1) << "another file's copy went";
  EXPECT_EQ(copies.size(), 3u);  // and the one loaded

  // A copy in a plug-ins folder (another host's, loaded) is no plug-in to load.
  xsisim::Reset();
  const fs::path plugins = dir_ / "user" / "Application" / "Plugins";
  fs::create_directories(plugins);
  fs::copy_file(fs::path(fixtures::kCounter),
                plugins / (".~fx_counter." + std::string(kDeadProcess) + "-1" + extension_));
  xsisim::SetInstallationPath(siUserPath, xsisim::Wide((dir_ / "user").u8string()));
  EXPECT_EQ(xsisim::LoadInstalledPlugins(), 0);
  EXPECT_TRUE(PluginNames().empty());
}

// Names no one can guess: a file or a link put where a copy might go is
// never written, never followed and never loaded.
TEST_F(PrivateCopyTest, ACopyIsANewFileUnderANameNoOneCanGuess) {
  const fs::path victim = dir_ / "victim.txt";
  std::ofstream(victim) << "precious";
  // The names a copy took when they counted up from 1.
  const std::string tag = testsupport::ProcessTag();
  std::error_code linked;
  fs::create_symlink(victim, dir_ / (".~watched." + tag + "-1" + extension_), linked);
  Touch(".~watched." + tag + "-2" + extension_);
  const fs::path planted = dir_ / (".~watched." + tag + "-2" + extension_);

  std::vector<std::string> middles;
  for (int load = 0; load < 3; ++load) {
    ASSERT_TRUE(Application().LoadPlugin(File().c_str()).IsValid());
    EXPECT_TRUE(xsisim::FindCommand(L"WatchedOld").IsValid());
    for (const std::string& copy : Copies())
      if (Middle(copy).size() > 16) middles.push_back(Middle(copy));
    ASSERT_EQ(Application().UnloadPlugin(File().c_str()), CStatus::OK);
  }
  EXPECT_EQ(Read(victim), "precious") << "a copy was written through a link";
  EXPECT_EQ(Read(planted), "left over") << "a copy was written over a file already there";
  ASSERT_EQ(middles.size(), 3u);
  EXPECT_NE(middles[0], middles[1]);
  EXPECT_NE(middles[1], middles[2]);
  if (!linked) {
    EXPECT_TRUE(fs::is_symlink(dir_ / (".~watched." + tag + "-1" + extension_)));
  }
}

// The sweep takes only what a host of this user's wrote: a regular file of
// the size its name records. Whatever else has a copy's name stays.
TEST_F(PrivateCopyTest, TheSweepTakesOnlyItsOwnCopies) {
  const fs::path victim = dir_ / "victim.txt";
  std::ofstream(victim) << "precious";
  enum class Kind { Copy, Notes, Folder, Link, OthersFile };
  struct Case {
    const char* what;
    Kind kind;
    bool swept;
  } cases[] = {
      {"a copy a dead host left", Kind::Copy, true},
      {"a file of another size than its name records", Kind::Notes, false},
      {"a folder", Kind::Folder, false},
      {"a link", Kind::Link, false},
      {"another user's file", Kind::OthersFile, false},
  };
  int index = 0;
  std::vector<std::pair<const Case*, fs::path>> made;
  for (const Case& c : cases) {
    // "left over": 9 bytes.
    const fs::path path = dir_ / (".~watched." + std::string(kDeadProcess) + "-0123456789abcde" +
                                  std::to_string(++index) + "-9" + extension_);
    std::error_code error;
    switch (c.kind) {
      case Kind::Copy:
        std::ofstream(path) << "left over";
        break;
      case Kind::Notes:
        std::ofstream(path) << "my notes, kept here";
        break;
      case Kind::Folder:
        fs::create_directory(path, error);
        break;
      case Kind::Link:
        // Links the same size as what they name would fit a size alone.
        std::ofstream(victim, std::ios::trunc) << "left over";
        fs::create_symlink(victim, path, error);
        break;
      case Kind::OthersFile:
#if defined(_WIN32)
        continue;
#else
        if (geteuid() != 0) continue;  // only root can give a file away
        std::ofstream(path) << "left over";
        if (chown(path.c_str(), 65534, 65534) != 0) continue;
#endif
        break;
    }
    if (error) continue;  // links a system does not make
    made.emplace_back(&c, path);
  }
  ASSERT_TRUE(Application().LoadPlugin(File().c_str()).IsValid());
  for (const auto& [c, path] : made) {
    std::error_code error;
    EXPECT_EQ(!fs::exists(fs::symlink_status(path, error)), c->swept) << c->what;
  }
  EXPECT_EQ(Read(victim), "left over") << "what a link names went";
}

#if !defined(_WIN32)
// A host killed with its plug-in loaded (a watch killed, its child with it)
// leaves its copy; the next host to load that file takes it away, whether
// the killed one was reaped yet or not (a zombie runs no more).
TEST_F(PrivateCopyTest, AKilledHostsCopyGoesAtTheNextLoad) {
  if (!testsupport::HaveJScript()) GTEST_SKIP() << "This build has no JScript engine.";
  for (const bool reaped : {true, false}) {
    SCOPED_TRACE(reaped ? "reaped" : "not yet reaped");
    // Another host that loads the file and is killed while it spins.
    testsupport::Child host(
        {L"" XSISIM_EXE, L"--no-installed-plugins", L"--private-copies", L"--plugin", File(), L"-c",
         L"Application.LogMessage('loaded', 4); while (true) {}", L"--language", L"JScript"});
    ASSERT_TRUE(host.Started()) << host.Failure();
    ASSERT_TRUE(host.WaitFor("// WARNING : loaded")) << host.Failure() << "\n" << host.Output();
    host.Send(SIGKILL);
    if (reaped) {
      ASSERT_TRUE(host.Wait().has_value()) << host.Failure();
    } else {
      // Seen ended, left a zombie: not waited for until the end of the row.
      siginfo_t info{};
      ASSERT_EQ(waitid(P_ALL, 0, &info, WEXITED | WNOWAIT), 0);
    }
    const std::vector<std::string> left = Copies();
    ASSERT_EQ(left.size(), 1u) << "the killed host left no copy";
    ASSERT_TRUE(Application().LoadPlugin(File().c_str()).IsValid());
    const std::vector<std::string> now = Copies();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_NE(now[0], left[0]) << "the killed host's copy stayed";
    ASSERT_EQ(Application().UnloadPlugin(File().c_str()), CStatus::OK);
  }
}
#endif

TEST_F(PrivateCopyTest, OffUnlessAskedAndAfterAReset) {
  EXPECT_TRUE(xsisim::LoadsPrivateCopies());
  xsisim::Reset();
  EXPECT_FALSE(xsisim::LoadsPrivateCopies());
  ASSERT_TRUE(Application().LoadPlugin(File().c_str()).IsValid());
  EXPECT_TRUE(Copies().empty());
}

#if !defined(_WIN32)
// Where no copy can be made, the file itself loads, and the host says why.
// A name as long as the system takes leaves no room for the copy's marks, for
// any user, the system's own included.
TEST_F(PrivateCopyTest, AFileWithoutACopyLoadsItself) {
  const fs::path file = dir_ / (std::string(255 - extension_.size(), 'p') + extension_);
  fs::copy_file(fs::path(fixtures::kWatchedV1), file);
  const std::wstring name = xsisim::Wide(file.u8string());
  const Plugin plugin = Application().LoadPlugin(name.c_str());
  ASSERT_TRUE(plugin.IsValid());
  EXPECT_EQ(plugin.GetFilename(), CString(name.c_str()));
  EXPECT_TRUE(Logged(L"could not be made", siWarningMsg));
  EXPECT_TRUE(Logged(L"; the file itself is loaded.", siWarningMsg));
  EXPECT_TRUE(Copies().empty());
  EXPECT_TRUE(xsisim::IsLibraryMapped(name));
  ASSERT_EQ(Application().UnloadPlugin(name.c_str()), CStatus::OK);
}
#endif

// What a copy cannot help: a library with unique global symbols stays
// mapped, and the next copy's code binds those symbols to the first's.
TEST_F(PrivateCopyTest, UniqueSymbolsStillBindTheFirstCopys) {
#if defined(_WIN32) || !defined(__GNUC__) || defined(__clang__)
  GTEST_SKIP() << "Unique global symbols are a matter of GCC on ELF systems.";
#else
  const fs::path unique = dir_ / "unique.so";
  fs::copy_file(fs::path(fixtures::kUnique), unique);
  const std::wstring file = xsisim::Wide(unique.u8string());
  ASSERT_TRUE(Application().LoadPlugin(file.c_str()).IsValid());
  // The symbols' first library in this process stays mapped for good, and
  // every later one binds them to it: the count goes on from whatever an
  // earlier test left, and is said to stay only where it starts.
  const int before = static_cast<int>(xsisim::RunCommand(L"UniqueCount", CValueArray()).value);
  ASSERT_GE(before, 1);
  ASSERT_EQ(Application().UnloadPlugin(file.c_str()), CStatus::OK);
  if (before == 1) {
    EXPECT_TRUE(Logged(L"is still loaded after its unload", siWarningMsg));
  }
  xsisim::ClearLog();
  ASSERT_TRUE(Application().LoadPlugin(file.c_str()).IsValid());
  EXPECT_TRUE(Logged(L"an earlier copy of its library stayed loaded", siWarningMsg));
  EXPECT_EQ(static_cast<int>(xsisim::RunCommand(L"UniqueCount", CValueArray()).value), before + 1);
#endif
}

}  // namespace
