// Bad input for Tovarin's command and page: each row gives the input, the
// message Tovarin must log, and the host state that must stay as it was (the
// other plug-ins, the property's parameters, the grids, the page as shown).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#include "test_support.h"
#include "xsi.h"

using namespace XSI;
namespace fs = std::filesystem;

namespace {

const char kDirVariable[] = "TOVARIN_BAD_INPUT_DIR";

using testsupport::kEmptyPath;
using testsupport::kInvalidPath;
using testsupport::kOwnFile;
using testsupport::SetEnv;
using xsisim::Utf8;

fs::path FsPath(const std::wstring& path) { return fs::u8path(Utf8(path)); }

// A loaded copy of a plug-in: its name and file, and the plug-in itself (a
// reference equals another only while both name the same loaded copy).
using LoadedCopy = std::pair<std::wstring, CRef>;

// What a bad input must leave alone, as the host shows it.
struct Snapshot {
  std::vector<LoadedCopy> plugins;       // each loaded copy
  std::vector<std::wstring> parameters;  // each parameter's value
  std::vector<std::wstring> shown;       // the parameters the page shows
  std::vector<std::vector<std::wstring>> details, items;
  std::wstring page;
  bool unloadEnabled = false;
  long properties = 0;
};

// Paths of Tovarin's own file that resolve to it, and copies of a good
// plug-in at paths that are odd but valid; made once for the suite.
struct Paths {
  std::wstring ownCase, ownDotDot, ownVariable, ownDots, ownRelative, ownLink;
  std::wstring spaces, nonAscii, longReal, longMissing;
};

class BadInputTest : public testsupport::HostTest {
 protected:
  static void SetUpTestSuite() {
    const fs::path own(fixtures::kTovarin);
    const fs::path dir = own.parent_path();
    const std::wstring file = own.filename().wstring();
    SetEnv(kDirVariable, dir.string());
#if defined(_WIN32)
    const std::string pid = std::to_string(_getpid());
#else
    const std::string pid = std::to_string(getpid());
#endif
    scratch_ = fs::temp_directory_path() / ("tovarin_bad_input_" + pid);
    fs::remove_all(scratch_);
    fs::create_directories(scratch_);

    Paths& p = paths_;
    std::wstring upper = file;
    for (wchar_t& c : upper) c = static_cast<wchar_t>(std::towupper(c));
    p.ownCase = (dir / upper).wstring();
    p.ownDotDot = (dir / ".." / dir.filename() / file).wstring();
    p.ownVariable = L"$" + xsisim::Wide(kDirVariable) + L"/" + file;
    p.ownDots = dir.wstring() + L"/.//./" + file;
    std::error_code error;
    fs::path relative = fs::relative(own, fs::current_path(), error);
    p.ownRelative = (error || relative.empty() ? own : relative).wstring();
#if !defined(_WIN32)
    fs::create_symlink(own, scratch_ / ("link to own" + own.extension().string()));
    p.ownLink = (scratch_ / ("link to own" + own.extension().string())).wstring();
#endif

    // Copies of a plug-in with no items, whose name no other fixture takes.
    // Wide names go to the file system as UTF-8, whatever the locale.
    const fs::path good(fixtures::kNoItems);
    const std::wstring ext = good.extension().wstring();
    const std::wstring base = scratch_.wstring();
    p.spaces = base + L"/a folder with spaces/fx no items" + ext;
    p.nonAscii = base + L"/d\u00e9p\u00f4t \u00fcnic\u00f8de \u2713/fx_\u00f1o_\u00eftems" + ext;
    for (const std::wstring& copy : {p.spaces, p.nonAscii}) {
      fs::create_directories(FsPath(copy).parent_path());
      fs::copy_file(good, FsPath(copy));
    }

    // 4,000 characters: folders of 200 characters, then a file name that
    // brings the path to the length exactly.
    std::wstring deep = scratch_.wstring();
    while (deep.size() + 1 + 200 + 1 + 20 <= 4000) deep += L"/" + std::wstring(200, L'd');
    const size_t nameLength = 4000 - deep.size() - 1;
    std::wstring name = std::wstring(nameLength - ext.size(), L'f') + ext;
    // The same length, one letter changed: no such file.
    p.longMissing = deep + L"/" + name;
    p.longMissing.replace(p.longMissing.size() - ext.size() - 1, 1, L"m");
#if !defined(_WIN32)
    // Windows' loader stops at its 260-character limit; only the missing
    // file is tried there.
    fs::create_directories(deep);
    fs::copy_file(good, deep + L"/" + name);
    p.longReal = deep + L"/" + name;
#endif
  }

  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove_all(scratch_, ignored);
  }

  // A fresh host with Tovarin, two other plug-ins, and a page that has run the
  // sample with "unload" unticked: its report fills the grids, the page
  // remembers it, and the "unload" box is ticked again for the next run.
  void Prepare() {
    xsisim::Reset();
    Application app;
    ASSERT_TRUE(app.LoadPlugin(fixtures::kTovarin).IsValid());
    xsisim::PretendInstalled(L"VBScript", true);
    ASSERT_TRUE(app.LoadPlugin(fixtures::kCounter).IsValid());
    ASSERT_TRUE(app.LoadPlugin(fixtures::kDupNameA).IsValid());
    property_ = testsupport::AddProperty(L"TovarinProp", L"Tovarin");
    ASSERT_TRUE(property_.IsValid());
    page_ = xsisim::Page::Open(property_.GetRef());
    ASSERT_TRUE(page_);
    page_.Set(L"show_details", CValue(true));
    page_.Set(L"show_items", CValue(true));
    page_.Set(L"code", CValue(L"x"));
    page_.Set(L"unload", CValue(false));
    page_.Set(L"filepath", CValue(fixtures::kSample));
    ASSERT_EQ(page_.Press(L"run"), CStatus::OK);
    ASSERT_TRUE(testsupport::PluginLoaded(L"TovarinSample"));
    ASSERT_TRUE(page_.ButtonEnabled(L"unload"));
    page_.Set(L"unload", CValue(true));
    xsisim::ClearLog();
  }

  Snapshot Take() {
    Snapshot s;
    const CRefArray plugins = Application().GetPlugins();
    for (long i = 0; i < plugins.GetCount(); ++i) {
      const Plugin plugin(plugins[i]);
      s.plugins.push_back({std::wstring(plugin.GetName().GetWideString()) + L" from " +
                               plugin.GetFilename().GetWideString(),
                           plugin.GetRef()});
    }
    const CRefArray parameters = property_.GetParameters();
    for (long i = 0; i < parameters.GetCount(); ++i) {
      const Parameter param(parameters[i]);
      const std::wstring name = param.GetName().GetWideString();
      s.parameters.push_back(name + L" = " + param.GetValue().GetAsText().GetWideString());
      if (page_.Shown(name)) s.shown.push_back(name);
    }
    s.details = page_.Grid(L"details");
    s.items = page_.Grid(L"items");
    s.page = page_.Render();
    s.unloadEnabled = page_.ButtonEnabled(L"unload");
    s.properties = Application().GetActiveSceneRoot().GetProperties().GetCount();
    return s;
  }

  // Tovarin's own messages since the log was last cleared; host reasons aside.
  std::vector<std::wstring> TovarinMessages() const {
    std::vector<std::wstring> out;
    for (const std::wstring& m : Messages(siErrorMsg))
      if (m.rfind(L"Tovarin - ", 0) == 0 || m == kEmptyPath) out.push_back(m);
    return out;
  }
  static std::vector<std::wstring> Expected(const wchar_t* message) {
    return message ? std::vector<std::wstring>{message} : std::vector<std::wstring>{};
  }

  static Paths paths_;
  static fs::path scratch_;
  CustomProperty property_;
  xsisim::Page page_;
};

Paths BadInputTest::paths_;
fs::path BadInputTest::scratch_;

CValue Text(const std::wstring& text) { return CValue(text.c_str()); }

// The rows are built before each row's fresh host: a reference in them is to
// the scene root, made anew here for the scene of the row.
CValue Fresh(const CValue& value) {
  if (value.GetType() != CValue::siRef) return value;
  return CValue(Application().GetActiveSceneRoot().GetRef());
}

struct CommandRow {
  const char* name;
  std::vector<CValue> args;
  CStatus status;
  const wchar_t* message;      // Tovarin's one message; null when it logs none
  const wchar_t* returns;      // the return value; null when none is written
  const wchar_t* staysLoaded;  // a plug-in the call leaves loaded beside the others
};

TEST_F(BadInputTest, TheCommandRefusesBadInputAndLeavesTheRestAsItWas) {
  const Paths& p = paths_;
  CValueArray twoPaths;
  twoPaths.Add(CValue(fixtures::kCounter));
  twoPaths.Add(CValue(fixtures::kSample));
  std::vector<CommandRow> rows = {
      // An empty path opens the page of the root's property, already open here.
      {"empty path", {Text(L"")}, CStatus::OK, nullptr, nullptr, nullptr},
      {"no arguments", {}, CStatus::OK, nullptr, nullptr, nullptr},
      {"missing file",
       {CValue(fixtures::kMissing)},
       CStatus::InvalidArgument,
       kInvalidPath,
       nullptr,
       nullptr},
      {"directory",
       {CValue(fixtures::kFolder)},
       CStatus::InvalidArgument,
       kInvalidPath,
       nullptr,
       nullptr},
      {"plain text file",
       {CValue(fixtures::kPlainText)},
       CStatus::InvalidArgument,
       kInvalidPath,
       nullptr,
       nullptr},
      {"library without entry point",
       {CValue(fixtures::kNoEntry)},
       CStatus::InvalidArgument,
       kInvalidPath,
       nullptr,
       nullptr},
      {"failing registration",
       {CValue(fixtures::kFailing)},
       CStatus::InvalidArgument,
       kInvalidPath,
       nullptr,
       nullptr},
      {"throwing registration",
       {CValue(fixtures::kThrowing)},
       CStatus::InvalidArgument,
       kInvalidPath,
       nullptr,
       nullptr},
      {"name already taken",
       {CValue(fixtures::kDupNameB)},
       CStatus::InvalidArgument,
       kInvalidPath,
       nullptr,
       nullptr},
      {"own file",
       {CValue(fixtures::kTovarin)},
       CStatus::InvalidArgument,
       kOwnFile,
       nullptr,
       nullptr},
      {"own file, other letter case",
       {Text(p.ownCase)},
       CStatus::InvalidArgument,
       kOwnFile,
       nullptr,
       nullptr},
      {"own file through ..",
       {Text(p.ownDotDot)},
       CStatus::InvalidArgument,
       kOwnFile,
       nullptr,
       nullptr},
      {"own file through a variable",
       {Text(p.ownVariable)},
       CStatus::InvalidArgument,
       kOwnFile,
       nullptr,
       nullptr},
      {"own file through . and //",
       {Text(p.ownDots)},
       CStatus::InvalidArgument,
       kOwnFile,
       nullptr,
       nullptr},
      {"own file relative to the working folder",
       {Text(p.ownRelative)},
       CStatus::InvalidArgument,
       kOwnFile,
       nullptr,
       nullptr},
      {"path with spaces", {Text(p.spaces)}, CStatus::OK, nullptr, L"FxNoItems", nullptr},
      {"non-ASCII path", {Text(p.nonAscii)}, CStatus::OK, nullptr, L"FxNoItems", nullptr},
      {"4,000 characters, no such file",
       {Text(p.longMissing)},
       CStatus::InvalidArgument,
       kInvalidPath,
       nullptr,
       nullptr},
      {"number as path", {CValue(42)}, CStatus::InvalidArgument, kInvalidPath, nullptr, nullptr},
      {"double as path", {CValue(0.5)}, CStatus::InvalidArgument, kInvalidPath, nullptr, nullptr},
      {"bool as path", {CValue(true)}, CStatus::InvalidArgument, kInvalidPath, nullptr, nullptr},
      {"array of two paths as path",
       {CValue(twoPaths)},
       CStatus::InvalidArgument,
       kInvalidPath,
       nullptr,
       nullptr},
      {"reference as path",
       {CValue(Application().GetActiveSceneRoot().GetRef())},
       CStatus::InvalidArgument,
       kInvalidPath,
       nullptr,
       nullptr},
      // Neither has a text: read as "", the page branch.
      {"empty value as path", {CValue()}, CStatus::OK, nullptr, nullptr, nullptr},
      {"null pointer as path", {CValue(nullptr)}, CStatus::OK, nullptr, nullptr, nullptr},
      {"reference as code, array as language",
       {Text(p.spaces), CValue(Application().GetActiveSceneRoot().GetRef()), CValue(twoPaths)},
       CStatus::OK,
       nullptr,
       L"FxNoItems",
       nullptr},
      {"text \"false\" as unload",
       {Text(p.spaces), Text(L""), Text(L""), Text(L"false")},
       CStatus::OK,
       nullptr,
       L"FxNoItems",
       L"FxNoItems"},
      {"pointer as unload",
       {Text(p.spaces), Text(L""), Text(L""), CValue(nullptr)},
       CStatus::OK,
       nullptr,
       L"FxNoItems",
       L"FxNoItems"},
  };
#if !defined(_WIN32)
  rows.push_back({"own file through a symbolic link",
                  {Text(p.ownLink)},
                  CStatus::InvalidArgument,
                  kOwnFile,
                  nullptr,
                  nullptr});
  rows.push_back({"4,000 characters, a plug-in",
                  {Text(p.longReal)},
                  CStatus::OK,
                  nullptr,
                  L"FxNoItems",
                  nullptr});
#endif

  for (const CommandRow& row : rows) {
    ASSERT_NO_FATAL_FAILURE(Prepare()) << row.name;
    CValueArray values;
    for (const CValue& arg : row.args) values.Add(Fresh(arg));
    const Snapshot before = Take();

    CValue out;
    const CStatus status = Application().ExecuteCommand(L"Tovarin", values, out);

    EXPECT_EQ(status, row.status) << row.name;
    EXPECT_EQ(TovarinMessages(), Expected(row.message)) << row.name;
    if (row.returns) {
      EXPECT_EQ(out.GetType(), CValue::siString) << row.name;
      EXPECT_EQ(CString(out), CString(row.returns)) << row.name;
    } else {
      EXPECT_TRUE(out.IsEmpty()) << row.name;
    }
    if (row.staysLoaded) {
      const Plugin kept = Application().GetPlugins().GetItem(row.staysLoaded);
      ASSERT_TRUE(kept.IsValid()) << row.name;
      Application().UnloadPlugin(kept.GetFilename());
    }
    const Snapshot after = Take();
    EXPECT_EQ(after.plugins, before.plugins) << row.name;
    EXPECT_EQ(after.parameters, before.parameters) << row.name;
    EXPECT_EQ(after.shown, before.shown) << row.name;
    EXPECT_EQ(after.details, before.details) << row.name;
    EXPECT_EQ(after.items, before.items) << row.name;
    EXPECT_EQ(Utf8(after.page), Utf8(before.page)) << row.name;
    EXPECT_EQ(after.properties, before.properties) << row.name;
  }
}

struct PageRow {
  const char* name;
  CValue filepath;         // typed into "filepath" before "run" is pressed
  const wchar_t* message;  // Tovarin's one message; null when it logs none
  const wchar_t* found;    // the plug-in whose report the run writes; null when none
};

TEST_F(BadInputTest, ThePageRefusesBadInputAndLeavesTheRestAsItWas) {
  const Paths& p = paths_;
  CValueArray twoPaths;
  twoPaths.Add(CValue(fixtures::kCounter));
  twoPaths.Add(CValue(fixtures::kSample));
  std::vector<PageRow> rows = {
      {"empty path", Text(L""), kEmptyPath, nullptr},
      {"missing file", CValue(fixtures::kMissing), kInvalidPath, nullptr},
      {"directory", CValue(fixtures::kFolder), kInvalidPath, nullptr},
      {"plain text file", CValue(fixtures::kPlainText), kInvalidPath, nullptr},
      {"library without entry point", CValue(fixtures::kNoEntry), kInvalidPath, nullptr},
      {"failing registration", CValue(fixtures::kFailing), kInvalidPath, nullptr},
      {"throwing registration", CValue(fixtures::kThrowing), kInvalidPath, nullptr},
      {"name already taken", CValue(fixtures::kDupNameB), kInvalidPath, nullptr},
      {"own file", CValue(fixtures::kTovarin), kOwnFile, nullptr},
      {"own file, other letter case", Text(p.ownCase), kOwnFile, nullptr},
      {"own file through ..", Text(p.ownDotDot), kOwnFile, nullptr},
      {"own file through a variable", Text(p.ownVariable), kOwnFile, nullptr},
      {"own file through . and //", Text(p.ownDots), kOwnFile, nullptr},
      {"own file relative to the working folder", Text(p.ownRelative), kOwnFile, nullptr},
      {"path with spaces", Text(p.spaces), nullptr, L"FxNoItems"},
      {"non-ASCII path", Text(p.nonAscii), nullptr, L"FxNoItems"},
      {"4,000 characters, no such file", Text(p.longMissing), kInvalidPath, nullptr},
      // The parameter holds text: a value of another type is stored as its text.
      {"number as path", CValue(42), kInvalidPath, nullptr},
      {"bool as path", CValue(true), kInvalidPath, nullptr},
      {"array of two paths as path", CValue(twoPaths), kInvalidPath, nullptr},
      {"reference as path", CValue(Application().GetActiveSceneRoot().GetRef()), kInvalidPath,
       nullptr},
      {"empty value as path", CValue(), kEmptyPath, nullptr},
      {"null pointer as path", CValue(nullptr), kEmptyPath, nullptr},
  };
#if !defined(_WIN32)
  rows.push_back({"own file through a symbolic link", Text(p.ownLink), kOwnFile, nullptr});
  rows.push_back({"4,000 characters, a plug-in", Text(p.longReal), nullptr, L"FxNoItems"});
#endif

  for (const PageRow& row : rows) {
    ASSERT_NO_FATAL_FAILURE(Prepare()) << row.name;
    const Snapshot ran = Take();  // the sample's report, the sample remembered
    ASSERT_EQ(page_.Set(L"filepath", Fresh(row.filepath)), CStatus::OK) << row.name;
    xsisim::ClearLog();
    const Snapshot typed = Take();
    const int redraws = page_.Redraws();

    const CStatus status = page_.Press(L"run");

    const Snapshot after = Take();
    const bool emptyPath = row.message == kEmptyPath;
    EXPECT_EQ(status, emptyPath ? CStatus::InvalidArgument : CStatus::OK) << row.name;
    EXPECT_EQ(TovarinMessages(), Expected(row.message)) << row.name;
    // Only a run past its path test redraws the page.
    EXPECT_EQ(page_.Redraws() - redraws, emptyPath ? 0 : 1) << row.name;
    // The typed path made the page forget the sample, which stays loaded;
    // whatever the run loaded, it unloaded again ("unload" is ticked).
    EXPECT_FALSE(after.unloadEnabled) << row.name;
    EXPECT_EQ(after.plugins, ran.plugins) << row.name;
    EXPECT_EQ(after.parameters, typed.parameters) << row.name;
    EXPECT_EQ(after.properties, ran.properties) << row.name;
    if (row.found) {
      ASSERT_FALSE(after.details.empty()) << row.name;
      EXPECT_EQ(after.details[0], std::vector<std::wstring>{row.found}) << row.name;
      EXPECT_TRUE(after.items.empty()) << row.name;
      EXPECT_TRUE(page_.Shown(L"details")) << row.name;
      continue;
    }
    // A refused path leaves the page as typing it did, and the grids hold the
    // sample's report, hidden.
    EXPECT_EQ(Utf8(after.page), Utf8(typed.page)) << row.name;
    EXPECT_EQ(after.shown, typed.shown) << row.name;
    EXPECT_EQ(after.details, ran.details) << row.name;
    EXPECT_EQ(after.items, ran.items) << row.name;
    EXPECT_FALSE(page_.Shown(L"details")) << row.name;
    EXPECT_FALSE(page_.Shown(L"items")) << row.name;
  }
}

}  // namespace
