// The symboliser on Windows: dbghelp over this process's modules (the
// program's own aside), and the image's COFF symbol table or its exports
// where dbghelp has no name.
//
// Wine's dbghelp reads DWARF 4 but not the DWARF 5 that GCC 12 writes, and
// Windows' reads neither: the names then come from the image's COFF symbol
// table (mingw's linker keeps one unless the image is stripped), else from
// its export table.
#include <windows.h>
// After windows.h, which they need.
#include <dbghelp.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "demangle.h"
#include "pe_file.h"
#include "symbols.h"

namespace binary {

namespace {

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
  return WithShortStrings(DemangledName(name.c_str()));
}

std::wstring Wide(const std::string& text) {
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(n > 0 ? n : 0, L'\0');
  if (n > 0)
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
  return out;
}

const wchar_t* BaseName(const wchar_t* path) {
  const wchar_t* name = path;
  for (const wchar_t* p = path; *p; ++p)
    if (*p == L'\\' || *p == L'/') name = p + 1;
  return name;
}

// A source file's path as its debug information gives it. dbghelp joins a
// relative path to its unit's compilation directory; Wine's then makes a
// path still relative after that (a unit whose directory is ".", as in
// Wine's own libraries) absolute against the process's current directory,
// which has nothing to do with it: "dlls/ntdll/thread.c" would read
// "Z:\folder\of\the\run\dlls\ntdll\thread.c", a file that is not there.
// A path that names a file is kept as it is; one joined to the current
// directory that names none is shown as given.
std::wstring SourcePath(const std::wstring& path) {
  if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return path;
  wchar_t current[MAX_PATH];
  const DWORD n = GetCurrentDirectoryW(MAX_PATH, current);
  if (n == 0 || n >= MAX_PATH) return path;
  std::wstring folder(current, n);
  if (folder.back() != L'\\') folder += L'\\';
  if (path.size() <= folder.size() || _wcsnicmp(path.c_str(), folder.c_str(), folder.size()) != 0)
    return path;
  std::wstring given = path.substr(folder.size());
  std::replace(given.begin(), given.end(), L'\\', L'/');
  return given;
}

}  // namespace

struct Symbols::State {
  bool ready = false;
  Names names;
  // The program's own module, which dbghelp is not given: its image as
  // Toolhelp lists it.
  IMAGEHLP_MODULEW64 program{};
  std::deque<ImageNames> read;

  // A module as dbghelp knows it, or the program's.
  bool ModuleInfo(DWORD64 address, IMAGEHLP_MODULEW64& module) const {
    ZeroMemory(&module, sizeof module);
    module.SizeOfStruct = sizeof module;
    if (SymGetModuleInfoW64(GetCurrentProcess(), address, &module)) return true;
    if (program.BaseOfImage == 0 || address < program.BaseOfImage ||
        address >= program.BaseOfImage + program.ImageSize)
      return false;
    module = program;
    return true;
  }

  const ImageNames& NamesOf(DWORD64 base, const wchar_t* path) {
    for (const ImageNames& names : read)
      if (names.base == base) return names;
    ImageNames names;
    names.base = base;
    ReadCoffSymbols(path, names);
    names.exact = !names.symbols.empty();
    if (!names.exact)
      names.symbols =
          PeImage::OfModule(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(base)))
              .ExportedFunctions();
    std::sort(names.symbols.begin(), names.symbols.end());
    read.push_back(std::move(names));
    return read.back();
  }
};

Symbols::Symbols(Names names) : state_(new State) {
  state_->names = names;
  const HANDLE process = GetCurrentProcess();
  SymSetOptions(SymGetOptions() | SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS | SYMOPT_LOAD_LINES |
                SYMOPT_FAIL_CRITICAL_ERRORS | SYMOPT_NO_PROMPTS);
  if (!SymInitializeW(process, nullptr, FALSE)) return;
  state_->ready = true;
  // Every module with its symbols, but the program's without: Wine's
  // dbghelp faults on some of a large program's debug information, and the
  // program's frames are the host's, which its symbol table names enough.
  const HMODULE program = GetModuleHandleW(nullptr);
  const HANDLE modules = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, GetCurrentProcessId());
  if (modules == INVALID_HANDLE_VALUE) return;
  MODULEENTRY32W entry;
  entry.dwSize = sizeof entry;
  for (BOOL more = Module32FirstW(modules, &entry); more; more = Module32NextW(modules, &entry)) {
    if (entry.hModule != program) {
      SymLoadModuleExW(process, nullptr, entry.szExePath, nullptr,
                       reinterpret_cast<std::uintptr_t>(entry.modBaseAddr), entry.modBaseSize,
                       nullptr, 0);
      continue;
    }
    IMAGEHLP_MODULEW64& own = state_->program;
    ZeroMemory(&own, sizeof own);
    own.SizeOfStruct = sizeof own;
    own.BaseOfImage = reinterpret_cast<std::uintptr_t>(entry.modBaseAddr);
    own.ImageSize = entry.modBaseSize;
    lstrcpynW(own.ImageName, entry.szExePath, sizeof own.ImageName / sizeof own.ImageName[0]);
  }
  CloseHandle(modules);
}

Symbols::~Symbols() {
  if (state_->ready) SymCleanup(GetCurrentProcess());
}

bool Symbols::Ready() const { return state_->ready; }

Location Symbols::ModuleAt(std::uintptr_t address) const {
  Location out;
  IMAGEHLP_MODULEW64 module;
  if (!state_->ready || !state_->ModuleInfo(address, module)) return out;
  out.inModule = true;
  out.module = BaseName(module.ImageName);
  out.base = static_cast<std::uintptr_t>(module.BaseOfImage);
  return out;
}

Location Symbols::At(std::uintptr_t address) const {
  Location out = ModuleAt(address);
  if (!state_->ready) return out;
  const HANDLE process = GetCurrentProcess();
  constexpr DWORD kNameLength = 512;
  union {
    SYMBOL_INFOW info;
    char bytes[sizeof(SYMBOL_INFOW) + kNameLength * sizeof(wchar_t)];
  } symbol;
  ZeroMemory(&symbol, sizeof symbol);
  symbol.info.SizeOfStruct = sizeof(SYMBOL_INFOW);
  symbol.info.MaxNameLen = kNameLength;
  DWORD64 displacement = 0;
  IMAGEHLP_MODULEW64 module;
  if (SymFromAddrW(process, address, &displacement, &symbol.info)) {
    symbol.info.Name[symbol.info.NameLen < kNameLength ? symbol.info.NameLen : kNameLength - 1] =
        L'\0';
    out.named = true;
    out.function = symbol.info.Name;
  } else if (state_->names == Names::WithDebugInformation && state_->ModuleInfo(address, module)) {
    const ImageNames& names = state_->NamesOf(
        module.BaseOfImage, module.LoadedImageName[0] ? module.LoadedImageName : module.ImageName);
    const DWORD rva = static_cast<DWORD>(address - module.BaseOfImage);
    auto after = std::upper_bound(names.symbols.begin(), names.symbols.end(), rva,
                                  [](DWORD a, const auto& entry) { return a < entry.first; });
    if (after != names.symbols.begin()) {
      const auto& entry = *(after - 1);
      out.named = true;
      out.function = Wide(Readable(entry.second, names.exact));
      out.nearestExport = !names.exact;
      out.exportOffset = rva - entry.first;
    }
  }
  IMAGEHLP_LINEW64 line;
  ZeroMemory(&line, sizeof line);
  line.SizeOfStruct = sizeof line;
  DWORD column = 0;
  if (SymGetLineFromAddrW64(process, address, &column, &line) && line.FileName) {
    out.sourced = true;
    out.sourceFile = SourcePath(line.FileName);
    out.line = static_cast<int>(line.LineNumber);
  }
  return out;
}

}  // namespace binary
