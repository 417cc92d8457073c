// Registers the script engines this build has. Each engine only records its
// language here; its interpreter starts on the first script it runs.
#include "scripting/engines.h"

#include "model/internal.h"
#include "scripting/languages.h"

namespace sim {

void RegisterBuiltinEngines(Languages& languages) {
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

}  // namespace sim
