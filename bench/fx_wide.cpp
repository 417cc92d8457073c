// fx_wide: a plug-in of 20,000 commands, each with its Execute, as a large
// plug-in that works would have: Wide10000 ... Wide29999. FX_WIDE_COUNT
// registers fewer (the first ones). The commands share one function, each
// exported under its own name, so that the host finds every callback and
// says nothing of them: what diff, check and plugins do per item is then
// their own work, not the log's.
#include <cstdlib>
#include <string>

#include "xsi.h"

using namespace XSI;

extern "C" CStatus WideExecute(CRef&) { return CStatus::OK; }

// Ten, a hundred, a thousand, ten thousand exported names, by digit.
// clang-format off
#define FX_WIDE_ONE(n) \
  XSIPLUGINCALLBACK CStatus Wide##n##_Execute(CRef&) __attribute__((alias("WideExecute")));
#define FX_WIDE_10(p) \
  FX_WIDE_ONE(p##0) FX_WIDE_ONE(p##1) FX_WIDE_ONE(p##2) FX_WIDE_ONE(p##3) FX_WIDE_ONE(p##4) \
  FX_WIDE_ONE(p##5) FX_WIDE_ONE(p##6) FX_WIDE_ONE(p##7) FX_WIDE_ONE(p##8) FX_WIDE_ONE(p##9)
#define FX_WIDE_100(p) \
  FX_WIDE_10(p##0) FX_WIDE_10(p##1) FX_WIDE_10(p##2) FX_WIDE_10(p##3) FX_WIDE_10(p##4) \
  FX_WIDE_10(p##5) FX_WIDE_10(p##6) FX_WIDE_10(p##7) FX_WIDE_10(p##8) FX_WIDE_10(p##9)
#define FX_WIDE_1000(p) \
  FX_WIDE_100(p##0) FX_WIDE_100(p##1) FX_WIDE_100(p##2) FX_WIDE_100(p##3) FX_WIDE_100(p##4) \
  FX_WIDE_100(p##5) FX_WIDE_100(p##6) FX_WIDE_100(p##7) FX_WIDE_100(p##8) FX_WIDE_100(p##9)
#define FX_WIDE_10000(p) \
  FX_WIDE_1000(p##0) FX_WIDE_1000(p##1) FX_WIDE_1000(p##2) FX_WIDE_1000(p##3) FX_WIDE_1000(p##4) \
  FX_WIDE_1000(p##5) FX_WIDE_1000(p##6) FX_WIDE_1000(p##7) FX_WIDE_1000(p##8) FX_WIDE_1000(p##9)

FX_WIDE_10000(1)
FX_WIDE_10000(2)
// clang-format on

namespace {
constexpr long kFirst = 10000, kCommands = 20000;

long Count() {
  const char* text = std::getenv("FX_WIDE_COUNT");
  const long count = text && *text ? std::strtol(text, nullptr, 10) : kCommands;
  return count < 0 || count > kCommands ? kCommands : count;
}
}  // namespace

XSIPLUGINCALLBACK CStatus XSILoadPlugin(PluginRegistrar& in_reg) {
  in_reg.PutAuthor(L"bench");
  in_reg.PutName(L"FxWide");
  in_reg.PutVersion(1, 0);
  const CString categories(L"Bench;Wide");
  const long count = Count();
  for (long i = 0; i < count; ++i) {
    const std::wstring name = L"Wide" + std::to_wstring(kFirst + i);
    PluginItem item = in_reg.RegisterCommand(name.c_str(), name.c_str());
    item.PutCategories(categories);
    item.PutHelp((L"Command number " + std::to_wstring(i) + L".").c_str());
  }
  return CStatus::OK;
}

XSIPLUGINCALLBACK CStatus XSIUnloadPlugin(const PluginRegistrar&) { return CStatus::OK; }
