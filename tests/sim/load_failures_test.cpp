// Loads that fail, told by their cause: a static initializer that throws, a
// library the plug-in needs that is missing, the wrong kind of file, an entry
// point exported under another name; and callbacks whose names differ from
// their items' only in letter case.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "test_support.h"
#include "xsi.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

using namespace XSI;

namespace fs = std::filesystem;

namespace {

class LoadFailureTest : public testsupport::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    // A fresh folder for each test: under Wine a library a failed load kept
    // holds its file, which a later test must not need to overwrite.
    scratch_.emplace("load_failures");
    dir_ = scratch_->Path();
  }

  // A copy of a fixture in the scratch folder (or a folder in it), under its
  // own file name.
  fs::path Copy(const wchar_t* fixture, const std::string& folder = std::string()) {
    const fs::path to = dir_ / folder / fs::path(fixture).filename();
    fs::create_directories(to.parent_path());
    fs::copy_file(fs::path(fixture), to, fs::copy_options::overwrite_existing);
    return to;
  }
  fs::path Write(const std::string& name, const std::string& bytes) {
    const fs::path to = dir_ / name;
    std::ofstream(to, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return to;
  }
  // The name the host gives the file in its messages.
  static std::wstring Resolved(const fs::path& path) {
    return CUtils::ResolvePath(path.wstring().c_str()).GetWideString();
  }
  // What the host says when it refuses that file for that reason.
  static std::wstring Refusal(const fs::path& path, const std::wstring& reason) {
    return L"Cannot load plug-in " + Resolved(path) + L": " + reason + L".";
  }
  std::wstring LastError() const {
    const std::vector<std::wstring> errors = Messages(siErrorMsg);
    return errors.empty() ? std::wstring() : errors.back();
  }
  static bool Has(const std::wstring& text, const std::wstring& part) {
    return text.find(part) != std::wstring::npos;
  }

  // Gone after TearDown has unloaded what was loaded from it.
  std::optional<testsupport::ScratchFolder> scratch_;
  fs::path dir_;
};

std::string Utf8(const std::wstring& text) { return xsisim::Utf8(text); }

// The process's working folder, set for a scope.
class WorkingFolder {
 public:
  explicit WorkingFolder(const fs::path& folder) : saved_(fs::current_path()) {
    fs::current_path(folder);
  }
  ~WorkingFolder() {
    std::error_code ignored;
    fs::current_path(saved_, ignored);
  }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

 private:
  fs::path saved_;
};

// ---- The wrong kind of file ------------------------------------------------

// Little-endian fields written into a header.
void Put(std::string& bytes, size_t at, std::uint64_t value, int size) {
  for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
}

// An ELF header and nothing else: what the host reads to tell the kind.
std::string ElfHeader(bool is64, std::uint16_t machine) {
  std::string bytes(is64 ? 64 : 52, '\0');
  bytes.replace(0, 4,
                "\x7f"
                "ELF");
  bytes[4] = is64 ? 2 : 1;  // EI_CLASS
  bytes[5] = 1;             // little-endian
  bytes[6] = 1;             // EV_CURRENT
  Put(bytes, 16, 3, 2);     // ET_DYN
  Put(bytes, 18, machine, 2);
  Put(bytes, 20, 1, 4);
  Put(bytes, is64 ? 52 : 40, is64 ? 64 : 52, 2);  // e_ehsize
  return bytes;
}

// A DOS stub's "MZ" and a PE header for a DLL of that machine, padded.
std::string PeHeader(std::uint16_t machine, bool is64) {
  std::string bytes(1024, '\0');
  bytes.replace(0, 2, "MZ");
  Put(bytes, 0x3c, 0x40, 4);  // e_lfanew
  bytes.replace(0x40, 4, std::string("PE\0\0", 4));
  Put(bytes, 0x44, machine, 2);
  Put(bytes, 0x54, is64 ? 0xF0 : 0xE0, 2);      // SizeOfOptionalHeader
  Put(bytes, 0x56, is64 ? 0x2022 : 0x2102, 2);  // a DLL, executable
  Put(bytes, 0x58, is64 ? 0x20B : 0x10B, 2);    // PE32+ or PE32
  return bytes;
}

constexpr std::uint16_t kElfX86 = 3, kElfAArch64 = 183;
constexpr std::uint16_t kPeI386 = 0x14C, kPeAmd64 = 0x8664;

TEST_F(LoadFailureTest, TheWrongKindOfFileIsSaidAsSuch) {
#if !defined(_WIN32) && !defined(__x86_64__)
  GTEST_SKIP() << "the expected words name an x86-64 Linux host";
#elif defined(_WIN64)
  GTEST_SKIP() << "the expected words name a 32-bit Windows host";
#else
  struct Row {
    const char* name;
    std::string bytes;
    const wchar_t* linux;    // what the Linux host says; null: the system's words
    const wchar_t* windows;  // what the 32-bit Windows host says; null: the same
  } rows[] = {
      {"a 32-bit Windows DLL", PeHeader(kPeI386, false),
       L"it is a Windows DLL, not a Linux library", nullptr},
      {"a 64-bit Windows DLL", PeHeader(kPeAmd64, true),
       L"it is a Windows DLL, not a Linux library", L"it is a 64-bit DLL; this host is 32-bit"},
      {"a 32-bit x86 ELF library", ElfHeader(false, kElfX86),
       L"it is a 32-bit ELF library; this host is 64-bit",
       L"it is a Linux (ELF) library, not a Windows DLL"},
      {"a 64-bit AArch64 ELF library", ElfHeader(true, kElfAArch64),
       L"it is an ELF library for AArch64; this host is x86-64",
       L"it is a Linux (ELF) library, not a Windows DLL"},
  };
  int serial = 0;
  for (const Row& row : rows) {
    xsisim::ClearLog();
#if defined(_WIN32)
    const wchar_t* reason = row.windows;
#else
    const wchar_t* reason = row.linux;
#endif
    const fs::path file = Write("kind" + std::to_string(++serial) + ".plugin", row.bytes);
    EXPECT_FALSE(Application().LoadPlugin(file.wstring().c_str()).IsValid()) << row.name;
    if (reason)
      EXPECT_EQ(LastError(), Refusal(file, reason)) << row.name;
    else  // a file of the host's own kind, broken: the system says why
      EXPECT_TRUE(Has(LastError(), L"not a loadable library ("))
          << row.name << ": " << Utf8(LastError());
    EXPECT_TRUE(PluginNames().empty()) << row.name;
  }
#endif
}

// ---- A static initializer that throws --------------------------------------

constexpr wchar_t kThrown[] =
    L"a static initializer threw fx_static_throw: the global's constructor throws";
constexpr wchar_t kStayed[] =
    L"its library stayed loaded, half built, after its static initializers failed: restart the "
    L"host to load it";

// What the host says of fx_static_throw: the exception the first time; where
// the system keeps the library, that it stays, and from then on only that.
TEST_F(LoadFailureTest, AStaticInitializerThatThrowsRefusesTheLoad) {
  const bool before = xsisim::IsLibraryMapped(fixtures::kStaticThrow);
  EXPECT_FALSE(Application().LoadPlugin(fixtures::kStaticThrow).IsValid());
  const std::wstring first = LastError();
  const bool kept = xsisim::IsLibraryMapped(fixtures::kStaticThrow);
#if defined(_WIN32)
  // The loader takes the failure as a failed initialization and unloads it.
  EXPECT_FALSE(kept);
#else
  // The loader's frames the host jumped over never finish: it keeps the library.
  EXPECT_TRUE(kept);
#endif
  if (before) {
    // An earlier test of this run left it half built.
    EXPECT_EQ(first, Refusal(fixtures::kStaticThrow, kStayed));
  } else if (kept) {
    EXPECT_EQ(first, Refusal(fixtures::kStaticThrow,
                             std::wstring(kThrown) +
                                 L"; its library stays loaded, half built, since the system cannot "
                                 L"unload it: restart the host to load it"));
  } else {
    EXPECT_EQ(first, Refusal(fixtures::kStaticThrow, kThrown));
  }
  EXPECT_TRUE(PluginNames().empty());
  EXPECT_FALSE(Logged(L"Loaded plug-in"));

  // Again: never a success on a half-built library.
  xsisim::ClearLog();
  EXPECT_FALSE(Application().LoadPlugin(fixtures::kStaticThrow).IsValid());
  EXPECT_EQ(LastError(), Refusal(fixtures::kStaticThrow, kept ? kStayed : kThrown));
  EXPECT_TRUE(PluginNames().empty());
  EXPECT_FALSE(xsisim::FindCommand(L"StaticThrowCmd").IsValid());

  // The host goes on.
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kCounter).IsValid());
  EXPECT_EQ(static_cast<long>(xsisim::RunCommand(L"CounterBump", CValueArray()).value), 1);
  EXPECT_EQ(Application().UnloadPlugin(fixtures::kCounter), CStatus::OK);
}

// Through Tovarin the load's failure is the load's, not Tovarin's command's.
TEST_F(LoadFailureTest, AStaticInitializerThatThrowsUnderTovarinIsAFailedLoad) {
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kTovarin).IsValid());
  xsisim::ClearLog();
  CValueArray args;
  args.Add(CValue(fixtures::kStaticThrow));
  const xsisim::CommandRun run = xsisim::RunCommand(L"Tovarin", args);
  EXPECT_EQ(run.status, CStatus::InvalidArgument);
  const std::vector<std::wstring> errors = Messages(siErrorMsg);
  ASSERT_EQ(errors.size(), 2u);
  // Whether an earlier load in this run left the library half built decides which.
  const std::wstring refused = L"Cannot load plug-in " + Resolved(fixtures::kStaticThrow) + L": ";
  EXPECT_EQ(errors[0].rfind(refused, 0), 0u) << Utf8(errors[0]);
  EXPECT_TRUE(Has(errors[0], kThrown) || errors[0] == Refusal(fixtures::kStaticThrow, kStayed))
      << Utf8(errors[0]);
  EXPECT_EQ(errors[1], testsupport::kInvalidPath);
  EXPECT_FALSE(Logged(L"TovarinCmd_Execute"));
  EXPECT_EQ(PluginNames(), std::vector<std::wstring>{L"Tovarin"});
}

// ---- A library the plug-in needs is missing ---------------------------------

TEST_F(LoadFailureTest, AMissingLibraryIsNamedWithTheFoldersTheLoaderSearched) {
  // A folder per row: Wine keeps a file whose load failed open for the
  // rest of the process.
  fs::create_directories(dir_ / "1");
  fs::create_directories(dir_ / "2");
  const std::wstring folder[] = {Resolved(dir_ / "1"), Resolved(dir_ / "2")};
  struct Row {
    const char* name;
    const wchar_t* plugin;
    std::vector<const wchar_t*> libraries;  // copied beside it
    const wchar_t* hidden;                  // then taken away
    std::vector<std::wstring> says;         // parts of the reason, in order
  } rows[] = {
#if defined(_WIN32)
    {"a DLL it links",
     fixtures::kNeedsDep,
     {fixtures::kDep},
     fixtures::kDep,
     {L": it needs fx_dep.dll, which the system loader did not find; it searched, in order: "
      L"the plug-in's folder (" +
          folder[0] + L"), the system folder (",
      L"), the 16-bit system folder (", L"), the Windows folder (",
      L"), the working folder (" + Resolved(dir_) + L") and PATH (", L")."}},
    {"a DLL its DLL links",
     fixtures::kNeedsOuter,
     {fixtures::kDepOuter, fixtures::kDep},
     fixtures::kDep,
     {L": it needs fx_dep_outer.dll, which needs fx_dep.dll, which the system loader did not "
      L"find; it searched, in order: the plug-in's folder (" +
      folder[1] + L")"}},
#else
    {"a library it links",
     fixtures::kNeedsDep,
     {fixtures::kDep},
     fixtures::kDep,
     {L": it needs libfx_dep.so, which the system loader did not find (libfx_dep.so: cannot "
      L"open shared object file: No such file or directory); the loader searched, in order: ",
      L"the plug-in's RUNPATH (" + folder[0] + L"), ",
      L"the system's library cache (/etc/ld.so.cache), the system's folders (", L")."}},
    {"a library its library links",
     fixtures::kNeedsOuter,
     {fixtures::kDepOuter, fixtures::kDep},
     fixtures::kDep,
     {L": it needs libfx_dep_outer.so, which needs libfx_dep.so, which the system loader did "
      L"not find (libfx_dep.so: cannot open shared object file: No such file or directory); "
      L"the loader searched, in order: ",
      L"libfx_dep_outer.so's RUNPATH (" + folder[1] + L"), ",
      L"the system's library cache (/etc/ld.so.cache), the system's folders (", L")."}},
#endif
  };
  // Windows searches the working folder too: one without the libraries.
  const WorkingFolder working(dir_);
  int serial = 0;
  for (const Row& row : rows) {
    xsisim::Reset();
    const std::string sub = std::to_string(++serial);
    const fs::path plugin = Copy(row.plugin, sub);
    for (const wchar_t* library : row.libraries) Copy(library, sub);
    // With what it needs beside it, it loads.
    ASSERT_TRUE(Application().LoadPlugin(plugin.wstring().c_str()).IsValid()) << row.name;
    ASSERT_EQ(Application().UnloadPlugin(plugin.wstring().c_str()), CStatus::OK) << row.name;
    ASSERT_TRUE(fs::remove(dir_ / sub / fs::path(row.hidden).filename())) << row.name;

    xsisim::ClearLog();
    EXPECT_FALSE(Application().LoadPlugin(plugin.wstring().c_str()).IsValid()) << row.name;
    const std::wstring said = LastError();
    size_t at = 0;
    std::wstring expected = L"Cannot load plug-in " + Resolved(plugin);
    EXPECT_EQ(said.rfind(expected, 0), 0u) << row.name << ": " << Utf8(said);
    for (const std::wstring& part : row.says) {
      const size_t found = said.find(part, at);
      EXPECT_NE(found, std::wstring::npos)
          << row.name << ": no \"" << Utf8(part) << "\" after " << at << " in " << Utf8(said);
      if (found != std::wstring::npos) at = found + part.size();
    }
    EXPECT_TRUE(PluginNames().empty()) << row.name;
  }
}

TEST_F(LoadFailureTest, AMissingRuntimeDllIsNamedWithTheFix) {
#if !defined(_WIN32)
  GTEST_SKIP() << "On Linux the C++ runtime is the system's own, which every library finds "
                  "where the system keeps it.";
#else
  const WorkingFolder working(dir_);
  const fs::path plugin = Copy(fixtures::kNeedsRuntime);
  EXPECT_FALSE(Application().LoadPlugin(plugin.wstring().c_str()).IsValid());
  const std::wstring said = LastError();
  EXPECT_EQ(said.rfind(L"Cannot load plug-in " + Resolved(plugin) +
                           L": it needs libgcc_s_sjlj-1.dll, which the system loader did not "
                           L"find; it searched, in order: the plug-in's folder (" +
                           Resolved(dir_) + L")",
                       0),
            0u)
      << Utf8(said);
  const std::wstring fix =
      L". libgcc_s_sjlj-1.dll is one of the C++ runtime's DLLs: link them statically "
      L"(-static-libgcc -static-libstdc++) or put them beside the plug-in.";
  ASSERT_GE(said.size(), fix.size());
  EXPECT_EQ(said.substr(said.size() - fix.size()), fix) << Utf8(said);
  // Put beside it, the stand-in serves.
  Copy(fixtures::kOtherRuntime);
  EXPECT_TRUE(Application().LoadPlugin(plugin.wstring().c_str()).IsValid());
#endif
}

// ---- Entry points and callbacks under other names ---------------------------

constexpr wchar_t kDeclareIt[] =
    L": declare it with XSIPLUGINCALLBACK (extern \"C\", the default calling convention)";

TEST_F(LoadFailureTest, AnEntryPointExportedUnderAnotherNameIsNamedWithTheFix) {
  struct Row {
    const char* name;
    const wchar_t* plugin;
    std::wstring reason;
  } rows[] = {
      {"declared without extern \"C\"", fixtures::kMangledEntry,
       std::wstring(L"it exports XSILoadPlugin only as _Z13XSILoadPluginRN3XSI15PluginRegistrarE") +
           kDeclareIt},
      {"not there at all", fixtures::kNoEntry, L"it has no XSILoadPlugin entry point"},
  };
  for (const Row& row : rows) {
    xsisim::ClearLog();
    EXPECT_FALSE(Application().LoadPlugin(row.plugin).IsValid()) << row.name;
    EXPECT_EQ(LastError(), Refusal(row.plugin, row.reason)) << row.name;
    EXPECT_TRUE(PluginNames().empty()) << row.name;
  }
}

TEST_F(LoadFailureTest, AStdcallEntryPointIsNamedWithTheFix) {
#if !defined(_WIN32) || defined(_WIN64)
  GTEST_SKIP() << "__stdcall, which decorates the name, is a convention of 32-bit Windows only.";
#else
  EXPECT_FALSE(Application().LoadPlugin(fixtures::kStdcallEntry).IsValid());
  EXPECT_EQ(LastError(), Refusal(fixtures::kStdcallEntry,
                                 std::wstring(L"it exports XSILoadPlugin only as XSILoadPlugin@4") +
                                     kDeclareIt));
#endif
}

TEST_F(LoadFailureTest, ACallbackWhoseNameDiffersOnlyInLetterCaseIsSaidAtLoad) {
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kMiscased).IsValid());
  std::vector<std::wstring> warnings = Messages(siWarningMsg);
  std::sort(warnings.begin(), warnings.end());
  const std::wstring rest =
      L" only in letter case; the host finds callbacks by their exact name, so it never calls it.";
  const std::vector<std::wstring> expected = {
      L"Command CaseCmd of FxMiscased: its library exports CaseCmd_init, which differs from "
      L"CaseCmd_Init" +
          rest,
      L"Command CaseCmd of FxMiscased: its library exports Casecmd_Execute, which differs from "
      L"CaseCmd_Execute" +
          rest,
  };
  // Nothing on GoodCmd, and no second warning that CaseCmd_Execute is missing.
  EXPECT_EQ(warnings, expected);
}

// Met among a few commands and among many (the host judges those through a
// table), by scripting name and by name: each said once, and the earlier
// command keeps the name.
TEST_F(LoadFailureTest, AScriptingNameTakenInAnotherLetterCaseIsSaidAtLoad) {
  const std::wstring b =
      L"Command ClashB of FxNameClash: the name CLASHCMD is already taken; "
      L"the earlier command keeps it.";
  const std::wstring c =
      L"Command ClashC of FxNameClash: the name clasha is already taken; "
      L"the earlier command keeps it.";
  const std::wstring d =
      L"Command ClashD of FxNameClash: the name FILLER3 is already taken; "
      L"the earlier command keeps it.";
  const struct {
    const char* fillers;
    std::vector<std::wstring> expected;
  } cases[] = {{"0", {b, c}}, {"20", {b, c, d}}};
  for (const auto& each : cases) {
    SCOPED_TRACE(std::string("fillers: ") + each.fillers);
    testsupport::SetEnv("FX_CLASH_FILLERS", each.fillers);
    xsisim::ClearLog();
    ASSERT_TRUE(Application().LoadPlugin(fixtures::kNameClash).IsValid());
    EXPECT_EQ(Messages(siWarningMsg), each.expected);
    EXPECT_TRUE(Application().UnloadPlugin(fixtures::kNameClash).Succeeded());
  }
  testsupport::SetEnv("FX_CLASH_FILLERS", "20");  // the fixture's own count
}

}  // namespace
