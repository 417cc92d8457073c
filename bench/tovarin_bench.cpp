// Tovarin's benchmarks, each figure measured side by side in one run:
//  1. the command's cycle on the sample plug-in against the host's bare
//     LoadPlugin + UnloadPlugin of the same file (Tovarin's overhead), and
//     that bare cycle against the system loader's own (dlopen, dlsym, the
//     entry points called, dlclose: the host's distance to its floor);
//  2. the same cycle written as a Python script (what a user would do instead);
//  3. the run button's report for a plug-in with n items (time per item);
//  4. the peak resident memory after 10,000 cycles against after 100;
//  5. the live page's round trip: a parameter set and the run button pressed
//     through xsisim's server over loopback;
//  and programs: xsisim's start, the crash report, check's cycle, and diff
//  and check on a plug-in of 20,000 commands against plugins listing it.
// A summary table follows Google Benchmark's own output, with the
// allocations one cycle of each kind makes.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cycles.h"
#include "os/process.h"
#include "shape/shape.h"
#include "xsi.h"
#include "xsisim/control.h"

using namespace cli;  // xsisim's parts under test

// Every allocation of the process counts here (the host library's too: it
// calls the program's operator new), so the benchmark can say how many one
// cycle makes.
namespace {
// The benchmarks' own thread's: counting costs an increment, and other
// threads' allocations do not mix in.
thread_local long g_allocations = 0;
}  // namespace

// GCC takes malloc and free inside these for a mismatch with new and delete.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  ++g_allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

const std::wstring kTovarin = L"" TOVARIN_BENCH_TOVARIN;
const std::wstring kSample = L"" TOVARIN_BENCH_SAMPLE;
const std::wstring kItems = L"" TOVARIN_BENCH_ITEMS;
const std::wstring kParams = L"" TOVARIN_BENCH_PARAMS;
const char kMany[] = TOVARIN_BENCH_MANY;
const char kWide[] = TOVARIN_BENCH_WIDE;
const wchar_t kSampleName[] = L"TovarinSample";
const char kXsisim[] = TOVARIN_BENCH_XSISIM;
const char kCrash[] = TOVARIN_BENCH_CRASH;
const char kMinHost[] = TOVARIN_BENCH_MIN_HOST;

// Cycles after which the peak memory is read, warm-up not counted.
constexpr long kWarmUpCycles = 100;
constexpr long kEarlyCycles = 100;
constexpr long kAllCycles = 10000;

// The item counts whose times per item are compared.
constexpr long kSmallItems = 1000;
constexpr long kLargeItems = 100000;

// Goals the summary checks.
constexpr double kOverheadGoal = 1.05;
constexpr double kHostOverLoaderGoal = 1.15;
constexpr double kPerItemGoal = 1.3;
constexpr long kGrowthGoalKiB = 1024;
constexpr double kRoundTripGoalMs = 5.0;
// At scale: 10 times the parameters in at most 10 times the time; a reload
// among many loaded plug-ins at most this far over the loader's own cycle.
constexpr long kFewParams = 1000;
constexpr long kManyParams = 10000;
constexpr double kParamsGoal = 10.0;
constexpr long kManyPlugins = 1000;
constexpr double kAmongManyGoalUs = 25.0;
// Programs: xsisim's start to exit, the crash report, check's cycle.
constexpr double kStartGoalMs = 3.0;
constexpr double kReportGoalMs = 20.0;
constexpr double kCheckCycleGoalMs = 0.15;
// diff and check on a plug-in of 20,000 commands, each against plugins.
constexpr double kToolsOverListingGoal = 2.0;

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double Timed(const std::function<void()>& work) {
  const Clock::time_point start = Clock::now();
  work();
  return SecondsSince(start);
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  const size_t middle = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + static_cast<long>(middle), values.end());
  return values[middle];
}

// ---- Figures of the last run of each benchmark, for the summary ----

// With --benchmark_repetitions=N each figure is kept from every run, and
// the summary judges the median of the runs and gives their minimum.
struct CyclePair {
  bool done = false;
  double subjectUs = 0;      // median time of the measured cycle, in the last run
  double referenceUs = 0;    // median time of what it is compared with
  std::vector<double> runs;  // each run's ratio
  long lastIterations = 0;
  double Ratio() const { return referenceUs > 0 ? subjectUs / referenceUs : 0; }
  double Judged() const { return runs.size() > 1 ? Median(runs) : Ratio(); }
};

struct MemoryGrowth {
  bool done = false;
  bool peakReset = false;  // the kernel let the warm-up's peak be forgotten
  long earlyKiB = 0, allKiB = 0;
  std::vector<double> runs;  // each run's growth
  long GrowthKiB() const { return allKiB - earlyKiB; }
  // The largest growth of the runs.
  long Judged() const {
    return runs.empty() ? GrowthKiB()
                        : static_cast<long>(*std::max_element(runs.begin(), runs.end()));
  }
};

struct Figures {
  CyclePair overhead;  // Tovarin's command against the bare host cycle
  CyclePair loader;    // the bare host cycle against the system loader's
  CyclePair python;    // the Python script against Tovarin's command
  // The parts of Tovarin's cycle that the bare cycle lacks.
  double resolveUs = 0, unloadNothingUs = 0, refusedUs = 0;
  std::map<long, double> perItemUs;  // items -> microseconds per item
  CyclePair perItem;        // per item, 100,000 items in one run against 1,000, fixed cost aside
  double pressFixedUs = 0;  // a run of a plug-in with no items
  MemoryGrowth commandMemory, pageMemory;
  // Allocations one cycle makes: raw loader, bare host, Tovarin.
  double rawAllocations = -1, bareAllocations = -1, tovarinAllocations = -1;
  // Parameters: n -> median microseconds to define them (the property
  // added) and to draw its page (as text and as HTML).
  std::map<long, std::vector<double>> defineUs, drawUs;
  // The bare cycle against the raw one with many plug-ins loaded: each
  // run's excess in microseconds.
  CyclePair amongMany;
  std::vector<double> amongManyExcessUs;
  // Each run's median, in milliseconds: xsisim's start to exit with no
  // code and the least host program's; a crash's report (a crashing run
  // less a run that fails without crashing); check's time a cycle.
  std::vector<double> startMs, minHostMs, reportMs, checkCycleMs;
  // diff and check of fx_wide against plugins listing it: each run's ratio
  // of the medians, and the last run's medians in milliseconds.
  CyclePair diffOverListing, checkOverListing;
  double listingMs = 0;
  bool roundTripDone = false;
  double roundTripMs = 0;          // median set + press on the live page, in the last run
  std::vector<double> roundTrips;  // each run's median
  double JudgedRoundTrip() const {
    return roundTrips.size() > 1 ? Median(roundTrips) : roundTripMs;
  }
};

Figures g_figures;

// ---- Host helpers ----

// A fresh host with Tovarin loaded; false (and the benchmark skipped) when it
// does not load.
bool FreshHost(benchmark::State& state) {
  xsisim::Reset();
  if (!XSI::Application().LoadPlugin(kTovarin.c_str()).IsValid()) {
    state.SkipWithError("Tovarin did not load into the simulated host");
    return false;
  }
  xsisim::ClearLog();
  return true;
}

using cycles::Bare;
using cycles::Raw;

bool Loaded(const std::wstring& name) {
  return XSI::Application().GetPlugins().GetItem(name.c_str()).IsValid();
}

// Tovarin's page on the scene root, opened as a user does: the command with
// an empty path. No page (and the benchmark skipped) when it opened none.
xsisim::Page OpenTovarinPage(benchmark::State& state) {
  const xsisim::CommandRun run = xsisim::RunCommand(L"Tovarin", XSI::CValueArray());
  for (const XSI::CRef& property : run.pagesOpened)
    if (XSI::SIObject(property).GetType() == L"TovarinProp")
      if (xsisim::Page page = xsisim::Page::Find(property)) return page;
  state.SkipWithError("the command with an empty path opened no Tovarin page");
  return xsisim::Page();
}

// Sets a parameter as a user sets it on the page; false (the benchmark
// skipped with the page's reason) when the page refuses the value.
bool SetAsUser(benchmark::State& state, xsisim::Page& page, const wchar_t* name,
               const XSI::CValue& value) {
  std::wstring why;
  if (page.Set(name, value, why) == XSI::CStatus::OK) return true;
  const std::string message = "the page refused " + xsisim::Utf8(name) + ": " +
                              (why.empty() ? std::string("see the log") : xsisim::Utf8(why));
  state.SkipWithError(message.c_str());
  return false;
}

// Times one pair of cycles, taking turns at going first so that drift in the
// machine's speed falls on both alike.
void TimePair(bool subjectFirst, const std::function<void()>& subject,
              const std::function<void()>& reference, double& subjectSeconds,
              double& referenceSeconds) {
  if (subjectFirst) {
    subjectSeconds = Timed(subject);
    referenceSeconds = Timed(reference);
  } else {
    referenceSeconds = Timed(reference);
    subjectSeconds = Timed(subject);
  }
}

// Runs the alternating pairs of a comparison benchmark and keeps the medians.
void RunPairs(benchmark::State& state, const std::function<void()>& subject,
              const std::function<void()>& reference, CyclePair& figure) {
  std::vector<double> subjectTimes, referenceTimes;
  bool subjectFirst = true;
  for (auto _ : state) {
    double s = 0, r = 0;
    TimePair(subjectFirst, subject, reference, s, r);
    subjectFirst = !subjectFirst;
    // The log keeps every message by design; emptied outside the timing.
    xsisim::ClearLog();
    subjectTimes.push_back(s);
    referenceTimes.push_back(r);
    state.SetIterationTime(s + r);
  }
  figure.done = true;
  figure.subjectUs = Median(subjectTimes) * 1e6;
  figure.referenceUs = Median(referenceTimes) * 1e6;
  // Google Benchmark calls this with more iterations until the run is long
  // enough: such a call replaces the shorter one before it; a call with no
  // more iterations than the last is the next repetition.
  const long iterations = static_cast<long>(state.iterations());
  if (!figure.runs.empty() && iterations > figure.lastIterations)
    figure.runs.back() = figure.Ratio();
  else
    figure.runs.push_back(figure.Ratio());
  figure.lastIterations = iterations;
  state.counters["subject_us"] = figure.subjectUs;
  state.counters["reference_us"] = figure.referenceUs;
  state.counters["ratio"] = figure.Ratio();
}

// ---- 1. Tovarin's overhead ----

void BM_CommandVsBareCycle(benchmark::State& state) {
  if (!FreshHost(state)) return;
  const XSI::CValueArray args = cycles::TovarinArguments(kSample);
  const XSI::CString sample(kSample.c_str());
  // Both must really do the whole cycle before they are timed.
  if (!Bare(sample)) return state.SkipWithError("the bare cycle failed on the sample");
  if (cycles::Tovarin(args) != kSampleName || Loaded(kSampleName))
    return state.SkipWithError("Tovarin's cycle did not return the sample's name and unload it");
  state.SetLabel("subject: Tovarin command; reference: LoadPlugin + UnloadPlugin");
  RunPairs(
      state, [&] { benchmark::DoNotOptimize(cycles::Tovarin(args)); },
      [&] { benchmark::DoNotOptimize(Bare(sample)); }, g_figures.overhead);
}

// The host's distance to the system loader: its bare cycle against a raw
// dlopen + dlsym + call + dlclose of the same file.
void BM_BareVsRawCycle(benchmark::State& state) {
  if (!FreshHost(state)) return;
  const XSI::CString sample(kSample.c_str());
  const std::string file = xsisim::Utf8(kSample);
  if (!Raw(file)) return state.SkipWithError("the system loader's cycle failed on the sample");
  if (!Bare(sample)) return state.SkipWithError("the bare cycle failed on the sample");
  state.SetLabel("subject: LoadPlugin + UnloadPlugin; reference: dlopen + dlsym + call + dlclose");
  RunPairs(
      state, [&] { benchmark::DoNotOptimize(Bare(sample)); },
      [&] { benchmark::DoNotOptimize(Raw(file)); }, g_figures.loader);
}

// Where the difference goes: the host calls that Tovarin's cycle makes and
// the bare cycle does not, each timed alone.
void TimeLoop(benchmark::State& state, const std::function<void()>& work, double& figureUs) {
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    work();
    xsisim::ClearLog();
  }
  figureUs = SecondsSince(start) / static_cast<double>(state.iterations()) * 1e6;
}

void BM_PartResolvePath(benchmark::State& state) {
  if (!FreshHost(state)) return;
  const XSI::CString path(kSample.c_str());
  TimeLoop(
      state, [&] { benchmark::DoNotOptimize(XSI::CUtils::ResolvePath(path)); },
      g_figures.resolveUs);
}

void BM_PartUnloadNotLoaded(benchmark::State& state) {
  if (!FreshHost(state)) return;
  const XSI::CString path(kSample.c_str());
  XSI::Application app;
  TimeLoop(
      state, [&] { benchmark::DoNotOptimize(app.UnloadPlugin(path)); }, g_figures.unloadNothingUs);
}

// Resolves the path, checks it against Tovarin's own file and stops: the
// command's dispatch and its own work, without the load.
void BM_PartCommandRefused(benchmark::State& state) {
  if (!FreshHost(state)) return;
  const XSI::CValueArray args = cycles::TovarinArguments(kTovarin);
  TimeLoop(
      state, [&] { benchmark::DoNotOptimize(cycles::Tovarin(args)); }, g_figures.refusedUs);
}

// Allocations per cycle of each kind, counted over many cycles (the log's
// own entries emptied outside the count, as the timed pairs do).
double AllocationsPerCycle(const std::function<void()>& cycle) {
  constexpr long kCycles = 1000;
  long counted = 0;
  for (long i = 0; i < kCycles; ++i) {
    const long before = g_allocations;
    cycle();
    counted += g_allocations - before;
    xsisim::ClearLog();
  }
  return static_cast<double>(counted) / kCycles;
}

void BM_AllocationsPerCycle(benchmark::State& state) {
  if (!FreshHost(state)) return;
  const XSI::CValueArray args = cycles::TovarinArguments(kSample);
  const XSI::CString sample(kSample.c_str());
  const std::string file = xsisim::Utf8(kSample);
  for (auto _ : state) {
    g_figures.rawAllocations = AllocationsPerCycle([&] { Raw(file); });
    g_figures.bareAllocations = AllocationsPerCycle([&] { Bare(sample); });
    g_figures.tovarinAllocations = AllocationsPerCycle([&] { cycles::Tovarin(args); });
  }
  state.counters["raw"] = g_figures.rawAllocations;
  state.counters["bare"] = g_figures.bareAllocations;
  state.counters["tovarin"] = g_figures.tovarinAllocations;
}

// ---- 5. The live page's round trip ----

// xsisim serving Tovarin's page, read from its first words: the port and the
// token its address carries.
class LivePage {
 public:
  bool Start(std::string& why) {
    os::Options options;
    options.out = os::Stream::kPipe;
    // The host's log would fill the benchmark's table.
    options.err = os::Stream::kNull;
    os::StartFailure failure;
    if (!xsisim_.Start({kXsisim, "--plugin", xsisim::Utf8(kTovarin), "page", "--serve", "0"},
                       options, failure)) {
      why = "cannot start xsisim" + failure.reason;
      return false;
    }
    // "xsisim: the page is live at http://127.0.0.1:PORT/?token=TOKEN"
    const std::string mark = "the page is live at http://127.0.0.1:";
    std::string text;
    char buffer[4096];
    for (long n; (n = xsisim_.Read(os::Process::From::kOutput, buffer, sizeof buffer)) > 0;) {
      text.append(buffer, static_cast<size_t>(n));
      const size_t at = text.find(mark);
      const size_t end = at == std::string::npos ? at : text.find('\n', at);
      if (end == std::string::npos) continue;
      const std::string line = text.substr(at, end - at);
      port_ = std::atoi(line.c_str() + mark.size());
      const size_t token = line.find("token=");
      if (token == std::string::npos) break;
      token_ = line.substr(token + 6);
      while (!token_.empty() && token_.back() == '\r') token_.pop_back();
      // The rest of what it prints, read away so that it never blocks.
      reader_ = std::thread([this] {
        char rest[4096];
        while (xsisim_.Read(os::Process::From::kOutput, rest, sizeof rest) > 0) {
        }
      });
      return port_ > 0;
    }
    return Fail(why, "xsisim did not say where the page is live");
  }

  ~LivePage() {
    if (xsisim_.Started()) {
      kill(static_cast<pid_t>(xsisim_.Id()), SIGTERM);
      xsisim_.Wait();
    }
    if (reader_.joinable()) reader_.join();
  }

  int Port() const { return port_; }
  // An action's request as the page's script sends it: this server's
  // name, its origin, the token, JSON.
  boost::beast::http::request<boost::beast::http::string_body> Post(const std::string& body) const {
    namespace http = boost::beast::http;
    const std::string self = "127.0.0.1:" + std::to_string(port_);
    http::request<http::string_body> request(http::verb::post, "/action", 11);
    request.set(http::field::host, self);
    request.set(http::field::origin, "http://" + self);
    request.set("X-Tovarin-Token", token_);
    request.set(http::field::content_type, "application/json");
    request.keep_alive(true);
    request.body() = body;
    request.prepare_payload();
    return request;
  }

 private:
  bool Fail(std::string& why, const char* what) {
    why = what;
    return false;
  }
  os::Process xsisim_;
  std::thread reader_;
  int port_ = 0;
  std::string token_;
};

void BM_LivePageRoundTrip(benchmark::State& state) {
  LivePage live;
  std::string why;
  if (!live.Start(why)) return state.SkipWithError(why.c_str());
  // One connection kept open, as the browser keeps one (Beast's client, as
  // xsisim's server is Beast's).
  namespace beast = boost::beast;
  namespace http = beast::http;
  boost::asio::io_context io;
  beast::tcp_stream stream(io);
  beast::error_code error;
  stream.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                                static_cast<unsigned short>(live.Port())),
                 error);
  if (error) return state.SkipWithError(("cannot connect: " + error.message()).c_str());
  // The client's small writes must not wait for acknowledgements either.
  stream.socket().set_option(boost::asio::ip::tcp::no_delay(true), error);
  beast::flat_buffer buffer;
  const std::string sample = xsisim::Utf8(kSample);
  const std::string set =
      "{\"action\": \"set\", \"name\": \"filepath\", \"value\": \"" + sample + "\"}";
  const std::string press = R"({"action": "press", "button": "run"})";
  const auto ask = [&](const std::string& body) {
    http::response<http::string_body> answer;
    beast::error_code failed;
    http::write(stream, live.Post(body), failed);
    if (!failed) http::read(stream, buffer, answer, failed);
    return !failed && answer.result() == http::status::ok &&
           answer.body().find("\"ok\":true") != std::string::npos;
  };
  if (!ask(set) || !ask(press))
    return state.SkipWithError("the live page did not take a set and a press");
  std::vector<double> trips;
  for (auto _ : state) {
    bool ok = true;
    trips.push_back(Timed([&] { ok = ask(set) && ask(press); }));
    if (!ok) return state.SkipWithError("the live page refused a set or a press");
  }
  ask(R"({"action": "quit"})");
  g_figures.roundTripDone = true;
  g_figures.roundTripMs = Median(trips) * 1e3;
  g_figures.roundTrips.push_back(g_figures.roundTripMs);
  state.counters["median_ms"] = g_figures.roundTripMs;
}

// ---- 2. The same cycle in Python ----

// Whether the host has a Python engine: the build decides, the host says.
bool HavePython() {
  static const bool have = [] {
    const std::vector<std::wstring> languages = xsisim::EngineLanguages();
    return std::find(languages.begin(), languages.end(), L"Python") != languages.end();
  }();
  return have;
}

std::wstring PythonString(const std::wstring& text) {
  std::wstring out = L"\"";
  for (wchar_t c : text) {
    if (c == L'\\' || c == L'"') out += L'\\';
    out += c;
  }
  return out + L"\"";
}

// What a user would write instead of calling Tovarin.
std::wstring PythonCycle(const std::wstring& file) {
  const std::wstring path = PythonString(file);
  return L"Application.UnloadPlugin(" + path + L")\n" + L"plugin = Application.LoadPlugin(" + path +
         L")\n" + L"name = plugin.Name\n" + L"Application.UnloadPlugin(" + path + L")\n";
}

void BM_PythonVsCommandCycle(benchmark::State& state) {
  if (!HavePython()) return state.SkipWithError("This build has no Python engine.");
  if (!FreshHost(state)) return;
  XSI::Application app;
  const XSI::CValueArray args = cycles::TovarinArguments(kSample);
  const XSI::CString script(PythonCycle(kSample).c_str());
  // The first script starts the interpreter; it checks the cycle as well.
  const XSI::CString check = script + L"assert name == \"TovarinSample\", name\n";
  if (!app.ExecuteScriptCode(check, L"Python").GetStatus().Succeeded() || Loaded(kSampleName))
    return state.SkipWithError("the Python cycle failed on the sample");
  state.SetLabel("subject: Python script; reference: Tovarin command");
  RunPairs(
      state, [&] { benchmark::DoNotOptimize(app.ExecuteScriptCode(script, L"Python")); },
      [&] { benchmark::DoNotOptimize(cycles::Tovarin(args)); }, g_figures.python);
}

// ---- 3. The run button's report for n items ----

void SetItemCount(long n) { setenv("FX_ITEM_COUNT", std::to_string(n).c_str(), 1); }

void BM_RunReport(benchmark::State& state) {
  const long n = static_cast<long>(state.range(0));
  // fx_items reads the count each time it loads.
  SetItemCount(n);
  if (!FreshHost(state)) return;
  xsisim::Page page = OpenTovarinPage(state);
  if (!page) return;
  if (!SetAsUser(state, page, L"filepath", XSI::CValue(kItems.c_str())) ||
      !SetAsUser(state, page, L"unload", XSI::CValue(true)))
    return;
  page.Press(L"run");
  if (page.Grid(L"items").size() != static_cast<size_t>(n) || Loaded(L"FxItems"))
    return state.SkipWithError("the run did not report the fixture's items and unload it");
  xsisim::ClearLog();

  // The median press: a run of 100,000 items lasts long enough for the
  // machine's other work to land on a few of them.
  std::vector<double> presses;
  for (auto _ : state) {
    presses.push_back(Timed([&] { page.Press(L"run"); }));
    xsisim::ClearLog();
  }
  const double perItemUs = Median(presses) / static_cast<double>(n) * 1e6;
  g_figures.perItemUs[n] = perItemUs;
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["us_per_item"] = perItemUs;
}

// A plug-in's shape, as diff, check and watch take it, for n items: the time
// per item stays flat as n grows (each item's own command is read, not
// looked up by name among all).
void BM_ShapeTake(benchmark::State& state) {
  const long n = static_cast<long>(state.range(0));
  SetItemCount(n);
  if (!FreshHost(state)) return;
  const XSI::Plugin plugin = XSI::Application().LoadPlugin(kItems.c_str());
  if (!plugin.IsValid()) return state.SkipWithError("the fixture did not load");
  for (auto _ : state) {
    const shape::Plugin taken = shape::Take(plugin);
    if (taken.items.size() != static_cast<size_t>(n))
      return state.SkipWithError("the shape did not hold every item");
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.SetComplexityN(n);
}

// The large plug-in's press against the small one's, per item, each
// without the press's fixed cost (a press of a plug-in with no items, timed
// in the same turns, after another such press): the large press is timed once a turn, the small one
// a hundred times, each alone with the log emptied between, and the two sides are judged from their
// own medians. So the comparison is of the work per item, not of a hundred fixed costs against one.
void BM_RunReportLargeVsSmall(benchmark::State& state) {
  if (!FreshHost(state)) return;
  xsisim::Page page = OpenTovarinPage(state);
  if (!page) return;
  if (!SetAsUser(state, page, L"filepath", XSI::CValue(kItems.c_str())) ||
      !SetAsUser(state, page, L"unload", XSI::CValue(true)))
    return;
  for (long n : {kLargeItems, kSmallItems, 0L}) {
    SetItemCount(n);
    page.Press(L"run");
    if (page.Grid(L"items").size() != static_cast<size_t>(n) || Loaded(L"FxItems"))
      return state.SkipWithError("the run did not report the fixture's items and unload it");
  }
  xsisim::ClearLog();
  state.SetLabel("subject: a run of 100,000 items; reference: runs of 1,000; less a run of 0");
  const auto press = [&](long n) {
    SetItemCount(n);
    const double seconds = Timed([&] { page.Press(L"run"); });
    xsisim::ClearLog();
    return seconds;
  };
  std::vector<double> large, small, empty;
  bool largeFirst = true;
  for (auto _ : state) {
    double spent = 0;
    if (largeFirst) spent += (large.emplace_back(press(kLargeItems)), large.back());
    for (long i = 0; i < kLargeItems / kSmallItems; ++i) {
      spent += (small.emplace_back(press(kSmallItems)), small.back());
      // The first empty run frees the last run's items: the second is the
      // fixed cost alone.
      if (i % 10 == 0) {
        spent += press(0);
        spent += (empty.emplace_back(press(0)), empty.back());
      }
    }
    if (!largeFirst) spent += (large.emplace_back(press(kLargeItems)), large.back());
    largeFirst = !largeFirst;
    state.SetIterationTime(spent);
  }
  CyclePair& figure = g_figures.perItem;
  const double fixed = Median(empty);
  g_figures.pressFixedUs = fixed * 1e6;
  figure.done = true;
  figure.subjectUs = (Median(large) - fixed) / kLargeItems * 1e6;
  figure.referenceUs = (Median(small) - fixed) / kSmallItems * 1e6;
  figure.runs.push_back(figure.Ratio());
  state.counters["large_us_per_item"] = figure.subjectUs;
  state.counters["small_us_per_item"] = figure.referenceUs;
  state.counters["fixed_us"] = g_figures.pressFixedUs;
  state.counters["ratio"] = figure.Ratio();
}

// ---- At scale: many parameters, many plug-ins ----

// fx_params' property with n parameters added to the scene (its Define),
// then its page opened and drawn as text and as HTML, each timed; the
// property is deleted between, outside the timing.
void BM_Parameters(benchmark::State& state) {
  const long n = static_cast<long>(state.range(0));
  setenv("FX_PARAM_COUNT", std::to_string(n).c_str(), 1);
  xsisim::Reset();
  XSI::Application app;
  if (!app.LoadPlugin(kParams.c_str()).IsValid())
    return state.SkipWithError("fx_params did not load");
  XSI::Model root = app.GetActiveSceneRoot();
  std::vector<double> define, draw;
  for (auto _ : state) {
    XSI::Property property;
    define.push_back(Timed([&] { property = root.AddProperty(L"FxParams", false, L"params"); }));
    if (property.GetParameters().GetCount() != n)
      return state.SkipWithError("the property did not define its parameters");
    size_t drawn = 0;
    draw.push_back(Timed([&] {
      xsisim::Page page = xsisim::Page::Open(property.GetRef());
      drawn = page.Render().size() + page.RenderHtml().size();
    }));
    benchmark::DoNotOptimize(drawn);
    xsisim::DeleteProperty(property.GetRef());
    xsisim::ClearLog();
  }
  g_figures.defineUs[n].push_back(Median(define) * 1e6);
  g_figures.drawUs[n].push_back(Median(draw) * 1e6);
  state.counters["define_us"] = Median(define) * 1e6;
  state.counters["draw_us"] = Median(draw) * 1e6;
}

// The folder of fx_many's copies, removed at exit.
struct ManyCopies {
  std::string folder;
  std::vector<std::string> files;
  ~ManyCopies() {
    for (const std::string& file : files) std::remove(file.c_str());
    if (!folder.empty()) rmdir(folder.c_str());
  }
};

// The bare cycle of the sample against the raw one while 1,000 other
// plug-ins (copies of fx_many, each with a command and a property) are
// loaded: the host's excess over the loader at that size.
void BM_BareVsRawAmongMany(benchmark::State& state) {
  static ManyCopies copies;
  if (copies.folder.empty()) {
    char folder[] = "/tmp/tovarin_bench_many.XXXXXX";
    if (!mkdtemp(folder)) return state.SkipWithError("no folder for fx_many's copies");
    copies.folder = folder;
    std::ifstream in(kMany, std::ios::binary);
    const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (long i = 0; i < kManyPlugins; ++i) {
      copies.files.push_back(copies.folder + "/many_" + std::to_string(i) + ".so");
      std::ofstream(copies.files.back(), std::ios::binary) << image;
    }
  }
  if (!FreshHost(state)) return;
  XSI::Application app;
  for (long i = 0; i < kManyPlugins; ++i) {
    setenv("FX_MANY_INDEX", std::to_string(i).c_str(), 1);
    if (!app.LoadPlugin(std::wstring(copies.files[static_cast<size_t>(i)].begin(),
                                     copies.files[static_cast<size_t>(i)].end())
                            .c_str())
             .IsValid())
      return state.SkipWithError("a copy of fx_many did not load");
  }
  xsisim::ClearLog();
  const XSI::CString sample(kSample.c_str());
  const std::string file = xsisim::Utf8(kSample);
  if (!Bare(sample)) return state.SkipWithError("the bare cycle failed among many");
  state.SetLabel("subject: LoadPlugin + UnloadPlugin; reference: raw cycle; 1,000 loaded");
  RunPairs(
      state, [&] { benchmark::DoNotOptimize(Bare(sample)); },
      [&] { benchmark::DoNotOptimize(Raw(file)); }, g_figures.amongMany);
  const CyclePair& pair = g_figures.amongMany;
  auto& excess = g_figures.amongManyExcessUs;
  if (pair.runs.size() > excess.size())
    excess.push_back(pair.subjectUs - pair.referenceUs);
  else
    excess.back() = pair.subjectUs - pair.referenceUs;
  state.counters["excess_us"] = excess.back();
  xsisim::Reset();
}

// ---- Programs: start, the crash report, check's cycle ----

// Runs a program to its end, its output to the null device; the seconds it
// took, or a negative number when it could not be started.
double RunToEnd(const std::vector<std::string>& argv) {
  os::Options options;
  options.out = os::Stream::kNull;
  options.err = os::Stream::kNull;
  os::Process process;
  os::StartFailure failure;
  const Clock::time_point start = Clock::now();
  if (!process.Start(argv, options, failure)) return -1;
  process.Wait();
  return SecondsSince(start);
}

// xsisim with no code (it says its version) against the least program that
// links the host library, taking turns.
void BM_Start(benchmark::State& state) {
  std::vector<double> xsisim, least;
  for (auto _ : state) {
    xsisim.push_back(RunToEnd({kXsisim, "--version"}));
    least.push_back(RunToEnd({kMinHost}));
    if (xsisim.back() < 0 || least.back() < 0)
      return state.SkipWithError("a program did not start");
  }
  g_figures.startMs.push_back(Median(xsisim) * 1e3);
  g_figures.minHostMs.push_back(Median(least) * 1e3);
  state.counters["xsisim_ms"] = g_figures.startMs.back();
  state.counters["least_ms"] = g_figures.minHostMs.back();
}

// A command that crashes against one that is not there, both under xsisim
// run: the difference is the crash report (its backtrace's program).
void BM_CrashReport(benchmark::State& state) {
  const auto run = [](const char* command) {
    return RunToEnd({kXsisim, "--no-installed-plugins", "--plugin", kCrash, "run", command});
  };
  std::vector<double> report;
  for (auto _ : state) report.push_back(run("CrashNull") - run("NoSuchCommand"));
  g_figures.reportMs.push_back(Median(report) * 1e3);
  state.counters["report_ms"] = g_figures.reportMs.back();
}

// check on the sample, 1,000 cycles against 10: the time a cycle.
void BM_CheckPerCycle(benchmark::State& state) {
  const std::string sample = xsisim::Utf8(kSample);
  const auto run = [&](const char* cycles) {
    return RunToEnd(
        {kXsisim, "--no-installed-plugins", "check", sample, "--level", "1", "--cycles", cycles});
  };
  std::vector<double> perCycle;
  for (auto _ : state) perCycle.push_back((run("1000") - run("10")) / 990);
  g_figures.checkCycleMs.push_back(Median(perCycle) * 1e3);
  state.counters["cycle_ms"] = g_figures.checkCycleMs.back();
}

// diff (the file against itself) and check (one cycle, load and unload
// only) on fx_wide's 20,000 commands against plugins listing it, taking
// turns: each of them reads every item, once per load, as plugins does.
void BM_ToolsVsListing(benchmark::State& state) {
  const std::vector<std::string> plugins = {kXsisim, "--no-installed-plugins", "--plugin", kWide,
                                            "plugins"};
  const std::vector<std::string> diff = {kXsisim, "--no-installed-plugins", "diff", kWide, kWide};
  const std::vector<std::string> check = {
      kXsisim, "--no-installed-plugins", "check", kWide, "--level", "1", "--cycles", "1"};
  std::vector<double> listing, diffs, checks;
  size_t turn = 0;
  for (auto _ : state) {
    // Each goes first in turn, so that drift falls on all three alike.
    const std::vector<std::string>* order[] = {&plugins, &diff, &check};
    std::rotate(order, order + turn++ % 3, order + 3);
    for (const auto* argv : order) {
      const double seconds = RunToEnd(*argv);
      if (seconds < 0) return state.SkipWithError("xsisim did not start");
      (argv == &plugins ? listing : argv == &diff ? diffs : checks).push_back(seconds);
    }
  }
  Figures& f = g_figures;
  f.listingMs = Median(listing) * 1e3;
  for (auto [pair, times] :
       {std::pair{&f.diffOverListing, &diffs}, std::pair{&f.checkOverListing, &checks}}) {
    pair->done = true;
    pair->subjectUs = Median(*times) * 1e6;
    pair->referenceUs = Median(listing) * 1e6;
    pair->runs.push_back(pair->Ratio());
  }
  state.counters["plugins_ms"] = f.listingMs;
  state.counters["diff_ms"] = f.diffOverListing.subjectUs / 1e3;
  state.counters["check_ms"] = f.checkOverListing.subjectUs / 1e3;
}

// ---- 4. Memory over many cycles ----

// The process's peak resident memory in KiB.
long PeakKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Lets the peak fall back to the memory in use now, so that the earlier
// benchmarks' peaks don't hide growth here. False where the kernel has no way.
bool ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

void MeasureGrowth(benchmark::State& state, const std::function<void()>& cycle,
                   MemoryGrowth& figure) {
  for (auto _ : state) {
    for (long i = 0; i < kWarmUpCycles; ++i) {
      cycle();
      xsisim::ClearLog();
    }
    figure.peakReset = ResetPeak();
    for (long i = 1; i <= kAllCycles; ++i) {
      cycle();
      // The log is the host's record and keeps every message by design.
      xsisim::ClearLog();
      if (i == kEarlyCycles) figure.earlyKiB = PeakKiB();
    }
    figure.allKiB = PeakKiB();
    figure.runs.push_back(static_cast<double>(figure.GrowthKiB()));
  }
  figure.done = true;
  state.counters["peak_after_100_KiB"] = static_cast<double>(figure.earlyKiB);
  state.counters["peak_after_10000_KiB"] = static_cast<double>(figure.allKiB);
  state.counters["growth_KiB"] = static_cast<double>(figure.GrowthKiB());
}

void BM_MemoryCommandCycles(benchmark::State& state) {
  if (!FreshHost(state)) return;
  const XSI::CValueArray args = cycles::TovarinArguments(kSample);
  if (cycles::Tovarin(args) != kSampleName)
    return state.SkipWithError("Tovarin's cycle did not return the sample's name");
  MeasureGrowth(
      state, [&] { cycles::Tovarin(args); }, g_figures.commandMemory);
}

void BM_MemoryPageRuns(benchmark::State& state) {
  if (!FreshHost(state)) return;
  xsisim::Page page = OpenTovarinPage(state);
  if (!page) return;
  if (!SetAsUser(state, page, L"filepath", XSI::CValue(kSample.c_str())) ||
      !SetAsUser(state, page, L"unload", XSI::CValue(true)))
    return;
  page.Press(L"run");
  if (page.Grid(L"details").empty() || Loaded(kSampleName))
    return state.SkipWithError("the run did not report the sample and unload it");
  MeasureGrowth(
      state, [&] { page.Press(L"run"); }, g_figures.pageMemory);
}

// Memory first: its peak is read before the large reports have run.
BENCHMARK(BM_MemoryCommandCycles)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryPageRuns)->Iterations(1)->Unit(benchmark::kMillisecond);
// Then what runs programs, before the large reports leave this process big
// (a larger process takes longer to fork) and its heap in pieces.
BENCHMARK(BM_Start)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CrashReport)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckPerCycle)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToolsVsListing)->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parameters)
    ->Arg(kFewParams)
    ->Arg(kManyParams)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommandVsBareCycle)->UseManualTime()->MinTime(2.0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareVsRawCycle)->UseManualTime()->MinTime(2.0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AllocationsPerCycle)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PartResolvePath)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PartUnloadNotLoaded)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PartCommandRefused)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareVsRawAmongMany)->UseManualTime()->MinTime(2.0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PythonVsCommandCycle)->UseManualTime()->MinTime(2.0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RunReport)
    ->Arg(10)
    ->Arg(kSmallItems)
    ->Arg(kLargeItems)
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShapeTake)
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(20000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunReportLargeVsSmall)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LivePageRoundTrip)->Iterations(200)->Unit(benchmark::kMillisecond);

// ---- Summary ----

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

// Under a figure kept from several runs: their minimum and median, the
// median being what the goal is judged by.
void PrintRuns(const std::vector<double>& runs) {
  if (runs.size() < 2) return;
  char line[64];
  std::snprintf(line, sizeof line, "min %.3f, median %.3f over %zu runs",
                *std::min_element(runs.begin(), runs.end()), Median(runs), runs.size());
  std::printf("%-4s %-44s %s\n", "", "", line);
}

// A comparison's row: the figure judged (the median of the runs' ratios)
// with the least beside it, then the last run's two sides.
void PrintPair(const char* number, const char* measure, const CyclePair& pair, const char* goal,
               const char* result, const char* sidesFormat, double scale) {
  char figure[64], sides[96];
  const double least =
      pair.runs.empty() ? pair.Ratio() : *std::min_element(pair.runs.begin(), pair.runs.end());
  std::snprintf(figure, sizeof figure, "%.3f (min %.3f)", pair.Judged(), least);
  std::printf("%-4s %-44s %-34s %-9s %s\n", number, measure, figure, goal, result);
  std::snprintf(sides, sizeof sides, sidesFormat, pair.subjectUs * scale, pair.referenceUs * scale);
  std::printf("%-4s %-44s %s; %zu run%s\n", "", "", sides, pair.runs.size(),
              pair.runs.size() == 1 ? "" : "s");
}

void PrintSummary() {
  const Figures& f = g_figures;
  std::printf("\nSummary\n");
  std::printf("%-4s %-44s %-34s %-9s %s\n", "#", "measure", "figure", "goal", "result");
  if (f.overhead.done)
    PrintPair("1", "Tovarin cycle / bare Load+Unload (median)", f.overhead, "<= 1.05",
              Verdict(f.overhead.Judged() <= kOverheadGoal), "last run %.1f us / %.1f us", 1);
  if (f.loader.done)
    PrintPair("1", "bare Load+Unload / raw dlopen cycle (median)", f.loader, "<= 1.15",
              Verdict(f.loader.Judged() <= kHostOverLoaderGoal), "last run %.1f us / %.1f us", 1);
  if (f.bareAllocations >= 0) {
    char figure[64];
    std::snprintf(figure, sizeof figure, "%.0f : %.0f : %.0f", f.rawAllocations, f.bareAllocations,
                  f.tovarinAllocations);
    std::printf("%-4s %-44s %-34s %-9s %s\n", "1", "  allocations a cycle: raw : bare : Tovarin",
                figure, "", "");
  }
  if (f.refusedUs > 0 && f.unloadNothingUs > 0) {
    char figure[64];
    std::snprintf(figure, sizeof figure, "%.1f us + %.1f us = %.1f us", f.refusedUs,
                  f.unloadNothingUs, f.refusedUs + f.unloadNothingUs);
    std::printf("%-4s %-44s %-34s %-9s %s\n", "1", "  extra: refused call + empty unload", figure,
                "", "");
  }
  if (f.resolveUs > 0) {
    char figure[64];
    std::snprintf(figure, sizeof figure, "%.1f us", f.resolveUs);
    std::printf("%-4s %-44s %-34s %-9s %s\n", "1", "  one CUtils::ResolvePath (2 in the extra)",
                figure, "", "");
  }
  if (!HavePython()) {
    std::printf("%-4s %-44s %-34s %-9s %s\n", "2", "Python script cycle / Tovarin cycle",
                "skipped: this build has no Python engine", "-", "-");
  } else if (f.python.done) {
    PrintPair("2", "Python script cycle / Tovarin cycle (median)", f.python, "-", "-",
              "last run %.1f us / %.1f us", 1);
  }
  for (const auto& [n, us] : f.perItemUs) {
    char measure[64], figure[64];
    std::snprintf(measure, sizeof measure, "run report, n = %ld (median)", n);
    std::snprintf(figure, sizeof figure, "%.3f us per item", us);
    std::printf("%-4s %-44s %-34s %-9s %s\n", "3", measure, figure, "", "");
  }
  if (f.perItem.done) {
    PrintPair("3", "per item, n = 100,000 / n = 1,000 (median)", f.perItem, "<= 1.3",
              Verdict(f.perItem.Judged() <= kPerItemGoal), "last run %.3f us / %.3f us per item",
              1);
    char fixed[64];
    std::snprintf(fixed, sizeof fixed, "%.1f us, taken from both", f.pressFixedUs);
    std::printf("%-4s %-44s %-34s %-9s %s\n", "3", "  a run's fixed cost (no items, last run)",
                fixed, "", "");
  }
  const std::pair<const char*, const MemoryGrowth*> memories[] = {
      {"peak RSS growth, 10,000 command cycles", &f.commandMemory},
      {"peak RSS growth, 10,000 page runs", &f.pageMemory}};
  for (const auto& [measure, m] : memories) {
    if (!m->done) continue;
    char figure[64];
    std::snprintf(figure, sizeof figure, "%+ld KiB (%ld -> %ld KiB)%s", m->GrowthKiB(), m->earlyKiB,
                  m->allKiB, m->peakReset ? "" : " *");
    std::printf("%-4s %-44s %-34s %-9s %s\n", "4", measure, figure, "<= 1 MiB",
                Verdict(m->Judged() <= kGrowthGoalKiB));
    if (m->runs.size() > 1) {
      char runs[64];
      std::snprintf(runs, sizeof runs, "largest %+ld KiB over %zu runs", m->Judged(),
                    m->runs.size());
      std::printf("%-4s %-44s %s\n", "", "", runs);
    }
  }
  const auto scaleRow = [](const char* what, const std::map<long, std::vector<double>>& byCount) {
    const auto few = byCount.find(kFewParams), many = byCount.find(kManyParams);
    if (few == byCount.end() || many == byCount.end()) return;
    // Each run's ratio: the two counts run in the same repetition.
    std::vector<double> runs;
    for (size_t i = 0; i < std::min(few->second.size(), many->second.size()); ++i)
      runs.push_back(many->second[i] / few->second[i]);
    char measure[64], figure[64], sides[96];
    std::snprintf(measure, sizeof measure, "parameters %s, 10,000 / 1,000 (median)", what);
    std::snprintf(figure, sizeof figure, "%.2f (min %.2f)", Median(runs),
                  *std::min_element(runs.begin(), runs.end()));
    std::printf("%-4s %-44s %-34s %-9s %s\n", "6", measure, figure, "<= 10",
                Verdict(Median(runs) <= kParamsGoal));
    std::snprintf(sides, sizeof sides, "median %.0f us / %.0f us", Median(many->second),
                  Median(few->second));
    std::printf("%-4s %-44s %s; %zu run%s\n", "", "", sides, runs.size(),
                runs.size() == 1 ? "" : "s");
  };
  scaleRow("defined", f.defineUs);
  scaleRow("drawn", f.drawUs);
  if (f.amongMany.done && !f.amongManyExcessUs.empty()) {
    const std::vector<double>& runs = f.amongManyExcessUs;
    char figure[64], sides[96];
    std::snprintf(figure, sizeof figure, "%.1f us (min %.1f us)", Median(runs),
                  *std::min_element(runs.begin(), runs.end()));
    std::printf("%-4s %-44s %-34s %-9s %s\n", "6", "bare - raw cycle, 1,000 loaded (median)",
                figure, "<= 25 us", Verdict(Median(runs) <= kAmongManyGoalUs));
    std::snprintf(sides, sizeof sides, "last run %.1f us - %.1f us", f.amongMany.subjectUs,
                  f.amongMany.referenceUs);
    std::printf("%-4s %-44s %s; %zu run%s\n", "", "", sides, runs.size(),
                runs.size() == 1 ? "" : "s");
  }
  const auto programRow = [](const char* measure, const std::vector<double>& runs, const char* goal,
                             double goalMs, const char* format) {
    if (runs.empty()) return;
    char figure[64];
    std::snprintf(figure, sizeof figure, format, Median(runs),
                  *std::min_element(runs.begin(), runs.end()));
    std::printf("%-4s %-44s %-34s %-9s %s\n", "7", measure, figure, goal,
                Verdict(Median(runs) <= goalMs));
  };
  programRow("xsisim start to exit, no code (median)", f.startMs, "<= 3 ms", kStartGoalMs,
             "%.2f ms (min %.2f ms)");
  if (!f.minHostMs.empty()) {
    char figure[64];
    std::snprintf(figure, sizeof figure, "%.2f ms", Median(f.minHostMs));
    std::printf("%-4s %-44s %-34s %-9s %s\n", "7", "  the least program linking the host", figure,
                "", "");
  }
  programRow("crash report (median)", f.reportMs, "<= 20 ms", kReportGoalMs,
             "%.1f ms (min %.1f ms)");
  programRow("check, a cycle at level 1 (median)", f.checkCycleMs, "<= 0.15 ms", kCheckCycleGoalMs,
             "%.3f ms (min %.3f ms)");
  if (f.diffOverListing.done)
    PrintPair("7", "diff / plugins, 20,000 commands (median)", f.diffOverListing, "<= 2",
              Verdict(f.diffOverListing.Judged() <= kToolsOverListingGoal),
              "last run %.1f ms / %.1f ms", 1e-3);
  if (f.checkOverListing.done)
    PrintPair("7", "check / plugins, 20,000 commands (median)", f.checkOverListing, "<= 2",
              Verdict(f.checkOverListing.Judged() <= kToolsOverListingGoal),
              "last run %.1f ms / %.1f ms", 1e-3);
  if (f.roundTripDone) {
    char figure[64];
    std::snprintf(figure, sizeof figure, "%.2f ms", f.roundTripMs);
    std::printf("%-4s %-44s %-34s %-9s %s\n", "5", "live page: set + press run (median)", figure,
                "<= 5 ms", Verdict(f.JudgedRoundTrip() <= kRoundTripGoalMs));
    PrintRuns(f.roundTrips);
  }
  if ((f.commandMemory.done && !f.commandMemory.peakReset) ||
      (f.pageMemory.done && !f.pageMemory.peakReset))
    std::printf("* the kernel did not let the peak be reset after the warm-up\n");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintSummary();
  return 0;
}
