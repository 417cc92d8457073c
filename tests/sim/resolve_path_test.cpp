// CUtils::ResolvePath: how the host turns a typed path into the file it names.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "test_support.h"
#include "xsi.h"

using namespace XSI;
namespace fs = std::filesystem;

namespace {

using testsupport::SetEnv;

// Each test gets a small folder tree of its own and runs with it as the process's working folder,
// because ResolvePath completes relative paths from there. The tree holds plugins/real.so and an
// empty plugins/sub, which gives the ".." cases a folder to step out of.
class ResolvePathTest : public testsupport::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    // The temporary folder may itself lie behind a symbolic link, so it is made canonical first;
    // otherwise a correct result could differ from the expected text. The fixture's address in the
    // name keeps two fixtures alive in one process apart.
    root_ = fs::weakly_canonical(fs::temp_directory_path()) /
            ("tovarin_resolve_" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    fs::create_directories(root_ / "plugins" / "sub");
    std::ofstream(root_ / "plugins" / "real.so") << "x";
    saved_ = fs::current_path();
    fs::current_path(root_);
  }
  void TearDown() override {
    // The order matters: a folder that is the working folder cannot be removed on Windows, and
    // later tests need a working folder that still exists.
    fs::current_path(saved_);
    std::error_code ignored;
    // The overload with an error code does not throw, so a leftover file cannot turn a passing
    // test into a failing one.
    fs::remove_all(root_, ignored);
    HostTest::TearDown();
  }
  CString Resolve(const std::wstring& typed) { return CUtils::ResolvePath(typed.c_str()); }
  std::wstring Native(const fs::path& p) { return p.wstring(); }

  fs::path root_, saved_;
};

TEST_F(ResolvePathTest, EmptyStaysEmpty) { EXPECT_TRUE(Resolve(L"").IsEmpty()); }

TEST_F(ResolvePathTest, RelativeDotsAndVariables) {
  // The variable holds an absolute path, so "$TOVARIN_TEST_DIR/real.so" becomes the path in real
  // only if it is expanded before the text is judged relative or absolute.
  SetEnv("TOVARIN_TEST_DIR", (root_ / "plugins").string());
  const std::wstring real = Native(root_ / "plugins" / "real.so");
  const std::wstring missing = Native(root_ / "plugins" / "none.so");
  struct Row {
    const char* name;
    std::wstring typed;
    std::wstring expected;
  } rows[] = {
      {"relative", L"plugins/real.so", real},
      {"dot", L"./plugins/./real.so", real},
      {"dot dot", L"plugins/sub/../real.so", real},
      {"doubled separators", L"plugins//real.so", real},
      {"absolute", real, real},
      {"dollar variable", L"$TOVARIN_TEST_DIR/real.so", real},
      {"braced variable", L"${TOVARIN_TEST_DIR}/real.so", real},
      {"percent variable", L"%TOVARIN_TEST_DIR%/real.so", real},
      {"missing file still resolved", L"plugins/sub/../none.so", missing},
      {"absolute with ..", Native(root_ / "plugins" / "sub") + L"/../real.so", real},
      {"absolute with .", Native(root_ / "plugins") + L"/./real.so", real},
      {"absolute with //", Native(root_ / "plugins") + L"//real.so", real},
      {"absolute ending in ..", Native(root_ / "plugins" / "sub") + L"/..",
       Native(root_ / "plugins")},
      {"absolute ending in /", Native(root_ / "plugins") + L"/", Native(root_ / "plugins")},
      {"a name starting with dots", Native(root_ / "plugins") + L"/..real.so",
       Native(root_ / "plugins" / "..real.so")},
  };
  // The comparison is of text, not of the files named, so a result that still held "/./" or "//"
  // would fail although it opens the same file.
  for (const Row& row : rows)
    EXPECT_EQ(Resolve(row.typed), CString(row.expected.c_str())) << row.name;
}

TEST_F(ResolvePathTest, UnsetVariableIsLeftAsWritten) {
  // The text stays as typed, made absolute from the working folder like any
  // relative path: the whole of it, not only the name somewhere in it.
  EXPECT_EQ(Resolve(L"$TOVARIN_NO_SUCH_VARIABLE/x.so"),
            CString(Native(root_ / "$TOVARIN_NO_SUCH_VARIABLE" / "x.so").c_str()));
  EXPECT_EQ(Resolve(L"${TOVARIN_NO_SUCH_VARIABLE}/x.so"),
            CString(Native(root_ / "${TOVARIN_NO_SUCH_VARIABLE}" / "x.so").c_str()));
}

#if defined(_WIN32)
TEST_F(ResolvePathTest, WindowsSeparatorsAndCase) {
  const std::wstring real = Native(root_ / "plugins" / "real.so");
  // Forward slashes become backslashes; letter case is the file system's.
  EXPECT_TRUE(Resolve(L"plugins/real.so").IsEqualNoCase(real.c_str()));
  EXPECT_TRUE(Resolve(L"PLUGINS\\SUB\\..\\REAL.SO").IsEqualNoCase(real.c_str()));
}
#else
TEST_F(ResolvePathTest, SymbolicLinksResolveWhereTheFileExists) {
  // Both kinds of link are covered: link.so is the last part of its path, while linkdir stands in
  // the middle of one.
  fs::create_symlink(root_ / "plugins" / "real.so", root_ / "link.so");
  fs::create_directory_symlink(root_ / "plugins", root_ / "linkdir");
  const CString real((root_ / "plugins" / "real.so").wstring().c_str());
  EXPECT_EQ(Resolve(L"link.so"), real);
  EXPECT_EQ(Resolve(L"linkdir/real.so"), real);

  // A link moved to another file resolves to that file on the next call.
  std::ofstream(root_ / "plugins" / "other.so") << "y";
  // Removing a link leaves its target alone, so real.so is still there when link.so is made again
  // for other.so. A result remembered from the first call would give real.so here.
  fs::remove(root_ / "link.so");
  fs::create_symlink(root_ / "plugins" / "other.so", root_ / "link.so");
  EXPECT_EQ(Resolve(L"link.so"), CString((root_ / "plugins" / "other.so").wstring().c_str()));
  // And a link whose file is gone is left as written.
  fs::remove(root_ / "plugins" / "other.so");
  EXPECT_EQ(Resolve(L"link.so"), CString((root_ / "link.so").wstring().c_str()));
}
#endif

}  // namespace
