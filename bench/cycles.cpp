// The cycles the benchmarks time, run a given number of times for callgrind
// to count (bench/callgrind.sh): its instruction counts say where the
// host's work goes without the machine's other work in them.
//
//   bench_cycles raw|bare|tovarin CYCLES
//   bench_cycles report ITEMS PRESSES
//
// raw is the system loader's cycle of the sample (dlopen, dlsym, the entry
// points called, dlclose), bare the host's LoadPlugin + UnloadPlugin of it,
// tovarin the command's cycle; report presses "run" on Tovarin's page for
// fx_items with ITEMS items. One of each runs first, unmeasured, so that
// the libraries the first load brings in are not counted. Only the
// function Measured is of interest: callgrind --toggle-collect=Measured.
#include "cycles.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "xsi.h"
#include "xsisim/control.h"

namespace {

const std::wstring kTovarin = L"" TOVARIN_BENCH_TOVARIN;
const std::wstring kSample = L"" TOVARIN_BENCH_SAMPLE;
const std::wstring kItems = L"" TOVARIN_BENCH_ITEMS;

}  // namespace

// The cycles counted; kept out of line so that callgrind can name it.
extern "C" __attribute__((noinline)) bool Measured(const std::function<bool()>& cycle, long n) {
  bool ok = true;
  for (long i = 0; i < n; ++i) {
    ok = cycle() && ok;
    // The log keeps every message by design; the benchmarks empty it too.
    xsisim::ClearLog();
  }
  return ok;
}

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const bool report = mode == "report";
  if (argc != (report ? 4 : 3)) {
    std::fprintf(stderr,
                 "usage: bench_cycles raw|bare|tovarin CYCLES\n"
                 "       bench_cycles report ITEMS PRESSES\n");
    return 2;
  }
  const long n = std::strtol(argv[argc - 1], nullptr, 10);
  xsisim::Reset();
  if (!XSI::Application().LoadPlugin(kTovarin.c_str()).IsValid()) {
    std::fprintf(stderr, "bench_cycles: Tovarin did not load\n");
    return 1;
  }
  std::function<bool()> cycle;
  std::function<bool()> check = [] { return true; };
  const std::string file = xsisim::Utf8(kSample);
  const XSI::CString sample(kSample.c_str());
  const XSI::CValueArray args = cycles::TovarinArguments(kSample);
  xsisim::Page page;
  if (mode == "raw") {
    cycle = [&] { return cycles::Raw(file); };
  } else if (mode == "bare") {
    cycle = [&] { return cycles::Bare(sample); };
  } else if (mode == "tovarin") {
    cycle = [&] { return cycles::Tovarin(args) == L"TovarinSample"; };
  } else if (report) {
    setenv("FX_ITEM_COUNT", argv[2], 1);
    const long items = std::strtol(argv[2], nullptr, 10);
    const xsisim::CommandRun run = xsisim::RunCommand(L"Tovarin", XSI::CValueArray());
    for (const XSI::CRef& property : run.pagesOpened)
      if (XSI::SIObject(property).GetType() == L"TovarinProp") page = xsisim::Page::Find(property);
    std::wstring why;
    if (!page || page.Set(L"filepath", XSI::CValue(kItems.c_str()), why) != XSI::CStatus::OK ||
        page.Set(L"unload", XSI::CValue(true), why) != XSI::CStatus::OK) {
      std::fprintf(stderr, "bench_cycles: Tovarin's page did not take the fixture\n");
      return 1;
    }
    cycle = [&] { return page.Press(L"run") == XSI::CStatus::OK; };
    check = [&] { return page.Grid(L"items").size() == static_cast<size_t>(items); };
  } else {
    std::fprintf(stderr, "bench_cycles: no mode %s\n", mode.c_str());
    return 2;
  }
  const bool warm = cycle();
  xsisim::ClearLog();
  if (!warm || !Measured(cycle, n) || !check()) {
    std::fprintf(stderr, "bench_cycles: a %s cycle failed\n", mode.c_str());
    return 1;
  }
  return 0;
}
