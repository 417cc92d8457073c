/*
 * Gives actions their default behaviour and checks the values given on the command line. An action
 * that overrides nothing offers no texts, is not supervised and lets its preparation succeed. The
 * validators wrap the folder test and the number parser, and follow CLI11's convention: empty text
 * accepts a value, any other text is the error shown.
 */
#include "action/action.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "xsisim/control.h"

namespace cli {

std::string Action::Instead(const CLI::App&) const { return {}; }
std::string Action::After(const std::vector<std::string>&) const { return {}; }
std::string Action::Mistake(const Globals&) { return {}; }
bool Action::Supervised(const Globals&) const { return false; }
int Action::Supervise(const std::vector<std::string>&) { return 0; }
bool Action::Prepare(const Globals&) { return true; }

bool IsFolder(const std::string& path) {
  // With an error code the test does not throw on a file system error: a missing path is simply
  // not a folder.
  std::error_code error;
#if defined(_WIN32)
  return std::filesystem::is_directory(std::filesystem::path(xsisim::Wide(path)), error);
#else
  return std::filesystem::is_directory(std::filesystem::path(path), error);
#endif
}

CLI::Validator NotAFolder() {
  return CLI::Validator(
      [](std::string& v) { return IsFolder(v) ? v + " is a folder, not a file" : std::string(); },
      "");
}

bool ParseLong(const std::string& text, long long& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtoll sets errno on overflow but never clears it.
  errno = 0;
  out = std::strtoll(text.c_str(), &end, 10);
  return errno == 0 && *end == '\0';
}

bool ParseDouble(const std::string& text, double& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  out = std::strtod(text.c_str(), &end);
  // Text left over fails: "1.5" passes, "1.5x" does not.
  return *end == '\0';
}

CLI::Validator InRange(long long low, long long high) {
  return CLI::Validator(
      [low, high](std::string& v) {
        long long n = 0;
        // Both ends count: from 1 to 10, "10" passes and "11" does not.
        return ParseLong(v, n) && n >= low && n <= high
                   ? std::string()
                   : "wants a whole number from " + std::to_string(low) + " to " +
                         std::to_string(high) + ", got \"" + v + "\"";
      },
      "");
}

}  // namespace cli
