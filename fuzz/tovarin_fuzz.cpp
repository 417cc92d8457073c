// libFuzzer target: Tovarin in the simulated host, driven by decoded actions.
//
// Every failed check aborts, so libFuzzer keeps the input as a crash; a
// sanitizer report does the same by itself.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

#include "actions.h"
#include "fixture_paths.h"
#include "xsisim/control.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  fuzzactions::Prepare();
#if !defined(_WIN32)
  // libFuzzer keeps the coverage counters of every instrumented library it
  // has seen and reads them after each input; a plug-in library that the host
  // really unmapped would leave it reading freed pages. One extra reference
  // each keeps them mapped; the host still loads, unloads and reloads them.
  const wchar_t* const plugins[] = {
      fixtures::kTovarin,  fixtures::kCounter,  fixtures::kSample,
      fixtures::kNoItems,  fixtures::kNoEntry,  fixtures::kFailing,
      fixtures::kThrowing, fixtures::kDupNameA, fixtures::kDupNameB,
  };
  for (const wchar_t* plugin : plugins) {
    const std::string path = xsisim::Utf8(plugin);
    if (!dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE))
      std::fprintf(stderr, "cannot keep %s mapped: %s\n", path.c_str(), dlerror());
  }
#endif
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> failures = fuzzactions::Replay(data, size);
  if (!failures.empty()) {
    for (const std::string& line : fuzzactions::Describe(data, size))
      std::fprintf(stderr, "  %s\n", line.c_str());
    for (const std::string& failure : failures)
      std::fprintf(stderr, "FAILED %s\n", failure.c_str());
    std::abort();
  }
  // Everything the input loaded goes again, so memory stays flat.
  xsisim::Reset();
  return 0;
}
