// The sorting firmware's raw NAND cycles: the parameter sequences of the flash.
#include "sim/sorting_read_param.h"

#include <cstdio>
#include <optional>
#include <span>

#include "command.h"
#include "sim/drive_state.h"

namespace sim::detail {

namespace {

constexpr std::size_t kSector = 512;
// The order matters: NandCycle takes CDB byte 3 as the kind and refuses what lies above kData, and
// Text uses the first three as indexes into "CAD".
constexpr std::uint8_t kCmd = 0, kAddr = 1, kData = 2, kRead = 3;
// Wildcards are negative so that they cannot equal a fixed cycle value, which is a byte.
constexpr int kAnyAddress = -1, kAnyValue = -2, kSameAddress = -3;

struct Step {
  std::uint8_t kind;
  int value;
  // Must equal the cycle's flag, which both handlers set when CDB byte 6 is 1.
  bool flag = true;
};

struct Sequence {
  std::vector<Step> steps;
  bool set;
};

const std::vector<Sequence>& Sequences() {
  // The two sequences opening FF 5C C5 55 can fit the same cycles for six steps, when address 00
  // and data 01 follow. The seventh decides: FF completes the set, 55 goes on with the get.
  static const std::vector<Sequence> all = {
      {{{kCmd, 0x36}, {kAddr, kAnyAddress}, {kData, kAnyValue, false}, {kCmd, 0x16}}, true},
      {{{kCmd, 0x37}, {kAddr, kAnyAddress}, {kRead, 0}}, false},
      {{{kCmd, 0xFF}, {kCmd, 0x5C}, {kCmd, 0xC5}, {kCmd, 0x55}, {kAddr, kAnyAddress}, {kData, kAnyValue},
        {kCmd, 0xFF}},
       true},
      {{{kCmd, 0xFF}, {kCmd, 0x5C}, {kCmd, 0xC5}, {kCmd, 0x55}, {kAddr, 0x00}, {kData, 0x01}, {kCmd, 0x55},
        {kAddr, 0x01}, {kData, 0x06}, {kCmd, 0x00}, {kAddr, kAnyAddress}, {kCmd, 0x5F}, {kAddr, kSameAddress},
        {kRead, 0}, {kCmd, 0xFF}},
       false},
  };
  return all;
}

struct Match {
  const Sequence* seq = nullptr;
  std::uint8_t address = 0, value = 0;
  bool complete = false;
};

// The sequence the pending cycles begin (or complete), if any.
std::optional<Match> Find(std::span<const SortingNandCycle> pending) {
  for (const Sequence& s : Sequences()) {
    if (pending.size() > s.steps.size()) continue;
    Match m{&s};
    bool fits = true;
    std::optional<std::uint8_t> address;
    for (std::size_t i = 0; i < pending.size() && fits; ++i) {
      const Step& st = s.steps[i];
      const SortingNandCycle& c = pending[i];
      fits = c.kind == st.kind && c.flag == st.flag;
      if (!fits || st.kind == kRead) continue;
      // Only wildcard steps are captured, so the fixed addresses 00 and 01 of the long get never
      // become the match's address.
      if (st.value == kAnyAddress) {
        address = c.value;
      } else if (st.value == kSameAddress) {
        fits = address == c.value;
      } else if (st.value == kAnyValue) {
        m.value = c.value;
      } else {
        fits = c.value == st.value;
      }
    }
    if (!fits) continue;
    m.address = address.value_or(0);
    // A shorter prefix is a match too; Feed then keeps the cycles pending and waits for more.
    m.complete = pending.size() == s.steps.size();
    return m;
  }
  return std::nullopt;
}

std::string Text(std::span<const SortingNandCycle> cycles) {
  std::string out;
  for (const SortingNandCycle& c : cycles) {
    if (!out.empty()) out += ' ';
    if (c.kind == kRead) {
      out += 'R';
      continue;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "%c%02X", "CAD"[c.kind], c.value);
    out += buf;
  }
  return out;
}

std::uint8_t ValueAt(DriveState& s, std::uint8_t address) {
  // One address may be backed by the flash itself; the others live in a map, where one never set
  // reads as 0. SetValue makes the same split.
  const auto& param = s.config.sort_faults.read_param;
  if (param && param->address == address) return SortFlashOf(s).ReadParam();
  const auto it = s.sorting.read_param.values.find(address);
  return it == s.sorting.read_param.values.end() ? 0 : it->second;
}

void SetValue(DriveState& s, std::uint8_t address, std::uint8_t v) {
  const auto& param = s.config.sort_faults.read_param;
  if (param && param->address == address) {
    SortFlashOf(s).SetReadParam(v);
  } else {
    s.sorting.read_param.values[address] = v;
  }
}

// Adds a cycle; returns the byte a read answers.
std::uint8_t Feed(DriveState& s, SortingNandCycle cycle) {
  SortingReadParamState& rp = s.sorting.read_param;
  rp.pending.push_back(cycle);
  std::optional<Match> m = Find(rp.pending);
  if (!m) {
    // What came before fits nothing; the new cycle may begin a sequence of its own.
    rp.pending.pop_back();
    // With C36 pending, a C37 fits nothing: "C36" is logged as unknown and C37 starts a new get.
    if (!rp.pending.empty()) rp.unknown.push_back(Text(rp.pending));
    rp.pending.assign(1, cycle);
    m = Find(rp.pending);
    if (!m) {
      rp.unknown.push_back(Text(rp.pending));
      rp.pending.clear();
      return 0xFF;
    }
  }
  // Answered before completion is checked, since the long get still expects a closing FF after its
  // read.
  const std::uint8_t answer = cycle.kind == kRead ? ValueAt(s, m->address) : 0xFF;
  if (m->complete) {
    // A set takes effect only on its last cycle, so a data byte without the closing command
    // changes nothing.
    if (m->seq->set) {
      SetValue(s, m->address, m->value);
      ++rp.sets;
    } else {
      ++rp.gets;
    }
    rp.pending.clear();
  }
  return answer;
}

ScsiReply NandCycle(CommandEnv& env, const Command& cmd) {
  if (!cmd.data.empty() || cmd.b(3) > kData) return Check(sense::kInvalidField);
  Feed(env.state, {cmd.b(3), cmd.b(4), cmd.b(6) == 1});
  return Good();
}

ScsiReply NandReadByte(CommandEnv& env, const Command& cmd) {
  // Checked before Feed, so a refused request leaves the pending cycles as they were.
  if (cmd.direction != DataDirection::kIn || cmd.data.size() < 2 * kSector) return Check(sense::kInvalidField);
  std::vector<std::uint8_t> reply(2 * kSector, 0);
  // Only the first byte of the two sectors carries the answer; it is 0xFF when the read fits no
  // sequence.
  reply[0] = Feed(env.state, {kRead, 0, cmd.b(6) == 1});
  return SendIn(env, cmd, reply);
}

}  // namespace

Handler SortingRawNandHandler(std::uint8_t op) {
  if (op == sortop::kNandCycle) return NandCycle;
  if (op == sortop::kNandReadByte) return NandReadByte;
  return nullptr;
}

}  // namespace sim::detail
