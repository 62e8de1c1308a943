/*
 * Creates the named lock and keeps the outcome as a numeric error code, which stays the same for
 * the object's life.
 */
#include "window/single_instance.h"

namespace app {
namespace {

std::uint32_t LastErrorOf(platform::SingleInstanceLock::Result r) {
  switch (r) {
    case platform::SingleInstanceLock::Result::kCreated:
      return kErrorSuccess;
    case platform::SingleInstanceLock::Result::kAlreadyExists:
      return kErrorAlreadyExists;
    default:
      return kErrorAccessDenied;
  }
}

}  // namespace

// last_error_ is computed from handle_, so handle_ must stay declared first in the class: members
// are initialised in declaration order.
SingleInstanceMutex::SingleInstanceMutex(std::u16string_view name)
    : handle_(std::make_unique<platform::SingleInstanceLock>(name)),
      last_error_(LastErrorOf(handle_->result())) {}

SingleInstanceMutex::~SingleInstanceMutex() { handle_.reset(); }

}  // namespace app
