// The least program that embeds the host: it links the host library, asks
// it one thing and exits. Benchmarks compare xsisim's start with it.
#include "xsisim/control.h"

int main() { return xsisim::EngineLanguages().empty() ? 1 : 0; }
