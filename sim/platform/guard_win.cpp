// Crash and timeout reports in the Windows build: an unhandled-exception
// filter and a SIGABRT handler that write what runs and where, a watchdog
// thread for the timeout, and a thread that walks the stack for the
// backtrace.
//
// The thread that faulted writes the report's head itself: it may hold the
// loader's lock, which naming the fault's module takes. The backtrace
// (dbghelp: unwinding, symbols, source lines, all of it allocating) runs on
// a thread started beforehand, with a stack of its own, and gets 15 s: a
// lock the fault left held stops only the backtrace, not the report. After
// a stack overflow the faulting thread has a page of stack left, too little
// even for the report's head: the walker then writes the whole report.
#include <windows.h>
// dbghelp.h after windows.h, which it needs.
#include <cxxabi.h>
#include <dbghelp.h>
#include <signal.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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
  EXCEPTION_RECORD record;
} walk;

// The timeout: the host's thread, the bound.
HANDLE hostThread = nullptr;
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
  out.Wide(BaseName(path)).Text("+").Hex(address - reinterpret_cast<std::uintptr_t>(module));
}

// ---- The walker: dbghelp, on its own thread -------------------------------

// The program's own module, which dbghelp is not given (see Walk): its
// image as the walker found it.
IMAGEHLP_MODULEW64 programModule;

// A module as dbghelp knows it, or the program's.
bool ModuleInfo(DWORD64 address, IMAGEHLP_MODULEW64& module) {
  ZeroMemory(&module, sizeof module);
  module.SizeOfStruct = sizeof module;
  if (SymGetModuleInfoW64(GetCurrentProcess(), address, &module)) return true;
  if (programModule.BaseOfImage == 0 || address < programModule.BaseOfImage ||
      address >= programModule.BaseOfImage + programModule.ImageSize)
    return false;
  module = programModule;
  return true;
}

// The same, from dbghelp's list of modules: the walker takes no loader lock.
void WriteSymModule(Writer& out, DWORD64 address) {
  IMAGEHLP_MODULEW64 module;
  if (!ModuleInfo(address, module)) {
    out.Hex(static_cast<std::uintptr_t>(address)).Text(" (in no module)");
    return;
  }
  out.Wide(BaseName(module.ImageName))
      .Text("+")
      .Hex(static_cast<std::uintptr_t>(address - module.BaseOfImage));
}

// ---- Names from the image itself, where dbghelp has none ----------------
//
// Wine's dbghelp reads DWARF 4 but not the DWARF 5 that GCC 12 writes, and
// Windows' reads neither: the names then come from the image's COFF symbol
// table (mingw's linker keeps one unless the image is stripped), else from
// its export table. Both run on the walker only, which may allocate.

struct ImageNames {
  DWORD64 base = 0;
  // Every function has its symbol: the nearest one below an address is its
  // function. Exports name only some: the nearest is a guess, with its offset.
  bool exact = false;
  std::vector<std::pair<DWORD, std::string>> symbols;  // by RVA
};

bool ReadAt(HANDLE file, std::uint64_t offset, void* to, DWORD size) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  DWORD got = 0;
  return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
         ReadFile(file, to, size, &got, nullptr) && got == size;
}

void ReadCoffSymbols(const wchar_t* path, ImageNames& names) {
  HANDLE file =
      CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  IMAGE_DOS_HEADER dos;
  DWORD signature = 0;
  IMAGE_FILE_HEADER header;
  if (ReadAt(file, 0, &dos, sizeof dos) && dos.e_magic == IMAGE_DOS_SIGNATURE &&
      ReadAt(file, static_cast<DWORD>(dos.e_lfanew), &signature, sizeof signature) &&
      signature == IMAGE_NT_SIGNATURE &&
      ReadAt(file, static_cast<DWORD>(dos.e_lfanew) + 4, &header, sizeof header) &&
      header.PointerToSymbolTable && header.NumberOfSymbols &&
      header.NumberOfSymbols < (1u << 24)) {
    std::vector<IMAGE_SECTION_HEADER> sections(header.NumberOfSections);
    std::vector<IMAGE_SYMBOL> symbols(header.NumberOfSymbols);
    const std::uint64_t tableEnd =
        header.PointerToSymbolTable + std::uint64_t{header.NumberOfSymbols} * IMAGE_SIZEOF_SYMBOL;
    DWORD stringsSize = 0;
    std::vector<char> strings;
    bool ok =
        ReadAt(file,
               static_cast<DWORD>(dos.e_lfanew) + 4 + sizeof header + header.SizeOfOptionalHeader,
               sections.data(), static_cast<DWORD>(sections.size() * sizeof sections[0])) &&
        ReadAt(file, header.PointerToSymbolTable, symbols.data(),
               static_cast<DWORD>(symbols.size() * IMAGE_SIZEOF_SYMBOL));
    if (ok && ReadAt(file, tableEnd, &stringsSize, sizeof stringsSize) && stringsSize > 4 &&
        stringsSize < (1u << 28)) {
      strings.resize(stringsSize + 1);
      ok = ReadAt(file, tableEnd, strings.data(), stringsSize);
    }
    for (DWORD i = 0; ok && i < header.NumberOfSymbols; i += 1 + symbols[i].NumberOfAuxSymbols) {
      const IMAGE_SYMBOL& symbol = symbols[i];
      const bool function = (symbol.Type & 0x30) == (IMAGE_SYM_DTYPE_FUNCTION << 4);
      if (!function || symbol.SectionNumber < 1 || symbol.SectionNumber > header.NumberOfSections ||
          (symbol.StorageClass != IMAGE_SYM_CLASS_EXTERNAL &&
           symbol.StorageClass != IMAGE_SYM_CLASS_STATIC))
        continue;
      std::string name;
      if (symbol.N.Name.Short != 0)
        name.assign(reinterpret_cast<const char*>(symbol.N.ShortName),
                    strnlen(reinterpret_cast<const char*>(symbol.N.ShortName), 8));
      else if (symbol.N.Name.Long < strings.size())
        name = strings.data() + symbol.N.Name.Long;
      if (name.empty()) continue;
      names.symbols.emplace_back(sections[symbol.SectionNumber - 1].VirtualAddress + symbol.Value,
                                 std::move(name));
    }
  }
  CloseHandle(file);
}

void ReadExports(DWORD64 base, ImageNames& names) {
  const auto* image = reinterpret_cast<const unsigned char*>(static_cast<std::uintptr_t>(base));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return;
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE ||
      nt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_EXPORT)
    return;
  const IMAGE_DATA_DIRECTORY& directory =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (!directory.VirtualAddress || !directory.Size) return;
  const auto* exports =
      reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(image + directory.VirtualAddress);
  const auto* functions = reinterpret_cast<const DWORD*>(image + exports->AddressOfFunctions);
  const auto* nameRvas = reinterpret_cast<const DWORD*>(image + exports->AddressOfNames);
  const auto* ordinals = reinterpret_cast<const WORD*>(image + exports->AddressOfNameOrdinals);
  for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
    if (ordinals[i] >= exports->NumberOfFunctions) continue;
    const DWORD rva = functions[ordinals[i]];
    // A forwarder names another library's function.
    if (rva >= directory.VirtualAddress && rva < directory.VirtualAddress + directory.Size)
      continue;
    names.symbols.emplace_back(rva, reinterpret_cast<const char*>(image + nameRvas[i]));
  }
}

const ImageNames& NamesOf(DWORD64 base, const wchar_t* path) {
  static std::deque<ImageNames> read;
  for (const ImageNames& names : read)
    if (names.base == base) return names;
  ImageNames names;
  names.base = base;
  ReadCoffSymbols(path, names);
  names.exact = !names.symbols.empty();
  if (!names.exact) ReadExports(base, names);
  std::sort(names.symbols.begin(), names.symbols.end());
  read.push_back(std::move(names));
  return read.back();
}

// A symbol's name as the source writes it: without the 32-bit C decorations
// ("_f", "_f@12"), demangled, the standard strings by their short names.
std::string Readable(std::string name, bool fromCoff) {
#if !defined(_M_X64) && !defined(__x86_64__)
  if (fromCoff && !name.empty() && (name[0] == '_' || name[0] == '@')) {
    name.erase(0, 1);
    const std::size_t at = name.rfind('@');
    if (at != std::string::npos && at > 0 && at + 1 < name.size() &&
        name.find_first_not_of("0123456789", at + 1) == std::string::npos)
      name.erase(at);
  }
#else
  (void)fromCoff;
#endif
  if (name.rfind("_Z", 0) != 0) return name;
  int status = 0;
  char* plain = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  if (status != 0 || !plain) return name;
  std::string text(plain);
  std::free(plain);
  static const std::pair<const char*, const char*> kShort[] = {
      {"std::__cxx11::basic_string<wchar_t, std::char_traits<wchar_t>, std::allocator<wchar_t> >",
       "std::wstring"},
      {"std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >",
       "std::string"}};
  for (const auto& [longName, shortName] : kShort)
    for (std::size_t at; (at = text.find(longName)) != std::string::npos;)
      text.replace(at, std::char_traits<char>::length(longName), shortName);
  return text;
}

// The name of the function at an address from its module's own tables;
// false when they have none below it.
bool WriteImageName(Writer& out, DWORD64 address, const IMAGEHLP_MODULEW64& module) {
  const ImageNames& names = NamesOf(
      module.BaseOfImage, module.LoadedImageName[0] ? module.LoadedImageName : module.ImageName);
  const DWORD rva = static_cast<DWORD>(address - module.BaseOfImage);
  auto after = std::upper_bound(names.symbols.begin(), names.symbols.end(), rva,
                                [](DWORD a, const auto& symbol) { return a < symbol.first; });
  if (after == names.symbols.begin()) return false;
  const auto& symbol = *(after - 1);
  const std::string name = Readable(symbol.second, names.exact);
  out.Text(name.c_str(), name.size());
  if (!names.exact) out.Text("+").Hex(rva - symbol.first);
  return true;
}

// "  #0 CrashNull_Execute at /src/fx_crash.cpp:43 (fx_crash.dll+0x19f5)".
void WriteSymFrame(Writer& out, int index, DWORD64 pc, bool activation) {
  HANDLE process = GetCurrentProcess();
  // A return address points past its call: look up the call itself.
  const DWORD64 lookup = activation ? pc : pc - 1;
  out.Text("  #").Decimal(index).Text(" ");
  constexpr DWORD kNameLength = 512;
  union {
    SYMBOL_INFOW info;
    char bytes[sizeof(SYMBOL_INFOW) + kNameLength * sizeof(wchar_t)];
  } symbol;
  ZeroMemory(&symbol, sizeof symbol);
  symbol.info.SizeOfStruct = sizeof(SYMBOL_INFOW);
  symbol.info.MaxNameLen = kNameLength;
  DWORD64 displacement = 0;
  if (SymFromAddrW(process, lookup, &displacement, &symbol.info)) {
    symbol.info.Name[symbol.info.NameLen < kNameLength ? symbol.info.NameLen : kNameLength - 1] =
        L'\0';
    out.Wide(symbol.info.Name);
  } else {
    IMAGEHLP_MODULEW64 module;
    if (!ModuleInfo(lookup, module) || !WriteImageName(out, lookup, module)) out.Text("??");
  }
  IMAGEHLP_LINEW64 line;
  ZeroMemory(&line, sizeof line);
  line.SizeOfStruct = sizeof line;
  DWORD column = 0;
  if (SymGetLineFromAddrW64(process, lookup, &column, &line) && line.FileName)
    out.Text(" at ").Wide(line.FileName).Text(":").Decimal(line.LineNumber);
  out.Text(" (");
  WriteSymModule(out, pc);
  out.Text(")\n");
  out.Flush();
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
  SymSetOptions(SymGetOptions() | SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS | SYMOPT_LOAD_LINES |
                SYMOPT_FAIL_CRITICAL_ERRORS | SYMOPT_NO_PROMPTS);
  if (!SymInitializeW(process, nullptr, FALSE)) {
    if (walk.label) out.Text(walk.label).Hex(static_cast<std::uintptr_t>(Pc(walk.context)));
    if (walk.label) out.Text("\n");
    out.Text("backtrace:     none (dbghelp could not read the process's modules)\n");
    return;
  }
  // Every module with its symbols, but the program's without: Wine's
  // dbghelp faults on some of a large program's debug information, and the
  // program's frames are the host's, which its symbol table names enough.
  const HMODULE program = GetModuleHandleW(nullptr);
  const HANDLE modules = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, GetCurrentProcessId());
  if (modules != INVALID_HANDLE_VALUE) {
    MODULEENTRY32W entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Module32FirstW(modules, &entry); more; more = Module32NextW(modules, &entry)) {
      if (entry.hModule != program) {
        SymLoadModuleExW(process, nullptr, entry.szExePath, nullptr,
                         reinterpret_cast<std::uintptr_t>(entry.modBaseAddr), entry.modBaseSize,
                         nullptr, 0);
        continue;
      }
      ZeroMemory(&programModule, sizeof programModule);
      programModule.SizeOfStruct = sizeof programModule;
      programModule.BaseOfImage = reinterpret_cast<std::uintptr_t>(entry.modBaseAddr);
      programModule.ImageSize = entry.modBaseSize;
      lstrcpynW(programModule.ImageName, entry.szExePath,
                sizeof programModule.ImageName / sizeof programModule.ImageName[0]);
    }
    CloseHandle(modules);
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
    WriteSymModule(out, walked[first]);
    out.Text("\n");
  }
  out.Text("backtrace:\n");
  int index = 0;
  for (int i = first; i < count && index < kMaxWritten; ++i)
    WriteSymFrame(out, index++, walked[i], i == 0);
  if (count - first > kMaxWritten)
    out.Text("  (").Decimal(count - first - kMaxWritten).Text(" frames more)\n");
  SymCleanup(process);
}

void WalkAndReport() {
  Walk();
  if (walk.whole) {
    Writer out(2);
    out.Text("The process ends with status ")
        .Decimal(kCrashStatus)
        .Text(": plug-in code crashed.\n");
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
                    bool skipOwn) {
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
  out.Text("The process ends with status ").Decimal(kCrashStatus).Text(": plug-in code crashed.\n");
  out.Flush();
  // No library's detach code runs after a crash.
  TerminateProcess(GetCurrentProcess(), kCrashStatus);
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
  if (guard::depth.load(std::memory_order_acquire) == 0) {
    // Not plug-in code: as before.
    return previousFilter ? previousFilter(pointers) : EXCEPTION_CONTINUE_SEARCH;
  }
  ClaimReport();
  const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
  Writer out(2);
  guard::WriteHeading(out, guard::Report::kCrashed);
  WriteException(out, record);
  out.Text("\n");
  guard::WriteCalls(out);
  out.Text("fault at:      ");
  WriteModule(out, reinterpret_cast<std::uintptr_t>(record.ExceptionAddress));
  out.Text("\n");
  WriteBacktrace(out, *pointers->ContextRecord, ThisThread(), nullptr, false);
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
  SetEvent(walkAsked);
  HANDLE waits[] = {walkDone, walker};
  const DWORD got = WaitForMultipleObjects(2, waits, FALSE, 15000);
  if (got != WAIT_OBJECT_0 || walkFaulted.load()) {
    SuspendThread(walker);
    static_assert(kCrashStatus == 70, "the text below says 70");
    static const char kCut[] =
        "backtrace:     cut short (the report took longer than 15 s, or faulted)\n"
        "The process ends with status 70: plug-in code crashed.\n";
    DWORD wrote = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), kCut, sizeof kCut - 1, &wrote, nullptr);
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
  const std::int64_t bound = guard::timeoutNanoseconds.load();
  guard::WriteHeading(out, guard::Report::kTimedOut);
  out.Text("still running after ").Decimal(bound / 1000000000).Text(".");
  out.Decimal(bound / 100000000 % 10).Text(" s (--timeout)\n");
  guard::WriteCalls(out);
  if (context.ContextFlags)
    WriteBacktrace(out, context, hostThread, "running at:    ", false);
  else
    out.Text("backtrace:     none (the host's thread's registers could not be read)\n");
  out.Text("The process ends with status ")
      .Decimal(kTimeoutStatus)
      .Text(": plug-in code ran past its time.\n");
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
