// Registers the script engines this build has. Each engine only records its
// language here; its interpreter starts on the first script it runs.
#include "scripting/engines.h"

#include <optional>

#include "scripting/languages.h"

namespace sim {

namespace {
std::optional<HostParts>& Registered() {
  static std::optional<HostParts> parts;
  return parts;
}
}  // namespace

void RegisterBuiltinEngines(const HostParts& parts) {
  Registered() = parts;
  Languages& languages = parts.languages();
#if defined(TOVARIN_HAVE_PYTHON)
  languages.AddEngine(engines::MakePythonEngine());
#endif
#if defined(TOVARIN_HAVE_DUKTAPE)
  languages.AddEngine(engines::MakeDuktapeEngine());
#endif
#if defined(TOVARIN_HAVE_ACTIVESCRIPT)
  languages.AddEngine(engines::MakeActiveScriptEngine(L"JScript"));
  languages.AddEngine(engines::MakeActiveScriptEngine(L"VBScript"));
#endif
  (void)languages;
}

const HostParts& engines::Parts() { return *Registered(); }

}  // namespace sim
