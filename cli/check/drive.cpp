// The check's drive in the child host: each action told before it starts
// and as it ends, its values from the argument's or parameter's type and
// from the seed.
#include "check/drive.h"

#include <cfloat>
#include <chrono>
#include <climits>
#include <nlohmann/json.hpp>
#include <random>

#include "check/probe.h"
#include "child/supervisor.h"
#include "shape/shape.h"
#include "text/text.h"
#include "xsi.h"
#include "xsisim/control.h"

namespace cli {

namespace {

using nlohmann::json;
using xsisim::Utf8;
using xsisim::Wide;

// Compares byte by byte after lowering the case, so "Foo" matches "foo". The cast to unsigned char
// is needed because std::tolower is undefined for negative values, which the bytes of non-ASCII
// UTF-8 letters are where char is signed.
bool SameNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// What an action's messages came to, gathered while it runs.
struct Heard {
  // True only while an action's run function executes; DriveLogged drops what arrives at other
  // times.
  bool on = false;
  std::vector<std::string> pluginErrors, hostErrors, exceptions;
};
// The one Heard that Act resets and reads, DriveLogged fills, and the layout check in
// DriveProperty adds to directly.
Heard& Now() {
  static Heard heard;
  return heard;
}

// FNV-1a: the same on every build, so a seed gives the same values under
// Wine as on Linux.
uint64_t Mix(uint64_t seed, const std::string& where) {
  uint64_t h = 1469598103934665603ULL ^ seed;
  for (const char c : where) {
    // Without the cast, bytes from 0x80 up would be sign-extended where char is signed, and the
    // same name would give another hash on another platform.
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ULL;
  }
  return h;
}

// A value to pass and its text. The text becomes part of the action's key, so it has to come out
// the same in the next host for skipActions to match it.
struct Probe {
  XSI::CValue value;
  std::string shown;
};

std::string LongText() { return std::string(4096, 'x'); }

// Text of printable ASCII, quotes and a few non-ASCII letters, from rng.
std::wstring RandomText(std::mt19937_64& rng) {
  static const wchar_t kLetters[] =
      L"abcXYZ019 _-.,;:'\"\\/<>&%$#@!?()[]{}\u00e9\u00fc\u00df\u65e5\u2713";
  // Less one for the terminating null, which must not be drawn. Each letter fits a single wchar_t
  // even where that has 16 bits, so no draw splits a character.
  const size_t letters = sizeof kLetters / sizeof kLetters[0] - 1;
  // 0 to 39 letters, so the random text may also be empty.
  std::wstring out(rng() % 40, L' ');
  for (wchar_t& c : out) c = kLetters[rng() % letters];
  return out;
}

// The values an argument or parameter of that type is driven with: its
// type's boundaries and one seeded value. A type without values (empty, a
// reference) gets none.
std::vector<Probe> ValuesOf(XSI::CValue::DataType type, uint64_t seed, const std::string& where) {
  // Seeded by the place as well as the seed, so an argument's random value stays the same when
  // other items are skipped or driven in another order.
  std::mt19937_64 rng(Mix(seed, where));
  std::vector<Probe> out;
  switch (type) {
    case XSI::CValue::siString: {
      out.push_back({XSI::CValue(L""), "\"\""});
      out.push_back({XSI::CValue(Wide(LongText()).c_str()), ShownValue(LongText(), true)});
      out.push_back({XSI::CValue(L"\u00c9t\u00e9 \u65e5\u672c \u2713"),
                     "\"\u00c9t\u00e9 \u65e5\u672c \u2713\""});
      out.push_back({XSI::CValue(L"say \"hi\" it's \\ done"), "\"say \\\"hi\\\" it's \\\\ done\""});
      const std::wstring random = RandomText(rng);
      out.push_back({XSI::CValue(random.c_str()), ShownValue(Utf8(random), true)});
      break;
    }
    case XSI::CValue::siInt4: {
      for (const int v : {0, 1, -1, INT_MAX, INT_MIN})
        out.push_back({XSI::CValue(v), std::to_string(v)});
      // Takes the low 32 bits of the draw, so negative values come up as well as positive ones.
      const int random = static_cast<int>(static_cast<uint32_t>(rng()));
      out.push_back({XSI::CValue(random), std::to_string(random)});
      break;
    }
    case XSI::CValue::siDouble: {
      // The texts are written out because std::to_string prints six fixed decimals: DBL_MIN would
      // show as 0.000000 and DBL_MAX as over 300 digits.
      const struct {
        double v;
        const char* shown;
      } fixed[] = {{0.0, "0"},
                   {1.0, "1"},
                   {-1.0, "-1"},
                   {DBL_MAX, "1.7976931348623157e308"},
                   {-DBL_MAX, "-1.7976931348623157e308"},
                   {DBL_MIN, "2.2250738585072014e-308"}};
      for (const auto& f : fixed) out.push_back({XSI::CValue(f.v), f.shown});
      const double random = std::uniform_real_distribution<double>(-1e6, 1e6)(rng);
      char text[40];
      // 17 significant digits are enough to read the same double back, so the shown value can be
      // used to repeat the action.
      std::snprintf(text, sizeof text, "%.17g", random);
      out.push_back({XSI::CValue(random), text});
      break;
    }
    case XSI::CValue::siBool:
      out.push_back({XSI::CValue(true), "true"});
      out.push_back({XSI::CValue(false), "false"});
      break;
    default:
      break;
  }
  return out;
}

// Strings are quoted, so that an empty string shows as "" and differs from a value without a type,
// shown as empty.
std::string ShownOf(const XSI::CValue& value) {
  if (value.GetType() == XSI::CValue::siString) return ShownValue(Text(value.GetAsText()), true);
  if (value.GetType() == XSI::CValue::siEmpty) return "empty";
  return Text(value.GetAsText());
}

// One action: told, run, its outcome told. False when it is skipped.
class Act {
 public:
  Act(const DriveOptions& options, int cycle, json& counts)
      : options_(options), cycle_(cycle), counts_(counts) {}

  // Runs one action between its two messages to the parent. The key identifies it for skipping,
  // count names the counter it adds to, and run returns whether it succeeded and may fill pageWhy
  // with the page's reason for refusing.
  template <class Fn>
  void operator()(const std::string& key, const std::string& item, const std::string& callback,
                  const std::string& action, const std::string& values, const char* count,
                  Fn&& run) {
    // Checked before anything is sent, so a skipped action adds to "skipped" alone and the parent
    // hears neither its begin nor its end.
    if (options_.skipActions.count(key)) {
      Count("skipped");
      return;
    }
    supervisor::SendToParent(protocol::ActionBegins{key, cycle_, item, callback, action, values});
    Heard& heard = Now();
    // Clears what the previous action left, so that its errors are not charged to this one.
    heard = Heard();
    heard.on = true;
    // The outcome of the action itself: true ran, false refused; the page
    // refusing a value says so in pageWhy.
    std::string pageWhy;
    const bool ok = run(pageWhy);
    heard.on = false;
    protocol::ActionEnds ends{key, "ok", ""};
    // The first cause that applies wins: exception, host error, page refusal, then plain refusal.
    // A command that fails after throwing is thus an exception, not a refusal. Plug-in errors
    // alone do not change the outcome: an action that logs one and still succeeds ends as ok.
    if (!heard.exceptions.empty()) {
      ends.outcome = "exception";
      ends.detail = heard.exceptions.front();
    } else if (!heard.hostErrors.empty()) {
      ends.outcome = "host-error";
      ends.detail = heard.hostErrors.front();
    } else if (!pageWhy.empty()) {
      ends.outcome = "page-refused";
      ends.detail = pageWhy;
    } else if (!ok) {
      ends.outcome = "refused";
      ends.detail = heard.pluginErrors.empty() ? std::string() : heard.pluginErrors.front();
    }
    // Counted whatever the outcome, so "runs" includes the refused ones: 9 runs with 2 refused
    // give runs 9, refused 2. Exceptions and host errors have no counter here.
    Count(count);
    if (ends.outcome == "refused") Count("refused");
    if (ends.outcome == "page-refused") Count("pageRefused");
    supervisor::SendToParent(ends);
  }

 private:
  void Count(const char* key) {
    // A missing counter reads as 0. counts_ must already be a JSON object, since value() throws on
    // a null.
    const int was = counts_.value(key, 0);
    counts_[key] = was + 1;
  }
  const DriveOptions& options_;
  int cycle_;
  json& counts_;
};

bool HostOwns(const std::string& command) {
  for (const std::wstring& own : xsisim::HostCommandNames())
    if (SameNoCase(Utf8(own), command)) return true;
  return false;
}

// Runs the command once with its defaults, then once for each value of each argument. With one
// integer and one boolean argument that is 1 + 6 + 2 = 9 runs; without arguments it is a single
// bare run.
void DriveCommand(const shape::Item& item, const DriveOptions& options, Act& act) {
  // A name the host's own command holds runs the host's: the clash is the
  // finding, and none of the plug-in's code would be driven.
  if (HostOwns(item.name)) return;
  const XSI::Command command(xsisim::FindCommand(Wide(item.name)));
  if (!command.IsValid()) return;
  const XSI::ArgumentArray declared = command.GetArguments();
  std::vector<XSI::CValue> defaults;
  std::vector<std::string> names;
  for (long a = 0; a < declared.GetCount(); ++a) {
    defaults.push_back(declared.GetItem(a).GetValue());
    names.push_back(Text(declared.GetItem(a).GetName()));
  }
  const std::string callback = item.name + "_Execute";
  const auto run = [&](const std::vector<XSI::CValue>& values) {
    // values is copied into the inner lambda because the outer one's parameter is gone by the time
    // Act calls it. The string is left alone: a command has no page to refuse a value.
    return [&, values](std::string&) {
      XSI::CValueArray args;
      for (const XSI::CValue& v : values) args.Add(v);
      return xsisim::RunCommand(Wide(item.name), args).status.Succeeded();
    };
  };
  std::string shownDefaults;
  for (size_t a = 0; a < names.size(); ++a)
    shownDefaults += (a ? ", " : "") + names[a] + "=" + ShownOf(defaults[a]);
  act(item.name + " run defaults", item.name, callback,
      names.empty() ? "run bare" : "run with defaults", shownDefaults, "runs", run(defaults));
  // One argument is changed at a time and the others keep their defaults, so a failure points to a
  // single value. An argument whose default has no drivable type adds no runs.
  for (size_t a = 0; a < names.size(); ++a)
    for (const Probe& probe :
         ValuesOf(defaults[a].GetType(), options.seed, item.name + "/" + names[a])) {
      std::vector<XSI::CValue> values = defaults;
      values[a] = probe.value;
      act(item.name + " run " + names[a] + "=" + probe.shown, item.name, callback,
          "run with " + names[a] + " at a boundary", names[a] + "=" + probe.shown, "runs",
          run(values));
    }
}

// Adds both instances first, then takes each through its page, and deletes them last. Both
// therefore exist while either page is in use, and the second is added while the first is still
// there.
void DriveProperty(const shape::Item& item, const DriveOptions& options, Act& act) {
  const std::wstring type = Wide(item.name);
  std::vector<XSI::CRef> instances;
  for (int n = 1; n <= 2; ++n) {
    const std::string who = item.name + "#" + std::to_string(n);
    act(who + " define", item.name, item.name + "_Define",
        n == 1 ? "add to the scene" : "add a second instance to the scene", "", "instances",
        [&](std::string&) {
          const XSI::Property property = XSI::Application().GetActiveSceneRoot().AddProperty(
              type.c_str(), false, type.c_str());
          // Only instances that were really added go on to the page and delete steps; if both adds
          // fail or are skipped, nothing follows.
          if (property.IsValid()) instances.push_back(property.GetRef());
          return property.IsValid();
        });
  }
  for (size_t n = 0; n < instances.size(); ++n) {
    const std::string who = item.name + "#" + std::to_string(n + 1);
    // Declared outside the action because the set, press and close actions below use the same
    // page.
    xsisim::Page page;
    act(who + " open", item.name, item.name + "_DefineLayout", "open the page", "", "pages",
        [&](std::string&) {
          page = xsisim::Page::Open(instances[n]);
          return page.IsValid() && page.IsOpen();
        });
    // Also covers an open that was skipped, which leaves the page as it was constructed. The
    // instance is still deleted at the end.
    if (!page.IsValid() || !page.IsOpen()) continue;
    const XSI::PPGLayout layout = XSI::ProjectItem(instances[n]).GetPPGLayout();
    std::vector<std::string> parameters, buttons;
    for (long i = 0; i < layout.GetCount(); ++i) {
      const XSI::PPGItem entry = layout.GetItem(i);
      if (entry.GetType() == XSI::siItemButton) buttons.push_back(Text(entry.GetName()));
      if (entry.GetType() == XSI::siItemParameter) parameters.push_back(Text(entry.GetName()));
    }
    const std::string event = item.name + "_PPGEvent";
    for (const std::string& name : parameters) {
      const XSI::Parameter parameter =
          XSI::ProjectItem(instances[n]).GetParameter(Wide(name).c_str());
      if (!parameter.IsValid()) {
        // The page would show nothing there: the layout names what the
        // property never defined.
        act(item.name + " layout " + name, item.name, item.name + "_DefineLayout",
            "lay out " + name, "", "layoutItems", [&](std::string&) {
              // Nothing is run here. The error is added by hand so that Act reports a host-error,
              // which outranks the true returned below.
              Now().hostErrors.push_back("the page's item " + name + " names no parameter of " +
                                         item.name);
              return true;
            });
        continue;
      }
      const XSI::CValue initial = parameter.GetDefault();
      std::vector<Probe> probes =
          ValuesOf(parameter.GetValueType(), options.seed, item.name + "." + name);
      const XSI::PPGItem entry = layout.GetItem(Wide(name).c_str());
      const XSI::CValueArray entries = entry.GetUIItems();
      // The items alternate label and value, so the odd places hold the values: Low, 0, High, 1
      // adds 0 and 1 to the probes.
      for (long e = 1; e < entries.GetCount(); e += 2)
        probes.push_back({entries[e], ShownOf(entries[e])});
      // The default last, so that buttons are pressed as a user would find the page.
      probes.push_back({initial, ShownOf(initial)});
      for (const Probe& probe : probes)
        act(who + " set " + name + "=" + probe.shown, item.name, event, "set " + name,
            name + "=" + probe.shown, "values", [&](std::string& why) {
              std::wstring refused;
              const XSI::CStatus status = page.Set(Wide(name), probe.value, refused);
              // A non-empty reason makes the outcome page-refused, whatever the status says; a
              // failed status without one is a plain refusal.
              why = Utf8(refused);
              return status.Succeeded();
            });
    }
    for (const std::string& button : buttons)
      act(who + " press " + button, item.name, event, "press " + button, "", "presses",
          [&](std::string&) { return page.Press(Wide(button)).Succeeded(); });
    act(who + " close", item.name, event, "close the page", "", "closes", [&](std::string&) {
      page.Close();
      return true;
    });
  }
  // A loop of its own, so that instances whose page did not open are deleted too, and none is
  // deleted before the page loop is through.
  for (size_t n = 0; n < instances.size(); ++n)
    act(item.name + "#" + std::to_string(n + 1) + " delete", item.name, item.name + "_Term",
        "delete the property", "", "deletes",
        [&](std::string&) { return xsisim::DeleteProperty(instances[n]); });
}

// Level 3: random actions from the seed, for the options' duration.
void DriveRandomly(const shape::Plugin& shape, const DriveOptions& options, int cycle, Act& act) {
  std::vector<const shape::Item*> commands;
  for (const shape::Item& item : shape.items)
    if (item.type == "Command" && Selected(options, item.type, item.name) && !HostOwns(item.name))
      commands.push_back(&item);
  // Without a command the modulo below would divide by zero.
  if (commands.empty() || options.duration <= 0) return;
  // The cycle is part of the seed, so each cycle gets its own sequence, and the same seed and
  // cycle start the same one again.
  std::mt19937_64 rng(Mix(options.seed, "random/" + std::to_string(cycle)));
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(options.duration));
  // The time is looked at between actions only, so a slow action can overrun the duration. The
  // step limit ends the loop even when actions take almost no time.
  for (int step = 1; std::chrono::steady_clock::now() < until && step <= 100000; ++step) {
    const shape::Item& item = *commands[rng() % commands.size()];
    const XSI::Command command(xsisim::FindCommand(Wide(item.name)));
    if (!command.IsValid()) continue;
    const XSI::ArgumentArray declared = command.GetArguments();
    XSI::CValueArray args;
    std::string shown;
    for (long a = 0; a < declared.GetCount(); ++a) {
      const XSI::Argument argument = declared.GetItem(a);
      // Seeded from the running generator rather than from the options' seed, so an argument's
      // random value differs from step to step while the sequence stays repeatable.
      const std::vector<Probe> probes = ValuesOf(argument.GetValue().GetType(), rng(),
                                                 item.name + "/" + Text(argument.GetName()));
      // An argument without drivable values keeps its default. The conditional gives a temporary
      // Probe in both cases, which the reference keeps alive to the end of the loop's body.
      const Probe& probe = probes.empty() ? Probe{argument.GetValue(), ShownOf(argument.GetValue())}
                                          : probes[rng() % probes.size()];
      args.Add(probe.value);
      shown += (a ? ", " : "") + Text(argument.GetName()) + "=" + probe.shown;
    }
    // Keyed by what it runs, not by its step: a run that took a host down
    // is skipped wherever the sequence meets it again.
    act(item.name + " random " + shown, item.name, item.name + "_Execute", "a random run", shown,
        "runs",
        [&](std::string&) { return xsisim::RunCommand(Wide(item.name), args).status.Succeeded(); });
  }
}

// Level 3: each command run again and again with its defaults, the heap
// measured around the runs (after a few to warm up), so that what a call
// keeps shows apart from what a load keeps.
void RepeatCommands(const shape::Plugin& shape, const DriveOptions& options, Act& act,
                    json& perCall) {
  constexpr int kWarmUp = 5, kCalls = 50;
  for (const shape::Item& item : shape.items) {
    if (item.type != "Command" || !Selected(options, item.type, item.name) || HostOwns(item.name))
      continue;
    const std::wstring name = Wide(item.name);
    // All the calls are one action: it adds 1 to "runs", and a crash in any of them is reported
    // under this key. A command that is skipped leaves no entry in perCall.
    act(item.name + " repeat", item.name, item.name + "_Execute",
        "run with its defaults " + std::to_string(kCalls) + " times", "", "runs",
        [&](std::string&) {
          const auto run = [&] {
            // The empty array leaves the arguments to their defaults. The status is ignored, so a
            // command that refuses is measured like one that works.
            xsisim::RunCommand(name, XSI::CValueArray());
            // The host's own record of each run would grow with them.
            xsisim::ClearLog();
          };
          for (int i = 0; i < kWarmUp; ++i) run();
          // Taken after the warm-up, so that what the first calls set up once is not counted as
          // growth. If the heap then goes from 100000 to 103200 bytes, the 50 calls kept 64 bytes
          // each.
          const long long before = probe::Measure().heap;
          for (int i = 0; i < kCalls; ++i) run();
          const long long after = probe::Measure().heap;
          perCall.push_back(
              {{"item", item.name}, {"calls", kCalls}, {"before", before}, {"after", after}});
          return true;
        });
  }
}

}  // namespace

// Text of up to 40 bytes is shown whole; longer text keeps its first 16 bytes. The 4096 x's become
// 16 of them and three dots in quotes, followed by (4096 bytes). The size is that of the original
// text, before shortening and escaping.
std::string ShownValue(const std::string& text, bool quoted) {
  std::string body = text;
  std::string tail;
  if (body.size() > 40) {
    tail = " (" + std::to_string(text.size()) + " bytes)";
    body = body.substr(0, 16) + "...";
  }
  if (!quoted) return body + tail;
  std::string out = "\"";
  for (const char c : body) {
    // Escaped so that a quote inside the text cannot be taken for the closing one.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"" + tail;
}

// A word matches an item's name or its type, in any case. An empty only list admits everything,
// and skip wins over only: with only "command" and skip "Foo", every command but Foo is driven.
bool Selected(const DriveOptions& options, const std::string& type, const std::string& name) {
  const auto names = [&](const std::vector<std::string>& list) {
    for (const std::string& word : list)
      if (SameNoCase(word, name) || SameNoCase(word, type)) return true;
    return false;
  };
  if (!options.only.empty() && !names(options.only)) return false;
  return !names(options.skip);
}

// Goes through the items in the plug-in's order; types other than Command and Property are passed
// over. counts must be a JSON object on entry. The level 3 steps come after the fixed drive, and
// perCall is set only once the repeats are done.
void Drive(const XSI::Plugin&, const shape::Plugin& shape, const DriveOptions& options, int cycle,
           json& counts) {
  Act act(options, cycle, counts);
  for (const shape::Item& item : shape.items) {
    if (!Selected(options, item.type, item.name)) continue;
    if (item.type == "Command") DriveCommand(item, options, act);
    if (item.type == "Property") DriveProperty(item, options, act);
  }
  if (options.level >= 3) {
    DriveRandomly(shape, options, cycle, act);
    json perCall = json::array();
    RepeatCommands(shape, options, act, perCall);
    counts["perCall"] = perCall;
  }
}

void DriveLogged(const xsisim::LogEntry& entry, bool inPluginCode) {
  Heard& heard = Now();
  // Warnings and plain messages do not affect an outcome, nor do errors logged between actions.
  if (!heard.on || entry.severity != XSI::siErrorMsg) return;
  const std::string text = Utf8(entry.text);
  // Tested before inPluginCode, so a message about an exception counts as one whichever side was
  // running when it came.
  if (text.find(" threw an exception") != std::string::npos)
    heard.exceptions.push_back(text);
  else if (inPluginCode)
    heard.pluginErrors.push_back(text);
  else
    heard.hostErrors.push_back(text);
}

bool Driving() { return Now().on; }

}  // namespace cli
