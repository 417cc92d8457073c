// Loading plug-in libraries on ELF systems.
#include <dlfcn.h>

#include "platform/library.h"
#include "platform/text.h"

namespace sim {
namespace {

// dlopen takes a bare file name as a search in the library path; a plug-in is
// always a file, so a name without a folder means the working folder.
std::string FileArgument(const std::wstring& path) {
  std::string file = ToUtf8(path);
  if (file.find('/') == std::string::npos) file = "./" + file;
  return file;
}

std::wstring LastDlError() {
  const char* reason = dlerror();
  return reason ? FromUtf8(reason) : std::wstring(L"unknown dynamic loader error");
}

class PosixLibrary : public Library {
 public:
  explicit PosixLibrary(void* handle) : m_handle(handle) {}
  ~PosixLibrary() override { dlclose(m_handle); }
  PosixLibrary(const PosixLibrary&) = delete;
  PosixLibrary& operator=(const PosixLibrary&) = delete;

  void* Symbol(const char* name) const override {
    if (!name) return nullptr;
    return dlsym(m_handle, name);
  }

 private:
  void* m_handle;
};

}  // namespace

std::unique_ptr<Library> OpenLibrary(const std::wstring& path, std::wstring& error) {
  error.clear();
  if (path.empty()) {
    error = L"no file name given";
    return nullptr;
  }
  // Every symbol resolved now, so a broken plug-in fails here and not in the
  // middle of a callback; local, so two plug-ins' names never mix.
#if defined(XSIHOST_KEEP_LIBRARIES_MAPPED)
  // libFuzzer keeps the coverage counters of every module it has seen; one
  // unmapped under it would crash it, so the fuzz build keeps them mapped.
  void* handle = dlopen(FileArgument(path).c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
#else
  void* handle = dlopen(FileArgument(path).c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
  if (!handle) {
    error = LastDlError();
    return nullptr;
  }
  return std::make_unique<PosixLibrary>(handle);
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
