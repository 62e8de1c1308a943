// The station's readers of the unified image container (format: shared/unified_bin.h).
//
// Plain functions without state: each opens the file read-only, reads what it
// needs and closes it before it returns, so any thread may call them and several
// ports may read one file at once. Each returns 1 on success and 0 on failure and
// writes its out-parameters only on success. Failures are traced through the
// system debug output as listed per reader; a bin or entry that is not in the
// file is a 0 without a trace. Every offset, size and count of the file is
// checked against the file before it is used: a truncated or corrupt container
// is a failure with the reader's read trace, never a read past its end.
// `path` is a full Windows-style path; one that leaves the program folder (see
// device/station_file.h) fails as a file that cannot be opened.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shared/unified_bin.h"

namespace qv::device {

// The program folder followed by `name` ("%s%s"), for files that settings name.
std::u16string ProgramFilePath(std::u16string_view name);

// The device's container file: the program folder and `MPBinFileName`, or
// `MPBinFileName_BA` when byte 136 of the device's ID page is 17.
inline constexpr std::uint8_t kIdPageTypeByte = 136;
inline constexpr std::uint8_t kIdPageTypeBA = 17;
std::u16string DeviceContainerPath(std::u16string_view mp_bin_file_name,
                                   std::u16string_view mp_bin_file_name_ba,
                                   std::uint8_t id_page_type);

// Copies the 5,218-byte header after checking the magic. A file shorter than the
// header is not a container.
int GetHeaderInfoInUnifiedBin(std::u16string_view path, unified_bin::UnifiedBinHeader* header);

// Copies the bin name table, whole 520-byte entries, into `names`: all
// `BinFileNum` entries, or the first names.size() of them when there are more.
int GetTotalBinNameInUnifiedBin(std::u16string_view path, std::span<unified_bin::BinName> names);

// The first bin whose name, upper-cased, begins with `bin_name` upper-cased (the
// stored name may be longer: "INIT" finds "INIT_V2" when it stands first), and in
// that code bin the first entry of `entry_type` with a non-empty name: its
// absolute file offset and its length in bytes. An empty `bin_name` finds nothing.
int GetBinInfoInUnifiedBin(std::uint32_t* offset, std::uint32_t* size, std::u16string_view path,
                           std::u16string_view bin_name, std::uint8_t entry_type);

// Bin `index` of the name table: its name (copied whole), size, absolute offset
// and kind code; for card-mode and CIS-option bins also the token text
// "PartNo_FlashID_CENum_FlashType" of the bin's own name (left as it was for other
// kinds). Every out pointer must be non-null. Index >= `BinFileNum`: 0, no trace.
int GetBinInfoInUnifiedBin(std::uint32_t* size, std::u16string* token_text,
                           std::u16string_view path, std::uint16_t index,
                           unified_bin::BinName* full_name, std::uint8_t* kind,
                           std::uint32_t* offset);

// How a bin's flash-ID token is compared with the flash ID looked for: whole, or
// on its first characters (a forced ID the settings keep in 12 digits finds the
// bin of the 16-digit ID it was cut from).
enum class FlashIdMatch { kWhole, kLeading };

// The first card-mode bin whose flash ID, and CE count when `ce` is given, and
// flash type when `flash_type` is given too, equal the texts (case-sensitive,
// whole; the flash ID by `id_match`). A flash type without a CE text is refused.
// On success: kind 0, the bin's offset and size, its token text and `PartNo`
// (its first token). `port` numbers the trace lines.
int GetCardModePartNo(std::uint8_t* kind, std::uint32_t* offset, std::u16string_view path,
                      std::uint8_t port, std::u16string* part_no, std::u16string_view flash_id,
                      std::optional<std::u16string_view> ce,
                      std::optional<std::u16string_view> flash_type, std::uint32_t* size,
                      std::u16string* token_text, FlashIdMatch id_match = FlashIdMatch::kWhole);
// The same over the CIS-option bins; kind 1 on success.
int GetCISPartNo(std::uint8_t* kind, std::uint32_t* offset, std::u16string_view path,
                 std::uint8_t port, std::u16string* part_no, std::u16string_view flash_id,
                 std::optional<std::u16string_view> ce,
                 std::optional<std::u16string_view> flash_type, std::uint32_t* size,
                 std::u16string* token_text);

// Reads out.size() bytes of any station file from `offset` into `out`; where the
// file ends earlier, the bytes up to its end (zeroed first; the rest of `out` is
// left as it was). An offset past the end of the file is a read failure.
int ReadBinFile(std::uint8_t port, std::u16string_view path, std::uint32_t offset,
                std::span<std::uint8_t> out);

}  // namespace qv::device
