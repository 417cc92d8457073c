// The simulated host's plug-in manager: loading files for real, refusing
// what cannot be loaded, item callbacks, unloading.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"
#include "xsi.h"

using namespace XSI;

namespace {

// Drives the simulated host through its public Application calls: fixture libraries are loaded
// from disk, their commands run, and the outcome is read back from return values, the list of
// plug-ins and the message log. Commands mostly go through Run, which hands back the value and
// leaves the status in last_ for the next check. Log checks see whatever has gathered since the
// last ClearLog, so tests clear it just before the step they examine. Tests that loop over rows
// and load plug-ins inside the loop call Reset first, so that one round cannot lean on another.
class PluginManagerTest : public testsupport::HostTest {
 protected:
  // Returns the command's value so it can be cast or compared in place; the status goes to last_,
  // where the next Run overwrites it.
  CValue Run(const wchar_t* command, CValueArray args = CValueArray()) {
    CValue out;
    last_ = Application().ExecuteCommand(command, args, out);
    return out;
  }
  // Belongs to the latest Run only; a direct ExecuteCommand call does not touch it.
  CStatus last_;
};

TEST_F(PluginManagerTest, LoadRegistersThePluginAndItsItems) {
  Plugin p = Application().LoadPlugin(fixtures::kManyCats);
  ASSERT_TRUE(p.IsValid());
  EXPECT_EQ(p.GetName(), CString(L"FxManyCats"));
  // The plug-in reports the resolved path, so the fixture path must go through ResolvePath before
  // the two can match.
  EXPECT_EQ(p.GetFilename(), CUtils::ResolvePath(fixtures::kManyCats));
  EXPECT_EQ(p.GetType(), CString(L"Plugin"));
  EXPECT_EQ(p.GetOrigin(), siCustomPath);
  EXPECT_EQ(p.GetLanguage(), CString(L"CPP"));
  CStringArray cats = p.GetCategories();
  // The count is asserted first, because an index past the end would only read as an empty string
  // and hide the real failure.
  ASSERT_EQ(cats.GetCount(), 3);
  EXPECT_EQ(cats[0], CString(L"Alpha"));
  EXPECT_EQ(cats[1], CString(L"Beta"));
  EXPECT_EQ(cats[2], CString(L"Gamma"));
  CRefArray items = p.GetItems();
  ASSERT_EQ(items.GetCount(), 2);
  EXPECT_EQ(PluginItem(items[0]).GetType(), CString(L"Command"));
  EXPECT_EQ(PluginItem(items[1]).GetType(), CString(L"Property"));
  EXPECT_TRUE(Logged(L"Loaded plug-in FxManyCats", siVerboseMsg));
  // More parts than a usual item has, blanks and empty parts dropped.
  PluginItem command(items[0]);
  // Both ; and , separate parts: a to h fill indexes 0 to 7, " i " is trimmed to index 8, the
  // empty part between , and ; is dropped, and j and k take 9 and 10, eleven in all.
  ASSERT_EQ(command.PutCategories(L"a;b;c;d;e;f;g;h; i ,;j,k"), CStatus::OK);
  const CStringArray many = command.GetCategories();
  ASSERT_EQ(many.GetCount(), 11);
  EXPECT_EQ(many[0], CString(L"a"));
  EXPECT_EQ(many[8], CString(L"i"));
  EXPECT_EQ(many[10], CString(L"k"));
}

TEST_F(PluginManagerTest, UnloadRunsTermThenXSIUnloadPluginThenReallyUnloads) {
  Plugin p = Application().LoadPlugin(fixtures::kCounter);
  ASSERT_TRUE(p.IsValid());
  EXPECT_TRUE(xsisim::IsLibraryMapped(fixtures::kCounter));
  // The count lives in the library's own statics, so 1 then 2 shows both calls reached the same
  // loaded copy.
  EXPECT_EQ(static_cast<long>(Run(L"CounterBump")), 1);
  EXPECT_EQ(static_cast<long>(Run(L"CounterBump")), 2);
  // Only messages written by the unload may remain, since the whole list of info messages is
  // compared below.
  xsisim::ClearLog();

  EXPECT_EQ(Application().UnloadPlugin(fixtures::kCounter), CStatus::OK);
  // p was taken before the unload; a wrapper still held must turn invalid rather than keep the
  // plug-in alive.
  EXPECT_FALSE(p.IsValid());
  EXPECT_TRUE(PluginNames().empty());
  EXPECT_FALSE(xsisim::IsLibraryMapped(fixtures::kCounter));
  const std::vector<std::wstring> info = Messages(siInfoMsg);
  // Comparing the full list checks the order, the command's Term before the plug-in's unload
  // function, and that nothing else was logged as info.
  const std::vector<std::wstring> expected = {L"fx_counter: CounterBump_Term",
                                              L"fx_counter: unload"};
  EXPECT_EQ(info, expected);

  // A fresh load starts from fresh statics: the library really went away.
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kCounter).IsValid());
  // Had the library stayed mapped, this bump would have given 3.
  EXPECT_EQ(static_cast<long>(Run(L"CounterBump")), 1);
  EXPECT_EQ(static_cast<long>(Run(L"CounterLoads")), 1);
}

// A command whose plug-in declared no arguments for it (no Init) still has
// its list: empty, the same one each time it is asked for, and taking what
// is added.
TEST_F(PluginManagerTest, ACommandWithoutArgumentsHasItsOwnEmptyList) {
  Plugin p = Application().LoadPlugin(fixtures::kItems);
  ASSERT_TRUE(p.IsValid());
  const Command command(xsisim::ItemCommand(p.GetItems()[0]));
  ASSERT_TRUE(command.IsValid());
  EXPECT_EQ(xsisim::CommandArgumentCount(command.GetRef()), 0);
  ArgumentArray first = command.GetArguments();
  ASSERT_TRUE(first.IsValid());
  EXPECT_EQ(first.GetCount(), 0);
  // Added through the first wrapper and then seen through a second one below, which shows that
  // both refer to one list held by the command.
  first.Add(L"in_value", CValue(7L));
  const ArgumentArray again = command.GetArguments();
  ASSERT_EQ(again.GetCount(), 1);
  EXPECT_EQ(again.GetItem(0).GetName(), CString(L"in_value"));
  EXPECT_EQ(xsisim::CommandArgumentCount(command.GetRef()), 1);
  EXPECT_EQ(xsisim::CommandArgumentCount(p.GetRef()), 0);  // no command
}

// A plug-in's origin is the installation folder it lies in, however the
// folder was written.
TEST_F(PluginManagerTest, OriginIsTheFolderThePluginLiesIn) {
  namespace fs = std::filesystem;
  // A user folder inside a fresh one of the test's own; the working folder
  // taken back however the test ends.
  const testsupport::ScratchFolder scratch("origin");
  // Declared after scratch, so it is destroyed first: the working folder is put back before the
  // scratch folder's destructor runs.
  const testsupport::KeepWorkingFolder keep;
  const fs::path home = scratch / "user";
  fs::create_directories(home / "Application" / "Plugins");
  const fs::path copy = home / "Application" / "Plugins" / fs::path(fixtures::kCounter).filename();
  fs::copy_file(fixtures::kCounter, copy);
  // The relative row gives just "user", which names the right folder only while the working folder
  // is its parent.
  fs::current_path(home.parent_path());
  // Four spellings of the same user folder must give siUserPath; the last row names a folder
  // beside Plugins, which does not hold the copy, and so falls to siCustomPath.
  struct Row {
    const char* name;
    std::wstring userFolder;
    siInstallationPath origin;
  } rows[] = {
      {"as it is", home.wstring(), siUserPath},
      {"with a trailing separator", home.wstring() + L"/", siUserPath},
      {"relative", home.filename().wstring(), siUserPath},
      {"through ..", (home / ".." / home.filename()).wstring(), siUserPath},
      {"another folder", (home / "Application" / "Elsewhere").wstring(), siCustomPath},
  };
  for (const Row& row : rows) {
    // Without this the copy would still be loaded from the row before, and the load would hand
    // back that plug-in.
    xsisim::Reset();
    xsisim::SetInstallationPath(siUserPath, row.userFolder);
    Plugin p = Application().LoadPlugin(copy.wstring().c_str());
    ASSERT_TRUE(p.IsValid()) << row.name;
    EXPECT_EQ(p.GetOrigin(), row.origin) << row.name;
  }
  // Drops the last loaded copy before the scratch folder's destructor runs.
  xsisim::Reset();
}

// A repeated load is no error: it gives the same reference, adds no second entry and logs only a
// warning.
TEST_F(PluginManagerTest, LoadingTheSameFileTwiceGivesTheLoadedPlugin) {
  Plugin first = Application().LoadPlugin(fixtures::kCounter);
  Plugin second = Application().LoadPlugin(fixtures::kCounter);
  EXPECT_EQ(first.GetRef(), second.GetRef());
  EXPECT_EQ(PluginNames().size(), 1u);
  EXPECT_TRUE(Logged(L"already loaded", siWarningMsg));
}

// Files the host must refuse: each logs its reason, gives an invalid plug-in,
// registers nothing and leaves the plug-ins already loaded alone.
struct RefusalRow {
  const char* name;
  const wchar_t* path;
  // Part of the expected error message, not the whole of it.
  const wchar_t* reason;
  // Null where there is no command to look for after the refusal.
  const wchar_t* commandItWouldRegister;
};

TEST_F(PluginManagerTest, RefusesCleanly) {
  const RefusalRow rows[] = {
      {"missing file", fixtures::kMissing, L"does not exist", nullptr},
      {"folder", fixtures::kFolder, L"is a folder", nullptr},
      {"plain text", fixtures::kPlainText, L"not a loadable library", nullptr},
      {"no entry point", fixtures::kNoEntry, L"no XSILoadPlugin entry point", nullptr},
      {"failing registration", fixtures::kFailing, L"XSILoadPlugin failed (0x80004005)",
       L"FailingCmd"},
      {"throwing registration", fixtures::kThrowing, L"XSILoadPlugin threw", L"ThrowingCmd"},
      {"name taken", fixtures::kDupNameB, L"a plug-in named DupName is already loaded",
       L"DupNameBCmd"},
      {"empty path", L"", L"no file given", nullptr},
  };
  for (const RefusalRow& row : rows) {
    xsisim::Reset();
    ASSERT_TRUE(Application().LoadPlugin(fixtures::kCounter).IsValid()) << row.name;
    ASSERT_TRUE(Application().LoadPlugin(fixtures::kDupNameA).IsValid()) << row.name;
    // Sets the counter to 1, so that a 2 after the refusal proves the library was neither unloaded
    // nor loaded afresh.
    EXPECT_EQ(static_cast<long>(Run(L"CounterBump")), 1) << row.name;
    xsisim::ClearLog();

    Plugin refused = Application().LoadPlugin(row.path);
    EXPECT_FALSE(refused.IsValid()) << row.name;
    EXPECT_TRUE(Logged(row.reason, siErrorMsg)) << row.name;
    const std::vector<std::wstring> expected = {L"FxCounter", L"DupName"};
    EXPECT_EQ(PluginNames(), expected) << row.name;
    // The plug-ins already there keep their state and their commands.
    EXPECT_EQ(static_cast<long>(Run(L"CounterBump")), 2) << row.name;
    // Lookup by name must still reach the first DupName, second in load order, and not the refused
    // newcomer.
    EXPECT_EQ(Application().GetPlugins().GetItem(L"DupName"), Application().GetPlugins()[1])
        << row.name;
    if (row.commandItWouldRegister) {
      xsisim::ClearLog();
      // Registration may have got as far as adding the command before it failed, so the command
      // must be gone again as well.
      EXPECT_TRUE(Run(row.commandItWouldRegister).IsEmpty()) << row.name;
      EXPECT_EQ(last_, CStatus::Fail) << row.name;
      EXPECT_TRUE(Logged(L"Unknown command", siErrorMsg)) << row.name;
    }
    // The empty path names no file whose mapping could be asked about.
    if (*row.path) {
      EXPECT_FALSE(xsisim::IsLibraryMapped(row.path)) << row.name;
    }
  }
}

// Among a few plug-ins the host walks its list; among many it looks names
// and files up in an index kept at load and unload. Either way a load finds
// what is already loaded, and an unload frees what it held.
TEST_F(PluginManagerTest, AmongManyPluginsLoadsAndUnloadsAsAmongFew) {
  namespace fs = std::filesystem;
  // The process tag keeps test processes running at the same time out of each other's folder.
  const fs::path folder = fs::temp_directory_path() / ("tovarin_many_" + testsupport::ProcessTag());
  const fs::path nameless(fixtures::kNameless);
  // The same steps must give the same results whatever the number of plug-ins already loaded.
  for (const int others : {0, 2, 40}) {
    SCOPED_TRACE("other plug-ins loaded: " + std::to_string(others));
    xsisim::Reset();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    fs::create_directories(folder);
    std::vector<std::wstring> copies;
    for (int i = 0; i < others; ++i) {
      // Each copy needs a file name of its own, or the host would take the later ones for the file
      // already loaded.
      const fs::path copy =
          folder / ("fx_nameless_" + std::to_string(i) + nameless.extension().string());
      fs::copy_file(nameless, copy);
      copies.push_back(copy.wstring());
      ASSERT_TRUE(Application().LoadPlugin(copies.back().c_str()).IsValid()) << i;
    }
    // The copies all offer the same command name, so a clash first arises with the second copy; it
    // costs a warning, and the load still succeeds.
    if (others > 1) {
      EXPECT_TRUE(Logged(L"the name NamelessCmd is already taken", siWarningMsg));
    }
    xsisim::ClearLog();

    Plugin first = Application().LoadPlugin(fixtures::kDupNameA);
    ASSERT_TRUE(first.IsValid());
    EXPECT_EQ(Application().LoadPlugin(fixtures::kDupNameA).GetRef(), first.GetRef());
    EXPECT_TRUE(Logged(L"already loaded", siWarningMsg));
    // A different file with a taken plug-in name is refused outright, unlike the property clash
    // below, which only warns and leaves the plug-in loaded.
    EXPECT_FALSE(Application().LoadPlugin(fixtures::kDupNameB).IsValid());
    EXPECT_TRUE(Logged(L"a plug-in named DupName is already loaded", siErrorMsg));
    ASSERT_TRUE(Application().LoadPlugin(fixtures::kProps).IsValid());
    EXPECT_TRUE(Application().LoadPlugin(fixtures::kPropClash).IsValid());
    EXPECT_TRUE(
        Logged(L"Property FxProp of PropClash: the type is taken by FxProps", siWarningMsg));
    // The type still works after the clash, and is found although its name is given in lower case.
    EXPECT_TRUE(Application().GetActiveSceneRoot().AddProperty(L"fxprop", false, L"p").IsValid());

    // Unloaded, each frees its name, its file and its items for the next.
    EXPECT_TRUE(Application().UnloadPlugin(fixtures::kDupNameA).Succeeded());
    EXPECT_TRUE(Application().LoadPlugin(fixtures::kDupNameB).IsValid());
    for (const std::wstring& copy : copies)
      EXPECT_TRUE(Application().UnloadPlugin(copy.c_str()).Succeeded());
    EXPECT_TRUE(Application().UnloadPlugin(fixtures::kProps).Succeeded());
    xsisim::ClearLog();
    // PropClash is still loaded here, so a load without the warning shows that it did not take
    // over the type when FxProps went.
    EXPECT_TRUE(Application().LoadPlugin(fixtures::kProps).IsValid());
    EXPECT_FALSE(Logged(L"the type is taken", siWarningMsg));
    if (!copies.empty()) {
      // With all copies unloaded, the command name must be free again for the first one that
      // returns.
      ASSERT_TRUE(Application().LoadPlugin(copies.front().c_str()).IsValid());
      EXPECT_FALSE(Logged(L"is already taken", siWarningMsg));
    }
    // The reloaded copy must be let go before its folder is removed, since some platforms will not
    // delete a library that is in use.
    xsisim::Reset();
    fs::remove_all(folder, ignored);
  }
}

TEST_F(PluginManagerTest, RefusesToUnloadAPluginFromInsideItsOwnCallback) {
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kSelfUnload).IsValid());
  CValue status = Run(L"SelfUnload");
  // The command returns the status its own unload attempt got; narrowing to 32 unsigned bits makes
  // the comparison independent of the sign and width of long.
  EXPECT_EQ(static_cast<std::uint32_t>(static_cast<long>(status)),
            CStatus(CStatus::Fail).GetCode());
  EXPECT_TRUE(Logged(L"Cannot unload plug-in SelfUnload while its code is running", siErrorMsg));
  EXPECT_EQ(PluginNames(), std::vector<std::wstring>{L"SelfUnload"});
  // Once the callback has returned, the unload goes through.
  EXPECT_EQ(Application().UnloadPlugin(fixtures::kSelfUnload), CStatus::OK);
}

TEST_F(PluginManagerTest, UnloadOfAFileThatIsNotLoadedFailsQuietly) {
  // The caller learns of the failure from the status, while the log carries only a verbose note
  // and no error.
  EXPECT_EQ(Application().UnloadPlugin(fixtures::kCounter), CStatus::Fail);
  EXPECT_TRUE(Messages(siErrorMsg).empty());
  EXPECT_TRUE(Logged(L"Nothing to unload", siVerboseMsg));
}

// ---- Commands ----------------------------------------------------------

struct CommandRow {
  const char* name;
  std::vector<CValue> args;
  // The whole text the command returns, with all three of its arguments as it received them.
  const wchar_t* expected;
};

TEST_F(PluginManagerTest, ExecuteCommandFillsDefaultsAndReturnsTheValue) {
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kScripted).IsValid());
  // An empty value counts as not given: with hi, empty, false the count falls back to 2 while the
  // flag after it stays false. Values of other types reach the command, which converts them
  // itself, so the text 7 becomes count=7.
  const CommandRow rows[] = {
      {"no arguments", {}, L"text=;count=2;flag=true"},
      {"first only", {CValue(L"hi")}, L"text=hi;count=2;flag=true"},
      {"all given", {CValue(L"hi"), CValue(5), CValue(false)}, L"text=hi;count=5;flag=false"},
      {"empty value takes the default",
       {CValue(L"hi"), CValue(), CValue(false)},
       L"text=hi;count=2;flag=false"},
      {"extra arguments dropped",
       {CValue(L"a"), CValue(1), CValue(true), CValue(L"x")},
       L"text=a;count=1;flag=true"},
      {"converted by the command",
       {CValue(3), CValue(L"7"), CValue(L"true")},
       L"text=3;count=7;flag=true"},
  };
  for (const CommandRow& row : rows) {
    CValueArray args;
    for (const CValue& v : row.args) args.Add(v);
    CValue out = Run(L"ScriptedEcho", args);
    EXPECT_EQ(last_, CStatus::OK) << row.name;
    EXPECT_EQ(CString(out), CString(row.expected)) << row.name;
  }
}

TEST_F(PluginManagerTest, AYesNoArgumentGivenAsAnotherWordIsWarnedOf) {
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kScripted).IsValid());
  // Only true in any case and 1 read as true; yes is read as false, which is why it must be warned
  // of, while a plain false passes silently.
  struct Row {
    CValue flag;
    const wchar_t* expected;
    bool warned;
  } rows[] = {
      {CValue(L"yes"), L"flag=false", true},  {CValue(L"maybe"), L"flag=false", true},
      {CValue(L"TRUE"), L"flag=true", false}, {CValue(L"false"), L"flag=false", false},
      {CValue(L"1"), L"flag=true", false},    {CValue(false), L"flag=false", false},
  };
  for (const Row& row : rows) {
    xsisim::ClearLog();
    CValueArray args;
    // The first two arguments only fill their places, so that the flag lands third, where in_flag
    // is.
    args.Add(CValue(L""));
    args.Add(CValue(1));
    args.Add(row.flag);
    const std::wstring out = CString(Run(L"ScriptedEcho", args)).GetWideString();
    const std::string name = xsisim::Utf8(row.flag.GetAsText().GetWideString());
    EXPECT_NE(out.find(row.expected), std::wstring::npos) << name;
    // Compared both ways, so a needless warning fails the test just as a missing one does.
    EXPECT_EQ(Logged(L"argument in_flag is \"", siWarningMsg), row.warned) << name;
  }
}

// More arguments than a command declares are dropped with a warning, for a
// plug-in's command and the host's own.
TEST_F(PluginManagerTest, ArgumentsPastTheDeclaredOnesAreWarnedOf) {
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kScripted).IsValid());
  struct Row {
    const wchar_t* command;
    long given;
    const wchar_t* warning;  // null: none
  } rows[] = {
      {L"ScriptedEcho", 3, nullptr},
      {L"ScriptedEcho", 4,
       L"Command ScriptedEcho takes 3 arguments; 4 were given: the one past them is dropped."},
      {L"ScriptedEcho", 6,
       L"Command ScriptedEcho takes 3 arguments; 6 were given: the 3 past them are dropped."},
      {L"InspectObj", 5, nullptr},
      {L"InspectObj", 6,
       L"Command InspectObj takes 5 arguments (object, keywords, title, mode, throw); 6 were "
       L"given: the one past them is dropped."},
  };
  for (const Row& row : rows) {
    xsisim::ClearLog();
    // Makes that many empty values; they count as given even when empty, so 6 against 3 declared
    // leaves 3 to drop.
    CValueArray args(row.given);
    args[0] = CValue(L"text");
    Run(row.command, args);
    // The full list is compared, so a second warning, or one for a row that expects none, is
    // caught too.
    const std::vector<std::wstring> warnings = Messages(siWarningMsg);
    if (row.warning)
      EXPECT_EQ(warnings, std::vector<std::wstring>{row.warning}) << row.given;
    else
      EXPECT_TRUE(warnings.empty()) << row.given;
  }
}

TEST_F(PluginManagerTest, ACommandWithoutReturnValueGivesAnEmptyValue) {
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kScripted).IsValid());
  // It writes "ReturnValue" without having enabled it: the host drops it.
  CValue out = Run(L"ScriptedNoReturn");
  EXPECT_EQ(last_, CStatus::OK);
  EXPECT_TRUE(out.IsEmpty());
  // Proves the command really ran, so the empty value above is not that of a command that was
  // skipped.
  EXPECT_TRUE(Logged(L"fx_scripted: ScriptedNoReturn ran"));
}

TEST_F(PluginManagerTest, UnknownCommandFails) {
  // Starts with a value in it to show that a failed call empties the output instead of leaving the
  // old content.
  CValue out(L"stale");
  EXPECT_EQ(Application().ExecuteCommand(L"NoSuchCommand", CValueArray(), out), CStatus::Fail);
  EXPECT_TRUE(out.IsEmpty());
  EXPECT_TRUE(Logged(L"Unknown command: NoSuchCommand.", siErrorMsg));
}

TEST_F(PluginManagerTest, AMisspeltCommandNamesTheOneItMostLikelyMeant) {
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kScripted).IsValid());
  // The guesses cover a wrong letter, two letters swapped with the case ignored as well, and one
  // letter too many on a command of the host's own.
  const struct {
    const wchar_t* typed;
    const wchar_t* said;
  } cases[] = {
      {L"ScriptedEcko", L"Unknown command: ScriptedEcko. Did you mean ScriptedEcho?"},
      {L"scriptedehco", L"Unknown command: scriptedehco. Did you mean ScriptedEcho?"},
      {L"InspectObjj", L"Unknown command: InspectObjj. Did you mean InspectObj?"},
      // Too far from every name, or too short to guess at: no guess.
      {L"ScriptedXyzzy", L"Unknown command: ScriptedXyzzy."},
      {L"Ech", L"Unknown command: Ech."},
  };
  for (const auto& c : cases) {
    xsisim::ClearLog();
    CValue out;
    EXPECT_EQ(Application().ExecuteCommand(c.typed, CValueArray(), out), CStatus::Fail) << c.typed;
    // The whole message is compared, so the last two rows also prove that no suggestion was added.
    EXPECT_EQ(Messages(siErrorMsg), std::vector<std::wstring>{c.said}) << c.typed;
  }
}

TEST_F(PluginManagerTest, TraceRecordsSeamCallsOnlyWhenOn) {
  // Made while tracing is off, so it must leave no entry, neither now nor once tracing is turned
  // on.
  Application().GetPlugins();
  EXPECT_TRUE(xsisim::TraceEntries().empty());
  xsisim::EnableTrace(true);
  Application().GetPlugins();
  // Nothing is loaded from this path; the call is recorded with its argument all the same.
  Application().UnloadPlugin(L"/nowhere");
  // At least two, so further entries are allowed; asserted because indexing a vector past its end
  // is undefined.
  ASSERT_GE(xsisim::TraceEntries().size(), 2u);
  EXPECT_EQ(xsisim::TraceEntries()[0], L"Application::GetPlugins");
  EXPECT_EQ(xsisim::TraceEntries()[1], L"Application::UnloadPlugin(/nowhere)");
}

}  // namespace
