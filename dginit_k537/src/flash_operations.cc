// Flash-level operations: the SLC form of a sort-out table, the good-block search
// in the native-mode bitmap, the boot-block erase, the read-retry switch, the
// cache program test, the firmware status, the page test read, the page number
// of a five-cycle address, two text helpers, the byte scrambler and the internal
// copy-back decision.
#include <algorithm>
#include <cstring>

#include "dginit_common/block_bitmaps.h"
#include "dginit_common/services.h"
#include "dginit_k537/dginit_k537.h"
#include "platform/debug_output.h"
#include "platform/format.h"
#include "shared/k537_sort_out.h"
#include "shared/sort_out_table.h"

namespace {

namespace k = dginit_k537;
namespace so = k537_sort_out;
using dginit_common::bitmaps::Bits;

constexpr std::uint8_t kLevelTables = 15;       // VX ECC-level tables 1-15 a search may use
constexpr std::size_t kBootBlksPerCopy = 8;     // the byte pairs of one copy's boot block list
constexpr std::uint8_t kBootEraseMode = 0x18;
constexpr std::size_t kStatusSectorBytes = 512;
constexpr std::size_t kStatusDecode = 29;       // of a page read's status sector: nonzero = not clean
constexpr std::size_t kStatusBitErrors = 31;
constexpr std::size_t kSectorBitErrors = 32;    // + sector
constexpr std::size_t kAllOnesFlags = 56;       // bit per sector
constexpr std::size_t kUncorrectableFlags = 64;
// 512 - 32 = 480: a higher sector index would read its count beyond the status sector.
constexpr int kMaxReportedSectors = static_cast<int>(kStatusSectorBytes - kSectorBitErrors);
constexpr std::uint32_t kDumpLine = 16;
constexpr std::uint32_t kDumpSector = 512;

// The retry switch: bit 1 of memory kind 1 at 0x43 and bit 2 of kind 2 at 0x10.
struct RetryRegister {
  std::uint16_t address;
  std::uint8_t kind;
  std::uint8_t bit;
};
constexpr RetryRegister kRetryRegisters[] = {{0x0043, 1, 0x02}, {0x0010, 2, 0x04}};

// Each register is read, changed in its one bit and written back, so the other bits survive: 0x11
// at 0x43 becomes 0x13 when switched on. The first failed transfer returns 0, which can leave the
// first register switched and the second not.
int SwitchRetry(CDgInitK537& engine, bool on) {
  for (const RetryRegister& r : kRetryRegisters) {
    std::uint8_t v = 0;
    if (engine.ReadMemory(r.address, r.kind, &v, 1) == 0) return 0;
    v = static_cast<std::uint8_t>(on ? v | r.bit : v & ~r.bit);
    if (engine.WriteMemory(r.address, r.kind, &v, 1) == 0) return 0;
  }
  return 1;
}

// Bits count from the lowest of each byte: i = 10 is bit 2 of byte 1.
bool BitOf(const std::uint8_t* flags, int i) { return ((flags[i / 8] >> (i % 8)) & 1) != 0; }

// Null is ignored because DoCheckED3InternalCopyBack passes its CIS pointers without checking
// them.
void SetBit(std::uint8_t* byte, unsigned bit, bool on) {
  if (byte == nullptr) return;
  *byte = static_cast<std::uint8_t>(on ? *byte | (1u << bit) : *byte & ~(1u << bit));
}

}  // namespace

int CDgInitK537::DoChange8LCToSLCMode(const std::uint8_t* source, std::uint8_t* target) const {
  if (source == nullptr || target == nullptr) return 0;
  // memmove, so source and target may be the same table or overlap.
  std::memmove(target, source, so::kTableBytes);
  // Bit 3 is cleared and bit 2 set, the others stay: 0x0B becomes 0x07.
  target[so::kSortFlags] = static_cast<std::uint8_t>((target[so::kSortFlags] & ~0x08) | 0x04);
  // The SLC bitmap follows the block bitmap; both stay inside the table.
  const std::uint32_t blocks = std::uint32_t{GetPhysicalBlkCntPerCE()} * CeCount();
  // The size is at least that of one block's bitmap and at most half the space from the block
  // bitmap to the table's end, so that two bitmaps of n bytes fit one behind the other.
  const std::size_t n = std::min<std::size_t>(qv::SortOutBitmapBytes(std::max<std::uint32_t>(blocks, 1)),
                                              (so::kTableBytes - so::kBlockBitmap) / 2);
  // The order counts: the SLC bitmap is moved into the block bitmap's place first, and only then
  // is its old place filled with 0xFF.
  std::memmove(target + so::kBlockBitmap, target + so::kBlockBitmap + n, n);
  std::fill_n(target + so::kBlockBitmap + n, n, 0xFF);
  // The strong-page count and list become the user-page ones, so the table then describes only
  // strong pages as user pages.
  std::copy_n(target + so::kStrongPageCnt, 2, target + so::kUserPageCnt);
  std::copy_n(target + so::kStrongPageTable, 256, target + so::kUserPageTable);
  // Runs last, so these 1,792 bytes end up zero whatever the steps before wrote there.
  std::fill(target + 0x100, target + 0x800, 0x00);
  return 1;
}

// Walks upward from `start`, itself included, and takes the first block whose bit is clear in the
// main bitmap and in at least one of the level tables 1 to `tables`. `block` is written only on
// success. With `tables` at 0 nothing can be found.
int CDgInitK537::DoSearchGoodBlkUsingVxBitmapTbl(_stVxBlock_K537* block, std::uint16_t start, std::uint8_t tables,
                                                 int second) const {
  const std::uint32_t end = GetPhysicalBlkCntPerCE();
  // The block count is 0 without BootInfo, so this return also guards the Boot() call below.
  if (block == nullptr || start >= end) return 0;
  const std::span<std::uint8_t> main = VXBitTblBuffer(second != 0 ? 2 : 0);
  const Bits bad(main.data(), main.size());
  const qv::K537BootInfo b = Boot();
  const bool two_group = b.bmTwoGroup() != 0;
  // Held to at least 1 on both sides, which rules out a division and a modulo by zero.
  const std::uint32_t groups = std::max(1, b.FSPlanes() / std::max<int>(b.VXPlanes(), 1));
  const std::uint8_t levels = std::min(tables, kLevelTables);
  for (std::uint32_t n = start; n < end; ++n) {
    if (bad.Get(n)) continue;
    // With 4 FS planes and 2 VX planes there are 2 groups; block 13 gives 13 % 8 = 5 and 5 % 2 =
    // 1, so it is taken only when the current group is 1.
    if (two_group && n % 8 % groups != b.bCurGroup()) continue;
    bool in_level = false;
    for (std::uint8_t level = 1; level <= levels && !in_level; ++level) {
      // The bit sense is inverted here: a clear bit means the block belongs to the level, just as
      // a clear bit in the main bitmap means it is usable.
      const std::span<std::uint8_t> table = VXEccLevelBuffer(level, second != 0);
      in_level = !Bits(table.data(), table.size()).Get(n);
    }
    if (!in_level) continue;
    block->bBlockHigh = static_cast<std::uint8_t>(n >> 8);
    block->bBlockLow = static_cast<std::uint8_t>(n);
    return 1;
  }
  return 0;
}

void CDgInitK537::EraseBoot() {
  // Cleared ahead of the BootInfo check, so an old result does not remain even when nothing gets
  // erased.
  m_stStatus.xResult = 0;
  if (m_pBootInfo == nullptr) return;
  const qv::K537BootInfo b = Boot();
  // The second copy's list starts 8 entries after the first, so a larger count would run from one
  // copy into the other.
  const std::size_t count = std::min<std::size_t>(b.bBootBlkCnt(), kBootBlksPerCopy);
  const std::uint8_t planes = b.FSPlanes();
  for (std::size_t copy = 0; copy < 2; ++copy) {
    for (std::size_t j = 0; j < count; ++j) {
      const std::uint16_t v = b.wBootBlk(copy * kBootBlksPerCopy + j);
      // A boot block entry holds the plane in its lowest bits and the block above them. With 4
      // planes, 0x0123 is block 0x48, plane 3; with one plane the whole value is the block.
      const unsigned plane_bits = planes == 4 ? 2 : planes == 2 ? 1 : 0;
      const auto block = static_cast<std::uint16_t>(v >> plane_bits);
      _FS_MODE_ADDRESS_K537 a{};
      a.bBlockHigh = static_cast<std::uint8_t>(block >> 8);
      a.bBlockLow = static_cast<std::uint8_t>(block);
      a.bPlane = static_cast<std::uint8_t>(v & ((1u << plane_bits) - 1));
      a.bMode = static_cast<std::uint8_t>(b.FSEccMode() | kBootEraseMode);
      EraseFSBlock(&a, IsED3() ? 1 : 0);
    }
  }
}

int CDgInitK537::DoSetClockSet(std::uint8_t, std::uint8_t, std::uint8_t) { return 1; }

int CDgInitK537::EnableRetryFlash() { return SwitchRetry(*this, true); }

int CDgInitK537::DisableRetryFlash() { return SwitchRetry(*this, false); }

// `data` must hold kCacheTestSectors sectors, which is why Load_InitCompare pads a short file.
int CDgInitK537::DoCacheProgramTest(std::uint8_t a, std::uint8_t b, const std::uint8_t* data) {
  return Send(k::cdb::CacheProgramTest(a, b), data);
}

// All status bytes go to `output`, which needs room for kFirmwareStatusBytes; the return value is
// just the one at `index`. A 0 can mean a zero status, an index out of range or a failed read.
std::uint8_t CDgInitK537::DoCheckFWStsInfo(std::uint8_t index, std::uint8_t* output) {
  if (output == nullptr) return 0;
  std::fill_n(output, k::kFirmwareStatusBytes, 0);
  if (ReadMemory(k::kFirmwareStatusAddress, 2, output, k::kFirmwareStatusBytes) == 0) {
    // Cleared again, as a failed read may have left part of its data.
    std::fill_n(output, k::kFirmwareStatusBytes, 0);
    return 0;
  }
  return index < k::kFirmwareStatusBytes ? output[index] : 0;
}

int CDgInitK537::HTestReadVXPageOnePlanesAndCheckECCStatus(const _VX_MODE_ADDRESS_K537* a, std::uint8_t sectors,
                                                           std::uint8_t* buffer, std::uint8_t mode,
                                                           std::uint8_t limit, int, std::uint8_t* output) {
  if (a == nullptr || buffer == nullptr || sectors == 0) return 0;
  if (ReadVXPageData(a, mode, buffer, sectors) == 0) return 0;
  // The status is the last sector read: with 17 sectors it starts at byte 8,192, and the buffer
  // needs room for all 17.
  const std::uint8_t* status = buffer + (sectors - 1u) * kStatusSectorBytes;
  if (status[kStatusDecode] != 0) return 0;
  // The bit-error count is handed out even when it exceeds the limit, but not after a failed read
  // or decode. A count equal to the limit passes.
  if (output != nullptr) *output = status[kStatusBitErrors];
  return status[kStatusBitErrors] <= limit ? 1 : 0;
}

int CDgInitK537::SetPageNumberIn5CycleAddressForNormalPlaneMode(_st5Cycle_K537* c, std::uint16_t page) const {
  // This engine traces nothing here.
  return dginit_common::SetPageNumberIn5Cycle(c == nullptr ? nullptr : c->c, m_bPlaneBitLocation, page, {});
}

// Three sectors with 3 errors, all ones and uncorrectable give "03-FF-EE" and an `output` of 3, as
// the two markers do not enter the maximum. The all-ones flag is tested first and wins if both are
// set.
std::u16string CDgInitK537::GetExtendedBitErrorCounts(const std::uint8_t* status, int count,
                                                      std::uint8_t* output) const {
  std::u16string text;
  std::uint8_t most = 0;
  // The counts and flags of a 512-byte status sector: a count past it names no sector.
  const int sectors = status == nullptr ? 0 : std::min(count, kMaxReportedSectors);
  for (int i = 0; i < sectors; ++i) {
    if (i > 0) text += u"-";
    if (BitOf(status + kAllOnesFlags, i)) {
      text += u"FF";
    } else if (BitOf(status + kUncorrectableFlags, i)) {
      text += u"EE";
    } else {
      const std::uint8_t errors = status[kSectorBitErrors + static_cast<std::size_t>(i)];
      text += platform::Format(u"%02X", errors);
      most = std::max(most, errors);
    }
  }
  if (output != nullptr) *output = most;
  return text;
}

// Each line starts with its offset and first byte; the byte that ends a 512-byte
// sector ends its line with the number of sectors dumped. A line goes out when its
// sixteenth byte is in; an incomplete last line does not.
void CDgInitK537::OutputBufToMsg(const std::uint8_t* data, std::uint32_t length) const {
  if (data == nullptr) return;
  std::u16string line;
  for (std::uint32_t i = 0; i < length; ++i) {
    // The line start is tested first, but the two special positions never meet: byte 511 ends
    // sector 1 and byte 512 starts a new line.
    if (i % kDumpLine == 0)
      line = platform::Format(u"0x%04x %02X ", i, data[i]);
    else if ((i + 1) % kDumpSector == 0)
      line += platform::Format(u"%02X\r\n%d\r\n", data[i], (i + 1) / kDumpSector);
    else
      line += platform::Format(u"%02X ", data[i]);
    if (i % kDumpLine == kDumpLine - 1) platform::OutputDebugText(line);
  }
}

// Chains each byte to the scrambled one before it, mixes the last into the first, then applies the
// key. Bytes 01 02 03 with key 0x10 chain to 01 03 00 and end as 11 13 10. DeScrambleData depends
// on exactly this order.
void CDgInitK537::ScrambleData(const std::uint8_t* source, std::uint8_t* target, std::uint16_t count,
                               std::uint8_t key) {
  if (source == nullptr || target == nullptr || count == 0) return;
  target[0] = source[0];
  for (std::uint16_t i = 1; i < count; ++i) target[i] = static_cast<std::uint8_t>(source[i] ^ target[i - 1]);
  target[0] = static_cast<std::uint8_t>(target[0] ^ target[count - 1]);
  for (std::uint16_t i = 0; i < count; ++i) target[i] = static_cast<std::uint8_t>(target[i] ^ key);
}

// Undoes the steps of ScrambleData in reverse: 11 13 10 with key 0x10 goes back through 01 03 00
// to 01 02 03. The input in `buffer` is changed on the way, and `output` must be a separate area,
// because each byte still needs its unconverted predecessor.
void CDgInitK537::DeScrambleData(std::uint8_t* output, std::uint8_t* buffer, std::uint16_t count, std::uint8_t key) {
  if (output == nullptr || buffer == nullptr || count == 0) return;
  for (std::uint16_t i = 0; i < count; ++i) buffer[i] = static_cast<std::uint8_t>(buffer[i] ^ key);
  buffer[0] = static_cast<std::uint8_t>(buffer[0] ^ buffer[count - 1]);
  output[0] = buffer[0];
  for (std::uint16_t i = 1; i < count; ++i) output[i] = static_cast<std::uint8_t>(buffer[i - 1] ^ buffer[i]);
}

// Later rules override earlier ones, so the order of the steps is the priority. Internal copy-back
// is the default unless the sort-out asks for the external one, which returns before the other
// rules are looked at.
void CDgInitK537::DoCheckED3InternalCopyBack() {
  if (m_pBootInfo == nullptr) return;
  const qv::K537BootInfo b = Boot();
  const qv::SortOutTable table(std::span<std::uint8_t>(m_SortOut, sizeof m_SortOut));
  std::uint8_t* flag3 = m_ppCISVarByte[3];
  std::uint8_t* flag4 = m_ppCISVarByte[4];
  std::uint8_t* flag5 = m_ppCISVarByte[5];
  // The sort-out asks for the external copy-back.
  if (table.Flag(so::kCopyBackFlags, 0)) {
    SetBit(flag3, 3, true);
    SetBit(flag4, 2, true);
    b.bmInternalCB(0);
    return;
  }
  SetBit(flag3, 3, false);
  SetBit(flag4, 2, false);
  b.bmInternalCB(1);
  // With pseudo planes, a two-plane flash keeps the internal copy-back only if sort flag 4 is set.
  if (m_bED3PseudoPlane != 0) {
    const bool flag3_bit3 = flag3 != nullptr && (*flag3 & 0x08) != 0;
    if (table.Flag(so::kSortFlags, 1) && b.FSPlanes() == 4 && !flag3_bit3) b.bmInternalCB(1);
    if (!table.Flag(so::kSortFlags, 4) && b.FSPlanes() == 2) b.bmInternalCB(0);
  }
  // Bit 2 switches it off, but the next rule can switch it on again: m_bSortFlags of 0x0C ends at
  // 1 with flash code 1 and at 0 with another code.
  if ((m_bSortFlags & 0x04) != 0) b.bmInternalCB(0);
  if ((m_bSortFlags & 0x08) != 0 && b.FSFlashCode() == 1) {
    b.bmInternalCB(1);
    SetBit(flag5, 2, true);
  }
  // Copies the final decision into the CIS byte, so it has to stay behind all the rules above.
  SetBit(flag5, 2, b.bmInternalCB() != 0);
}
