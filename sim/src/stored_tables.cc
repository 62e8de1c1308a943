// The CIS page, the scrambled MP record and the engine's share table as a
// produced drive keeps them.
#include "sim/stored_tables.h"

#include <algorithm>
#include <vector>

#include "encryption/encryption.h"
#include "platform/library.h"
#include "qvecc/qvecc.h"
#include "shared/scrambler.h"

namespace sim {

void PutScrambledMPRecord(std::span<std::uint8_t, kCisBytes> cis,
                          std::span<const std::uint8_t, kMPRecordBytes> record) {
  const std::span<std::uint8_t> at = cis.subspan(kMPRecordCisOffset, kMPRecordBytes);
  std::copy(record.begin(), record.end(), at.begin());
  qv::sse_encrypt(at, qv::BuiltInScrambleKey());
}

NandResult StoreCisPage(DriveState& state, std::span<const std::uint8_t, kCisBytes> cis,
                        std::uint32_t page) {
  const std::uint32_t block = state.boot_data[336] * 256u + state.boot_data[337];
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
  std::vector<std::uint8_t> code(length(n));
  if (encode(table.data(), n, code.data(), static_cast<std::uint32_t>(code.size())) != qvecc::kEccOk)
    return {};
  encipher(code.data(), encryption::kStoredTableSeed, static_cast<std::uint32_t>(code.size()));
  return code;
}

}  // namespace

bool StoreCodedPage(DriveState& state, const PhysPage& page, std::span<const std::uint8_t> data,
                    std::uint32_t byte_errors) {
  std::vector<std::uint8_t> code = CodeStoredTable(data);
  if (code.empty() || !state.nand.Contains(page) || code.size() > state.config.profile.PageBytes())
    return false;
  for (std::uint32_t i = 0; i < byte_errors && i < std::min<std::size_t>(code.size(), qvecc::kCodewordSize); ++i)
    code[i] ^= 0xA5;
  return state.nand.Program(page, 0, code, {}) == NandResult::kOk;
}

bool StoreSortOutChunks(DriveState& state, std::span<const std::uint8_t> table, std::uint32_t chunk,
                        std::span<const PhysPage> pages) {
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
  if (!page || column > state.config.profile.PageBytes() ||
      code.size() > state.config.profile.PageBytes() - column)
    return false;
  return state.nand.Program(*page, column, code, {}) == NandResult::kOk;
}

}  // namespace sim
