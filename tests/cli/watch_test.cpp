// xsisim's watch action: a plug-in file rebuilt (or broken) between looks is
// reloaded through Tovarin, and what changed is said; run by xsisim, the
// watch survives a crash or a hang of the plug-in's code in its host.
#include "watch/watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "deadline.h"
#include "test_support.h"
#include "watch/build_run.h"
#include "xsi.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

using namespace cli;  // xsisim's parts under test

using namespace XSI;

namespace fs = std::filesystem;

namespace {

// The watched file in a scratch folder of the test's own, and builds put in
// its place.
class WatchedFile {
 protected:
  void MakeFolder(const char* prefix, const fs::path& name) {
    dir_ = fs::temp_directory_path() /
           (std::string(prefix) + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
            "_" + testsupport::ProcessTag());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    file_ = dir_ / name;
  }
  void RemoveFolder() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  // Puts a build in place as a linker does: written beside, then renamed
  // over the old file, which a loaded library may still map.
  // On Windows a reader of the old file (the watch taking its stamp or
  // copying the last good build) can hold the rename off for a moment: it is
  // tried again, as a linker would, until the deadline.
  void Build(const wchar_t* from) {
    const fs::path next = dir_ / "next.tmp";
    fs::copy_file(fs::path(from), next, fs::copy_options::overwrite_existing);
    const auto deadline = std::chrono::steady_clock::now() + testsupport::kDeadline;
    for (;;) {
      std::error_code error;
      fs::rename(next, file_, error);
      if (!error) return;
      if (std::chrono::steady_clock::now() > deadline)
        throw fs::filesystem_error("cannot put the build in place", next, file_, error);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  fs::path dir_, file_;
};

class WatchTest : public testsupport::HostTest, protected WatchedFile {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    ASSERT_TRUE(Application().LoadPlugin(fixtures::kTovarin).IsValid());
    MakeFolder("tovarin_watch_", fs::path(fixtures::kWatchedV1).filename());
  }
  void TearDown() override {
    HostTest::TearDown();
    RemoveFolder();
  }
  // Runs the watch for `reloads` reloads; at the n-th wait, the file becomes
  // what steps[n] says.
  std::string Watch(int reloads, const std::map<int, const wchar_t*>& steps,
                    const std::wstring& code = L"", const std::wstring& language = L"",
                    WatchOptions options = {}) {
    std::map<int, std::function<void()>> done;
    for (const auto& [wait, build] : steps) done[wait] = [this, build = build] { Build(build); };
    return WatchDoing(reloads, done, code, language, options);
  }
  // The same with any step.
  std::string WatchDoing(int reloads, const std::map<int, std::function<void()>>& steps,
                         const std::wstring& code = L"", const std::wstring& language = L"",
                         WatchOptions options = {}) {
    options.file = xsisim::Wide(file_.string());
    options.code = code;
    options.language = language;
    options.reloads = reloads;
    // Quick looks between steps, unless the test says; with events, a step
    // is seen as it happens.
    if (options.intervalMs == WatchOptions().intervalMs) options.intervalMs = 10;
    int waits = 0;
    options.wait = [&] {
      ++waits;
      auto it = steps.find(waits);
      if (it != steps.end()) it->second();
      return waits < 300;  // a watch that never sees a change ends anyway
    };
    std::ostringstream out;
    status_ = RunWatch(options, out);
    return out.str();
  }
  // A build written into the file itself, as cp and cmake -E copy do: the
  // same file, which a loaded library would map.
  void RewriteInPlace(const wchar_t* from) {
    fs::copy_file(fs::path(from), file_, fs::copy_options::overwrite_existing);
  }
  static bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }
  int status_ = -1;
};

TEST_F(WatchTest, EachRebuildIsReloadedAndWhatChangedIsSaid) {
  Build(fixtures::kWatchedV1);
  const std::string out = Watch(3, {{1, fixtures::kWatchedV2}, {5, fixtures::kWatchedV1}});
  EXPECT_EQ(status_, 0) << out;
  EXPECT_TRUE(Has(out, "reload 1: FxWatched 1.0 in ")) << out;
  EXPECT_TRUE(Has(out, "reload 2: FxWatched 1.1 in ")) << out;
  EXPECT_TRUE(Has(out, "ms from the change seen to the new code run")) << out;
  // Each rebuild drops a command: a script that calls it breaks.
  EXPECT_TRUE(Has(out, " and no errors; breaking for callers: 1 change\n")) << out;
  struct Row {
    const char* change;
  } rows[] = {{"  version 1.0 -> 1.1\n"},
              {"  + Command WatchedNew\n"},
              {"  - Command WatchedOld\n"},
              {"  ~ WatchedKeep: categories \"Watch\" -> \"Watch,Later\"\n"},
              {"  ~ WatchedKeep: help \"Kept across builds.\" -> \"Kept, with new help.\"\n"},
              {"  version 1.1 -> 1.0\n"},
              {"  + Command WatchedOld\n"}};
  for (const Row& row : rows) EXPECT_TRUE(Has(out, row.change)) << row.change << "\n" << out;
  // The new build is the one loaded, on Windows too (its file is never
  // locked): its command answers, the old one's not.
  EXPECT_TRUE(xsisim::FindCommand(L"WatchedOld").IsValid());
  EXPECT_FALSE(xsisim::FindCommand(L"WatchedNew").IsValid());
  EXPECT_EQ(PluginNames().size(), 2u);  // Tovarin and one FxWatched
}

// However the next build lands, it is a reload, with change events or with
// looks alone: renamed over the file, written into it in place (which ended
// the watch with a bus error while the old build's library mapped the
// file), or the file deleted and made again.
TEST_F(WatchTest, EachWayABuildLandsIsAReloadWithEventsOrLooks) {
  struct Row {
    const char* name;
    std::function<void()> land;  // at the first wait
    std::function<void()> then;  // at the fourth wait
  };
  const Row rows[] = {
      {"renamed into place", [this] { Build(fixtures::kWatchedV2); }, nullptr},
      {"rewritten in place", [this] { RewriteInPlace(fixtures::kWatchedV2); }, nullptr},
      {"deleted and made again", [this] { fs::remove(file_); },
       [this] { fs::copy_file(fs::path(fixtures::kWatchedV2), file_); }},
  };
  for (const bool poll : {false, true})
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (poll ? ", looks alone" : ", events"));
      xsisim::Reset();
      ASSERT_TRUE(Application().LoadPlugin(fixtures::kTovarin).IsValid());
      Build(fixtures::kWatchedV1);
      std::map<int, std::function<void()>> steps = {{1, row.land}};
      if (row.then) steps[4] = row.then;
      WatchOptions options;
      options.poll = poll;
      // With events, no look finds the change before the test ends: the
      // events must tell it. (Wine may tell none of a change the watching
      // process made itself, as here; looks find it there.)
#if !defined(_WIN32)
      if (!poll) options.intervalMs = 60000;
#endif
      const std::string out = WatchDoing(2, steps, L"", L"", options);
      EXPECT_EQ(status_, 0) << out;
      EXPECT_TRUE(Has(out, "reload 2: FxWatched 1.1 in ")) << out;
      EXPECT_FALSE(Has(out, "reload 3")) << out;
      EXPECT_TRUE(xsisim::FindCommand(L"WatchedNew").IsValid()) << out;
      EXPECT_FALSE(xsisim::FindCommand(L"WatchedOld").IsValid()) << out;
      EXPECT_EQ(PluginNames().size(), 2u) << out;
    }
}

// A build written into the file in two goes, with a pause between, is taken
// once it is closed, not half-written in the pause (its first go, the ELF or
// PE header alone, is no library).
TEST_F(WatchTest, AFileStillBeingWrittenIsTakenOnceClosed) {
#if defined(_WIN32)
  GTEST_SKIP() << "Under Wine a change the watching process makes itself may come without an "
                  "event, and a look may come in the pause.";
#else
  Build(fixtures::kWatchedV1);
  std::ifstream in(fs::path(fixtures::kWatchedV2), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  constexpr size_t kFirstGo = 64;
  ASSERT_GT(bytes.size(), kFirstGo);
  std::ofstream writing;
  WatchOptions options;
  options.intervalMs = 60000;  // no look: the events alone
  const std::string out =
      WatchDoing(2,
                 {{1,
                   [&] {
                     writing.open(file_, std::ios::binary | std::ios::trunc);
                     writing.write(bytes.data(), kFirstGo);
                     writing.flush();
                   }},
                  {20,
                   [&] {
                     writing.write(bytes.data() + kFirstGo, bytes.size() - kFirstGo);
                     writing.close();
                   }}},
                 L"", L"", options);
  EXPECT_EQ(status_, 0) << out;
  EXPECT_TRUE(Has(out, "reload 2: FxWatched 1.1 in ")) << out;
  EXPECT_FALSE(Has(out, "did not load")) << out;
#endif
}

// What the last reload loaded is unloaded before the next load, wherever
// the watched name leads now: the reload line names the plug-in that runs,
// and the one before keeps no command.
TEST_F(WatchTest, TheLastPlugInGoesWhateverTheNameLeadsToNow) {
  struct Row {
    const char* name;
    bool link, inPlace;
  } rows[] = {{"a link moved to another plug-in's file", true, false},
              {"the file replaced by another plug-in", false, false},
              // Under a library mapped from the file, this one crashed the
              // host's symbol lookup as it unloaded.
              {"the file rewritten in place by another plug-in", false, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
#if defined(_WIN32)
    // Links there need a privilege that a test cannot count on.
    if (row.link) continue;
#endif
    xsisim::Reset();
    ASSERT_TRUE(Application().LoadPlugin(fixtures::kTovarin).IsValid());
    std::error_code ignored;
    fs::remove(file_, ignored);
    std::function<void()> swap;
    if (row.link) {
      const fs::path a = dir_ / ("a" + file_.extension().string()),
                     b = dir_ / ("b" + file_.extension().string()), next = dir_ / "next.lnk";
      fs::copy_file(fs::path(fixtures::kWatchedV1), a, fs::copy_options::overwrite_existing);
      fs::copy_file(fs::path(fixtures::kProbedFixed), b, fs::copy_options::overwrite_existing);
      fs::create_symlink(a.filename(), file_);
      // As ln -sf does: a new link renamed over the old.
      swap = [=] {
        fs::create_symlink(b.filename(), next);
        fs::rename(next, file_);
      };
    } else {
      Build(fixtures::kWatchedV1);
      swap = [this, row] {
        if (row.inPlace)
          RewriteInPlace(fixtures::kProbedFixed);
        else
          Build(fixtures::kProbedFixed);
      };
    }
    const std::string out = WatchDoing(2, {{1, swap}});
    EXPECT_EQ(status_, 0) << out;
    EXPECT_TRUE(Has(out, "reload 1: FxWatched 1.0 in ")) << out;
    EXPECT_TRUE(Has(out, "reload 2: FxProbed 1.1 in ")) << out;
    EXPECT_TRUE(Has(out, "  name FxWatched -> FxProbed\n")) << out;
    EXPECT_EQ(PluginNames(), (std::vector<std::wstring>{L"Tovarin", L"FxProbed"})) << out;
    EXPECT_FALSE(xsisim::FindCommand(L"WatchedOld").IsValid()) << out;
  }
}

// The reload line counts what the load and the code logged, so that a
// snippet that failed does not pass for "no change".
TEST_F(WatchTest, TheReloadLineCountsTheWarningsAndErrorsOfTheLoadAndTheCode) {
  if (!testsupport::HaveJScript()) GTEST_SKIP() << "This build has no JScript engine.";
  Build(fixtures::kWatchedV1);
  const std::string out = Watch(
      2, {{1, fixtures::kWatchedV2}},
      L"Application.LogMessage('careful', 4); Application.LogMessage('wrong', 2);", L"JScript");
  EXPECT_TRUE(Has(out,
                  "the load logged no warnings and no errors, the code 1 warning and 1 "
                  "error\n"))
      << out;
  EXPECT_EQ(out.find("no warnings and no errors, the code no warnings"), std::string::npos) << out;
}

// A library with unique symbols stays mapped: the line says that old code
// may be what ran.
TEST_F(WatchTest, TheReloadLineSaysWhenTheSystemKeptTheOldLibrary) {
#if defined(_WIN32) || !defined(__GNUC__) || defined(__clang__)
  GTEST_SKIP() << "Unique global symbols are a matter of GCC on ELF systems.";
#else
  // Once kept, the library stays for the rest of the process: the first
  // reload says so too when an earlier run of this test kept it.
  static bool keptBefore = false;
  Build(fixtures::kUnique);
  const std::string out = Watch(2, {{1, fixtures::kUnique}});
  const size_t second = out.find("reload 2: Unique 1.0 in ");
  ASSERT_NE(second, std::string::npos) << out;
  const char kept[] = "  the system kept an old library of it loaded";
  EXPECT_EQ(out.substr(0, second).find(kept) != std::string::npos, keptBefore) << out;
  EXPECT_NE(out.find(kept, second), std::string::npos) << out;
  keptBefore = true;
#endif
}

TEST_F(WatchTest, ABrokenBuildIsReportedAndTheNextOneLoads) {
  Build(fixtures::kWatchedV1);
  const std::string out = Watch(3, {{1, fixtures::kPlainText}, {5, fixtures::kWatchedV2}});
  EXPECT_EQ(status_, 0) << out;
  EXPECT_TRUE(Has(out, "reload 2: ")) << out;
  EXPECT_TRUE(Has(out, "did not load (see the log: 2 errors logged); waiting for the next change"))
      << out;
  EXPECT_TRUE(Has(out, "reload 3: FxWatched 1.1")) << out;
  EXPECT_TRUE(Logged(L"not a loadable library", siErrorMsg));
#if !defined(_WIN32)
  EXPECT_TRUE(xsisim::FindCommand(L"WatchedNew").IsValid());
#endif
}

TEST_F(WatchTest, TheCodeRunsAfterEachLoad) {
  if (!testsupport::HaveJScript()) GTEST_SKIP() << "This build has no JScript engine.";
  Build(fixtures::kWatchedV1);
  Watch(2, {{1, fixtures::kWatchedV2}}, L"Application.LogMessage('watched code ran');", L"JScript");
  int runs = 0;
  for (const std::wstring& m : Messages(siInfoMsg))
    if (m == L"watched code ran") ++runs;
  EXPECT_EQ(runs, 2);
}

// A fresh host after a lost one starts from the file as the lost one took
// it: no reload at once, the next change is the first, numbered on.
TEST_F(WatchTest, AWatchAfterAStampTakesOnlyTheNextChange) {
  Build(fixtures::kWatchedV1);
  std::vector<std::pair<int, std::string>> told;
  WatchOptions first;
  first.reloading = [&](int number, const std::string& stamp) { told.push_back({number, stamp}); };
  Watch(1, {}, L"", L"", first);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].first, 1);
  EXPECT_TRUE(IsStamp(told[0].second)) << told[0].second;

  xsisim::Reset();
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kTovarin).IsValid());
  WatchOptions fresh;
  fresh.after = told[0].second;
  fresh.done = 1;
  bool waited = false;
  fresh.waiting = [&] { waited = true; };
  fresh.reloading = [&](int number, const std::string& stamp) { told.push_back({number, stamp}); };
  const std::string out = Watch(2, {{3, fixtures::kWatchedV2}}, L"", L"", fresh);
  EXPECT_EQ(status_, 0) << out;
  EXPECT_TRUE(waited);
  EXPECT_EQ(out.find("reload 1:"), std::string::npos) << out;
  EXPECT_TRUE(Has(out, "reload 2: FxWatched 1.1 in ")) << out;
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[1].first, 2);
  EXPECT_NE(told[1].second, told[0].second);
  for (const char* bad : {"", "1,2,3", "1,2,3,4,5,6,7", "2,0,0,0,0,0", "1,x,0,0,0,0"})
    EXPECT_FALSE(IsStamp(bad)) << bad;
}

TEST_F(WatchTest, WithoutTovarinThereIsNothingToWatchWith) {
  xsisim::Reset();
  Build(fixtures::kWatchedV1);
  const std::string out = Watch(1, {});
  EXPECT_EQ(status_, 1);
  EXPECT_TRUE(Has(out, "Tovarin is not loaded")) << out;
}

// ---- Through xsisim: the host in a supervised child -------------------------------

const wchar_t kXsisim[] = L"" XSISIM_EXE;

#if !defined(_WIN32)
// A build that floods its output costs watch a bounded amount: its first
// lines kept, each cut at a length, and every line still tallied.
TEST(BuildRunTest, AFloodingBuildsOutputIsBoundedAndStillCounted) {
  struct Row {
    const char* name;
    const char* command;
    int errors;
  } rows[] = {
      {"many lines", "yes 'x.cpp:1: error: flood' | head -n 200000", 200000},
      {"one endless line", "head -c 20000000 /dev/zero | tr '\\0' x; echo; echo 'error: after'", 1},
  };
  for (const Row& row : rows) {
    BuildRun run;
    std::string why;
    ASSERT_TRUE(run.Start(row.command, why)) << row.name << ": " << why;
    int status = -1;
    const auto deadline = std::chrono::steady_clock::now() + testsupport::kDeadline;
    while (!run.Ended(status)) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline)
          << row.name << ": the build never ended";
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    size_t bytes = 0;
    const std::vector<std::string> lines = run.Lines();
    for (const std::string& line : lines) bytes += line.size();
    EXPECT_LE(lines.size(), 1000u) << row.name;
    EXPECT_LE(bytes, 1000u * 16 * 1024) << row.name;
    const Condensed summary = run.Summary();
    EXPECT_EQ(summary.errors, row.errors) << row.name;
    EXPECT_LE(summary.lines.size(), 20u) << row.name;
    EXPECT_EQ(summary.more + static_cast<int>(summary.lines.size()), row.errors) << row.name;
  }
}
#endif

class SupervisedWatchTest : public ::testing::Test, protected WatchedFile {
 protected:
  // Only the tests that run code need its engine; the others watch, build and
  // stop with no code at all.
  void SetUp() override {
    MakeFolder("tovarin_supervised_",
               "fx_probed" + fs::path(fixtures::kProbedFixed).extension().string());
  }
  void TearDown() override { RemoveFolder(); }
  // xsisim watching the file with Tovarin, options before the action.
  std::vector<std::wstring> Command(const std::vector<std::wstring>& options,
                                    const std::wstring& code,
                                    const std::vector<std::wstring>& watchOptions) const {
    std::vector<std::wstring> command = {kXsisim, L"--no-installed-plugins", L"--plugin",
                                         fixtures::kTovarin};
    command.insert(command.end(), options.begin(), options.end());
    command.insert(command.end(), {L"watch", xsisim::Wide(file_.u8string()), code, L"JScript",
                                   L"--interval", L"20"});
    command.insert(command.end(), watchOptions.begin(), watchOptions.end());
    return command;
  }
  // The output with Windows' line ends as "\n".
  static std::string Text(const std::string& output) {
    std::string text = output;
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
  }
  // The --json lines of an output by their "event"; a line that starts as
  // an object but is not one with an event fails the test.
  static std::map<std::string, std::vector<nlohmann::json>> JsonEvents(const std::string& out) {
    std::map<std::string, std::vector<nlohmann::json>> events;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      if (line.empty() || line[0] != '{') continue;
      const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
      if (!event.is_object() || !event.contains("event")) {
        ADD_FAILURE() << "not a JSON event: " << line;
        continue;
      }
      events[event["event"].get<std::string>()].push_back(event);
    }
    return events;
  }
  static size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
  static bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }
#if defined(__linux__)
  // The processes whose command line names the watched file (the supervisor
  // and its host), each handed to what by its id.
  void ForEachRunning(const std::function<void(pid_t)>& what) const {
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream in(entry.path() / "cmdline", std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      if (text.str().find(file_.string()) != std::string::npos)
        what(static_cast<pid_t>(std::stol(name)));
    }
  }
  int Running() const {
    int n = 0;
    ForEachRunning([&n](pid_t) { ++n; });
    return n;
  }
  // Kills those that still run: what a plug-in started outside its host's
  // group.
  void KillLeft() const {
    ForEachRunning([](pid_t pid) { kill(pid, SIGKILL); });
  }
  // Waits, within the deadline, for none of them to run.
  bool NoneRunning() const {
    const auto deadline = std::chrono::steady_clock::now() + testsupport::kDeadline;
    while (Running() > 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
#endif
};

const char kLost[] =
    "; the host's state was lost: the scene and the loaded plug-ins; a fresh host takes the next "
    "change\n";
const char kFreshHost[] = "  a fresh host waits for the next change (";

// The first build's code crashes or hangs in its host: the supervisor says
// what was lost, and a fresh host waits for the next build, which it takes
// as the second reload of --reloads 2.
TEST_F(SupervisedWatchTest, AFreshHostTakesTheBuildAfterOneWhoseCodeCrashedOrHung) {
  if (!testsupport::HaveJScript()) GTEST_SKIP() << "This build has no JScript engine.";
  struct Row {
    const char* name;
    const wchar_t* build;
    std::vector<std::wstring> options;
    const char* what;     // what the supervisor says was wrong
    const char* heading;  // the host's report, on its standard error; null: none
    const char* closing;  // the report's last line: the host ends, the watch goes on
  };
  const Row rows[] = {
      {"a crash",
       fixtures::kProbedCrash,
       {},
       "plug-in code crashed (its report is above)",
       "==== plug-in code crashed ====\n",
       "This host ends with status 70: plug-in code crashed; its supervisor goes on.\n"},
      {"a hang",
       fixtures::kProbedHang,
       {L"--timeout", L"1"},
       "plug-in code ran past the call timeout (its report is above)",
       "==== plug-in code timed out ====\n",
       "This host ends with status 124: plug-in code ran past its time; its supervisor goes "
       "on.\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Build(row.build);
    testsupport::Child watch(Command(row.options, L"Application.Probe();", {L"--reloads", L"2"}));
    ASSERT_TRUE(watch.Started()) << watch.Failure();
    // The fresh host says so once it waits, not having reloaded at once:
    // one that did would crash again on the same build.
    ASSERT_TRUE(watch.WaitFor(kFreshHost)) << watch.Failure() << "\n" << watch.Output();
    Build(fixtures::kProbedFixed);
    const std::optional<int> status = watch.Wait();
    ASSERT_TRUE(status) << watch.Failure() << "\n" << watch.Output();
    const std::string out = Text(watch.Output());
    EXPECT_EQ(*status, 0) << out;
    EXPECT_TRUE(Has(out, "reload 1: " + std::string(row.what) + kLost)) << out;
    if (row.heading) {
      EXPECT_EQ(Count(out, row.heading), 1u) << out;
      EXPECT_TRUE(Has(out, row.closing)) << out;
      EXPECT_FALSE(Has(out, "The process ends with status")) << out;
    }
    EXPECT_EQ(Count(out, kFreshHost), 1u) << out;
    EXPECT_TRUE(Has(out, "reload 2: FxProbed 1.1 in ")) << out;
    EXPECT_TRUE(Has(out, "// INFO : Probe ran in FxProbed 1.1\n")) << out;
    EXPECT_FALSE(Has(out, "reload 3")) << out;
  }
}

// Lost before it watched (here its -c code crashed): a fresh one would be
// lost the same way, so the watch ends.
TEST_F(SupervisedWatchTest, AHostLostAsItStartsEndsTheWatch) {
  if (!testsupport::HaveJScript()) GTEST_SKIP() << "This build has no JScript engine.";
  Build(fixtures::kProbedFixed);
  const testsupport::Finished run =
      testsupport::RunToEnd(Command({L"--plugin", fixtures::kProbedCrash, L"-c",
                                     L"Application.Probe();", L"--language", L"JScript"},
                                    L"", {}));
  ASSERT_TRUE(run.ended) << run.failure;
  const std::string out = Text(run.output);
  EXPECT_EQ(run.status, 1) << out;
  EXPECT_TRUE(Has(out, "watch: the host did not start: ")) << out;
  EXPECT_FALSE(Has(out, "reload ")) << out;
}

// Lost as it shuts down after the last of --reloads (the plug-in's unload
// crashes; the plug-in stays loaded between reloads on Windows too): nothing
// to go on with.
TEST_F(SupervisedWatchTest, AHostLostAfterTheLastReloadIsNotReplaced) {
  Build(fixtures::kProbedUnload);
  const testsupport::Finished run = testsupport::RunToEnd(Command({}, L"", {L"--reloads", L"1"}));
  ASSERT_TRUE(run.ended) << run.failure;
  const std::string out = Text(run.output);
  EXPECT_EQ(run.status, 1) << out;
  EXPECT_TRUE(Has(out, "reload 1: FxProbed 1.1 in ")) << out;
  EXPECT_TRUE(Has(out, "watch: plug-in code crashed (its report is above) as the host shut down\n"))
      << out;
  EXPECT_FALSE(Has(out, "a fresh host")) << out;
}

// --json: each event is one JSON object on a line of its own, a lost host's
// too; the log stays as it is (on standard error).
TEST_F(SupervisedWatchTest, WithJsonEachEventIsAJsonObjectOnALine) {
  if (!testsupport::HaveJScript()) GTEST_SKIP() << "This build has no JScript engine.";
  Build(fixtures::kProbedFixed);
  testsupport::Child watch(
      Command({L"-q"}, L"Application.Probe();", {L"--json", L"--reloads", L"3"}));
  ASSERT_TRUE(watch.Started()) << watch.Failure();
  ASSERT_TRUE(watch.WaitFor("\"event\":\"reload\"")) << watch.Failure() << "\n" << watch.Output();
  Build(fixtures::kProbedCrash);
  ASSERT_TRUE(watch.WaitFor("\"event\":\"fresh host\"")) << watch.Failure() << "\n"
                                                         << watch.Output();
  Build(fixtures::kProbedFixed);
  const std::optional<int> status = watch.Wait();
  ASSERT_TRUE(status) << watch.Failure() << "\n" << watch.Output();
  const std::string out = Text(watch.Output());
  EXPECT_EQ(*status, 0) << out;
  auto events = JsonEvents(out);
  ASSERT_FALSE(HasFailure()) << out;
  ASSERT_EQ(events["reload"].size(), 2u) << out;
  for (size_t i = 0; i < 2; ++i) {
    const nlohmann::json& reload = events["reload"][i];
    EXPECT_EQ(reload.value("number", 0), i == 0 ? 1 : 3) << reload;
    EXPECT_EQ(reload.value("status", ""), "loaded") << reload;
    EXPECT_EQ(reload.value("plugin", ""), "FxProbed") << reload;
    EXPECT_EQ(reload.value("version", ""), "1.1") << reload;
    EXPECT_TRUE(reload["ms"].is_number() && reload["fromChangeMs"].is_number()) << reload;
    EXPECT_TRUE(reload["changes"].is_array()) << reload;
    EXPECT_EQ(reload.value("errors", -1), 0) << reload;
  }
  ASSERT_EQ(events["code"].size(), 2u) << out;
  EXPECT_EQ(events["code"][1].value("status", ""), "ok") << events["code"][1];
  ASSERT_EQ(events["crash"].size(), 1u) << out;
  EXPECT_EQ(events["crash"][0].value("number", 0), 2) << events["crash"][0];
  EXPECT_EQ(events["crash"][0].value("what", ""), "plug-in code crashed") << events["crash"][0];
  EXPECT_TRUE(events["crash"][0].value("freshHost", false)) << events["crash"][0];
  EXPECT_EQ(events["fresh host"].size(), 1u) << out;
  // The first reload is at the start, each later one follows a change seen.
  EXPECT_EQ(events["change"].size(), 2u) << out;
  EXPECT_FALSE(Has(out, "reload 1:")) << "text among the JSON lines\n" << out;
}

// A build script among the sources, as the build tests write it: it puts a
// build in place (copied beside the file, renamed over it), and may then
// fail as a compiler does.
struct BuildScript {
  explicit BuildScript(const fs::path& src)
#if defined(_WIN32)
      : file(src / "build.cmd"), command(L"\"" + file.wstring() + L"\"") {
  }
  std::string Puts(const wchar_t* build, const fs::path& target) const {
    return "@echo off\r\ncopy /y \"" + fs::path(build).string() + "\" \"" + target.string() +
           ".tmp\" >nul\r\nmove /y \"" + target.string() + ".tmp\" \"" + target.string() +
           "\" >nul\r\n";
  }
  std::string Fails() const {
    return "echo x.cpp:3:1: error: expected ';'\r\necho x.cpp:9:1: warning: unused\r\nexit /b "
           "1\r\n";
  }
  std::string FailsSaying(const std::string& first, const std::string& second) const {
    return "@echo off\r\necho " + first + "\r\necho " + second + "\r\nexit /b 2\r\n";
  }
#else
      : file(src / "build.sh"), command(L"sh '" + xsisim::Wide(file.u8string()) + L"'") {
  }
  std::string Puts(const wchar_t* build, const fs::path& target) const {
    return "cp '" + fs::path(build).u8string() + "' '" + target.u8string() + ".tmp' && mv '" +
           target.u8string() + ".tmp' '" + target.u8string() + "'\n";
  }
  std::string Fails() const {
    return "echo \"x.cpp:3:1: error: expected ';'\"\necho 'x.cpp:9:1: warning: unused'\nexit 1\n";
  }
  std::string FailsSaying(const std::string& first, const std::string& second) const {
    return "echo '" + first + "'\necho '" + second + "'\nexit 2\n";
  }
#endif
  fs::path file;
  std::wstring command;
};

// --build: a build that fails (and writes the file all the same) is said,
// with its error and warning lines, and is no reload; one that ends well is;
// a change during a build makes one more after it. The build here is a
// script among the sources, which each step rewrites.
TEST_F(SupervisedWatchTest, ABuildThatFailsIsNoReloadAndAChangeDuringOneMakesOneMore) {
  const std::string ext = fs::path(fixtures::kWatchedV1).extension().string();
  const fs::path built = dir_ / ("built" + ext), src = dir_ / "src", go = src / "go";
  fs::copy_file(fs::path(fixtures::kWatchedV1), built);
  fs::create_directories(src);
  const BuildScript script(src);
  const std::string put = script.Puts(fixtures::kWatchedV2, built);
#if defined(_WIN32)
  const std::string waiting =
      "@echo off\r\n:wait\r\nif not exist \"" + go.string() + "\" goto wait\r\n" + put;
#else
  const std::string waiting = "while [ ! -e '" + go.u8string() + "' ]; do sleep 0.01; done\n" + put;
#endif
  const std::string failing = put + script.Fails();
  const std::wstring command = script.command;
  const auto write = [](const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
  };
  testsupport::Child watch({kXsisim, L"--no-installed-plugins", L"--plugin", fixtures::kTovarin,
                            L"watch", xsisim::Wide(built.u8string()), L"", L"JScript", L"--build",
                            command, L"--sources", xsisim::Wide(src.u8string()), L"--reloads",
                            L"3"});
  ASSERT_TRUE(watch.Started()) << watch.Failure();
  ASSERT_TRUE(watch.WaitFor("reload 1: FxWatched 1.0")) << watch.Failure() << "\n"
                                                        << watch.Output();
  write(script.file, failing);
  ASSERT_TRUE(watch.WaitFor("build failed (exit status 1)")) << watch.Failure() << "\n"
                                                             << watch.Output();
  const size_t failed = watch.Output().size();
  write(script.file, waiting);
  ASSERT_TRUE(watch.WaitFor("build: ", failed)) << watch.Failure() << "\n" << watch.Output();
  write(go, "go");  // a change during the build, which it waited for
  const std::optional<int> status = watch.Wait();
  ASSERT_TRUE(status) << watch.Failure() << "\n" << watch.Output();
  const std::string out = Text(watch.Output());
  EXPECT_EQ(*status, 0) << out;
  EXPECT_TRUE(Has(out, "  | x.cpp:3:1: error: expected ';'\n  | x.cpp:9:1: warning: unused\n"))
      << out;
  EXPECT_TRUE(Has(out, ": 1 error, 1 warning; waiting for the next change\n")) << out;
  const size_t reload2 = out.find("reload 2: FxWatched 1.1 in ");
  ASSERT_NE(reload2, std::string::npos) << out;
  EXPECT_GT(reload2, out.find("build failed")) << "a failed build reloaded\n" << out;
  EXPECT_TRUE(Has(out, "reload 3: FxWatched 1.1 in ")) << out;
  EXPECT_EQ(Count(out, "build: "), 3u) << out;
  EXPECT_EQ(Count(out, "build done in "), 2u) << out;
}

// --build: a build that fails with no line that tells an error in words
// watch knows (a shell's "not found", cmd's "is not recognized") shows its
// last lines, which say why.
TEST_F(SupervisedWatchTest, ABuildThatFailsWithoutAnErrorLineShowsItsLastLines) {
  Build(fixtures::kProbedFixed);
  const fs::path src = dir_ / "src";
  fs::create_directories(src);
  const BuildScript script(src);
  testsupport::Child watch(
      Command({}, L"", {L"--build", script.command, L"--sources", xsisim::Wide(src.u8string())}));
  ASSERT_TRUE(watch.Started()) << watch.Failure();
  ASSERT_TRUE(watch.WaitFor("reload 1: FxProbed 1.1")) << watch.Failure() << "\n" << watch.Output();
  std::ofstream(script.file, std::ios::binary)
      << script.FailsSaying("first step done", "the tool is missing");
  ASSERT_TRUE(watch.WaitFor("build failed (exit status 2)")) << watch.Failure() << "\n"
                                                             << watch.Output();
  const std::string out = Text(watch.Output());
  EXPECT_TRUE(Has(out, "  its last lines:\n  | first step done\n  | the tool is missing\n")) << out;
  EXPECT_TRUE(Has(out, ": no errors, no warnings; waiting for the next change\n")) << out;
  watch.Kill();
}

// --build: a command that names no program fails with the shell's word for
// it among its last lines and, where cmd's status says so (9009), what to
// do; under Wine, whose cmd runs Windows programs only, that a Linux build
// runs on the Linux side while watch reloads what it writes.
TEST_F(SupervisedWatchTest, ABuildWhoseProgramIsNotFoundSaysWhatToDo) {
  Build(fixtures::kProbedFixed);
  const fs::path src = dir_ / "src";
  fs::create_directories(src);
  testsupport::Child watch(Command({}, L"",
                                   {L"--build", L"xsisim-no-such-build-tool --build build",
                                    L"--sources", xsisim::Wide(src.u8string())}));
  ASSERT_TRUE(watch.Started()) << watch.Failure();
  ASSERT_TRUE(watch.WaitFor("reload 1: FxProbed 1.1")) << watch.Failure() << "\n" << watch.Output();
  std::ofstream(src / "MyPlugin.cpp", std::ios::binary) << "int x;\n";
#if defined(_WIN32)
  ASSERT_TRUE(watch.WaitFor("build failed (exit status 9009)")) << watch.Failure() << "\n"
                                                                << watch.Output();
  const std::string out = Text(watch.Output());
  EXPECT_TRUE(Has(out, "  its last lines:\n")) << out;
  EXPECT_TRUE(Has(out, "  cmd found no program of the command's name (exit status 9009)")) << out;
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")) {
    EXPECT_TRUE(Has(out,
                    "Under Wine, cmd runs Windows programs only, so a Linux build (cmake, "
                    "make, ninja) cannot run from here: run it on the Linux side"))
        << out;
  }
#else
  ASSERT_TRUE(watch.WaitFor("build failed (exit status 127)")) << watch.Failure() << "\n"
                                                               << watch.Output();
  const std::string out = Text(watch.Output());
  EXPECT_TRUE(Has(out, "xsisim-no-such-build-tool: not found\n")) << out;
  EXPECT_FALSE(Has(out, "cmd found no program")) << out;
#endif
  watch.Kill();
}

// --build --json: the builds' starts and ends are JSON lines too, with the
// status, the counts and the lines that told them.
TEST_F(SupervisedWatchTest, WithJsonABuildsStartAndEndAreJsonLines) {
  Build(fixtures::kProbedFixed);
  const fs::path src = dir_ / "src";
  fs::create_directories(src);
  const BuildScript script(src);
  testsupport::Child watch(Command({L"-q"}, L"",
                                   {L"--json", L"--build", script.command, L"--sources",
                                    xsisim::Wide(src.u8string()), L"--reloads", L"2"}));
  ASSERT_TRUE(watch.Started()) << watch.Failure();
  ASSERT_TRUE(watch.WaitFor("\"event\":\"reload\"")) << watch.Failure() << "\n" << watch.Output();
  std::ofstream(script.file, std::ios::binary)
      << script.Puts(fixtures::kProbedFixed, file_) << script.Fails();
  ASSERT_TRUE(watch.WaitFor("\"status\":\"failed\"")) << watch.Failure() << "\n" << watch.Output();
  std::ofstream(script.file, std::ios::binary) << script.Puts(fixtures::kProbedFixed, file_);
  const std::optional<int> status = watch.Wait();
  ASSERT_TRUE(status) << watch.Failure() << "\n" << watch.Output();
  const std::string out = Text(watch.Output());
  EXPECT_EQ(*status, 0) << out;
  auto events = JsonEvents(out);
  ASSERT_FALSE(HasFailure()) << out;
  ASSERT_EQ(events["build started"].size(), 2u) << out;
  EXPECT_EQ(events["build started"][0].value("command", ""), xsisim::Utf8(script.command)) << out;
  ASSERT_EQ(events["build ended"].size(), 2u) << out;
  const nlohmann::json& failed = events["build ended"][0];
  EXPECT_EQ(failed.value("status", ""), "failed") << failed;
  EXPECT_EQ(failed.value("exitCode", 0), 1) << failed;
  EXPECT_EQ(failed.value("errors", 0), 1) << failed;
  EXPECT_EQ(failed.value("warnings", 0), 1) << failed;
  EXPECT_EQ(failed["lines"],
            nlohmann::json({"x.cpp:3:1: error: expected ';'", "x.cpp:9:1: warning: unused"}))
      << failed;
  EXPECT_EQ(events["build ended"][1].value("status", ""), "ok") << events["build ended"][1];
  ASSERT_EQ(events["reload"].size(), 2u) << out;
  EXPECT_EQ(events["reload"][1].value("number", 0), 2) << out;
  EXPECT_GE(events["change"].size(), 2u) << out;
  for (const nlohmann::json& change : events["change"])
    EXPECT_TRUE(change.contains("source")) << change;
}

// --interactive: each line typed runs as code in the watch's language
// against the loaded plug-in, and says how it went.
TEST_F(SupervisedWatchTest, TypedLinesRunAsCodeAgainstTheLoadedPlugIn) {
  if (!testsupport::HaveJScript()) GTEST_SKIP() << "This build has no JScript engine.";
  Build(fixtures::kProbedFixed);
  testsupport::Child watch(Command({}, L"", {L"--interactive"}));
  ASSERT_TRUE(watch.Started()) << watch.Failure();
  ASSERT_TRUE(watch.WaitFor("reload 1: FxProbed 1.1")) << watch.Failure() << "\n" << watch.Output();
  ASSERT_TRUE(watch.Type("Application.Probe();\n"));
  ASSERT_TRUE(watch.WaitFor("Probe ran in FxProbed 1.1")) << watch.Failure() << "\n"
                                                          << watch.Output();
  ASSERT_TRUE(watch.WaitFor("> ok")) << watch.Failure() << "\n" << watch.Output();
  ASSERT_TRUE(watch.Type("Application.NoSuchThing();\n"));
  ASSERT_TRUE(watch.WaitFor("> JScript error: ")) << watch.Failure() << "\n" << watch.Output();
  watch.Kill();
}

// The prompt answers with a typed expression's value, keeps what a line
// defines for the next, and ends the watch (status 0) on "quit" or at the
// end of the typed input.
TEST_F(SupervisedWatchTest, ThePromptAnswersWithValuesAndEndsWithItsInput) {
  Build(fixtures::kProbedFixed);
  for (const bool typedQuit : {true, false}) {
    testsupport::Child watch(Command({}, L"", {L"--interactive"}));
    ASSERT_TRUE(watch.Started()) << watch.Failure();
    ASSERT_TRUE(watch.WaitFor("reload 1: FxProbed 1.1")) << watch.Failure() << "\n"
                                                         << watch.Output();
    ASSERT_TRUE(watch.Type("1 + 2\n"));
    ASSERT_TRUE(watch.WaitFor("> 3")) << watch.Failure() << "\n" << watch.Output();
    ASSERT_TRUE(watch.Type("var v = 'ab'\n"));
    ASSERT_TRUE(watch.WaitFor("> ok")) << watch.Failure() << "\n" << watch.Output();
    ASSERT_TRUE(watch.Type("v + v\n"));
    ASSERT_TRUE(watch.WaitFor("> abab")) << watch.Failure() << "\n" << watch.Output();
    if (typedQuit)
      ASSERT_TRUE(watch.Type("quit\n"));
    else
      watch.CloseInput();
    const std::optional<int> status = watch.Wait();
    ASSERT_TRUE(status) << (typedQuit ? "quit" : "end of input") << ": " << watch.Failure() << "\n"
                        << watch.Output();
    EXPECT_EQ(*status, 0) << watch.Output();
  }
}

// The folders of last good builds (watch/kept.h) beside the watched file.
std::vector<fs::path> KeptFolders(const fs::path& dir) {
  std::vector<fs::path> found;
  std::error_code error;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error))
    if (it->path().filename().string().rfind(".~xsisim-kept.", 0) == 0) found.push_back(it->path());
  return found;
}

// After a build that loaded, one that crashes its host as it loads, or one
// that refuses to load, leaves the last good build loaded (in the fresh
// host, or again in the same one): a command of it runs at the prompt. The
// next build that loads is the last good one from then on, and the copies
// go with the watch.
TEST_F(SupervisedWatchTest, TheLastGoodBuildIsLoadedAfterACrashOrAFailedReload) {
  if (!testsupport::HaveJScript()) GTEST_SKIP() << "This build has no JScript engine.";
  struct Case {
    const char* name;
    const wchar_t* bad;
    std::string lost;  // what the watch says of the bad build
    const char* back;  // how the last good build came back
  };
  const Case cases[] = {
      {"a crash as it loads", fixtures::kProbedLoadCrash,
       "reload 2: plug-in code crashed (its report is above)" +
           std::string(kLost, sizeof kLost - 2),
       "  the last good build is loaded in the fresh host (reload 1: FxProbed 1.1)"},
      {"a refused load", fixtures::kProbedRefused,
       " did not load (see the log: 2 errors logged); waiting for the next change",
       "  the last good build is loaded again (reload 1: FxProbed 1.1)"},
  };
  // Waited for without their line ends, which Windows' output has as "\r\n".
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    Build(fixtures::kProbedFixed);
    testsupport::Child watch(Command({}, L"", {L"--interactive"}));
    ASSERT_TRUE(watch.Started()) << watch.Failure();
    ASSERT_TRUE(watch.WaitFor("reload 1: FxProbed 1.1")) << watch.Failure() << "\n"
                                                         << watch.Output();
    Build(row.bad);
    ASSERT_TRUE(watch.WaitFor(row.lost)) << watch.Failure() << "\n" << watch.Output();
    ASSERT_TRUE(watch.WaitFor(row.back, watch.Output().find(row.lost))) << watch.Failure() << "\n"
                                                                        << watch.Output();
    size_t from = watch.Output().size();
    ASSERT_TRUE(watch.Type("Application.Probe();\n"));
    ASSERT_TRUE(watch.WaitFor("// INFO : Probe ran in FxProbed 1.1", from))
        << watch.Failure() << "\n"
        << watch.Output();
    ASSERT_TRUE(watch.WaitFor("> ok", from)) << watch.Failure() << "\n" << watch.Output();
    // A newer build that loads takes its place.
    Build(fixtures::kProbedPaged);
    ASSERT_TRUE(watch.WaitFor("reload 3: FxProbed 1.2", from)) << watch.Failure() << "\n"
                                                               << watch.Output();
    from = watch.Output().size();
    Build(fixtures::kProbedRefused);
    ASSERT_TRUE(
        watch.WaitFor("  the last good build is loaded again (reload 3: FxProbed 1.2)", from))
        << watch.Failure() << "\n"
        << watch.Output();
    EXPECT_EQ(KeptFolders(dir_).size(), 1u) << watch.Output();
    ASSERT_TRUE(watch.Type("quit\n"));
    const std::optional<int> status = watch.Wait();
    ASSERT_TRUE(status) << watch.Failure() << "\n" << watch.Output();
    EXPECT_TRUE(KeptFolders(dir_).empty()) << watch.Output();
  }
}

// Without a build that ever loaded there is nothing to load again: nothing
// is loaded, as the text says.
TEST_F(SupervisedWatchTest, WithNoGoodBuildYetAFailedReloadLeavesNothingLoaded) {
  Build(fixtures::kProbedRefused);
  const testsupport::Finished run = testsupport::RunToEnd(Command({}, L"", {L"--reloads", L"1"}));
  ASSERT_TRUE(run.ended) << run.failure;
  const std::string out = Text(run.output);
  EXPECT_EQ(run.status, 1) << out;
  EXPECT_TRUE(
      Has(out, " did not load (see the log: 2 errors logged); waiting for the next change\n"))
      << out;
  EXPECT_FALSE(Has(out, "last good")) << out;
}

// A last good build that loses its host by itself after it loads (a thread
// of its own that crashes): loaded again once in the fresh host, then not
// again, the next fresh host waiting with nothing loaded for the next
// change, which it takes. No crash after that one.
TEST_F(SupervisedWatchTest, ALastGoodBuildThatCrashesByItselfIsNotLoadedOverAndOver) {
  Build(fixtures::kProbedLater);
  testsupport::Child watch(Command({}, L"", {L"--reloads", L"2"}));
  ASSERT_TRUE(watch.Started()) << watch.Failure();
  ASSERT_TRUE(watch.WaitFor("lost its host again by itself after it loaded: "))
      << watch.Failure() << "\n"
      << watch.Output();
  // A loop would lose a host every 0.3 s: a second's wait shows none.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  Build(fixtures::kProbedFixed);
  const std::optional<int> status = watch.Wait();
  ASSERT_TRUE(status) << watch.Failure() << "\n" << watch.Output();
  const std::string out = Text(watch.Output());
  EXPECT_EQ(*status, 0) << out;
  EXPECT_EQ(Count(out, "==== plug-in code crashed ====\n"), 2u) << out;
  EXPECT_EQ(Count(out, "the last good build is loaded in the fresh host (reload 1: "), 1u) << out;
  EXPECT_TRUE(Has(out, "reload 2: FxProbed 1.1")) << out;
}

// The last good build lost as it loads in the fresh host (its copy made to
// crash as it loads): said once, and the fresh host after it waits with
// nothing loaded for the next change, which it takes.
TEST_F(SupervisedWatchTest, ALastGoodBuildLostAsItLoadsIsNotLoadedAgain) {
  Build(fixtures::kProbedFixed);
  testsupport::Child watch(Command({}, L"", {L"--reloads", L"3"}));
  ASSERT_TRUE(watch.Started()) << watch.Failure();
  ASSERT_TRUE(watch.WaitFor("reload 1: FxProbed 1.1")) << watch.Failure() << "\n" << watch.Output();
  // The copy is made after the reload's line.
  fs::path copy;
  const auto deadline = std::chrono::steady_clock::now() + testsupport::kDeadline;
  while (copy.empty() || !fs::exists(copy)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no kept copy\n" << watch.Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::vector<fs::path> folders = KeptFolders(dir_);
    if (folders.size() == 1) copy = folders[0] / "1" / file_.filename();
  }
  fs::copy_file(fixtures::kProbedLoadCrash, copy, fs::copy_options::overwrite_existing);
  Build(fixtures::kProbedLoadCrash);
  ASSERT_TRUE(watch.WaitFor(kFreshHost)) << watch.Failure() << "\n" << watch.Output();
  Build(fixtures::kProbedFixed);
  const std::optional<int> status = watch.Wait();
  ASSERT_TRUE(status) << watch.Failure() << "\n" << watch.Output();
  const std::string out = Text(watch.Output());
  EXPECT_EQ(*status, 0) << out;
  EXPECT_TRUE(Has(out, "reload 2: plug-in code crashed (its report is above)" + std::string(kLost)))
      << out;
  EXPECT_EQ(Count(out,
                  "watch: the last good build (reload 1's) was lost as it loaded: plug-in "
                  "code crashed (its report is above); a fresh host waits for the next "
                  "change with nothing loaded\n"),
            1u)
      << out;
  EXPECT_EQ(Count(out, "==== plug-in code crashed ====\n"), 2u) << out;
  // The kept copy's report names the plug-in's file, as the first does.
  EXPECT_EQ(Count(out, "fault at:      " + file_.filename().string() + "+"), 2u) << out;
  EXPECT_EQ(Count(out, kFreshHost), 1u) << out;
  EXPECT_TRUE(Has(out, "reload 3: FxProbed 1.1 in ")) << out;
}

#if !defined(_WIN32)
// One HTTP request to the live page at 127.0.0.1:port, as its own script
// sends it (the token in its header), answered within the deadline: the
// status and the body; status 0 when no answer came in time.
std::pair<int, std::string> Http(int port, const std::string& method, const std::string& path,
                                 const std::string& token, const std::string& body = "") {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return {0, "no socket"};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string request = method + " " + path +
                        " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nConnection: close\r\n";
  if (!token.empty()) request += "X-Tovarin-Token: " + token + "\r\n";
  if (method == "POST")
    request +=
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  request += "\r\n" + body;
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + testsupport::kDeadline;
  bool ended = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd ready = {fd, POLLIN, 0};
      if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) {
        ended = got == 0;
        break;
      }
      answer.append(buffer, static_cast<size_t>(got));
    }
  }
  close(fd);
  const size_t head = answer.find("\r\n\r\n");
  if (!ended || answer.rfind("HTTP/1.1 ", 0) != 0 || head == std::string::npos) return {0, answer};
  std::string content = answer.substr(head + 4);
  std::string headers = answer.substr(0, head);
  for (char& c : headers) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (headers.find("transfer-encoding: chunked") != std::string::npos) {
    std::string joined;
    for (size_t at = 0;;) {
      const size_t line = content.find("\r\n", at);
      if (line == std::string::npos) break;
      const size_t size = std::stoul(content.substr(at, line - at), nullptr, 16);
      if (size == 0) break;
      joined += content.substr(line + 2, size);
      at = line + 2 + size + 2;
    }
    content = joined;
  }
  return {std::stoi(answer.substr(9, 3)), content};
}

// watch --serve: the page of the plug-in's property, served as page --serve
// serves one, follows a rebuild. The value set on a parameter the new
// build keeps stays; the one on a parameter it dropped is named in the
// page's log; the page is another opening (its epoch), which the browser's
// script loads in place of the old.
TEST_F(SupervisedWatchTest, TheServedPageFollowsAReloadWithTheValuesThatStillFit) {
  Build(fixtures::kProbedPaged);
  testsupport::Child watch(Command({}, L"", {L"--serve"}));
  ASSERT_TRUE(watch.Started()) << watch.Failure();
  ASSERT_TRUE(watch.WaitFor("/?token=")) << watch.Failure() << "\n" << watch.Output();
  ASSERT_TRUE(watch.WaitFor("\n", watch.Output().find("/?token="))) << watch.Output();
  const std::string out = watch.Output();
  const size_t at = out.find("the page is live at http://127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << out;
  const size_t portAt = at + std::strlen("the page is live at http://127.0.0.1:");
  const int port = std::stoi(out.substr(portAt));
  const size_t tokenAt = out.find("/?token=", portAt) + std::strlen("/?token=");
  const std::string token = out.substr(tokenAt, out.find('\n', tokenAt) - tokenAt);

  // The server's rules hold: no token, nothing.
  EXPECT_EQ(Http(port, "GET", "/state", "").first, 403);
  const auto state = [&] {
    const auto [status, body] = Http(port, "GET", "/state", token);
    EXPECT_EQ(status, 200) << body;
    return nlohmann::json::parse(body, nullptr, false);
  };
  const nlohmann::json first = state();
  ASSERT_TRUE(first.is_object()) << watch.Output();
  const std::string epoch = first.value("epoch", "");
  EXPECT_FALSE(epoch.empty()) << first.dump();
  EXPECT_TRUE(Has(first.value("html", ""), "data-param=\"label\"")) << first.dump();
  for (const char* set : {R"({"action": "set", "name": "count", "value": "7"})",
                          R"({"action": "set", "name": "label", "value": "zz"})"}) {
    const auto [status, body] = Http(port, "POST", "/action", token, set);
    EXPECT_EQ(status, 200) << body;
    EXPECT_TRUE(Has(body, "\"ok\":true")) << body;
  }

  Build(fixtures::kProbedRepaged);
  ASSERT_TRUE(
      watch.WaitFor("  page: ProbedProp opened again, 1 value kept, 1 not (the log names "
                    "it)\n"))
      << watch.Failure() << "\n"
      << watch.Output();
  const nlohmann::json after = state();
  ASSERT_TRUE(after.is_object()) << watch.Output();
  EXPECT_NE(after.value("epoch", ""), epoch) << after.dump();
  const std::string html = after.value("html", "");
  EXPECT_TRUE(Has(html, "name=\"count\" value=\"7\"")) << html;
  EXPECT_TRUE(Has(html, "data-param=\"ratio\"")) << html;
  EXPECT_FALSE(Has(html, "data-param=\"label\"")) << html;
  bool noted = false;
  int notes = 0;  // only the value lost is named: none of those left at their defaults
  for (const nlohmann::json& entry : after["log"])
    notes += Has(entry.value("text", ""), " was not kept: ") ? 1 : 0;
  EXPECT_EQ(notes, 1) << after["log"].dump();
  for (const nlohmann::json& entry : after["log"])
    noted = noted || (entry.value("severity", 0) == XSI::siWarningMsg &&
                      entry.value("text", "") ==
                          "watch: label's value \"zz\" was not kept: the new build's ProbedProp "
                          "has no parameter label");
  EXPECT_TRUE(noted) << after["log"].dump();

  // The page's quit ends the watch.
  const auto [status, body] = Http(port, "POST", "/action", token, R"({"action": "quit"})");
  EXPECT_EQ(status, 200) << body;
  const std::optional<int> ended = watch.Wait();
  ASSERT_TRUE(ended) << watch.Failure() << "\n" << watch.Output();
  EXPECT_EQ(*ended, 0) << watch.Output();
}
#endif

#if !defined(_WIN32)
// Ctrl-C during a build stops the build, and the watch goes on; another
// quits.
TEST_F(SupervisedWatchTest, CtrlCDuringABuildStopsItAndAnotherQuits) {
  Build(fixtures::kProbedFixed);
  const fs::path src = dir_ / "src";
  fs::create_directories(src);
  testsupport::Child watch(
      Command({}, L"", {L"--build", L"sleep 60", L"--sources", xsisim::Wide(src.u8string())}));
  ASSERT_TRUE(watch.Started()) << watch.Failure();
  ASSERT_TRUE(watch.WaitFor("reload 1: FxProbed 1.1")) << watch.Failure() << "\n" << watch.Output();
  std::ofstream(src / "a.cpp") << "changed";
  ASSERT_TRUE(watch.WaitFor("build: sleep 60\n")) << watch.Failure() << "\n" << watch.Output();
  watch.Send(SIGINT);
  ASSERT_TRUE(watch.WaitFor("build stopped (Ctrl-C) after ")) << watch.Failure() << "\n"
                                                              << watch.Output();
  watch.Send(SIGINT);
  const std::optional<int> status = watch.Wait();
  ASSERT_TRUE(status) << watch.Failure() << "\n" << watch.Output();
  EXPECT_EQ(*status, 130) << watch.Output();
}
#endif

#if defined(_WIN32)
// Windows' own copy over the watched DLL while its plug-in is loaded: the
// file is not locked (the host loaded a private copy), so the copy works
// and is the next reload.
TEST_F(SupervisedWatchTest, AWindowsCopyOverTheLoadedDllIsAReload) {
  Build(fixtures::kProbedFixed);
  testsupport::Child watch(Command({}, L"", {L"--reloads", L"2"}));
  ASSERT_TRUE(watch.Started()) << watch.Failure();
  ASSERT_TRUE(watch.WaitFor("reload 1: FxProbed 1.1")) << watch.Failure() << "\n" << watch.Output();
  const wchar_t* shell = _wgetenv(L"ComSpec");
  const testsupport::Finished copy =
      testsupport::RunToEnd({shell ? shell : L"C:\\windows\\system32\\cmd.exe", L"/c", L"copy",
                             L"/y", fs::path(fixtures::kProbedFixed).make_preferred().wstring(),
                             fs::path(file_).make_preferred().wstring()});
  ASSERT_TRUE(copy.ended) << copy.failure;
  EXPECT_EQ(copy.status, 0) << copy.output;
  const std::optional<int> status = watch.Wait();
  ASSERT_TRUE(status) << watch.Failure() << "\n" << watch.Output();
  const std::string out = Text(watch.Output());
  EXPECT_EQ(*status, 0) << out;
  EXPECT_TRUE(Has(out, "reload 2: FxProbed 1.1 in ")) << out;
}
#endif

#if !defined(_WIN32)
// As before the host moved to a child: Ctrl-C during a reload interrupts its
// code, between reloads it quits with 130.
TEST_F(SupervisedWatchTest, CtrlCInterruptsAReloadsCodeAndBetweenReloadsQuits) {
  if (!testsupport::HaveJScript()) GTEST_SKIP() << "This build has no JScript engine.";
  Build(fixtures::kProbedFixed);
  testsupport::Child watch(Command({}, L"Application.LogMessage('looping'); for (;;) {}", {}));
  ASSERT_TRUE(watch.Started()) << watch.Failure();
  ASSERT_TRUE(watch.WaitFor("// INFO : looping\n")) << watch.Failure() << "\n" << watch.Output();
  watch.Send(SIGINT);
  // The host's log and watch's own lines come through two pipes: either may
  // come first.
  ASSERT_TRUE(watch.WaitFor("reload 1: ")) << watch.Failure() << "\n" << watch.Output();
  ASSERT_TRUE(watch.WaitFor("JScript error: interrupted", 0)) << watch.Failure() << "\n"
                                                              << watch.Output();
  watch.Send(SIGINT);
  const std::optional<int> status = watch.Wait();
  ASSERT_TRUE(status) << watch.Failure() << "\n" << watch.Output();
  EXPECT_EQ(*status, 130) << watch.Output();
  EXPECT_FALSE(Has(watch.Output(), "a fresh host")) << watch.Output();
}
#endif

#if defined(__linux__)
// However the supervisor ends, its host ends with it.
TEST_F(SupervisedWatchTest, NoHostOutlivesItsSupervisor) {
  struct Row {
    const char* name;
    int signal;
    int status;
  } rows[] = {{"Ctrl-C", SIGINT, 130}, {"SIGTERM", SIGTERM, 130}, {"a kill", SIGKILL, -1}};
  Build(fixtures::kProbedFixed);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testsupport::Child watch(Command({}, L"", {}));
    ASSERT_TRUE(watch.Started()) << watch.Failure();
    ASSERT_TRUE(watch.WaitFor("reload 1: FxProbed 1.1")) << watch.Failure() << "\n"
                                                         << watch.Output();
    // Seen: so that "none" below is not for want of looking in the right place.
    EXPECT_EQ(Running(), 2);
    watch.Send(row.signal);
    const std::optional<int> status = watch.Wait();
    ASSERT_TRUE(status) << watch.Failure() << "\n" << watch.Output();
    EXPECT_EQ(*status, row.status) << watch.Output();
    EXPECT_TRUE(NoneRunning()) << Running() << " still run after the supervisor ended";
  }
}

// A plug-in that does to its host's process what a careless one can: the
// watch goes on, says what ended its host, and stops when asked, leaving
// nothing of the host's process group behind, however it is stopped.
TEST_F(SupervisedWatchTest, AnUnrulyPlugInNeitherHangsNorOutlivesTheWatch) {
  struct Row {
    const char* name;
    const wchar_t* code;
    const char* said;  // after the first reload
    bool lost;         // a fresh host takes over
    int signal, status;
    bool escapes;  // what it started left the host's group: not the watch's to end
  } rows[] = {
      {"forks a sleeper, then Ctrl-C", L"Application.ForkSleeper()", "reload 1: FxProbed", false,
       SIGINT, 130, false},
      {"forks a sleeper, then a kill", L"Application.ForkSleeper()", "reload 1: FxProbed", false,
       SIGKILL, -1, false},
      {"forks a sleeper, then crashes", L"Application.ForkSleeper(); Application.CrashNull()",
       "reload 1: plug-in code crashed", true, SIGINT, 130, false},
      {"forks a sleeper that leaves its group, then crashes",
       L"Application.ForkEscaper(); Application.CrashNull()", "reload 1: plug-in code crashed",
       true, SIGINT, 130, true},
      {"ignores stops, then SIGTERM", L"Application.IgnoreStops()", "reload 1: FxProbed", false,
       SIGTERM, 130, false},
      {"ignores stops, then Ctrl-C", L"Application.IgnoreStops()", "reload 1: FxProbed", false,
       SIGINT, 130, false},
      {"calls exec", L"Application.ExecTrue()", "the host ended by itself with status 0", true,
       SIGINT, 130, false},
      {"closes every descriptor", L"Application.CloseAll()", "reload 1: the host ", true, SIGINT,
       130, false},
  };
  Build(fixtures::kProbedFixed);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testsupport::Child watch(
        Command({L"--plugin", fixtures::kUnruly, L"--plugin", fixtures::kCrash}, row.code, {}));
    ASSERT_TRUE(watch.Started()) << watch.Failure();
    ASSERT_TRUE(watch.WaitFor(row.said)) << watch.Failure() << "\n" << watch.Output();
    if (row.lost) {
      ASSERT_TRUE(watch.WaitFor(kFreshHost)) << watch.Failure() << "\n" << watch.Output();
    }
    watch.Send(row.signal);
    const std::optional<int> status = watch.Wait();
    ASSERT_TRUE(status) << watch.Failure() << "\n" << watch.Output();
    EXPECT_EQ(*status, row.status) << watch.Output();
    if (!row.escapes) {
      EXPECT_TRUE(NoneRunning()) << Running() << " still run after the supervisor ended";
    }
    KillLeft();
  }
}
#endif

}  // namespace
