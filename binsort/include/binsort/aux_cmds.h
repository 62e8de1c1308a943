// Small device routines on the command layer: leaving init-4, loading a read-retry
// set from the retry file, NAND commands and the feature-0x10 scripts, the sorting
// ECC and page-bitmap control bytes, and the engine's buffer allocator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "binsort/context.h"

namespace binsort {

inline constexpr std::uint16_t kCtlExit = 0x0D;
inline constexpr std::uint16_t kCtlPageBitmap = 0x17F;  // flag byte and a 128-byte bitmap
inline constexpr std::uint32_t kRetrySetBytes = 0x4000;
inline constexpr std::uint32_t kRetrySentFrom = 4096;    // the controller gets bytes 4096..16383
inline constexpr std::uint8_t kRetrySectors = 24;

// Ends init-4 on the controller and turns a stop into 0x91 and a lost device into
// 0x93 (each reported with fraction 0.0); 0x94 is reported too.
void C_ExitInit4(sThrd& t);
// The retry file named by the options, under the host folder; unset when the name is
// not a safe relative name (NUL within its 48 bytes, no drive, no leading separator,
// no ".." part).
std::optional<std::filesystem::path> C_RetryFilePath(const sThrd& t);
// 1 = sent (or not needed with the variant flag), 0 = no usable file or the send failed.
int C_LoadRetrySet(sThrd& t, std::uint8_t set, std::uint32_t set_size);
bool C_NandCmd(sThrd& t, const std::uint8_t bytes[6]);
bool C_SetFeature10(sThrd& t, std::uint8_t value);
bool C_GetFeature10(sThrd& t, std::uint8_t out[4]);
void C_ReadSortingEcc(sThrd& t, std::uint8_t* out);
void C_WritePageBitmap(sThrd& t, const std::uint8_t bitmap[128], std::uint8_t flag);

// count x unit bytes (unit 1, 2 or 4), copied from `source` or zero-filled. On failure:
// status 0x8D, a progress report, and null: the caller ends its step.
void* C_Alloc(sThrd& t, const void* source, std::size_t count, std::size_t unit);
void C_FreeArray(void* buffer, void** array, std::size_t count);

}  // namespace binsort
