// Preferences and installation folders.
#include "model/settings.h"

#include <cstdlib>

#include "platform/paths.h"
#include "platform/text.h"

namespace sim {

// Looks preferences up by key and keeps the installation folders that tell where a plug-in file
// comes from. Reset refills the folder table through Set, which stores each path as given and in
// canonical form. Get returns the first form, while OriginOf compares against the second.
bool Preferences::Get(const std::wstring& key, XSI::CValue& value) const {
  auto it = values_.find(key);
  if (it == values_.end()) return false;
  value = it->second;
  return true;
}

namespace {
// A variable that is set but empty counts as unset and gives the fallback.
std::wstring EnvOr(const char* name, const std::wstring& fallback) {
  const char* value = std::getenv(name);
  return value && *value ? FromUtf8(value) : fallback;
}
}  // namespace

void Folders::Reset() {
  folders_.clear();
#if defined(_WIN32)
  const std::wstring home = EnvOr("USERPROFILE", L"C:\\Users\\Default");
  Set(XSI::siFactoryPath, EnvOr("XSISIM_FACTORY", L"C:\\Program Files\\XSI"));
  Set(XSI::siUserPath, EnvOr("XSISIM_USER", home + L"\\XSISim"));
#else
  const std::wstring home = EnvOr("HOME", L"/tmp");
  Set(XSI::siFactoryPath, EnvOr("XSISIM_FACTORY", L"/opt/xsisim"));
  Set(XSI::siUserPath, EnvOr("XSISIM_USER", home + L"/.xsisim"));
#endif
  Set(XSI::siWorkgroupPath, EnvOr("XSISIM_WORKGROUP", L""));
}

std::wstring Folders::Get(XSI::siInstallationPath kind) const {
  auto it = folders_.find(kind);
  return it == folders_.end() ? std::wstring() : it->second.given;
}

void Folders::Set(XSI::siInstallationPath kind, const std::wstring& path) {
  folders_[kind] = Folder{path, CanonicalPath(path)};
}

XSI::siInstallationPath Folders::OriginOf(const std::wstring& file) const {
  // The order decides when folders nest: with factory /opt/xsisim and user /opt/xsisim/me, the
  // file /opt/xsisim/me/a.so is a user one.
  for (XSI::siInstallationPath kind : {XSI::siUserPath, XSI::siWorkgroupPath, XSI::siFactoryPath}) {
    // A folder given relative, with a trailing separator or through a link
    // still holds the plug-ins inside it: both sides are canonical.
    auto it = folders_.find(kind);
    if (it == folders_.end()) continue;
    const std::wstring& folder = it->second.canonical;
    // The size check keeps the index of the following character in range. That character must be a
    // separator, so /opt/xsi does not claim /opt/xsisim/a.so, where index 8 holds an "s".
    if (!folder.empty() && file.size() > folder.size() &&
#if defined(_WIN32)
        SameFile(file.substr(0, folder.size()), folder) &&
#else
        file.compare(0, folder.size(), folder) == 0 &&
#endif
        (file[folder.size()] == L'/' || file[folder.size()] == L'\\'))
      return kind;
  }
  return XSI::siCustomPath;
}

}  // namespace sim
