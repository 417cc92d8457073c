// The host's preferences and installation folders.
#pragma once

#include <map>
#include <string>

#include "xsi.h"

namespace sim {

class Preferences {
 public:
  void Set(const std::wstring& key, const XSI::CValue& value) { values_[key] = value; }
  // False (and value untouched) when not set.
  bool Get(const std::wstring& key, XSI::CValue& value) const;
  void Clear(const std::wstring& key) { values_.erase(key); }
  void Reset() { values_.clear(); }

 private:
  std::map<std::wstring, XSI::CValue> values_;
};

// The user, workgroup and factory folders. Each is kept as given (what
// plug-ins read) and canonical, made once as it is set, so that every load
// can tell a plug-in's origin by comparing text.
class Folders {
 public:
  Folders() { Reset(); }
  // The folder as it was given.
  std::wstring Get(XSI::siInstallationPath kind) const;
  void Set(XSI::siInstallationPath kind, const std::wstring& path);
  // The folder kind that holds a canonical file, siCustomPath when none does.
  XSI::siInstallationPath OriginOf(const std::wstring& file) const;
  // The defaults, from XSISIM_FACTORY, XSISIM_USER and XSISIM_WORKGROUP when
  // they are set.
  void Reset();

 private:
  struct Folder {
    std::wstring given, canonical;
  };
  std::map<int, Folder> folders_;
};

}  // namespace sim
