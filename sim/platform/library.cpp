// What both loaders share: how they tell what a static initializer threw.
#include "platform/library.h"

#include <cxxabi.h>

#include <cstdlib>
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
