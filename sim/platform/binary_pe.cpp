// Reading PE files (through binary's PE reader): the kind of a file, which
// DLL a plug-in needs that the loader cannot find, what a module exports.
#include <windows.h>

#include <cstddef>
#include <cstring>
#include <deque>
#include <set>

#include "binary/pe_file.h"
#include "platform/binary.h"
#include "platform/text.h"

namespace sim {

namespace {

using binary::MappedFile;
using binary::PeImage;

// The machine this host runs as: its program's own.
WORD HostMachine() {
  // The module handle of the program is the address its image is mapped at. FileHeader comes
  // before the optional header, so it has the same place in 32-bit and 64-bit programs.
  const auto* base = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  return reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew)->FileHeader.Machine;
}

std::wstring MachineName(WORD machine) {
  switch (machine) {
    case IMAGE_FILE_MACHINE_I386:
      return L"x86";
    case IMAGE_FILE_MACHINE_AMD64:
      return L"x64";
    case IMAGE_FILE_MACHINE_ARM64:
      return L"ARM64";
    case IMAGE_FILE_MACHINE_ARMNT:
    case IMAGE_FILE_MACHINE_ARM:
      return L"ARM";
    case IMAGE_FILE_MACHINE_IA64:
      return L"Itanium";
    // An unlisted machine is shown by number, padded to four digits: 0x1F0 gives "machine 0x01F0".
    default: {
      wchar_t text[32];
      wsprintfW(text, L"machine 0x%04X", machine);
      return text;
    }
  }
}

// True for machines of one processor line, such as x86 and x64; WrongKindOfLibrary then names the
// bitness alone.
bool OneFamily(WORD a, WORD b) {
  const auto family = [](WORD m) -> int {
    switch (m) {
      case IMAGE_FILE_MACHINE_I386:
      case IMAGE_FILE_MACHINE_AMD64:
        return 1;
      case IMAGE_FILE_MACHINE_ARM:
      case IMAGE_FILE_MACHINE_ARMNT:
      case IMAGE_FILE_MACHINE_ARM64:
        return 2;
      default:
        // Adding 100 keeps unlisted machines clear of families 1 and 2, so such a machine matches
        // only itself.
        return 100 + m;
    }
  };
  return family(a) == family(b);
}

// Names for ApiSet() and RuntimeDll() must come through here first, as both compare with lowercase
// text.
std::wstring Folded(const std::wstring& text) {
  std::wstring out(text);
  CharLowerBuffW(&out[0], static_cast<DWORD>(out.size()));
  return out;
}

// Three characters or fewer are left alone so that a drive root keeps its separator: "C:\" stays,
// since "C:" would mean that drive's current folder, while "C:\plug\" becomes "C:\plug".
std::wstring WithoutTrailingSeparator(std::wstring folder) {
  while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  return folder;
}

// The substring keeps its separator so that a file in a drive root gives "C:\". A bare file name
// gives ".", the working folder.
std::wstring FolderOf(const std::wstring& file) {
  const std::wstring::size_type slash = file.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring(L".")
                                     : WithoutTrailingSeparator(file.substr(0, slash + 1));
}

// One stop of the loader's search: what it is, and its folders.
struct Stop {
  std::wstring what;
  std::vector<std::wstring> folders;
  bool system;  // the system's own folders: what lies there is whole
};

// The loader's order for a library loaded by full path with
// LOAD_WITH_ALTERED_SEARCH_PATH, its dependencies included: the library's own
// folder (in place of the program's), the system folder, the 16-bit system
// folder, the Windows folder, the working folder, PATH.
std::vector<Stop> SearchOrder(const std::wstring& plugin) {
  std::vector<Stop> stops;
  stops.push_back({L"the plug-in's folder", {FolderOf(plugin)}, false});
  wchar_t buffer[MAX_PATH + 1];
  // The call gives zero on failure and the size needed when the buffer is too small, so only a
  // length between the two adds a stop.
  UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
  if (length > 0 && length < MAX_PATH)
    stops.push_back({L"the system folder", {std::wstring(buffer, length)}, true});
  length = GetWindowsDirectoryW(buffer, MAX_PATH);
  if (length > 0 && length < MAX_PATH) {
    const std::wstring windows = WithoutTrailingSeparator(std::wstring(buffer, length));
    stops.push_back({L"the 16-bit system folder", {windows + L"\\System"}, true});
    stops.push_back({L"the Windows folder", {windows}, true});
  }
  // Without a buffer the call gives the size with the terminator, with one the length without it.
  // Should the folder change to a longer path in between, the second result is not below the size
  // and the stop is left out.
  DWORD size = GetCurrentDirectoryW(0, nullptr);
  if (size > 0) {
    std::vector<wchar_t> working(size);
    DWORD written = GetCurrentDirectoryW(size, working.data());
    if (written > 0 && written < size)
      stops.push_back({L"the working folder",
                       {WithoutTrailingSeparator(std::wstring(working.data(), written))},
                       false});
  }
  size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (size > 0) {
    std::vector<wchar_t> value(size);
    DWORD written = GetEnvironmentVariableW(L"PATH", value.data(), size);
    Stop path{L"PATH", {}, false};
    std::wstring entry;
    // Runs one step past the text and takes that step for a semicolon, which stores the last entry
    // too. Empty entries are dropped and quotes removed: C:\a;;"C:\b" gives C:\a and C:\b.
    for (DWORD i = 0; i <= written && written < size; ++i) {
      const wchar_t c = i < written ? value[i] : L';';
      if (c != L';') {
        if (c != L'"') entry += c;
        continue;
      }
      if (!entry.empty()) path.folders.push_back(WithoutTrailingSeparator(entry));
      entry.clear();
    }
    if (!path.folders.empty()) stops.push_back(path);
  }
  return stops;
}

// The folders of API sets are the system's business, not files to find.
bool ApiSet(const std::wstring& folded) {
  return folded.compare(0, 7, L"api-ms-") == 0 || folded.compare(0, 7, L"ext-ms-") == 0;
}

bool RuntimeDll(const std::wstring& folded) {
  for (const wchar_t* runtime : {L"libstdc++-6.dll", L"libgcc_s_dw2-1.dll", L"libgcc_s_seh-1.dll",
                                 L"libgcc_s_sjlj-1.dll", L"libwinpthread-1.dll"})
    if (folded == runtime) return true;
  return false;
}

// A folder that bears the DLL's name is no find, nor is a path whose attributes cannot be read.
bool IsFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::wstring WrongKindOfLibrary(const std::wstring& path) {
  const MappedFile file(path);
  if (file.Size() >= 4 && std::memcmp(file.Bytes(),
                                      "\x7f"
                                      "ELF",
                                      4) == 0)
    return L"it is a Linux (ELF) library, not a Windows DLL";
  const PeImage pe(file);
  if (!pe.Valid()) return std::wstring();
  const WORD host = HostMachine();
  const bool host64 = sizeof(void*) == 8;
  const wchar_t* bits = pe.Is64() ? L"64-bit" : L"32-bit";
  const wchar_t* hostBits = host64 ? L"64-bit" : L"32-bit";
  if (pe.Is64() != host64) {
    if (OneFamily(pe.Machine(), host))
      return std::wstring(L"it is a ") + bits + L" DLL; this host is " + hostBits;
    return std::wstring(L"it is a ") + bits + L" DLL for " + MachineName(pe.Machine()) +
           L"; this host is " + hostBits + L" " + MachineName(host);
  }
  if (pe.Machine() != host)
    return L"it is a DLL for " + MachineName(pe.Machine()) + L"; this host is " + MachineName(host);
  return std::wstring();
}

std::wstring MissingNeededLibrary(const std::wstring& path, const std::wstring&) {
  // The loader says only that some module was not found: walk the import
  // tables, the plug-in's and those of the DLLs it needs, to the one missing.
  const std::vector<Stop> stops = SearchOrder(path);
  struct Node {
    std::wstring file;
    std::vector<std::wstring> through;  // the DLLs that lead to it from the plug-in
  };
  std::deque<Node> queue{{path, {}}};
  std::set<std::wstring> seen{Folded(path)};
  while (!queue.empty() && seen.size() < 256) {
    const Node node = queue.front();
    queue.pop_front();
    const MappedFile file(node.file);
    for (const std::string& imported : PeImage(file).ImportedDlls()) {
      const std::wstring name = FromUtf8(imported);
      const std::wstring folded = Folded(name);
      // One already loaded is the one the loader takes.
      if (ApiSet(folded) || GetModuleHandleW(name.c_str())) continue;
      const Stop* where = nullptr;
      std::wstring found;
      for (const Stop& stop : stops) {
        for (const std::wstring& folder : stop.folders)
          if (IsFile(folder + L"\\" + name)) {
            found = folder + L"\\" + name;
            break;
          }
        if (!found.empty()) {
          where = &stop;
          break;
        }
      }
      if (!found.empty()) {
        if (!where->system && seen.insert(Folded(found)).second)
          queue.push_back({found, [&] {
                             std::vector<std::wstring> through = node.through;
                             through.push_back(name);
                             return through;
                           }()});
        continue;
      }
      std::wstring out = L"it needs ";
      for (const std::wstring& dll : node.through) out += dll + L", which needs ";
      out += name + L", which the system loader did not find; it searched, in order: ";
      for (size_t i = 0; i < stops.size(); ++i) {
        out += (i == 0 ? L"" : i + 1 == stops.size() ? L" and " : L", ") + stops[i].what + L" (";
        for (size_t j = 0; j < stops[i].folders.size(); ++j)
          out += (j ? L"; " : L"") + stops[i].folders[j];
        out += L")";
      }
      if (RuntimeDll(folded))
        out += L". " + name +
               L" is one of the C++ runtime's DLLs: link them statically (-static-libgcc "
               L"-static-libstdc++) or put them beside the plug-in";
      return out;
    }
  }
  return std::wstring();
}

std::vector<std::string> ImageExports(const void* module) {
  return PeImage::OfModule(module).ExportedNames();
}

}  // namespace sim
