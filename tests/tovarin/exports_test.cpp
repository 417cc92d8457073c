// The built Tovarin module exports exactly the entry points the host calls,
// written out here, under their plain C names, read from the file's own
// export table: the ELF dynamic symbols of Tovarin.so, the PE export
// directory of Tovarin.dll. The list the build makes its export files from
// (entry/exports.txt) names the same ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "fixture_paths.h"

namespace {

// What the host looks up in Tovarin's module: the library entry points and
// the callbacks of its command and property, by item name, "_", callback.
const std::set<std::string> kEntryPoints = {
    "XSILoadPlugin",        "XSIUnloadPlugin",    "TovarinCmd_Init",
    "TovarinCmd_Execute",   "TovarinCmd_Reload",  "TovarinCmd_Term",
    "TovarinCmd_Unload",    "TovarinProp_Define", "TovarinProp_DefineLayout",
    "TovarinProp_PPGEvent", "TovarinProp_Term"};

// The names in the export list: one a line; blank lines and lines starting
// with # are skipped, as the build skips them.
std::vector<std::string> ListedEntryPoints() {
  std::vector<std::string> names;
  std::ifstream in(TOVARIN_EXPORTS_FILE);
  for (std::string line; std::getline(in, line);) {
    // The carriage return counts as blank, so a list saved with CRLF line ends gives the same
    // names where the stream leaves the \r in the line.
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    const std::size_t last = line.find_last_not_of(" \t\r");
    // Both ends are trimmed but inner blanks are kept: for "  Foo \r" first is 2 and last is 4, so
    // substr(2, 3) gives "Foo".
    names.push_back(line.substr(first, last - first + 1));
  }
  return names;
}

// What the export table of a module file says.
struct ModuleExports {
  // Names may already hold part of the table when this is set, so check it before trusting the
  // other fields.
  std::string error;   // empty when the file was read as a library
  std::string format;  // "ELF" or "PE"
  std::vector<std::string> names;
  // ELF
  int elfClass = 0;  // 32 or 64
  std::uint16_t elfType = 0;
  // PE
  std::uint16_t machine = 0;
  std::uint16_t characteristics = 0;
  std::uint16_t optionalMagic = 0;
  std::string dllName;
  // Size of the export address table, which also counts entries that have no name.
  std::uint32_t functionCount = 0;
};

// Little-endian reads that never leave the file: out of range reads fail the
// whole parse through `ok`.
class Bytes {
 public:
  explicit Bytes(std::vector<unsigned char> data) : m_data(std::move(data)) {}
  std::size_t size() const { return m_data.size(); }
  bool ok() const { return m_ok; }

  std::uint64_t Read(std::uint64_t offset, int width) {
    // Testing offset first keeps the subtraction from wrapping, and offset + width is never
    // formed, as it could overflow. With 10 bytes, a 4-byte read at 8 fails because only 2 are
    // left.
    if (offset > m_data.size() || m_data.size() - offset < static_cast<std::uint64_t>(width)) {
      m_ok = false;
      return 0;
    }
    std::uint64_t value = 0;
    // Goes from the last byte to the first, so the byte at offset ends up lowest: 7f 45 4c 46
    // becomes 0x464c457f.
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | m_data[offset + i];
    return value;
  }
  std::uint32_t U8(std::uint64_t offset) { return static_cast<std::uint32_t>(Read(offset, 1)); }
  std::uint16_t U16(std::uint64_t offset) { return static_cast<std::uint16_t>(Read(offset, 2)); }
  std::uint32_t U32(std::uint64_t offset) { return static_cast<std::uint32_t>(Read(offset, 4)); }
  std::uint64_t U64(std::uint64_t offset) { return Read(offset, 8); }

  // A NUL-terminated text starting at offset.
  std::string Text(std::uint64_t offset) {
    // Without a terminator before the end of the file, the text gathered so far is returned and
    // the parse is marked as failed.
    std::string text;
    for (;; ++offset) {
      if (offset >= m_data.size()) {
        m_ok = false;
        return text;
      }
      if (m_data[offset] == 0) return text;
      text += static_cast<char>(m_data[offset]);
    }
  }

 private:
  std::vector<unsigned char> m_data;
  // Once false it stays false, so callers can do a run of reads, getting 0 for the bad ones, and
  // check once afterwards.
  bool m_ok = true;
};

// Finds the dynamic symbol table by walking the section headers, then takes each name from the
// string table that section links to. The class byte is read first because it decides the offset
// and width of nearly every later field.
void ReadElf(Bytes& file, ModuleExports& out) {
  out.format = "ELF";
  const std::uint32_t cls = file.U8(4);
  if (cls != 1 && cls != 2) {
    out.error = "unknown ELF class";
    return;
  }
  // Bytes assembles values in little-endian order only, so a big-endian file has to be turned away
  // before any wider field is read.
  if (file.U8(5) != 1) {
    out.error = "not a little-endian ELF file";
    return;
  }
  const bool is64 = cls == 2;
  out.elfClass = is64 ? 64 : 32;
  out.elfType = file.U16(16);
  const std::uint64_t shoff = is64 ? file.U64(40) : file.U32(32);
  const std::uint16_t shentsize = file.U16(is64 ? 58 : 46);
  const std::uint16_t shnum = file.U16(is64 ? 60 : 48);

  struct Section {
    std::uint32_t type = 0, link = 0;
    std::uint64_t offset = 0, size = 0, entsize = 0;
  };
  auto section = [&](std::uint32_t index) {
    const std::uint64_t at = shoff + static_cast<std::uint64_t>(index) * shentsize;
    Section s;
    s.type = file.U32(at + 4);
    s.offset = is64 ? file.U64(at + 24) : file.U32(at + 16);
    s.size = is64 ? file.U64(at + 32) : file.U32(at + 20);
    s.link = file.U32(at + (is64 ? 40 : 24));
    s.entsize = is64 ? file.U64(at + 56) : file.U32(at + 36);
    return s;
  };

  const std::uint32_t kDynSym = 11;
  bool found = false;
  // Stops at the first read outside the file, since later headers would only come back as zeros.
  for (std::uint32_t i = 0; i < shnum && file.ok(); ++i) {
    const Section dynsym = section(i);
    if (dynsym.type != kDynSym) continue;
    found = true;
    // For a symbol table, the link field is the section index of its string table.
    const Section strtab = section(dynsym.link);
    // The fallback is the standard symbol size for the class. It also keeps the loop below from
    // stepping by zero.
    const std::uint64_t entsize = dynsym.entsize ? dynsym.entsize : (is64 ? 24 : 16);
    // Entry 0 is the reserved null symbol, so reading starts at the second. With size 72 and
    // entsize 24, the entries at 24 and 48 are read, and 72 stops the loop because 96 is past the
    // end.
    for (std::uint64_t at = dynsym.offset + entsize; at + entsize <= dynsym.offset + dynsym.size;
         at += entsize) {
      const std::uint32_t name = file.U32(at);
      // The two classes order the fields differently: 64-bit symbols have info, other and section
      // index right after the name, 32-bit ones have them after value and size.
      const std::uint32_t info = file.U8(at + (is64 ? 4 : 12));
      const std::uint32_t other = file.U8(at + (is64 ? 5 : 13));
      const std::uint16_t shndx = file.U16(at + (is64 ? 6 : 14));
      // The high four bits are the binding and the low four the type: 0x12 is binding 1, a global,
      // of type 2, a function.
      const std::uint32_t binding = info >> 4;
      const std::uint32_t visibility = other & 3;
      // Defined here, global, weak or unique, default or protected: what
      // another module can bind to.
      const bool defined = shndx != 0;
      const bool global = binding == 1 || binding == 2 || binding == 10;
      // Leaves out 1 (internal) and 2 (hidden), which other modules cannot bind to.
      const bool visible = visibility == 0 || visibility == 3;
      if (defined && global && visible) out.names.push_back(file.Text(strtab.offset + name));
    }
  }
  if (!found) out.error = "no dynamic symbol table";
}

// Follows the headers to the export directory. The directory and its tables refer to each other by
// address in the loaded image (RVA), so each such value goes through fileOffset before it is read.
void ReadPe(Bytes& file, ModuleExports& out) {
  out.format = "PE";
  const std::uint32_t pe = file.U32(0x3c);
  if (file.U32(pe) != 0x00004550) {
    out.error = "no PE signature";
    return;
  }
  const std::uint64_t coff = pe + 4;
  out.machine = file.U16(coff);
  const std::uint16_t sectionCount = file.U16(coff + 2);
  const std::uint16_t optionalSize = file.U16(coff + 16);
  out.characteristics = file.U16(coff + 18);
  const std::uint64_t optional = coff + 20;
  out.optionalMagic = file.U16(optional);
  // The 64-bit form of the optional header has wider fields, which moves the directory count and
  // the directories 16 bytes further on.
  const bool plus = out.optionalMagic == 0x20b;
  const std::uint32_t directoryCount = file.U32(optional + (plus ? 108 : 92));
  const std::uint64_t directories = optional + (plus ? 112 : 96);
  if (directoryCount == 0) {
    out.error = "no data directories";
    return;
  }
  // The export table is data directory 0, so a count of one is already enough to reach it.
  const std::uint32_t exportRva = file.U32(directories);
  const std::uint32_t exportSize = file.U32(directories + 4);
  if (exportRva == 0 || exportSize == 0) return;  // a module without exports

  // The section headers follow the optional header, whose length is taken from the file because it
  // varies.
  const std::uint64_t sections = optional + optionalSize;
  auto fileOffset = [&](std::uint32_t rva, std::uint64_t& offset) {
    for (std::uint16_t i = 0; i < sectionCount; ++i) {
      const std::uint64_t s = sections + 40ull * i;
      const std::uint32_t virtualSize = file.U32(s + 8);
      const std::uint32_t virtualAddress = file.U32(s + 12);
      const std::uint32_t rawSize = file.U32(s + 16);
      const std::uint32_t rawPointer = file.U32(s + 20);
      // Either size can be the larger: raw data is padded to the file alignment, while memory may
      // extend past it with zeros.
      const std::uint32_t extent = std::max(virtualSize, rawSize);
      if (rva >= virtualAddress && rva - virtualAddress < extent) {
        // With a section at address 0x1000 and raw data at 0x400, RVA 0x1234 lies 0x234 into it
        // and gives file offset 0x634.
        offset = static_cast<std::uint64_t>(rawPointer) + (rva - virtualAddress);
        return true;
      }
    }
    return false;
  };

  std::uint64_t directory = 0;
  if (!fileOffset(exportRva, directory)) {
    out.error = "export directory outside every section";
    return;
  }
  std::uint64_t at = 0;
  if (fileOffset(file.U32(directory + 12), at)) out.dllName = file.Text(at);
  out.functionCount = file.U32(directory + 20);
  const std::uint32_t nameCount = file.U32(directory + 24);
  std::uint64_t names = 0;
  // With no names the table address may be zero, so it is looked up only when there is something
  // to read.
  if (nameCount && !fileOffset(file.U32(directory + 32), names)) {
    out.error = "export name table outside every section";
    return;
  }
  for (std::uint32_t i = 0; i < nameCount && file.ok(); ++i) {
    // Each table entry is a 4-byte RVA of a NUL-terminated name.
    if (!fileOffset(file.U32(names + 4ull * i), at)) {
      out.error = "export name outside every section";
      return;
    }
    out.names.push_back(file.Text(at));
  }
}

ModuleExports ReadExports(const std::filesystem::path& path) {
  ModuleExports out;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    out.error = "cannot open " + path.string();
    return out;
  }
  Bytes file(std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {}));
  // A file too short for this read yields 0, which matches neither signature, so an empty file
  // ends up in the last branch.
  if (file.Read(0, 4) == 0x464c457f) {  // "\x7f" "ELF"
    ReadElf(file, out);
  } else if (file.U16(0) == 0x5a4d) {  // "MZ"
    ReadPe(file, out);
  } else {
    out.error = "neither an ELF nor a PE file";
  }
  // An error set by a reader is kept, as it says more than this general one.
  if (out.error.empty() && !file.ok()) out.error = "the file ends inside its own tables";
  return out;
}

class TovarinExports : public ::testing::Test {
 protected:
  void SetUp() override {
    module = ReadExports(std::filesystem::path(fixtures::kTovarin));
    // A fatal failure here makes GoogleTest skip the test body, so the tests never compare a
    // half-read table.
    ASSERT_EQ(module.error, "") << "reading the exports of the Tovarin module";
  }
  ModuleExports module;
};

TEST_F(TovarinExports, AreExactlyTheHostsEntryPointsUndecorated) {
  const std::set<std::string> actual(module.names.begin(), module.names.end());
  for (const std::string& name : kEntryPoints)
    EXPECT_TRUE(actual.count(name)) << "missing export " << name;
  // Anything else: a leaked internal symbol, or an entry point under a
  // decorated name (_XSILoadPlugin, XSILoadPlugin@4, a C++ mangled name).
  for (const std::string& name : actual)
    EXPECT_TRUE(kEntryPoints.count(name)) << "unexpected export " << name;
  EXPECT_EQ(module.names.size(), actual.size()) << "a name is exported twice";
}

TEST(TovarinExportList, NamesTheHostsEntryPointsOnce) {
  const std::vector<std::string> listed = ListedEntryPoints();
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), kEntryPoints)
      << "in " << TOVARIN_EXPORTS_FILE;
  EXPECT_EQ(listed.size(), kEntryPoints.size()) << "a name is listed twice";
}

TEST_F(TovarinExports, ComeFromTheRightKindOfModule) {
#if defined(_WIN32)
  // Fatal, because the fields checked below stay zero or empty when the file was read as ELF.
  ASSERT_EQ(module.format, "PE");
  EXPECT_EQ(module.machine, 0x14c) << "IMAGE_FILE_MACHINE_I386";
  EXPECT_EQ(module.optionalMagic, 0x10b) << "PE32, not PE32+";
  EXPECT_NE(module.characteristics & 0x2000, 0) << "IMAGE_FILE_DLL";
  EXPECT_NE(module.characteristics & 0x0100, 0) << "IMAGE_FILE_32BIT_MACHINE";
  // This is the name stored in the export directory at link time, so renaming the file does not
  // change it.
  EXPECT_EQ(module.dllName, "Tovarin.dll");
  // No export reachable by ordinal only, besides the named ones.
  EXPECT_EQ(module.functionCount, module.names.size());
#else
  ASSERT_EQ(module.format, "ELF");
  EXPECT_EQ(module.elfType, 3) << "ET_DYN, a shared object";
  // With 8-byte pointers this expects 64, with 4-byte pointers 32.
  EXPECT_EQ(module.elfClass, static_cast<int>(sizeof(void*) * 8)) << "matches the host process";
#endif
}

}  // namespace
