// "JScript": the Duktape engine embedded.
//
// One heap for the process, made on the first script; global code of every
// snippet runs in it, so what one snippet defines the next one sees.
// Scripts see a global Application (a Proxy: a registered command is also a
// method by its scripting name) and print(), which logs at info severity.
//
// Duktape reports errors by longjmp. Three rules keep that away from C++:
//  (1) Everything the engine asks of Duktape is a protected call (duk_pcall,
//      duk_safe_call), and values are read with the getters that cannot
//      throw, so a script's error comes back as a value.
//  (2) A native function does its C++ work inside Native<>, which catches
//      every C++ exception and throws the JScript error only once the C++
//      objects of the call are gone.
//  (3) A fatal error (Duktape's last resort, out of memory in an unprotected
//      spot) jumps to the boundary of the running script, which reports it;
//      that heap is abandoned and the next script starts a new one.
//
// An interrupt (xsisim::InterruptScripts) reaches the executor through the
// interrupt check of duktape_config.h: a RangeError no catch can keep, and
// the run reports "interrupted".
// clang-format off
#include "scripting/duktape_config.h"
#include <duktape.h>
// clang-format on
#include <utf8cpp/utf8.h>

#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/text.h"
#include "scripting/bridge.h"
#include "scripting/engines.h"
#include "scripting/interrupt.h"

namespace sim::engines {

namespace {

constexpr int kMaxDepth = 64;
// The most elements an array passes to the host with: a grid's cells at most.
constexpr long kMaxArrayLength = 4L * 1024 * 1024;
constexpr const char* kScriptFile = "<script>";
// Where a collection keeps its array, out of the script's reach.
constexpr const char* kCollectionItems = DUK_HIDDEN_SYMBOL("items");

// Defines the global Application and print over the host's primitives, and
// gives back the function that turns a thrown value into [text, line].
constexpr const char* kBootstrap = R"js(
function (host) {
  var slice = Array.prototype.slice;
  var global = new Function('return this;')();
  // The global functions this bootstrap defined, by name.
  var made = Object.create(null);
  // Every global function a command has, and nothing the script defined:
  // a script's own global of that name wins.
  function refresh() {
    var names = host.commands(), now = Object.create(null), i, n;
    now.LogMessage = true;
    for (i = 0; i < names.length; i++) {
      n = names[i];
      now[n] = true;
      if (!(n in made)) made[n] = caller(n);
    }
    for (n in made) {
      if (now[n]) {
        if (!(n in global)) global[n] = made[n];
      } else if (global[n] === made[n]) {
        delete global[n];
      }
    }
  }
  // A host call that may load or unload commands updates the globals.
  function exec(name, args) {
    try { return host.exec(name, args); } finally { refresh(); }
  }
  function caller(name) {
    return function () { return exec(name, slice.call(arguments)); };
  }
  // A list of host objects that is also called, or asked for an Item, by
  // name or position; the array's own methods (length, map, join...) stay.
  function collection(items) {
    var c = function (key) { return c.Item(key); };
    Object.setPrototypeOf(c, Array.prototype);
    Object.defineProperty(c, 'length', { value: items.length, writable: true, configurable: true });
    for (var i = 0; i < items.length; i++) c[i] = items[i];
    Object.defineProperty(c, 'Count', { get: function () { return items.length; } });
    Object.defineProperty(c, 'Item', { value: function (key) {
      var at = host.index(items, key);
      return at < 0 ? null : items[at];
    } });
    host.keep(c, items);
    return c;
  }
  var base = {
    LogMessage: function (text, severity) {
      host.log(String(text), severity === undefined ? 8 : Number(severity));
    },
    ExecuteCommand: function (name, args) { return exec(String(name), args); },
    LoadPlugin: function (path) {
      try { return host.load(String(path)); } finally { refresh(); }
    },
    UnloadPlugin: function (path, flag) {
      try { return host.unload(String(path)); } finally { refresh(); }
    },
    toString: function () { return '[Application]'; }
  };
  made.LogMessage = function (text, severity) { return base.LogMessage(text, severity); };
  Object.defineProperty(base, 'Plugins', {
    get: function () { return collection(host.plugins()); }
  });
  Object.defineProperty(base, 'ActiveSceneRoot', { get: function () { return host.root(); } });
  // The last name read from Application that no command has: reading it
  // gives undefined (typeof and existence checks see no such member), and a
  // call of it fails in the host's words, as run and Python say it,
  // "Unknown command: Foo. Did you mean Fooo?", not Duktape's "undefined not
  // callable": its error is reworded as Duktape makes it.
  var unknown = null;
  var application = new Proxy(base, {
    get: function (target, key) {
      if (key in target) return target[key];
      if (typeof key === 'string' && host.isCommand(key)) return caller(key);
      if (typeof key === 'string') unknown = key;
      return undefined;
    }
  });
  Duktape.errCreate = function (e) {
    var name = unknown;
    unknown = null;
    if (name !== null && e instanceof TypeError &&
        e.message === 'undefined not callable (property \'' + name + '\' of [object Object])')
      e.message = host.unknownCommand(name);
    return e;
  };
  global.Application = application;
  global.print = function () {
    host.log(Array.prototype.map.call(arguments, String).join(' '), 8);
  };
  refresh();
  var describe = function (e) {
    var text, line = 0;
    try {
      if (e instanceof Error) {
        text = e.message ? String(e.name) + ': ' + String(e.message) : String(e.name);
        // The innermost line of the snippet: errors from the host's
        // primitives carry the line of the bootstrap or none of their own.
        var at = typeof e.stack === 'string' ? /\(<script>:(\d+)\)/.exec(e.stack) : null;
        var said = /\(line (\d+)/.exec(text);
        if (at) line = Number(at[1]);
        else if (e.fileName === '<script>' && typeof e.lineNumber === 'number') line = e.lineNumber;
        else if (said) line = Number(said[1]);
      } else {
        text = String(e);
      }
    } catch (x) {
      text = 'a thrown value that cannot be shown';
    }
    return [text, line];
  };
  var print = global.print;
  // The script's own global functions, in the order they were defined:
  // neither a command's nor one of this bootstrap's.
  var functions = function () {
    var out = [], n;
    for (n in global)
      if (typeof global[n] === 'function' && global[n] !== made[n] && global[n] !== print)
        out.push(n);
    return out;
  };
  return {
    describe: describe,
    functions: functions,
    refresh: refresh,
    collectionGetter: function (raw) {
      return function () { return collection(raw.call(this)); };
    }
  };
}
)js";

// ---- Text: Duktape's strings are CESU-8 ----
//
// CESU-8 encodes the UTF-16 code units of a text one by one as UTF-8 would
// encode them as code points: a character outside the BMP is its surrogate
// pair, two 3-byte sequences, where UTF-8 has one 4-byte sequence. A lone
// surrogate turns into U+FFFD either way, as in the host's other conversions.

std::string ToCesu8(const std::wstring& text) {
  const std::string utf8 = ToUtf8(text);
  std::u16string units;
  units.reserve(utf8.size());
  utf8::utf8to16(utf8.begin(), utf8.end(), std::back_inserter(units));
  std::string out;
  out.reserve(utf8.size() + utf8.size() / 2);
  // The unchecked append encodes a surrogate as any other unit; the checked
  // one refuses it.
  for (char16_t unit : units) utf8::unchecked::append(unit, std::back_inserter(out));
  return out;
}

std::wstring FromCesu8(const char* text, size_t length) {
  // Each pair of 3-byte surrogate sequences becomes the 4-byte sequence of its
  // character; the rest is UTF-8 already, and FromUtf8 replaces what is not.
  auto surrogate = [&](size_t at, unsigned char low, unsigned char high) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[at + k]); };
    return at + 3 <= length && byte(0) == 0xED && byte(1) >= low && byte(1) <= high &&
           (byte(2) & 0xC0) == 0x80;
  };
  std::string utf8;
  utf8.reserve(length);
  for (size_t i = 0; i < length;) {
    if (surrogate(i, 0xA0, 0xAF) && surrogate(i + 3, 0xB0, 0xBF)) {
      const char* at = text + i;
      const char16_t pair[] = {static_cast<char16_t>(utf8::unchecked::next(at)),
                               static_cast<char16_t>(utf8::unchecked::next(at))};
      utf8::utf16to8(std::begin(pair), std::end(pair), std::back_inserter(utf8));
      i += 6;
    } else {
      utf8 += text[i++];
    }
  }
  return FromUtf8(utf8);
}

void PushString(duk_context* ctx, const std::wstring& text) {
  const std::string cesu = ToCesu8(text);
  duk_push_lstring(ctx, cesu.data(), cesu.size());
}

class DuktapeEngine;
DuktapeEngine& EngineOf(duk_context* ctx);

struct Snippet;

class DuktapeEngine : public ScriptEngine {
 public:
  std::wstring Language() const override { return L"JScript"; }
  XSI::CScriptErrorDescriptor Run(const std::wstring& code) override;
  std::vector<std::wstring> Functions() override;
  XSI::CScriptErrorDescriptor Call(const std::wstring& function, XSI::CValue& value) override;

  // ---- used by the native functions ----
  void PushValue(duk_context* ctx, const XSI::CValue& value);
  void PushRef(duk_context* ctx, const XSI::CRef& ref);
  XSI::CValue ToValue(duk_context* ctx, duk_idx_t index, int depth = 0);
  // False when the value is not a wrapper; else the host object it stands for.
  bool RefAt(duk_context* ctx, duk_idx_t index, XSI::CRef& out) const;
  void Forget(void* heapObject) { refs_.erase(heapObject); }
  const std::wstring& FieldName(int magic) const { return fields_[static_cast<size_t>(magic)]; }
  // After a fatal error in a nested script: on to the running script's boundary.
  void UnwindIfLost() {
    if (lost_ && boundary_) std::longjmp(*boundary_, 1);
  }
  [[noreturn]] void Fatal(const char* message);

 private:
  using Body = void (*)(DuktapeEngine& engine, void* data);
  // Runs body with a landing place for a fatal error; false when one came.
  bool Guarded(Body body, void* data);
  bool Create(std::wstring& failure);
  void PushPrototype(duk_context* ctx, const XSI::CRef& ref);
  static void Bootstrap(DuktapeEngine& engine, void* data);
  static void RunSnippet(DuktapeEngine& engine, void* data);
  static void CallFunction(DuktapeEngine& engine, void* data);
  static void ListFunctions(DuktapeEngine& engine, void* data);
  // A fresh heap after a fatal error, the first one made; false, with why.
  bool Ready(std::wstring& failure);
  // What a snippet's or a call's outcome says to the host.
  XSI::CScriptErrorDescriptor Outcome(bool guarded, const Snippet& snippet) const;

  duk_context* ctx_ = nullptr;
  std::jmp_buf* boundary_ = nullptr;
  int depth_ = 0;
  bool lost_ = false;
  std::string fatalMessage_;
  // Wrapper objects alive in the heap and the host object each stands for;
  // their finalizer takes them out.
  std::unordered_map<void*, XSI::CRef> refs_;
  std::vector<std::wstring> fields_;     // the field names, by getter magic
  std::vector<duk_context*> abandoned_;  // heaps left by fatal errors
};

DuktapeEngine& EngineOf(duk_context* ctx) {
  duk_memory_functions functions;
  duk_get_memory_functions(ctx, &functions);
  return *static_cast<DuktapeEngine*>(functions.udata);
}

void OnFatal(void* udata, const char* message) {
  static_cast<DuktapeEngine*>(udata)->Fatal(message);
}

void DuktapeEngine::Fatal(const char* message) {
  fatalMessage_ = message ? message : "unknown";
  lost_ = true;
  if (boundary_) std::longjmp(*boundary_, 1);
  // Duktape runs only inside a script's boundary; reaching here is a bug.
  std::abort();
}

bool DuktapeEngine::Guarded(Body body, void* data) {
  std::jmp_buf here;
  std::jmp_buf* const outer = boundary_;
  boundary_ = &here;
  ++depth_;
  if (setjmp(here) != 0) {
    boundary_ = outer;
    --depth_;
    return false;
  }
  body(*this, data);
  boundary_ = outer;
  --depth_;
  return true;
}

// ---- Native functions ----

// The C++ side of a native function. Any C++ exception becomes a JScript
// Error with its message, thrown after the C++ objects are destroyed.
template <duk_ret_t (*Body)(duk_context*, DuktapeEngine&)>
duk_ret_t Native(duk_context* ctx) {
  char message[512] = "";
  bool failed = false;
  duk_ret_t returned = 0;
  DuktapeEngine& engine = EngineOf(ctx);
  try {
    returned = Body(ctx, engine);
  } catch (const std::exception& error) {
    std::strncpy(message, error.what(), sizeof message - 1);
    failed = true;
  } catch (...) {
    std::strncpy(message, "the host call failed", sizeof message - 1);
    failed = true;
  }
  engine.UnwindIfLost();
  // No C file and line: the error's place is the script's.
  if (failed) duk_error_raw(ctx, DUK_ERR_ERROR, nullptr, 0, "%s", message);
  return returned;
}

std::wstring StringArg(duk_context* ctx, duk_idx_t index, const char* what, bool optional = false) {
  if (optional && duk_is_null_or_undefined(ctx, index)) return std::wstring();
  if (!duk_is_string(ctx, index)) throw ScriptError(std::string(what) + " must be a string");
  duk_size_t length = 0;
  const char* text = duk_get_lstring(ctx, index, &length);
  return FromCesu8(text, length);
}

duk_ret_t HostLog(duk_context* ctx, DuktapeEngine&) {
  LogMessage(StringArg(ctx, 0, "the message"), duk_get_int(ctx, 1));
  return 0;
}

duk_ret_t HostExec(duk_context* ctx, DuktapeEngine& engine) {
  const std::wstring name = StringArg(ctx, 0, "the command name");
  XSI::CValueArray args;
  if (!duk_is_null_or_undefined(ctx, 1)) {
    if (!duk_is_array(ctx, 1)) throw ScriptError("the command's arguments go in an array");
    args = engine.ToValue(ctx, 1);
  }
  engine.PushValue(ctx, RunCommand(name, args));
  return 1;
}

duk_ret_t HostIsCommand(duk_context* ctx, DuktapeEngine&) {
  duk_push_boolean(ctx, duk_is_string(ctx, 0) && IsCommand(StringArg(ctx, 0, "the name")));
  return 1;
}

duk_ret_t HostUnknownCommand(duk_context* ctx, DuktapeEngine&) {
  PushString(ctx, UnknownCommandText(StringArg(ctx, 0, "the name")));
  return 1;
}

// host.keep(collection, items): the array a collection passes to the host as.
duk_ret_t HostKeep(duk_context* ctx, DuktapeEngine&) {
  if (!duk_is_function(ctx, 0) || !duk_is_array(ctx, 1)) throw ScriptError("not a collection");
  duk_dup(ctx, 1);
  duk_put_prop_string(ctx, 0, kCollectionItems);
  return 0;
}

duk_ret_t HostCommands(duk_context* ctx, DuktapeEngine&) {
  duk_push_array(ctx);
  duk_uarridx_t i = 0;
  for (const std::wstring& name : CommandNames()) {
    PushString(ctx, name);
    duk_put_prop_index(ctx, -2, i++);
  }
  return 1;
}

// host.index(items, key): the position of what key names in a collection.
duk_ret_t HostIndex(duk_context* ctx, DuktapeEngine& engine) {
  const XSI::CValueArray items = engine.ToValue(ctx, 0);
  duk_push_number(ctx, static_cast<double>(CollectionIndex(items, engine.ToValue(ctx, 1))));
  return 1;
}

duk_ret_t HostLoad(duk_context* ctx, DuktapeEngine& engine) {
  engine.PushRef(ctx, LoadPlugin(StringArg(ctx, 0, "the path")));
  return 1;
}

duk_ret_t HostUnload(duk_context* ctx, DuktapeEngine&) {
  duk_push_boolean(ctx, UnloadPlugin(StringArg(ctx, 0, "the path")));
  return 1;
}

duk_ret_t HostPlugins(duk_context* ctx, DuktapeEngine& engine) {
  engine.PushValue(ctx, Plugins());
  return 1;
}

duk_ret_t HostRoot(duk_context* ctx, DuktapeEngine& engine) {
  engine.PushRef(ctx, ActiveSceneRoot());
  return 1;
}

XSI::CRef This(duk_context* ctx, DuktapeEngine& engine) {
  duk_push_this(ctx);
  XSI::CRef ref;
  const bool wrapper = engine.RefAt(ctx, -1, ref);
  duk_pop(ctx);
  if (!wrapper) throw ScriptError("not called on a host object");
  return ref;
}

duk_ret_t ObjectField(duk_context* ctx, DuktapeEngine& engine) {
  XSI::CValue value;
  ReadField(This(ctx, engine), engine.FieldName(duk_get_current_magic(ctx)), value);
  engine.PushValue(ctx, value);
  return 1;
}

duk_ret_t ObjectSetField(duk_context* ctx, DuktapeEngine& engine) {
  const XSI::CRef ref = This(ctx, engine);
  WriteField(ref, engine.FieldName(duk_get_current_magic(ctx)), engine.ToValue(ctx, 0));
  return 0;
}

duk_ret_t ObjectToString(duk_context* ctx, DuktapeEngine& engine) {
  XSI::CRef ref = This(ctx, engine);
  std::shared_ptr<Object> object = Deref(ref);
  PushString(ctx, L"[" + ClassName(ref) + L" " + (object ? object->name : L"(gone)") + L"]");
  return 1;
}

duk_ret_t ObjectAddProperty(duk_context* ctx, DuktapeEngine& engine) {
  const XSI::CRef owner = This(ctx, engine);
  const std::wstring type = StringArg(ctx, 0, "the property type");
  const bool branch = duk_to_boolean(ctx, 1) != 0;
  const std::wstring name = StringArg(ctx, 2, "the property name", true);
  engine.PushRef(ctx, AddProperty(owner, type, branch, name));
  return 1;
}

duk_ret_t ObjectFinalize(duk_context* ctx) {
  EngineOf(ctx).Forget(duk_get_heapptr(ctx, 0));
  return 0;
}

// ---- Values ----

constexpr long kReadLength = -1, kReadCollectionItems = -2;

// obj[index], obj.length or a collection's array, read in a protected call:
// a getter or a Proxy trap of the script's may throw.
struct Read {
  long index;
};

duk_ret_t ReadProtected(duk_context* ctx, void* udata) {
  const long index = static_cast<Read*>(udata)->index;
  if (index == kReadCollectionItems)
    duk_get_prop_string(ctx, -1, kCollectionItems);
  else if (index == kReadLength)
    duk_get_prop_string(ctx, -1, "length");
  else
    duk_get_prop_index(ctx, -1, static_cast<duk_uarridx_t>(index));
  return 1;
}

// Pushes object[index]; throws ScriptError with the script's error.
void PushElement(duk_context* ctx, duk_idx_t object, long index) {
  Read read{index};
  duk_dup(ctx, object);
  if (duk_safe_call(ctx, ReadProtected, &read, 1, 1) != DUK_EXEC_SUCCESS) {
    duk_size_t length = 0;
    const char* text = duk_safe_to_lstring(ctx, -1, &length);
    std::string message = "reading an argument failed: " + ToUtf8(FromCesu8(text, length));
    duk_pop(ctx);
    throw ScriptError(message);
  }
}

XSI::CValue DuktapeEngine::ToValue(duk_context* ctx, duk_idx_t index, int depth) {
  index = duk_normalize_index(ctx, index);
  switch (duk_get_type(ctx, index)) {
    case DUK_TYPE_NONE:
    case DUK_TYPE_UNDEFINED:
    case DUK_TYPE_NULL:
      return XSI::CValue();
    case DUK_TYPE_BOOLEAN:
      return XSI::CValue(duk_get_boolean(ctx, index) != 0);
    case DUK_TYPE_NUMBER: {
      const double number = duk_get_number(ctx, index);
      // Whole numbers that fit go as integers, as the host's commands expect.
      if (number >= INT32_MIN && number <= INT32_MAX && number == static_cast<int>(number) &&
          !(number == 0 && std::signbit(number)))
        return XSI::CValue(static_cast<int>(number));
      return XSI::CValue(number);
    }
    case DUK_TYPE_STRING: {
      duk_size_t length = 0;
      const char* text = duk_get_lstring(ctx, index, &length);
      const std::wstring value = FromCesu8(text, length);
      // The host's text ends at a NUL: it would quietly become another text.
      if (value.find(L'\0') != std::wstring::npos)
        throw ScriptError("cannot pass a string holding a NUL character to the host");
      return XSI::CValue(value.c_str());
    }
    case DUK_TYPE_OBJECT: {
      auto known = refs_.find(duk_get_heapptr(ctx, index));
      if (known != refs_.end()) return XSI::CValue(known->second);
      if (duk_is_function(ctx, index)) {
        // A collection passes as the array it holds.
        PushElement(ctx, index, kReadCollectionItems);
        if (duk_is_array(ctx, -1)) {
          XSI::CValue items;
          try {
            items = ToValue(ctx, -1, depth + 1);
          } catch (...) {
            duk_pop(ctx);
            throw;
          }
          duk_pop(ctx);
          return items;
        }
        duk_pop(ctx);
      }
      if (duk_is_array(ctx, index)) {
        if (depth >= kMaxDepth) throw ScriptError("an array nested too deep to pass to the host");
        PushElement(ctx, index, kReadLength);
        const double count = duk_get_number_default(ctx, -1, 0);
        duk_pop(ctx);
        // A Proxy's length can be anything: Infinity, NaN, 1e20 or 2^53 would
        // be undefined to convert or a loop without end.
        if (!(count >= 0 && count <= kMaxArrayLength && count == std::floor(count)))
          throw ScriptError("cannot pass an array of length " +
                            ToUtf8(XSI::CValue(count).GetAsText().GetWideString()) +
                            " to the host: a length is a whole number from 0 to " +
                            std::to_string(kMaxArrayLength));
        XSI::CValueArray items;
        for (long i = 0; i < static_cast<long>(count); ++i) {
          PushElement(ctx, index, i);
          XSI::CValue item;
          try {
            item = ToValue(ctx, -1, depth + 1);
          } catch (...) {
            duk_pop(ctx);
            throw;
          }
          duk_pop(ctx);
          items.Add(item);
        }
        return XSI::CValue(items);
      }
      throw ScriptError(duk_is_function(ctx, index) ? "cannot pass a function to the host"
                                                    : "cannot pass an object to the host");
    }
    default:
      throw ScriptError("cannot pass that value to the host");
  }
}

void DuktapeEngine::PushValue(duk_context* ctx, const XSI::CValue& value) {
  switch (value.GetType()) {
    case XSI::CValue::siString:
      PushString(ctx, value.GetAsText().GetWideString());
      break;
    case XSI::CValue::siBool:
      duk_push_boolean(ctx, static_cast<bool>(value));
      break;
    case XSI::CValue::siInt4:
      duk_push_int(ctx, static_cast<int>(value));
      break;
    case XSI::CValue::siDouble:
      duk_push_number(ctx, static_cast<double>(value));
      break;
    case XSI::CValue::siRef:
      PushRef(ctx, static_cast<XSI::CRef>(value));
      break;
    case XSI::CValue::siArray: {
      const XSI::CValueArray items = value;
      duk_push_array(ctx);
      for (long i = 0; i < items.GetCount(); ++i) {
        PushValue(ctx, items[i]);
        duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(i));
      }
      break;
    }
    case XSI::CValue::siPtr:
      duk_push_null(ctx);
      break;  // scripts cannot use raw pointers
    default:
      duk_push_undefined(ctx);
      break;
  }
}

void DuktapeEngine::PushRef(duk_context* ctx, const XSI::CRef& ref) {
  if (!ref.IsValid()) {
    duk_push_null(ctx);
    return;
  }
  duk_push_object(ctx);
  PushPrototype(ctx, ref);
  duk_set_prototype(ctx, -2);
  duk_push_c_function(ctx, ObjectFinalize, 2);
  duk_set_finalizer(ctx, -2);
  refs_[duk_get_heapptr(ctx, -1)] = ref;
}

bool DuktapeEngine::RefAt(duk_context* ctx, duk_idx_t index, XSI::CRef& out) const {
  if (!duk_is_object(ctx, index)) return false;
  auto known = refs_.find(duk_get_heapptr(ctx, index));
  if (known == refs_.end()) return false;
  out = known->second;
  return true;
}

// One prototype per kind of object, kept in the stash: a getter per field,
// toString, and AddProperty on scene items.
void DuktapeEngine::PushPrototype(duk_context* ctx, const XSI::CRef& ref) {
  const std::string key = "proto:" + ToUtf8(ClassName(ref)) + (IsSceneItem(ref) ? ":scene" : "");
  duk_push_global_stash(ctx);
  if (duk_get_prop_string(ctx, -1, key.c_str())) {
    duk_remove(ctx, -2);
    return;
  }
  duk_pop(ctx);
  duk_push_object(ctx);
  for (const std::wstring& field : FieldNames(ref)) {
    size_t magic = 0;
    while (magic < fields_.size() && fields_[magic] != field) ++magic;
    if (magic == fields_.size()) fields_.push_back(field);
    PushString(ctx, field);
    duk_push_c_function(ctx, Native<ObjectField>, 0);
    duk_set_magic(ctx, -1, static_cast<duk_int_t>(magic));
    if (IsCollectionField(ref, field)) {
      // The getter that makes the field's array a collection.
      duk_push_global_stash(ctx);
      duk_get_prop_string(ctx, -1, "collectionGetter");
      duk_remove(ctx, -2);
      duk_swap_top(ctx, -2);
      if (duk_pcall(ctx, 1) != DUK_EXEC_SUCCESS) {
        duk_pop(ctx);
        duk_push_c_function(ctx, Native<ObjectField>, 0);
        duk_set_magic(ctx, -1, static_cast<duk_int_t>(magic));
      }
    }
    duk_uint_t flags = DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_SET_ENUMERABLE;
    if (IsWritableField(ref, field)) {
      duk_push_c_function(ctx, Native<ObjectSetField>, 1);
      duk_set_magic(ctx, -1, static_cast<duk_int_t>(magic));
      flags |= DUK_DEFPROP_HAVE_SETTER;
    }
    duk_def_prop(ctx, -2 - ((flags & DUK_DEFPROP_HAVE_SETTER) ? 2 : 1), flags);
  }
  duk_push_c_function(ctx, Native<ObjectToString>, 0);
  duk_put_prop_string(ctx, -2, "toString");
  if (IsSceneItem(ref)) {
    duk_push_c_function(ctx, Native<ObjectAddProperty>, 3);
    duk_put_prop_string(ctx, -2, "AddProperty");
  }
  duk_dup(ctx, -1);
  duk_put_prop_string(ctx, -3, key.c_str());
  duk_remove(ctx, -2);
}

// ---- Running ----

struct Bootstrapping {
  std::wstring failure;
};

void DuktapeEngine::Bootstrap(DuktapeEngine& engine, void* data) {
  duk_context* ctx = engine.ctx_;
  auto& result = *static_cast<Bootstrapping*>(data);
  const duk_idx_t top = duk_get_top(ctx);
  struct Primitive {
    const char* name;
    duk_c_function function;
    duk_idx_t arguments;
  };
  static const Primitive primitives[] = {
      {"log", Native<HostLog>, 2},
      {"exec", Native<HostExec>, 2},
      {"isCommand", Native<HostIsCommand>, 1},
      {"unknownCommand", Native<HostUnknownCommand>, 1},
      {"commands", Native<HostCommands>, 0},
      {"keep", Native<HostKeep>, 2},
      {"index", Native<HostIndex>, 2},
      {"load", Native<HostLoad>, 1},
      {"unload", Native<HostUnload>, 1},
      {"plugins", Native<HostPlugins>, 0},
      {"root", Native<HostRoot>, 0},
  };
  duk_push_string(ctx, "<bootstrap>");
  if (duk_pcompile_string_filename(ctx, DUK_COMPILE_FUNCTION, kBootstrap) == DUK_EXEC_SUCCESS) {
    duk_push_object(ctx);
    for (const Primitive& p : primitives) {
      duk_push_c_function(ctx, p.function, p.arguments);
      duk_put_prop_string(ctx, -2, p.name);
    }
    if (duk_pcall(ctx, 1) == DUK_EXEC_SUCCESS) {
      // The bootstrap's functions the engine calls, kept in the stash.
      duk_push_global_stash(ctx);
      for (const char* name : {"describe", "functions", "refresh", "collectionGetter"}) {
        duk_get_prop_string(ctx, -2, name);
        duk_put_prop_string(ctx, -2, name);
      }
      duk_set_top(ctx, top);
      return;
    }
  }
  result.failure = L"the JScript bootstrap failed: " + FromUtf8(duk_safe_to_string(ctx, -1));
  duk_set_top(ctx, top);
}

bool DuktapeEngine::Create(std::wstring& failure) {
  ctx_ = duk_create_heap(nullptr, nullptr, nullptr, this, OnFatal);
  if (!ctx_) {
    failure = L"JScript could not start: no memory for its heap.";
    return false;
  }
  Bootstrapping result;
  if (!Guarded(Bootstrap, &result))
    result.failure = L"fatal error while starting: " + FromUtf8(fatalMessage_);
  if (result.failure.empty()) return true;
  failure = L"JScript could not start: " + result.failure;
  if (!lost_) duk_destroy_heap(ctx_);
  ctx_ = nullptr;
  lost_ = false;
  refs_.clear();
  return false;
}

struct Snippet {
  std::string source;
  std::wstring error;  // empty when the code ran to its end
  long line = 0;
};

void DescribeError(duk_context* ctx, Snippet& snippet);

void DuktapeEngine::RunSnippet(DuktapeEngine& engine, void* data) {
  duk_context* ctx = engine.ctx_;
  auto& snippet = *static_cast<Snippet*>(data);
  const duk_idx_t top = duk_get_top(ctx);
  // The global functions of the commands loaded since the last run.
  duk_push_global_stash(ctx);
  duk_get_prop_string(ctx, -1, "refresh");
  duk_pcall(ctx, 0);
  duk_set_top(ctx, top);
  duk_push_string(ctx, kScriptFile);
  duk_int_t rc =
      duk_pcompile_lstring_filename(ctx, 0, snippet.source.data(), snippet.source.size());
  if (rc == DUK_EXEC_SUCCESS) rc = duk_pcall(ctx, 0);
  if (rc != DUK_EXEC_SUCCESS) DescribeError(ctx, snippet);
  duk_set_top(ctx, top);
}

// The error on top of the stack into the snippet's error and line.
void DescribeError(duk_context* ctx, Snippet& snippet) {
  if (interrupt::Requested()) {
    // Describing the error would run script code, which the check refuses
    // until the run has ended.
    snippet.error = L"interrupted";
  } else {
    // [error] -> describe(error) -> [[text, line]]
    duk_push_global_stash(ctx);
    duk_get_prop_string(ctx, -1, "describe");
    duk_remove(ctx, -2);
    duk_dup(ctx, -2);
    if (duk_pcall(ctx, 1) == DUK_EXEC_SUCCESS && duk_is_array(ctx, -1)) {
      duk_get_prop_index(ctx, -1, 0);
      duk_size_t length = 0;
      const char* text = duk_get_lstring(ctx, -1, &length);
      snippet.error = text ? FromCesu8(text, length) : std::wstring(L"Error");
      duk_pop(ctx);
      duk_get_prop_index(ctx, -1, 1);
      snippet.line = static_cast<long>(duk_get_number_default(ctx, -1, 0));
    } else {
      snippet.error = FromUtf8(duk_safe_to_string(ctx, -2));
    }
    if (snippet.error.empty()) snippet.error = L"Error";
    duk_pop(ctx);
  }
}

bool DuktapeEngine::Ready(std::wstring& failure) {
  if (lost_) {
    if (depth_ > 0) {
      failure = L"JScript is stopped after a fatal error until the running script ends.";
      return false;
    }
    // A heap after a fatal error cannot be trusted, not even to be freed:
    // it is kept as it is, out of use.
    abandoned_.push_back(ctx_);
    ctx_ = nullptr;
    lost_ = false;
    refs_.clear();
  }
  if (!ctx_ && !Create(failure)) {
    // The bootstrap is script code too: an interrupt stops it.
    if (interrupt::Requested()) failure = L"interrupted";
    return false;
  }
  return true;
}

XSI::CScriptErrorDescriptor DuktapeEngine::Outcome(bool guarded, const Snippet& snippet) const {
  if (!guarded)
    return XSI::CScriptErrorDescriptor(
        XSI::CStatus::Fail,
        (L"fatal error: " + FromUtf8(fatalMessage_) + L"; the JScript state is lost").c_str());
  if (snippet.error.empty()) return XSI::CScriptErrorDescriptor();
  std::wstring text = snippet.error;
  if (snippet.line > 0 && text.find(L"(line ") == std::wstring::npos)
    text += L" (line " + std::to_wstring(snippet.line) + L")";
  return XSI::CScriptErrorDescriptor(XSI::CStatus::Fail, text.c_str(), snippet.line);
}

XSI::CScriptErrorDescriptor DuktapeEngine::Run(const std::wstring& code) {
  std::wstring failure;
  if (!Ready(failure)) return XSI::CScriptErrorDescriptor(XSI::CStatus::Fail, failure.c_str());
  Snippet snippet;
  snippet.source = ToCesu8(code);
  const bool guarded = Guarded(RunSnippet, &snippet);
  return Outcome(guarded, snippet);
}

struct FunctionCall {
  Snippet snippet;  // source: the function's name
  XSI::CValue value;
};

void DuktapeEngine::CallFunction(DuktapeEngine& engine, void* data) {
  duk_context* ctx = engine.ctx_;
  auto& call = *static_cast<FunctionCall*>(data);
  const duk_idx_t top = duk_get_top(ctx);
  duk_push_global_stash(ctx);
  duk_get_prop_string(ctx, -1, "refresh");
  duk_pcall(ctx, 0);
  duk_set_top(ctx, top);
  duk_push_global_object(ctx);
  duk_get_prop_lstring(ctx, -1, call.snippet.source.data(), call.snippet.source.size());
  if (!duk_is_function(ctx, -1)) {
    call.snippet.error = L"ReferenceError: no function " +
                         FromCesu8(call.snippet.source.data(), call.snippet.source.size()) +
                         L" is defined";
  } else if (duk_pcall(ctx, 0) != DUK_EXEC_SUCCESS) {
    DescribeError(ctx, call.snippet);
  } else {
    call.value = engine.ToValue(ctx, -1);
  }
  duk_set_top(ctx, top);
}

XSI::CScriptErrorDescriptor DuktapeEngine::Call(const std::wstring& function, XSI::CValue& value) {
  std::wstring failure;
  if (!Ready(failure)) return XSI::CScriptErrorDescriptor(XSI::CStatus::Fail, failure.c_str());
  FunctionCall call;
  call.snippet.source = ToCesu8(function);
  const bool guarded = Guarded(CallFunction, &call);
  if (guarded && call.snippet.error.empty()) value = call.value;
  return Outcome(guarded, call.snippet);
}

struct FunctionList {
  std::vector<std::wstring> names;
};

void DuktapeEngine::ListFunctions(DuktapeEngine& engine, void* data) {
  duk_context* ctx = engine.ctx_;
  auto& list = *static_cast<FunctionList*>(data);
  const duk_idx_t top = duk_get_top(ctx);
  duk_push_global_stash(ctx);
  duk_get_prop_string(ctx, -1, "functions");
  if (duk_pcall(ctx, 0) == DUK_EXEC_SUCCESS && duk_is_array(ctx, -1)) {
    const duk_size_t n = duk_get_length(ctx, -1);
    for (duk_size_t i = 0; i < n; ++i) {
      duk_get_prop_index(ctx, -1, static_cast<duk_uarridx_t>(i));
      duk_size_t length = 0;
      if (const char* name = duk_get_lstring(ctx, -1, &length))
        list.names.push_back(FromCesu8(name, length));
      duk_pop(ctx);
    }
  }
  duk_set_top(ctx, top);
}

std::vector<std::wstring> DuktapeEngine::Functions() {
  FunctionList list;
  if (!ctx_ || lost_ || !Guarded(ListFunctions, &list)) return {};
  return list.names;
}

}  // namespace

std::shared_ptr<ScriptEngine> MakeDuktapeEngine() { return std::make_shared<DuktapeEngine>(); }

}  // namespace sim::engines

// The executor's interrupt check (duktape_config.h). Every heap of the
// process stops on the host's one request, so the heap's engine is not asked.
extern "C" duk_bool_t tovarin_duktape_interrupted(void*) {
  return sim::interrupt::Requested() ? 1 : 0;
}
