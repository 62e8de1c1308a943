// The command sender, the progress reporter and the operation wrappers.
#include "binsort/device.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "binsort/settings_log.h"

namespace binsort {

namespace {

// These two values open an engine CDB, and D_SendCommand tests byte 1 against kEngineOp to decide
// whether a sticky status holds the command back.
constexpr std::uint8_t kVendor = 0xE0;
constexpr std::uint8_t kEngineOp = 0xEE;
constexpr std::uint32_t kMaxTimeout = 200;
constexpr std::uint32_t kMinTimeout = 2;
// Controller memory moves in steps of this many bytes, on controller 6 too, where the transfer
// itself is two sectors long.
constexpr std::size_t kChunk = 512;

bool Controller6(const sThrd& t) { return t.bVxChip == 6; }

// Sectors of a byte length, even on controller 6.
std::uint32_t SectorsOf(const sThrd& t, std::size_t bytes) {
  // Rounds up, so 1025 bytes take 3 sectors, or 4 on controller 6, and 0 bytes take none.
  std::uint32_t s = static_cast<std::uint32_t>((bytes + 511) / 512);
  if (Controller6(t) && (s & 1)) ++s;
  return s;
}

std::uint8_t FixedSectors(const sThrd& t, std::uint8_t one) {
  return static_cast<std::uint8_t>(Controller6(t) ? one * 2 : one);
}

void Put16(std::uint8_t* p, std::uint16_t v) { S_PutBE16(p, v); }

// Starts an engine CDB: E0 EE op, the cell-mode byte at 3.
std::uint8_t* Begin(sThrd& t, std::uint8_t op) {
  // Clearing first keeps bytes of the previous command out of this one. The returned pointer
  // aliases t.cdb, so it holds this command only until the next one is built.
  std::memset(t.cdb, 0, sizeof t.cdb);
  t.cdb[0] = kVendor;
  t.cdb[1] = kEngineOp;
  t.cdb[2] = op;
  t.cdb[3] = CellModeByte(t);
  return t.cdb;
}

// Byte 5 carries the mode flags; controller 6 has bit 5 cleared.
void SetMode(sThrd& t, std::uint8_t mode) {
  // On controller 6 a mode of 0x31 goes out as 0x11. Callers read the byte back from the CDB when
  // they work out a timeout, so they see the value really sent.
  t.cdb[5] = Controller6(t) ? static_cast<std::uint8_t>(mode & ~0x20) : mode;
}

// Multiplies in 64 bits and saturates instead of wrapping, since a wrapped product could turn a
// long job into a tiny timeout. A count of zero is taken as one.
std::uint32_t Times(std::uint32_t timeout, std::uint32_t count) {
  const std::uint64_t v = std::uint64_t{timeout} * std::max<std::uint32_t>(count, 1);
  return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v);
}

// The last byte of the test block list serves as its block count, which scales the program
// timeout.
std::uint32_t ListBlocks(const sThrd& t) { return t.test_blocks[kTestBlockListBytes - 1]; }

// The send buffer of the block-list programs: the list, the page table, the
// pattern. Only the head is zeroed: its page table is bits set into zeros, and
// the pattern fills each of its sectors whole.
std::unique_ptr<std::uint8_t[]> BlockListPayload(sThrd& t, std::uint8_t sectors, std::uint32_t& total_sectors) {
  // With no table size in the address map, the engine's full page list size is used. The head is
  // rounded up to whole sectors, so the pattern starts on a sector boundary behind it.
  const std::size_t table = t.addr.page_table_size ? t.addr.page_table_size : kPageListBytes;
  const std::uint32_t head = SectorsOf(t, kTestBlockListBytes + table);
  total_sectors = head + sectors;
  auto buf = std::make_unique_for_overwrite<std::uint8_t[]>(std::size_t{total_sectors} * 512);
  std::memset(buf.get(), 0, std::size_t{head} * 512);
  std::memcpy(buf.get(), t.test_blocks, kTestBlockListBytes);
  S_BuildPageTable(t, t.page_list, buf.get() + kTestBlockListBytes);
  static_assert(kWriteBufferSectors >= 0xFF, "the pattern covers every sector a count byte names");
  S_FillPattern(t, buf.get() + std::size_t{head} * 512, sectors);
  return buf;
}

// The presence of repeat, not its value, picks the operation: 0x34 with a count in byte 10, or
// 0x32 without one. A repeat of 0 is sent as 1.
bool SendProgramList(sThrd& t, std::uint8_t p14, std::uint8_t sectors, std::uint8_t mode,
                     std::optional<std::uint8_t> repeat) {
  std::uint8_t* c = Begin(t, repeat ? 0x34 : 0x32);
  std::uint32_t total = 0;
  const std::unique_ptr<std::uint8_t[]> buf = BlockListPayload(t, sectors, total);
  // Byte 4 counts the whole transfer, list and page table included, while byte 15 counts the
  // pattern sectors alone.
  c[4] = static_cast<std::uint8_t>(total);
  SetMode(t, mode);
  if (repeat) c[10] = *repeat ? *repeat : 1;
  c[14] = p14;
  c[15] = sectors;
  // The time for one block, multiplied by the blocks in the list: 30 s and 4 blocks ask for 120 s.
  const std::uint32_t timeout = Times(ProgramTimeout(t, c[5], c[3]), ListBlocks(t));
  return D_SendCommand(t, kSptiDataOut, buf.get(), total, timeout);
}

// A grading read whose command failed leaves "uncorrectable" in every result it was
// to fill, so a failed read never grades a block best.
void MarkFailedResults(sThrd& t, std::size_t bytes) {
  // Must run straight after the send it judges, because the next D_SendCommand clears the flag.
  if (t.last_command_failed) std::memset(t.data, 0xCC, std::min(bytes, kDataBufferCap));
}

// The status sector behind the data of a read with retry status (0x24): byte 25 bit 0
// and bits 0x11 of byte 29 flag an uncorrectable page, byte 31 holds the corrected bits.
constexpr std::size_t kRetryUncorrectable = 25, kRetryEccFlags = 29, kRetryCorrected = 31;

// A failed read with retry status reads as an uncorrectable page: its data and its
// status sector say so.
void MarkFailedRetryRead(sThrd& t, std::size_t data_bytes) {
  // The data and the status sector behind it must both fit in the buffer before either is written.
  if (!t.last_command_failed || data_bytes + 512 > kDataBufferBytes) return;
  std::memset(t.data, 0xCC, data_bytes);
  std::uint8_t* status = t.data + data_bytes;
  // The rest of the status sector is zeroed, so the three marks below are the only set bytes a
  // reader finds in it.
  std::memset(status, 0, 512);
  status[kRetryUncorrectable] = 0x01;
  status[kRetryEccFlags] = 0x11;
  status[kRetryCorrected] = 0xCC;
}

// Bounds a reply size worked out from the geometry or given by the caller before it becomes a
// sector count.
std::size_t CappedBytes(std::size_t bytes) { return std::min(bytes, kDataBufferCap); }

// The block-range program and read (0x22, 0x23): 6-7 first block, 8-9 blocks, 10-11
// first page, 12-13 pages per block, 14, 15.
std::uint8_t* BlockRangeCdb(sThrd& t, std::uint8_t op, std::uint32_t sectors, std::uint8_t mode, std::uint8_t hi,
                            std::uint8_t lo, std::uint16_t blocks, std::uint16_t page, std::uint16_t pages,
                            std::uint8_t p14, std::uint8_t p15) {
  // The returned pointer lets the caller read back bytes 3 and 5, as adjusted by Begin and
  // SetMode, for its timeout.
  std::uint8_t* c = Begin(t, op);
  c[4] = static_cast<std::uint8_t>(sectors);
  SetMode(t, mode);
  c[6] = hi;
  c[7] = lo;
  Put16(c + 8, blocks);
  Put16(c + 10, page);
  Put16(c + 12, pages);
  c[14] = p14;
  c[15] = p15;
  return c;
}

// The single-page reads (0x24, 0x41): 6-7 block, 8 = 0, 9 = 1, 10-11 page, 12, 13 = 1, 14, 15.
void PageReadCdb(sThrd& t, std::uint8_t op, std::uint32_t sectors, std::uint8_t mode, std::uint8_t b6,
                 std::uint8_t b7, std::uint16_t page, std::uint8_t p12, std::uint8_t p14, std::uint8_t p15) {
  std::uint8_t* c = Begin(t, op);
  c[4] = static_cast<std::uint8_t>(sectors);
  SetMode(t, mode);
  c[6] = b6;
  c[7] = b7;
  c[8] = 0;
  c[9] = 1;
  Put16(c + 10, page);
  c[12] = p12;
  c[13] = 1;
  c[14] = p14;
  c[15] = p15;
}

// Whole sectors for a controller-memory transfer; one more on controller 6, whose
// chunks move two sectors.
std::vector<std::uint8_t> TransferBuffer(const sThrd& t, std::size_t length) {
  // The extra sector is needed because the last chunk on controller 6 still moves 1024 bytes. For
  // 600 bytes the second chunk starts at 512 and ends at 1536, which is three sectors.
  return std::vector<std::uint8_t>(((length + 511) / 512 + (Controller6(t) ? 1 : 0)) * 512, 0);
}

// A controller-memory chunk (0x10, 0x11): 3-4 address, 5-6 length, 7 = 2.
void MemoryChunkCdb(sThrd& t, std::uint8_t op, std::uint16_t address, std::uint16_t chunk) {
  // Built by hand and not through Begin, because byte 3 is part of the address here and not the
  // cell mode.
  std::memset(t.cdb, 0, sizeof t.cdb);
  t.cdb[0] = kVendor;
  t.cdb[1] = kEngineOp;
  t.cdb[2] = op;
  Put16(t.cdb + 3, address);
  Put16(t.cdb + 5, chunk);
  t.cdb[7] = 2;
}

// The mode operations (0x00, 0x78): 3 = mode, 4 = sectors (even on controller 6).
bool SendModeOp(sThrd& t, std::uint8_t op, std::uint8_t mode, std::uint8_t sectors, std::uint8_t direction) {
  // Byte 3 carries the operation's own mode, so Begin, which puts the cell mode there, does not
  // fit.
  std::memset(t.cdb, 0, sizeof t.cdb);
  t.cdb[0] = kVendor;
  t.cdb[1] = kEngineOp;
  t.cdb[2] = op;
  t.cdb[3] = mode;
  if (Controller6(t) && (sectors & 1)) ++sectors;
  t.cdb[4] = sectors;
  // The transfer uses t.data directly. For an outgoing mode with sectors, whatever the buffer
  // holds at that moment is what goes out.
  return D_SendCommand(t, direction, t.data, sectors, 5);
}

}  // namespace

// Builds the cell-mode byte for flash type 2; other types send 0. Bits 0x04 and 0x08 are not sent
// together: 0x08 gives way. Page type 5 trades bit 0x02 for 0x10. A bEd3Mode of 0x0E thus becomes
// 0x06, and with page type 5 it becomes 0x14. ProgramTimeout doubles on bit 0x02 of this byte, so
// a change here also changes timeouts.
std::uint8_t CellModeByte(const sThrd& t) {
  if (t.bFlashType != 2) return 0;
  std::uint8_t m = t.bEd3Mode;
  if ((m & 0x0C) == 0x0C) m &= static_cast<std::uint8_t>(~0x08);
  if (t.bPageType == 5) m = static_cast<std::uint8_t>((m & ~0x02) | 0x10);
  return m;
}

// Seconds for programming one block; callers with several blocks multiply the result through
// Times. The 0x08 test looks at the raw bEd3Mode, since CellModeByte may have dropped that bit
// from the byte sent.
std::uint32_t ProgramTimeout(const sThrd& t, std::uint8_t mode, std::uint8_t cell) {
  // Computed wide: 13 + 18, x 5 repeats, x 2 is 310 s (the sender caps it at 200 s).
  std::uint32_t s = (t.bFlashType == 2 && (t.bEd3Mode & 0x08)) ? 13 : 10;
  // The option bit takes precedence: with it set, the mode bits and the presorted list add
  // nothing.
  if (t.bFlashOpt1 & 0x10)
    s += t.wMaxPage <= 256 ? 10 : 18;
  else if ((mode & 0x07) || t.bPreSortedList)
    s += 2;
  if (t.bProgramRepeat > 1) s *= t.bProgramRepeat;
  // The floor applies after the repeats and before the doubling. A base of 10 + 2 becomes 30, and
  // 60 when cell bit 0x02 is set.
  s = std::max<std::uint32_t>(s, 30);
  if (cell & 0x02) s *= 2;
  return s;
}

// Seconds for one read. D_ReadPages multiplies this by its block count, so 20 blocks at 10 s
// already reach the sender's 200 s limit.
std::uint32_t ReadTimeout(const sThrd& t) {
  if (!(t.bFlashOpt1 & 0x10)) return 10;
  return t.wMaxPage <= 256 ? 18 : 26;
}

// Marks the status stale once more than a second has passed since the last mark, then calls the
// callback whether or not it was marked. The callback receives the address of the status byte, so
// it can store a stop or pause code there, and D_SendCommand looks at the byte right afterwards.
void D_ReportProgress(sThrd& t) {
  const platform::Millis now = NowMillis(t);
  if (now - t.last_refresh > platform::Millis(1000)) {
    t.st.status |= sortstatus::kStaleBit;
    t.last_refresh = now;
  }
  if (t.progress_cb) t.progress_cb(t.bPortID, t.bIndex, &t.st.status, t.st.fraction);
}

namespace {

// Holds while the caller keeps the pause code, reporting every second. The byte goes
// back to 1 only when the caller ends the pause with a code that is not sticky.
void HoldWhilePaused(sThrd& t) {
  if (t.st.status != sortstatus::kPause) return;
  while (t.st.status == sortstatus::kPause) {
    // Uses env.clock without a null check; NewContext fills it in when the caller gave none. The
    // callback after each sleep gives the caller a chance to change the status and end the loop.
    t.env.clock->Sleep(platform::Millis(1000));
    if (t.progress_cb) t.progress_cb(t.bPortID, t.bIndex, &t.st.status, t.st.fraction);
  }
  // A sticky code has to survive here, because D_SendCommand tests for it next and drops the
  // engine command.
  if (!IsStickyStatus(t.st.status)) t.st.status = sortstatus::kDone;
}

// After a failed command: the status block tells a lost device from a controller error.
bool JudgeFailure(sThrd& t) {
  // The probe below goes through D_SendCommand itself. If it fails too, control comes back here,
  // and the guard ends the recursion.
  if (t.status_guard) return false;
  t.status_guard = true;
  // Starts as zeros, and D_ReadCtrlMem leaves it so when the probe fails. Both state bytes then
  // differ from 1, and an unanswered probe counts as a lost device.
  std::uint8_t block[kStatusBlockBytes] = {};
  D_ReadCtrlMem(t, t.addr.var_base, block, sizeof block);
  // This path returns with the guard still set, so later failures return false at once without
  // probing the device again.
  if (block[ctl::kRunning] != 1 || block[ctl::kReady] != 1) {
    S_Log(t, "Device No Found !!\n", kLogSteps);
    SetSortStatus(t, 1, sortstatus::kDeviceLost);
    return false;
  }
  t.status_guard = false;
  // The error flag is cleared on the controller before the status is set. In the other order the
  // sticky status would make D_SendCommand skip the write, and the flag would stay up.
  if (block[ctl::kErrorFlag] == 1) {
    const std::uint8_t zero = 0;
    D_WriteCtrlMem(t, static_cast<std::uint16_t>(t.addr.var_base + ctl::kErrorFlag), &zero, 1);
    SetSortStatus(t, 1, sortstatus::kControllerError);
  }
  // True means the device still answers, not that the command worked; t.last_command_failed
  // carries that.
  return true;
}

}  // namespace

// Sends the CDB the caller has built in t.cdb. True covers three cases: the command worked, it was
// skipped because of a sticky status, or it failed while the device still answers. In the last
// case t.last_command_failed is set, so a caller that needs the data must check both. After a
// failure t.cdb may hold the probe's command instead of the caller's.
bool D_SendCommand(sThrd& t, std::uint8_t direction, void* data, std::uint32_t sectors,
                   std::uint32_t timeout_seconds) {
  const bool engine_op = t.cdb[1] == kEngineOp;
  t.last_command_failed = false;
  // While exiting, progress is not reported and a sticky status no longer blocks engine commands,
  // so closing commands can still go out.
  if (!t.exiting) {
    D_ReportProgress(t);
    if (IsStickyStatus(t.st.status) && engine_op) return true;
  }
  HoldWhilePaused(t);
  // Tested again because the pause may have ended with a stop code.
  if (!t.exiting && IsStickyStatus(t.st.status) && engine_op) return true;

  t.spti.Direction = direction;
  t.spti.CdbLength = kCdbBytes;
  t.spti.Cdb = t.cdb;
  // For a CDB that starts E0 00, the sectors argument is passed on as a plain byte count; for
  // others it is multiplied by 512.
  t.spti.DataLength = (t.cdb[0] == kVendor && t.cdb[1] == 0x00) ? sectors : sectors * 512;
  t.spti.Data = data;
  // A timeout of 0 becomes 2 s, and larger values are cut to 200 s. A value of 1 passes through
  // unchanged.
  const std::uint32_t timeout = timeout_seconds == 0 ? kMinTimeout : std::min(timeout_seconds, kMaxTimeout);
  // The callback reports success with a nonzero value. With no callback set, the command takes the
  // failure path.
  if (t.cmd_cb && t.cmd_cb(t.handle, t.bIndex, &t.spti, static_cast<int>(timeout), t.bPortID) != 0) return true;

  // The flag is set after JudgeFailure, since the probe's own D_SendCommand resets it.
  const bool ok = JudgeFailure(t);
  t.last_command_failed = true;
  return ok;
}

// Erases count blocks from the given one. No data goes with the command, and the 120 s limit does
// not grow with count. A repeat of 0 is sent as 1.
bool D_EraseRange(sThrd& t, std::uint8_t blk_hi, std::uint8_t blk_lo, std::uint16_t count,
                  std::uint8_t /*unused*/, std::uint8_t repeat) {
  std::uint8_t* c = Begin(t, 0x21);
  c[6] = blk_hi;
  c[7] = blk_lo;
  Put16(c + 8, count);
  c[10] = repeat ? repeat : 1;
  return D_SendCommand(t, kSptiDataOut, t.data, 0, 120);
}

// Fills t.write_buf with the pattern, replacing what was there, and sends it. The sector count
// goes into both byte 4 and byte 15, and the timeout grows with the number of blocks.
bool D_ProgramPages(sThrd& t, std::uint8_t blk_hi, std::uint8_t blk_lo, std::uint16_t blocks,
                    std::uint16_t page, std::uint16_t pages, std::uint8_t p14, std::uint8_t sectors,
                    std::uint8_t mode) {
  const std::uint8_t* c = BlockRangeCdb(t, 0x22, sectors, mode, blk_hi, blk_lo, blocks, page, pages, p14, sectors);
  S_FillPattern(t, t.write_buf, sectors);
  return D_SendCommand(t, kSptiDataOut, t.write_buf, sectors, Times(ProgramTimeout(t, c[5], c[3]), blocks));
}

// Reads one result byte per item into t.data, with the item chosen by the mode bits. The result is
// true even after a failure, which shows up as 0xCC in the result bytes.
bool D_ReadPages(sThrd& t, std::uint8_t blk_hi, std::uint8_t blk_lo, std::uint16_t blocks,
                 std::uint16_t page, std::uint16_t pages, std::uint8_t p14, std::uint8_t p15,
                 std::uint8_t mode) {
  std::size_t bytes = 1;
  // The highest of the three bits wins. For 4 blocks, 128 pages and p15 = 32, bit 0x04 gives 4
  // bytes, 0x02 gives 512 and 0x01 gives 8192. With none set, one byte is expected.
  if (mode & 0x04) bytes = blocks;
  else if (mode & 0x02) bytes = std::size_t{blocks} * pages;
  else if (mode & 0x01) bytes = std::size_t{blocks} * pages * (p15 / 2);
  bytes = CappedBytes(bytes);
  const std::uint32_t sectors = SectorsOf(t, bytes);
  BlockRangeCdb(t, 0x23, sectors, mode, blk_hi, blk_lo, blocks, page, pages, p14, p15);
  // Clears results of earlier reads from the whole capped area, not just the part this reply
  // covers.
  std::memset(t.data, 0, kDataBufferCap);
  D_SendCommand(t, kSptiDataIn, t.data, sectors, Times(ReadTimeout(t), blocks));
  MarkFailedResults(t, bytes);
  return true;
}

bool D_ReadPageRetry(sThrd& t, std::uint8_t blk_hi, std::uint8_t blk_lo, std::uint16_t page,
                     std::uint8_t p14, std::uint8_t n, std::uint8_t mode, std::uint8_t p12) {
  // The extra sector is the status sector. For n = 16 that makes 17 sectors, or 18 on controller
  // 6, and the status is still looked for at n * 512.
  std::uint32_t sectors = std::uint32_t{n} + 1;
  if (Controller6(t) && (sectors & 1)) ++sectors;
  PageReadCdb(t, 0x24, sectors, mode, blk_hi, blk_lo, page, p12, p14, n);
  // The data buffer holds the whole transfer (the sectors and the status sector).
  std::memset(t.data, 0, std::min<std::size_t>((std::size_t{t.bMaxK} + 1) * 1024, kDataBufferBytes));
  const bool sent = D_SendCommand(t, kSptiDataIn, t.data, sectors, ReadTimeout(t));
  MarkFailedRetryRead(t, std::size_t{n} * 512);
  return sent;
}

// Sends the test block list as the data of one erase command; like D_EraseRange, it allows a fixed
// 120 s.
bool D_EraseBlockList(sThrd& t, std::uint8_t /*unused*/, std::uint8_t repeat) {
  std::uint8_t* c = Begin(t, 0x31);
  const std::uint8_t sectors = FixedSectors(t, 1);
  c[4] = sectors;
  c[10] = repeat > 1 ? repeat : 1;
  // Two sectors long because controller 6 transfers two, and zeroed so that the space behind the
  // list goes out as zeros.
  std::uint8_t buf[1024] = {};
  std::memcpy(buf, t.test_blocks, kTestBlockListBytes);
  return D_SendCommand(t, kSptiDataOut, buf, sectors, 120);
}

bool D_ProgramBlockList(sThrd& t, std::uint8_t p14, std::uint8_t sectors, std::uint8_t mode) {
  return SendProgramList(t, p14, sectors, mode, std::nullopt);
}

bool D_ProgramBlockListRepeat(sThrd& t, std::uint8_t p14, std::uint8_t sectors, std::uint8_t mode,
                              std::uint8_t repeat) {
  return SendProgramList(t, p14, sectors, mode, repeat);
}

// Uses operation 0x32, as D_ProgramBlockList does, but sends neither a list nor a pattern.
bool D_ReadBlockListResult(sThrd& t, std::uint8_t p6, std::uint8_t p7, std::uint8_t p14,
                           std::uint8_t p15, std::uint8_t flags) {
  std::size_t bytes = 0;
  // Data comes back only when bit 0x01 is set without 0x02 or 0x04. With bMaxSector 32 and
  // wMaxPage 256 that is 16 * 256 = 4096 bytes, or 8 sectors. Otherwise the command goes out with
  // no buffer and no sectors.
  if ((flags & 0x01) && !(flags & 0x06)) bytes = std::size_t{t.bMaxSector / 2u} * t.wMaxPage;
  bytes = CappedBytes(bytes);
  std::uint8_t* c = Begin(t, 0x32);
  const std::uint32_t sectors = bytes ? SectorsOf(t, bytes) : 0;
  c[4] = static_cast<std::uint8_t>(sectors);
  // Added, not ORed: 0x01 becomes 0x11. Callers must leave bit 0x10 clear in flags, or the sum
  // carries into bit 0x20.
  SetMode(t, static_cast<std::uint8_t>(flags + 0x10));
  c[6] = p6;
  c[7] = p7;
  c[14] = p14;
  c[15] = p15;
  if (bytes) std::memset(t.data, 0, kDataBufferCap);
  D_SendCommand(t, bytes ? kSptiDataIn : kSptiDataOut, bytes ? t.data : nullptr, sectors,
                ProgramTimeout(t, c[5], c[3]));
  return true;
}

bool D_ReadBlockList(sThrd& t, std::uint8_t p14, std::uint8_t p15, std::uint8_t mode,
                     std::uint32_t bytes, std::uint8_t p10, std::uint8_t p11) {
  std::uint8_t* c = Begin(t, 0x33);
  // A size of 0 asks for as much as the capped buffer holds. A failed read marks this whole size
  // with 0xCC, so the size passed in also sets how much is marked.
  const std::size_t want = bytes == 0 ? kDataBufferCap : CappedBytes(bytes);
  const std::uint32_t sectors = SectorsOf(t, want);
  c[4] = static_cast<std::uint8_t>(sectors);
  SetMode(t, mode);
  c[10] = p10;
  c[11] = p11;
  c[14] = p14;
  c[15] = p15;
  std::memset(t.data, 0, kDataBufferCap);
  const std::uint32_t timeout = (t.wMaxPage > 256 || (t.bFlashOpt1 & 0x10)) ? 50 : 30;
  D_SendCommand(t, kSptiDataIn, t.data, sectors, timeout);
  MarkFailedResults(t, want);
  return true;
}

// Sizes the reply from the page geometry, with no factor for blocks, and marks failed results as
// D_ReadPages does. As in D_ReadBlockListResult, flags must come without bit 0x10.
bool D_ReadBlockListPages(sThrd& t, std::uint8_t p6, std::uint8_t p7, std::uint8_t p14,
                          std::uint8_t p15, std::uint8_t flags, std::uint8_t p8, std::uint8_t p9) {
  std::size_t bytes = 1;
  // As in D_ReadPages, the highest bit wins. With wMaxPage 256 and bMaxSector 32 the sizes are 1,
  // 256 and 4096 bytes.
  if (flags & 0x04) bytes = 1;
  else if (flags & 0x02) bytes = t.wMaxPage;
  else if (flags & 0x01) bytes = std::size_t{t.bMaxSector / 2u} * t.wMaxPage;
  bytes = CappedBytes(bytes);
  std::uint8_t* c = Begin(t, 0x33);
  const std::uint32_t sectors = SectorsOf(t, bytes);
  c[4] = static_cast<std::uint8_t>(sectors);
  SetMode(t, static_cast<std::uint8_t>(flags + 0x10));
  c[6] = p6;
  c[7] = p7;
  c[8] = p8;
  c[9] = p9;
  c[14] = p14;
  c[15] = p15;
  std::memset(t.data, 0, kDataBufferCap);
  D_SendCommand(t, kSptiDataIn, t.data, sectors, ReadTimeout(t));
  MarkFailedResults(t, bytes);
  return true;
}

bool D_WriteRawPage(sThrd& t, std::uint8_t p6, std::uint8_t p7, std::uint8_t /*unused*/, std::uint8_t p15,
                    std::uint8_t mode, const std::uint8_t* source, std::uint8_t sectors) {
  std::uint8_t* c = Begin(t, 0x40);
  c[4] = sectors;
  SetMode(t, mode);
  c[6] = p6;
  c[7] = p7;
  c[15] = p15;
  const std::size_t n = std::size_t{sectors} * 512;
  // A null source sends what t.write_buf already holds. memmove is used because source may point
  // into that same buffer, and the copy stops at the buffer's end.
  if (source && source != t.write_buf) std::memmove(t.write_buf, source, std::min(n, kWriteBufferBytes));
  D_SendCommand(t, kSptiDataOut, t.write_buf, sectors, ProgramTimeout(t, c[5], c[3]));
  return true;
}

bool D_ReadRawPage(sThrd& t, std::uint8_t p6, std::uint8_t p7, std::uint16_t page, std::uint8_t p14,
                   std::uint8_t p15, std::uint8_t mode, std::uint8_t p12) {
  // The whole raw page (18,344 bytes on some parts) goes into the data buffer, which
  // holds it: this read is not capped.
  const std::size_t bytes = t.wPageSize & ~std::size_t{3};
  // The size was rounded down to a multiple of 4 above and is rounded up to sectors here: 18,344
  // bytes take 36 sectors. The clearing below covers those whole sectors.
  const std::uint32_t sectors = SectorsOf(t, bytes);
  PageReadCdb(t, 0x41, sectors, mode, p6, p7, page, p12, p14, p15);
  std::memset(t.data, 0, std::size_t{sectors} * 512);
  return D_SendCommand(t, kSptiDataIn, t.data, sectors, 2);
}

// Reads controller memory in 512-byte steps, so 1000 bytes go as chunks of 512 and 488. A failed
// chunk does not stop the later ones.
bool D_ReadCtrlMem(sThrd& t, std::uint16_t address, void* destination, std::size_t length) {
  const std::uint8_t per_chunk = FixedSectors(t, 1);
  std::vector<std::uint8_t> buf = TransferBuffer(t, length);
  bool failed = false;
  for (std::size_t off = 0; off < length; off += kChunk) {
    const std::uint16_t chunk = static_cast<std::uint16_t>(std::min(kChunk, length - off));
    MemoryChunkCdb(t, 0x10, static_cast<std::uint16_t>(address + off), chunk);
    // On controller 6 each transfer also fills the sector after its chunk, and the next chunk
    // overwrites it. Copying out right after each send takes just the chunk's own bytes.
    const bool sent = D_SendCommand(t, kSptiDataIn, buf.data() + off, per_chunk, 3);
    // A chunk whose read failed leaves the destination's bytes as the caller set them.
    if (!sent || t.last_command_failed) {
      failed = true;
      continue;
    }
    // A null destination performs the reads and drops the data. If a sticky status held the
    // command back, the sender still returned true, and the zeros of the fresh buffer are copied.
    if (destination) std::memcpy(static_cast<std::uint8_t*>(destination) + off, buf.data() + off, chunk);
  }
  // The caller learns of a failed chunk from the result and from the failure flag,
  // whichever chunk it was.
  t.last_command_failed = failed;
  return !failed;
}

// Writes controller memory in 512-byte steps, redirecting page-table writes to fit the
// controller's table. The result is true regardless, and t.last_command_failed speaks for the last
// chunk only, since each send resets it.
bool D_WriteCtrlMem(sThrd& t, std::uint16_t address, const void* source, std::size_t length) {
  const std::size_t table = t.addr.page_table_size;
  // A private copy, because the page-table case below changes bytes that the caller passed as
  // const.
  std::vector<std::uint8_t> src(static_cast<const std::uint8_t*>(source),
                                static_cast<const std::uint8_t*>(source) + length);
  // The page table of the controller is smaller than the engine's list: the count
  // moves to its last word and only the table goes out.
  if (table && address == t.addr.page_table && length == kPageListBytes && table != kPageListBytes) {
    // The count must be moved before the resize, which can cut off the place it came from.
    src[table - 2] = src[kPageListCountOffset];
    src[table - 1] = src[kPageListCountOffset + 1];
    src.resize(table);
    length = table;
  } else if (table && length == 2 && address == static_cast<std::uint16_t>(t.addr.page_table + kPageListCountOffset)) {
    // A write of the count alone has to land where the full-table write puts it. With the table at
    // 0x1800 and a size of 0x0800, that is 0x1FFE.
    address = static_cast<std::uint16_t>(t.addr.page_table + table - 2);
  }
  const std::uint8_t per_chunk = FixedSectors(t, 1);
  std::vector<std::uint8_t> buf = TransferBuffer(t, length);
  if (length) std::memcpy(buf.data(), src.data(), length);
  for (std::size_t off = 0; off < length; off += kChunk) {
    const std::uint16_t chunk = static_cast<std::uint16_t>(std::min(kChunk, length - off));
    MemoryChunkCdb(t, 0x11, static_cast<std::uint16_t>(address + off), chunk);
    D_SendCommand(t, kSptiDataOut, buf.data() + off, per_chunk, 3);
  }
  return true;
}

bool D_Init4Control(sThrd& t, std::uint8_t mode) {
  std::uint8_t sectors = 0;
  // Mode 1 sends 5 sectors, which SendModeOp raises to 6 on controller 6. Modes not listed here
  // transfer nothing, and mode 2 is the one that reads into t.data.
  if (mode == 1) sectors = 5;
  else if (mode == 2 || mode == 3 || mode == 6) sectors = 1;
  return SendModeOp(t, 0x00, mode, sectors, mode == 2 ? kSptiDataIn : kSptiDataOut);
}

bool D_SetMode(sThrd& t, std::uint8_t mode) {
  // Modes 0 and 2 send one sector from t.data, so its contents matter before the call; other modes
  // send no data.
  return SendModeOp(t, 0x78, mode, (mode == 0 || mode == 2) ? 1 : 0, kSptiDataOut);
}

bool D_WriteControlByte(sThrd& t, std::uint16_t offset, std::uint8_t value) {
  return D_WriteCtrlMem(t, static_cast<std::uint16_t>(t.addr.var_base + offset), &value, 1);
}

// Returns 0 when the read fails, so a caller that must tell this from a stored 0 has to look at
// t.last_command_failed.
std::uint8_t D_ReadControlByte(sThrd& t, std::uint16_t offset) {
  std::uint8_t v = 0;
  D_ReadCtrlMem(t, static_cast<std::uint16_t>(t.addr.var_base + offset), &v, 1);
  return v;
}

std::uint16_t S_GetBE16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

void S_PutBE16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

// Wraps modulo 2^32 on overflow, and an exponent of 0 gives 1 for any base.
std::uint32_t S_Power(std::uint32_t base, std::uint8_t exponent) {
  std::uint32_t r = 1;
  for (std::uint8_t i = 0; i < exponent; ++i) r *= base;
  return r;
}

// XOR leaves a 1 where the bytes differ, so 0xF0 against 0x0F gives 8. The cast is needed because
// XOR promotes to int, while std::popcount takes unsigned types.
int S_BitDiffCount(std::uint8_t a, std::uint8_t b) { return std::popcount(static_cast<std::uint8_t>(a ^ b)); }

// Converts between a list of big-endian 16-bit numbers and a bitmap. With direction 0, count is
// the number of list entries and is returned as is, duplicates included. Otherwise count is the
// number of bits to scan, and the result is the number of entries written, in ascending order.
int S_BitListConvert(std::uint8_t* list, std::uint8_t* bitmap, int count, int direction) {
  if (direction == 0) {
    for (int i = 0; i < count; ++i) {
      const std::uint16_t v = S_GetBE16(list + 2 * i);
      // The number 19 sets bit 3 of byte 2. Bits are ORed in, so the caller must clear the bitmap
      // first, and it needs 8192 bytes to take any 16-bit number.
      bitmap[(v / 8) % 8192] |= static_cast<std::uint8_t>(1u << (v % 8));
    }
    return count;
  }
  int n = 0;
  // The list needs two bytes for each set bit. Entries are 16 bits wide, so a count above 65536
  // would repeat numbers.
  for (int i = 0; i < count; ++i)
    if (bitmap[i / 8] & (1u << (i % 8))) S_PutBE16(list + 2 * n++, static_cast<std::uint16_t>(i));
  return n;
}

}  // namespace binsort
