// xsisim-report PID TID PC HOST [thread]: the backtrace of a crashed or stuck thread of
// another process, as the host's crash and timeout reports end.
//
// The host's signal handler starts it and waits: the crashed process stays
// as the fault left it while this one reads it from outside (ptrace, through
// elfutils' libdwfl), unwinds the thread from the signal frame at PC on, and
// names each frame's function, its source file and line where its module
// has debug information and is the plug-in's or the host library's, and its
// module and offset always. Writes to standard
// error, which it shares with the crashed process. HOST is the host
// library's file: its frames, the program's and the system's are folded
// between the plug-ins' (backtrace_fold.h) unless the environment asks for
// every frame.
#include <elfutils/libdwfl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "binary/demangle.h"
#include "binary/symbols.h"
#include "platform/backtrace_fold.h"
#include "platform/copy_name.h"

namespace {

constexpr int kMaxFrames = 64;

struct Frame {
  Dwarf_Addr pc;
  bool activation;
};

// A name from the process's files (a function, a source path, a module's
// file name) as the report may print it: control characters, and those
// that reorder a line (bidirectional overrides, isolates, marks; the line
// and paragraph separators), as '?', so that none drives the terminal or
// shows a name other than it is.
std::string Shown(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const auto at = [&](size_t k) {
      return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u;
    };
    if (byte < 0x20 || byte == 0x7F) {
      out += '?';
    } else if (byte == 0xC2 && at(1) >= 0x80 && at(1) <= 0x9F) {
      out += '?';  // a C1 control
      ++i;
    } else if (byte == 0xD8 && at(1) == 0x9C) {
      out += '?';  // U+061C
      ++i;
    } else if (byte == 0xE2 && ((at(1) == 0x80 && (at(2) == 0x8E || at(2) == 0x8F ||
                                                   (at(2) >= 0xA8 && at(2) <= 0xAE))) ||
                                (at(1) == 0x81 && at(2) >= 0xA6 && at(2) <= 0xA9))) {
      out += '?';  // U+200E, U+200F, U+2028..U+202E, U+2066..U+2069
      i += 2;
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

// A module's file name as the report shows it: a private copy by the file
// it was made of.
std::string Module(const std::string& file) {
  char original[256];
  return sim::CopiedFrom(file.c_str(), original, sizeof original) ? std::string(original) : file;
}

// Whether a frame's source line is looked up: for the plug-in's frames and
// the host library's (where the plug-in's calls enter it), not for the
// system's libraries or the program that embeds the host, whose debug
// information (separate and compressed, or large) costs most of a report's
// time and says nothing of the plug-in.
bool WithSourceLine(const std::string& module, const std::string& program) {
  if (module.empty() || module == program) return false;
  for (const char* folder : {"/lib/", "/lib64/", "/usr/lib/", "/usr/lib64/", "/usr/libexec/"})
    if (module.rfind(folder, 0) == 0) return false;
  return true;
}

// Whether a module is a plug-in's (or a library of its own): neither the
// program, the host library nor the system's.
bool PluginsModule(const std::string& module, const std::string& program, const std::string& host) {
  return WithSourceLine(module, program) && module != host;
}

// "  #0 MyCmd_Execute(XSI::CRef&) at /src/my.cpp:12 (libMy.so+0x1139)".
void WriteFrame(const binary::Symbols& symbols, const std::string& program, int index,
                const Frame& frame) {
  // A return address points past its call: look up the call itself.
  const Dwarf_Addr lookup = frame.activation ? frame.pc : frame.pc - 1;
  std::string line = "  #" + std::to_string(index) + " ";
  const binary::Location at =
      symbols.At(lookup, WithSourceLine(symbols.ModuleFile(lookup), program));
  std::string where;
  if (at.inModule) {
    char offset[32];
    std::snprintf(offset, sizeof offset, "+0x%llx",
                  static_cast<unsigned long long>(frame.pc - at.base));
    where = Shown(Module(at.module)) + offset;
    // The standard strings by their short names.
    line += at.named ? Shown(binary::WithShortStrings(at.function)) : std::string("??");
    if (at.sourced) line += " at " + Shown(at.sourceFile) + ":" + std::to_string(at.line);
  } else {
    char address[32];
    std::snprintf(address, sizeof address, "0x%llx", static_cast<unsigned long long>(frame.pc));
    line += "??";
    where = address;
  }
  line += " (" + where + ")\n";
  std::fputs(line.c_str(), stderr);
}

int OnFrame(Dwfl_Frame* state, void* arg) {
  auto* frames = static_cast<std::vector<Frame>*>(arg);
  Dwarf_Addr pc = 0;
  bool activation = false;
  if (!dwfl_frame_pc(state, &pc, &activation)) return DWARF_CB_ABORT;
  frames->push_back({pc, activation});
  return frames->size() < 200 ? DWARF_CB_OK : DWARF_CB_ABORT;
}

// Whether a frame is the system's or the C++ library's part of starting a
// thread, not the code the thread was started for.
bool Starter(const binary::Location& at) {
  const std::string module = at.module;
  const std::string function = at.named ? std::string(at.function) : std::string();
  return module.rfind("libc.so", 0) == 0 || module.rfind("libstdc++.so", 0) == 0 ||
         module.rfind("libasan.so", 0) == 0 || function.rfind("std::", 0) == 0 ||
         function.rfind("void std::", 0) == 0 ||
         function.find(" std::__invoke") != std::string::npos ||
         function.find("std::thread::") != std::string::npos || function == "start_thread" ||
         function == "clone" || function == "clone3" ||
         function.find("StartWithSignalStack") != std::string::npos;  // the host's own start
}

// "started in:    Worker()": the outermost frame of the thread's own code,
// when the unwinding reached the thread's start.
void WriteStart(const binary::Symbols& symbols, const std::vector<Frame>& frames) {
  if (frames.empty() || frames.size() >= 200) return;  // cut short: the start is not in it
  for (size_t i = frames.size(); i-- > 0;) {
    const Dwarf_Addr lookup = frames[i].activation ? frames[i].pc : frames[i].pc - 1;
    const binary::Location at = symbols.At(lookup);
    if (!at.inModule || Starter(at)) continue;
    std::string line = "started in:    ";
    line += at.named ? Shown(binary::WithShortStrings(at.function)) : std::string("??");
    line += " (" + Shown(Module(at.module)) + ")\n";
    std::fputs(line.c_str(), stderr);
    return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A sixth argument, "thread", for a thread other than the host's: where it
  // started is said too.
  if (argc != 5 && !(argc == 6 && std::strcmp(argv[5], "thread") == 0)) {
    std::fprintf(
        stderr,
        "usage: xsisim-report PID TID PC HOST [thread] (the host starts it after a crash)\n");
    return 2;
  }
  const bool otherThread = argc == 6;
  const std::string host = argv[4];
  const char* every = std::getenv(sim::backtrace::kEveryFrame);
  const bool everyFrame = every && *every && std::strcmp(every, "0") != 0;
  const pid_t pid = static_cast<pid_t>(std::strtol(argv[1], nullptr, 10));
  const pid_t tid = static_cast<pid_t>(std::strtol(argv[2], nullptr, 10));
  const Dwarf_Addr faultPc = std::strtoull(argv[3], nullptr, 10);
  // Never a debuginfod server: a crash report reads what is on this machine,
  // and tells no one what crashed.
  unsetenv("DEBUGINFOD_URLS");

  const binary::Symbols symbols(pid, binary::Symbols::Names::WithDebugInformation);
  if (!symbols.Ready()) {
    std::fprintf(stderr, "backtrace:     none (the process's modules could not be read: %s)\n",
                 dwfl_errmsg(-1));
    return 1;
  }
  Dwfl* dwfl = symbols.Session();
  // The crashed process's own program, as its map names it.
  std::string program;
  {
    char path[4096];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t got = ::readlink(link.c_str(), path, sizeof path - 1);
    if (got > 0) program.assign(path, static_cast<size_t>(got));
  }
  // The crashed process lets this one trace it right after starting it:
  // try again for a moment if the permission is not there yet.
  int attached = -1;
  for (int attempt = 0; attempt < 50; ++attempt) {
    attached = dwfl_linux_proc_attach(dwfl, pid, false);
    if (attached == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::vector<Frame> frames;
  if (attached == 0) dwfl_getthread_frames(dwfl, tid, OnFrame, &frames);
  if (frames.empty()) {
    std::fprintf(
        stderr, "backtrace:     the fault's frame only (the process could not be traced: %s)\n",
        attached != 0 ? (attached > 0 ? std::strerror(attached) : dwfl_errmsg(-1)) : "no frames");
    WriteFrame(symbols, program, 0, {faultPc, true});
    return 0;
  }
  // The frames above the fault are the handler's: start at the fault.
  size_t first = 0;
  for (size_t i = 0; i < frames.size(); ++i)
    if (frames[i].pc == faultPc) {
      first = i;
      break;
    }
  if (otherThread) WriteStart(symbols, frames);
  std::fputs("backtrace:\n", stderr);
  std::vector<bool> plugin;
  for (size_t i = first; i < frames.size(); ++i) {
    const Dwarf_Addr lookup = frames[i].activation ? frames[i].pc : frames[i].pc - 1;
    plugin.push_back(PluginsModule(symbols.ModuleFile(lookup), program, host));
  }
  int written = 0;
  for (const sim::backtrace::Line& line : sim::backtrace::Fold(plugin, everyFrame)) {
    if (written == kMaxFrames) {
      std::fprintf(stderr, "  (%zu frames more)\n", frames.size() - first - line.frame);
      break;
    }
    ++written;
    if (line.folded == 0)
      WriteFrame(symbols, program, static_cast<int>(line.frame), frames[first + line.frame]);
    else
      std::fprintf(stderr, "  \xe2\x80\xa6 %zu frames of the host and its engines\n", line.folded);
  }
  return 0;
}
