// The engine's vendor commands: each method builds its command and sends it
// through the host's command callback (time-out 300) with the repeats of page
// writes and erases; memory goes in 64-byte pieces (dginit_common/command_sender.h).
#include <algorithm>
#include <array>
#include <bit>

#include "dginit_common/command_sender.h"
#include "dginit_k537/dginit_k537.h"

namespace cdb = dginit_k537::cdb;

namespace {

// EraseFSBlock saves this controller byte, writes 1 to it and puts the saved value back after the
// erase.
constexpr std::uint16_t kEraseOptionAddress = 0xC845;  // memory kind 2
constexpr std::uint8_t kEraseOptionSpace = 2;
constexpr std::uint8_t kEraseOptionBit = 0x10;
constexpr std::uint8_t kWorkAroundIdBit = 0x20;    // the flash of the ID below
constexpr std::uint8_t kWorkAroundModeBit = 0x40;  // FS card mode 1
constexpr std::uint8_t kWorkAroundFlashId[6] = {0x45, 0x4C, 0x98, 0xA3, 0x76, 0x51};  // BootInfo bytes 1-6
// A set bit in this boot info byte stands for one CE, so CeCount turns 0x0F into 4.
constexpr std::size_t kCeMapByte = 16;

}  // namespace

// The link is put together anew at each call from the current members, so a changed target, port
// or callback takes effect with the next command.
dginit_common::CommandLink CDgInitK537::Link() const {
  return {m_pfnCmdCallback, m_dwUserData, m_bTarget, m_bPortNum, dginit_k537::kCallbackTimeout, m_pClock};
}

// Callers that leave out repeat get the default declared in the header. The erases and jumps pass
// null for data, as they carry no buffer.
int CDgInitK537::Send(const cdb::Command& c, const void* data, int repeat) {
  // A count of 0 still sends once: nothing is reported done that did not reach the drive.
  return dginit_common::Send(Link(), c, data, repeat);
}

// Gives 0 without boot info, so a block count multiplied by it, as in BadBlockBitmapOf, comes out
// as 0 too.
std::uint8_t CDgInitK537::CeCount() const {
  return m_pBootInfo == nullptr ? 0 : static_cast<std::uint8_t>(std::popcount(m_pBootInfo[kCeMapByte]));
}

int CDgInitK537::WritePhysicalCycleAddressData(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d,
                                               _st5Cycle_K537 address, std::uint8_t* data, std::uint8_t sectors) {
  return Send(cdb::PhysicalCycle(cdb::kWritePhysical, a, b, c, d, address, sectors), data, m_bCmdRepeatCnt);
}

// This read is sent with m_bCmdRepeatCnt as the page writes are, while ReadFSPageData and
// ReadVXPageData go out with the default repeat.
int CDgInitK537::ReadPhysicalCycleAddressData(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d,
                                              _st5Cycle_K537 address, std::uint8_t* data, std::uint8_t sectors) {
  return Send(cdb::PhysicalCycle(cdb::kReadPhysical, a, b, c, d, address, sectors), data, m_bCmdRepeatCnt);
}

int CDgInitK537::ReadBadColumn(std::uint8_t ce_group, std::uint8_t fs_planes, std::uint8_t mode, std::uint16_t first,
                               std::uint16_t second, std::uint8_t* data, std::uint8_t sectors) {
  return Send(cdb::ReadBadColumn(ce_group, fs_planes, mode, first, second, sectors), data);
}

int CDgInitK537::WriteFSPageData(const _FS_MODE_ADDRESS_K537* a, std::uint8_t ce, std::uint8_t mode,
                                 std::uint8_t* data, std::uint8_t sectors, int) {
  return Send(cdb::FSPage(cdb::kWriteFS, *a, ce, mode, sectors), data, m_bCmdRepeatCnt);
}

int CDgInitK537::ReadFSPageData(const _FS_MODE_ADDRESS_K537* a, std::uint8_t ce, std::uint8_t mode,
                                std::uint8_t* data, std::uint8_t sectors) {
  return Send(cdb::FSPage(cdb::kReadFS, *a, ce, mode, sectors), data);
}

int CDgInitK537::WriteVXPageData(const _VX_MODE_ADDRESS_K537* a, std::uint8_t mode, std::uint8_t* data,
                                 std::uint8_t sectors) {
  return Send(cdb::VXPage(cdb::kWriteVX, *a, mode, sectors), data, m_bCmdRepeatCnt);
}

int CDgInitK537::ReadVXPageData(const _VX_MODE_ADDRESS_K537* a, std::uint8_t mode, std::uint8_t* data,
                                std::uint8_t sectors) {
  return Send(cdb::VXPage(cdb::kReadVX, *a, mode, sectors), data);
}

int CDgInitK537::WriteMemory(std::uint16_t address, std::uint8_t kind, const std::uint8_t* data,
                             std::uint16_t length) {
  // The shared transfer serves both directions and takes a non-const pointer, hence the cast; the
  // command code sets the direction.
  return dginit_common::TransferMemory(Link(), cdb::kWriteMemory, address, kind, const_cast<std::uint8_t*>(data),
                                       length);
}

int CDgInitK537::ReadMemory(std::uint16_t address, std::uint8_t kind, std::uint8_t* data, std::uint16_t length) {
  return dginit_common::TransferMemory(Link(), cdb::kReadMemory, address, kind, data, length);
}

int CDgInitK537::WriteMemoryByDMA(std::uint16_t address, const std::uint8_t* data, std::uint8_t kind,
                                  std::uint16_t length) {
  // The whole length goes out in one command, without the split into pieces that WriteMemory gets
  // from TransferMemory.
  return Send(cdb::WriteDma(address, kind, length), data);
}

int CDgInitK537::ReadMemoryByDMA(std::uint16_t address, std::uint8_t* data, std::uint8_t sectors, std::uint16_t) {
  return Send(cdb::Dma(cdb::kReadDma, address, sectors), data);
}

int CDgInitK537::EraseVXBlock(const _VX_MODE_ADDRESS_K537* a, std::uint8_t option) {
  // Mode 9 needs both a nonzero option and m_bDisableEraseOption at 0; otherwise the erase runs in
  // mode 8.
  const std::uint8_t mode = option != 0 && m_bDisableEraseOption == 0 ? 9 : 8;
  return Send(cdb::EraseVX(*a, mode), nullptr, m_bRepeatEraseCount);
}

std::uint8_t CDgInitK537::FsEraseMode(const _FS_MODE_ADDRESS_K537& a, int option) const {
  // The plane sits above the CE from bit 2 on: plane 1 and CE 2 give 0x06, and 0x16 once the
  // option bit is added.
  auto mode = static_cast<std::uint8_t>((a.bPlane << 2) | a.bCE);
  if (option != 0 && m_bDisableEraseOption == 0) mode |= kEraseOptionBit;
  // Both flags must be set and boot info present for a work-around. The two bits exclude each
  // other: a matching flash ID takes the ID bit, and the card mode is looked at only when the ID
  // differs.
  if (m_bWorkAroundErase != 0 && m_bWorkAroundErasing != 0 && m_pBootInfo != nullptr) {
    if (std::equal(std::begin(kWorkAroundFlashId), std::end(kWorkAroundFlashId), m_pBootInfo + 1))
      mode |= kWorkAroundIdBit;
    else if (m_pFSCardMode != nullptr && (m_pFSCardMode[0] & 0x07) == 1)
      mode |= kWorkAroundModeBit;
  }
  return mode;
}

int CDgInitK537::EraseFSBlock(const _FS_MODE_ADDRESS_K537* a, int option) {
  const cdb::Command erase = cdb::EraseFS(*a, FsEraseMode(*a, option));
  // Without the option, or while m_bErasingAll is set, the erase goes out alone and the memory
  // read and the two writes around it are spared.
  if (option == 0 || m_bErasingAll != 0) return Send(erase, nullptr, m_bRepeatEraseCount);
  // The erase option is switched on in controller memory for this erase only.
  std::uint8_t saved = 0;
  // Without the old value nothing could be put back, so a failed read ends here with 0, before the
  // byte is changed or the block erased.
  if (!ReadMemory(kEraseOptionAddress, kEraseOptionSpace, &saved, 1)) return 0;
  const std::uint8_t on = 1;
  WriteMemory(kEraseOptionAddress, kEraseOptionSpace, &on, 1);
  const int result = Send(erase, nullptr, m_bRepeatEraseCount);
  // The saved value goes back whether or not the erase succeeded, and the caller gets the result
  // of the erase itself.
  WriteMemory(kEraseOptionAddress, kEraseOptionSpace, &saved, 1);
  return result;
}

// The reply lands in a zeroed local sector, so the command has a buffer even when out is null. A
// non-null out needs room for kSectorBytes bytes.
int CDgInitK537::DoGetFlashID(std::uint8_t* out, int all_ce) {
  std::array<std::uint8_t, cdb::kSectorBytes> reply{};
  const int result = Send(cdb::FlashId(all_ce != 0, CeCount()), reply.data());
  // The copy is made after a failed command as well, so callers have to check the result before
  // they use out.
  if (out != nullptr) std::copy(reply.begin(), reply.end(), out);
  return result;
}

int CDgInitK537::DoJumpROM(std::uint8_t mode) { return Send(cdb::JumpROM(mode, 0), nullptr); }

int CDgInitK537::DoJumpAddress(std::uint8_t mode, std::uint16_t address) {
  return Send(cdb::JumpAddress(mode, address), nullptr);
}

int CDgInitK537::DoExcuteInitCode(const std::uint8_t* code, std::uint16_t address, std::uint8_t sectors) {
  return Send(cdb::ExecInitCode(address, sectors), code);
}

int CDgInitK537::DoJumpED3CopyBackCmd(std::uint8_t mode, std::uint16_t address, std::uint8_t b, std::uint16_t w1,
                                      std::uint16_t w2, std::uint16_t w3, std::uint16_t w4) {
  return Send(cdb::JumpED3CopyBack(mode, address, b, w1, w2, w3, w4), nullptr);
}

int CDgInitK537::GetBootInfo(std::uint8_t sectors, std::uint8_t* data) {
  return Send(cdb::BootInfo(cdb::kGetBootInfo, sectors), data);
}

int CDgInitK537::SetBootInfo(std::uint8_t sectors, const std::uint8_t* data) {
  return dginit_common::SetBootInfo(Link(), sectors, data);
}

int CDgInitK537::PreSetReadRetry() { return Send(cdb::PreSetReadRetry(), nullptr); }

int CDgInitK537::DoInitDGCmd() { return Send(cdb::InitDG(), nullptr); }

// Counts the entries before the first 0xFF: {0, 1, 0xFF, 3} gives 2, and the 3 is not counted. The
// limit is tested before the byte is read, so a list without 0xFF gives 4 and nothing past the
// fourth byte is touched.
std::uint8_t CDgInitK537::GetCeGroupNum(const std::uint8_t* four) {
  std::uint8_t n = 0;
  while (n < 4 && four[n] != 0xFF) ++n;
  return n;
}
