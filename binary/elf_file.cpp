// The ELF reader: elfutils' libelf over a file mapped for reading.
#include "elf_file.h"

#include <fcntl.h>
#include <libelf.h>
#include <unistd.h>

#include <climits>

namespace binary {

ElfFile::ElfFile(const std::string& path) {
  static const bool ready = elf_version(EV_CURRENT) != EV_NONE;
  if (!ready) return;
  // Non-blocking: the name may have become a pipe since it was checked.
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ >= 0) elf_ = elf_begin(fd_, ELF_C_READ_MMAP, nullptr);
}

ElfFile::~ElfFile() {
  if (elf_) elf_end(elf_);
  if (fd_ >= 0) ::close(fd_);
}

bool ElfFile::Valid() const { return elf_ && elf_kind(elf_) == ELF_K_ELF; }

bool ElfFile::Header(GElf_Ehdr& header) const { return Valid() && gelf_getehdr(elf_, &header); }

const unsigned char* ElfFile::Bytes(std::size_t& size) const {
  size = 0;
  return elf_ ? reinterpret_cast<const unsigned char*>(elf_rawfile(elf_, &size)) : nullptr;
}

// Each entry of the sections of a type, by index, with its section.
template <class Each>
void ElfFile::EachEntry(GElf_Word type, Each each) const {
  if (!Valid()) return;
  for (Elf_Scn* scn = elf_nextscn(elf_, nullptr); scn; scn = elf_nextscn(elf_, scn)) {
    GElf_Shdr section;
    if (!gelf_getshdr(scn, &section) || section.sh_type != type || section.sh_entsize == 0)
      continue;
    Elf_Data* data = elf_getdata(scn, nullptr);
    if (!data) continue;
    const GElf_Xword count = section.sh_size / section.sh_entsize;
    for (GElf_Xword i = 0; i < count && i <= INT_MAX; ++i) each(data, section, static_cast<int>(i));
  }
}

void ElfFile::Symbols(GElf_Word type,
                      const std::function<void(const GElf_Sym&, const char* name)>& each) const {
  EachEntry(type, [&](Elf_Data* data, const GElf_Shdr& section, int i) {
    GElf_Sym symbol;
    if (i == 0 || !gelf_getsym(data, i, &symbol)) return;
    const char* name = elf_strptr(elf_, section.sh_link, symbol.st_name);
    each(symbol, name ? name : "");
  });
}

void ElfFile::Dynamic(const std::function<void(const GElf_Dyn&, const char* text)>& each) const {
  EachEntry(SHT_DYNAMIC, [&](Elf_Data* data, const GElf_Shdr& section, int i) {
    GElf_Dyn entry;
    if (!gelf_getdyn(data, i, &entry)) return;
    const bool string = entry.d_tag == DT_NEEDED || entry.d_tag == DT_SONAME ||
                        entry.d_tag == DT_RPATH || entry.d_tag == DT_RUNPATH;
    each(entry, string ? elf_strptr(elf_, section.sh_link, entry.d_un.d_val) : nullptr);
  });
}

std::vector<std::string> ElfFile::DynamicStrings(GElf_Sxword tag) const {
  std::vector<std::string> out;
  Dynamic([&](const GElf_Dyn& entry, const char* text) {
    if (entry.d_tag == tag && text) out.emplace_back(text);
  });
  return out;
}

std::vector<std::string> ElfFile::DefinedSymbols() const {
  std::vector<std::string> out;
  Symbols(SHT_DYNSYM, [&](const GElf_Sym& symbol, const char* name) {
    if (symbol.st_shndx == SHN_UNDEF) return;
    const int binding = GELF_ST_BIND(symbol.st_info);
    if (binding != STB_GLOBAL && binding != STB_WEAK && binding != STB_GNU_UNIQUE) return;
    const int visibility = GELF_ST_VISIBILITY(symbol.st_other);
    if (visibility != STV_DEFAULT && visibility != STV_PROTECTED) return;
    if (*name) out.emplace_back(name);
  });
  return out;
}

}  // namespace binary
