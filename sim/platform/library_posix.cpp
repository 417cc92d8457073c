// Loading plug-in libraries on ELF systems.
#include <dlfcn.h>
#include <sys/stat.h>

#include <csetjmp>
#include <cstdlib>
#include <exception>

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

class PosixLibrary : public Library {
 public:
  PosixLibrary(void* handle, std::wstring path) : m_handle(handle), m_path(std::move(path)) {}
  ~PosixLibrary() override { dlclose(m_handle); }
  PosixLibrary(const PosixLibrary&) = delete;
  PosixLibrary& operator=(const PosixLibrary&) = delete;

  void* Symbol(const char* name) const override {
    if (!name) return nullptr;
    return dlsym(m_handle, name);
  }

  std::vector<std::string> ExportedNames() const override { return FileExports(m_path); }

 private:
  void* m_handle;
  std::wstring m_path;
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

}  // namespace sim
