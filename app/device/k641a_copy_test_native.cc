// CK641A: the copy test in the controller's native addressing. A copy-test
// routine loaded into the controller copies linked blocks of the drive into
// free blocks of the same die.
#include <algorithm>
#include <cstring>
#include <vector>

#include "device/cdb_command.h"
#include "device/device_exception.h"
#include "device/device_trace.h"
#include "device/k641a.h"
#include "device/port_commands.h"
#include "device/unified_bin.h"
#include "jobs/copy_test_plan.h"
#include "platform/format.h"
#include "settings/didero_setting.h"

namespace qv::device {
namespace {

// Runs a copy-test routine inside the controller on blocks chosen from the drive's own tables. The
// zone link index in controller memory leads to link pages, whose pairs supply the test blocks,
// and the free queue supplies target blocks from the same die. The routine and both tables are
// fetched before the device is reset; then the init entry is loaded again and one command per test
// block carries the routine to the controller. Without a readable link index there is nothing to
// test and the result is 1, while later failures throw.
constexpr std::uint16_t kZoneLinkAddress = 0xB00;
constexpr std::uint16_t kFreeQueueAddress = 0xF80;
constexpr std::uint16_t kLinkPageReadBytes = 768;
constexpr std::uint8_t kCopyTestEntryType = 3;
constexpr std::uint32_t kReadVXError = 62508;
constexpr std::uint32_t kOpenBinError = 62616;
constexpr std::uint32_t kSendCommandError = 62618;
constexpr std::uint32_t kNotEnoughFreeQ = 62619;
constexpr std::uint32_t kReadMemoryError = 63000;
constexpr std::uint32_t kDriveDataError = 61101;  // data of the drive that cannot be used
constexpr std::uint8_t kCopyTestMarker = 0xA0;
constexpr std::uint8_t kMPSequenceTestBlocks = 4;

// These table fields are low byte first, unlike the big-endian boot fields. Copying bytes also
// avoids an unaligned 32-bit read.
std::uint32_t TableLe32(const CardModeTable& table, std::size_t at) {
  std::uint8_t b[4];
  std::memcpy(b, reinterpret_cast<const std::uint8_t*>(&table) + at, 4);
  return std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) |
         (std::uint32_t{b[3]} << 24);
}

// The command that runs the copy-test routine for one test block.
CdbCommand CopyTestCommand(std::uint8_t mode, jobs::ZoneBlock test,
                           const std::vector<jobs::ZoneBlock>& free_blocks, std::uint8_t sectors,
                           std::uint32_t timeout_s) {
  // The routine travels as the data of the command, while the blocks it works on are named in the
  // CDB.
  CdbCommand c = MakeVendorCommand(kOpExecInitCode, 16, kSptiDataOut,
                                   std::uint32_t{sectors} * kSectorBytes, timeout_s);
  c.cdb[2] = kCopyTestMarker;
  c.cdb[5] = mode;
  c.cdb[6] = test.zone;
  c.cdb[7] = test.block;
  c.cdb[8] = sectors;
  // Up to three targets fill bytes 9 to 14, the third one bytes 13 and 14. With fewer, the
  // remaining bytes stay as MakeVendorCommand left them.
  for (std::size_t i = 0; i < free_blocks.size() && i < 3; ++i) {
    c.cdb[9 + 2 * i] = free_blocks[i].zone;
    c.cdb[10 + 2 * i] = free_blocks[i].block;
  }
  return c;
}

void TracePairs(int port, const std::vector<jobs::ZoneBlock>& pairs) {
  std::u16string text = platform::Format(u"\n[%02d].LBA Link Table :", port);
  int in_line = 0;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    // A new line starts with each zone and after 16 blocks. This relies on sorted pairs, or a zone
    // would be headed several times.
    if (i == 0 || pairs[i].zone != pairs[i - 1].zone || in_line == 16) {
      text += platform::Format(u"\n[%02d].Zone 0x%02X:", port, pairs[i].zone);
      in_line = 0;
    }
    text += platform::Format(u" 0x%02X,", pairs[i].block);
    ++in_line;
  }
  TraceDeviceMessage(u"%s\n", text);
}

}  // namespace

std::vector<std::uint8_t> CK641A::LoadCopyTestRoutine() {
  std::uint32_t offset = 0, size = 0;
  // The size comes from the container, so it is bounded before memory is allocated for it.
  if (!FindInitCodeEntry(kCopyTestEntryType, &offset, &size) || size == 0 ||
      size > kMaxInitImageBytes)
    throw CTQDeviceException(false, kOpenBinError);
  // Rounded up to whole sectors, since the command counts in sectors. Only size bytes are read,
  // and the rest of the last sector stays zero.
  const std::size_t sectors = (size + kSectorBytes - 1) / kSectorBytes;
  std::vector<std::uint8_t> routine(sectors * kSectorBytes, 0);
  if (ReadBinFile(static_cast<std::uint8_t>(m_nPort), ContainerPath(), offset,
                  std::span<std::uint8_t>(routine).first(size)) != 1)
    throw CTQDeviceException(false, kOpenBinError);
  return routine;
}

int CK641A::CopyTestByVXMode() { return CopyTestByVXMode(kMPSequenceTestBlocks); }

int CK641A::CopyTestByVXMode(std::uint8_t test_blocks) {
  // Zero test blocks succeeds without any access to the device.
  if (test_blocks == 0) return 1;
  const DeviceIo io = Io();
  std::vector<std::uint8_t> link(jobs::kZoneLinkBytes, 0xFF);
  if (ReadMemory(link, jobs::kZoneLinkBytes, io, kZoneLinkAddress, kMemorySpaceWorking) != 1) {
    TraceDeviceMessage(u"[%02d][CopyTestByVXMode].ReadMemory FAIL !!\n", m_nPort);
    return 1;
  }
  const std::vector<jobs::LinkPage> pages = jobs::ParseZoneLinkIndex(link);
  if (pages.empty()) {
    TraceDeviceMessage(u"[%02d][CopyTestByVXMode].Not Zone Link Page EXIST !!\n", m_nPort);
    return 1;
  }
  LoadInitEntry();
  std::vector<jobs::ZoneBlock> pairs;
  std::vector<std::uint8_t> page(kLinkPageReadBytes);
  for (const jobs::LinkPage& p : pages) {
    _VX_MODE_ADDRESS_K641 address{};
    address.Zone = p.zone;
    address.Block = p.block;
    address.Page = p.page;
    if (!ReadVXPageDataTo(io, kLinkPageReadBytes, address, 0, page))
      throw CTQDeviceException(true, kReadVXError);
    // Of the 768 bytes read, only the first 512 are searched for link pairs.
    jobs::CollectLinkPairs(std::span<const std::uint8_t>(page).first(512), pairs);
  }
  jobs::SortPairs(pairs);
  TracePairs(m_nPort, pairs);

  jobs::CopyTestLayout layout;
  layout.card_mode = m_nCardMode;
  // Counted from m_IDPage, which must describe the connected drive; otherwise the die ranges would
  // not fit it.
  layout.ces = CountCEsWithFirstID(m_IDPage);
  layout.valid_nibbles = CountValidCENibbles();
  layout.boot33 = m_BootData[33];
  layout.boot39 = m_BootData[39];
  layout.zones_per_group = TableLe32(*m_pCardModeTable, 1736);
  layout.die_zones_p = TableLe32(*m_pCardModeTable, 1740);
  layout.die_zones_q = TableLe32(*m_pCardModeTable, 1744);
  const auto tests = jobs::ChooseTestBlocks(pairs, test_blocks, layout);
  const auto dies = jobs::DieZoneRanges(layout);
  // Both results are empty when the layout does not work out, so they are checked together before
  // either is used.
  if (!tests || !dies) {
    TraceDeviceMessage(u"[%02d][CopyTestByVXMode].CE or die layout unusable !!\n", m_nPort);
    throw CTQDeviceException(true, kDriveDataError);
  }
  for (const jobs::ZoneBlock& t : *tests)
    TraceDeviceMessage(u"TestCopy : Zone(0x%02X), Block(0x%02X)\n", t.zone, t.block);

  std::vector<std::uint8_t> raw_queue(jobs::kFreeQueueBytes, 0xFF);
  // This must precede the reset below, as the queue is read from the controller's working memory.
  if (ReadMemory(raw_queue, jobs::kFreeQueueBytes, io, kFreeQueueAddress, kMemorySpaceWorking) != 1)
    throw CTQDeviceException(false, kReadMemoryError);
  const jobs::FreeQueue queue = jobs::ParseFreeQueue(raw_queue);
  const std::vector<std::uint8_t> routine = LoadCopyTestRoutine();
  if (routine.empty() || routine.size() > kMaxInitImageBytes || routine.size() % kSectorBytes)
    throw CTQDeviceException(false, kOpenBinError);
  // The count is sent in a single CDB byte, so kMaxInitImageBytes must not allow more than 255
  // sectors.
  const auto sectors = static_cast<std::uint8_t>(routine.size() / kSectorBytes);

  TraceDeviceMessage(u"==============[%02d].Zone Range for Every Die =============\n", m_nPort);
  for (std::size_t d = 0; d < dies->size(); ++d) {
    const jobs::ZoneRange range = (*dies)[d];
    TraceDeviceMessage(u"[%02d][CopyTestByVXMode].Die(0x%02X) Zone(0x%02X) ~ Zone(0x%02X)\n",
                       m_nPort, static_cast<int>(d), range.first, range.end);
    std::u16string entries;
    // The write position comes from the drive, so it is limited to the number of entries before it
    // is used as a bound.
    const std::size_t top = std::min<std::size_t>(queue.write_position, jobs::kFreeQueueEntries);
    for (std::size_t i = 0; i < top; ++i)
      if (range.Contains(queue.entries[i].zone))
        entries += platform::Format(u" 0x%02X:0x%02X,", queue.entries[i].zone,
                                    queue.entries[i].block);
    if (!entries.empty()) TraceDeviceMessage(u"[%02d].FreeQ :%s\n", m_nPort, entries);
  }
  ResetDevice(4, 0);
  LoadInitEntry();

  const std::uint8_t family = m_BootData[32] >> 4;
  // 64 to 159 are the values with a high nibble of 4 to 9, the same families that need three free
  // blocks below. For example, 0x73 gives family 7 and mode 3.
  const std::uint8_t mode = (m_BootData[32] >= 64 && m_BootData[32] <= 159) ? 3 : 2;
  const auto timeout = static_cast<std::uint32_t>(
      m_pSettings ? m_pSettings->FlashSetting.InitITimeout : m_nScsiTimeout);
  bool same_plane_first = true;
  for (const jobs::ZoneBlock& t : *tests) {
    bool first_pass_full = false;
    // The queue is not consumed: picked blocks stay in it and can be picked again for a later test
    // block of the same die.
    const std::vector<jobs::ZoneBlock> free_blocks = jobs::PickFreeBlocks(
        queue, jobs::RangeOfZone(*dies, t.zone), t.block & 3, same_plane_first, &first_pass_full);
    // The preference switches only when PickFreeBlocks reports its first pass as full; otherwise
    // the next test block starts with the same one.
    if (first_pass_full) same_plane_first = !same_plane_first;
    // Only families 4 to 9 insist on three targets; the others go on with what was found.
    if (free_blocks.size() < 3 && family >= 4 && family <= 9) {
      TraceDeviceMessage(u"[%02d][CopyTestByVXMode].UFD_NOT_ENOUGH_FREEQ_ERROR !!)\n", m_nPort);
      throw CTQDeviceException(false, kNotEnoughFreeQ);
    }
    CdbCommand command = CopyTestCommand(mode, t, free_blocks, sectors, timeout);
    // The whole routine is sent anew with each test block.
    if (!IssueToPort(m_clock, m_nPort, command, ToSptiCommandOut(command, routine))) {
      TraceDeviceMessage(u"[%02d][CopyTestByVXMode].IssueScsiCmdBySpti Command FAIL !!\n", m_nPort);
      throw CTQDeviceException(true, kSendCommandError);
    }
  }
  // Reached only after every test command succeeded, since a failure leaves the loop by exception.
  ReconnectDevice();
  return 1;
}

}  // namespace qv::device
