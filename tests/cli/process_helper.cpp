// A program for process_test to start; its first argument says what it does:
//   exit N          ends with status N
//   raise           ends by SIGTERM (POSIX)
//   sleep           sleeps a minute
//   echo            copies its standard input to its standard output
//   say OUT ERR     writes OUT on its standard output, ERR on its standard error
//   start stay|end  starts itself sleeping, says that one's id, then stays a
//                   minute or ends at once
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "os/process.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

using namespace cli;  // xsisim's parts under test

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "exit" && argc > 2) return std::atoi(argv[2]);
  if (what == "raise") {
    std::raise(SIGTERM);
    return 1;
  }
  if (what == "sleep") {
    std::this_thread::sleep_for(std::chrono::minutes(1));
    return 0;
  }
  if (what == "echo") {
#if defined(_WIN32)
    // As it came: no line ends made "\r\n".
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;)
      std::fwrite(buffer, 1, n, stdout);
    return 0;
  }
  if (what == "say" && argc > 3) {
    std::fputs(argv[2], stdout);
    std::fflush(stdout);  // before the error, in this order
    std::fputs(argv[3], stderr);
    return 0;
  }
  if (what == "start" && argc > 2) {
    // Never destroyed: a Process ends with its object, this one must not.
    auto* sleeper = new os::Process;
    os::StartFailure failure;
    if (!sleeper->Start({os::ThisProgram(), "sleep"}, os::Options{}, failure)) return 2;
    std::printf("%ld\n", sleeper->Id());
    std::fflush(stdout);
    if (std::string(argv[2]) == "stay") std::this_thread::sleep_for(std::chrono::minutes(1));
    std::_Exit(0);
  }
  return 64;
}
