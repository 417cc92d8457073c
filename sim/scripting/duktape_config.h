/* Duktape's configuration in the host: the one Debian packages with the
 * engine's source, plus an interrupt check, so that xsisim::InterruptScripts
 * stops a script's busy loop. The engine is built from that source with this
 * header forced in first (sim/CMakeLists.txt), and the host's code includes
 * it before duktape.h, so both see one configuration. */
#if !defined(TOVARIN_DUKTAPE_CONFIG_H)
#define TOVARIN_DUKTAPE_CONFIG_H

/* What duktape.h, and duktape.c before it, define ahead of the packaged
 * configuration, which reads them. */
#define DUK_SINGLE_FILE
#if defined(TOVARIN_COMPILING_DUKTAPE)
#define DUK_COMPILING_DUKTAPE
#endif
#include <duk_config.h>

/* The engine is part of the host library, not of its interface: its API is
 * not exported. */
#undef DUK_EXTERNAL_DECL
#undef DUK_EXTERNAL
#define DUK_EXTERNAL_DECL extern
#define DUK_EXTERNAL

/* Every so many bytecode instructions the executor asks whether to stop; a
 * yes throws a RangeError, and keeps throwing at every catch until the script
 * has left Duktape. udata is the heap's, the engine that made it. */
#if defined(__cplusplus)
extern "C" {
#endif
duk_bool_t tovarin_duktape_interrupted(void* udata);
#if defined(__cplusplus)
}
#endif
#define DUK_USE_INTERRUPT_COUNTER
#define DUK_USE_EXEC_TIMEOUT_CHECK(udata) tovarin_duktape_interrupted((udata))

#endif /* TOVARIN_DUKTAPE_CONFIG_H */
