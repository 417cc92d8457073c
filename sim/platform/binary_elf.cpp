// Reading ELF libraries (through binary's ELF reader, elfutils' libelf): the
// kind of a file, what a library needs and where the loader looked for it,
// what it exports.
#include <dlfcn.h>
#include <link.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "binary/elf_file.h"
#include "platform/binary.h"
#include "platform/text.h"

namespace sim {

namespace {

using binary::ElfFile;

std::string FolderOf(const std::string& file) {
  const std::string::size_type slash = file.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : file.substr(0, slash);
}

std::string WithoutTrailingSlash(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// A search path's folders ("a:b", as RUNPATH and LD_LIBRARY_PATH write them),
// $ORIGIN made the folder of the file that carries it, an empty entry the
// working folder as the loader takes it. $LIB and $PLATFORM stay as
// written: what they stand for is the loader's to know.
std::vector<std::string> Folders(const std::vector<std::string>& paths, const std::string& origin) {
  std::vector<std::string> out;
  for (const std::string& path : paths) {
    std::string::size_type start = 0;
    while (start <= path.size()) {
      std::string::size_type end = path.find_first_of(":;", start);
      if (end == std::string::npos) end = path.size();
      std::string folder = path.substr(start, end - start);
      for (const char* name : {"${ORIGIN}", "$ORIGIN"})
        for (std::string::size_type at = folder.find(name); at != std::string::npos;
             at = folder.find(name, at + origin.size()))
          folder.replace(at, std::strlen(name), origin);
      out.push_back(folder.empty() ? std::string(".") : WithoutTrailingSlash(folder));
      start = end + 1;
    }
  }
  return out;
}

std::wstring Listed(const std::vector<std::string>& folders) {
  std::wstring out;
  for (const std::string& folder : folders) out += (out.empty() ? L"" : L", ") + FromUtf8(folder);
  return out;
}

bool Contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// The folders the loader searches for the program's own libraries, in its
// order, as the loader itself tells them (folders that do not exist left out).
std::vector<std::string> LoaderSearchList() {
  std::vector<std::string> out;
  void* program = dlopen(nullptr, RTLD_LAZY);
  if (!program) return out;
  Dl_serinfo size;
  if (dlinfo(program, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
    std::vector<unsigned char> buffer(size.dls_size);
    auto* info = reinterpret_cast<Dl_serinfo*>(buffer.data());
    *info = size;
    if (dlinfo(program, RTLD_DI_SERINFOSIZE, info) == 0 &&
        dlinfo(program, RTLD_DI_SERINFO, info) == 0)
      for (unsigned i = 0; i < info->dls_cnt; ++i)
        if (info->dls_serpath[i].dls_name)
          out.push_back(WithoutTrailingSlash(info->dls_serpath[i].dls_name));
  }
  dlclose(program);
  return out;
}

// The system's own folders, the last the loader searches: its list for the
// program less what the program's RPATH and RUNPATH and LD_LIBRARY_PATH put
// in front of them.
std::vector<std::string> SystemFolders(const std::vector<std::string>& libraryPath) {
  char self[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  std::vector<std::string> programs;
  if (length > 0) {
    const std::string exe(self, static_cast<size_t>(length));
    const ElfFile program(exe);
    programs = Folders(program.DynamicStrings(DT_RPATH), FolderOf(exe));
    for (const std::string& folder : Folders(program.DynamicStrings(DT_RUNPATH), FolderOf(exe)))
      programs.push_back(folder);
  }
  std::vector<std::string> out;
  for (const std::string& folder : LoaderSearchList())
    if (!Contains(programs, folder) && !Contains(libraryPath, folder)) out.push_back(folder);
  return out;
}

const char* MachineName(GElf_Half machine) {
  switch (machine) {
    case EM_386:
      return "x86";
    case EM_X86_64:
      return "x86-64";
    case EM_ARM:
      return "ARM";
    case EM_AARCH64:
      return "AArch64";
    case EM_PPC:
      return "PowerPC";
    case EM_PPC64:
      return "PowerPC 64";
    case EM_S390:
      return "IBM Z";
    case EM_MIPS:
      return "MIPS";
    case EM_RISCV:
      return "RISC-V";
    case EM_SPARC:
      return "SPARC";
    case EM_SPARCV9:
      return "SPARC V9";
    case EM_IA_64:
      return "Itanium";
    case EM_LOONGARCH:
      return "LoongArch";
    default:
      return nullptr;
  }
}

std::wstring Machine(GElf_Half machine) {
  const char* name = MachineName(machine);
  return name ? FromUtf8(name) : L"machine " + std::to_wstring(machine);
}

// Two machines of one family, its 32-bit and its 64-bit kind.
bool OneFamily(GElf_Half a, GElf_Half b) {
  const auto family = [](GElf_Half m) -> int {
    switch (m) {
      case EM_386:
      case EM_X86_64:
        return 1;
      case EM_ARM:
      case EM_AARCH64:
        return 2;
      case EM_PPC:
      case EM_PPC64:
        return 3;
      case EM_SPARC:
      case EM_SPARCV9:
        return 4;
      default:
        return 100 + m;
    }
  };
  return family(a) == family(b);
}

const wchar_t* Bits(unsigned char elfClass) {
  return elfClass == ELFCLASS64 ? L"64-bit" : elfClass == ELFCLASS32 ? L"32-bit" : L"unknown-bit";
}

// Where the loader looks for the libraries a library needs, in its order
// (ld.so(8)): its RPATH when it has no RUNPATH, LD_LIBRARY_PATH, its
// RUNPATH, the cache, the system's folders.
class Search {
 public:
  Search(const ElfFile& library, const std::string& file,
         const std::vector<std::string>& libraryPath, const std::vector<std::string>& system)
      : libraryPath_(libraryPath), system_(system) {
    runpath_ = Folders(library.DynamicStrings(DT_RUNPATH), FolderOf(file));
    if (runpath_.empty()) rpath_ = Folders(library.DynamicStrings(DT_RPATH), FolderOf(file));
  }

  // The file the loader would take for a name, the cache aside; empty when
  // none of the folders holds it.
  std::string Find(const std::string& name) const {
    for (const std::vector<std::string>* folders : {&rpath_, &libraryPath_, &runpath_, &system_})
      for (const std::string& folder : *folders) {
        const std::string candidate = folder + "/" + name;
        if (::access(candidate.c_str(), F_OK) == 0) return candidate;
      }
    return std::string();
  }

  // whose: the library's name in the text ("the plug-in's").
  std::wstring Described(const std::wstring& whose) const {
    std::wstring out;
    const auto add = [&out](const std::wstring& text) {
      out += (out.empty() ? L"" : L", ") + text;
    };
    if (!rpath_.empty()) add(whose + L" RPATH (" + Listed(rpath_) + L")");
    if (!libraryPath_.empty()) add(L"LD_LIBRARY_PATH (" + Listed(libraryPath_) + L")");
    if (!runpath_.empty()) add(whose + L" RUNPATH (" + Listed(runpath_) + L")");
    add(L"the system's library cache (/etc/ld.so.cache)");
    if (!system_.empty()) add(L"the system's folders (" + Listed(system_) + L")");
    return out;
  }

 private:
  std::vector<std::string> rpath_, runpath_;
  const std::vector<std::string>& libraryPath_;
  const std::vector<std::string>& system_;
};

}  // namespace

std::wstring WrongKindOfLibrary(const std::wstring& path) {
  const ElfFile file(NameToSystem(path));
  GElf_Ehdr header;
  if (!file.Header(header)) {
    // A PE file: "MZ", and at the offset its DOS header gives, "PE\0\0".
    size_t size = 0;
    const unsigned char* bytes = file.Bytes(size);
    if (!bytes || size < 0x40 || bytes[0] != 'M' || bytes[1] != 'Z') return std::wstring();
    const size_t pe =
        bytes[0x3c] | bytes[0x3d] << 8 | bytes[0x3e] << 16 | static_cast<size_t>(bytes[0x3f]) << 24;
    if (pe > size - 4 || std::memcmp(bytes + pe, "PE\0\0", 4) != 0) return std::wstring();
    return L"it is a Windows DLL, not a Linux library";
  }
  // This host's own kind is its program's.
  static const struct Host {
    bool known = false;
    GElf_Ehdr header{};
    Host() { known = ElfFile("/proc/self/exe").Header(header); }
  } host;
  if (!host.known) return std::wstring();
  const unsigned char fileClass = header.e_ident[EI_CLASS];
  const unsigned char hostClass = host.header.e_ident[EI_CLASS];
  const bool sameMachine = header.e_machine == host.header.e_machine;
  if (fileClass != hostClass) {
    if (OneFamily(header.e_machine, host.header.e_machine))
      return std::wstring(L"it is a ") + Bits(fileClass) + L" ELF library; this host is " +
             Bits(hostClass);
    return std::wstring(L"it is a ") + Bits(fileClass) + L" ELF library for " +
           Machine(header.e_machine) + L"; this host is " + Bits(hostClass) + L" " +
           Machine(host.header.e_machine);
  }
  if (!sameMachine)
    return L"it is an ELF library for " + Machine(header.e_machine) + L"; this host is " +
           Machine(host.header.e_machine);
  return std::wstring();
}

std::wstring MissingNeededLibrary(const std::wstring& path, const std::wstring& loaderWords) {
  // The loader names what it could not open first: "libfoo.so: cannot open
  // shared object file: No such file or directory".
  const std::string words = NameToSystem(loaderWords);
  const std::string::size_type colon = words.find(": cannot open shared object file");
  if (colon == std::string::npos || colon == 0) return std::wstring();
  const std::string missing = words.substr(0, colon);
  const std::string file = NameToSystem(path);
  if (missing == file || missing == "./" + file) return std::wstring();  // the plug-in's own file
  const std::wstring notFound = L", which the system loader did not find (" + loaderWords + L")";
  if (missing.find('/') != std::string::npos)  // named by its path: nothing searched
    return L"it needs " + FromUtf8(missing) + notFound;

  std::vector<std::string> libraryPath;
  if (getauxval(AT_SECURE) == 0)
    if (const char* value = std::getenv("LD_LIBRARY_PATH"); value && *value)
      libraryPath = Folders({value}, ".");
  const std::vector<std::string> system = SystemFolders(libraryPath);

  // The library that needs it: the plug-in, or one it needs, found as the
  // loader finds it (the cache aside, which only the loader reads).
  struct Needer {
    std::string file;
    std::vector<std::string> through;  // the libraries that lead to it
  };
  std::vector<Needer> queue{{file, {}}};
  std::vector<std::string> seen{file};
  for (size_t next = 0; next < queue.size() && next < 64; ++next) {
    const Needer needer = queue[next];
    const ElfFile library(needer.file);
    const Search search(library, needer.file, libraryPath, system);
    const std::vector<std::string> needs = library.DynamicStrings(DT_NEEDED);
    if (Contains(needs, missing)) {
      std::wstring out = L"it needs ";
      for (const std::string& name : needer.through) out += FromUtf8(name) + L", which needs ";
      const std::wstring whose =
          needer.through.empty() ? L"the plug-in's" : FromUtf8(needer.through.back()) + L"'s";
      return out + FromUtf8(missing) + notFound + L"; the loader searched, in order: " +
             search.Described(whose);
    }
    for (const std::string& name : needs) {
      if (void* loaded = dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD)) {
        dlclose(loaded);  // mapped already: the loader takes that one, and so has what it needs
        continue;
      }
      const std::string found = search.Find(name);
      if (found.empty() || Contains(seen, found)) continue;
      seen.push_back(found);
      std::vector<std::string> through = needer.through;
      through.push_back(name);
      queue.push_back({found, through});
    }
  }
  // Needed through a library found only through the cache, say.
  return L"it needs " + FromUtf8(missing) + L" (through another library it needs)" + notFound +
         L"; the loader searched the RPATH or RUNPATH of the library that needs it, " +
         (libraryPath.empty() ? L"" : L"LD_LIBRARY_PATH (" + Listed(libraryPath) + L"), ") +
         L"the system's library cache (/etc/ld.so.cache) and the system's folders (" +
         Listed(system) + L")";
}

std::vector<std::string> FileExports(const std::wstring& path) {
  return ElfFile(NameToSystem(path)).DefinedSymbols();
}

}  // namespace sim
