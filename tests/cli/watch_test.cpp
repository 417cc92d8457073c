// xsisim's watch action: a plug-in file rebuilt (or broken) between looks is
// reloaded through Tovarin, and what changed is said.
#include "watch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <system_error>

#include "test_support.h"
#include "xsi.h"

using namespace XSI;

namespace fs = std::filesystem;

namespace {

class WatchTest : public testsupport::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    ASSERT_TRUE(Application().LoadPlugin(fixtures::kTovarin).IsValid());
    dir_ = fs::temp_directory_path() /
           (std::string("tovarin_watch_") +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    file_ = dir_ / fs::path(fixtures::kWatchedV1).filename();
  }
  void TearDown() override {
    HostTest::TearDown();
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
  // Runs the watch for `reloads` reloads; at the n-th wait, the file becomes
  // what steps[n] says.
  std::string Watch(int reloads, const std::map<int, const wchar_t*>& steps,
                    const std::wstring& code = L"", const std::wstring& language = L"") {
    WatchOptions options;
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
  fs::path dir_, file_;
  int status_ = -1;
};

TEST_F(WatchTest, EachRebuildIsReloadedAndWhatChangedIsSaid) {
  Build(fixtures::kWatchedV1);
  const std::string out = Watch(3, {{1, fixtures::kWatchedV2}, {5, fixtures::kWatchedV1}});
  EXPECT_EQ(status_, 0) << out;
  EXPECT_TRUE(Has(out, "reload 1: FxWatched 1.0 in ")) << out;
  EXPECT_TRUE(Has(out, "reload 2: FxWatched 1.1 in ")) << out;
  EXPECT_TRUE(Has(out, "ms from the change seen to the new code run")) << out;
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

TEST_F(WatchTest, WithoutTovarinThereIsNothingToWatchWith) {
  xsisim::Reset();
  Build(fixtures::kWatchedV1);
  const std::string out = Watch(1, {});
  EXPECT_EQ(status_, 1);
  EXPECT_TRUE(Has(out, "Tovarin is not loaded")) << out;
}

}  // namespace
