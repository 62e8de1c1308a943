// Where a drive sits for the notifier: a slot filled from a topology walk, and
// the board classification (sorting board by hub serial, demo board by the
// shape of the hubs above the drive, else a general hub). No settings take part.
//
// Paths are compared by their components and the port indexes are the last two
// components, so hub ports of two digits neither collide nor split.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "devnotifier/notifier_record.h"
#include "portsentry/common/identify.h"
#include "portsentry/common/topology.h"

namespace devnotifier {

struct HubSerialEntry {
  std::u16string_view serial;
  std::uint8_t board;
};
// The sorting boards' hub serials with their board numbers, in the order they
// are compared.
inline constexpr std::array<HubSerialEntry, 8> kHubSerialTable = {{{u"01", 0},
                                                                   {u"02", 1},
                                                                   {u"03", 2},
                                                                   {u"04", 3},
                                                                   {u"ZT01", 0},
                                                                   {u"ZT02", 1},
                                                                   {u"ZT03", 2},
                                                                   {u"ZT04", 3}}};

// Sets ConnectType and UIPortIndex from the record's topology fields, hub
// serial and hub chain.
void ClassifyBoard(NotifierDeviceRecord& record);

// Fills a slot from a walk that found the device and what its identification
// gave (the open device moves into the slot), then classifies it.
// `flash_id` is zero when it was not read.
void FillSlotFromWalk(NotifierDeviceRecord& record, const portsentry::TopologySearch& search,
                      portsentry::Inquiry& inquiry, std::span<const std::uint8_t> flash_id);

}  // namespace devnotifier
