// Loading plug-in libraries on ELF systems.
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string_view>
#include <unordered_map>

#include "platform/binary.h"
#include "platform/library.h"
#include "platform/text.h"

namespace sim {
namespace {

// dlopen takes a bare file name as a search in the library path; a plug-in is
// always a file, so a name without a folder means the working folder. The
// name's bytes are the system's, escaped ones included (NameToSystem).
std::string FileArgument(const std::wstring& path) {
  std::string file = NameToSystem(path);
  if (file.find('/') == std::string::npos) file = "./" + file;
  return file;
}

std::wstring LastDlError() {
  const char* reason = dlerror();
  return reason ? FromUtf8(reason) : std::wstring(L"unknown dynamic loader error");
}

// ---- Static initializers that throw ----------------------------------------
//
// An exception that leaves a static initializer ends the process: C++ calls
// std::terminate from the search for a handler, before anything unwinds. So
// for the length of a load the host's terminate handler stands in; for an
// exception on the loading thread it jumps back into OpenLibrary instead.
// The loader's frames it jumps over never finish: the library stays mapped
// with its initializers marked as run, and the loader's lock stays held by
// this thread (which may still load; other threads' dlopen, dlsym and
// thread_local destructors wait for it forever).

// Back into OpenWatched, over the loader's frames.
struct JumpBack : InitializerWatch {
  sigjmp_buf back;
  void Leave() override { siglongjmp(back, 1); }
};

// dlopen with the watch on; thrown is what a static initializer threw.
void* OpenWatched(const std::string& file, int flags, std::wstring& thrown) {
  JumpBack watch;
  void* volatile handle = nullptr;
  if (sigsetjmp(watch.back, 0) == 0) handle = dlopen(file.c_str(), flags);
  thrown = watch.thrown;
  return handle;
}

// Files whose library stayed half built, by name and by identity: the loader
// gives the mapped library back for either (a rebuilt file of that name, a
// hard link to it), without running its initializers again.
struct HalfBuilt {
  std::string file;
  dev_t device;
  ino_t inode;
};
std::vector<HalfBuilt>& HalfBuiltLibraries() {
  static std::vector<HalfBuilt> libraries;
  return libraries;
}

bool LeftHalfBuilt(const std::string& file) {
  // Almost always none: no look at the file for nothing.
  if (HalfBuiltLibraries().empty()) return false;
  struct stat status;
  const bool known = ::stat(file.c_str(), &status) == 0;
  for (const HalfBuilt& library : HalfBuiltLibraries())
    if (library.file == file ||
        (known && library.device == status.st_dev && library.inode == status.st_ino))
      return true;
  return false;
}

void RememberHalfBuilt(const std::string& file) {
  struct stat status;
  if (::stat(file.c_str(), &status) != 0) status = {};
  HalfBuiltLibraries().push_back({file, status.st_dev, status.st_ino});
}

// ---- The loader's list of loaded objects -----------------------------------
//
// Whether a library stays mapped after its close, read from the loader's own
// list (dl_iterate_phdr) rather than by opening the file again. The loader
// lists a library under the name it was first opened by: the host's name for
// the file, or, when the file was mapped already under another name (a hard
// link, another program's open), that other name, which the host notes as it
// opens the file.

struct ListedAs {
  std::string name;
  ElfW(Addr) base;
};
// File argument -> the loader's entry for it, where its name differs.
std::unordered_map<std::string, ListedAs>& OtherNames() {
  static std::unordered_map<std::string, ListedAs> names;
  return names;
}

struct Sought {
  const std::wstring* path = nullptr;
  ElfW(Addr) base = 0;              // where the sought library was mapped, 0 for unknown
  bool named = false;               // file and other below are made
  std::string file;                 // the path as the loader was given it
  const ListedAs* other = nullptr;  // the loader's other name for it, if any
};

int FindListed(struct dl_phdr_info* info, size_t, void* data) {
  Sought& sought = *static_cast<Sought*>(data);
  if (!info->dlpi_name) return 0;
  // Only what lies where the library lay can be it: the name is made for
  // that alone, so the usual unload, which finds nothing there, makes none.
  if (sought.base != 0 && info->dlpi_addr != sought.base) return 0;
  if (!sought.named) {
    sought.file = FileArgument(*sought.path);
    const auto other = OtherNames().find(sought.file);
    sought.other = other == OtherNames().end() ? nullptr : &other->second;
    sought.named = true;
  }
  if (sought.file == info->dlpi_name) return 1;
  return sought.other && sought.other->base == info->dlpi_addr &&
                 sought.other->name == info->dlpi_name
             ? 1
             : 0;
}

void NoteListedName(void* handle, const std::string& file) {
  struct link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return;
  if (file == map->l_name)
    OtherNames().erase(file);
  else
    OtherNames()[file] = ListedAs{map->l_name, map->l_addr};
}

// ---- Exports from the mapped image -----------------------------------------

// The loader's dynamic section holds addresses made absolute where it
// relocates it in place (glibc on most systems), offsets where it does not.
template <class T>
const T* InImage(const struct link_map& map, ElfW(Addr) address) {
  return reinterpret_cast<const T*>(address < map.l_addr ? address + map.l_addr : address);
}

// How many entries the dynamic symbol table holds: DT_HASH says it; the GNU
// hash table says it through the last chain of its highest bucket.
size_t SymbolCount(const std::uint32_t* hash, const std::uint32_t* gnuHash) {
  if (hash) return hash[1];
  if (!gnuHash) return 0;
  const std::uint32_t buckets = gnuHash[0], offset = gnuHash[1], bloomWords = gnuHash[2];
  const auto* bucket = reinterpret_cast<const std::uint32_t*>(
      reinterpret_cast<const ElfW(Addr)*>(gnuHash + 4) + bloomWords);
  const std::uint32_t* chain = bucket + buckets;
  std::uint32_t last = 0;
  for (std::uint32_t i = 0; i < buckets; ++i) last = bucket[i] > last ? bucket[i] : last;
  if (last < offset) return offset;
  while ((chain[last - offset] & 1) == 0) ++last;
  return last + 1;
}

// Walks the names the mapped library defines and lets others see, as its
// file's dynamic symbol table lists them: visit(name, address), the address
// given where it is what dlsym would answer for the name (a plain function
// or object of the library's own, unversioned), else null. False when the
// loader's view of the library cannot be read.
template <class Visit>
bool WalkMappedExports(void* handle, Visit&& visit) {
  struct link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_ld) return false;
  const ElfW(Sym)* symbols = nullptr;
  const char* strings = nullptr;
  size_t stringsSize = 0;
  const std::uint32_t *hash = nullptr, *gnuHash = nullptr;
  const ElfW(Half)* versions = nullptr;
  for (const ElfW(Dyn)* entry = map->l_ld; entry->d_tag != DT_NULL; ++entry) {
    switch (entry->d_tag) {
      case DT_SYMTAB:
        symbols = InImage<ElfW(Sym)>(*map, entry->d_un.d_ptr);
        break;
      case DT_STRTAB:
        strings = InImage<char>(*map, entry->d_un.d_ptr);
        break;
      case DT_STRSZ:
        stringsSize = entry->d_un.d_val;
        break;
      case DT_HASH:
        hash = InImage<std::uint32_t>(*map, entry->d_un.d_ptr);
        break;
      case DT_GNU_HASH:
        gnuHash = InImage<std::uint32_t>(*map, entry->d_un.d_ptr);
        break;
      case DT_VERSYM:
        versions = InImage<ElfW(Half)>(*map, entry->d_un.d_ptr);
        break;
      default:
        break;
    }
  }
  if (!symbols || !strings || (!hash && !gnuHash)) return false;
  const size_t count = SymbolCount(hash, gnuHash);
  for (size_t i = 1; i < count; ++i) {
    const ElfW(Sym)& symbol = symbols[i];
    if (symbol.st_shndx == SHN_UNDEF || symbol.st_name == 0 || symbol.st_name >= stringsSize)
      continue;
    // The 32-bit and 64-bit forms of these macros are one and the same.
    const int binding = ELF64_ST_BIND(symbol.st_info);
    if (binding != STB_GLOBAL && binding != STB_WEAK && binding != STB_GNU_UNIQUE) continue;
    const int visibility = ELF64_ST_VISIBILITY(symbol.st_other);
    if (visibility != STV_DEFAULT && visibility != STV_PROTECTED) continue;
    const char* name = strings + symbol.st_name;
    // dlsym finds a name the library defines in the library itself before
    // any other; its answer is the symbol's value moved by the load, except
    // for what it resolves or binds elsewhere: indirect functions, thread
    // locals, unique symbols (bound to the first definition loaded), names
    // with versions (it picks among them).
    const int type = ELF64_ST_TYPE(symbol.st_info);
    const bool plain = (type == STT_FUNC || type == STT_OBJECT || type == STT_NOTYPE) &&
                       binding != STB_GNU_UNIQUE && (!versions || versions[i] <= 1);
    void* address = nullptr;
    if (plain)
      address = reinterpret_cast<void*>(symbol.st_shndx == SHN_ABS ? symbol.st_value
                                                                   : map->l_addr + symbol.st_value);
    visit(std::string_view(name, strnlen(name, stringsSize - symbol.st_name)), address);
  }
  return true;
}

class PosixLibrary : public Library {
 public:
  PosixLibrary(void* handle, std::wstring path) : m_handle(handle), m_path(std::move(path)) {
    struct link_map* map = nullptr;
    if (dlinfo(m_handle, RTLD_DI_LINKMAP, &map) == 0 && map) m_base = map->l_addr;
  }
  ~PosixLibrary() override { dlclose(m_handle); }
  PosixLibrary(const PosixLibrary&) = delete;
  PosixLibrary& operator=(const PosixLibrary&) = delete;

  void* Symbol(const char* name) const override {
    if (!name) return nullptr;
    return dlsym(m_handle, name);
  }

  // What the loader mapped: no second read of a file that may have changed.
  std::vector<std::string> ExportedNames() const override {
    std::vector<std::string> names;
    if (WalkMappedExports(m_handle,
                          [&names](std::string_view name, void*) { names.emplace_back(name); }))
      return names;
    return FileExports(m_path);
  }

  std::uintptr_t MappedAt() const override { return m_base; }

  bool VisitExports(ExportVisitor visit, void* context) const override {
    if (WalkMappedExports(m_handle, [visit, context](std::string_view name, void* address) {
          visit(name, address, context);
        }))
      return true;
    return Library::VisitExports(visit, context);
  }

 private:
  void* m_handle;
  std::wstring m_path;
  std::uintptr_t m_base = 0;
};

}  // namespace

std::unique_ptr<Library> OpenLibrary(const std::wstring& path, std::wstring& failure) {
  failure.clear();
  if (path.empty()) {
    failure = L"no file name given";
    return nullptr;
  }
  const std::string file = FileArgument(path);
  if (LeftHalfBuilt(file) && IsLibraryMapped(path)) {
    failure = kStayedHalfBuilt;
    return nullptr;
  }
  // Every symbol resolved now, so a broken plug-in fails here and not in the
  // middle of a callback; local, so two plug-ins' names never mix.
#if defined(XSIHOST_KEEP_LIBRARIES_MAPPED)
  // libFuzzer keeps the coverage counters of every module it has seen; one
  // unmapped under it would crash it, so the fuzz build keeps them mapped.
  const int flags = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;
#else
  const int flags = RTLD_NOW | RTLD_LOCAL;
#endif
  std::wstring thrown;
  void* handle = OpenWatched(file, flags, thrown);
  if (!thrown.empty()) {
    failure = L"a static initializer threw " + thrown;
    if (IsLibraryMapped(path)) {
      RememberHalfBuilt(file);
      failure += kStaysHalfBuilt;
    }
    return nullptr;
  }
  if (!handle) {
    const std::wstring words = LastDlError();
    failure = WrongKindOfLibrary(path);
    if (failure.empty()) failure = MissingNeededLibrary(path, words);
    if (failure.empty()) failure = L"not a loadable library (" + words + L")";
    return nullptr;
  }
  NoteListedName(handle, file);
  return std::make_unique<PosixLibrary>(handle, path);
}

bool IsLibraryMapped(const std::wstring& path) {
  if (path.empty()) return false;
  // RTLD_NOLOAD finds a library already mapped (by name or by file) without
  // mapping it; the handle it gives holds a reference that must go back.
  void* handle = dlopen(FileArgument(path).c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!handle) {
    dlerror();
    return false;
  }
  dlclose(handle);
  return true;
}

bool IsOpenedLibraryMapped(const std::wstring& path, std::uintptr_t mappedAt) {
  if (path.empty()) return false;
  Sought sought;
  sought.path = &path;
  sought.base = static_cast<ElfW(Addr)>(mappedAt);
  const bool listed = dl_iterate_phdr(FindListed, &sought) != 0;
  // An other name the loader no longer lists is forgotten.
  if (!listed && sought.other) OtherNames().erase(sought.file);
  return listed;
}

}  // namespace sim
