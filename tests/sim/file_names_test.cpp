// File names that are not UTF-8: the host keeps their bytes in its wide text
// (each as a lone surrogate U+DC80..U+DCFF) and hands the same bytes back to
// the system, so two such files never share a name; what it shows stays
// valid UTF-8.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "test_support.h"
#include "text/printable.h"
#include "xsi.h"

using namespace cli;  // xsisim's parts under test

using namespace XSI;
using testsupport::PluginLoaded;
namespace fs = std::filesystem;

namespace {

struct Bytes {
  const char* what;
  std::string bytes;
  std::wstring wide;  // what the host keeps
};

// ASCII and valid UTF-8 decode as always; every byte outside a valid
// sequence is escaped on its own.
const Bytes kTable[] = {
    {"ASCII", "plain.so", L"plain.so"},
    {"valid multibyte", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xac",
     L"caf\u00e9 \u20ac \U0001F3AC"},
    {"lone 0xFF", "x\xff.so", L"x\xdcff.so"},
    {"U+FFFD itself", "x\xef\xbf\xbd.so", L"x\ufffd.so"},
    {"lone continuation", "\x80", L"\xdc80"},
    {"truncated two-byte", "a\xc3", L"a\xdcc3"},
    {"truncated three-byte", "\xe2\x82z", L"\xdce2\xdc82z"},
    {"truncated four-byte", "\xf0\x9f\x8e", L"\xdcf0\xdc9f\xdc8e"},
    {"encoded surrogate", "\xed\xa0\x80", L"\xdced\xdca0\xdc80"},
    {"encoded escape", "\xed\xb3\xbf", L"\xdced\xdcb3\xdcbf"},
    {"overlong slash", "\xc0\xaf", L"\xdcc0\xdcaf"},
    {"overlong three-byte", "\xe0\x80\xaf", L"\xdce0\xdc80\xdcaf"},
    {"overlong four-byte", "\xf0\x82\x82\xac", L"\xdcf0\xdc82\xdc82\xdcac"},
    {"past U+10FFFF", "\xf4\x90\x80\x80", L"\xdcf4\xdc90\xdc80\xdc80"},
    {"invalid lead then valid", "\xfe\xe2\x82\xac", L"\xdcfe\u20ac"},
};

// The host's conversions as its control interface gives them (xsisim::Wide
// is how names come in, xsisim::Utf8 how text is shown); the way back to the
// system's bytes is FileNamesTest.EveryNameReachesTheSystemAsItsBytes.
TEST(FileNameTextTest, EveryByteStringIsKept) {
  for (const Bytes& row : kTable) {
    SCOPED_TRACE(row.what);
    const std::wstring wide = xsisim::Wide(row.bytes);
    EXPECT_EQ(wide, row.wide);
    // What is shown is valid UTF-8: an escaped byte reads as U+FFFD, so no
    // lone surrogate comes back (in UTF-16, Windows' wide text, a character
    // past U+FFFF is a pair of them).
    const std::wstring shown = xsisim::Wide(xsisim::Utf8(wide));
    for (size_t i = 0; i < shown.size(); ++i) {
      const unsigned c = static_cast<unsigned>(shown[i]);
      const bool high = c >= 0xD800 && c <= 0xDBFF;
      const unsigned next = i + 1 < shown.size() ? static_cast<unsigned>(shown[i + 1]) : 0;
      if (sizeof(wchar_t) == 2 && high && next >= 0xDC00 && next <= 0xDFFF) {
        ++i;  // a pair: one character
        continue;
      }
      EXPECT_FALSE(c >= 0xD800 && c <= 0xDFFF) << "at " << i;
    }
  }
  // Distinct byte strings give distinct wide text.
  for (const Bytes& a : kTable) {
    for (const Bytes& b : kTable) {
      if (a.bytes == b.bytes) continue;
      EXPECT_NE(xsisim::Wide(a.bytes), xsisim::Wide(b.bytes)) << a.what << " / " << b.what;
    }
  }
  // Valid UTF-8 shows as it is; an escaped byte as U+FFFD, each on its own.
  EXPECT_EQ(xsisim::Utf8(xsisim::Wide(kTable[1].bytes)), kTable[1].bytes);
  EXPECT_EQ(xsisim::Utf8(L"x\xdcff.so"), "x\xef\xbf\xbd.so");
  EXPECT_EQ(xsisim::Utf8(L"\xdce2\xdc82z"), "\xef\xbf\xbd\xef\xbf\xbdz");
}

TEST(FileNameTextTest, PrintedBytesThatAreNotUtf8AndWhatReordersALineAreEscaped) {
  const struct {
    std::string in, out;
  } rows[] = {
      {"x\xff.so", "x\\xFF.so"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"a\xc3", "a\\xC3"},
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},
      {"\xc0\xaf", "\\xC0\\xAF"},
      {"\xe2\x82\xac\xe2\x82", "\xe2\x82\xac\\xE2\\x82"},
      {"\xc2\x85", "\\x85"},
      // What reorders a line: U+202E (right-to-left override), U+2066
      // (left-to-right isolate), U+200F (right-to-left mark), U+2028 (line
      // separator), U+061C (Arabic letter mark); U+05D0 (a Hebrew letter) stays.
      {"evil\xe2\x80\xaetxt.so", "evil\\u202Etxt.so"},
      {"\xe2\x81\xa6x\xe2\x81\xa9", "\\u2066x\\u2069"},
      {"a\xe2\x80\x8f"
       "b",
       "a\\u200Fb"},
      {"a\xe2\x80\xa8"
       "b",
       "a\\u2028b"},
      {"\xd8\x9c", "\\u061C"},
      {"\xd7\x90", "\xd7\x90"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(Printable(row.in), row.out) << row.out;
  }
}

// An echo of any length is cut where a character ends, and says how much
// it left out.
TEST(FileNameTextTest, ACutEchoEndsOnACharacterAndSaysWhatItLeftOut) {
  const struct {
    std::string in;
    size_t most;
    std::string out;
  } rows[] = {
      {"short", 10, "short"},
      {std::string(60000, 'v'), 4, "vvvv... (59996 bytes more)"},
      {"ab\xc3\xa9"
       "cd",
       3, "ab... (4 bytes more)"},
      {"a\x1b[2Jbcdef", 5, "a\\x1B[2J... (5 bytes more)"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(PrintableCut(row.in, row.most), row.out) << row.out;
  }
}

#if defined(_WIN32)

TEST(FileNamesTest, SkippedOnWindows) {
  GTEST_SKIP()
      << "Windows file names are UTF-16 and reach the system as wide text, never as bytes.";
}

#else

class FileNamesTest : public testsupport::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    root_ = fs::weakly_canonical(fs::temp_directory_path()) /
            ("tovarin_names_" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    fs::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    HostTest::TearDown();
  }
  // The file's name as the system has it, in bytes, and as the host reads it.
  std::string File(const std::string& name) const { return root_.string() + "/" + name; }
  static std::wstring Wide(const std::string& bytes) { return xsisim::Wide(bytes); }
  static void Copy(const wchar_t* fixture, const std::string& to) {
    fs::copy_file(fs::path(xsisim::Utf8(fixture)), fs::path(to));
  }

  fs::path root_;
};

// x\xff.so and x\xef\xbf\xbd.so read as one name when the byte becomes
// U+FFFD: then the first gave the second's plug-in, or "does not exist".
const std::string kRaw = "x\xff.so";
const std::string kReplaced = "x\xef\xbf\xbd.so";

TEST_F(FileNamesTest, EachFileLoadsItsOwnPlugin) {
  Copy(fixtures::kManyCats, File(kRaw));
  Copy(fixtures::kCounter, File(kReplaced));
  const std::wstring raw = Wide(File(kRaw)), replaced = Wide(File(kReplaced));
  ASSERT_NE(raw, replaced);
  Plugin first = Application().LoadPlugin(raw.c_str());
  Plugin second = Application().LoadPlugin(replaced.c_str());
  ASSERT_TRUE(first.IsValid());
  ASSERT_TRUE(second.IsValid());
  EXPECT_EQ(first.GetName(), CString(L"FxManyCats"));
  EXPECT_EQ(second.GetName(), CString(L"FxCounter"));
  EXPECT_EQ(first.GetFilename(), CString(raw.c_str()));
  EXPECT_EQ(second.GetFilename(), CString(replaced.c_str()));
  EXPECT_EQ(PluginNames().size(), 2u);
  // Each unloads by its own name, leaving the other.
  EXPECT_TRUE(Application().UnloadPlugin(raw.c_str()).Succeeded());
  EXPECT_FALSE(PluginLoaded(L"FxManyCats"));
  EXPECT_TRUE(PluginLoaded(L"FxCounter"));
}

TEST_F(FileNamesTest, TheFileAloneLoadsAndResolvesToItself) {
  Copy(fixtures::kManyCats, File(kRaw));
  const std::wstring raw = Wide(File(kRaw));
  // Through CUtils::ResolvePath, relative to the working folder, as Tovarin does.
  const fs::path saved = fs::current_path();
  fs::current_path(root_);
  const CString resolved = CUtils::ResolvePath(Wide("./" + kRaw).c_str());
  fs::current_path(saved);
  EXPECT_EQ(resolved, CString(raw.c_str()));
  Plugin p = Application().LoadPlugin(resolved);
  ASSERT_TRUE(p.IsValid()) << xsisim::Utf8(Messages().empty() ? L"" : Messages().back());
  EXPECT_EQ(p.GetName(), CString(L"FxManyCats"));
  EXPECT_EQ(p.GetFilename(), resolved);
  EXPECT_TRUE(xsisim::IsLibraryMapped(raw));
  EXPECT_FALSE(xsisim::IsLibraryMapped(Wide(File(kReplaced))));
}

TEST_F(FileNamesTest, EveryNameReachesTheSystemAsItsBytes) {
  // A link of each name points at its own target: resolving the name gives
  // that target only when the system was handed the name's exact bytes.
  int n = 0;
  for (const Bytes& row : kTable) {
    SCOPED_TRACE(row.what);
    const std::string target = File("target" + std::to_string(n++));
    fs::create_directory(target);
    fs::create_directory_symlink(target, fs::path(File(row.bytes)));
    EXPECT_EQ(CUtils::ResolvePath(Wide(File(row.bytes)).c_str()), CString(Wide(target).c_str()));
    // A missing file's name, collapsed as text, keeps its bytes too.
    const std::string missing = File("none" + row.bytes);
    EXPECT_EQ(CUtils::ResolvePath(Wide(File("./none" + row.bytes)).c_str()),
              CString(Wide(missing).c_str()));
  }
}

// Valid UTF-8 reads back without an escaped byte.
bool ValidUtf8(const std::string& text) {
  for (wchar_t c : xsisim::Wide(text))
    if (c >= 0xDC80 && c <= 0xDCFF) return false;
  return true;
}

TEST_F(FileNamesTest, TheNameShowsAsValidUtf8InTheLogAndOnThePage) {
  Copy(fixtures::kProps, File(kRaw));
  Plugin p = Application().LoadPlugin(Wide(File(kRaw)).c_str());
  ASSERT_TRUE(p.IsValid());
  const std::string shown = root_.string() + "/" + kReplaced;
  bool named = false;
  for (const std::wstring& message : Messages()) {
    const std::string text = xsisim::Utf8(message);
    EXPECT_TRUE(ValidUtf8(text)) << Printable(text);
    EXPECT_TRUE(ValidUtf8(Printable(text)));
    named = named || text.find(shown) != std::string::npos;
  }
  EXPECT_TRUE(named) << "the load's message names the file";
  // A page drawing a value that holds the name: as text and as HTML.
  CustomProperty prop = testsupport::AddProperty(L"FxProp");
  xsisim::Page page = xsisim::Page::Open(prop.GetRef());
  ASSERT_TRUE(page);
  ASSERT_TRUE(page.Set(L"text", CValue(p.GetFilename())).Succeeded());
  for (const std::string& drawn : {xsisim::Utf8(page.Render()), xsisim::Utf8(page.RenderHtml())}) {
    EXPECT_TRUE(ValidUtf8(drawn));
    EXPECT_NE(drawn.find(shown), std::string::npos);
  }
}

#endif

}  // namespace
