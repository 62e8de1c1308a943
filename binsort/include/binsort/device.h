// The device command and progress layer: every vendor operation leaves as a 16-byte
// CDB through the run's command callback; progress reports and the stop and pause
// requests travel through the progress callback and the run's status byte.
//
// After a stop, a lost device, a controller error or the ready/busy failure (the
// sticky status codes) no engine command is sent: each reports success at once, so
// the run unwinds through its last steps without device traffic.
#pragma once

#include <cstddef>
#include <cstdint>

#include "binsort/context.h"

namespace binsort {

// Calls the progress callback; sets bit 6 of the status first when more than 1000 ms
// have passed since the last time it did so.
void D_ReportProgress(sThrd& t);

// Sends the CDB in t.cdb with `sectors` sectors of `data` (bytes for E0 00). Returns
// success; see the command rules above for what counts as success.
bool D_SendCommand(sThrd& t, std::uint8_t direction, void* data, std::uint32_t sectors,
                   std::uint32_t timeout_seconds);

// Time-out rules of the program and read operations (seconds, before the wrapper
// multiplies by its block count). `cell` is the cell-mode byte of the CDB.
std::uint32_t ProgramTimeout(const sThrd& t, std::uint8_t mode, std::uint8_t cell);
std::uint32_t ReadTimeout(const sThrd& t);
// Byte 3 of the engine's CDBs.
std::uint8_t CellModeByte(const sThrd& t);

// The operation wrappers (blk = block number, high then low byte).
bool D_EraseRange(sThrd& t, std::uint8_t blk_hi, std::uint8_t blk_lo, std::uint16_t count,
                  std::uint8_t unused, std::uint8_t repeat);
bool D_ProgramPages(sThrd& t, std::uint8_t blk_hi, std::uint8_t blk_lo, std::uint16_t blocks,
                    std::uint16_t page, std::uint16_t pages, std::uint8_t p14, std::uint8_t sectors,
                    std::uint8_t mode);
bool D_ReadPages(sThrd& t, std::uint8_t blk_hi, std::uint8_t blk_lo, std::uint16_t blocks,
                 std::uint16_t page, std::uint16_t pages, std::uint8_t p14, std::uint8_t p15,
                 std::uint8_t mode);
bool D_ReadPageRetry(sThrd& t, std::uint8_t blk_hi, std::uint8_t blk_lo, std::uint16_t page,
                     std::uint8_t p14, std::uint8_t n, std::uint8_t mode, std::uint8_t p12);
bool D_EraseBlockList(sThrd& t, std::uint8_t unused, std::uint8_t repeat);
bool D_ProgramBlockList(sThrd& t, std::uint8_t p14, std::uint8_t sectors, std::uint8_t mode);
bool D_ProgramBlockListRepeat(sThrd& t, std::uint8_t p14, std::uint8_t sectors, std::uint8_t mode,
                              std::uint8_t repeat);
bool D_ReadBlockListResult(sThrd& t, std::uint8_t p6, std::uint8_t p7, std::uint8_t p14,
                           std::uint8_t p15, std::uint8_t flags);
bool D_ReadBlockList(sThrd& t, std::uint8_t p14, std::uint8_t p15, std::uint8_t mode,
                     std::uint32_t bytes, std::uint8_t p10, std::uint8_t p11);
bool D_ReadBlockListPages(sThrd& t, std::uint8_t p6, std::uint8_t p7, std::uint8_t p14,
                          std::uint8_t p15, std::uint8_t flags, std::uint8_t p8, std::uint8_t p9);
bool D_WriteRawPage(sThrd& t, std::uint8_t p6, std::uint8_t p7, std::uint8_t unused, std::uint8_t p15,
                    std::uint8_t mode, const std::uint8_t* source, std::uint8_t sectors);
bool D_ReadRawPage(sThrd& t, std::uint8_t p6, std::uint8_t p7, std::uint16_t page, std::uint8_t p14,
                   std::uint8_t p15, std::uint8_t mode, std::uint8_t p12);
// Controller memory in chunks of 512 bytes. False (and the failure flag set) when a
// chunk's read failed; that chunk's destination bytes are left as they were.
bool D_ReadCtrlMem(sThrd& t, std::uint16_t address, void* destination, std::size_t length);
bool D_WriteCtrlMem(sThrd& t, std::uint16_t address, const void* source, std::size_t length);
bool D_Init4Control(sThrd& t, std::uint8_t mode);
bool D_SetMode(sThrd& t, std::uint8_t mode);

// One byte of the init-4 variable area (control byte n) read and written.
bool D_WriteControlByte(sThrd& t, std::uint16_t offset, std::uint8_t value);
std::uint8_t D_ReadControlByte(sThrd& t, std::uint16_t offset);

// Small shared routines.
std::uint16_t S_GetBE16(const std::uint8_t* p);
void S_PutBE16(std::uint8_t* p, std::uint16_t v);
std::uint32_t S_Power(std::uint32_t base, std::uint8_t exponent);
int S_BitDiffCount(std::uint8_t a, std::uint8_t b);
// Direction 0: sets the bit of each of the first `count` list entries (byte index
// modulo 8192); direction 1: writes the numbers of the set bits among the first
// `count` bits into the list and returns how many.
int S_BitListConvert(std::uint8_t* list, std::uint8_t* bitmap, int count, int direction);

// Test data and page tables of the program operations.
void S_FillPattern(sThrd& t, std::uint8_t* buffer, std::uint32_t sectors);
// The page bitmap of a list (table-size buffer, count big-endian in its last word).
void S_BuildPageTable(const sThrd& t, const std::uint8_t* list, std::uint8_t* table);
void S_WritePageList(sThrd& t, const std::uint8_t* list, std::size_t size);
void S_WritePageRange(sThrd& t, std::uint16_t first, std::uint16_t count);

}  // namespace binsort
