// The symboliser on Linux: elfutils' libdwfl over a process's module map,
// the modules' symbol tables and their DWARF line tables.
#include <elfutils/libdwfl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "demangle.h"
#include "symbols.h"

namespace binary {

// dwfl can be set while ready is false, when the session opened but the modules could not be read.
// Lookups therefore test ready, and the destructor tests dwfl.
struct Symbols::State {
  Dwfl* dwfl = nullptr;
  bool ready = false;
};

namespace {

// "/usr/lib/libm.so.6" gives "libm.so.6"; a name without a slash comes back whole.
std::string BaseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

}  // namespace

namespace {

// Takes the place of libdwfl's search for separate debug files: -1 tells it that none was found.
int NoDebugInformation(Dwfl_Module*, void**, const char*, Dwarf_Addr, const char*, const char*,
                       GElf_Word, char**) {
  return -1;
}

}  // namespace

Symbols::Symbols(Names names) : Symbols(::getpid(), names) {}

Symbols::Symbols(pid_t process, Names names) : state_(new State) {
  // libdwfl keeps the pointer to these callbacks for as long as the session lives, so they must be
  // static.
  static const Dwfl_Callbacks withDebugInformation = {
      dwfl_linux_proc_find_elf, dwfl_standard_find_debuginfo, nullptr, nullptr};
  static const Dwfl_Callbacks filesOnly = {dwfl_linux_proc_find_elf, NoDebugInformation, nullptr,
                                           nullptr};
  state_->dwfl =
      dwfl_begin(names == Names::WithDebugInformation ? &withDebugInformation : &filesOnly);
  // The order matters: the modules are reported into an open session, and the report is then
  // closed before any lookup. Both calls return 0 on success.
  state_->ready = state_->dwfl && dwfl_linux_proc_report(state_->dwfl, process) == 0 &&
                  dwfl_report_end(state_->dwfl, nullptr, nullptr) == 0;
}

// Ends the session that Session() hands out, so that pointer must not be used afterwards.
Symbols::~Symbols() {
  if (state_->dwfl) dwfl_end(state_->dwfl);
}

bool Symbols::Ready() const { return state_->ready; }

Dwfl* Symbols::Session() const { return state_->dwfl; }

Location Symbols::ModuleAt(std::uintptr_t address) const {
  Location out;
  Dwfl_Module* module = state_->ready ? dwfl_addrmodule(state_->dwfl, address) : nullptr;
  if (!module) return out;
  out.inModule = true;
  const char* file = nullptr;
  const char* name =
      dwfl_module_info(module, nullptr, nullptr, nullptr, nullptr, nullptr, &file, nullptr);
  Dwarf_Addr bias = 0;
  // Called for the bias alone, the difference between addresses in the process and those in the
  // file. With a bias of 0x7f0000000000, address 0x7f0000001130 is 0x1130 in the file.
  dwfl_module_getelf(module, &bias);
  out.base = bias;
  out.module = BaseName(name ? name : file ? file : "?");
  return out;
}

Location Symbols::At(std::uintptr_t address) const { return At(address, true); }

std::string Symbols::ModuleFile(std::uintptr_t address) const {
  Dwfl_Module* module = state_->ready ? dwfl_addrmodule(state_->dwfl, address) : nullptr;
  if (!module) return std::string();
  const char* file = nullptr;
  const char* name =
      dwfl_module_info(module, nullptr, nullptr, nullptr, nullptr, nullptr, &file, nullptr);
  return name ? name : file ? file : "";
}

Location Symbols::At(std::uintptr_t address, bool sourceLines) const {
  Location out = ModuleAt(address);
  if (!out.inModule) return out;
  // ModuleAt has already found a module here, which also means the session is ready, so this
  // second lookup needs no test.
  Dwfl_Module* module = dwfl_addrmodule(state_->dwfl, address);
  GElf_Off symbolOffset = 0;
  GElf_Sym symbol;
  // libdwfl fills in the offset and the symbol, but only the returned name is used.
  if (const char* function = dwfl_module_addrinfo(module, address, &symbolOffset, &symbol, nullptr,
                                                  nullptr, nullptr)) {
    out.named = true;
    out.function = DemangledName(function);
  }
  // Leaves before the line lookup, the step that may have to load debug information.
  if (!sourceLines) return out;
  if (Dwfl_Line* source = dwfl_module_getsrc(module, address)) {
    int number = 0;
    if (const char* path = dwfl_lineinfo(source, nullptr, &number, nullptr, nullptr, nullptr)) {
      out.sourced = true;
      out.sourceFile = path;
      out.line = number;
    }
  }
  return out;
}

}  // namespace binary
