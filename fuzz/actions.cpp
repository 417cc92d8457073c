// The action decoder and the checks behind the fuzz target and its
// regression test; the byte format is described in actions.h.
#include "actions.h"

#include <cfloat>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <limits>
#include <optional>
#include <sstream>
#include <system_error>

#include "fixture_paths.h"
#include "xsi.h"
#include "xsisim/control.h"

namespace fuzzactions {
namespace {

namespace fs = std::filesystem;
using XSI::CRef;
using XSI::CStatus;
using XSI::CString;
using XSI::CValue;
using XSI::CValueArray;

// Tovarin() looks the plug-in up in the host's list under this name, so it must match the name
// that the entry point registers.
const wchar_t kTovarinName[] = L"Tovarin";
const wchar_t kPropType[] = L"TovarinProp";
const wchar_t kDirVariable[] = L"TOVARIN_FUZZ_DIR";
const wchar_t kIndirectVariable[] = L"TOVARIN_FUZZ_INDIRECT";

// ---- What the operands pick from ---------------------------------------

const char* const kOpNames[] = {"command", "add",   "open",      "set",    "press",
                                "event",   "call",  "new scene", "delete", "unload",
                                "reload",  "close", "host load", "prefer"};

// The name is what failure messages and Describe print, and the path is the text handed to the
// host. Several entries can lead to the same file, so a message shows which spelling was used.
struct PathEntry {
  const char* name;
  std::wstring path;
};

// Filled by Prepare: the fixtures, and Tovarin's own file under several
// names that resolve to it.
std::vector<PathEntry>& Paths() {
  // The entries are divided into by size (byte % size), so Prepare must have filled the list
  // before a path is described or made.
  static std::vector<PathEntry> paths;
  return paths;
}

// A byte selects an entry by remainder: with twelve texts, byte 14 gives index 2, "VBScript".
// Adding or moving an entry changes what existing inputs mean, and the same goes for the other
// pools here.
const wchar_t* const kTexts[] = {
    L"",     L"x",     L"VBScript", L"JScript", L"Python", L"NoSuchLanguage",
    L"true", L"false", L"0",        L"run",     L"unload", L"p\u00e4th with spaces \u2713"};
const wchar_t* const kParameters[] = {
    L"filepath", L"show_details", L"warning_details", L"details", L"show_items", L"warning_items",
    L"items",    L"code",         L"language",        L"unload",  L"nosuch",     L""};
// "Run" is not "run": the button names are compared exactly, so the player expects it to do
// nothing except return success.
const wchar_t* const kButtons[] = {L"run", L"unload", L"", L"Run", L"nosuch", L"filepath"};
const wchar_t* const kCommands[] = {L"Tovarin", L"TovarinCmd"};
// Values of the "scripting.language" preference; the last index clears it.
const wchar_t* const kPreferences[] = {L"JScript Language",
                                       L"VB Script Language",
                                       L"PerlScript Language",
                                       L"Python ActiveX Scripting Engine",
                                       L"Python ActiveX Scripting Language",
                                       L"JScript",
                                       L""};
// The position is the bit number in the second operand of a "prefer" action: 5 is binary 0101 and
// selects JScript and PerlScript.
const wchar_t* const kLanguages[] = {L"JScript", L"VBScript", L"PerlScript", L"Python"};
const wchar_t* const kPropNames[] = {L"", L"Tovarin", L"Other"};

// N comes from the array type itself, so the remainder stays in range when a pool grows. The
// result refers to the pool's own element, not to a copy.
template <class T, std::size_t N>
const T& Pick(const T (&pool)[N], std::uint8_t byte) {
  return pool[byte % N];
}

using xsisim::Utf8;

// ---- Decoding ------------------------------------------------------------

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool AtEnd() const { return pos_ >= size_; }
  // Past the end this gives 0 and does not move. A truncated action is therefore completed with
  // zeros instead of being dropped, and any byte string decodes to something.
  std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  // The first byte is the most significant. If only 01 02 remain, the result is 0x01020000,
  // because the missing bytes read as 0.
  std::uint32_t Word() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | Byte();
    return value;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// Count is not a kind but the divisor for the kind byte. With nine kinds, byte 10 becomes 1, Path.
// The order of the names is part of the input format, so a new kind changes how old inputs decode.
enum class Kind { Empty, Path, Text, Bool, Int, Double, Array, Ref, Pointer, Count };

// A value as decoded: what it becomes depends on the host state when it is used
// (a reference to "property 2" is to whatever property is second then).
struct Value {
  // The kind tells which fields count: a for Path, Text, Bool and Pointer, a to c for Ref, word
  // for Int and Double, items for Array. The operands stay raw here, and the remainders are taken
  // when the value is described or made.
  Kind kind = Kind::Empty;
  std::uint8_t a = 0, b = 0, c = 0;
  std::uint32_t word = 0;
  std::vector<Value> items;
};

// Reads one kind byte, then just the operands of that kind, so values of different kinds take
// different numbers of bytes. Array items are read by the same function, one level deeper.
Value DecodeValue(Reader& in, int depth) {
  Value v;
  v.kind = static_cast<Kind>(in.Byte() % static_cast<int>(Kind::Count));
  switch (v.kind) {
    case Kind::Path:
    case Kind::Text:
    case Kind::Bool:
    case Kind::Pointer:
      v.a = in.Byte();
      break;
    case Kind::Int:
    case Kind::Double:
      v.word = in.Word();
      break;
    case Kind::Array: {
      // The limit keeps a run of array bytes from recursing without end. Arrays at depth 0 and 1
      // hold up to three items. At depth 2 an array is empty and no count byte is read for it, so
      // the next byte already belongs to what follows.
      const int count = depth < 2 ? in.Byte() % 4 : 0;
      for (int i = 0; i < count; ++i) v.items.push_back(DecodeValue(in, depth + 1));
      break;
    }
    case Kind::Ref:
      v.a = in.Byte();
      v.b = in.Byte();
      v.c = in.Byte();
      break;
    default:
      break;
  }
  return v;
}

// The four operand bytes mean different things for each operation. A decoded kSet has exactly one
// entry in values, which is why the code that handles it reads values[0] without testing the size.
struct Action {
  Op op = kCommand;
  std::uint8_t a = 0, b = 0, c = 0, d = 0;
  std::vector<Value> values;
};

// Each pass reads at least the operation byte, so the loop ends on finite input even without the
// action limit. It tests for the end only between actions: an action begun on the last byte is
// still kept, with zero operands.
std::vector<Action> Decode(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  std::vector<Action> actions;
  while (!in.AtEnd() && actions.size() < kMaxActions) {
    Action act;
    act.op = static_cast<Op>(in.Byte() % kOpCount);
    switch (act.op) {
      case kCommand: {
        act.a = in.Byte();
        // The count runs from 0 to 5, so a command can get fewer arguments than the four it
        // declares, or one more.
        const int count = in.Byte() % 6;
        for (int i = 0; i < count; ++i) act.values.push_back(DecodeValue(in, 0));
        break;
      }
      case kSet:
        act.a = in.Byte();
        act.b = in.Byte();
        act.values.push_back(DecodeValue(in, 0));
        break;
      case kPress:
      case kEvent:
        act.a = in.Byte();
        act.b = in.Byte();
        break;
      case kCall:
        act.a = in.Byte();  // event id
        act.b = in.Byte();  // source kind
        act.c = in.Byte();  // property
        act.d = in.Byte();  // parameter name or button
        break;
      case kAdd:
      case kOpen:
      case kDelete:
      case kUnload:
      case kClose:
      case kHostLoad:
        act.a = in.Byte();
        break;
      case kPrefer:
        act.a = in.Byte();  // preference value, or none
        act.b = in.Byte();  // installed languages, one bit each
        break;
      default:
        break;
    }
    actions.push_back(std::move(act));
  }
  return actions;
}

// Mostly small fractions; a few words stand for the values that break naive
// conversions.
double ToDouble(std::uint32_t word) {
  // Only words with the top 24 bits set are special: 0xFFFFFFFF has low byte 255, and 255 % 6 = 3
  // picks DBL_MAX. Other words are signed sixteenths, so 24 gives 1.5. The words for -1/16 down to
  // -16 are taken up by the special values.
  if ((word & 0xFFFFFF00u) == 0xFFFFFF00u) {
    const double special[] = {std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(),
                              DBL_MAX,
                              -DBL_MAX,
                              1e-310};
    return special[(word & 0xFF) % 6];
  }
  return static_cast<std::int32_t>(word) / 16.0;
}

// Uses the same remainders as Make, so the text names what the action really used. It works from
// the decoded value alone and needs no running host, only a filled path list.
std::string DescribeValue(const Value& v) {
  std::ostringstream out;
  switch (v.kind) {
    case Kind::Empty:
      out << "empty";
      break;
    case Kind::Path:
      out << "path(" << Paths()[v.a % Paths().size()].name << ")";
      break;
    case Kind::Text:
      out << "text(\"" << Utf8(Pick(kTexts, v.a)) << "\")";
      break;
    case Kind::Bool:
      out << ((v.a & 1) ? "true" : "false");
      break;
    case Kind::Int:
      out << "int(" << static_cast<std::int32_t>(v.word) << ")";
      break;
    case Kind::Double:
      out << "double(" << ToDouble(v.word) << ")";
      break;
    case Kind::Array:
      out << "array(";
      for (std::size_t i = 0; i < v.items.size(); ++i)
        out << (i ? ", " : "") << DescribeValue(v.items[i]);
      out << ")";
      break;
    case Kind::Ref:
      // The operands are cast to int because a stream would print an 8-bit value as a character.
      // Only the first is reduced, as it picks the kind of reference. The other two are printed
      // raw, since what they lead to depends on the host at that moment.
      out << "ref(" << static_cast<int>(v.a % 6) << ", " << static_cast<int>(v.b) << ", "
          << static_cast<int>(v.c) << ")";
      break;
    case Kind::Pointer:
      out << ((v.a & 1) ? "pointer" : "null pointer");
      break;
    default:
      break;
  }
  return out.str();
}

std::string DescribeAction(const Action& act) {
  std::ostringstream out;
  // The operation value indexes the name table directly, so the table must keep the order of the
  // Op values.
  out << kOpNames[act.op];
  switch (act.op) {
    case kCommand:
      out << " " << Utf8(Pick(kCommands, act.a)) << "(";
      for (std::size_t i = 0; i < act.values.size(); ++i)
        out << (i ? ", " : "") << DescribeValue(act.values[i]);
      out << ")";
      break;
    case kAdd:
      out << " \"" << Utf8(Pick(kPropNames, act.a)) << "\"";
      break;
    case kOpen:
    case kDelete:
    case kClose:
      // This is the raw byte, not the resolved position. The property it leads to depends on how
      // many are known when the action is played.
      out << " property " << static_cast<int>(act.a);
      break;
    case kSet:
      out << " property " << static_cast<int>(act.a) << " \"" << Utf8(Pick(kParameters, act.b))
          << "\" = " << DescribeValue(act.values[0]);
      break;
    case kPress:
      out << " property " << static_cast<int>(act.a) << " \"" << Utf8(Pick(kButtons, act.b))
          << "\"";
      break;
    case kEvent:
      // The id byte is read as signed, here and when the event is sent, so 0xFF is event -1.
      out << " property " << static_cast<int>(act.a) << " id "
          << static_cast<int>(static_cast<std::int8_t>(act.b));
      break;
    case kCall:
      out << " id " << static_cast<int>(static_cast<std::int8_t>(act.a)) << " source "
          << static_cast<int>(act.b % 5) << " property " << static_cast<int>(act.c) << " name "
          << static_cast<int>(act.d);
      break;
    case kUnload:
      out << ((act.a & 1) ? " (left out)" : " (reloaded)");
      break;
    case kHostLoad:
      out << " " << Paths()[act.a % Paths().size()].name;
      break;
    case kPrefer:
      if (act.a % 8 == 7)
        out << " no preference";
      else
        out << " \"" << Utf8(kPreferences[act.a % 8]) << "\"";
      out << ", languages";
      for (int i = 0; i < 4; ++i)
        if (act.b & (1 << i)) out << " " << Utf8(kLanguages[i]);
      break;
    default:
      break;
  }
  return out.str();
}

// ---- Playing -------------------------------------------------------------

// What the pages remember, as far as can be told from their documented rules:
// a record for each property whose page-open event reached this load of
// Tovarin.
struct Record {
  // The property is held by reference and does not keep its record alive or remove it. An empty
  // rememberedFile means the run left nothing for "unload" to take out.
  CRef property;
  std::wstring rememberedFile;  // the plug-in a run left loaded for "unload"
};
struct Model {
  std::vector<Record> records;
};

class Player {
 public:
  std::vector<std::string> failures;

  void Start() {
    // The reset comes before the load, so that Tovarin is loaded into the cleared host. No action
    // has begun yet, so a failure here is reported with an empty step name.
    xsisim::Reset();
    xsisim::PretendInstalled(L"VBScript", true);
    LoadTovarin();
  }

  // Takes a snapshot, carries out the action, then compares. The operation's own helper checks
  // what that action should do, and the code after the switch checks what must hold whichever
  // action it was.
  void Play(const Action& act, std::size_t index) {
    step_ = "action " + std::to_string(index) + " (" + DescribeAction(act) + ")";
    // A reference to the loaded plug-in turns invalid once that copy is
    // unloaded, so it tells whether Tovarin went away during the action.
    const CRef before = Tovarin();
    // Kept as a bool because the action can turn the reference invalid. Asking it again afterwards
    // answers a different question: whether that same copy is still there.
    const bool wasLoaded = before.IsValid();
    const std::optional<bool> buttonBefore = UnloadButton();
    logStart_ = xsisim::LogEntries().size();
    buttonChecked_ = false;

    switch (act.op) {
      case kCommand:
        Command(act);
        break;
      case kAdd:
        XSI::Application().GetActiveSceneRoot().AddProperty(kPropType, false,
                                                            Pick(kPropNames, act.a));
        break;
      case kOpen:
        Open(act.a);
        break;
      case kSet:
        Set(act);
        break;
      case kPress:
        Press(act);
        break;
      case kEvent:
        SendEvent(act);
        break;
      case kCall:
        Call(act);
        break;
      case kNewScene:
        xsisim::NewScene();
        break;
      case kDelete:
        // The model keeps its record of the property. RecordOf refuses invalid properties, so that
        // record is no longer found.
        xsisim::DeleteProperty(PropertyAt(act.a).GetRef());
        break;
      case kUnload:
        if (wasLoaded) {
          // The file name is read from the live plug-in, before the unload takes it away. An odd
          // operand leaves Tovarin out, so that later actions meet a host without it, and an even
          // one loads it again at once.
          XSI::Application().UnloadPlugin(XSI::Plugin(before).GetFilename());
          if (Tovarin().IsValid()) Fail("Tovarin is still loaded after the host unloaded it");
          Dropped();
          if ((act.a & 1) == 0) LoadTovarin();
        }
        break;
      case kReload:
        if (!wasLoaded) LoadTovarin();
        break;
      case kClose:
        if (xsisim::Page page = xsisim::Page::Find(PropertyAt(act.a).GetRef())) page.Close();
        break;
      case kHostLoad:
        XSI::Application().LoadPlugin(Paths()[act.a % Paths().size()].path.c_str());
        break;
      case kPrefer:
        Prefer(act);
        break;
      default:
        break;
    }

    const CRef after = Tovarin();
    // True when nothing about the load changed: the same copy is still in, or none was in and none
    // is now. Only then can the button be compared across the action, as a new load starts with
    // new pages.
    const bool sameTovarin = wasLoaded ? before.IsValid() : !after.IsValid();
    if (act.op != kUnload && act.op != kReload) {
      if (wasLoaded && !before.IsValid())
        Fail("Tovarin was unloaded by something other than the host's own unload");
      // A load of Tovarin's file through the host starts a new record.
      if (!wasLoaded && after.IsValid()) model_ = Model();
    }
    // Looks only at entries added since logStart_, so an old message is not blamed on this action.
    const std::vector<xsisim::LogEntry>& log = xsisim::LogEntries();
    for (std::size_t i = logStart_; i < log.size(); ++i)
      if (log[i].text.find(L"Cannot unload plug-in Tovarin") != std::wstring::npos)
        Fail("something asked the host to unload Tovarin from inside its own callback");
    // Done after each action, so that properties it created, on purpose or by running code, can be
    // picked by the next one.
    SyncProperties();
    // This is the fallback for actions in which CheckButton did not compare the button with the
    // model. The two deliberate load changes are left out, and so are cases where no button could
    // be read before or after.
    if (!buttonChecked_ && act.op != kUnload && act.op != kReload && buttonBefore && sameTovarin) {
      const std::optional<bool> buttonAfter = UnloadButton();
      if (buttonAfter && *buttonAfter != *buttonBefore)
        Fail(std::string("the unload button turned ") + (*buttonAfter ? "enabled" : "disabled") +
             " on an action that must leave it as it was");
    }
  }

 private:
  void Fail(const std::string& what) { failures.push_back(step_ + ": " + what); }

  static CRef Tovarin() { return XSI::Application().GetPlugins().GetItem(kTovarinName); }

  void LoadTovarin() {
    // The model is cleared even if the load fails, since no earlier record can belong to a copy
    // that is not there.
    if (!XSI::Application().LoadPlugin(fixtures::kTovarin).IsValid()) Fail("Tovarin does not load");
    model_ = Model();
  }

  // Tovarin went out: its records went with it (TovarinProp_Term).
  void Dropped() { model_ = Model(); }

  // The record of a property, none for an invalid one (deleted, or no
  // property at all).
  Record* RecordOf(const XSI::CustomProperty& property) {
    // The result points into the record vector, and adding a record can move the contents. Callers
    // therefore look the record up again after an event instead of holding the pointer across it.
    if (!property.IsValid()) return nullptr;
    for (Record& record : model_.records)
      if (record.property == property.GetRef()) return &record;
    return nullptr;
  }

  // The unload button's state as the host shows it, none while the type has
  // no layout (Tovarin out, or no page opened since it was loaded). The
  // layout is the type's: any of its properties leads to it, and it stays
  // the same while Tovarin stays loaded, also when those properties go.
  std::optional<bool> UnloadButton() {
    // The layout is kept between actions and searched for again only when it has turned invalid,
    // as the properties that led to it may be deleted by then.
    if (!layout_.IsValid()) {
      const XSI::CRefArray properties = XSI::Application().GetActiveSceneRoot().GetProperties();
      for (long i = 0; i < properties.GetCount() && !layout_.IsValid(); ++i)
        if (XSI::SIObject(properties[i]).GetType() == kPropType)
          layout_ = XSI::CustomProperty(properties[i]).GetPPGLayout();
    }
    const long count = layout_.GetCount();
    for (long i = 0; i < count; ++i) {
      const XSI::PPGItem entry = layout_.GetItem(i);
      if (entry.GetType() != XSI::siItemButton || entry.GetName() != L"unload") continue;
      // The host stores whether the button is disabled, so the value is turned round: true from
      // this function means enabled.
      return !static_cast<bool>(entry.GetAttribute(XSI::siUIButtonDisable));
    }
    return std::nullopt;
  }

  // The button must now show what the model remembers, when the event
  // concerned a TovarinProp; otherwise the page had no layout to update and
  // the button must stay as it was.
  void CheckButton(const XSI::CustomProperty& concerned) {
    // Returning here leaves buttonChecked_ false, which hands the button over to the "must not
    // change" test at the end of Play.
    if (!concerned.IsValid() || concerned.GetType() != kPropType) return;
    buttonChecked_ = true;
    const std::optional<bool> enabled = UnloadButton();
    if (!enabled) return;
    // A property without a record counts as remembering nothing, so its button is expected to be
    // disabled.
    const Record* record = RecordOf(concerned);
    const std::wstring remembered = record ? record->rememberedFile : std::wstring();
    const bool expected = !remembered.empty();
    if (*enabled != expected)
      Fail(std::string("the unload button is ") + (*enabled ? "enabled" : "disabled") +
           " while the page " +
           (expected ? "remembers " + xsisim::Utf8(remembered) : "remembers no plug-in"));
  }

  // Needs the whole text and the error severity to match, unlike the search in Play, which accepts
  // its phrase anywhere in an entry.
  bool Logged(const wchar_t* text) const {
    const std::vector<xsisim::LogEntry>& log = xsisim::LogEntries();
    for (std::size_t i = logStart_; i < log.size(); ++i)
      if (log[i].text == text && log[i].severity == XSI::siErrorMsg) return true;
    return false;
  }

  // ---- Properties --------------------------------------------------------

  // Every TovarinProp seen so far, deleted ones included (their references
  // have turned invalid, which the actions then use as they are).
  void SyncProperties() {
    const XSI::CRefArray properties = XSI::Application().GetActiveSceneRoot().GetProperties();
    for (long i = 0; i < properties.GetCount(); ++i) {
      const CRef property = properties[i];
      if (XSI::SIObject(property).GetType() != kPropType) continue;
      bool known = false;
      for (const CRef& ref : props_)
        if (ref == property) known = true;
      // The list is limited to eight and entries are not removed, so positions stay fixed once
      // given. Later properties still exist in the host but cannot be picked by an operand.
      if (!known && props_.size() < 8) props_.push_back(property);
    }
  }

  // An invalid property when none is known or that one is gone.
  XSI::CustomProperty PropertyAt(std::uint8_t index) const {
    if (props_.empty()) return XSI::CustomProperty();
    // The same byte can lead elsewhere as the list grows: 5 picks position 1 of two properties,
    // but position 2 of three.
    return XSI::CustomProperty(props_[index % props_.size()]);
  }

  // ---- Values ------------------------------------------------------------

  CValue Make(const Value& v) const {
    // Only the address is used, as a pointer that is not null. Being static, it stays valid
    // however long the host keeps the value.
    static int target = 0;
    switch (v.kind) {
      case Kind::Path:
        return CValue(Paths()[v.a % Paths().size()].path.c_str());
      case Kind::Text:
        return CValue(Pick(kTexts, v.a));
      case Kind::Bool:
        return CValue((v.a & 1) != 0);
      case Kind::Int:
        return CValue(static_cast<int>(static_cast<std::int32_t>(v.word)));
      case Kind::Double:
        return CValue(ToDouble(v.word));
      case Kind::Array: {
        CValueArray array;
        for (const Value& item : v.items) array.Add(Make(item));
        return CValue(array);
      }
      case Kind::Ref:
        return CValue(MakeRef(v));
      case Kind::Pointer:
        return (v.a & 1) ? CValue(static_cast<void*>(&target)) : CValue(nullptr);
      default:
        return CValue();
    }
  }

  // Resolved when the value is used, so one decoded operand can give a live reference in one
  // action and an invalid one later, after a delete or an unload.
  CRef MakeRef(const Value& v) const {
    switch (v.a % 6) {
      case 0:
        return XSI::Application().GetActiveSceneRoot().GetRef();
      case 1:
        return PropertyAt(v.b).GetRef();
      case 2:
        return PropertyAt(v.b).GetParameter(Pick(kParameters, v.c)).GetRef();
      case 3:
        return Tovarin();
      case 4:
        return XSI::GridData(static_cast<CRef>(PropertyAt(v.b).GetParameter(L"details").GetValue()))
            .GetRef();
      default:
        return CRef();
    }
  }

  // ---- Actions -----------------------------------------------------------

  // What the next record is built from: the preferred and installed languages.
  static void Prefer(const Action& act) {
    // The seven strings have indexes 0 to 6, and remainder 7 is kept for clearing: 15 clears the
    // preference, while 9 sets "VB Script Language".
    if (act.a % 8 == 7)
      xsisim::ClearPreference(L"scripting.language");
    else
      xsisim::SetPreference(L"scripting.language", CValue(kPreferences[act.a % 8]));
    std::vector<std::wstring> installed;
    for (int i = 0; i < 4; ++i)
      if (act.b & (1 << i)) installed.push_back(kLanguages[i]);
    // The list replaces the earlier one, so an operand with none of the low four bits set leaves
    // no language installed.
    xsisim::SetInstalledLanguages(installed);
  }

  void Command(const Action& act) {
    CValueArray args;
    for (const Value& v : act.values) args.Add(Make(v));
    // The command reads a missing path as its default, "": the page branch,
    // which opens the page and so sends it the page-open event.
    const bool opensPage =
        Tovarin().IsValid() && (args.GetCount() == 0 || CString(args[0]).IsEmpty());
    const xsisim::CommandRun run = xsisim::RunCommand(Pick(kCommands, act.a), args);
    // With a path given, the outcome depends on the file, so neither status nor return value is
    // judged here. The general checks in Play still apply.
    if (!opensPage) return;
    if (run.status != CStatus::OK) Fail("the page branch did not open the page");
    PageOpened(run.pagesOpened.empty() ? XSI::CustomProperty()
                                       : XSI::CustomProperty(run.pagesOpened.front()));
  }

  // A record for a property that has none; no source that is no property.
  void PageOpened(const XSI::CustomProperty& property) {
    // Opening a page again keeps the existing record, and with it the remembered file. The button
    // is then expected to be enabled if a run had left something loaded.
    if (property.IsValid() && !RecordOf(property))
      model_.records.push_back({property.GetRef(), {}});
    CheckButton(property);
  }

  // True when the page driver will deliver an event of this page.
  static bool Delivers(const xsisim::Page& page) {
    // Callers ask this before they send the event, because handling it may close the page or take
    // the property type away.
    return page.IsOpen() &&
           xsisim::FindPropertyType(XSI::SIObject(page.Property()).GetType().GetWideString())
               .IsValid();
  }

  void Open(std::uint8_t index) {
    const XSI::CustomProperty property = PropertyAt(index);
    const bool delivers = property.IsValid() && Tovarin().IsValid();
    // Opening is tried even for a dead property or with Tovarin out, to see that the host copes,
    // but then nothing is expected of the result.
    const xsisim::Page page = xsisim::Page::Open(property.GetRef());
    if (!delivers) return;
    if (!page) {
      Fail("the page of a live TovarinProp does not open");
      return;
    }
    PageOpened(property);
  }

  void Set(const Action& act) {
    const XSI::CustomProperty property = PropertyAt(act.a);
    xsisim::Page page = xsisim::Page::Find(property.GetRef());
    if (!page) return;
    const std::wstring name = Pick(kParameters, act.b);
    const XSI::Parameter param = property.GetParameter(name.c_str());
    const bool grid = XSI::GridData(static_cast<CRef>(param.GetValue())).IsValid();
    const bool delivers = Delivers(page) && param.IsValid() && !grid;
    const CValue before = param.GetValue();
    // Set as a user sets it: a value no user could give is refused, with
    // its reason, and refused only.
    std::wstring why;
    const CStatus status = page.Set(name, Make(act.values[0]), why);
    if (!why.empty()) {
      if (status == CStatus::OK) Fail("a refused value returned success");
      if (param.IsValid() && !grid && param.GetValue() != before)
        Fail("a refused value changed \"" + Utf8(name) + "\" (" + Utf8(why) + ")");
      return;
    }
    if (delivers) ParameterChanged(name, property, status);
  }

  void ParameterChanged(const std::wstring& name, const XSI::CustomProperty& parent,
                        CStatus status) {
    // Success is required even without a record, and for parameters that the model does not
    // follow.
    if (status != CStatus::OK) Fail("a parameter change did not return success");
    // Without a record there is nothing to keep in step.
    Record* record = RecordOf(parent);
    if (!record) return;
    if (name == L"filepath") {
      // A new path makes the page forget what it ran, so the button must go disabled. Parameters
      // not named here skip CheckButton, and Play then requires an unchanged button.
      record->rememberedFile.clear();
      CheckButton(parent);
    } else if (name == L"show_details" || name == L"show_items" || name == L"language") {
      // The page redraws with the shared button set from its own record.
      CheckButton(parent);
    }
  }

  void Press(const Action& act) {
    const XSI::CustomProperty property = PropertyAt(act.a);
    xsisim::Page page = xsisim::Page::Find(property.GetRef());
    if (!page) return;
    const std::wstring button = Pick(kButtons, act.b);
    const bool delivers = Delivers(page);
    // The record and the run's inputs are read before the press, since the code that a run
    // executes can change parameters, delete the property or open other pages.
    const bool record = RecordOf(property) != nullptr;
    const RunFacts facts = Before(property);
    const CStatus status = page.Press(button);
    if (delivers) ButtonPressed(button, property, record, facts, status);
  }

  // What a run will read, taken before it runs.
  struct RunFacts {
    std::wstring filepath;
    bool unload = false;
  };

  // An invalid property gives an empty path and no unload, so callers need not test it first.
  static RunFacts Before(const XSI::CustomProperty& property) {
    RunFacts facts;
    if (!property.IsValid()) return facts;
    facts.filepath = CString(property.GetParameterValue(L"filepath")).GetWideString();
    facts.unload = static_cast<bool>(property.GetParameterValue(L"unload"));
    return facts;
  }

  void ButtonPressed(const std::wstring& button, const XSI::CustomProperty& property,
                     bool hadRecord, const RunFacts& facts, CStatus status) {
    if (!hadRecord) {
      if (status != CStatus::OK) Fail("a button event without a record did not return success");
      return;
    }
    if (button == L"run") {
      Ran(property, facts, status);
      return;
    }
    if (status != CStatus::OK) Fail("a button event did not return success");
    if (button != L"unload") return;
    // Looked up afresh after the event. If the property has gone in the meantime there is no
    // record and nothing more to check.
    Record* record = RecordOf(property);
    if (!record) return;
    if (!record->rememberedFile.empty()) {
      const XSI::Plugin still(xsisim::FindPluginByFile(record->rememberedFile));
      if (still.IsValid())
        Fail("\"unload\" left " + xsisim::Utf8(still.GetName().GetWideString()) +
             " loaded from the remembered file");
    }
    record->rememberedFile.clear();
    CheckButton(property);
  }

  void Ran(const XSI::CustomProperty& property, const RunFacts& facts, CStatus status) {
    Record* record = RecordOf(property);
    if (!record) return;
    // Cleared before the outcome is known, so a run that is refused or loads nothing also forgets
    // the earlier plug-in.
    record->rememberedFile.clear();
    // This branch returns without CheckButton, so the button is held to the state it had before
    // the action.
    if (facts.filepath.empty()) {
      if (status != CStatus::InvalidArgument) Fail("a run with no path did not return 0x80070057");
      if (!Logged(L"The filepath is empty.")) Fail("a run with no path did not say so");
      return;
    }
    if (status != CStatus::OK) Fail("a run did not return success");
    // Found: the run left a plug-in loaded from that file, Tovarin aside
    // (its own file is refused and stays loaded).
    XSI::Plugin loaded(xsisim::FindPluginByFile(facts.filepath));
    if (loaded.GetRef() == Tovarin()) loaded = XSI::Plugin();
    if (facts.unload && loaded.IsValid())
      Fail("a run with \"unload\" ticked left " + xsisim::Utf8(loaded.GetName().GetWideString()) +
           " loaded");
    // The loaded plug-in's own file name is stored, not the path as typed, which may go through
    // ".." or a variable. The later "unload" check looks the plug-in up by this stored name.
    if (!facts.unload && loaded.IsValid())
      record->rememberedFile = loaded.GetFilename().GetWideString();
    CheckButton(property);
  }

  void SendEvent(const Action& act) {
    const XSI::CustomProperty property = PropertyAt(act.a);
    xsisim::Page page = xsisim::Page::Find(property.GetRef());
    if (!page) return;
    const int id = static_cast<std::int8_t>(act.b);
    const bool delivers = Delivers(page);
    const CStatus status = page.SendEvent(id);
    if (!delivers) return;
    // The page-open event is judged by the record and button it leaves, not by its status.
    if (id == XSI::siOnInit) {
      PageOpened(property);
      return;
    }
    // A parameter-change event whose source is the property names no
    // parameter, and a button event sent this way names no button.
    if (status != CStatus::OK) Fail("event " + std::to_string(id) + " did not return success");
  }

  // TovarinProp_PPGEvent called as a host could, with no page open and any source.
  void Call(const Action& act) {
    // Without a registered property type there is no callback to call, so the action does nothing
    // while Tovarin is out.
    const CRef item = xsisim::FindPropertyType(kPropType);
    if (!item.IsValid()) return;
    const int id = static_cast<std::int8_t>(act.a);
    CRef source;
    XSI::CustomProperty property = PropertyAt(act.c);
    XSI::Parameter param;
    switch (act.b % 5) {
      case 0:
        source = property.GetRef();
        break;
      case 1:
        param = property.GetParameter(Pick(kParameters, act.d));
        source = param.GetRef();
        break;
      case 2:
        source = XSI::Application().GetActiveSceneRoot().GetRef();
        break;
      case 3:
        source = Tovarin();
        break;
      default:
        break;
    }
    // Unless a parameter was found, the property is taken from the source itself. A parameter name
    // that leads nowhere thus drops the property picked above, and the event is judged as having
    // none.
    if (!param.IsValid()) property = XSI::CustomProperty(source);

    xsisim::ItemContext context{source, id, {}};
    const std::wstring button = Pick(kButtons, act.d);
    if (id == XSI::siButtonClicked)
      context.attributes.push_back({L"Button", CValue(button.c_str())});
    // A page-open or button event from a parameter names no property.
    const bool record = !param.IsValid() && RecordOf(property) != nullptr;
    // Read before the call for the same reason as in Press: the callback may run code that changes
    // these values.
    const RunFacts facts = Before(property);
    const CStatus status = xsisim::CallItem(item, L"PPGEvent", context);

    if (id == XSI::siOnInit) {
      // Only a property's page-open event makes a record and sets the button.
      if (!param.IsValid()) PageOpened(property);
      return;
    }
    if (id == XSI::siParameterChange) {
      ParameterChanged(
          param.IsValid() ? std::wstring(param.GetName().GetWideString()) : std::wstring(),
          param.IsValid() ? property : XSI::CustomProperty(), status);
      return;
    }
    // With a parameter as source, an invalid property and empty facts are passed on, so success is
    // the only thing required.
    if (id == XSI::siButtonClicked) {
      ButtonPressed(button, param.IsValid() ? XSI::CustomProperty() : property, record,
                    param.IsValid() ? RunFacts() : facts, status);
      return;
    }
    if (status != CStatus::OK) Fail("event " + std::to_string(id) + " did not return success");
  }

  Model model_;
  // In the order first seen, which is the order that operands index.
  std::vector<CRef> props_;
  XSI::PPGLayout layout_;  // TovarinProp's, once a property has led to it
  std::string step_;
  std::size_t logStart_ = 0;
  bool buttonChecked_ = false;
};

// Changes the environment of this process, replacing an earlier value, and the host reads it from
// there when it resolves paths. Both strings go in as UTF-8.
void SetVariable(const wchar_t* name, const std::wstring& value) {
  const std::string n = Utf8(name), v = Utf8(value);
#if defined(_WIN32)
  _putenv_s(n.c_str(), v.c_str());
#else
  setenv(n.c_str(), v.c_str(), 1);
#endif
}

}  // namespace

void Prepare() {
  std::vector<PathEntry>& paths = Paths();
  // Replay and Describe both call this, so a filled list means the work is done. The variables and
  // the list then stay for the life of the process.
  if (!paths.empty()) return;
  const fs::path own(fixtures::kTovarin);
  const fs::path dir = own.parent_path();
  const std::wstring file = own.filename().wstring();
  SetVariable(kDirVariable, dir.wstring());
  // A variable whose value names another: resolved once it names no file;
  // the host must not expand it a second time into Tovarin's own file.
  SetVariable(kIndirectVariable, L"/${" + std::wstring(kDirVariable) + L"}");

  // Only the file name is put in capitals. The folder keeps its spelling.
  std::wstring upper = file;
  for (wchar_t& c : upper) c = static_cast<wchar_t>(std::towupper(c));
  std::error_code error;
  fs::path relative = fs::relative(own, fs::current_path(error), error);
  // If no relative form can be had, the absolute path takes its place, so the list keeps its
  // length and the bytes keep their meaning.
  if (error || relative.empty()) relative = own;
  // Padded past 3,990 characters, cut to exactly that many, then given a 9-character file name,
  // which makes 3,999 in all.
  std::wstring longPath = dir.wstring();
  while (longPath.size() < 3990) longPath += L"/abcdefghijklmnopqrstuvwxyz0123456789";
  longPath = longPath.substr(0, 3990) + L"/x.plugin";

  // The order is part of the input format. These 28 entries and the one added below make 29 on
  // either platform, so byte 30 picks "sample" on both. New entries shift what existing inputs
  // select.
  paths = {
      {"counter", fixtures::kCounter},
      {"sample", fixtures::kSample},
      {"no items", fixtures::kNoItems},
      {"missing", fixtures::kMissing},
      {"plain text", fixtures::kPlainText},
      {"folder", fixtures::kFolder},
      {"no entry", fixtures::kNoEntry},
      {"failing", fixtures::kFailing},
      {"throwing", fixtures::kThrowing},
      {"dupname A", fixtures::kDupNameA},
      {"dupname B", fixtures::kDupNameB},
      {"own", own.wstring()},
      {"own, other case", (dir / upper).wstring()},
      {"own, through ..", (dir / ".." / dir.filename() / file).wstring()},
      {"own, through $VAR", L"$" + std::wstring(kDirVariable) + L"/" + file},
      {"own, through ${VAR}, . and //", L"${" + std::wstring(kDirVariable) + L"}/.//" + file},
      {"own, relative", relative.wstring()},
      {"a variable naming a variable", L"$" + std::wstring(kIndirectVariable) + L"/" + file},
      {"counter, through ..",
       (dir / ".." / dir.filename() / fs::path(fixtures::kCounter).filename()).wstring()},
      {"empty", L""},
      {"4,000 characters", longPath},
      // Plug-ins that misbehave while the host walks its tables.
      {"loads itself", fixtures::kReloadSelf},
      {"keeps its registrar", fixtures::kKeptRegistrar},
      {"adds on page close", fixtures::kClosingAdder},
      {"takes a held property type", fixtures::kPropClash},
      {"runs itself", fixtures::kRecurse},
      {"loads Pong on unload", fixtures::kPing},
      {"loads Ping on unload", fixtures::kPong},
  };
#if defined(_WIN32)
  paths.push_back({"own, through %VAR%", L"%" + std::wstring(kDirVariable) + L"%\\" + file});
#else
  const fs::path link = dir / ("tovarin_fuzz_alias" + own.extension().string());
  // The link stays on disk and is used again by the next run. A failure to create it is ignored
  // and the entry is added regardless, which keeps the count the same.
  if (!fs::is_symlink(link, error)) fs::create_symlink(own, link, error);
  paths.push_back({"own, through a symbolic link", link.wstring()});
#endif
}

// Each call has its own Player and a reset host, so records and known properties do not carry over
// from one input to the next. Empty input still checks that Tovarin loads.
std::vector<std::string> Replay(const std::uint8_t* data, std::size_t size) {
  Prepare();
  Player player;
  player.Start();
  const std::vector<Action> actions = Decode(data, size);
  for (std::size_t i = 0; i < actions.size(); ++i) player.Play(actions[i], i);
  return player.failures;
}

// Decodes as Replay does but plays nothing. Line i describes the action that failures call "action
// i", counted from 0.
std::vector<std::string> Describe(const std::uint8_t* data, std::size_t size) {
  Prepare();
  std::vector<std::string> lines;
  for (const Action& act : Decode(data, size)) lines.push_back(DescribeAction(act));
  return lines;
}

}  // namespace fuzzactions
