/*
 * Looks up bins and their entries in a container file and returns offsets, sizes, names and token
 * texts. Each container reader opens a ContainerFile with its own set of trace texts, and loads
 * the layout before it touches the name table or a bin. A name lookup goes from the name table to
 * a code bin's entry table, while a part-number lookup walks the bins in order and compares the
 * tokens of their start texts. Results are gathered in locals and copied out once every read has
 * succeeded. ReadBinFile stands apart: it reads raw bytes through StationFile and expects no
 * container format.
 */
#include "device/unified_bin.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "device/container_file.h"
#include "device/station_file.h"
#include "platform/debug_output.h"
#include "platform/format.h"
#include "utility/utility.h"

namespace qv::device {
namespace {

using unified_bin::BinName;
using unified_bin::SMCodeBinEntry;
using unified_bin::SMCodeBinHeader;

// The four texts stand in the order not found, open failed, read failed, wrong format.
// ContainerFile picks from the set it currently holds, so the set decides which reader a trace
// line names.
constexpr ReaderTexts kHeaderTexts{
    u"[GetHeaderInfoInUnifiedBin].File(%s) Not Found !!\n",
    u"[GetHeaderInfoInUnifiedBin].CreateFile(%s) FAIL !!\n",
    u"[GetHeaderInfoInUnifiedBin].ReadFile(%s) FAIL !!",
    u"[GetHeaderInfoInUnifiedBin].File(%s) IS NOT Unified Bin File !!",
};
constexpr ReaderTexts kTotalNameTexts{
    u"[GetTotalBinNameInUnifiedBin].File(%s) Not Found !!\n",
    u"[GetTotalBinNameInUnifiedBin].CreateFile(%s) FAIL !!\n",
    u"[GetTotalBinNameInUnifiedBin].ReadFile(%s) FAIL !!",
    u"[GetTotalBinNameInUnifiedBin].File(%s) IS NOT Unified Bin File !!",
};
constexpr ReaderTexts kBinInfoTexts{
    u"[GetBinInfoInUnifiedBin].File(%s) Not Found !!\n",
    u"[GetBinInfoInUnifiedBin].CreateFile(%s) FAIL !!\n",
    u"[GetBinInfoInUnifiedBin].ReadFile(%s) FAIL !!",
    u"[GetBinInfoInUnifiedBin].File(%s) IS NOT Unified Bin File !!",
};

// kMissing means the file was readable but held no match; kFailed means a read or a bounds check
// went wrong. The public readers turn both into 0.
enum class Lookup { kFound, kMissing, kFailed };

// Only a to z change; any other character, accented letters included, passes through as it is.
char16_t AsciiUpper(char16_t c) { return c >= u'a' && c <= u'z' ? c - (u'a' - u'A') : c; }

std::u16string Upper(std::u16string_view text) {
  std::u16string out(text);
  std::transform(out.begin(), out.end(), out.begin(), AsciiUpper);
  return out;
}

// The first bin whose upper-cased name begins with `wanted` (already upper-cased).
Lookup FindBinByName(ContainerFile& file, std::u16string_view wanted, std::uint16_t* index) {
  for (std::uint16_t i = 0; i < file.bin_count(); ++i) {
    BinName name;
    if (!file.ReadBinName(i, &name)) return Lookup::kFailed;
    // The stored name is upper-cased here and the wanted one by the caller, so case plays no part.
    // An empty `wanted` would match the first bin, which is why the caller rejects an empty name
    // beforehand.
    if (Upper(NameText(name)).starts_with(wanted)) {
      *index = i;
      return Lookup::kFound;
    }
  }
  return Lookup::kMissing;
}

// The first used entry of `type` in code bin `index`; its data must lie in the bin.
Lookup FindCodeEntry(ContainerFile& file, std::uint16_t index, std::uint8_t type,
                     BinExtent* entry) {
  BinName start;
  if (!file.ReadBinStart(index, &start)) return Lookup::kFailed;
  // The kind comes from the text at the start of the bin's data, not from its entry in the name
  // table.
  if (unified_bin::KindOfBinText(NameText(start)) != unified_bin::kBinCode) return Lookup::kMissing;
  const BinExtent bin = file.Bin(index);
  SMCodeBinHeader header;
  // The header must fit in the bin before it is read, or the read could run into the next bin's
  // bytes. Nothing has been read at this point, so the trace is issued by hand.
  if (bin.size < sizeof header) {
    file.TraceRead();
    return Lookup::kFailed;
  }
  if (!file.Read(bin.offset, {reinterpret_cast<std::uint8_t*>(&header), sizeof header}))
    return Lookup::kFailed;
  // With a start of 0 this is where entry data begins for a table of Count entries, so the check
  // keeps the whole table inside the bin before it is loaded.
  if (unified_bin::EntryDataOffsetInBin(header.Count, 0) > bin.size) {
    file.TraceRead();
    return Lookup::kFailed;
  }
  // The fixed array needs Count to be at most 255. Only the first Count entries are filled, and
  // the loop below reads no further.
  std::array<SMCodeBinEntry, 255> entries;
  const std::size_t table_bytes = header.Count * sizeof(SMCodeBinEntry);
  if (!file.Read(bin.offset + sizeof header,
                 {reinterpret_cast<std::uint8_t*>(entries.data()), table_bytes}))
    return Lookup::kFailed;
  for (std::size_t j = 0; j < header.Count; ++j) {
    const SMCodeBinEntry& e = entries[j];
    // An empty name marks an unused slot, which is skipped even when its type matches.
    if (e.Name[0] == 0 || e.Type != type) continue;
    const std::uint64_t at =
        unified_bin::EntryDataOffsetInBin(header.Count, unified_bin::Be16(e.StartBE));
    // SizeBE counts units of kCodeUnitBytes, not bytes: stored bytes 01 02 mean 258 units. The
    // product is formed in 64 bits so that it cannot overflow.
    const std::uint64_t length =
        std::uint64_t{unified_bin::Be16(e.SizeBE)} * unified_bin::kCodeUnitBytes;
    // The first matching entry decides. If its data leaves the bin the lookup fails, and later
    // entries of the same type are not tried.
    if (at + length > bin.size) {
      file.TraceRead();
      return Lookup::kFailed;
    }
    *entry = {bin.offset + at, length};
    return Lookup::kFound;
  }
  return Lookup::kMissing;
}

// What one pass over a bin yields: `name` comes from the name table, `kind` and `tokens` from the
// text at the bin's start.
struct IndexedBin {
  BinName name;
  BinExtent extent;
  std::uint8_t kind = unified_bin::kBinCode;
  std::u16string tokens;  // card-mode and CIS-option bins only
};

// Tokens are split at underscores and counted from 1.
std::u16string Token(std::u16string_view text, int number) {
  std::u16string token;
  utility::GetTokenString(text, u'_', number, &token);
  return token;
}

bool ReadIndexedBin(ContainerFile& file, std::uint16_t index, IndexedBin* out) {
  BinName start;
  if (!file.ReadBinName(index, &out->name) || !file.ReadBinStart(index, &start)) return false;
  out->extent = file.Bin(index);
  const std::u16string_view text = NameText(start);
  out->kind = unified_bin::KindOfBinText(text);
  // Tokens 2 to 5 are joined again, which drops the first one and shifts the numbering: a start
  // text "X_P_F_2_T" gives "P_F_2_T", where the flash ID is token 2 instead of 3.
  if (out->kind == unified_bin::kBinCardMode || out->kind == unified_bin::kBinCisOption)
    out->tokens = platform::Format(u"%s_%s_%s_%s", Token(text, 2), Token(text, 3), Token(text, 4),
                                   Token(text, 5));
  return true;
}

struct PartNoTexts {
  std::u16string_view header_failed;
  std::u16string_view bin_info_failed;
};

// Works on the joined text, where token 2 is the flash ID, 3 the CE count and 4 the flash type. A
// criterion that was not given matches anything.
bool TokensMatch(std::u16string_view tokens, std::u16string_view flash_id,
                 std::optional<std::u16string_view> ce,
                 std::optional<std::u16string_view> flash_type, FlashIdMatch id_match) {
  const std::u16string id = Token(tokens, 2);
  // With kLeading, "ABCD" finds the token "ABCD1234"; with kWhole it does not.
  if (id_match == FlashIdMatch::kWhole ? id != flash_id : !id.starts_with(flash_id)) return false;
  if (ce && Token(tokens, 3) != *ce) return false;
  return !flash_type || Token(tokens, 4) == *flash_type;
}

struct PartNoOut {
  std::uint8_t* kind;
  std::uint32_t* offset;
  std::u16string* part_no;
  std::uint32_t* size;
  std::u16string* token_text;
};

// Shared search behind GetCardModePartNo and GetCISPartNo, which differ in the wanted kind and in
// the trace texts. The first matching bin in table order wins.
int FindPartNo(std::uint8_t wanted_kind, const PartNoTexts& texts, std::u16string_view path,
               std::uint8_t port, std::u16string_view flash_id,
               std::optional<std::u16string_view> ce, std::optional<std::u16string_view> flash_type,
               const PartNoOut& out, FlashIdMatch id_match = FlashIdMatch::kWhole) {
  if (!out.kind || !out.offset || !out.part_no || !out.size || !out.token_text) return 0;
  if (!ce && flash_type) return 0;
  std::optional<ContainerFile> file = ContainerFile::Open(path, kHeaderTexts);
  if (!file) {
    platform::OutputDebugText(platform::Format(texts.header_failed, port));
    return 0;
  }
  // Failures while opening are traced with the header texts; from here on, read failures carry the
  // bin-info texts.
  file->set_texts(kBinInfoTexts);
  if (file->bin_count() == 0) return 0;
  // The result is kept instead of returned at once, so that a layout failure goes through the loop
  // and gives the same port-numbered trace as an unreadable bin.
  const bool layout_ok = file->LoadLayout();
  for (std::uint16_t i = 0; i < file->bin_count(); ++i) {
    IndexedBin bin;
    if (!layout_ok || !ReadIndexedBin(*file, i, &bin)) {
      platform::OutputDebugText(platform::Format(texts.bin_info_failed, port));
      return 0;
    }
    // Kind is tested first because bins of other kinds may have an empty token text.
    if (bin.kind != wanted_kind || !TokensMatch(bin.tokens, flash_id, ce, flash_type, id_match)) continue;
    *out.kind = bin.kind;
    *out.offset = static_cast<std::uint32_t>(bin.extent.offset);
    *out.size = static_cast<std::uint32_t>(bin.extent.size);
    *out.token_text = bin.tokens;
    *out.part_no = Token(bin.tokens, 1);
    return 1;
  }
  return 0;
}

}  // namespace

std::u16string ProgramFilePath(std::u16string_view name) {
  std::u16string folder;
  utility::GetModuleNameInfo(nullptr, &folder);
  // The format adds no separator, so the folder text has to end with one.
  return platform::Format(u"%s%s", folder, name);
}

std::u16string DeviceContainerPath(std::u16string_view mp_bin_file_name,
                                   std::u16string_view mp_bin_file_name_ba,
                                   std::uint8_t id_page_type) {
  return ProgramFilePath(id_page_type == kIdPageTypeBA ? mp_bin_file_name_ba : mp_bin_file_name);
}

int GetHeaderInfoInUnifiedBin(std::u16string_view path, unified_bin::UnifiedBinHeader* header) {
  if (!header) return 0;
  std::optional<ContainerFile> file = ContainerFile::Open(path, kHeaderTexts);
  // No layout is needed here, since the header is already held once Open succeeds.
  if (!file) return 0;
  *header = file->header();
  return 1;
}

int GetTotalBinNameInUnifiedBin(std::u16string_view path, std::span<BinName> names) {
  std::optional<ContainerFile> file = ContainerFile::Open(path, kTotalNameTexts);
  if (!file || !file->LoadLayout()) return 0;
  // With 10 bins and room for 4 names, 4 entries are read; with 3 bins and room for 4, the last
  // element stays untouched.
  const std::size_t n = std::min<std::size_t>(file->bin_count(), names.size());
  std::vector<BinName> table(n);
  // An empty container or an empty span skips the read and still counts as success.
  if (n > 0 && !file->Read(file->header().BinNameBegAddr,
                           {reinterpret_cast<std::uint8_t*>(table.data()), n * sizeof(BinName)}))
    return 0;
  std::copy(table.begin(), table.end(), names.begin());
  return 1;
}

int GetBinInfoInUnifiedBin(std::uint32_t* offset, std::uint32_t* size, std::u16string_view path,
                           std::u16string_view bin_name, std::uint8_t entry_type) {
  if (!offset || !size) return 0;
  std::optional<ContainerFile> file = ContainerFile::Open(path, kBinInfoTexts);
  if (!file || file->bin_count() == 0 || bin_name.empty() || !file->LoadLayout()) return 0;
  std::uint16_t index = 0;
  if (FindBinByName(*file, Upper(bin_name), &index) != Lookup::kFound) return 0;
  BinExtent entry;
  if (FindCodeEntry(*file, index, entry_type, &entry) != Lookup::kFound) return 0;
  *offset = static_cast<std::uint32_t>(entry.offset);
  *size = static_cast<std::uint32_t>(entry.size);
  return 1;
}

int GetBinInfoInUnifiedBin(std::uint32_t* size, std::u16string* token_text,
                           std::u16string_view path, std::uint16_t index, BinName* full_name,
                           std::uint8_t* kind, std::uint32_t* offset) {
  if (!size || !token_text || !full_name || !kind || !offset) return 0;
  std::optional<ContainerFile> file = ContainerFile::Open(path, kBinInfoTexts);
  if (!file || index >= file->bin_count() || !file->LoadLayout()) return 0;
  // Filled completely before any out-parameter is written, so a failure halfway leaves the
  // caller's values alone.
  IndexedBin bin;
  if (!ReadIndexedBin(*file, index, &bin)) return 0;
  *full_name = bin.name;
  *size = static_cast<std::uint32_t>(bin.extent.size);
  *offset = static_cast<std::uint32_t>(bin.extent.offset);
  *kind = bin.kind;
  if (bin.kind == unified_bin::kBinCardMode || bin.kind == unified_bin::kBinCisOption)
    *token_text = bin.tokens;
  return 1;
}

int GetCardModePartNo(std::uint8_t* kind, std::uint32_t* offset, std::u16string_view path,
                      std::uint8_t port, std::u16string* part_no, std::u16string_view flash_id,
                      std::optional<std::u16string_view> ce,
                      std::optional<std::u16string_view> flash_type, std::uint32_t* size,
                      std::u16string* token_text, FlashIdMatch id_match) {
  return FindPartNo(unified_bin::kBinCardMode,
                    {u"[%02d][GetCardModePartNo].GetHeaderInfoInUnifiedBin FAIL !!\n",
                     u"[%02d][GetCardModePartNo].GetBinInfoInUnifiedBin FAIL !!\n"},
                    path, port, flash_id, ce, flash_type,
                    {kind, offset, part_no, size, token_text}, id_match);
}

int GetCISPartNo(std::uint8_t* kind, std::uint32_t* offset, std::u16string_view path,
                 std::uint8_t port, std::u16string* part_no, std::u16string_view flash_id,
                 std::optional<std::u16string_view> ce,
                 std::optional<std::u16string_view> flash_type, std::uint32_t* size,
                 std::u16string* token_text) {
  // No match mode is passed, so CIS lookups compare the whole flash ID.
  return FindPartNo(unified_bin::kBinCisOption,
                    {u"[%02d][GetCISPartNo].GetHeaderInfoInUnifiedBin FAIL !!\n",
                     u"[%02d][GetCISPartNo].GetBinInfoInUnifiedBin FAIL !!\n"},
                    path, port, flash_id, ce, flash_type,
                    {kind, offset, part_no, size, token_text});
}

int ReadBinFile(std::uint8_t port, std::u16string_view path, std::uint32_t offset,
                std::span<std::uint8_t> out) {
  StationFile file;
  switch (file.Open(path)) {
    case StationFile::OpenResult::kOk:
      break;
    case StationFile::OpenResult::kNotFound:
      platform::OutputDebugText(
          platform::Format(u"[%02d][ReadBinFile].File(%s) NOT FOUND !!\n", port, path));
      return 0;
    case StationFile::OpenResult::kOpenFailed:
      platform::OutputDebugText(
          platform::Format(u"[%02d][ReadBinFile].Open Bin File(%s) FAIL !!\n", port, path));
      return 0;
  }
  const bool past_end = offset > file.size();
  // The past-end test has to come before the subtraction, which would wrap for a larger offset. A
  // file of 1000 bytes read at 900 into 512 bytes gives n = 100.
  const std::size_t n =
      past_end
          ? 0
          : static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), file.size() - offset));
  // Clearing precedes the read, so after a failed ReadAt these n bytes no longer hold the caller's
  // old data.
  if (n > 0) std::memset(out.data(), 0, n);
  if (past_end || !file.ReadAt(offset, out.data(), n)) {
    platform::OutputDebugText(
        platform::Format(u"[%02d][ReadBinFile].Read Bin File(%s) FAIL !!\n", port, path));
    return 0;
  }
  return 1;
}

}  // namespace qv::device
