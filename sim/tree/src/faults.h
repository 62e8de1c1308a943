// Injected query failures.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "sim/usb_tree.h"

namespace sim::internal {

class FaultTable {
 public:
  void Add(const Fault& fault);
  void Clear();
  // The error of the first fault that matches the query (its count is used up),
  // or empty. A fault matches when its subject is empty or equals one of the
  // given subjects, and its port is 0 or `port`.
  // Without any fault armed it returns at once, without the table's lock: the
  // commands of every port ask it.
  std::optional<std::uint32_t> Take(Query query, std::u16string_view subject,
                                    std::u16string_view other_subject = {}, std::uint32_t port = 0);
  bool Armed() const { return armed_.load(std::memory_order_acquire) != 0; }

 private:
  std::mutex mu_;
  std::vector<Fault> faults_;       // guarded by mu_
  std::atomic<std::size_t> armed_{0};  // faults_.size(), written under mu_
};

}  // namespace sim::internal
