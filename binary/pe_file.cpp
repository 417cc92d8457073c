// The PE reader: the headers, sections, import and export tables of a file
// or of a loaded module.
#include "pe_file.h"

#include <cstring>

namespace binary {

// Returns at the first step that fails, leaving the later members at their defaults. size_ is set
// only once there is a view, so a null Bytes() goes with a Size() of 0. An empty file stops here
// too, as Windows cannot map one.
MappedFile::MappedFile(const std::wstring& path) {
  file_ = CreateFileW(path.c_str(), GENERIC_READ,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file_ == INVALID_HANDLE_VALUE) return;
  LARGE_INTEGER size;
  // A plug-in of more than 1 GB is not one to read through.
  if (!GetFileSizeEx(file_, &size) || size.QuadPart <= 0 || size.QuadPart > (1LL << 30)) return;
  mapping_ = CreateFileMappingW(file_, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (!mapping_) return;
  view_ = MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, 0);
  if (view_) size_ = static_cast<std::size_t>(size.QuadPart);
}

// The constructor may have stopped at any step, so each handle is tested on its own: CreateFileW
// fails with INVALID_HANDLE_VALUE, CreateFileMappingW with null.
MappedFile::~MappedFile() {
  if (view_) UnmapViewOfFile(view_);
  if (mapping_) CloseHandle(mapping_);
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
}

// Only the pointer is kept, so the MappedFile must outlive the image made from it.
PeImage::PeImage(const MappedFile& file) : PeImage(file.Bytes(), file.Size(), false) {}

// Works in two passes, since the image's size stands in the headers themselves: the first image is
// held to one page to find them, the second reaches the whole module.
PeImage PeImage::OfModule(const void* module) {
  const auto* base = static_cast<const unsigned char*>(module);
  if (!base) return PeImage(nullptr, 0, true);
  // A loaded image's headers lie in its first page, whatever its size.
  const PeImage headers(base, 4096, true);
  if (!headers.Valid()) return headers;
  // SizeOfImage lies at the same offset in the 32-bit and 64-bit optional headers, so reading it
  // through the 32-bit structure serves both.
  return PeImage(base, headers.nt_->OptionalHeader.SizeOfImage, true);
}

// Any failed check leaves nt_ null, which is what Valid() reports. Machine() and Is64() read
// through nt_ and need a valid image.
PeImage::PeImage(const unsigned char* bytes, std::size_t size, bool mapped)
    : bytes_(bytes), size_(size), mapped_(mapped) {
  if (!bytes_ || size_ < sizeof(IMAGE_DOS_HEADER)) return;
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(bytes_);
  // e_lfanew is signed: a negative one would turn into a huge offset in the cast below.
  if (dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew < 0) return;
  const std::size_t at = static_cast<std::size_t>(dos->e_lfanew);
  // The 32-bit headers are the shorter: enough to read either kind's
  // machine and magic.
  if (size_ < sizeof(IMAGE_NT_HEADERS32) || at > size_ - sizeof(IMAGE_NT_HEADERS32)) return;
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(bytes_ + at);
  if (nt->Signature == IMAGE_NT_SIGNATURE) nt_ = nt;
}

// Copies out one entry of the data directory. The two kinds of optional header place that array,
// and its count, at different offsets, so the magic picks the layout; any other magic gives false.
bool PeImage::Directory(int index, IMAGE_DATA_DIRECTORY& directory) const {
  if (!Valid()) return false;
  const WORD magic = nt_->OptionalHeader.Magic;
  std::size_t offset = 0;
  DWORD count = 0;
  const std::size_t at = reinterpret_cast<const unsigned char*>(nt_) - bytes_;
  if (magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
    offset = offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory);
    count = nt_->OptionalHeader.NumberOfRvaAndSizes;
  } else if (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC && at <= size_ - sizeof(IMAGE_NT_HEADERS64)) {
    offset = offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory);
    count = reinterpret_cast<const IMAGE_NT_HEADERS64*>(nt_)->OptionalHeader.NumberOfRvaAndSizes;
  } else {
    return false;
  }
  // The optional header must reach past the wanted entry. For imports, index 1, in a 32-bit image
  // that is 96 + 2 * 8 = 112 bytes; in a 64-bit one, 112 + 16 = 128.
  const std::size_t end = offset + (index + 1) * sizeof(IMAGE_DATA_DIRECTORY);
  if (nt_->FileHeader.SizeOfOptionalHeader < end || count <= static_cast<DWORD>(index))
    return false;
  // The optional header starts 24 bytes into the NT headers of either kind, so the 64-bit import
  // entry lies at at + 24 + 112 + 8.
  const std::size_t from = at + offsetof(IMAGE_NT_HEADERS32, OptionalHeader) + offset +
                           index * sizeof(IMAGE_DATA_DIRECTORY);
  if (from > size_ || sizeof(IMAGE_DATA_DIRECTORY) > size_ - from) return false;
  std::memcpy(&directory, bytes_ + from, sizeof directory);
  return true;
}

// For a file's bytes this reads the section table through nt_, so callers need a valid image
// first.
const unsigned char* PeImage::At(DWORD rva, std::size_t length) const {
  // Subtracting after the first test keeps a large length from overflowing the sum.
  if (mapped_) return rva <= size_ && length <= size_ - rva ? bytes_ + rva : nullptr;
  const std::size_t first =
      reinterpret_cast<const unsigned char*>(IMAGE_FIRST_SECTION(nt_)) - bytes_;
  const std::size_t count = nt_->FileHeader.NumberOfSections;
  if (first > size_ || count > (size_ - first) / sizeof(IMAGE_SECTION_HEADER)) return nullptr;
  const auto* sections = reinterpret_cast<const IMAGE_SECTION_HEADER*>(bytes_ + first);
  for (std::size_t i = 0; i < count; ++i) {
    const IMAGE_SECTION_HEADER& section = sections[i];
    // Only bytes stored in the file count. With VirtualAddress 0x1000, SizeOfRawData 0x200 and
    // PointerToRawData 0x400, address 0x1010 gives offset 0x410, while 0x1200 is outside the
    // section.
    if (rva < section.VirtualAddress || rva - section.VirtualAddress >= section.SizeOfRawData)
      continue;
    const std::size_t offset =
        static_cast<std::size_t>(section.PointerToRawData) + (rva - section.VirtualAddress);
    if (offset > size_ || length > size_ - offset) return nullptr;
    return bytes_ + offset;
  }
  return nullptr;
}

std::string PeImage::StringAt(DWORD rva, std::size_t limit) const {
  const unsigned char* start = At(rva, 1);
  if (!start) return std::string();
  // The search stops at the image's end or at limit, whichever comes first. The closing zero must
  // be within it, so a limit of 260 allows 259 characters.
  const std::size_t room = size_ - static_cast<std::size_t>(start - bytes_);
  const void* end = std::memchr(start, 0, room < limit ? room : limit);
  return end ? std::string(reinterpret_cast<const char*>(start),
                           static_cast<const unsigned char*>(end) - start)
             : std::string();
}

std::vector<std::string> PeImage::ImportedDlls() const {
  std::vector<std::string> out;
  IMAGE_DATA_DIRECTORY imports;
  // Valid() has to come first, as Is64() reads through nt_.
  if (!Valid() || Is64() != (sizeof(void*) == 8) ||
      !Directory(IMAGE_DIRECTORY_ENTRY_IMPORT, imports) || imports.VirtualAddress == 0)
    return out;
  // The table ends with an all-zero descriptor; a broken one ends with the file.
  for (DWORD i = 0; i < 4096; ++i) {
    // Each descriptor is 20 bytes and is looked up afresh, so each is checked against the image
    // before it is read.
    const auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(
        At(imports.VirtualAddress + i * sizeof(IMAGE_IMPORT_DESCRIPTOR),
           sizeof(IMAGE_IMPORT_DESCRIPTOR)));
    if (!entry || entry->Name == 0) break;
    // A name that cannot be read is skipped, and the walk goes on to the next descriptor.
    const std::string name = StringAt(entry->Name, 260);
    if (!name.empty()) out.push_back(name);
  }
  return out;
}

// Each named export: its name's relative address, and its function's
// (0 when its ordinal names no function).
template <class Each>
void PeImage::EachExport(Each each) const {
  IMAGE_DATA_DIRECTORY directory;
  if (!Directory(IMAGE_DIRECTORY_ENTRY_EXPORT, directory) || directory.VirtualAddress == 0) return;
  const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(
      At(directory.VirtualAddress, sizeof(IMAGE_EXPORT_DIRECTORY)));
  if (!exports) return;
  const DWORD count = exports->NumberOfNames;
  const DWORD functionCount = exports->NumberOfFunctions;
  // Bounding both counts by the image's size keeps the products below from overflowing: an image
  // of 4096 bytes can hold at most 1024 entries.
  if (count > size_ / sizeof(DWORD) || functionCount > size_ / sizeof(DWORD)) return;
  const auto* names =
      reinterpret_cast<const DWORD*>(At(exports->AddressOfNames, count * sizeof(DWORD)));
  if (!names) return;
  const auto* ordinals =
      reinterpret_cast<const WORD*>(At(exports->AddressOfNameOrdinals, count * sizeof(WORD)));
  // Unlike the names, the ordinals and functions may be absent: each name is then still reported,
  // with function 0.
  const auto* functions = reinterpret_cast<const DWORD*>(
      At(exports->AddressOfFunctions, functionCount * sizeof(DWORD)));
  for (DWORD i = 0; i < count; ++i) {
    DWORD function = 0;
    // The ordinal is an index into the function table, without the export base added. If
    // ordinals[3] is 7, the fourth name belongs to functions[7], or to none when there are only 7
    // functions.
    if (ordinals && functions && ordinals[i] < functionCount) function = functions[ordinals[i]];
    each(names[i], function, directory);
  }
}

// Takes no notice of the function's address, so forwarded exports are listed as well.
std::vector<std::string> PeImage::ExportedNames() const {
  std::vector<std::string> out;
  EachExport([&](DWORD name, DWORD, const IMAGE_DATA_DIRECTORY&) {
    const std::string text = StringAt(name, size_);
    if (!text.empty()) out.push_back(text);
  });
  return out;
}

// Entries come in the order of the name table, not by address, so a search by address needs them
// sorted first. A function exported under two names appears twice.
std::vector<std::pair<DWORD, std::string>> PeImage::ExportedFunctions() const {
  std::vector<std::pair<DWORD, std::string>> out;
  EachExport([&](DWORD name, DWORD function, const IMAGE_DATA_DIRECTORY& directory) {
    // A forwarder names another library's function.
    if (function == 0 || directory.Size == 0 ||
        (function >= directory.VirtualAddress &&
         function < directory.VirtualAddress + directory.Size))
      return;
    // Unlike in ExportedNames, a name that cannot be read is kept, as empty text.
    out.emplace_back(function, StringAt(name, size_));
  });
  return out;
}

}  // namespace binary
