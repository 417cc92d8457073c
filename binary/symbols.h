// Naming an address of a process: the function, the source line and the
// module it lies in, as a backtrace or a thread's description gives them.
// Linux reads the process through elfutils' libdwfl, its own or another's
// from outside (symbols_posix.cpp); Windows reads its own through dbghelp,
// and through the image's own COFF symbols or exports where dbghelp has no
// name (symbols_win.cpp). Names are text as the system gives it: UTF-8 on
// Linux, UTF-16 on Windows. A symboliser allocates: it is not for a signal
// handler, nor for a thread that faulted.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#if !defined(_WIN32)
#include <sys/types.h>
struct Dwfl;
#endif

namespace binary {

#if defined(_WIN32)
using SymbolText = std::wstring;
#else
using SymbolText = std::string;
#endif

// What an address is. A return address points past its call: callers look
// up the address before it to name the call.
struct Location {
  bool inModule = false;
  SymbolText module;        // its module's file name, without the folder
  std::uintptr_t base = 0;  // what module offsets count from (Linux: the load bias)
  // The function, demangled, when a symbol names it.
  bool named = false;
  SymbolText function;
  // Windows: a guess, named by the nearest export below it, exportOffset
  // bytes before it.
  bool nearestExport = false;
  std::uintptr_t exportOffset = 0;
  // The source line, where the module's debug information gives it.
  bool sourced = false;
  SymbolText sourceFile;
  int line = 0;
};

class Symbols {
 public:
  // How far names are looked for. FilesOnly: the names the modules' files
  // give the system's own reader (Linux: their symbol tables, as the loader
  // names them; Windows: dbghelp's). WithDebugInformation: besides, debug
  // information wherever it lies (Linux: in separate files too), and on
  // Windows the image's own COFF symbols or exports where dbghelp has no
  // name.
  enum class Names { FilesOnly, WithDebugInformation };

  // The modules of this process. Windows: one at a time, dbghelp keeping
  // one session per process.
  explicit Symbols(Names names);
#if !defined(_WIN32)
  // The modules of another process, read from outside (a crashed one stays
  // as its fault left it).
  Symbols(pid_t process, Names names);
#endif
  ~Symbols();
  Symbols(const Symbols&) = delete;
  Symbols& operator=(const Symbols&) = delete;

  // False when the process's modules could not be read.
  bool Ready() const;
  Location At(std::uintptr_t address) const;
#if !defined(_WIN32)
  // The same, with the source line looked up only where sourceLines says:
  // a system library's lines cost the reading of its separate, compressed
  // debug information.
  Location At(std::uintptr_t address, bool sourceLines) const;
  // The file of the module at that address, as the process's map names it;
  // empty outside every module.
  std::string ModuleFile(std::uintptr_t address) const;
#endif
  // The module alone, which is cheaper.
  Location ModuleAt(std::uintptr_t address) const;

#if !defined(_WIN32)
  // libdwfl's session, for unwinding a thread of the process.
  Dwfl* Session() const;
#endif

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace binary
