// Registers the script engines this build has. Each engine only records its
// language here; its interpreter starts on the first script it runs.
#include "scripting/engines.h"

#include "model/internal.h"

namespace sim {

void RegisterBuiltinEngines(Host& host) {
#if defined(TOVARIN_HAVE_PYTHON)
  host.AddEngine(engines::MakePythonEngine());
#endif
#if defined(TOVARIN_HAVE_DUKTAPE)
  host.AddEngine(engines::MakeDuktapeEngine());
#endif
  (void)host;
}

}  // namespace sim
