// Crash and timeout reports in the Windows build: an unhandled-exception
// filter and a SIGABRT handler that write what runs and where, a watchdog
// thread for the timeout, and a thread that walks the stack for the
// backtrace.
//
// The thread that faulted writes the report's head itself: it may hold the
// loader's lock, which naming the fault's module takes. The backtrace
// (dbghelp's unwinding, binary's symboliser for symbols and source lines,
// all of it allocating) runs on a thread started beforehand, with a stack
// of its own, and gets 15 s: a lock the fault left held stops only the
// backtrace, not the report. After
// a stack overflow the faulting thread has a page of stack left, too little
// even for the report's head: the walker then writes the whole report.
#include <windows.h>
// dbghelp.h after windows.h, which it needs.
#include <dbghelp.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include "binary/symbols.h"
#include "platform/backtrace_fold.h"
#include "platform/copy_name.h"
#include "platform/guard.h"
#include "platform/guard_frames.h"

namespace sim {

namespace {

using guard::Writer;

#if defined(_M_X64) || defined(__x86_64__)
constexpr DWORD kMachine = IMAGE_FILE_MACHINE_AMD64;
DWORD64 Pc(const CONTEXT& c) { return c.Rip; }
DWORD64 FramePointer(const CONTEXT& c) { return c.Rbp; }
DWORD64 StackPointer(const CONTEXT& c) { return c.Rsp; }
#else
constexpr DWORD kMachine = IMAGE_FILE_MACHINE_I386;
DWORD64 Pc(const CONTEXT& c) { return c.Eip; }
DWORD64 FramePointer(const CONTEXT& c) { return c.Ebp; }
DWORD64 StackPointer(const CONTEXT& c) { return c.Esp; }
#endif

constexpr DWORD kCppException = 0xE06D7363;  // what Visual C++'s throw raises
constexpr DWORD kHeapCorruption = 0xC0000374;
constexpr DWORD kStackBufferOverrun = 0xC0000409;  // also every __fastfail

bool installed = false;
LPTOP_LEVEL_EXCEPTION_FILTER previousFilter = nullptr;
void (*previousAbort)(int) = SIG_DFL;
// The thread that writes a report, once one does; 0 before.
std::atomic<DWORD> reportingThread{0};
// This library: an abort's backtrace starts in its handler, which the
// report leaves out.
HMODULE thisModule = nullptr;

// The thread that walks the stack, and what it is asked.
HANDLE walker = nullptr;
DWORD walkerId = 0;
HANDLE walkAsked = nullptr;
HANDLE walkDone = nullptr;
std::atomic<bool> walkFaulted{false};
struct {
  CONTEXT context;
  HANDLE thread;
  const char* label;  // the first frame's own line ("fault at:      "); null for none
  bool skipOwn;       // leave out the first frames that are this library's
  bool whole;         // the whole crash report, of this exception
  bool startedIn;     // a plug-in's own thread: say where it started
  EXCEPTION_RECORD record;
} walk;

// The timeout: the host's thread, the bound.
HANDLE hostThread = nullptr;
// The host's thread by its id, from when crash reports were turned on.
DWORD hostThreadId = 0;
bool watchdogStarted = false;

const wchar_t* BaseName(const wchar_t* path) {
  const wchar_t* name = path;
  for (const wchar_t* p = path; *p; ++p)
    if (*p == L'\\' || *p == L'/') name = p + 1;
  return name;
}

void WriteException(Writer& out, const EXCEPTION_RECORD& record) {
  const DWORD code = record.ExceptionCode;
  if (code == EXCEPTION_ACCESS_VIOLATION || code == EXCEPTION_IN_PAGE_ERROR) {
    out.Text(code == EXCEPTION_ACCESS_VIOLATION
                 ? "EXCEPTION_ACCESS_VIOLATION (invalid memory access: "
                 : "EXCEPTION_IN_PAGE_ERROR (a mapped file could not be read: ");
    if (record.NumberParameters >= 2) {
      const ULONG_PTR how = record.ExceptionInformation[0];
      out.Text(how == 1   ? "writing"
               : how == 8 ? "executing"
                          : "reading")
          .Text(" address ")
          .Hex(record.ExceptionInformation[1]);
    } else {
      out.Text("address unknown");
    }
    out.Text(")");
    return;
  }
  struct Named {
    DWORD code;
    const char* text;
  };
  static const Named kNamed[] = {
      {EXCEPTION_ILLEGAL_INSTRUCTION, "EXCEPTION_ILLEGAL_INSTRUCTION (illegal instruction)"},
      {EXCEPTION_PRIV_INSTRUCTION,
       "EXCEPTION_PRIV_INSTRUCTION (an instruction only the system may run)"},
      {EXCEPTION_INT_DIVIDE_BY_ZERO, "EXCEPTION_INT_DIVIDE_BY_ZERO (integer division by zero)"},
      {EXCEPTION_INT_OVERFLOW, "EXCEPTION_INT_OVERFLOW (integer overflow)"},
      {EXCEPTION_STACK_OVERFLOW,
       "EXCEPTION_STACK_OVERFLOW (stack overflow: a recursion too deep or a frame too big)"},
      {EXCEPTION_DATATYPE_MISALIGNMENT, "EXCEPTION_DATATYPE_MISALIGNMENT (a misaligned access)"},
      {EXCEPTION_ARRAY_BOUNDS_EXCEEDED, "EXCEPTION_ARRAY_BOUNDS_EXCEEDED (array bounds exceeded)"},
      {EXCEPTION_BREAKPOINT, "EXCEPTION_BREAKPOINT (a breakpoint: __debugbreak or int 3)"},
      {EXCEPTION_FLT_DIVIDE_BY_ZERO,
       "EXCEPTION_FLT_DIVIDE_BY_ZERO (floating-point division by zero)"},
      {EXCEPTION_FLT_INVALID_OPERATION,
       "EXCEPTION_FLT_INVALID_OPERATION (invalid floating-point operation)"},
      {EXCEPTION_FLT_OVERFLOW, "EXCEPTION_FLT_OVERFLOW (floating-point overflow)"},
      {EXCEPTION_FLT_UNDERFLOW, "EXCEPTION_FLT_UNDERFLOW (floating-point underflow)"},
      {EXCEPTION_FLT_INEXACT_RESULT,
       "EXCEPTION_FLT_INEXACT_RESULT (inexact floating-point result)"},
      {EXCEPTION_FLT_DENORMAL_OPERAND,
       "EXCEPTION_FLT_DENORMAL_OPERAND (denormal floating-point operand)"},
      {EXCEPTION_FLT_STACK_CHECK, "EXCEPTION_FLT_STACK_CHECK (x87 register stack fault)"},
      {EXCEPTION_NONCONTINUABLE_EXCEPTION,
       "EXCEPTION_NONCONTINUABLE_EXCEPTION (went on after an exception that forbids it)"},
      {kHeapCorruption, "STATUS_HEAP_CORRUPTION (the heap found itself corrupted)"},
      {kStackBufferOverrun,
       "STATUS_STACK_BUFFER_OVERRUN (a stack buffer overrun found, or a fast fail)"},
      {kCppException, "a Visual C++ exception that nothing caught (0xe06d7363)"},
  };
  for (const Named& named : kNamed)
    if (named.code == code) {
      out.Text(named.text);
      return;
    }
  out.Text("exception ").Hex(code).Text(" (one the system does not name)");
}

// A module's file name, a private copy's by the file it was made of.
void WriteModuleName(Writer& out, const wchar_t* name) {
  wchar_t original[256];
  out.Wide(CopiedFrom(name, original, sizeof original / sizeof original[0]) ? original : name);
}

// "fx_crash.dll+0x19f5": the module's file name and the address's offset
// from the module's base, for the thread that faulted.
void WriteModule(Writer& out, std::uintptr_t address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(address), &module)) {
    out.Hex(address).Text(" (in no module)");
    return;
  }
  wchar_t path[1024];
  const DWORD n = GetModuleFileNameW(module, path, sizeof path / sizeof path[0]);
  if (n == 0 || n >= sizeof path / sizeof path[0]) {
    out.Hex(address).Text(" (in a module at ").Hex(reinterpret_cast<std::uintptr_t>(module));
    out.Text(")");
    return;
  }
  WriteModuleName(out, BaseName(path));
  out.Text("+").Hex(address - reinterpret_cast<std::uintptr_t>(module));
}

// ---- The walker: dbghelp and binary's symboliser, on its own thread -----

// The same, from the symboliser's list of modules: the walker takes no
// loader lock.
void WriteSymModule(Writer& out, const binary::Symbols& symbols, DWORD64 address) {
  const binary::Location at = symbols.ModuleAt(static_cast<std::uintptr_t>(address));
  if (!at.inModule) {
    out.Hex(static_cast<std::uintptr_t>(address)).Text(" (in no module)");
    return;
  }
  WriteModuleName(out, at.module.c_str());
  out.Text("+").Hex(static_cast<std::uintptr_t>(address) - at.base);
}

// "  #0 CrashNull_Execute at /src/fx_crash.cpp:43 (fx_crash.dll+0x19f5)".
void WriteSymFrame(Writer& out, const binary::Symbols& symbols, int index, DWORD64 pc,
                   bool activation) {
  // A return address points past its call: look up the call itself.
  const DWORD64 lookup = activation ? pc : pc - 1;
  out.Text("  #").Decimal(index).Text(" ");
  const binary::Location at = symbols.At(static_cast<std::uintptr_t>(lookup));
  if (at.named) {
    out.Wide(at.function.c_str());
    if (at.nearestExport) out.Text("+").Hex(at.exportOffset);
  } else {
    out.Text("??");
  }
  if (at.sourced) out.Text(" at ").Wide(at.sourceFile.c_str()).Text(":").Decimal(at.line);
  out.Text(" (");
  WriteSymModule(out, symbols, pc);
  out.Text(")\n");
  out.Flush();
}

// Whether the module at that address is a plug-in's (or a library of its
// own): not this library, the program, the system's (under the Windows
// folder: Wine's builtin libraries too) or the C++ runtime's. Through
// dbghelp's list of modules: the walker takes no loader lock.
bool InPluginsModule(DWORD64 address) {
  const HANDLE process = GetCurrentProcess();
  const DWORD64 base = SymGetModuleBase64(process, address);
  // The program's own module is not dbghelp's (symbols_win.cpp).
  if (base == 0 || base == reinterpret_cast<std::uintptr_t>(thisModule) ||
      base == reinterpret_cast<std::uintptr_t>(GetModuleHandleW(nullptr)))
    return false;
  IMAGEHLP_MODULEW64 module;
  ZeroMemory(&module, sizeof module);
  module.SizeOfStruct = sizeof module;
  if (!SymGetModuleInfoW64(process, address, &module)) return false;
  const wchar_t* path = module.LoadedImageName[0] ? module.LoadedImageName : module.ImageName;
  wchar_t windows[MAX_PATH];
  const UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
  if (n > 0 && n < MAX_PATH && _wcsnicmp(path, windows, n) == 0 &&
      (path[n] == L'\\' || path[n] == L'/'))
    return false;
  const wchar_t* name = BaseName(path);
  for (const wchar_t* runtime : {L"libstdc++", L"libgcc_s", L"libwinpthread"})
    if (_wcsnicmp(name, runtime, wcslen(runtime)) == 0) return false;
  return true;
}

// Set in the environment, every frame is written (backtrace_fold.h).
bool EveryFrame() {
  char value[8];
  const DWORD n = GetEnvironmentVariableA(sim::backtrace::kEveryFrame, value, sizeof value);
  return n > 0 && n < sizeof value && !(n == 1 && value[0] == '0');
}

constexpr int kMaxWalked = 200;
constexpr int kMaxWritten = 64;
DWORD64 walked[kMaxWalked];

void Walk() {
  HANDLE process = GetCurrentProcess();
  Writer out(2);
  if (walk.whole) {
    guard::WriteHeading(out, guard::Report::kCrashed);
    WriteException(out, walk.record);
    out.Text("\n");
    guard::WriteCalls(out);
  }
  const binary::Symbols symbols(binary::Symbols::Names::WithDebugInformation);
  if (!symbols.Ready()) {
    if (walk.label) out.Text(walk.label).Hex(static_cast<std::uintptr_t>(Pc(walk.context)));
    if (walk.label) out.Text("\n");
    out.Text("backtrace:     none (dbghelp could not read the process's modules)\n");
    return;
  }
  CONTEXT context = walk.context;
  STACKFRAME64 frame;
  ZeroMemory(&frame, sizeof frame);
  frame.AddrPC.Offset = Pc(context);
  frame.AddrPC.Mode = AddrModeFlat;
  frame.AddrFrame.Offset = FramePointer(context);
  frame.AddrFrame.Mode = AddrModeFlat;
  frame.AddrStack.Offset = StackPointer(context);
  frame.AddrStack.Mode = AddrModeFlat;
  int count = 0;
  while (count < kMaxWalked &&
         StackWalk64(kMachine, process, walk.thread, &frame, &context, nullptr,
                     SymFunctionTableAccess64, SymGetModuleBase64, nullptr)) {
    if (frame.AddrPC.Offset == 0) break;
    // An unwinder that stops moving would list one frame forever.
    if (count > 0 && walked[count - 1] == frame.AddrPC.Offset &&
        frame.AddrStack.Offset <= StackPointer(walk.context))
      break;
    walked[count++] = frame.AddrPC.Offset;
  }
  if (count == 0) walked[count++] = Pc(walk.context);
  int first = 0;
  if (walk.skipOwn && thisModule) {
    const DWORD64 own = reinterpret_cast<std::uintptr_t>(thisModule);
    while (first < count - 1 && SymGetModuleBase64(process, walked[first]) == own) ++first;
  }
  if (walk.label) {
    out.Text(walk.label);
    WriteSymModule(out, symbols, walked[first]);
    out.Text("\n");
  }
  if (walk.startedIn) {
    // The outermost frame of the faulting frame's module: where the
    // plug-in's thread started, as far as its own code goes.
    // The runtime's own frames that start a std::thread in the module
    // (std::thread::_State_impl<...>::_M_run) are not the plug-in's code.
    const DWORD64 base = SymGetModuleBase64(process, walked[first]);
    const auto lookup = [&](int i) {
      return symbols.At(static_cast<std::uintptr_t>(i == 0 ? walked[i] : walked[i] - 1));
    };
    int outer = -1;
    binary::Location at;
    for (int i = count - 1; base && i >= first && outer < 0; --i) {
      if (SymGetModuleBase64(process, walked[i]) != base) continue;
      at = lookup(i);
      const std::wstring name = at.named ? at.function : std::wstring();
      if (name.rfind(L"std::", 0) != 0 && name.rfind(L"__", 0) != 0) outer = i;
    }
    if (outer < 0 && base) at = lookup(first), outer = first;
    if (outer >= 0) {
      out.Text("started in:    ");
      if (at.named)
        out.Wide(at.function.c_str());
      else
        out.Text("??");
      if (at.inModule) {
        out.Text(" (");
        WriteModuleName(out, at.module.c_str());
        out.Text(")");
      }
      out.Text("\n");
    }
  }
  out.Text("backtrace:\n");
  std::vector<bool> plugin;
  for (int i = first; i < count; ++i) plugin.push_back(InPluginsModule(walked[i]));
  int written = 0;
  for (const backtrace::Line& line : backtrace::Fold(plugin, EveryFrame())) {
    const int at = first + static_cast<int>(line.frame);
    if (written == kMaxWritten) {
      out.Text("  (").Decimal(count - at).Text(" frames more)\n");
      break;
    }
    ++written;
    if (line.folded == 0)
      WriteSymFrame(out, symbols, static_cast<int>(line.frame), walked[at], at == 0);
    else
      out.Text("  \xe2\x80\xa6 ")
          .Decimal(static_cast<long long>(line.folded))
          .Text(" frames of the host and its engines\n");
  }
}

void WalkAndReport() {
  Walk();
  if (walk.whole) {
    Writer out(2);
    guard::WriteClosing(out, guard::Report::kCrashed);
  }
}

DWORD WINAPI Walker(void*) {
  for (;;) {
    WaitForSingleObject(walkAsked, INFINITE);
    WalkAndReport();
    SetEvent(walkDone);
  }
}

void StartWalker() {
  if (walker) return;
  walkAsked = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  walkDone = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!walkAsked || !walkDone) return;
  // dbghelp's readers of debug information recurse: a generous stack.
  walker =
      CreateThread(nullptr, 4 << 20, Walker, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION, &walkerId);
}

// Has the walker write the backtrace of a thread from its context (and
// first the label's line, if any), and waits for it, 15 s at most.
void WriteBacktrace(Writer& out, const CONTEXT& context, HANDLE thread, const char* label,
                    bool skipOwn, bool startedIn = false) {
  if (!walker) {
    if (label) out.Text(label).Hex(static_cast<std::uintptr_t>(Pc(context))).Text("\n");
    out.Text("backtrace:     none (no thread could be started for it)\n");
    return;
  }
  out.Flush();
  walk.context = context;
  walk.thread = thread;
  walk.label = label;
  walk.skipOwn = skipOwn;
  walk.whole = false;
  walk.startedIn = startedIn;
  SetEvent(walkAsked);
  HANDLE waits[] = {walkDone, walker};
  const DWORD got = WaitForMultipleObjects(2, waits, FALSE, 15000);
  if (got == WAIT_OBJECT_0 && !walkFaulted.load()) return;
  SuspendThread(walker);
  out.Text(got == WAIT_TIMEOUT
               ? "backtrace:     cut short (walking the stack took longer than 15 s)\n"
               : "backtrace:     cut short (walking the stack faulted)\n");
}

// ---- The handlers ---------------------------------------------------------

// Makes the calling thread the one that reports. A second fault in the
// report ends the process at once; another thread's fault waits for the
// report that ends it.
void ClaimReport() {
  const DWORD self = GetCurrentThreadId();
  DWORD none = 0;
  if (reportingThread.compare_exchange_strong(none, self)) return;
  if (none == self) TerminateProcess(GetCurrentProcess(), kCrashStatus);
  for (;;) Sleep(INFINITE);
}

void EndCrashReport(Writer& out) {
  guard::WriteClosing(out, guard::Report::kCrashed);
  out.Flush();
  // No library's detach code runs after a crash.
  TerminateProcess(GetCurrentProcess(), kCrashStatus);
}

// ' "worker"': the name the thread was given (SetThreadDescription), where
// the system keeps one; nothing for a thread without a name. Looked up by
// name, as older systems have no such call.
void WriteThreadName(Writer& out) {
  using Describe = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  static const Describe describe = reinterpret_cast<Describe>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  PWSTR name = nullptr;
  if (!describe || FAILED(describe(GetCurrentThread(), &name)) || !name) return;
  // Shown as a report shows names: what would drive the terminal or
  // reorder the line as '?'.
  for (wchar_t* c = name; *c; ++c)
    if (*c < 0x20 || (*c >= 0x7F && *c <= 0x9F) || *c == 0x061C || *c == 0x200E || *c == 0x200F ||
        (*c >= 0x2028 && *c <= 0x202E) || (*c >= 0x2066 && *c <= 0x2069))
      *c = L'?';
  if (name[0] != L'\0') out.Text(" \"").Wide(name).Text("\"");
  LocalFree(name);
}

HANDLE ThisThread() {
  return OpenThread(THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION | THREAD_SUSPEND_RESUME, FALSE,
                    GetCurrentThreadId());
}

LONG WINAPI OnException(EXCEPTION_POINTERS* pointers) {
  if (GetCurrentThreadId() == walkerId) {
    // The walker's own fault: the report goes on without the backtrace.
    walkFaulted.store(true);
    SetEvent(walkDone);
    for (;;) Sleep(INFINITE);
  }
  // Plug-in code crashed: on the host's thread while it runs plug-in code,
  // or on any other thread (a plug-in's own), whatever the host's runs; so
  // no unhandled fault of a plug-in's thread reaches the system's debugger.
  const bool onHost = hostThreadId == 0 || GetCurrentThreadId() == hostThreadId;
  const bool running = guard::depth.load(std::memory_order_acquire) > 0;
  if (onHost && !running) {
    // Not plug-in code: as before.
    return previousFilter ? previousFilter(pointers) : EXCEPTION_CONTINUE_SEARCH;
  }
  ClaimReport();
  const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
  Writer out(2);
  guard::WriteHeading(out, guard::Report::kCrashed);
  WriteException(out, record);
  out.Text("\n");
  out.Text("thread:        ").Decimal(static_cast<long long>(GetCurrentThreadId()));
  WriteThreadName(out);
  out.Text(onHost ? " (the host's thread)\n" : " (not the host's thread)\n");
  if (!onHost)
    out.Text(running ? "the host's thread, meanwhile:\n"
                     : "the host's thread, meanwhile: no plug-in code\n");
  guard::WriteCalls(out);
  out.Text("fault at:      ");
  WriteModule(out, reinterpret_cast<std::uintptr_t>(record.ExceptionAddress));
  out.Text("\n");
  WriteBacktrace(out, *pointers->ContextRecord, ThisThread(), nullptr, false, !onHost);
  EndCrashReport(out);
  return EXCEPTION_EXECUTE_HANDLER;
}

// A stack overflow, taken before any handler of the thread's (few programs
// survive one): this runs on the last page of the stack, so the walker
// writes the report, from copies of the exception and its context.
LONG WINAPI OnStackOverflow(EXCEPTION_POINTERS* pointers) {
  if (pointers->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW ||
      guard::depth.load(std::memory_order_acquire) == 0 || !walker ||
      GetCurrentThreadId() == walkerId)
    return EXCEPTION_CONTINUE_SEARCH;
  ClaimReport();
  walk.record = *pointers->ExceptionRecord;
  walk.context = *pointers->ContextRecord;
  walk.thread = ThisThread();
  walk.label = "fault at:      ";
  walk.skipOwn = false;
  walk.whole = true;
  walk.startedIn = false;
  SetEvent(walkAsked);
  HANDLE waits[] = {walkDone, walker};
  const DWORD got = WaitForMultipleObjects(2, waits, FALSE, 15000);
  if (got != WAIT_OBJECT_0 || walkFaulted.load()) {
    SuspendThread(walker);
    // Texts made beforehand, no Writer: this frame is on the stack's last
    // page, which a Writer's buffer would overflow again.
    static_assert(kCrashStatus == 70, "the texts below say 70");
    static const char kCut[] =
        "backtrace:     cut short (the report took longer than 15 s, or faulted)\n";
    static const char kEnds[] = "The process ends with status 70: plug-in code crashed.\n";
    static const char kHostEnds[] =
        "This host ends with status 70: plug-in code crashed; its supervisor goes on.\n";
    DWORD wrote = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), kCut, sizeof kCut - 1, &wrote, nullptr);
    if (guard::Supervised())
      WriteFile(GetStdHandle(STD_ERROR_HANDLE), kHostEnds, sizeof kHostEnds - 1, &wrote, nullptr);
    else
      WriteFile(GetStdHandle(STD_ERROR_HANDLE), kEnds, sizeof kEnds - 1, &wrote, nullptr);
  }
  TerminateProcess(GetCurrentProcess(), kCrashStatus);
  return EXCEPTION_CONTINUE_SEARCH;
}

// abort() raises SIGABRT through the C runtime, which reports no exception.
void OnAbort(int sig) {
  if (guard::depth.load(std::memory_order_acquire) == 0) {
    // The C runtime reset the handler before calling it; the one before
    // ours does what it did.
    signal(sig, previousAbort);
    raise(sig);
    return;
  }
  ClaimReport();
  CONTEXT context;
  ZeroMemory(&context, sizeof context);
  RtlCaptureContext(&context);
  Writer out(2);
  guard::WriteHeading(out, guard::Report::kCrashed);
  out.Text("SIGABRT (abort: a failed assertion, std::terminate, or a call of abort)\n");
  guard::WriteCalls(out);
  WriteBacktrace(out, context, ThisThread(), "fault at:      ", true);
  EndCrashReport(out);
}

void ReportTimeout(const CONTEXT& context) {
  Writer out(2);
  guard::WriteHeading(out, guard::Report::kTimedOut);
  guard::WriteBound(out);
  guard::WriteCalls(out);
  if (context.ContextFlags)
    WriteBacktrace(out, context, hostThread, "running at:    ", false);
  else
    out.Text("backtrace:     none (the host's thread's registers could not be read)\n");
  guard::WriteClosing(out, guard::Report::kTimedOut);
  out.Flush();
  TerminateProcess(GetCurrentProcess(), kTimeoutStatus);
}

// Looks at the outermost call a few times a second at most; past the bound,
// stops the host's thread where it runs and reports it from there.
void Watch() {
  for (;;) {
    std::int64_t start = 0;
    if (!guard::PastBound(start)) continue;
    if (SuspendThread(hostThread) == static_cast<DWORD>(-1)) {
      ClaimReport();
      Writer out(2);
      guard::WriteHeading(out, guard::Report::kTimedOut);
      guard::WriteCalls(out);
      out.Text("(the host's thread could not be stopped: no backtrace)\n");
      out.Flush();
      TerminateProcess(GetCurrentProcess(), kTimeoutStatus);
    }
    // The call may have ended between the look and the stop; a crash
    // report may have begun.
    if (guard::outermostStart.load(std::memory_order_relaxed) != start ||
        reportingThread.load() != 0) {
      ResumeThread(hostThread);
      continue;
    }
    ClaimReport();
    CONTEXT context;
    ZeroMemory(&context, sizeof context);
    context.ContextFlags = CONTEXT_FULL;
    if (!GetThreadContext(hostThread, &context)) context.ContextFlags = 0;
    ReportTimeout(context);
  }
}

}  // namespace

bool EnableCrashReports(const std::wstring&) {
  // The backtrace is dbghelp's, in this process: there is no reporter here.
  if (installed) return true;
  hostThreadId = GetCurrentThreadId();
  // No dialog waits for a user after a fault, on Windows; Wine's debugger
  // is its prefix's setting (scripts/wine-run.sh).
  SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX |
               SEM_NOOPENFILEERRORBOX);
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&OnAbort), &thisModule);
  StartWalker();
  AddVectoredExceptionHandler(1, OnStackOverflow);
  previousFilter = SetUnhandledExceptionFilter(OnException);
  const auto before = signal(SIGABRT, OnAbort);
  if (before == SIG_ERR) return false;
  previousAbort = before;
  installed = true;
  return true;
}

void SetCallTimeout(double seconds) {
  const std::int64_t bound = guard::SetBound(seconds);
  if (bound <= 0 || watchdogStarted) return;
  if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &hostThread,
                       THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION | THREAD_SUSPEND_RESUME, FALSE,
                       0))
    return;
  StartWalker();
  // The watchdog lives as long as the process; it holds nothing to release.
  std::thread(Watch).detach();
  watchdogStarted = true;
}

}  // namespace sim
