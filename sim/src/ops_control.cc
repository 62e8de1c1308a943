// Device control (reset, jump to ROM, speed switch), mode switches, set features and
// the standard commands.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "command.h"

namespace sim::detail {

namespace {

constexpr std::uint8_t kSetFeaturesCommand = 0xEF;
constexpr std::uint8_t kCalibrationOnly = 0xFF;
constexpr std::uint8_t kDdrModeBit = 0x20;
constexpr std::size_t kInquiryBytes = 64;

using FeatureParams = std::array<std::uint8_t, 4>;

struct FeatureLine {
  std::uint8_t address;
  FeatureParams params;
};

// The set-features line that switches a maker's flash to DDR, and back to SDR.
std::optional<FeatureLine> DdrLine(std::uint8_t maker) {
  switch (maker) {
    case 0: return FeatureLine{0x02, {0, 0, 0, 0}};
    case 1: return FeatureLine{0x01, {0x20, 0, 0, 0}};
    case 2: return FeatureLine{0x01, {0x25, 0, 0, 0}};
    case 4:
    case 5: return FeatureLine{0x80, {0, 0, 0, 0}};
    default: return std::nullopt;
  }
}

std::optional<FeatureLine> SdrLine(std::uint8_t maker) {
  switch (maker) {
    case 1:
    case 2: return FeatureLine{0x01, {0, 0, 0, 0}};
    case 4:
    case 5: return FeatureLine{0x80, {1, 0, 0, 0}};
    default: return std::nullopt;  // Samsung flash has no way back
  }
}

void FillDqsTable(DriveState& s) {
  std::vector<std::uint8_t> table(256, 0x00);
  std::copy_n(s.config.dqs_candidates.begin(), std::min<std::size_t>(s.config.dqs_candidates.size(), 256),
              table.begin());
  s.memory.Write(2, mem::kDqsTable, table);
}

void PutText(std::array<std::uint8_t, kInquiryBytes>& d, std::size_t at, std::size_t width, const std::string& t) {
  std::fill_n(d.begin() + at, width, ' ');
  std::memcpy(d.data() + at, t.data(), std::min(width, t.size()));
}

// The INQUIRY data the ROM gives before a CIS is in use, in the layout the CIS holds.
std::array<std::uint8_t, kInquiryBytes> RomInquiry(const DriveConfig& c) {
  std::array<std::uint8_t, kInquiryBytes> d{};
  d[1] = 0x80;  // removable
  d[4] = 0x3B;
  PutText(d, 8, 8, c.inquiry_vendor);
  PutText(d, 16, 16, c.inquiry_product);
  std::memcpy(d.data() + 32, "0009", 4);
  d[36] = 0x6E;
  d[37] = 0x2B;
  d[38] = 0x64;
  d[39] = 0x1A;
  std::copy(c.inquiry_maker_tag.begin(), c.inquiry_maker_tag.end(), d.begin() + 40);
  return d;
}

}  // namespace

ScsiReply HandleDeviceControl(CommandEnv& env, const Command& cmd) {
  DriveState& s = env.state;
  if (cmd.length() == 15) return Good();  // the copy-back jump: accepted, nothing modelled
  switch (cmd.b(4)) {
    case control::kReset:
      ++env.counters.resets;
      ClobberPortTag(s);
      BootController(s);
      env.reenumerate = true;
      return Good();
    case control::kJumpToRom:
    case control::kJumpToRomQuickSort: {
      // Argument 0 (the jump before the swap code is erased) keeps the flash
      // interface that the running code had set up, so the ROM can erase.
      const bool keep_flash = cmd.b(4) == control::kJumpToRom && cmd.b(5) == 0 && s.flash_ready;
      EnterRom(s);
      s.flash_ready = keep_flash;
      return Good();
    }
    case control::kSuperToHighSpeed:
      s.high_speed_only = true;
      env.reenumerate = true;
      return Good();
    default:
      return Check(sense::kInvalidField);
  }
}

ScsiReply HandleSwitchMode(CommandEnv& env, const Command& cmd) {
  env.state.switch_mode = cmd.op() == op::kSwitchMode0 ? 0 : 2;
  return Good();
}

ScsiReply HandleAccept(CommandEnv&, const Command&) { return Good(); }

ScsiReply HandleRecordMode(CommandEnv& env, const Command& cmd) {
  env.state.set_features.emplace_back(cmd.cdb.begin(), cmd.cdb.end());
  return Good();
}

ScsiReply HandleSetFeature(CommandEnv& env, const Command& cmd) {
  const std::uint8_t kind = cmd.b(2);
  if (kind != kSetFeaturesCommand && kind != kCalibrationOnly) return Check(sense::kInvalidField);
  DriveState& s = env.state;
  s.set_features.emplace_back(cmd.cdb.begin(), cmd.cdb.end());
  const bool ddr = (cmd.b(9) & kDdrModeBit) != 0;
  const std::optional<std::uint8_t> maker = s.config.profile.interface_maker;
  if (!maker) {
    if (kind == kSetFeaturesCommand) s.ddr = ddr;
    if (ddr) FillDqsTable(s);
    return Good();
  }
  const FeatureParams params{cmd.b(4), cmd.b(5), cmd.b(6), cmd.b(7)};
  if (kind == kCalibrationOnly) {
    // The controller's own calibration of its interface: no flash feature.
    if (cmd.b(3) != 0 || params != FeatureParams{}) return Good();
    s.ddr = ddr;
  } else if (const auto line = DdrLine(*maker); line && line->address == cmd.b(3) && line->params == params) {
    s.ddr = true;
  } else if (const auto sdr = SdrLine(*maker); sdr && sdr->address == cmd.b(3) && sdr->params == params) {
    s.ddr = false;
  } else {
    return Good();
  }
  if (s.ddr) FillDqsTable(s);
  return Good();
}

ScsiReply HandleTestUnitReady(CommandEnv& env, const Command&) {
  return env.state.medium_present && !SecureUnitLocked(env.state, env.unit) ? Good() : Check(sense::kMediumNotPresent);
}

ScsiReply HandleInquiry(CommandEnv& env, const Command& cmd) {
  if ((cmd.b(1) & 0x01) != 0 || cmd.b(2) != 0) return Check(sense::kInvalidField);
  std::array<std::uint8_t, kInquiryBytes> data = RomInquiry(env.state.config);
  if (env.state.mode == ControllerMode::kSwapCode) {
    if (const auto cis = FindCurrentCis(env.state)) std::copy_n(cis->begin() + 64, kInquiryBytes, data.begin());
    if (const auto& tag = env.state.config.swap_code_maker_tag) std::copy(tag->begin(), tag->end(), data.begin() + 40);
  }
  const std::size_t n = std::min<std::size_t>(cmd.b(4), kInquiryBytes);
  return SendIn(env, cmd, std::span<const std::uint8_t>(data.data(), n));
}

ScsiReply HandleStartStopUnit(CommandEnv& env, const Command& cmd) {
  const std::uint8_t bits = cmd.b(4) & 0x03;
  if (bits == 0x02) env.state.medium_present = false;  // LoEj, stop: eject
  if (bits == 0x03) env.state.medium_present = true;   // LoEj, start: load
  return Good();
}

}  // namespace sim::detail
