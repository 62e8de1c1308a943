/*
 * Turns the settings record into the window's texts and into the decision about the remote link.
 * For the captions, small helpers work out each value as text table entries, and an empty string
 * from them means there is no value to show. BuildSettingCaptions joins these values to their
 * names. LinkParamsOf takes a snapshot of the link settings, which PlanRemoteLink later compares
 * with the current record. No state is kept here between calls, and only ApplyChangeOptimize
 * writes to the record.
 */
#include "window/setting_captions.h"

#include "platform/format.h"
#include "platform/text.h"
#include "utility/utility.h"

namespace qv::window {
namespace {

std::u16string Entry(const resources::UiTextTable& texts, int entry) { return texts.at(entry); }

// Returns an owning string, so the result does not depend on the record's array staying alive.
std::u16string Field(const char16_t* s, std::size_t cap) {
  return std::u16string(platform::FieldText(s, cap));
}

// One caption: name, then the value behind the line break; no value, the name alone.
std::u16string Caption(const std::u16string& name, std::u16string_view nl, const std::u16string& value) {
  if (value.empty()) return name;
  return name + std::u16string(nl) + value;
}

std::u16string CapacityValue(const _stDIDeroSetting& r, const resources::UiTextTable& t) {
  const _stCapacitySetting& c = r.CapacitySetting;
  // The number shown depends on the type: type 3 prints the Min and Max pair, type 4 prints
  // BadBlock with a percent sign (the doubled %% gives one), and types 0 and 2 have no number.
  switch (c.Type) {
    case 0: return Entry(t, 43);
    case 1: return platform::Format(u"%s (%d)", Entry(t, 44), c.ExtraReserve);
    case 2: return u"Bin";
    case 3: return platform::Format(u"%s (%dMB ~ %dMB)", Entry(t, 45), c.Min, c.Max);
    case 4: return platform::Format(u"%s (%d%%)", Entry(t, 46), c.BadBlock);
    default: return {};
  }
}

std::u16string ScanModeValue(const _stDIDeroSetting& r, const resources::UiTextTable& t) {
  const _stFlashSetting& f = r.FlashSetting;
  if (f.ScanMode == 0) return Entry(t, 47);
  if (f.ScanMode != 1) return {};
  // Bit 0x10 of FastScan appends entry 31, but only for LLFCheck 0 and 2. With FastScan 0x12,
  // LLFCheck 2 gives entry 50 followed by entry 31, while LLFCheck 1 gives entry 51 alone.
  const std::u16string quick = (f.FastScan & 0x10) != 0 ? Entry(t, 31) : std::u16string();
  switch (f.LLFCheck) {
    case 0: return Entry(t, 49) + quick;
    case 1: return Entry(t, 51);
    case 2: return Entry(t, 50) + quick;
    default: return {};
  }
}

std::u16string ScanLevelValue(const _stDIDeroSetting& r, const resources::UiTextTable& t) {
  const _stFlashSetting& f = r.FlashSetting;
  if (f.ScanMode == 0) {
    // OptimizeType 2 shows the lowest level's text whatever ScanLevel holds. Otherwise the level
    // is an offset from entry 60, so level 4 reads entry 64 and level 6 the last one, 66.
    if (f.OptimizeType == 2) return Entry(t, 60);
    return f.ScanLevel <= 6 ? Entry(t, 60 + f.ScanLevel) : std::u16string();
  }
  if (f.ScanMode == 1 && f.ScanLevel <= 3) {
    const std::u16string level = Entry(t, 56 + f.ScanLevel);
    // ECC is stored one higher than it is shown, because 0 is kept for the text of entry 67. A
    // stored 1 prints as ECC=0 and a stored 9 as ECC=8.
    if (f.ECC != 0) return platform::Format(u"%s (ECC=%d)", level, f.ECC - 1);
    return platform::Format(u"%s (%s)", level, Entry(t, 67));
  }
  return {};
}

}  // namespace

std::array<std::u16string, 6> BuildSettingCaptions(const _stDIDeroSetting& r,
                                                   const resources::UiTextTable& t) {
  // With any other VendorIndex the value follows the name directly, with nothing added between
  // them.
  const std::u16string_view nl = r.DIDeroOption.VendorIndex == 1 ? u"\n" : u"";
  std::array<std::u16string, 6> c;
  const int partition = r.PartitionSetting.PartitionType;
  c[0] = Caption(Entry(t, 25), nl, partition >= 0 && partition <= 7 ? Entry(t, 32 + partition) : u"");
  // The fourth optimize text does not follow the first three in the text table, so the entries are
  // listed instead of being computed from a base.
  static constexpr int kOptimize[] = {40, 41, 42, 83};
  const int optimize = r.FlashSetting.OptimizeType;
  c[1] = Caption(Entry(t, 26), nl, optimize <= 3 ? Entry(t, kOptimize[optimize]) : u"");
  c[2] = Caption(Entry(t, 27), nl, CapacityValue(r, t));
  c[3] = Caption(Entry(t, 28), nl, ScanModeValue(r, t));
  std::u16string sn;
  switch (r.ProductInfo.SNType) {
    case 0: sn = Entry(t, 52); break;
    case 1: sn = Entry(t, 53); break;
    case 2: sn = Entry(t, 54); break;
    case 3: sn = Entry(t, 55); break;
    // Type 6 has its own entry away from the others. Types 4 and 5 fall to the default and show
    // the name alone.
    case 6: sn = Entry(t, 76); break;
    default: break;
  }
  c[4] = Caption(Entry(t, 29), nl, sn);
  c[5] = Caption(Entry(t, 30), nl, ScanLevelValue(r, t));
  return c;
}

void ApplyChangeOptimize(_stDIDeroSetting& r) {
  if (r.FlashSetting.ScanMode != 1) return;
  bool any_bin_flag = false;
  for (const auto& bin : r.CapacitySetting.SelectBinSGAP)
    for (int flag : bin) any_bin_flag = any_bin_flag || flag != 0;
  const int optimize = r.FlashSetting.OptimizeType;
  // The bin flags count only for OptimizeType 1 with capacity type 2. OptimizeType 3 is enough by
  // itself.
  if (optimize == 3 || (optimize == 1 && r.CapacitySetting.Type == 2 && any_bin_flag))
    r.FlashSetting.ChangeOptimize = 1;
}

std::u16string BuildWindowTitle(const _stDIDeroSetting& r, std::u16string_view station_kind,
                                std::u16string_view press_f1) {
  const std::u16string import_path = Field(r.DIDeroOption.ImportIniFilePath, 260);
  std::u16string file_name;
  // Without an import path the search is skipped, and the title shows an empty pair of brackets.
  if (!import_path.empty()) utility::GetLastTokenString(import_path, u'\\', &file_name);
  const std::u16string imported = u"[" + file_name + u"]";
  const std::u16string comment = Field(r.OtherSetting.IniComment, 260);
  if (comment.empty())
    return platform::Format(u"%s(%s) \t\t         %s \t\t          \t\t         %s", kBuildTag, station_kind,
                            imported, press_f1);
  return platform::Format(u"%s(%s) \t\t         %s \t\t         %s \t\t          \t\t         %s", kBuildTag,
                          station_kind, imported, comment, press_f1);
}

RemoteLinkParams LinkParamsOf(const _stRemoteIOSetting& remote) {
  RemoteLinkParams p;
  p.comm_mode = remote.CommMode;
  p.com_port = remote.ComPort;
  p.baud_rate = remote.BaudRate;
  p.data_bit = remote.DataBit;
  p.stop_bit = remote.StopBit;
  p.parity = remote.Parity;
  p.server_ip = Field(remote.ServerIP, 64);
  p.server_port = remote.ServerPort;
  return p;
}

// Decides only; the caller carries out the plan. The parameters in `was` are looked at only when a
// link is open and still enabled.
RemoteLinkPlan PlanRemoteLink(bool link_open, const RemoteLinkParams& was, const _stRemoteIOSetting& remote) {
  RemoteLinkPlan plan;
  const bool enabled = remote.EnableAutoHandler != 0;
  if (!link_open) {
    plan.open = enabled;
    return plan;
  }
  if (!enabled) {
    plan.close = true;
    return plan;
  }
  const RemoteLinkParams now = LinkParamsOf(remote);
  bool differs = was.lan() != now.lan();
  // Only the parameters of the transport in use are compared. A new baud rate while the LAN link
  // is open does not cause a reopen, nor does a new server address on the serial link.
  if (!differs && now.lan()) differs = was.server_ip != now.server_ip || was.server_port != now.server_port;
  if (!differs && !now.lan())
    differs = was.com_port != now.com_port || was.baud_rate != now.baud_rate || was.data_bit != now.data_bit ||
              was.stop_bit != now.stop_bit || was.parity != now.parity;
  // The changed flag forces a reopen even when the parameters are equal. It is read here and not
  // reset.
  if (differs || remote.RemoteIOSettingChanged != 0) plan.close = plan.open = true;
  return plan;
}

}  // namespace qv::window
