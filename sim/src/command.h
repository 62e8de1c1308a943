// The pieces every command handler of the drive uses: the decoded command, the
// environment it runs in and the reply helpers.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/drive.h"
#include "sim/drive_state.h"
#include "sim/flash_layout.h"
#include "sim/init_behaviour.h"
#include "sim/scsi_target.h"
#include "sim/vendor_command.h"

namespace sim::detail {

struct CommandEnv {
  DriveState& state;
  DriveCounters& counters;
  const BehaviourRegistry& behaviours;
  std::chrono::steady_clock::time_point now;
  bool reenumerate = false;  // leave and come back on the port once the reply is out
  int unit = 0;              // the logical unit the host sent the command on
};

struct Command {
  std::span<const std::uint8_t> cdb;
  DataDirection direction = DataDirection::kNone;
  std::span<std::uint8_t> data;

  std::uint8_t b(std::size_t i) const { return i < cdb.size() ? cdb[i] : 0; }
  std::uint16_t be16(std::size_t i) const { return static_cast<std::uint16_t>((b(i) << 8) | b(i + 1)); }
  std::uint32_t be32(std::size_t i) const { return (std::uint32_t{be16(i)} << 16) | be16(i + 2); }
  std::size_t length() const { return cdb.size(); }
  std::uint8_t op() const { return b(1); }
};

using Handler = ScsiReply (*)(CommandEnv&, const Command&);

ScsiReply Good(std::uint32_t transferred = 0);
ScsiReply Check(Sense s);
ScsiReply NotCompleted();

// Sends `bytes` to the host buffer (which must hold them; any larger buffer keeps its
// tail) and counts them.
ScsiReply SendIn(CommandEnv& env, const Command& cmd, std::span<const std::uint8_t> bytes);
// The first `n` data-out bytes, or unset when the host sent fewer.
std::optional<std::span<const std::uint8_t>> TakeOut(CommandEnv& env, const Command& cmd, std::size_t n);
// A failed flash operation: out of range is a bad CDB field, a bad block `on_bad`.
ScsiReply FlashFailure(NandResult r, Sense on_bad);
// A failed transfer of user sectors: out of range, or MEDIUM ERROR (unrecovered
// read, write error).
ScsiReply UserIoFailure(UserIo r);

// Power-on state of the controller memory; boot into ROM or the swap code.
void PowerOnMemory(DriveState& state);
void BootController(DriveState& state);
void ClobberPortTag(DriveState& state);
// The security firmware the drive runs now (see sim/secure_lun.h); null when
// it runs none.
SecureLunConfig* SecurityFirmware(DriveState& state);
// True while `unit` is the locked secure LUN of that firmware.
bool SecureUnitLocked(DriveState& state, int unit);
// The controller back in its ROM: no init code runs, the flash is not reachable.
void EnterRom(DriveState& state);
// A K537 controller's start: its ROM runs, the flash is not reachable.
void BootK537Controller(DriveState& state);

// Handlers, by group.
ScsiReply HandleReadMemory(CommandEnv&, const Command&);
ScsiReply HandleWriteMemory(CommandEnv&, const Command&);
ScsiReply HandleReadMemoryDma(CommandEnv&, const Command&);
ScsiReply HandleWriteMemoryDma(CommandEnv&, const Command&);

ScsiReply HandleExecInitCode(CommandEnv&, const Command&);
ScsiReply HandleCmd04(CommandEnv&, const Command&);
ScsiReply HandleStartInitMain(CommandEnv&, const Command&);
ScsiReply HandleInitDg(CommandEnv&, const Command&);
// The sorting firmware (sorting_firmware.cc).
bool IsSortingOperation(const Command& cmd);
ScsiReply HandleSortingOp(CommandEnv&, const Command&);
// Its bad-column information header, op 0x78 (sorting_bad_columns.cc).
ScsiReply BadColumnInfo(CommandEnv&, const Command&);
// The raw page program and read, 0x40 and 0x41 (sorting_raw_pages.cc); null for
// another operation. A header of the bad-column information sets the columns ordinary
// reads skip.
Handler SortingRawPageHandler(std::uint8_t op);
void NoteBadColumnHeader(CommandEnv& env, std::span<const std::uint8_t> header);
// Op 0x78 mode 1: the sort clock of control byte 0x40 is taken (sorting_clock.cc).
ScsiReply SortingClockMode(CommandEnv&, const Command&);
void SetSortingErrorFlag(DriveState& state);
// Raw NAND cycles 0x05 and data byte reads 0x06 (sorting_read_param.cc); null for another operation.
Handler SortingRawNandHandler(std::uint8_t op);
// The registers the set-up of a sorting run reads, placed when the firmware starts.
void PlaceSortingRegisters(DriveState& state);
// A DMA write while the sorting firmware runs: a retry set at 0xD000 becomes its table.
void NoteSortingDmaWrite(DriveState& state, std::uint16_t address, std::span<const std::uint8_t> bytes);
// A retry-set load the sorting firmware refuses (its SLC block table check fails).
bool RefusesSortingDmaWrite(DriveState& state, std::uint16_t address, std::size_t bytes);
// The sorting firmware's flash operations (sorting_flash_ops.cc); null for another operation.
Handler SortingFlashHandler(std::uint8_t op);
// The pages the page table at 0x1800 marks, below the flash's pages per block.
std::vector<std::uint16_t> StoredTablePages(CommandEnv& env);
// After an erase (program false) or a program of `blocks`: when control byte 364 enables
// that kind, the status-fail bitmap at 0xA00 (sorting_status_fail.cc).
void NoteSortingStatusFails(CommandEnv& env, const std::vector<std::uint32_t>& blocks, bool program);
SortAccess SortingAccessOf(const Command& cmd);  // by the cell-mode byte 3
std::uint8_t SortingStrength(const DriveState& state);
// Its read retry (sorting_read_retry.cc): the handler of op 0x24 and of op 0x78 mode 2,
// null for another command; its variables placed at the start.
Handler SortingRetryHandler(const Command& cmd);
void PlaceReadRetryRegisters(DriveState& state);
// A page as the firmware reads it (forced item, normal reading, own retry); `retried`
// when the normal reading failed and its own retry tried items.
struct SortingPageRead {
  std::uint8_t result = 0;
  bool retried = false;
};
SortingPageRead ReadSortingPage(CommandEnv& env, std::uint32_t block, std::uint16_t page, std::uint8_t strength,
                                SortAccess access, std::span<std::uint8_t> frames);
// The status byte 0x162 after a list read: bit i = entry i needed an item (first 8).
void NoteRandRetryStatus(DriveState& state, const std::vector<bool>& retried);

ScsiReply HandleDeviceControl(CommandEnv&, const Command&);
ScsiReply HandleSwitchMode(CommandEnv&, const Command&);
ScsiReply HandleAccept(CommandEnv&, const Command&);
ScsiReply HandleSetFeature(CommandEnv&, const Command&);
ScsiReply HandleRecordMode(CommandEnv&, const Command&);
ScsiReply HandleTestUnitReady(CommandEnv&, const Command&);
// The LUNs the swap code serves (ops_lun.cc): READ CAPACITY, READ and WRITE
// of 10 bytes on the unit the command came on.
ScsiReply HandleReadCapacity(CommandEnv&, const Command&);
ScsiReply HandleRead10(CommandEnv&, const Command&);
ScsiReply HandleWrite10(CommandEnv&, const Command&);

// Where LUN `lun` of the PIA lies in the user LBA space.
struct LunExtent {
  std::uint32_t start = 0;
  std::uint32_t size = 0;
};
// LUN `lun` of the PIA the swap code booted with (of the CIS on flash for a
// fixed user space) when it lies in the user LBA space.
std::optional<LunExtent> LunExtentOf(DriveState& state, int lun);
ScsiReply HandleInquiry(CommandEnv&, const Command&);
ScsiReply HandleStartStopUnit(CommandEnv&, const Command&);

ScsiReply HandleGetFlashId(CommandEnv&, const Command&);
ScsiReply HandleGetBootInfo(CommandEnv&, const Command&);
ScsiReply HandleSetBootInfo(CommandEnv&, const Command&);
ScsiReply HandleReadBadColumn(CommandEnv&, const Command&);
ScsiReply HandleVolumeStatus(CommandEnv&, const Command&);
ScsiReply HandleGetStatus(CommandEnv&, const Command&);
ScsiReply HandleSecurity(CommandEnv&, const Command&);  // E0 33 (secure_lun.cc)
ScsiReply HandleReadCisInfo(CommandEnv&, const Command&);
ScsiReply HandleCmd43(CommandEnv&, const Command&);
ScsiReply HandleHardReset(CommandEnv&, const Command&);
ScsiReply HandleReadLba(CommandEnv&, const Command&);
ScsiReply HandleWriteLba(CommandEnv&, const Command&);

// Reads the spans and sends their data, then the status sector unless `raw`;
// `physical_first_frame` >= 0 adds the frame bytes of physical reads.
ScsiReply ReadSpansToHost(CommandEnv& env, const Command& cmd, const std::vector<PageSpan>& spans,
                          std::uint32_t data_bytes, int physical_first_frame, bool raw = false);
// The page span of a physical page command on `ce`: row cycles in CDB 4-6, the
// column in 9-10; unset when the row or the byte range lies outside the page.
std::optional<PageSpan> PhysicalRowSpan(const FlashProfile& profile, const FlashMap& map, std::uint8_t ce,
                                        const Command& cmd, std::uint32_t bytes, bool allow_spare);
// Programs the spans from the host's data, after the header sector when `with_header`.
ScsiReply WriteSpansFromHost(CommandEnv& env, const Command& cmd, const std::vector<PageSpan>& spans,
                             std::uint32_t data_bytes, bool with_header);

ScsiReply HandleEraseVxBlock(CommandEnv&, const Command&);
ScsiReply HandleEraseFsBlock(CommandEnv&, const Command&);
ScsiReply HandleReadVxPage(CommandEnv&, const Command&);
ScsiReply HandleWriteVxPage(CommandEnv&, const Command&);
ScsiReply HandleReadFsPage(CommandEnv&, const Command&);
ScsiReply HandleWriteFsPage(CommandEnv&, const Command&);
ScsiReply HandleReadPhysical(CommandEnv&, const Command&);
ScsiReply HandleWritePhysical(CommandEnv&, const Command&);
ScsiReply HandleMultiplane(CommandEnv&, const Command&);
// The K537 controller's own forms (k537_ops.cc).
ScsiReply HandleK537ReadMemory(CommandEnv&, const Command&);
ScsiReply HandleK537WriteMemory(CommandEnv&, const Command&);
ScsiReply HandleK537ReadMemoryDma(CommandEnv&, const Command&);
ScsiReply HandleK537WriteMemoryDma(CommandEnv&, const Command&);
ScsiReply HandleK537DeviceControl(CommandEnv&, const Command&);
ScsiReply HandleK537GetFlashId(CommandEnv&, const Command&);
ScsiReply HandleK537EraseVxBlock(CommandEnv&, const Command&);
ScsiReply HandleK537EraseFsBlock(CommandEnv&, const Command&);
ScsiReply HandleK537ReadVxPage(CommandEnv&, const Command&);
ScsiReply HandleK537WriteVxPage(CommandEnv&, const Command&);
ScsiReply HandleK537ReadFsPage(CommandEnv&, const Command&);
ScsiReply HandleK537WriteFsPage(CommandEnv&, const Command&);
ScsiReply HandleK537ReadPhysical(CommandEnv&, const Command&);
ScsiReply HandleK537WritePhysical(CommandEnv&, const Command&);
// E0 EE 12 (the init code's set-feature write) recorded; other E0 EE as HandleInitDg.
ScsiReply HandleK537InitDg(CommandEnv&, const Command&);

// The merge of the cache test (the compare command without a registered behaviour).
ScsiReply MergeSlcBlocks(CommandEnv&, const Command&);
// The controller's fixed test pattern of the multi-plane commands, whatever the mode
// byte asks: 0x55 in even bytes, 0xAA in odd ones; and the header it keeps per page.
std::vector<std::uint8_t> TestPattern(std::size_t bytes);
std::array<std::uint8_t, 8> TestPatternHeader(std::uint32_t page);

}  // namespace sim::detail
