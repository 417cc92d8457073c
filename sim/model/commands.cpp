// Commands: the host's own and those the plug-ins register.
#include "model/commands.h"

#include <algorithm>
#include <vector>

#include "model/log.h"
#include "model/plugin_manager.h"
#include "platform/text.h"

namespace sim {

namespace {
// Made once: a command's every run asks for its callback by this name.
const std::wstring kExecute = L"Execute";

// Edits (a letter added, dropped, changed, or two swapped) from one name to
// the other, letter case aside; past most, most + 1.
size_t Edits(const std::wstring& a, const std::wstring& b, size_t most) {
  const size_t n = a.size(), m = b.size();
  if ((n > m ? n - m : m - n) > most) return most + 1;
  const auto same = [&](size_t i, size_t j) { return EqualNoCase(a.substr(i, 1), b.substr(j, 1)); };
  std::vector<std::vector<size_t>> d(n + 1, std::vector<size_t>(m + 1));
  for (size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (size_t i = 1; i <= n; ++i)
    for (size_t j = 1; j <= m; ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (same(i - 1, j - 1) ? 0 : 1)});
      if (i > 1 && j > 1 && same(i - 1, j - 2) && same(i - 2, j - 1))
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[n][m];
}
}  // namespace

std::wstring Commands::NearestName(const std::wstring& name) const {
  // A slip of a letter or two, fewer in a short name: "Lodplugin" for
  // "LoadPlugin", not "Run" for "Foo".
  const size_t most = name.size() < 4 ? 0 : name.size() < 8 ? 1 : 2;
  std::wstring best;
  size_t fewest = most + 1;
  const auto consider = [&](const std::wstring& candidate) {
    const size_t edits = Edits(name, candidate, most);
    if (edits < fewest) fewest = edits, best = candidate;
  };
  for (const auto& builtin : builtins_) consider(builtin.first);
  for (const auto& command : All()) {
    consider(command->name);
    if (!command->scriptingName.empty()) consider(command->scriptingName);
  }
  return best;
}

std::wstring Commands::UnknownText(const std::wstring& name) const {
  const std::wstring nearest = NearestName(name);
  return L"Unknown command: " + name + L"." +
         (nearest.empty() ? std::wstring() : L" Did you mean " + nearest + L"?");
}

Commands::Commands(Log& log, Nesting& nesting, PluginManager& plugins)
    : log_(log), nesting_(nesting), plugins_(plugins) {}

void Commands::RegisterBuiltin(const std::wstring& name, BuiltinCommand command) {
  builtins_[name] = std::move(command);
}

std::vector<std::shared_ptr<CommandObj>> Commands::All() const {
  std::vector<std::shared_ptr<CommandObj>> out;
  for (const auto& p : plugins_.Plugins())
    for (const auto& item : p->items)
      if (item->command) out.push_back(item->command);
  return out;
}

std::shared_ptr<CommandObj> Commands::Find(std::wstring_view name) const {
  for (const auto& p : plugins_.Plugins())
    for (const auto& item : p->items)
      if (item->command && (EqualNoCase(item->command->name, name) ||
                            EqualNoCase(item->command->scriptingName, name)))
        return item->command;
  return nullptr;
}

XSI::CStatus Commands::Execute(std::wstring_view name, const XSI::CValueArray& args,
                               XSI::CValue& out, std::vector<XSI::CRef>* opened) {
  // A run that asks for a report gets it; nested runs add to the same one.
  struct Report {
    std::vector<XSI::CRef>*& slot;
    std::vector<XSI::CRef>* was;
    ~Report() { slot = was; }
  } report{inspectReport_, inspectReport_};
  if (opened) inspectReport_ = opened;
  out.Clear();
  if (!nesting_.Enter()) {
    log_.Message(L"Cannot run " + std::wstring(name) + L": runs are nested " +
                     std::to_wstring(Nesting::kLimit) + L" deep, the host's limit.",
                 XSI::siErrorMsg);
    return XSI::CStatus::Fail;
  }
  struct Leave {
    Nesting& nesting;
    ~Leave() { nesting.Leave(); }
  } leave{nesting_};
  for (const auto& [builtin, run] : builtins_)
    if (EqualNoCase(builtin, name)) return run(args, out);

  std::shared_ptr<CommandObj> command = Find(name);
  std::shared_ptr<PluginItemObj> item = command ? command->item.lock() : nullptr;
  if (!item) {
    log_.Message(UnknownText(std::wstring(name)), XSI::siErrorMsg);
    return XSI::CStatus::Fail;
  }
  if (!plugins_.HasCallback(*item, kExecute)) {
    log_.Message(L"Command " + command->name + L" has no Execute callback.", XSI::siErrorMsg);
    return XSI::CStatus::Fail;
  }
  // Declared arguments in order; a missing or empty one takes its default,
  // extra ones are dropped, with a word: a caller that passes more expects
  // them to count.
  const long declared = static_cast<long>(command->ArgumentCount());
  if (args.GetCount() > declared)
    log_.Message(L"Command " + command->name + L" takes " + std::to_wstring(declared) +
                     (declared == 1 ? L" argument; " : L" arguments; ") +
                     std::to_wstring(args.GetCount()) + L" were given: " +
                     (args.GetCount() - declared == 1
                          ? std::wstring(L"the one past them is dropped.")
                          : L"the " + std::to_wstring(args.GetCount() - declared) +
                                L" past them are dropped."),
                 XSI::siWarningMsg);
  // Arguments given in full pass on as they are: shared, not copied.
  bool asGiven = args.GetCount() == declared;
  for (long i = 0; asGiven && i < declared; ++i) asGiven = !args[i].IsEmpty();
  XSI::CValueArray full = asGiven ? args : XSI::CValueArray();
  for (long i = 0; i < declared; ++i) {
    const XSI::CValue& given = args[i];
    const ArgumentObj& argument = *command->arguments->arguments[static_cast<size_t>(i)];
    const bool present = i < args.GetCount() && !given.IsEmpty();
    if (!asGiven) full.Add(present ? given : argument.defaultValue);
    // A yes/no argument given as a word that is not one reads as false; a
    // typed "yes" deserves better than silence.
    if (present && argument.defaultValue.GetType() == XSI::CValue::siBool &&
        given.GetType() == XSI::CValue::siString) {
      const std::wstring word = given.GetAsText().GetWideString();
      if (!EqualNoCase(word, L"true") && !EqualNoCase(word, L"false") && word != L"1" &&
          word != L"0")
        log_.Message(L"Command " + command->name + L": argument " + argument.name + L" is \"" +
                         word + L"\", which is not true or false; it reads as " +
                         (static_cast<bool>(given) ? L"true." : L"false."),
                     XSI::siWarningMsg);
    }
  }
  auto context = std::make_shared<ContextObj>();
  context->source = command;
  context->attributes.reserve(2);  // the arguments and the return value
  SetAttribute(context->attributes, L"Arguments", XSI::CValue(full));
  XSI::CStatus status = plugins_.CallItem(*item, kExecute, context);
  // The context ends here: its return value moves out.
  if (command->returnsValue)
    for (auto& [key, value] : context->attributes)
      if (EqualNoCase(key, L"ReturnValue")) {
        out = std::move(value);
        break;
      }
  return status;
}

}  // namespace sim
