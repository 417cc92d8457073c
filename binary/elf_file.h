// One ELF file read through elfutils' libelf: its header, its bytes, its
// symbol tables and its dynamic section. A file that cannot be opened, or is
// not ELF, reads as not valid and gives no entries, never a crash; its bytes
// are still there (a Windows DLL, say).
#pragma once

#include <gelf.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace binary {

class ElfFile {
 public:
  explicit ElfFile(const std::string& path);
  ~ElfFile();
  ElfFile(const ElfFile&) = delete;
  ElfFile& operator=(const ElfFile&) = delete;

  bool Valid() const;
  bool Header(GElf_Ehdr& header) const;
  // The file's bytes, whatever its kind; null when it could not be read.
  const unsigned char* Bytes(std::size_t& size) const;

  // Each symbol of the sections of a type (SHT_SYMTAB, SHT_DYNSYM) but the
  // null one each starts with; name is "" for a symbol without one.
  void Symbols(GElf_Word type,
               const std::function<void(const GElf_Sym&, const char* name)>& each) const;
  // Each entry of the dynamic section; text is the string a string-valued
  // tag (DT_NEEDED, DT_SONAME, DT_RPATH, DT_RUNPATH) names, null for other
  // tags or when the string table cannot give it.
  void Dynamic(const std::function<void(const GElf_Dyn&, const char* text)>& each) const;

  // The strings the dynamic section gives for a tag, in its order.
  std::vector<std::string> DynamicStrings(GElf_Sxword tag) const;
  // The names of the dynamic symbols the file defines and lets others see.
  std::vector<std::string> DefinedSymbols() const;

 private:
  template <class Each>
  void EachEntry(GElf_Word type, Each each) const;

  int fd_ = -1;
  Elf* elf_ = nullptr;
};

}  // namespace binary
