// The build that watch --build runs: a shell command in a process group (a
// job on Windows) of its own, its output gathered, stoppable with all it
// started; and what of its output a developer wants to see.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace cli {

// A build's output condensed: the lines that tell an error or a warning (a
// compiler's "error:", a linker's "undefined reference", make's "Error 1"),
// and how many of each. Lines past the limit are counted, not kept.
struct Condensed {
  std::vector<std::string> lines;
  int errors = 0, warnings = 0, more = 0;
};
Condensed Condense(const std::vector<std::string>& output, size_t limit = 20);
// One more line of output, condensed into out.
void Tally(Condensed& out, const std::string& line, size_t limit);

// What to do about a build that ended with status, where its status says
// more than its lines: cmd's 9009, no program of the command's name, and
// under Wine, whose cmd runs Windows programs only, that a Linux build is
// run on the Linux side. Empty for any other status, and on Linux.
std::string BuildAdvice(int status);

class BuildRun {
 public:
  BuildRun();
  ~BuildRun();  // stops it if it still runs
  BuildRun(const BuildRun&) = delete;
  BuildRun& operator=(const BuildRun&) = delete;

  // Runs the command through the system's shell (sh -c; cmd /c), standard
  // output and error together, standard input empty. False, with why, when
  // it could not start.
  bool Start(const std::string& command, std::string& why);
  // True once it has ended (its output read to the end); status is its
  // exit status (-1 after a stop or a signal).
  bool Ended(int& status);
  // Ends it and what it started, and waits for that.
  void Stop();
  // Its output so far, in lines: the first thousand, each cut at 16 KiB.
  std::vector<std::string> Lines() const;
  // All of its output so far condensed (below): every line tallied, twenty
  // kept.
  Condensed Summary() const;
  // Its last ten lines (each cut at 16 KiB), however long the output was.
  std::vector<std::string> Tail() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace cli
