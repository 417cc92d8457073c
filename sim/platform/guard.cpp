// The note of running plug-in code, and the report's text of it.
#include "platform/guard.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/backtrace_fold.h"
#include "platform/guard_frames.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace sim {

namespace guard {

// The host's calls into plug-in code are kept here as a stack of notes: RunningCode's constructor
// fills the slot at the current depth and then raises depth, and its destructor lowers it again.
// WriteCalls reads the slots back for a report, and PastBound compares the outermost call's start
// with the bound that SetBound stored. Text goes out through Writer, which formats into its own
// fixed buffer. Slots at or above depth hold stale notes and must not be read.
Frame frames[kMaxFrames];
std::atomic<int> depth{0};
std::atomic<std::int64_t> outermostStart{0};
// Lets RunningCode skip reading the clock while no bound is set; SetBound keeps it in step with
// timeoutNanoseconds.
std::atomic<bool> timing{false};
// Calls into plug-in code begun or ended, ever.
std::atomic<unsigned long long> handoffs{0};

Writer& Writer::Text(const char* text) {
  while (*text) Put(*text++);
  return *this;
}

Writer& Writer::Text(const char* text, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) Put(text[i]);
  return *this;
}

// Encodes as UTF-8 by hand, so no locale or conversion buffer is needed. For example U+00E9 takes
// the two-byte branch: 0xC0 | 3 gives C3, 0x80 | 0x29 gives A9.
Writer& Writer::Wide(const wchar_t* text) {
  while (*text) {
    std::uint32_t c = static_cast<std::uint32_t>(*text++);
    // UTF-16 (Windows): a surrogate pair is one character; a lone one, U+FFFD.
    if (sizeof(wchar_t) == 2 && c >= 0xD800 && c <= 0xDBFF && *text >= 0xDC00 && *text <= 0xDFFF)
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<std::uint32_t>(*text++) - 0xDC00);
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
    // Control characters would reach the terminal raw, and those that
    // reorder a line (bidirectional overrides, isolates, marks; the line and
    // paragraph separators) would show a name other than it is.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
        (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069))
      c = '?';
    if (c < 0x80) {
      Put(static_cast<char>(c));
    } else if (c < 0x800) {
      Put(static_cast<char>(0xC0 | (c >> 6)));
      Put(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      Put(static_cast<char>(0xE0 | (c >> 12)));
      Put(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      Put(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      Put(static_cast<char>(0xF0 | (c >> 18)));
      Put(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      Put(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      Put(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return *this;
}

// Works on bytes, matching the unwanted characters by their UTF-8 sequences; other bytes pass
// unchanged, malformed ones too. A later byte is looked at only once those before it are known not
// to be NUL, so a name cut inside a sequence is not read past its end.
Writer& Writer::Name(const char* text) {
  const auto at = [text](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  for (std::size_t i = 0; text[i]; ++i) {
    const unsigned char byte = at(i);
    if (byte < 0x20 || byte == 0x7F) {
      Put('?');
    } else if (byte == 0xC2 && at(i + 1) >= 0x80 && at(i + 1) <= 0x9F) {
      Put('?');  // a C1 control
      ++i;
    } else if (byte == 0xD8 && at(i + 1) == 0x9C) {
      Put('?');  // U+061C
      ++i;
    } else if (byte == 0xE2 && at(i + 1) != 0 && at(i + 2) != 0 &&
               ((at(i + 1) == 0x80 && (at(i + 2) == 0x8E || at(i + 2) == 0x8F ||
                                       (at(i + 2) >= 0xA8 && at(i + 2) <= 0xAE))) ||
                (at(i + 1) == 0x81 && at(i + 2) >= 0xA6 && at(i + 2) <= 0xA9))) {
      Put('?');  // U+200E, U+200F, U+2028..U+202E, U+2066..U+2069
      // Two here and one from the loop pass the three-byte sequence, so E2 80 AE becomes a single
      // '?'.
      i += 2;
    } else {
      Put(static_cast<char>(byte));
    }
  }
  return *this;
}

Writer& Writer::Hex(std::uintptr_t value) {
  char digits[2 * sizeof value];
  int n = 0;
  // Digits come out lowest first and are put in reverse. The body runs once even for zero, which
  // gives "0x0".
  do {
    digits[n++] = "0123456789abcdef"[value & 0xF];
    value >>= 4;
  } while (value);
  Text("0x");
  while (n) Put(digits[--n]);
  return *this;
}

Writer& Writer::Decimal(long long value) {
  char digits[24];
  int n = 0;
  // Negated as unsigned, because the lowest long long has no positive counterpart and negating it
  // signed would overflow.
  unsigned long long v = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                   : static_cast<unsigned long long>(value);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  if (value < 0) Put('-');
  while (n) Put(digits[--n]);
  return *this;
}

// A write may take only part of the buffer, so it repeats from where the last one stopped. When
// one fails or takes nothing, the rest is dropped rather than tried forever.
void Writer::Flush() {
  std::size_t done = 0;
  while (done < size_) {
#if defined(_WIN32)
    DWORD wrote = 0;
    HANDLE handle = GetStdHandle(fd_ == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (!WriteFile(handle, buffer_ + done, static_cast<DWORD>(size_ - done), &wrote, nullptr) ||
        wrote == 0)
      break;
    done += wrote;
#else
    ssize_t wrote = ::write(fd_, buffer_ + done, size_ - done);
    if (wrote <= 0) break;
    done += static_cast<std::size_t>(wrote);
#endif
  }
  // Reset after a failure too: Put flushes a full buffer and then stores at size_, so it relies on
  // finding room.
  size_ = 0;
}

void WriteFrame(Writer& out, const Frame& frame) {
  switch (frame.kind) {
    case RunningCode::Kind::Callback:
      if (frame.item) out.Wide(frame.item).Text("_");
      out.Wide(frame.what ? frame.what : L"(a callback)");
      break;
    case RunningCode::Kind::LibraryLoad:
      out.Text("the static initializers");
      break;
    case RunningCode::Kind::LibraryUnload:
      out.Text("the static destructors");
      break;
    case RunningCode::Kind::Script:
      out.Wide(frame.item).Text(" ").Wide(frame.what ? frame.what : L"code");
      // A script's note ends here, without the plug-in and file parts below.
      return;
  }
  if (frame.plugin && !frame.plugin->empty()) out.Text(" of plug-in ").Wide(frame.plugin);
  if (frame.file) out.Text(frame.plugin && !frame.plugin->empty() ? " (" : " of ").Wide(frame.file);
  if (frame.file && frame.plugin && !frame.plugin->empty()) out.Text(")");
  if (frame.kind == RunningCode::Kind::LibraryLoad) out.Text(", as the system loads it");
  if (frame.kind == RunningCode::Kind::LibraryUnload) out.Text(", as the system unloads it");
}

namespace {
// Shared by WriteHeading and FindReport, so that what one writes the other finds.
constexpr char kHeadingStart[] = "==== plug-in code ";
}  // namespace

std::atomic<bool> supervised{false};

bool Supervised() { return supervised.load(); }

void WriteClosing(Writer& out, Report report) {
  const bool crashed = report == Report::kCrashed;
  out.Text(supervised.load() ? "This host ends with status " : "The process ends with status ");
  out.Decimal(crashed ? kCrashStatus : kTimeoutStatus);
  out.Text(crashed ? ": plug-in code crashed" : ": plug-in code ran past its time");
  out.Text(supervised.load() ? "; its supervisor goes on.\n" : ".\n");
}

void WriteHeading(Writer& out, Report report) {
  out.Text("\n").Text(kHeadingStart);
  out.Text(report == Report::kCrashed ? "crashed" : "timed out").Text(" ====\n");
}

void WriteBound(Writer& out) {
  const std::int64_t bound = timeoutNanoseconds.load();
  out.Text("still running after ").Decimal(bound / 1000000000).Text(".");
  // One decimal, cut off and not rounded: 2590000000 ns gives 2, then 25 % 10 = 5, so "2.5 s".
  out.Decimal(bound / 100000000 % 10).Text(" s (the call timeout)\n");
}

void WriteCalls(Writer& out) {
  // Pairs with the release store in RunningCode's constructor: the frames below the depth read
  // here are completely written.
  const int all = depth.load(std::memory_order_acquire);
  // depth goes on counting past the array: at 258 calls, 256 are listed and "2 calls more"
  // follows.
  const int noted = all < kMaxFrames ? all : kMaxFrames;
  for (int i = noted - 1; i >= 0; --i) {
    out.Text(i == noted - 1 ? "while running: " : "called from:   ");
    WriteFrame(out, frames[i]);
    out.Text("\n");
  }
  if (all > noted)
    out.Text("               (and ").Decimal(all - noted).Text(" calls more, not noted)\n");
}

std::atomic<std::int64_t> timeoutNanoseconds{0};

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Zero, a negative number and NaN all fail the comparison and mean no bound. A call that began
// while timing was off has no start noted, so a bound set during it first applies to the next
// outermost call.
std::int64_t SetBound(double seconds) {
  const std::int64_t bound = seconds > 0 ? static_cast<std::int64_t>(seconds * 1e9) : 0;
  timeoutNanoseconds.store(bound);
  timing.store(bound > 0);
  return bound;
}

bool PastBound(std::int64_t& start) {
  const std::int64_t bound = timeoutNanoseconds.load();
  // A bound of 0.5 s is checked every 25 ms, and one of 2 s or more every 100 ms. Without a bound
  // it still waits 100 ms, so the caller's loop does not spin and sees a bound set later.
  std::int64_t step = bound > 0 ? bound / 20 : 100000000;
  if (step < 5000000) step = 5000000;
  if (step > 100000000) step = 100000000;
  std::this_thread::sleep_for(std::chrono::nanoseconds(step));
  // Handed back so that the caller can tell later whether the same call still runs.
  start = outermostStart.load(std::memory_order_relaxed);
  return bound > 0 && start != 0 && Now() - start >= bound;
}

}  // namespace guard

RunningCode::RunningCode(Kind kind, const std::wstring* plugin, const std::wstring* file,
                         const std::wstring* item, const wchar_t* what) {
  const int d = guard::depth.load(std::memory_order_relaxed);
  if (d < guard::kMaxFrames) guard::frames[d] = {kind, plugin, file, item, what};
  if (d == 0 && guard::timing.load(std::memory_order_relaxed))
    guard::outermostStart.store(guard::Now(), std::memory_order_relaxed);
  // Raised only after the frame and start are stored: a signal handler that interrupts before this
  // line sees the old depth and does not read a half-written frame.
  guard::depth.store(d + 1, std::memory_order_release);
  guard::handoffs.fetch_add(1, std::memory_order_relaxed);
}

// Takes off the top note, whichever object made it, so these objects must end in the reverse order
// of their making.
RunningCode::~RunningCode() {
  const int d = guard::depth.load(std::memory_order_relaxed) - 1;
  guard::depth.store(d, std::memory_order_release);
  // A nested call's end leaves the start alone, since the bound runs from the outermost call.
  if (d == 0) guard::outermostStart.store(0, std::memory_order_relaxed);
  guard::handoffs.fetch_add(1, std::memory_order_relaxed);
}

int RunningCode::Depth() { return guard::depth.load(std::memory_order_acquire); }

unsigned long long RunningCode::Stretch() {
  if (guard::depth.load(std::memory_order_relaxed) == 0) return 0;
  // The count moves at both begin and end: if callback A gets 1, a callback nested in it gets 2,
  // and A after its return gets 3.
  return guard::handoffs.load(std::memory_order_relaxed);
}

void ReportAsSupervisedHost(bool on) { guard::supervised.store(on); }

void ReportEveryFrame(bool on) {
#if defined(_WIN32)
  SetEnvironmentVariableA(backtrace::kEveryFrame, on ? "1" : nullptr);
#else
  if (on)
    ::setenv(backtrace::kEveryFrame, "1", 1);
  else
    ::unsetenv(backtrace::kEveryFrame);
#endif
}

std::size_t FindReport(const std::string& text) {
  const std::string heading = guard::kHeadingStart;
  // Searches from the end backwards and passes over matches inside a line. WriteHeading puts a
  // newline first, so its heading starts a line even after unfinished output.
  for (std::size_t at = text.rfind(heading); at != std::string::npos;
       at = at == 0 ? std::string::npos : text.rfind(heading, at - 1))
    if (at == 0 || text[at - 1] == '\n') return at;
  return std::string::npos;
}

}  // namespace sim
