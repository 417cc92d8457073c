// What watch --build shows of a build's output: the lines that tell an
// error or a warning, and how many of each, make's and ninja's own closing
// lines shown but not counted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "watch/build_run.h"

using namespace cli;  // xsisim's parts under test

namespace {

TEST(BuildOutputTest, ErrorsAndWarningsAreCountedOnce) {
  const struct {
    const char* name;
    std::vector<std::string> output;
    int errors, warnings;
    size_t shown;
  } cases[] = {
      {"a compiler's error and make's echo of it",
       {"x.cpp:3:1: error: expected ';'",
        "make[2]: *** [CMakeFiles/x.dir/build.make:76: x.o] Error 1",
        "make[1]: *** [CMakeFiles/Makefile2:83: all] Error 2",
        "make: *** [Makefile:91: all] Error 2"},
       1,
       0,
       4},
      {"make under its other names",
       {"x.cpp:3:1: error: expected ';'", "gmake[2]: *** [x.o] Error 1",
        "/usr/bin/gmake: *** [all] Error 2", "C:/mingw/bin/mingw32-make.exe: *** [all] Error 2",
        "*** Error 2"},
       1,
       0,
       5},
      {"ninja's closing words",
       {"FAILED: CMakeFiles/x.dir/x.cpp.o", "x.cpp:3:1: error: expected ';'",
        "ninja: build stopped: subcommand failed."},
       1,
       0,
       1},
      {"a linker's and a warning",
       {"x.cpp:9:5: warning: unused variable 'y'", "ld: x.o: undefined reference to `f()'"},
       1,
       1,
       2},
      {"a program named like make is not make",
       {"makefile_check: error: no rule for x", "remake-tool: fatal: stopped"},
       2,
       0,
       2},
      {"a file named errors.cpp is no error", {"compiling errors.cpp"}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const Condensed got = Condense(c.output);
    EXPECT_EQ(got.errors, c.errors) << c.name;
    EXPECT_EQ(got.warnings, c.warnings) << c.name;
    EXPECT_EQ(got.lines.size(), c.shown) << c.name;
  }
}

}  // namespace
