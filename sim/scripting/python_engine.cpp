// "Python": CPython embedded through pybind11, built as the module the host
// opens on the first Python run (python_module.h: all it reaches of the host
// goes through PythonHost).
//
// One interpreter for the process. It starts on the first script, isolated
// from the environment (no PYTHONPATH, no user site, no signal handlers of
// its own: the embedding program's Ctrl-C handler stays in charge) and
// pointed at the standard library of the Python it was built against. It is
// never finalized: plug-ins and scripts may still hold Python objects when
// the host goes down. Scripts run in __main__, so what one snippet defines
// the next one sees, as in the application.
//
// Scripts see a global Application (module xsi) and can import sim, the
// host's controls for scripts. print() writes to the host log: standard output at info
// severity, standard error at warning severity, one message a line.
#include <pybind11/embed.h>
#include <pybind11/stl.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <semaphore.h>
#include <signal.h>

#include <cerrno>
#include <thread>
#endif

#include <dlfcn.h>

#include "model/objects.h"
#include "platform/text.h"
#include "scripting/bridge.h"
#include "scripting/python_module.h"

namespace py = pybind11;

#if defined(__SANITIZE_ADDRESS__)
#define TOVARIN_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOVARIN_UNDER_ASAN 1
#endif
#endif

namespace sim::engines {

namespace {

// Deeper lists than this are taken for a list that contains itself.
constexpr int kMaxDepth = 64;
constexpr const char* kScriptFile = "<script>";

// The host that opened the module; set once, before the engine is made.
PythonHost* g_host = nullptr;
PythonHost& Host() { return *g_host; }

// What a script holds for a host object: a reference, which reads as gone
// once the host deletes the object.
struct HostRef {
  XSI::CRef ref;
};
struct SceneItemRef : HostRef {};
struct PageRef {
  XSI::CRef property;
};
struct ApplicationRef {};

py::object Wrap(const XSI::CRef& ref) {
  if (!ref.IsValid()) return py::none();
  if (Host().IsSceneItem(ref)) return py::cast(SceneItemRef{{ref}});
  return py::cast(HostRef{ref});
}

py::object ToPy(const XSI::CValue& value) {
  switch (value.GetType()) {
    case XSI::CValue::siString:
      return py::cast(std::wstring(value.GetAsText().GetWideString()));
    case XSI::CValue::siBool:
      return py::bool_(static_cast<bool>(value));
    case XSI::CValue::siInt4:
      return py::int_(static_cast<int>(value));
    case XSI::CValue::siDouble:
      return py::float_(static_cast<double>(value));
    case XSI::CValue::siRef:
      return Wrap(static_cast<XSI::CRef>(value));
    case XSI::CValue::siArray: {
      const XSI::CValueArray items = value;
      py::list out;
      for (long i = 0; i < items.GetCount(); ++i) out.append(ToPy(items[i]));
      return out;
    }
    default:
      return py::none();  // empty, or a raw pointer scripts cannot use
  }
}

// Application.Plugins and the objects' collection fields: lists that are
// also found by name or position, as the host's collections are.
py::object Collection(const XSI::CValue& items) {
  return py::module_::import("xsi").attr("Collection")(ToPy(items));
}

std::wstring TypeName(py::handle object) {
  return py::str(py::type::handle_of(object).attr("__name__")).cast<std::wstring>();
}

XSI::CValue FromPy(py::handle object, int depth = 0) {
  if (object.is_none()) return XSI::CValue();
  if (py::isinstance<py::bool_>(object)) return XSI::CValue(object.cast<bool>());
  if (py::isinstance<py::int_>(object)) {
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(object.ptr(), &overflow);
    if (overflow == 0 && number >= INT32_MIN && number <= INT32_MAX)
      return XSI::CValue(static_cast<int>(number));
    // Whole numbers past 32 bits go as doubles, as JScript numbers do.
    const double asDouble = PyLong_AsDouble(object.ptr());
    if (PyErr_Occurred()) throw py::error_already_set();
    return XSI::CValue(asDouble);
  }
  if (py::isinstance<py::float_>(object)) return XSI::CValue(object.cast<double>());
  if (py::isinstance<py::str>(object)) {
    const std::wstring text = object.cast<std::wstring>();
    // The host's text ends at a NUL: it would quietly become another text.
    if (text.find(L'\0') != std::wstring::npos)
      throw py::value_error("cannot pass a string holding a NUL character to the host");
    return XSI::CValue(text.c_str());
  }
  if (py::isinstance<HostRef>(object)) return XSI::CValue(object.cast<const HostRef&>().ref);
  if (py::isinstance<py::list>(object) || py::isinstance<py::tuple>(object)) {
    if (depth >= kMaxDepth) throw py::value_error("a list nested too deep to pass to the host");
    XSI::CValueArray items;
    for (py::handle item : object) items.Add(FromPy(item, depth + 1));
    return XSI::CValue(items);
  }
  throw py::type_error("cannot pass a " + ToUtf8(TypeName(object)) + " to the host");
}

XSI::CValueArray Arguments(py::handle args) {
  if (args.is_none()) return XSI::CValueArray();
  if (!py::isinstance<py::list>(args) && !py::isinstance<py::tuple>(args))
    throw py::type_error("the command's arguments go in a list");
  return FromPy(args);
}

// A command called by its name: positional arguments in order, keyword
// arguments by their declared names; missing ones take their defaults.
py::object CommandCaller(const std::wstring& name) {
  return py::cpp_function(
      [name](const py::args& args, const py::kwargs& kwargs) {
        XSI::CValueArray values;
        for (py::handle arg : args) values.Add(FromPy(arg));
        if (kwargs.size() > 0) {
          std::shared_ptr<CommandObj> command = Host().CommandNamed(name);
          if (!command) throw ScriptError(ToUtf8(name) + " is no longer a command.");
          for (auto [key, value] : kwargs) {
            const std::wstring argument = py::str(key).cast<std::wstring>();
            const long index = Host().ArgumentIndex(*command, argument);
            if (index < 0)
              throw py::type_error(ToUtf8(command->scriptingName) + " has no argument " +
                                   ToUtf8(argument));
            if (index < static_cast<long>(args.size()))
              throw py::type_error(ToUtf8(command->scriptingName) + " got argument " +
                                   ToUtf8(argument) + " twice");
            if (index >= values.GetCount()) values.Resize(index + 1);
            values[index] = FromPy(value);
          }
        }
        return ToPy(Host().RunCommand(name, values));
      },
      py::name(ToUtf8(name).c_str()));
}

std::shared_ptr<PropertyObj> PropertyOf(const XSI::CRef& ref) {
  std::shared_ptr<PropertyObj> property = Host().Property(ref);
  if (!property) throw ScriptError("The property of this page no longer exists in the host.");
  return property;
}

Page& PageOf(const PageRef& page) {
  std::shared_ptr<PropertyObj> property = PropertyOf(page.property);
  Page* open = Host().FindPage(*property);
  if (!open)
    throw ScriptError("The page of " + ToUtf8(property->FullName()) +
                      " is not open: call open() first.");
  return *open;
}

// sys.stdout and sys.stderr: whole lines go to the host log.
class LogWriter {
 public:
  explicit LogWriter(int severity) : severity_(severity) {}
  size_t Write(const std::wstring& text) {
    buffer_ += text;
    for (size_t end; (end = buffer_.find(L'\n')) != std::wstring::npos;) {
      Host().Log(buffer_.substr(0, end), severity_);
      buffer_.erase(0, end + 1);
    }
    return text.size();
  }
  void Flush() {
    if (buffer_.empty()) return;
    std::wstring rest;
    rest.swap(buffer_);
    Host().Log(rest, severity_);
  }

 private:
  int severity_;
  std::wstring buffer_;
};

void DefineXsiModule(py::module_& m) {
  m.doc() = "The host's objects as scripts see them.";

  py::class_<HostRef>(m, "SIObject")
      .def("__getattr__",
           [](const HostRef& self, const std::wstring& name) {
             XSI::CValue value;
             if (!Host().ReadField(self.ref, name, value))
               throw py::attribute_error(ToUtf8(Host().ClassName(self.ref)) + " has no attribute " +
                                         ToUtf8(name));
             return Host().IsCollectionField(self.ref, name) ? Collection(value) : ToPy(value);
           })
      .def("__setattr__",
           [](const HostRef& self, const std::wstring& name, py::handle value) {
             if (!Host().WriteField(self.ref, name, FromPy(value)))
               throw py::attribute_error(ToUtf8(Host().ClassName(self.ref)) + " attribute " +
                                         ToUtf8(name) + " cannot be set");
           })
      .def("__dir__",
           [](py::object self) {
             py::list names = py::module_::import("builtins").attr("object").attr("__dir__")(self);
             for (const std::wstring& field : Host().FieldNames(self.cast<const HostRef&>().ref))
               names.append(py::cast(field));
             return names;
           })
      .def("__eq__",
           [](const HostRef& self, py::handle other) {
             return py::isinstance<HostRef>(other) && other.cast<const HostRef&>().ref == self.ref;
           })
      .def("__repr__", [](const HostRef& self) {
        std::shared_ptr<Object> object = Host().Deref(self.ref);
        return L"<" + Host().ClassName(self.ref) + L" " + (object ? object->name : L"(gone)") +
               L">";
      });

  py::class_<SceneItemRef, HostRef>(m, "SceneItem")
      .def(
          "AddProperty",
          [](const SceneItemRef& self, const std::wstring& type, bool branch,
             const std::wstring& name) {
            return Wrap(Host().AddProperty(self.ref, type, branch, name));
          },
          py::arg("type"), py::arg("branch") = false, py::arg("name") = std::wstring());

  py::class_<ApplicationRef>(m, "Application")
      .def(
          "LogMessage",
          [](const ApplicationRef&, py::handle text, int severity) {
            Host().LogMessage(py::str(text).cast<std::wstring>(), severity);
          },
          py::arg("text"), py::arg("severity") = static_cast<int>(XSI::siInfoMsg))
      .def(
          "ExecuteCommand",
          [](const ApplicationRef&, const std::wstring& name, py::handle args) {
            return ToPy(Host().RunCommand(name, Arguments(args)));
          },
          py::arg("name"), py::arg("args") = py::none())
      .def("LoadPlugin", [](const ApplicationRef&,
                            const std::wstring& path) { return Wrap(Host().LoadPlugin(path)); })
      .def(
          "UnloadPlugin",
          [](const ApplicationRef&, const std::wstring& path, bool) {
            return Host().UnloadPlugin(path);
          },
          py::arg("path"), py::arg("flag") = false)
      .def_property_readonly("Plugins",
                             [](const ApplicationRef&) { return Collection(Host().Plugins()); })
      .def_property_readonly("ActiveSceneRoot",
                             [](const ApplicationRef&) { return Wrap(Host().ActiveSceneRoot()); })
      .def("__getattr__",
           [](const ApplicationRef&, const std::wstring& name) {
             if (!Host().IsCommand(name))
               throw py::attribute_error(ToUtf8(Host().UnknownCommandText(name)));
             return CommandCaller(name);
           })
      .def("__dir__",
           [](py::object self) {
             py::list names = py::module_::import("builtins").attr("object").attr("__dir__")(self);
             for (const std::wstring& command : Host().CommandNames())
               names.append(py::cast(command));
             return names;
           })
      .def("__repr__", [](const ApplicationRef&) { return "<Application>"; });

  m.def("_index", [](py::handle items, py::handle key) {
    if (py::isinstance<py::bool_>(key) ||
        !(py::isinstance<py::int_>(key) || py::isinstance<py::str>(key)))
      throw py::type_error("A collection's element is found by its name or its position.");
    return Host().CollectionIndex(FromPy(items), FromPy(key));
  });
  // A list, so that len(), [] and comparisons with lists go on working.
  py::exec(R"py(
class Collection(list):
    """Host objects, found by name or position: c('Name'), c(0), c.Item(...), c.Count."""
    __slots__ = ()

    @property
    def Count(self):
        return len(self)

    def Item(self, key):
        at = _index(self, key)
        return None if at < 0 else list.__getitem__(self, at)

    __call__ = Item
)py",
           m.attr("__dict__"));

  py::class_<LogWriter>(m, "_LogWriter")
      .def("write", &LogWriter::Write)
      .def("flush", &LogWriter::Flush)
      .def("isatty", [](const LogWriter&) { return false; })
      .def_property_readonly("encoding", [](const LogWriter&) { return "utf-8"; });
}

void DefineSimModule(py::module_& m) {
  m.doc() = "The simulated host's controls for scripts: log, preferences, languages, scene, pages.";

  m.def(
      "log",
      [] {
        py::list out;
        for (const xsisim::LogEntry& entry : Host().LogEntries())
          out.append(py::make_tuple(entry.text, entry.severity));
        return out;
      },
      "Every message since the start or the last clear_log(): (text, severity).");
  m.def("clear_log", [] { Host().ClearLog(); });
  m.def("set_preference", [](const std::wstring& key, py::handle value) {
    Host().SetPreference(key, FromPy(value));
  });
  m.def("set_installed_languages", [](const std::vector<std::wstring>& languages) {
    Host().SetInstalledLanguages(languages);
  });
  m.def("new_scene", [] { Host().NewScene(); });
  m.def("page", [](py::handle property) {
    if (!py::isinstance<HostRef>(property) ||
        !property.cast<const HostRef&>().ref.IsA(XSI::siCustomPropertyID))
      throw py::type_error("page() needs a custom property");
    return PageRef{property.cast<const HostRef&>().ref};
  });

  py::class_<PageRef>(m, "Page")
      .def(
          "open",
          [](const PageRef& self) { return Host().OpenPage(PropertyOf(self.property)) != nullptr; })
      .def("close",
           [](const PageRef& self) {
             if (Page* page = Host().FindPage(*PropertyOf(self.property))) Host().ClosePage(*page);
           })
      .def("set",
           [](const PageRef& self, const std::wstring& name, py::handle value) {
             return Host().SetOnPage(PageOf(self), name, FromPy(value)).GetCode();
           })
      .def("press",
           [](const PageRef& self, const std::wstring& button) {
             return Host().Press(PageOf(self), button).GetCode();
           })
      .def("render", [](const PageRef& self) { return Host().Render(PageOf(self)); })
      .def("shown", [](const PageRef& self,
                       const std::wstring& name) { return Host().Shown(PageOf(self), name); })
      .def("button_enabled",
           [](const PageRef& self, const std::wstring& name) {
             return Host().ButtonEnabled(PageOf(self), name);
           })
      .def("value", [](const PageRef& self,
                       const std::wstring& name) { return ToPy(Host().Value(PageOf(self), name)); })
      .def("grid",
           [](const PageRef& self, const std::wstring& name) {
             // Cells keep their types: numbers as numbers, booleans as booleans.
             py::list rows;
             for (const std::vector<XSI::CValue>& cells : Host().GridValues(PageOf(self), name)) {
               py::list row;
               for (const XSI::CValue& cell : cells) row.append(ToPy(cell));
               rows.append(row);
             }
             return rows;
           })
      .def_property_readonly("redraws",
                             [](const PageRef& self) { return Host().Redraws(PageOf(self)); });
}

// The error in flight as the script's message: "<Type>: <text> (line N)".
XSI::CScriptErrorDescriptor Describe(py::error_already_set& error) {
  std::wstring text = L"the script failed";
  long line = 0;
  try {
    const py::object& value = error.value();
    text = TypeName(value);
    std::wstring message;
    if (error.matches(PyExc_SyntaxError)) {
      // Its own text repeats the file and line; the plain message reads better.
      if (py::hasattr(value, "msg") && !value.attr("msg").is_none())
        message = py::str(value.attr("msg")).cast<std::wstring>();
      if (py::hasattr(value, "lineno") && !value.attr("lineno").is_none())
        line = value.attr("lineno").cast<long>();
    } else {
      message = py::str(value).cast<std::wstring>();
      // The innermost frame of script code: the line that failed.
      for (py::object tb = error.trace(); !tb.is_none(); tb = tb.attr("tb_next"))
        if (py::str(tb.attr("tb_frame").attr("f_code").attr("co_filename")).cast<std::string>() ==
            kScriptFile)
          line = tb.attr("tb_lineno").cast<long>();
    }
    if (!message.empty()) text += L": " + message;
  } catch (const std::exception&) {
    PyErr_Clear();  // an exception whose text cannot be read: keep what we have
  }
  if (line > 0) text += L" (line " + std::to_wstring(line) + L")";
  return XSI::CScriptErrorDescriptor(XSI::CStatus::Fail, text.c_str(), line);
}

// sys.exit: the script ends there and asks the program to end with the
// status Python would give: 0 for none, the number, 1 for anything else (a
// message, which the error then carries). An exit with a number is the
// script's own choice, not an error: the run succeeds and the status goes
// to the program; one with a message fails with that message.
XSI::CScriptErrorDescriptor Exit(py::error_already_set& error) {
  int status = 1;
  bool number = false;
  try {
    const py::object code = error.value().attr("code");
    if (code.is_none()) {
      status = 0;
      number = true;
    } else if (py::isinstance<py::int_>(code)) {
      status = code.cast<int>();
      number = true;
    }
  } catch (const std::exception&) {
    PyErr_Clear();
  }
  Host().RequestExit(status);
  if (number) return XSI::CScriptErrorDescriptor();
  return Describe(error);
}

// What a Python error in flight comes to: sys.exit's end, or the error.
XSI::CScriptErrorDescriptor Ended(py::error_already_set& error) {
  return error.matches(PyExc_SystemExit) ? Exit(error) : Describe(error);
}

// ---- Interrupts ----
//
// Python raises KeyboardInterrupt for a SIGINT that has a handler at Python's
// level, and PyErr_SetInterrupt makes one as a signal would, from any thread
// or a signal handler: that is the interrupt request's poke. The poke comes
// only while Python code runs; a SIGINT it leaves pending once every run has
// ended is dropped when the next one starts.

std::atomic<int> g_runs{0};                // runs in progress, nested ones included
std::atomic<bool> g_interruptible{false};  // SIGINT has its handler at Python's level

#if !defined(_WIN32)
// Made from a thread other than Python's own, the SIGINT is marked but the
// running code is not told to look (Python works that out for the calling
// thread; Windows always tells it). It looks when another thread asks for
// the GIL: this thread does, once for every poke.
sem_t g_kicks;

void StartKicker() {
  if (sem_init(&g_kicks, 0, 0) != 0) return;
  std::thread([] {
    for (;;) {
      if (sem_wait(&g_kicks) != 0) {
        if (errno == EINTR) continue;
        return;
      }
      const PyGILState_STATE state = PyGILState_Ensure();
      PyGILState_Release(state);
    }
  }).detach();
  g_interruptible = true;
}
#endif

void PokePython() noexcept {
  if (!g_interruptible.load() || g_runs.load() == 0) return;
  PyErr_SetInterrupt();
#if !defined(_WIN32)
  sem_post(&g_kicks);
#endif
}

// signal.signal installs Python's C-level handler as well; the one there before
// (the embedding program's, or the default) is put back, so Python only
// turns the pokes into KeyboardInterrupt and never takes the signal itself.
void HandleSigintAtPythonLevel() {
#if defined(_WIN32)
  const PyOS_sighandler_t kept = PyOS_getsig(SIGINT);
#else
  struct sigaction kept {};
  sigaction(SIGINT, nullptr, &kept);
#endif
  bool handled = false;
  try {
    py::module_ signal = py::module_::import("signal");
    signal.attr("signal")(signal.attr("SIGINT"), signal.attr("default_int_handler"));
    handled = true;
  } catch (py::error_already_set&) {
    // Off the process's main thread Python takes no handlers: its runs
    // cannot be interrupted.
  }
#if defined(_WIN32)
  PyOS_setsig(SIGINT, kept);
  g_interruptible = handled;
#else
  sigaction(SIGINT, &kept, nullptr);
  if (handled) StartKicker();
#endif
}

// A run of Python code, for the length of it (the GIL held).
class Running {
 public:
  Running() {
    if (g_runs.fetch_add(1) == 0 && g_interruptible.load()) {
      // A SIGINT left pending by a poke after the last run's end.
      if (PyErr_CheckSignals() != 0) PyErr_Clear();
    }
    // A request made before this run began, or while the pending one was dropped.
    if (Host().InterruptRequested()) PokePython();
  }
  ~Running() {
    // A nested run took the KeyboardInterrupt; the one it returns into stops too.
    if (g_runs.fetch_sub(1) > 1 && Host().InterruptRequested()) PokePython();
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
};

class PythonEngine final : public PythonModule {
 public:
  interrupt::Poke Poke() override { return &PokePython; }

  XSI::CScriptErrorDescriptor Run(const std::wstring& code) override {
    return Guarded([&] {
      const std::string source = ToUtf8(code);
      py::object compiled = py::reinterpret_steal<py::object>(
          Py_CompileString(source.c_str(), kScriptFile, Py_file_input));
      if (!compiled) throw py::error_already_set();
      py::dict globals = py::module_::import("__main__").attr("__dict__");
      py::object done = py::reinterpret_steal<py::object>(
          PyEval_EvalCode(compiled.ptr(), globals.ptr(), globals.ptr()));
      if (!done) throw py::error_already_set();
      return XSI::CScriptErrorDescriptor();
    });
  }

  std::vector<std::wstring> Functions() override {
    std::vector<std::wstring> names;
    if (!started_) return names;
    py::gil_scoped_acquire gil;
    try {
      // A dictionary keeps the order its keys came in: a module's functions
      // in the order of their definitions. Imported functions belong to
      // their own modules.
      py::dict globals = py::module_::import("__main__").attr("__dict__");
      for (const auto& item : globals) {
        if (!PyFunction_Check(item.second.ptr())) continue;
        if (py::str(item.second.attr("__module__")).cast<std::string>() != "__main__") continue;
        names.push_back(py::str(item.first).cast<std::wstring>());
      }
    } catch (py::error_already_set&) {
      names.clear();
    }
    return names;
  }

  XSI::CScriptErrorDescriptor Call(const std::wstring& function, XSI::CValue& value) override {
    return Guarded([&] {
      py::dict globals = py::module_::import("__main__").attr("__dict__");
      const py::str name(ToUtf8(function));
      if (!globals.contains(name) || !PyCallable_Check(globals[name].ptr()))
        return XSI::CScriptErrorDescriptor(
            XSI::CStatus::Fail, (L"NameError: no function " + function + L" is defined").c_str());
      py::object returned = globals[name]();
      value = FromPy(returned);
      return XSI::CScriptErrorDescriptor();
    });
  }

 private:
  // A run of Python code: the interpreter started, the lock held, the run
  // marked for an interrupt, what it raised made the host's error, and its
  // output flushed.
  template <class Body>
  XSI::CScriptErrorDescriptor Guarded(Body&& body) {
    if (!Start())
      return XSI::CScriptErrorDescriptor(XSI::CStatus::Fail,
                                         (L"Python could not start: " + startFailure_).c_str());
    py::gil_scoped_acquire gil;
    const Running running;
    XSI::CScriptErrorDescriptor result;
    try {
      result = body();
    } catch (py::error_already_set& error) {
      result = Ended(error);
    } catch (const std::exception& error) {
      result = XSI::CScriptErrorDescriptor(XSI::CStatus::Fail, FromUtf8(error.what()).c_str());
    } catch (...) {
      result = XSI::CScriptErrorDescriptor(XSI::CStatus::Fail, L"the script failed");
    }
    out_->Flush();
    err_->Flush();
    return result;
  }

  bool Start() {
    if (started_) return true;
    if (!startFailure_.empty()) return false;
    try {
      if (!Py_IsInitialized()) {
        // The host opened this module, and libpython with it, with
        // RTLD_LOCAL; the interpreter's own extension modules (lib-dynload)
        // take its symbols from the global scope, so libpython goes there.
        Dl_info python{};
        if (dladdr(reinterpret_cast<void*>(&Py_InitializeFromConfig), &python) == 0 ||
            !python.dli_fname)
          throw std::runtime_error("libpython is not among the loaded libraries");
        if (!dlopen(python.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL)) {
          const char* why = dlerror();
          throw std::runtime_error(std::string("cannot make libpython's symbols global: ") +
                                   (why ? why : python.dli_fname));
        }
        PyPreConfig pre;
        PyPreConfig_InitIsolatedConfig(&pre);
        pre.utf8_mode = 1;  // text and file names as UTF-8, whatever the locale
#if defined(TOVARIN_UNDER_ASAN)
        // Python's own allocator takes its arenas straight from mmap, where
        // the leak checker cannot see the pointers they hold; with malloc
        // it can, and what the interpreter keeps reads as reachable.
        pre.allocator = PYMEM_ALLOCATOR_MALLOC;
#endif
        PyStatus preStatus = Py_PreInitialize(&pre);
        if (PyStatus_Exception(preStatus))
          throw std::runtime_error(preStatus.err_msg ? preStatus.err_msg
                                                     : "pre-initialization failed");
        PyConfig config;
        PyConfig_InitIsolatedConfig(&config);
        config.install_signal_handlers = 0;  // isolated already; the host relies on it
#if defined(TOVARIN_PYTHON_HOME)
        PyStatus status = PyConfig_SetBytesString(&config, &config.home, TOVARIN_PYTHON_HOME);
        if (PyStatus_Exception(status)) {
          PyConfig_Clear(&config);
          throw std::runtime_error(status.err_msg ? status.err_msg : "bad Python home");
        }
#endif
        py::initialize_interpreter(&config, 0, nullptr, false);
      }
      py::gil_scoped_acquire gil;
      // Built-in modules (see the end of this file), imported now so that
      // their types exist before the first script.
      py::module_::import("xsi");
      py::module_::import("sim");

      py::module_ sys = py::module_::import("sys");
      // Held for the life of the process, like the interpreter.
      py::object out = py::cast(LogWriter(XSI::siInfoMsg));
      py::object err = py::cast(LogWriter(XSI::siWarningMsg));
      out_ = out.cast<LogWriter*>();
      err_ = err.cast<LogWriter*>();
      sys.attr("stdout") = out.release();
      sys.attr("stderr") = err.release();
      // The host's scripts have no console to read, as in the application's
      // script editor: input() meets the end at once, and never takes the
      // lines a page session reads from the same standard input.
      sys.attr("stdin") = py::module_::import("io").attr("StringIO")("");
      py::module_::import("__main__").attr("Application") = py::cast(ApplicationRef{});
      HandleSigintAtPythonLevel();
      started_ = true;
    } catch (py::error_already_set& error) {
      startFailure_ = FromUtf8(error.what());
    } catch (const std::exception& error) {
      startFailure_ = FromUtf8(error.what());
    }
    if (!started_ && startFailure_.empty()) startFailure_ = L"unknown failure";
    return started_;
  }

  bool started_ = false;
  std::wstring startFailure_;
  LogWriter* out_ = nullptr;  // owned by the interpreter
  LogWriter* err_ = nullptr;
};

}  // namespace

}  // namespace sim::engines

extern "C" __attribute__((visibility("default"))) sim::PythonModule* xsihost_python_module(
    int version, sim::PythonHost* host) {
  if (version != sim::kPythonModuleVersion || !host) return nullptr;
  sim::engines::g_host = host;
  static sim::engines::PythonEngine engine;
  return &engine;
}

// The modules scripts import, in the interpreter's table of built-in modules
// from the time the library loads, before the interpreter starts.
PYBIND11_EMBEDDED_MODULE(xsi, m) { sim::engines::DefineXsiModule(m); }
PYBIND11_EMBEDDED_MODULE(sim, m) { sim::engines::DefineSimModule(m); }
