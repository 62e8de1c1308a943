// The CIS page, the scrambled MP record and the engine's share table as a
// produced drive keeps them.
#include "sim/stored_tables.h"

#include <algorithm>
#include <vector>

#include "encryption/encryption.h"
#include "platform/library.h"
#include "qvecc/qvecc.h"
#include "shared/byte_order.h"
#include "shared/scrambler.h"

namespace sim {

// The record is copied first and enciphered in place inside the CIS, so the caller's record stays
// plain and the CIS bytes around it do not change.
void PutScrambledMPRecord(std::span<std::uint8_t, kCisBytes> cis,
                          std::span<const std::uint8_t, kMPRecordBytes> record) {
  const std::span<std::uint8_t> at = cis.subspan(kMPRecordCisOffset, kMPRecordBytes);
  std::copy(record.begin(), record.end(), at.begin());
  qv::sse_encrypt(at, qv::BuiltInScrambleKey());
}

// The target is CIS block 1 from the boot information: bytes 1 and 4 at 336 and 337 give native
// block 260. They must be set before the call.
NandResult StoreCisPage(DriveState& state, std::span<const std::uint8_t, kCisBytes> cis,
                        std::uint32_t page) {
  const std::uint32_t block = state.boot_data[336] * 256u + state.boot_data[337];
  // The letters in bytes 2 to 4 set this page apart from bad-block pages, which share the tag
  // 0x97; StationBadBlocks rejects a page that carries them.
  std::vector<std::uint8_t> header(kSectorBytes, 0x00);
  header[0] = 0x97;
  header[2] = 'C';
  header[3] = 'I';
  header[4] = 'S';
  return ProgramNativePage(state, block, page, 0, header, cis);
}

namespace {

// `table` encoded without header and enciphered over the code length; empty
// when a library or export is missing or the encode fails.
std::vector<std::uint8_t> CodeStoredTable(std::span<const std::uint8_t> table) {
  const auto codec = platform::SharedLibrary::Load(qvecc::kLibraryName);
  const auto cipher = platform::SharedLibrary::Load(encryption::kLibraryName);
  if (!codec || !cipher) return {};
  const auto length = codec->Function<qvecc::LengthFn>(qvecc::kEnCalcCodeLenNoHeader);
  const auto encode = codec->Function<qvecc::EncodeFn>(qvecc::kEnEncodeEccNoHeader);
  const auto encipher = cipher->Function<encryption::EncryptionFn>(encryption::kEncryptionExport);
  if (!length || !encode || !encipher) return {};
  const auto n = static_cast<std::uint32_t>(table.size());
  // The library tells the code length for n bytes first, since the code is sized by it and not by
  // the table. Enciphering comes after encoding, so a reader has to decipher before it can correct
  // errors.
  std::vector<std::uint8_t> code(length(n));
  if (encode(table.data(), n, code.data(), static_cast<std::uint32_t>(code.size())) != qvecc::kEccOk)
    return {};
  encipher(code.data(), encryption::kStoredTableSeed, static_cast<std::uint32_t>(code.size()));
  return code;
}

// Keeps only the low 16 bits of the value.
void PutBe16(std::vector<std::uint8_t>& page, std::size_t at, std::uint32_t value) {
  qv::PutBe16(page.data() + at, static_cast<std::uint16_t>(value));
}

// `code` programmed raw (no header) from column 0 of the data area, which must
// hold it; `byte_errors` code bytes of the first codeword flipped before.
bool ProgramRawCode(DriveState& state, const PhysPage& page, std::vector<std::uint8_t> code,
                    std::uint32_t byte_errors) {
  const FlashProfile& p = state.config.profile;
  // Empty code is how CodeStoredTable reports a failure, so callers can pass its result on
  // unchecked.
  if (code.empty() || !state.nand.Contains(page) || code.size() > p.PageBytes()) return false;
  // XOR with a nonzero mask changes each chosen byte for certain, so the number of wrong bytes is
  // exact up to the end of the codeword.
  for (std::uint32_t i = 0; i < byte_errors && i < std::min<std::size_t>(code.size(), qvecc::kCodewordSize); ++i)
    code[i] ^= 0xA5;
  return state.nand.Program(page, 0, code, {}) == NandResult::kOk;
}

}  // namespace

bool StoreCodedPage(DriveState& state, const PhysPage& page, std::span<const std::uint8_t> data,
                    std::uint32_t byte_errors) {
  return ProgramRawCode(state, page, CodeStoredTable(data), byte_errors);
}

// Writes eleven pages, of which 0 and 6 are headers. Each header names the four pages after it, at
// bytes 36, 84, 132 and 180, and page 0 also names pages 5 and 6. A failure stops the copy and
// leaves the pages before it programmed.
bool StoreOlderShareCopy(DriveState& state, const PhysBlock& block, const OlderShareCopy& copy) {
  std::array<std::vector<std::uint8_t>, 11> pages = copy.pages;
  // Brings each page to the fixed size, cut or filled with zeros, so the fixed offsets below lie
  // inside it.
  for (auto& page : pages) page.resize(kOlderSharePageBytes, 0);
  // Page numbers are stored multiplied by the divisor: page 5 with divisor 3 is written as 15.
  const auto number = [&](std::size_t i) { return std::uint32_t{copy.page_numbers[i]} * copy.divisor; };
  for (std::size_t header : {std::size_t{0}, std::size_t{6}}) {
    std::vector<std::uint8_t>& page = pages[header];
    std::copy_n("IDBT", 4, page.begin());
    PutBe16(page, 18, copy.divisor);
    const std::size_t first = header + 1;
    PutBe16(page, 36, number(first));
    PutBe16(page, 84, number(first + 1));
    PutBe16(page, 132, number(first + 2));
    PutBe16(page, 180, number(first + 3));
  }
  PutBe16(pages[0], 277, number(5));
  PutBe16(pages[0], 244, copy.page_numbers[6]);
  if (copy.bct) std::copy_n("_BCT", 4, pages[5].begin());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    // The first header goes to page 0 of the block whatever page_numbers[0] holds.
    const PhysPage at{block, i == 0 ? std::uint16_t{0} : copy.page_numbers[i]};
    if (!ProgramRawCode(state, at, CodeStoredTable(pages[i]), copy.byte_errors[i])) return false;
  }
  return true;
}

// Each chunk is coded on its own and gets its own page: 2500 bytes in chunks of 1024 become 1024,
// 1024 and 452. Pages left after the last chunk stay untouched.
bool StoreSortOutChunks(DriveState& state, std::span<const std::uint8_t> table, std::uint32_t chunk,
                        std::span<const PhysPage> pages) {
  // With a chunk of 0 the offset would never move through the table.
  if (chunk == 0) return false;
  for (std::size_t i = 0; i < pages.size() && i * chunk < table.size(); ++i) {
    const std::size_t n = std::min<std::size_t>(chunk, table.size() - i * chunk);
    if (!StoreCodedPage(state, pages[i], table.subspan(i * chunk, n))) return false;
  }
  return true;
}

bool StoreShareTable(DriveState& state, std::uint8_t ce, std::uint32_t row, std::uint32_t column,
                     std::span<const std::uint8_t> table) {
  const std::vector<std::uint8_t> code = CodeStoredTable(table);
  if (code.empty()) return false;
  const std::optional<PhysPage> page = CurrentMap(state).RowPage(ce, row);
  // The column is compared first, because the subtraction in the next test is unsigned and would
  // wrap for a column past the page end.
  if (!page || column > state.config.profile.PageBytes() ||
      code.size() > state.config.profile.PageBytes() - column)
    return false;
  return state.nand.Program(*page, column, code, {}) == NandResult::kOk;
}

}  // namespace sim
