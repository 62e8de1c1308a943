/*
 * Decides which fault, if there is one, a simulated command meets. KeyOfCdb reduces a command
 * block to a CommandKey, reading address, count, page and operation from positions that depend on
 * the opcode. FaultInjector compares that key with its rules in the order they were added and
 * keeps two counters for each. Hit advances those counters, so call it once per command.
 */
#include "sim/fault_injection.h"

#include "sim/vendor_command.h"

namespace sim {

namespace {

// High byte first. A missing byte makes the whole value 0, so a short command block still gives a
// key.
std::uint32_t Be16(std::span<const std::uint8_t> c, std::size_t i) {
  return i + 1 < c.size() ? (std::uint32_t{c[i]} << 8) | c[i + 1] : 0;
}

std::uint32_t At(std::span<const std::uint8_t> c, std::size_t i) { return i < c.size() ? c[i] : 0; }

std::uint32_t NativeBlock(std::span<const std::uint8_t> c) { return At(c, 3) * 256 + At(c, 4); }

void KeyOfVendor(std::span<const std::uint8_t> c, CommandKey& k) {
  switch (k.op) {
    case op::kReadMemory:
    case op::kWriteMemory: k.address = Be16(c, 3); k.count = Be16(c, 5); break;
    case op::kReadMemoryDma:
    case op::kWriteMemoryDma: k.address = Be16(c, 2); k.count = At(c, 8); break;
    case op::kDeviceControl: k.address = At(c, 4); break;
    case op::kExecInitCode:
      // A rule on address 0xA000 does not match such a 15-byte block; the rule has to ask for
      // address 0 or leave the address open.
      k.address = (c.size() == 15 && At(c, 2) == 0xA0) ? 0 : Be16(c, 2);
      k.count = At(c, 8);
      break;
    case op::kCmd04: k.address = 0xA000; k.count = At(c, 8); break;
    case op::kEraseVxBlock:
    case op::kEraseVxBlockN28:
    case op::kEraseFsBlock: k.address = NativeBlock(c); break;
    case op::kReadVxPage:
    case op::kWriteVxPage:
    case op::kReadFsPage:
    case op::kWriteFsPage:
      k.address = NativeBlock(c);
      k.count = At(c, 8);
      k.page = Be16(c, 5);
      break;
    case op::kMultiplaneRead:
    case op::kMultiplaneWrite:
    case op::kMultiplaneWriteRead: k.address = NativeBlock(c); k.count = Be16(c, 8); break;
    case op::kReadPhysicalCycle:
    case op::kWritePhysicalCycle: k.address = (At(c, 4) << 16) | (At(c, 5) << 8) | At(c, 6); k.count = At(c, 8); break;
    case op::kReadAbsoluteLba:
    case op::kWriteLba: k.address = (Be16(c, 2) << 16) | Be16(c, 4); k.count = At(c, 8); break;
    case op::kGetFlashId: k.address = At(c, 4); k.count = At(c, 8); break;
    case op::kGetBootInfo:
    case op::kSetBootInfo: k.count = At(c, 8); break;
    case op::kInitDg:
      k.operation = static_cast<std::uint8_t>(At(c, 2));
      // These two operations carry a count; for the others the count keeps its default.
      if (k.operation == 0x10 || k.operation == 0x11) {
        k.address = Be16(c, 3);
        k.count = Be16(c, 5);
      } else {
        k.address = Be16(c, 6);
      }
      break;
    default: break;
  }
}

// A field the rule leaves unset matches anything, but the vendor flag must agree. A rule that
// names a page never matches a command whose key has none.
bool Matches(const FaultRule& r, const CommandKey& k) {
  return r.vendor == k.vendor && (!r.op || *r.op == k.op) && (!r.address || *r.address == k.address) &&
         (!r.count || *r.count == k.count) && (!r.operation || *r.operation == k.operation) &&
         (!r.page || (k.page && *r.page == *k.page));
}

}  // namespace

CommandKey KeyOfCdb(std::span<const std::uint8_t> cdb) {
  CommandKey k;
  if (cdb.empty()) return k;
  k.vendor = cdb[0] == kVendorOpcode;
  if (!k.vendor) {
    k.op = cdb[0];
    if (k.op == scsi::kInquiry) k.count = At(cdb, 4);
    return k;
  }
  k.op = static_cast<std::uint8_t>(At(cdb, 1));
  KeyOfVendor(cdb, k);
  return k;
}

void FaultInjector::Add(FaultRule rule) { slots_.push_back(Slot{rule, 0, 0}); }

void FaultInjector::Clear() { slots_.clear(); }

// With skip 2 and times 1, the first two matching commands pass, the third gets the fault and the
// fourth finds the rule spent. A times of 0 never runs out.
std::optional<FaultRule> FaultInjector::Hit(const CommandKey& key) {
  std::optional<FaultRule> hit;
  for (Slot& s : slots_) {
    if (!Matches(s.rule, key)) continue;
    const bool spent = s.rule.times != 0 && s.fired >= s.rule.times;
    if (spent) continue;
    if (s.seen++ < s.rule.skip) continue;
    // A rule passed over here keeps its firing, so two equal rules with times 1 fault two commands
    // in a row.
    if (hit) continue;  // one fault per command; the command still counts as seen
    ++s.fired;
    hit = s.rule;
  }
  return hit;
}

// Counts the rules that can still fire, including those that are still skipping.
std::size_t FaultInjector::Active() const {
  std::size_t n = 0;
  for (const Slot& s : slots_)
    if (s.rule.times == 0 || s.fired < s.rule.times) ++n;
  return n;
}

}  // namespace sim
