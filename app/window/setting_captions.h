// What the main window shows of the settings record: the six "Current Setting"
// captions, the window title, and whether the remote handler link is to be
// closed and (re)opened to match [RemoteIO]. Pure functions of the record and
// the window's texts.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "resources/ui_text_table.h"
#include "settings/didero_setting.h"

namespace qv::window {

// The build tag: the first part of the title and the help picture's name.
inline constexpr std::u16string_view kBuildTag = u"QV520DIDero_201012D";

// Captions 1312-1317 (partition, optimize, capacity, scan mode, SN, scan level).
// On the 32-port board (VendorIndex 1) each value stands on a second line; a
// value outside its range leaves the caption's name alone.
std::array<std::u16string, 6> BuildSettingCaptions(const _stDIDeroSetting& record,
                                                   const resources::UiTextTable& texts);

// The scan-mode caption's side effect: with ScanMode 1, ChangeOptimize becomes 1
// when OptimizeType is 3, or OptimizeType is 1 with Capacity Type 2 and any bin
// flag of SelectBinSGAP set. It is never cleared here.
void ApplyChangeOptimize(_stDIDeroSetting& record);

// The window title: build tag, station kind, "[file name of ImportIniFilePath]",
// the settings comment (the shorter form without it when it is empty) and
// `press_f1` (UI text 77).
std::u16string BuildWindowTitle(const _stDIDeroSetting& record, std::u16string_view station_kind,
                                std::u16string_view press_f1);

// What an open link was opened with. CommMode 2 is the LAN link; any other
// value the serial link.
struct RemoteLinkParams {
  int comm_mode = 0;
  int com_port = 0, baud_rate = 0, data_bit = 0, stop_bit = 0, parity = 0;
  std::u16string server_ip;
  int server_port = 0;
  bool lan() const { return comm_mode == 2; }
};
RemoteLinkParams LinkParamsOf(const _stRemoteIOSetting& remote);

struct RemoteLinkPlan {
  bool close = false;  // the open link is closed first
  bool open = false;   // then OpenRemoteIO
  bool operator==(const RemoteLinkPlan&) const = default;
};
// The link decision. Open link with EnableAutoHandler: closed and reopened when
// its transport or the parameters that transport was opened with (the five
// serial list indexes, or address and port) differ from the record, or the
// record's reopen flag is set. Open link without it: closed. No link with it:
// opened.
RemoteLinkPlan PlanRemoteLink(bool link_open, const RemoteLinkParams& opened_with,
                              const _stRemoteIOSetting& remote);

}  // namespace qv::window
