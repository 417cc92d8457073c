// The fuzz target's saved inputs, replayed in the normal suite: every file in
// fuzz/regressions (inputs that once failed) and in fuzz/corpus (the seeds)
// goes through the same action decoder and checks as under libFuzzer, here
// with the host really unloading each plug-in library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "actions.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> SavedInputs() {
  std::vector<fs::path> files;
  for (const char* folder : {"regressions", "corpus"}) {
    const fs::path dir = fs::path(TOVARIN_FUZZ_DIR) / folder;
    std::error_code error;
    if (!fs::is_directory(dir, error)) continue;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir))
      if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::uint8_t> ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class FuzzRegressionTest : public testsupport::HostTest {};

TEST_F(FuzzRegressionTest, EverySavedInputHoldsItsChecks) {
  const std::vector<fs::path> files = SavedInputs();
  ASSERT_FALSE(files.empty()) << "no saved inputs under " << TOVARIN_FUZZ_DIR;
  for (const fs::path& file : files) {
    const std::vector<std::uint8_t> bytes = ReadBytes(file);
    const std::vector<std::string> failures = fuzzactions::Replay(bytes.data(), bytes.size());
    std::string actions;
    for (const std::string& line : fuzzactions::Describe(bytes.data(), bytes.size()))
      actions += "  " + line + "\n";
    for (const std::string& failure : failures)
      ADD_FAILURE() << file.filename().string() << ": " << failure << "\nactions:\n" << actions;
    xsisim::Reset();
  }
}

}  // namespace
