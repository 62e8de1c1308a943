// Fixtures both engines' tests use: a program folder of their own and a fault
// rule on page reads of the simulated drive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/paths.h"
#include "sim/fault_injection.h"

namespace dginit_common::testing {

// A program folder of its own, removed at the end.
class ProgramFolder {
 public:
  ProgramFolder();
  ~ProgramFolder();
  ProgramFolder(const ProgramFolder&) = delete;
  ProgramFolder& operator=(const ProgramFolder&) = delete;
  const std::filesystem::path& native() const { return dir_; }
  std::u16string windows() const { return platform::WindowsPath(dir_) + u"\\"; }
  // Writes Configuration\DIDero.ini as UTF-16 text.
  void WriteSettings(std::u16string_view text) const;

 private:
  std::filesystem::path dir_;
};

// A rule on the page reads `op`, of one block when `address` is set; `times` 0: every read from then on.
inline sim::FaultRule ReadFault(std::uint8_t op, std::optional<std::uint32_t> address, std::uint32_t times,
                                 sim::FaultAction action = sim::FaultAction::kCheckCondition) {
  sim::FaultRule rule;
  rule.op = op;
  rule.address = address;
  rule.times = times;
  rule.action = action;
  return rule;
}

}  // namespace dginit_common::testing
