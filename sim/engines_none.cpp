// A host built without script engines: only languages that a test or the
// command line pretends are there exist, run by the recording engine.
#include "internal.h"

namespace sim {

void RegisterBuiltinEngines(Host&) {}

}  // namespace sim
