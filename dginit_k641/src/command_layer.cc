// The engine's vendor commands: each method builds its command and sends it
// through the host's command callback; the memory splitter, the repeats of
// program and erase commands, the page-status accessors and the 5-cycle address.
#include <algorithm>
#include <cstring>

#include "dginit_common/command_sender.h"
#include "dginit_common/services.h"
#include "dginit_k641/dginit_k641.h"

namespace cdb = dginit_k641::cdb;

namespace {

// Turns each engine operation into a command block built by the cdb helpers and hands it to the
// shared sender in dginit_common, mostly through Send. Link supplies the callback, target, port
// and clock, and the sender's result goes back to the caller unchanged. Repeat counts for program
// and erase commands come from m_bProgramCnt and m_bEraseCnt, so setting those members affects
// later calls. The page-status accessors send nothing: they decode a status block that a page read
// has already returned.
constexpr int kCallbackTimeout = 5;

}  // namespace

// Built afresh for each command, so a change of callback, target or port takes effect with the
// next one.
dginit_common::CommandLink CDgInitK641::Link() const {
  return {m_pfnDgCmdCallback, m_dwUserData, m_bTarget, m_bPort, kCallbackTimeout, m_pClock};
}

// One pointer serves both directions: the command decides whether the buffer is filled or sent,
// and commands without data pass null.
int CDgInitK641::Send(const cdb::Command& c, const void* data, int repeat) {
  // A count of 0 still sends once: nothing is reported done that did not reach the drive.
  return dginit_common::Send(Link(), c, data, repeat);
}

int CDgInitK641::SendTwice(const cdb::Command& c, void* data) { return dginit_common::SendTwice(Link(), c, data); }

// Shared by ReadMemory and WriteMemory, which differ just in the op they pass.
int CDgInitK641::TransferMemory(std::uint8_t op, std::uint16_t address, std::uint8_t space, std::uint8_t* data,
                                std::uint16_t length) {
  return dginit_common::TransferMemory(Link(), op, address, space, data, length);
}

int CDgInitK641::ReadMemory(std::uint16_t address, std::uint8_t space, std::uint8_t* data, std::uint16_t length) {
  return TransferMemory(cdb::kReadMemory, address, space, data, length);
}

int CDgInitK641::WriteMemory(std::uint16_t address, std::uint8_t space, const std::uint8_t* data,
                             std::uint16_t length) {
  // The shared path takes a writable pointer because reads store through it; for this op the
  // buffer is the source.
  return TransferMemory(cdb::kWriteMemory, address, space, const_cast<std::uint8_t*>(data), length);
}

// The buffer must hold sectors * 512 bytes. Callers that want the page status ask for one sector
// more than the page has and find it behind the data; they treat a result of 0 as a failed read.
int CDgInitK641::ReadVXPageData(const _VX_MODE_ADDRESS_K641* a, std::uint8_t option, std::uint8_t* data,
                                std::uint8_t sectors) {
  return Send(cdb::VXPage(cdb::kReadVX, *a, option, sectors), data);
}

// The whole command is repeated m_bProgramCnt times, with 0 counting as one.
int CDgInitK641::WriteVXPageData(const _VX_MODE_ADDRESS_K641* a, std::uint8_t option, std::uint8_t* data,
                                 std::uint8_t sectors) {
  return Send(cdb::VXPage(cdb::kWriteVX, *a, option, sectors), data, m_bProgramCnt);
}

int CDgInitK641::ReadFSPageData(const _FS_MODE_ADDRESS_K641* a, std::uint8_t mode, std::uint8_t option,
                                std::uint8_t* data, std::uint8_t sectors) {
  return Send(cdb::FSPage(cdb::kReadFS, *a, mode, option, sectors), data);
}

// Repeats like the VX write, but the command carries a mode byte besides the option.
int CDgInitK641::WriteFSPageData(const _FS_MODE_ADDRESS_K641* a, std::uint8_t mode, std::uint8_t option,
                                 std::uint8_t* data, std::uint8_t sectors) {
  return Send(cdb::FSPage(cdb::kWriteFS, *a, mode, option, sectors), data, m_bProgramCnt);
}

// The special mode wins over an SLC request. With slc 1 and no special mode, the SLC flag is sent
// while m_bED38LCErase is 0; otherwise the flags stay 0 and a plain erase goes out.
int CDgInitK641::EraseVXBlock(const _VX_MODE_ADDRESS_K641* a, std::uint8_t slc) {
  std::uint8_t flags = 0;
  if (m_bSpecialEraseMode)
    flags = cdb::kEraseVXSpecial;
  else if (slc != 0 && m_bED38LCErase == 0)
    flags = cdb::kEraseVXSlc;
  // N28 flash needs its own opcode; the flags are chosen the same way for both.
  const std::uint8_t op = DoCheckN28Flash() ? cdb::kEraseVXN28 : cdb::kEraseVX;
  return Send(cdb::EraseVX(op, *a, flags), nullptr, m_bEraseCnt);
}

// Picks its flags by the same priority as EraseVXBlock, from the FS set, and has one opcode for
// all flash.
int CDgInitK641::EraseFSBlock(const _FS_MODE_ADDRESS_K641* a, int slc) {
  std::uint8_t flags = 0;
  if (m_bSpecialEraseMode)
    flags = cdb::kEraseFSSpecial;
  else if (slc != 0 && m_bED38LCErase == 0)
    flags = cdb::kEraseFSSlc;
  return Send(cdb::EraseFS(*a, flags), nullptr, m_bEraseCnt);
}

int CDgInitK641::WritePhysicalCycleAddressData(std::uint8_t low, std::uint8_t flag, std::uint8_t mode,
                                               std::uint8_t option, _st5Cycle_K641 c, std::uint8_t* data,
                                               std::uint8_t sectors) {
  return Send(cdb::PhysicalCycle(cdb::kWritePhysical, low, flag, mode, option, c, sectors), data, m_bProgramCnt);
}

// Unlike the other page reads, this one also takes its repeat count from m_bProgramCnt, so raising
// that count repeats the read as well.
int CDgInitK641::ReadPhysicalCycleAddressData(std::uint8_t low, std::uint8_t flag, std::uint8_t mode,
                                              std::uint8_t option, _st5Cycle_K641 c, std::uint8_t* data,
                                              std::uint8_t sectors) {
  return Send(cdb::PhysicalCycle(cdb::kReadPhysical, low, flag, mode, option, c, sectors), data, m_bProgramCnt);
}

// This and the next two commands carry a start and a count and move no data, hence the null
// buffer; they differ just in the opcode.
int CDgInitK641::VxMultiplaneReadBlockCommand(const _VX_MODE_ADDRESS_K641* a, std::uint8_t mode,
                                              std::uint16_t start, std::uint16_t count) {
  return Send(cdb::Multiplane(cdb::kMultiplaneRead, *a, mode, start, count), nullptr);
}

int CDgInitK641::VxMultiplaneWriteBlockCommand(const _VX_MODE_ADDRESS_K641* a, std::uint8_t mode,
                                               std::uint16_t start, std::uint16_t count) {
  return Send(cdb::Multiplane(cdb::kMultiplaneWrite, *a, mode, start, count), nullptr);
}

int CDgInitK641::VxMultiplaneWriteReadTestCommand(const _VX_MODE_ADDRESS_K641* a, std::uint8_t mode,
                                                  std::uint16_t start, std::uint16_t count) {
  return Send(cdb::Multiplane(cdb::kMultiplaneWriteRead, *a, mode, start, count), nullptr);
}

int CDgInitK641::ReadBadColumn(std::uint8_t ce, std::uint8_t planes, std::uint8_t p3, std::uint16_t w1,
                               std::uint16_t w2, std::uint8_t* data, std::uint8_t sectors) {
  return Send(cdb::ReadBadColumn(ce, planes, p3, w1, w2, sectors), data);
}

// The pattern must point to six bytes: as a parameter the array is a plain pointer, so the
// compiler does not check its length.
int CDgInitK641::InitCompareCommand(std::uint8_t p1, std::uint8_t p2, std::uint8_t p3, std::uint8_t* data,
                                    std::uint8_t sectors, const std::uint8_t pattern[6]) {
  return Send(cdb::InitCompare(p1, p2, p3, sectors, pattern), data);
}

// The last argument is ignored here and in WriteMemoryByDMA; the sector count alone sets the
// length.
int CDgInitK641::ReadMemoryByDMA(std::uint16_t address, std::uint8_t* data, std::uint8_t sectors, std::uint16_t) {
  return Send(cdb::Dma(cdb::kReadDma, address, sectors), data);
}

int CDgInitK641::WriteMemoryByDMA(std::uint16_t address, std::uint8_t* data, std::uint8_t sectors, std::uint16_t) {
  return Send(cdb::Dma(cdb::kWriteDma, address, sectors), data);
}

int CDgInitK641::DoExcuteInitCode(const std::uint8_t* code, std::uint16_t address, std::uint8_t sectors) {
  return Send(cdb::ExecInitCode(address, sectors), code);
}

int CDgInitK641::GetBootInfo(std::uint8_t sectors, std::uint8_t* data) {
  return Send(cdb::BootInfo(cdb::kGetBootInfo, sectors), data);
}

// Goes to the shared SetBootInfo rather than through Send, so changes made in Send do not reach
// it.
int CDgInitK641::SetBootInfo(std::uint8_t sectors, const std::uint8_t* data) {
  return dginit_common::SetBootInfo(Link(), sectors, data);
}

// The reply goes to a zeroed local buffer first, so a null out is allowed. Otherwise out must have
// room for 512 bytes: all of them are copied even when the command fails, so check the result
// before using them.
int CDgInitK641::DoGetFlashID(std::uint8_t* out, int alternate) {
  std::array<std::uint8_t, 512> reply{};
  const int result = Send(cdb::FlashId(alternate != 0), reply.data());
  if (out != nullptr) std::copy(reply.begin(), reply.end(), out);
  return result;
}

int CDgInitK641::DoJumpROM(std::uint8_t code, std::uint8_t argument) {
  return Send(cdb::JumpROM(code, argument), nullptr);
}

int CDgInitK641::DoJumpAddress(std::uint8_t code, std::uint16_t address) {
  return Send(cdb::JumpAddress(code, address), nullptr);
}

int CDgInitK641::DoJumpED3CopyBackCmd(std::uint8_t code, std::uint16_t address, std::uint8_t p3, std::uint16_t w4,
                                      std::uint16_t w5, std::uint16_t w6, std::uint16_t w7) {
  return Send(cdb::JumpED3CopyBack(code, address, p3, w4, w5, w6, w7), nullptr);
}

int CDgInitK641::ResetFlashCmd(std::uint8_t argument) { return Send(cdb::ResetFlash(argument), nullptr); }
int CDgInitK641::DoInitDGCmd() { return Send(cdb::InitDG(), nullptr); }
int CDgInitK641::PreSetReadRetry() { return Send(cdb::PreSetReadRetry(), nullptr); }
int CDgInitK641::DoExecuteReadRetryCmd(std::uint8_t a, std::uint8_t b) { return Send(cdb::ReadRetryStep(a, b), nullptr); }

// n is the number of parameter bytes that belong to params; they travel inside the command, not as
// a data phase.
int CDgInitK641::SetFeature_InitMain(std::uint8_t p1, std::uint8_t p2, const std::uint8_t* params, std::uint8_t n,
                                     std::uint8_t p5, std::uint8_t p6) {
  return Send(cdb::SetFeature(p1, p2, params, n, p5, p6), nullptr);
}

int CDgInitK641::SetHynixBootingMode() { return Send(cdb::HynixBooting(), nullptr); }
int CDgInitK641::SetHynixTLCMode() { return Send(cdb::HynixTLC(), nullptr); }
int CDgInitK641::HardReset_FDh(std::uint8_t* out) { return Send(cdb::HardReset(), out); }

// Byte 29 holds two results, one in each half: 0x30 reports a decode failure but not all-one, and
// 0x31 reports both.
int CDgInitK641::VXPageReadStatusInfo_IsAllOne(const std::uint8_t* s) { return (s[29] & 0x0F) != 0; }
int CDgInitK641::VXPageReadStatusInfo_ECCDecodeFail(const std::uint8_t* s) { return (s[29] & 0xF0) != 0; }
int CDgInitK641::VXPageReadStatusInfo_IsUnhealth(const std::uint8_t* s) { return (s[30] & 0x0F) != 0; }
std::uint8_t CDgInitK641::VXPageReadStatusInfo_GetMaxBitErrorCount(const std::uint8_t* s) { return s[31]; }

// Finds the highest error count among the frames not excluded by the bitmap. The status must reach
// at least byte 159 when 32 frames are asked for. If no frame counts, the result is 0.
void CDgInitK641::GetExtendedBitErrorCounts(const std::uint8_t* status, int frames, std::uint8_t* out) {
  if (out == nullptr) return;
  constexpr int kBitmapFrames = 160;  // bits of bytes 108-127
  constexpr int kCountFrames = 32;    // counts at 128-159
  std::uint8_t most = 0;
  // The smaller table sets the limit, so frames past 32 are ignored, and a count of 0 or less
  // skips the loop.
  for (int i = 0; i < std::min({frames, kBitmapFrames, kCountFrames}); ++i) {
    // Frame 10 is bit 2 of byte 109, and its count is at byte 138. A set bit keeps the frame out
    // of the maximum.
    const bool excluded = (status[108 + i / 8] >> (i % 8)) & 1;
    if (!excluded) most = std::max(most, status[128 + i]);
  }
  *out = most;
}

int CDgInitK641::SetPageNumberIn5CycleAddressForNormalPlaneMode(_st5Cycle_K641* c, std::uint16_t page) const {
  // A null address is passed on as a null byte pointer, not dereferenced here. The lambda just
  // logs the bit number it is given; the result comes from the shared helper.
  return dginit_common::SetPageNumberIn5Cycle(c == nullptr ? nullptr : c->c, bPageBitNumber, page, [this](unsigned b) {
    DbgTcharPrint(u"[SetPageNumberIn5CycleAddressForNormalPlaneMode] cannot support bPageBitNumber=%d, too many "
                  u"pages per block!\n",
                  b);
  });
}
