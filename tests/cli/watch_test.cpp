// xsisim's watch action: a plug-in file rebuilt (or broken) between looks is
// reloaded through Tovarin, and what changed is said; run by xsisim, the
// watch survives a crash or a hang of the plug-in's code in its host.
#include "watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "deadline.h"
#include "test_support.h"
#include "xsi.h"

#if !defined(_WIN32)
#include <signal.h>
#endif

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
  void Build(const wchar_t* from) {
    const fs::path next = dir_ / "next.tmp";
    fs::copy_file(fs::path(from), next, fs::copy_options::overwrite_existing);
    fs::rename(next, file_);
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
    options.file = xsisim::Wide(file_.string());
    options.code = code;
    options.language = language;
    options.reloads = reloads;
    int waits = 0;
    options.wait = [&] {
      ++waits;
      auto it = steps.find(waits);
      if (it != steps.end()) Build(it->second);
      return waits < 100;  // a watch that never sees a change ends anyway
    };
    std::ostringstream out;
    status_ = RunWatch(options, out);
    return out.str();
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
  EXPECT_TRUE(Has(out, " new code run); breaking for callers: 1 change\n")) << out;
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
#if defined(_WIN32)
  // A loaded library's file cannot be written there: each reload unloads.
  EXPECT_TRUE(Has(out, "unloaded, so that the next build can write its file")) << out;
  EXPECT_EQ(PluginNames().size(), 1u);
#else
  // The new build is the one loaded: its command answers, the old one's not.
  EXPECT_TRUE(xsisim::FindCommand(L"WatchedOld").IsValid());
  EXPECT_FALSE(xsisim::FindCommand(L"WatchedNew").IsValid());
  EXPECT_EQ(PluginNames().size(), 2u);  // Tovarin and one FxWatched
#endif
}

TEST_F(WatchTest, ABrokenBuildIsReportedAndTheNextOneLoads) {
  Build(fixtures::kWatchedV1);
  const std::string out = Watch(3, {{1, fixtures::kPlainText}, {5, fixtures::kWatchedV2}});
  EXPECT_EQ(status_, 0) << out;
  EXPECT_TRUE(Has(out, "reload 2: ")) << out;
  EXPECT_TRUE(Has(out, "did not load (see the log); waiting for the next change")) << out;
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
  for (const char* bad : {"", "1,2,3", "1,2,3,4,5,6", "2,0,0,0,0", "1,x,0,0,0"})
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

class SupervisedWatchTest : public ::testing::Test, protected WatchedFile {
 protected:
  void SetUp() override {
    if (!testsupport::HaveJScript()) GTEST_SKIP() << "This build has no JScript engine.";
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
  static size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
  static bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }
#if defined(__linux__)
  // The processes whose command line names the watched file: the supervisor
  // and its host.
  int Running() const {
    int n = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream in(entry.path() / "cmdline", std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      if (text.str().find(file_.string()) != std::string::npos) ++n;
    }
    return n;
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
  struct Row {
    const char* name;
    const wchar_t* build;
    std::vector<std::wstring> options;
    const char* what;     // what the supervisor says was wrong
    const char* heading;  // the host's report, on its standard error; null: none
  };
  const Row rows[] = {
      {"a crash",
       fixtures::kProbedCrash,
       {},
       "plug-in code crashed (its report is above)",
       "==== plug-in code crashed ====\n"},
      {"a hang",
       fixtures::kProbedHang,
       {L"--timeout", L"1"},
       "plug-in code ran past the call timeout (its report is above)",
       "==== plug-in code timed out ====\n"},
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
// crashes; on Windows the reload's own unload): nothing to go on with.
TEST_F(SupervisedWatchTest, AHostLostAfterTheLastReloadIsNotReplaced) {
  Build(fixtures::kProbedUnload);
  const testsupport::Finished run = testsupport::RunToEnd(Command({}, L"", {L"--reloads", L"1"}));
  ASSERT_TRUE(run.ended) << run.failure;
  const std::string out = Text(run.output);
  EXPECT_EQ(run.status, 1) << out;
#if defined(_WIN32)
  EXPECT_TRUE(Has(out,
                  "reload 1: plug-in code crashed (its report is above); the host's state was "
                  "lost: the scene and the loaded plug-ins\n"))
      << out;
#else
  EXPECT_TRUE(Has(out, "reload 1: FxProbed 1.1 in ")) << out;
  EXPECT_TRUE(Has(out, "watch: plug-in code crashed (its report is above) as the host shut down\n"))
      << out;
#endif
  EXPECT_FALSE(Has(out, "a fresh host")) << out;
}

#if !defined(_WIN32)
// As before the host moved to a child: Ctrl-C during a reload interrupts its
// code, between reloads it quits with 130.
TEST_F(SupervisedWatchTest, CtrlCInterruptsAReloadsCodeAndBetweenReloadsQuits) {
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
#endif

}  // namespace
