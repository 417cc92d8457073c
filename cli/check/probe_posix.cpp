// The process as Linux shows it: /proc/self, the loader's list of modules,
// the modules' ELF files (binary's ELF reader) and the names of what runs
// (binary's symboliser).
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "binary/demangle.h"
#include "binary/elf_file.h"
#include "binary/symbols.h"
#include "check/probe.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator stands in for malloc's, which then reports
// nothing; GCC ships no header for its count.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace cli {

namespace probe {

namespace {

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

using binary::ElfFile;

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// The loaded library of that file: its code's ranges.
struct Mapped {
  bool found = false;
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> code;
  bool Holds(std::uintptr_t address) const {
    for (const auto& [from, to] : code)
      if (address >= from && address < to) return true;
    return false;
  }
};

Mapped FindMapped(const std::string& library) {
  struct Search {
    const std::string* library;
    Mapped mapped;
  } search{&library, {}};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        Search& s = *static_cast<Search*>(data);
        if (!info->dlpi_name || !*info->dlpi_name || !SameFile(info->dlpi_name, *s.library))
          return 0;
        s.mapped.found = true;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& segment = info->dlpi_phdr[i];
          if (segment.p_type != PT_LOAD || !(segment.p_flags & PF_X)) continue;
          const std::uintptr_t from = info->dlpi_addr + segment.p_vaddr;
          s.mapped.code.push_back({from, from + segment.p_memsz});
        }
        return 1;
      },
      &search);
  return search.mapped;
}

std::string ReadLine(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

namespace {

// The folders and the file read every cycle, opened once and read again
// from their start: /proc makes them anew at each read from the start, so
// a cycle's probe costs no opening or closing.
class ProcFiles {
 public:
  static ProcFiles& Get() {
    static ProcFiles files;
    return files;
  }
  // All opened at once, at the first probe (before the first cycle): their
  // buffers are in the heap from then on, not in one cycle's growth.
  ProcFiles()
      : tasks_(::opendir("/proc/self/task")),
        handles_(::opendir("/proc/self/fd")),
        statm_(::open("/proc/self/statm", O_RDONLY | O_CLOEXEC)) {}
  DIR* Tasks() { return Rewound(tasks_, "/proc/self/task"); }
  DIR* Handles() { return Rewound(handles_, "/proc/self/fd"); }
  // /proc/self/statm's text, empty when it cannot be read.
  std::string Statm() {
    if (statm_ < 0) statm_ = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (statm_ < 0) return std::string();
    char buffer[128];
    const ssize_t got = ::pread(statm_, buffer, sizeof buffer - 1, 0);
    return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
  }
  // The handles these hold, which a count of the process's leaves out.
  long long Own() const { return (tasks_ ? 1 : 0) + (handles_ ? 1 : 0) + (statm_ >= 0 ? 1 : 0); }

 private:
  static DIR* Rewound(DIR*& dir, const char* path) {
    if (dir)
      ::rewinddir(dir);
    else
      dir = ::opendir(path);
    return dir;
  }
  DIR* tasks_ = nullptr;
  DIR* handles_ = nullptr;
  int statm_ = -1;
};

}  // namespace

Usage Measure() {
  Usage usage;
#if defined(__SANITIZE_ADDRESS__)
  usage.heap = static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
  const struct mallinfo2 info = mallinfo2();
  usage.heap = static_cast<long long>(info.uordblks + info.hblkhd);
#endif
  ProcFiles& files = ProcFiles::Get();
  std::istringstream statm(files.Statm());
  long long size = 0, resident = 0;
  if (statm >> size >> resident) usage.resident = resident * ::sysconf(_SC_PAGESIZE);
  if (DIR* fds = files.Handles()) {
    long long count = 0;
    while (const dirent* entry = ::readdir(fds))
      if (entry->d_name[0] != '.') ++count;
    usage.handles = count - files.Own();  // the probe's own
  }
  return usage;
}

std::vector<unsigned long> Threads() {
  std::vector<unsigned long> out;
  if (DIR* tasks = ProcFiles::Get().Tasks()) {
    while (const dirent* entry = ::readdir(tasks))
      if (entry->d_name[0] != '.') out.push_back(std::strtoul(entry->d_name, nullptr, 10));
  }
  std::sort(out.begin(), out.end());
  return out;
}

Thread Describe(unsigned long id, const std::string& library) {
  Thread thread;
  thread.id = id;
  const std::string task = "/proc/self/task/" + std::to_string(id);
  thread.name = ReadLine(task + "/comm");
  // "nr args... sp pc" while in a system call, "-1 sp pc" while blocked
  // outside one, "running" while it runs.
  std::istringstream syscall(ReadLine(task + "/syscall"));
  std::vector<std::string> words;
  for (std::string word; syscall >> word;) words.push_back(word);
  if (words.size() < 3) {
    thread.runsIn = "running";
    return thread;
  }
  const std::uintptr_t sp = std::strtoull(words[words.size() - 2].c_str(), nullptr, 16);
  const std::uintptr_t pc = std::strtoull(words.back().c_str(), nullptr, 16);
  // Named by the files' own tables, as the loader names them.
  const binary::Symbols symbols(binary::Symbols::Names::FilesOnly);
  const binary::Location where = symbols.At(pc);
  if (where.inModule) {
    thread.runsIn = (where.named ? where.function + " in " : std::string()) + where.module;
    if (words[0] != "-1") thread.runsIn += " (system call " + words[0] + ")";
  }
  const Mapped mapped = FindMapped(library);
  if (!mapped.found) return thread;
  // The stack, from the thread's stack pointer to the end of its mapping:
  // the return addresses into the library name the functions it runs, the
  // outermost where it started. Read through /proc/self/mem, since another
  // thread's stack changes under the reader.
  std::uintptr_t end = 0;
  {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
      const std::uintptr_t from = std::strtoull(line.c_str(), nullptr, 16);
      const std::uintptr_t to = std::strtoull(line.c_str() + line.find('-') + 1, nullptr, 16);
      if (sp >= from && sp < to) {
        end = to;
        break;
      }
    }
  }
  if (end == 0) return thread;
  const std::uintptr_t length = std::min<std::uintptr_t>(end - sp, 1 << 20);
  std::vector<std::uintptr_t> words2(length / sizeof(std::uintptr_t));
  const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  if (mem < 0) return thread;
  const ssize_t got =
      ::pread(mem, words2.data(), words2.size() * sizeof(std::uintptr_t), static_cast<off_t>(sp));
  ::close(mem);
  if (got <= 0) return thread;
  words2.resize(static_cast<size_t>(got) / sizeof(std::uintptr_t));
  for (const std::uintptr_t word : words2) {
    if (!mapped.Holds(word)) continue;
    thread.plugins = true;
    // A return address points past its call.
    const binary::Location call = symbols.At(word - 1);
    if (call.named) thread.startedIn = call.function;
  }
  return thread;
}

Kept WhyKept(const std::string& library) {
  Kept kept;
  std::string soname;
  {
    const ElfFile elf(library);
    auto each = [&](const GElf_Sym& symbol, const char* name) {
      if (symbol.st_shndx == SHN_UNDEF) {
        if (!std::strcmp(name, "__cxa_thread_atexit_impl") ||
            !std::strcmp(name, "__cxa_thread_atexit"))
          kept.threadLocalDestructors = true;
        return;
      }
      if (GELF_ST_BIND(symbol.st_info) == STB_GNU_UNIQUE)
        kept.uniqueSymbols.push_back(binary::DemangledName(name));
      if (GELF_ST_TYPE(symbol.st_info) == STT_TLS && *name)
        kept.threadLocals.push_back(binary::DemangledName(name));
    };
    elf.Symbols(SHT_DYNSYM, each);
    // Hidden thread-locals are in the full table only.
    std::vector<std::string> dynamic = kept.threadLocals;
    kept.threadLocals.clear();
    elf.Symbols(SHT_SYMTAB, [&](const GElf_Sym& symbol, const char* name) {
      // The compiler's own guards ("__tls_guard") are not the plug-in's objects.
      if (symbol.st_shndx != SHN_UNDEF && GELF_ST_TYPE(symbol.st_info) == STT_TLS && *name &&
          std::strncmp(name, "__", 2) != 0)
        kept.threadLocals.push_back(binary::DemangledName(name));
    });
    if (kept.threadLocals.empty()) kept.threadLocals = dynamic;
    elf.Dynamic([&](const GElf_Dyn& entry, const char* text) {
      if (entry.d_tag == DT_FLAGS_1 && (entry.d_un.d_val & DF_1_NODELETE)) kept.noDelete = true;
      if (entry.d_tag == DT_SONAME) soname = text ? text : "";
    });
  }
  for (std::vector<std::string>* list : {&kept.uniqueSymbols, &kept.threadLocals}) {
    std::sort(list->begin(), list->end());
    list->erase(std::unique(list->begin(), list->end()), list->end());
  }
  // Every other loaded module that names it among the libraries it needs.
  std::vector<std::string> modules;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        if (info->dlpi_name && *info->dlpi_name)
          static_cast<std::vector<std::string>*>(data)->push_back(info->dlpi_name);
        return 0;
      },
      &modules);
  const std::string base = BaseName(library);
  for (const std::string& module : modules) {
    if (SameFile(module, library)) continue;
    const ElfFile elf(module);
    bool needs = false;
    elf.Dynamic([&](const GElf_Dyn& entry, const char* text) {
      const std::string name = text ? text : "";
      if (entry.d_tag == DT_NEEDED && (name == base || (!soname.empty() && name == soname)))
        needs = true;
    });
    if (needs) kept.dependents.push_back(module);
  }
  return kept;
}

std::vector<bool> Exported(const std::string& library, const std::vector<std::string>& names) {
  std::vector<bool> found(names.size(), false);
  const std::string file = library.find('/') == std::string::npos ? "./" + library : library;
  void* handle = dlopen(file.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
  if (!handle) return found;
  for (size_t i = 0; i < names.size(); ++i) found[i] = dlsym(handle, names[i].c_str()) != nullptr;
  dlclose(handle);
  return found;
}

std::string NeededLike(const std::string& library, const std::string& prefix) {
  const binary::ElfFile file(library);
  if (!file.Valid()) return {};
  for (const std::string& needed : file.DynamicStrings(DT_NEEDED))
    if (needed.rfind(prefix, 0) == 0) return needed;
  return {};
}

}  // namespace probe

}  // namespace cli
