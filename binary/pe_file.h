// PE images read through the Windows SDK's header structures: a file's
// bytes as they lie on disk, or a module loaded in this process. Every read
// is checked against the image's extent: a broken image gives no answer,
// never a crash.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace binary {

// A file mapped whole for reading; empty when it cannot be.
class MappedFile {
 public:
  explicit MappedFile(const std::wstring& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  const unsigned char* Bytes() const { return static_cast<const unsigned char*>(view_); }
  std::size_t Size() const { return size_; }

 private:
  HANDLE file_ = INVALID_HANDLE_VALUE;
  HANDLE mapping_ = nullptr;
  void* view_ = nullptr;
  std::size_t size_ = 0;
};

class PeImage {
 public:
  // A file's bytes: relative addresses found through its sections.
  explicit PeImage(const MappedFile& file);
  // A loaded module: relative addresses are offsets into its image.
  static PeImage OfModule(const void* module);

  bool Valid() const { return nt_ != nullptr; }
  WORD Machine() const { return nt_->FileHeader.Machine; }
  bool Is64() const { return nt_->OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC; }

  // The names of the DLLs its import table names, as written there. An
  // image of another bitness than this process's names none: the loader
  // takes none of its kind.
  std::vector<std::string> ImportedDlls() const;
  // The names its export table gives.
  std::vector<std::string> ExportedNames() const;
  // The exported functions by relative address, those forwarded to another
  // library's left out.
  std::vector<std::pair<DWORD, std::string>> ExportedFunctions() const;

 private:
  PeImage(const unsigned char* bytes, std::size_t size, bool mapped);
  bool Directory(int index, IMAGE_DATA_DIRECTORY& directory) const;
  // The bytes at a relative address; null when they are not all there.
  const unsigned char* At(DWORD rva, std::size_t length) const;
  // The text at a relative address, of at most limit bytes; empty when it
  // does not end within them.
  std::string StringAt(DWORD rva, std::size_t limit) const;
  template <class Each>
  void EachExport(Each each) const;

  const unsigned char* bytes_;
  std::size_t size_;
  bool mapped_;  // a loaded module's image, not a file's bytes
  const IMAGE_NT_HEADERS32* nt_ = nullptr;
};

}  // namespace binary
