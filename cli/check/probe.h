// What check reads of its own process around a plug-in's load and unload:
// memory and handles in use, the threads that run and where, what keeps a
// library mapped, what a loaded library exports. Linux reads /proc/self and
// the ELF files (elfutils' libelf); Windows asks the system (Toolhelp, the
// process's memory counters, the modules' import tables in memory). A
// library is named by its file as given (UTF-8).
#pragma once

#include <string>
#include <vector>

namespace cli {

namespace probe {

// Figures of the whole process; -1 where the system does not say.
struct Usage {
  long long heap = -1;      // bytes the allocator has handed out and not had back
  long long resident = -1;  // bytes of memory in use (Linux: resident; Windows: working set)
  long long handles = -1;   // open file descriptors (Windows: handles)
};
Usage Measure();

// The process's threads, by system id.
std::vector<unsigned long> Threads();

// A thread as check names it, read while the plug-in's library is still
// loaded (its symbols and address range are gone after the unload).
struct Thread {
  unsigned long id = 0;
  std::string name;       // the system's name for it; may be empty
  std::string startedIn;  // the plug-in's outermost function it runs (where it started)
  std::string runsIn;     // where it is now: a function and its module
  bool plugins = false;   // it runs the library's code (its stack or start address is in it)
};
Thread Describe(unsigned long id, const std::string& library);

// Why the system may keep a library mapped after its last unload, read from
// the file and from the process: each list empty, each flag off, when that
// reason is not there.
struct Kept {
  std::vector<std::string> uniqueSymbols;  // GNU unique symbols it defines, demangled
  bool noDelete = false;                   // linked with the no-delete flag (-z nodelete)
  bool threadLocalDestructors = false;     // it registers destructors of thread-local objects
  std::vector<std::string> threadLocals;   // its thread-local objects, demangled
  std::vector<std::string> dependents;     // other loaded modules that need it
};
Kept WhyKept(const std::string& library);

// Whether the loaded library exports each of the names, in their order: the
// library looked up once for them all.
std::vector<bool> Exported(const std::string& library, const std::vector<std::string>& names);

// The library the file needs whose name starts with prefix ("libasan.so"),
// as its dynamic section names it; empty when it needs none (or on Windows,
// where no sanitizer runtime is preloaded).
std::string NeededLike(const std::string& library, const std::string& prefix);

}  // namespace probe

}  // namespace cli
