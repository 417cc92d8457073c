// What both loaders share: how they tell what a static initializer threw.
#include "platform/library.h"

#include <cxxabi.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

#include "platform/text.h"

namespace sim {

namespace {

std::wstring TypeName(const std::type_info* type) {
  if (!type) return L"an unknown exception";
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), std::free);
  return L"an exception of type " + FromUtf8(status == 0 && name ? name.get() : type->name());
}

}  // namespace

bool Library::VisitExports(ExportVisitor visit, void* context) const {
  const std::vector<std::string> names = ExportedNames();
  if (names.empty()) return false;
  for (const std::string& name : names) visit(name, nullptr, context);
  return true;
}

namespace {

thread_local InitializerWatch* watching = nullptr;
// The handler the outermost watch replaced; another thread's fatal exception
// meanwhile still goes there.
std::atomic<std::terminate_handler> previousHandler{nullptr};

[[noreturn]] void OnTerminate() {
  InitializerWatch* watch = watching;
  std::exception_ptr exception = watch ? std::current_exception() : nullptr;
  if (!exception) {
    // Not an exception from a library this thread loads: what it was before.
    if (std::terminate_handler previous = previousHandler.load()) previous();
    std::abort();
  }
  watch->thrown = DescribedException(exception);
  exception = nullptr;
  // std::terminate counts as the handler that caught the exception: done
  // with, it is freed, and no later std::current_exception sees it.
  abi::__cxa_end_catch();
  watch->Leave();
  std::abort();  // nothing took the thread out of the load
}

}  // namespace

InitializerWatch::InitializerWatch() : outer_(watching) {
  if (!outer_) previousHandler = std::set_terminate(OnTerminate);
  watching = this;
}

InitializerWatch::~InitializerWatch() {
  watching = outer_;
  if (!outer_) std::set_terminate(previousHandler.load());
}

std::wstring DescribedException(const std::exception_ptr& exception) {
  try {
    std::rethrow_exception(exception);
  } catch (const std::exception& e) {
    if (*e.what()) return FromUtf8(e.what());
    return TypeName(abi::__cxa_current_exception_type());
  } catch (...) {
    return TypeName(abi::__cxa_current_exception_type());
  }
}

}  // namespace sim
