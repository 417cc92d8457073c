// Tovarin as the host sees it: its registration and the load-and-run command,
// driven through the simulated host with real fixture plug-ins.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "xsi.h"

using namespace XSI;
namespace fs = std::filesystem;

namespace {

using testsupport::kInvalidPath;
using testsupport::kOwnFile;
using testsupport::SetEnv;
using testsupport::Traced;

class TovarinCommandTest : public testsupport::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    tovarin_ = Application().LoadPlugin(fixtures::kTovarin);
    ASSERT_TRUE(tovarin_.IsValid());
    xsisim::PretendInstalled(L"VBScript", true);
    xsisim::ClearLog();
  }

  // Runs the command by its scripting name, as scripts and the page do.
  CValue Tovarin(const std::vector<CValue>& args) {
    CValueArray values;
    for (const CValue& v : args) values.Add(v);
    CValue out;
    status_ = Application().ExecuteCommand(L"Tovarin", values, out);
    return out;
  }
  long Bump() {
    CValue out;
    Application().ExecuteCommand(L"CounterBump", CValueArray(), out);
    return static_cast<long>(out);
  }
  static std::vector<xsisim::RecordedRun> Runs() { return xsisim::RecordedRuns(); }
  static bool CounterLoaded() { return testsupport::PluginLoaded(L"FxCounter"); }

  Plugin tovarin_;
  CStatus status_;
  // The files a test makes, never beside the build's own. A member, so that
  // it goes after TearDown has unloaded what was loaded from it (Windows
  // keeps a loaded library's file).
  testsupport::ScratchFolder scratch_{"command"};
};

TEST_F(TovarinCommandTest, RegistrationAsTheHostSeesIt) {
  EXPECT_EQ(tovarin_.GetName(), CString(L"Tovarin"));
  long major = 0, minor = 0;
  tovarin_.GetVersion(major, minor);
  EXPECT_EQ(major, 1);
  EXPECT_EQ(minor, 2);
  EXPECT_EQ(tovarin_.GetCategories().GetCount(), 0);
  EXPECT_TRUE(tovarin_.GetHelp().IsEmpty());
  EXPECT_EQ(tovarin_.GetAuthor(), CString(L"Fennick Tools"));
  EXPECT_EQ(tovarin_.GetEmail(), CString(L"tovarin@fennick-tools.org"));
  EXPECT_EQ(tovarin_.GetURL(), CString(L"https://fennick-tools.org/tovarin"));

  CRefArray items = tovarin_.GetItems();
  ASSERT_EQ(items.GetCount(), 2);
  PluginItem command(items[0]), property(items[1]);
  EXPECT_EQ(command.GetName(), CString(L"TovarinCmd"));
  EXPECT_EQ(command.GetType(), CString(L"Command"));
  ASSERT_EQ(command.GetCategories().GetCount(), 1);
  EXPECT_EQ(command.GetCategories()[0], CString(L"Fennick|Utils"));
  EXPECT_EQ(property.GetName(), CString(L"TovarinProp"));
  EXPECT_EQ(property.GetType(), CString(L"Property"));
  EXPECT_EQ(property.GetCategories().GetCount(), 0);

  // The command's declaration: scripting name, return value, arguments and
  // their defaults (string defaults are strings holding "", not empty).
  Command declared(xsisim::FindCommand(L"Tovarin"));
  ASSERT_TRUE(declared.IsValid());
  EXPECT_EQ(declared.GetName(), CString(L"TovarinCmd"));
  EXPECT_EQ(declared.GetScriptingName(), CString(L"Tovarin"));
  EXPECT_TRUE(declared.ReturnsValue());
  ArgumentArray args = declared.GetArguments();
  ASSERT_EQ(args.GetCount(), 4);
  const wchar_t* names[] = {L"in_filepath", L"in_code", L"in_language", L"in_unload"};
  for (long i = 0; i < 4; ++i) EXPECT_EQ(args.GetItem(i).GetName(), CString(names[i])) << i;
  for (long i = 0; i < 3; ++i) EXPECT_EQ(args.GetItem(i).GetValue(), CValue(CString())) << i;
  EXPECT_EQ(args.GetItem(3).GetValue(), CValue(true));
}

TEST_F(TovarinCommandTest, EmptyPathOpensThePageOnTheSceneRootAddingThePropertyOnce) {
  Model root = Application().GetActiveSceneRoot();
  xsisim::EnableTrace(true);
  for (int call = 0; call < 2; ++call) {
    CValue out =
        Tovarin({CValue(CString()), CValue(L"ignored code"), CValue(L"VBScript"), CValue(false)});
    EXPECT_EQ(status_, CStatus::OK) << call;
    EXPECT_TRUE(out.IsEmpty()) << call;
    CRefArray props = root.GetProperties();
    ASSERT_EQ(props.GetCount(), 1) << call;
    CustomProperty prop(props[0]);
    EXPECT_EQ(prop.GetType(), CString(L"TovarinProp")) << call;
    EXPECT_EQ(prop.GetName(), CString(L"Tovarin")) << call;
    xsisim::Page page = xsisim::Page::Find(prop.GetRef());
    ASSERT_TRUE(page) << call;
    EXPECT_TRUE(page.IsOpen()) << call;
  }
  // Added once, as a local property of the root under its name.
  EXPECT_EQ(Traced(L"SceneItem::AddProperty"),
            std::vector<std::wstring>{L"SceneItem::AddProperty(TovarinProp, local, Tovarin)"});
  // The page branch neither runs code nor touches plug-ins.
  EXPECT_TRUE(Runs().empty());
  EXPECT_EQ(PluginNames(), std::vector<std::wstring>{L"Tovarin"});
}

// The page branch returns what "InspectObj" returns. Here Tovarin's property
// type was held by another plug-in, loaded first and unloaded since: no type
// is left, so no property can be added, and one already there has no page.
TEST_F(TovarinCommandTest, ThePageBranchReturnsTheStatusOfInspectObj) {
  struct Row {
    const char* name;
    bool propertyThere;
    CStatus status;
    const wchar_t* message;
  };
  const Row rows[] = {
      {"no property to inspect", false, CStatus::InvalidArgument,
       L"InspectObj - Argument 0 is not a property"},
      {"a property whose type is gone", true, CStatus::Fail,
       L"its property type TovarinProp is not loaded"},
  };
  for (const Row& row : rows) {
    xsisim::Reset();
    ASSERT_TRUE(Application().LoadPlugin(fixtures::kTovarinProp).IsValid()) << row.name;
    if (row.propertyThere) {
      ASSERT_TRUE(testsupport::AddProperty(L"TovarinProp", L"Tovarin").IsValid()) << row.name;
    }
    ASSERT_TRUE(Application().LoadPlugin(fixtures::kTovarin).IsValid()) << row.name;
    ASSERT_TRUE(Logged(L"Property TovarinProp of Tovarin: the type is taken by FxTovarinProp",
                       siWarningMsg))
        << row.name;
    ASSERT_EQ(Application().UnloadPlugin(fixtures::kTovarinProp), CStatus::OK) << row.name;
    xsisim::ClearLog();

    CValue out = Tovarin({});
    EXPECT_EQ(status_, row.status) << row.name;
    EXPECT_TRUE(out.IsEmpty()) << row.name;
    EXPECT_TRUE(Logged(row.message, siErrorMsg)) << row.name;
  }
}

TEST_F(TovarinCommandTest, NoArgumentsAtAllTakesThePageBranch) {
  CValue out = Tovarin({});
  EXPECT_EQ(status_, CStatus::OK);
  EXPECT_TRUE(out.IsEmpty());
  EXPECT_EQ(Application().GetActiveSceneRoot().GetProperties().GetCount(), 1);
}

TEST_F(TovarinCommandTest, RefusesItsOwnFileUnderAnyAlias) {
  // Tovarin loaded from a copy in the test's own folder, where a hard link to
  // it can be made (a hard link must be on the file's own volume).
  const fs::path own = scratch_ / fs::path(fixtures::kTovarin).filename();
  fs::copy_file(fixtures::kTovarin, own);
  ASSERT_TRUE(Application().UnloadPlugin(fixtures::kTovarin).Succeeded());
  tovarin_ = Application().LoadPlugin(own.wstring().c_str());
  ASSERT_TRUE(tovarin_.IsValid());
  const fs::path dir = own.parent_path();
  const fs::path link = scratch_ / ("alias_link" + own.extension().string());
  const fs::path hard = scratch_ / ("hard_link_to_" + own.filename().string());
#if !defined(_WIN32)
  fs::create_symlink(own, link);
#endif
  fs::create_hard_link(own, hard);
  SetEnv("TOVARIN_OWN_DIR", dir.string());
  std::wstring upper = own.filename().wstring();
  for (wchar_t& c : upper) c = static_cast<wchar_t>(std::towupper(c));

  struct Row {
    const char* name;
    std::wstring path;
  } rows[] = {
    {"as loaded", own.wstring()},
    {"other letter case", (dir / upper).wstring()},
    {"through ..", (dir / ".." / dir.filename() / own.filename()).wstring()},
    {"through a variable", L"$TOVARIN_OWN_DIR/" + own.filename().wstring()},
#if !defined(_WIN32)
    {"through a symbolic link", link.wstring()},
#endif
    {"through a hard link", hard.wstring()},
  };
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kCounter).IsValid());
  EXPECT_EQ(Bump(), 1);
  for (const Row& row : rows) {
    xsisim::ClearLog();
    xsisim::EnableTrace(true);
    xsisim::ClearTrace();
    CValue out = Tovarin({CValue(row.path.c_str()), CValue(L"code"), CValue(L"VBScript")});
    xsisim::EnableTrace(false);
    EXPECT_EQ(status_, CStatus::InvalidArgument) << row.name;
    EXPECT_TRUE(out.IsEmpty()) << row.name;
    EXPECT_EQ(Messages(siErrorMsg), std::vector<std::wstring>{kOwnFile}) << row.name;
    // Nothing was unloaded or loaded: no such call reached the host.
    EXPECT_TRUE(Traced({L"Application::UnloadPlugin", L"Application::LoadPlugin"}).empty())
        << row.name;
    EXPECT_TRUE(tovarin_.IsValid()) << row.name;
  }
  EXPECT_TRUE(Runs().empty());
  EXPECT_EQ(Bump(), 2);  // the other plug-in kept its state
}

// Tovarin's self-check goes by the file it was loaded from, not by its file
// name: a copy under another name refuses its own file and keeps its name.
TEST_F(TovarinCommandTest, ARenamedCopyStillRefusesItsOwnFile) {
  const fs::path copy = scratch_ / ("Other" + fs::path(fixtures::kTovarin).extension().string());
  fs::copy_file(fixtures::kTovarin, copy);
  ASSERT_TRUE(Application().UnloadPlugin(fixtures::kTovarin).Succeeded());
  const Plugin other = Application().LoadPlugin(copy.wstring().c_str());
  ASSERT_TRUE(other.IsValid());
  // The name it registers, not the file's.
  EXPECT_EQ(other.GetName(), CString(L"Tovarin"));
  xsisim::ClearLog();
  const CValue out = Tovarin({CValue(copy.wstring().c_str())});
  EXPECT_EQ(status_, CStatus::InvalidArgument);
  EXPECT_TRUE(out.IsEmpty());
  EXPECT_EQ(Messages(siErrorMsg), std::vector<std::wstring>{kOwnFile});
  EXPECT_TRUE(other.IsValid());
  ASSERT_TRUE(Application().UnloadPlugin(copy.wstring().c_str()).Succeeded());
}

// A variable whose value names another variable is expanded once, by the
// command's own resolution. The host takes the resolved path as a file name
// and expands nothing more, so the command never reaches its own file
// through a second expansion the self-check did not see.
TEST_F(TovarinCommandTest, AVariableNamingAVariableIsExpandedOnce) {
  const fs::path own = fs::path(fixtures::kTovarin);
  SetEnv("TOVARIN_OWN_DIR", own.parent_path().string());
  SetEnv("TOVARIN_INDIRECT", "/${TOVARIN_OWN_DIR}");
  CValue out = Tovarin({CValue((L"$TOVARIN_INDIRECT/" + own.filename().wstring()).c_str())});
  EXPECT_EQ(status_, CStatus::InvalidArgument);
  EXPECT_TRUE(out.IsEmpty());
  // The message names the file as resolved once, the variable still in it.
  EXPECT_TRUE(Logged(L"${TOVARIN_OWN_DIR}", siErrorMsg));
  EXPECT_EQ(Messages(siErrorMsg).back(), kInvalidPath);
  EXPECT_FALSE(Logged(L"Cannot unload plug-in Tovarin"));
  EXPECT_TRUE(tovarin_.IsValid());
}

TEST_F(TovarinCommandTest, AFileThatDoesNotLoadFailsAfterItsEarlierCopyWasUnloaded) {
  // A copy of a good plug-in, left loaded, then replaced by a text file.
  const fs::path file = scratch_ / ("replaced" + fs::path(fixtures::kCounter).extension().string());
  fs::copy_file(fixtures::kCounter, file);
  CValue name = Tovarin({CValue(file.wstring().c_str()), CValue(L""), CValue(L""), CValue(false)});
  ASSERT_EQ(CString(name), CString(L"FxCounter"));
  ASSERT_TRUE(CounterLoaded());

  // A new file under the same name. The loaded copy is moved aside, not
  // deleted: Windows keeps a loaded library's file from being removed.
  const fs::path aside = fs::path(file).concat(".old");
  fs::rename(file, aside);
  std::ofstream(file) << "no longer a plug-in\n";
  xsisim::ClearLog();

  CValue out = Tovarin({CValue(file.wstring().c_str())});
  EXPECT_EQ(status_, CStatus::InvalidArgument);
  EXPECT_TRUE(out.IsEmpty());
  EXPECT_EQ(Messages(siErrorMsg).back(), kInvalidPath);
  EXPECT_FALSE(CounterLoaded());  // the earlier copy is gone
}

TEST_F(TovarinCommandTest, PathsThatDoNotLoad) {
  const wchar_t* paths[] = {fixtures::kMissing, fixtures::kFolder,  fixtures::kPlainText,
                            fixtures::kNoEntry, fixtures::kFailing, fixtures::kThrowing};
  for (const wchar_t* path : paths) {
    xsisim::ClearLog();
    CValue out = Tovarin({CValue(path), CValue(L"code"), CValue(L"VBScript")});
    EXPECT_EQ(status_, CStatus::InvalidArgument) << xsisim::Utf8(path);
    EXPECT_TRUE(out.IsEmpty());
    EXPECT_EQ(Messages(siErrorMsg).back(), kInvalidPath) << xsisim::Utf8(path);
    EXPECT_EQ(PluginNames(), std::vector<std::wstring>{L"Tovarin"});
  }
  EXPECT_TRUE(Runs().empty());
}

// A good load in every combination of code, language and unload.
struct LoadRow {
  const char* name;
  const wchar_t* code;
  const wchar_t* language;
  bool unload;
  bool codeRuns;
};

TEST_F(TovarinCommandTest, GoodLoadReturnsTheNameRunsCodeWhenBothGivenAndUnloadsWhenAsked) {
  const LoadRow rows[] = {
      {"code, unload", L"Bump()", L"VBScript", true, true},
      {"code, keep", L"Bump()", L"VBScript", false, true},
      {"no code, unload", L"", L"", true, false},
      {"no code, keep", L"", L"", false, false},
      {"code without language", L"Bump()", L"", true, false},
      {"language without code", L"", L"VBScript", false, false},
  };
  for (const LoadRow& row : rows) {
    xsisim::Reset();
    ASSERT_TRUE(Application().LoadPlugin(fixtures::kTovarin).IsValid());
    xsisim::PretendInstalled(L"VBScript", true);
    CValue out = Tovarin(
        {CValue(fixtures::kCounter), CValue(row.code), CValue(row.language), CValue(row.unload)});
    EXPECT_EQ(status_, CStatus::OK) << row.name;
    EXPECT_EQ(out.GetType(), CValue::siString) << row.name;
    EXPECT_EQ(CString(out), CString(L"FxCounter")) << row.name;
    EXPECT_EQ(CounterLoaded(), !row.unload) << row.name;
    ASSERT_EQ(Runs().size(), row.codeRuns ? 1u : 0u) << row.name;
    if (row.codeRuns) {
      EXPECT_EQ(Runs()[0].code, row.code) << row.name;
      EXPECT_EQ(Runs()[0].language, row.language) << row.name;
    }
    EXPECT_TRUE(Messages(siErrorMsg).empty()) << row.name;
  }
}

TEST_F(TovarinCommandTest, UnloadDefaultsToTrue) {
  CValue out = Tovarin({CValue(fixtures::kCounter)});
  EXPECT_EQ(CString(out), CString(L"FxCounter"));
  EXPECT_FALSE(CounterLoaded());
}

TEST_F(TovarinCommandTest, TheUnloadOfThePathComesBeforeTheLoadAndTheCodeRunsBetween) {
  xsisim::EnableTrace(true);
  Tovarin({CValue(fixtures::kCounter), CValue(L"x"), CValue(L"VBScript"), CValue(true)});
  std::vector<std::wstring> calls;
  for (const std::wstring& call :
       Traced({L"Application::UnloadPlugin", L"Application::LoadPlugin",
               L"Application::ExecuteScriptCode", L"Context::PutAttribute"}))
    calls.push_back(call.substr(0, call.find(L'(')));
  const std::vector<std::wstring> expected = {
      L"Application::UnloadPlugin", L"Application::LoadPlugin", L"Application::ExecuteScriptCode",
      L"Application::UnloadPlugin", L"Context::PutAttribute"};
  EXPECT_EQ(calls, expected);
}

TEST_F(TovarinCommandTest, EachCallRunsAgainstAFreshLoad) {
  Tovarin({CValue(fixtures::kCounter), CValue(L""), CValue(L""), CValue(false)});
  EXPECT_EQ(Bump(), 1);
  EXPECT_EQ(Bump(), 2);
  xsisim::ClearLog();
  Tovarin({CValue(fixtures::kCounter), CValue(L""), CValue(L""), CValue(false)});
  // The second call unloaded the first copy before loading the file again.
  EXPECT_TRUE(Logged(L"fx_counter: unload", siInfoMsg));
  EXPECT_EQ(Bump(), 1);
}

TEST_F(TovarinCommandTest, AFailingScriptStillReturnsTheNameAndUnloads) {
  CValue out = Tovarin(
      {CValue(fixtures::kCounter), CValue(L"anything"), CValue(L"NoSuchLanguage"), CValue(true)});
  EXPECT_EQ(status_, CStatus::OK);
  EXPECT_EQ(CString(out), CString(L"FxCounter"));
  EXPECT_TRUE(Logged(L"Script language \"NoSuchLanguage\" is not installed.", siErrorMsg));
  EXPECT_FALSE(CounterLoaded());
}

// Scripts pass whatever they like; the command reads it through the value
// conversions and never crashes.
struct OddRow {
  const char* name;
  std::vector<CValue> args;
  CStatus status;
  bool counterStaysLoaded;
};

TEST_F(TovarinCommandTest, ArgumentsOfUnexpectedTypes) {
  const OddRow rows[] = {
      {"number as path", {CValue(42)}, CStatus::InvalidArgument, false},
      {"bool as path", {CValue(true)}, CStatus::InvalidArgument, false},
      {"array as path", {CValue(CValueArray(3))}, CStatus::InvalidArgument, false},
      {"string false as unload",
       {CValue(fixtures::kCounter), CValue(L""), CValue(L""), CValue(L"false")},
       CStatus::OK,
       true},
      {"string true as unload",
       {CValue(fixtures::kCounter), CValue(L""), CValue(L""), CValue(L"True")},
       CStatus::OK,
       false},
      {"zero as unload",
       {CValue(fixtures::kCounter), CValue(L""), CValue(L""), CValue(0)},
       CStatus::OK,
       true},
      {"number as code",
       {CValue(fixtures::kCounter), CValue(5), CValue(L"VBScript"), CValue(true)},
       CStatus::OK,
       false},
      {"pointer as language",
       {CValue(fixtures::kCounter), CValue(L"x"), CValue(static_cast<void*>(nullptr))},
       CStatus::OK,
       false},
  };
  for (const OddRow& row : rows) {
    Application().UnloadPlugin(fixtures::kCounter);
    Tovarin(row.args);
    EXPECT_EQ(status_, row.status) << row.name;
    EXPECT_EQ(CounterLoaded(), row.counterStaysLoaded) << row.name;
    EXPECT_TRUE(tovarin_.IsValid()) << row.name;
  }
  // "5" ran as VBScript; the pointer gave an empty language, so nothing ran for it.
  ASSERT_EQ(Runs().size(), 1u);
  EXPECT_EQ(Runs()[0].code, L"5");
}

}  // namespace
