/*
 * Holds the armed failures that queries ask for through Take. Each change to the list's length is
 * made under the mutex and copied to armed_, which lets Take return without locking while the list
 * is empty.
 */
#include "faults.h"

#include "platform/text.h"

namespace sim::internal {
namespace {

// Stands in for a fault whose error is 0.
std::uint32_t UsualError(Query query) {
  switch (query) {
    case Query::kOpenHostController:
    case Query::kOpenHub:
    case Query::kOpenStorage:
    case Query::kOpenDevicePath:
      return platform::kErrorFileNotFound;
    default:
      return platform::kErrorGenFailure;
  }
}

}  // namespace

void FaultTable::Add(const Fault& fault) {
  // Take decrements before it compares with 0, so a fault stored with a count of 0 would not end
  // there.
  if (fault.count == 0) return;
  std::lock_guard<std::mutex> lock(mu_);
  faults_.push_back(fault);
  armed_.store(faults_.size(), std::memory_order_release);
}

void FaultTable::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  faults_.clear();
  armed_.store(0, std::memory_order_release);
}

std::optional<std::uint32_t> FaultTable::Take(Query query, std::u16string_view subject,
                                              std::u16string_view other_subject,
                                              std::uint32_t port) {
  if (!Armed()) return std::nullopt;
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->query != query) continue;
    if (it->port != 0 && it->port != port) continue;
    if (!it->subject.empty() && !platform::EqualsNoCase(it->subject, subject) &&
        (other_subject.empty() || !platform::EqualsNoCase(it->subject, other_subject)))
      continue;
    // Read before the erase below, which invalidates `it`. A count of 2 serves two calls, and the
    // second removes the fault.
    const std::uint32_t error = it->error != 0 ? it->error : UsualError(query);
    if (it->count != kEveryTime && --it->count == 0) {
      faults_.erase(it);
      armed_.store(faults_.size(), std::memory_order_release);
    }
    return error;
  }
  return std::nullopt;
}

}  // namespace sim::internal
