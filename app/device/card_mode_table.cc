// Geometry, boot information and capacity of a card-mode table.
#include "device/card_mode_table.h"

#include <algorithm>
#include <cstring>

#include "device/boot_buffer.h"
#include "device/flash_geometry.h"

namespace qv::device {
namespace {

// Indexed by the three-bit size code in Flags[2]; code 3 gives 12288 bytes, or 24 sectors. Codes 5
// to 7 lie past the end and must be caught before indexing.
constexpr std::array<std::uint32_t, 5> kPageBytes = {2048, 4096, 8192, 12288, 16384};
constexpr std::array<std::uint16_t, 16> kPagesPerBlock = {1728, 128,  192,  256,  258,  384,
                                                          512,  576,  768,  1024, 1152, 1536,
                                                          2048, 2304, 3072, 4096};
constexpr std::array<std::uint8_t, 12> kEccBits = {0, 24, 28, 40, 48, 56, 64, 70, 36, 72, 0, 0};
constexpr std::uint16_t kListEnd = 0xFFFF;
// The list occupies bytes 192-223, so a seventeenth word would run into the table starts at 224.
constexpr std::size_t kListBootWords = 16;
// Byte 58 (sectors per page) of at least 2: a page holds the header and the CIS.
constexpr std::uint8_t kMinTableSectorsPerPage = 2;

using Out = std::span<std::uint8_t, kBootInfoBytes>;

// Keeps the low 16 bits only: 0x1234 is stored as 12 34, and 65536 as 00 00. Table fields are
// little-endian, so callers decode them with Le16 or Le32 first.
void PutBe16(Out out, std::size_t at, std::uint32_t value) {
  out[at] = static_cast<std::uint8_t>(value >> 8);
  out[at + 1] = static_cast<std::uint8_t>(value);
}

// `b` must not be 0; callers either guard it or divide by a byte already known to be at least 1.
// CeilDiv(7, 2) is 8 / 2 = 4.
std::uint8_t CeilDiv(unsigned a, unsigned b) { return static_cast<std::uint8_t>((a + b - 1) / b); }

std::uint16_t SpareListWord(const CardModeTable& t, std::size_t i) {
  return Le16(t.Params.SpareList + 2 * i);
}

// Gates both the start word and the length byte of an entry, so the two agree on whether it is
// present.
bool DieRetryUsed(std::uint8_t length) { return length >= 1 && length <= 4; }

// Packs fields of 3, 1, 2, 1 and 1 bits from bit 0 up. They are not masked, so each must fit its
// width: 1, 0, 2, 1, 0 gives 0x61.
std::uint8_t ModeScrambleOf(const CardModeTable& t) {
  const auto* m = t.ModeScramble;
  return static_cast<std::uint8_t>(m[0] | (m[1] << 3) | (m[2] << 4) | (m[3] << 6) | (m[4] << 7));
}

// Bytes 0-47: identity, CE tables, flags and the packed small fields.
void PutIdentity(const CardModeTable& t, const BootInfoSource& src, Out out) {
  const auto fp = [&t](std::size_t offset) { return FlashParam(t, offset); };
  out[0] = static_cast<std::uint8_t>(src.card_mode);
  std::copy(src.flash_id.begin(), src.flash_id.end(), out.begin() + 1);
  out[9] = static_cast<std::uint8_t>((fp(585) & 0x1F) | ((fp(585) >> 1) & 0x70));
  // The result is held at 2 or more: 603 = 1 with 602 = 3 gives 0x23, while two zeros give 2.
  const auto b10 = static_cast<std::uint8_t>((fp(603) << 5) | fp(602));
  out[10] = b10 < 2 ? 2 : b10;
  out[11] = static_cast<std::uint8_t>(((fp(581) & 0x3F) << 1) | ((fp(580) >> 5) & 1));
  out[12] = fp(584);
  out[13] = fp(583);
  out[14] = fp(578);
  out[15] = fp(579) & 0x1F;
  out[16] = src.ce_bitmap;
  std::memcpy(out.data() + 17, "VXK641", 6);
  out[23] = src.id_page_type;
  std::array<std::uint8_t, 4> ce_table;
  // Filled first, so entries that the call leaves alone read 0xFF.
  ce_table.fill(0xFF);
  GetVX641VXCETable(ce_table, src.ce_bitmap, src.card_mode);
  std::copy(ce_table.begin(), ce_table.end(), out.begin() + 24);
  std::copy_n(t.bPhyCETable, 4, out.begin() + 28);
  std::copy_n(t.Flags, 4, out.begin() + 32);
  // The table is const here, so the bits that NormalizeLoadedTable clears are cleared in the copy,
  // here and in byte 36. The output is then the same for a table that was not normalized.
  out[33] &= 0x7F;
  std::copy_n(t.Boot36, 2, out.begin() + 36);
  out[36] &= 0xCF;
  out[38] = t.BlockCountFlags;
  const int planes = GetPlaneCount(src.card_mode);
  const int ways = GetCEWayCount(src.card_mode);
  // Ways sit from bit 5, planes from bit 2: 2 ways, 1 plane and Boot39 = 1 give 0x40 | 0x04 | 1 =
  // 0x45.
  out[39] = static_cast<std::uint8_t>((ways << 5) | (planes << 2) | (t.Boot39 & 3));
  std::copy_n(t.bFS_RB_TBL, 2, out.begin() + 40);
  out[42] = 0;
  std::uint8_t bits = 0;
  for (int k = 0; k < 8; ++k) bits |= static_cast<std::uint8_t>((t.Boot43Bits[k] & 1) << k);
  out[43] = bits;
  const auto* p = t.Packed44;
  out[44] = static_cast<std::uint8_t>(p[0] | (p[1] << 2) | (p[2] << 4) | (p[3] << 6));
  out[45] = static_cast<std::uint8_t>(p[4] | (p[5] << 3) | (p[6] << 6));
  out[46] = static_cast<std::uint8_t>(p[7] | (p[8] << 2));
}

// Bytes 48-104: block, page and zone geometry.
void PutGeometry(const CardModeTable& t, const BootInfoSource& src, const CardModeGeometry& g,
                 Out out) {
  const auto planes = static_cast<unsigned>(GetPlaneCount(src.card_mode));
  const auto ways = static_cast<unsigned>(GetCEWayCount(src.card_mode));
  const unsigned s = g.sectors_per_page;
  const unsigned n = g.flash_planes;
  PutBe16(out, 48, Le32(t.Params.BlocksPerZone));
  // Bytes 50-55 are scaled by the CE ways, while 66-67 keep the plain page count. With 2 ways and
  // 256 pages per block, 52-53 hold 512 and 66-67 hold 256.
  PutBe16(out, 50, ways * g.block_unit);
  PutBe16(out, 52, ways * g.pages_per_block);
  PutBe16(out, 54, ways * g.spare_blocks);
  out[56] = static_cast<std::uint8_t>(planes);
  out[57] = static_cast<std::uint8_t>(planes * s);
  out[58] = static_cast<std::uint8_t>(s);
  out[59] = planes ? static_cast<std::uint8_t>(Le32(t.Params.ZonesPerCE1P) / planes) : 0;
  out[61] = ModeScrambleOf(t);
  out[63] = t.Boot63;
  PutBe16(out, 64, 1024);
  PutBe16(out, 66, g.pages_per_block);
  PutBe16(out, 68, g.pages_per_block * s * n);
  out[70] = static_cast<std::uint8_t>(n);
  out[71] = static_cast<std::uint8_t>(s * n);
  out[72] = static_cast<std::uint8_t>(s);
  out[73] = t.Params.ZoneCount[0];
  out[74] = t.Params.ZonesPerCE1P[0];
  out[75] = t.Params.ZoneValue2[0];
  out[76] = static_cast<std::uint8_t>(planes * s);
  // Flags[1] carries two fields: bits 0-2 are the plane count and bits 3-6 the ECC index. 0x3A
  // therefore means 2 planes and index 7, which is 70 bits.
  out[77] = EccBitsOf((t.Flags[1] >> 3) & 0x0F);
  out[79] = t.Boot79;
  out[86] = 0x10;
  out[87] = 1;
  const auto fp = [&t](std::size_t offset) { return FlashParam(t, offset); };
  out[88] = fp(621);
  out[89] = fp(620);
  out[90] = fp(622);
  out[91] = fp(625);
  out[92] = fp(626);
  // Parameters 579-582 are regrouped across byte borders: the low 5 bits of 579 are in byte 15,
  // its top 3 and the low 5 of 580 here, bit 5 of 580 and the low 6 of 581 in byte 11, and bit 6
  // of 581 with the low 6 of 582 in byte 94.
  out[93] = static_cast<std::uint8_t>((fp(580) << 3) | (fp(579) >> 5));
  out[94] = static_cast<std::uint8_t>(((fp(582) & 0x3F) << 1) | ((fp(581) >> 6) & 1));
  out[104] = t.Boot104;
}

// Bytes 112-223: the copied block, the parameter values and the page list.
void PutParameters(const CardModeTable& t, Out out) {
  std::copy_n(t.Boot112, sizeof t.Boot112, out.begin() + 112);
  const auto* v = t.Params.Values;
  // The sixth value is not from Params: index 45 is table offset 623, and it lands in bytes
  // 186-187.
  const std::array<std::uint32_t, 8> values = {Le32(v[0]), Le32(v[1]), Le32(v[2]),
                                               Le32(v[3]), Le32(v[4]), Le16(&t.FlashParams[45]),
                                               Le32(v[5]), Le32(v[6])};
  for (std::size_t i = 0; i < values.size(); ++i) PutBe16(out, 176 + 2 * i, values[i] & 0xFFFF);
  std::size_t count = 0;
  while (count < kListBootWords && SpareListWord(t, count) != kListEnd) ++count;
  // An empty list is replaced by the words 0 to 15, low byte first to match the order in which a
  // real list is copied. This also keeps byte 254 at 1 or more, which PutLengths needs as a
  // divisor. A list of 3 words fills 192-197 and leaves the rest at 0xFF.
  if (count == 0) {
    for (std::size_t i = 0; i < kListBootWords; ++i) {
      out[192 + 2 * i] = static_cast<std::uint8_t>(i);
      out[193 + 2 * i] = 0;
    }
    count = kListBootWords;
  } else {
    std::copy_n(t.Params.SpareList, 2 * count, out.begin() + 192);
  }
  out[254] = static_cast<std::uint8_t>(count);
}

// Bytes 224-247: table starts, each present only with its flag.
void PutTableStarts(const CardModeTable& t, Out out) {
  for (std::size_t i = 0; i < 4; ++i) PutBe16(out, 224 + 2 * i, Le16(t.Boot224[i]));
  // Read back from the output, so PutGeometry must have written byte 61 before this runs.
  const std::uint8_t scramble = out[61];
  const std::array<bool, 5> present = {(t.Flags[0] & 0x08) != 0, (t.Flags[3] & 0x02) != 0,
                                       (t.Flags[3] & 0x02) != 0, (scramble & 0x40) != 0,
                                       (scramble & 0x80) != 0};
  for (std::size_t i = 0; i < present.size(); ++i)
    PutBe16(out, 232 + 2 * i, present[i] ? Le16(t.TableStart[i]) : kListEnd);
  PutBe16(out, 242, kListEnd);
  for (std::size_t i = 0; i < 2; ++i)
    PutBe16(out, 244 + 2 * i,
            DieRetryUsed(t.DieRetryLength[i]) ? Le16(t.DieRetryStart[i]) : kListEnd);
}

// Bytes 250-292: the table lengths and the counts derived from them.
void PutLengths(const CardModeTable& t, const CardModeGeometry& g, Out out) {
  out[250] = out[251] = 0;
  const unsigned s = g.sectors_per_page;
  // Half a page less one sector, but never 0, because it divides below: 32 sectors give 15, and
  // both 4 and 2 give 1.
  out[253] = static_cast<std::uint8_t>(s / 2 == 1 ? 1 : s / 2 - 1);
  std::copy_n(t.Lengths, 4, out.begin() + 258);
  // The same flags gate the start words in PutTableStarts; an absent table has length 0 here and
  // start 0xFFFF there.
  out[262] = (t.Flags[0] & 0x08) ? t.Lengths[4] : 0;
  out[263] = (t.Flags[3] & 0x02) ? t.Lengths[5] : 0;
  out[264] = (t.Flags[3] & 0x02) ? t.Lengths[6] : 0;
  out[265] = (out[61] & 0x40) ? t.Lengths[7] : 0;
  out[266] = (out[61] & 0x80) ? t.Lengths[8] : 0;
  out[267] = 0;
  for (std::size_t i = 0; i < 2; ++i)
    out[268 + i] = DieRetryUsed(t.DieRetryLength[i]) ? t.DieRetryLength[i] : 0;
  out[271] = 0;
  std::uint8_t sum = 0;
  std::uint8_t within = 0;
  for (std::size_t i = 0; i < kBootLengthMaxSectors.size(); ++i) {
    sum = static_cast<std::uint8_t>(sum + out[258 + i]);
    if (out[258 + i] <= kBootLengthMaxSectors[i]) ++within;
  }
  // With 32 sectors per page and a sum of 70, byte 256 is 35 and c is 35 / 15 rounded up, 3. A
  // list of 2 entries then makes byte 252 equal 2; one of 3 or more makes it 1.
  out[256] = CeilDiv(sum, 2);
  out[255] = out[256];
  const unsigned c = out[256] > out[253] ? CeilDiv(out[256], out[253]) : 1;
  out[252] = c > out[254] ? CeilDiv(c, out[254]) : 1;
  out[257] = within;
  // A table without a page size has no sectors per page: one zone unit then.
  out[289] = (s != 0 && out[73] > s) ? CeilDiv(out[73], s) : 1;
  // Starts from the way-scaled pages per block that PutGeometry stored. Bit 0 of BlockCountFlags
  // selects the scaled spare count instead, unless that is 0.
  unsigned w = (std::uint32_t{out[52]} << 8) | out[53];
  const unsigned spare = (std::uint32_t{out[54]} << 8) | out[55];
  if ((t.BlockCountFlags & 1) && spare != 0) w = spare;
  out[288] = (w != 0 && out[289] > w) ? CeilDiv(out[289], w) : 1;
  out[291] = 0;
  out[292] = 3;
}

void PutFlashTimings(const CardModeTable& t, Out out) {
  const auto fp = [&t](std::size_t offset) { return FlashParam(t, offset); };
  out[416] = fp(586);
  out[417] = fp(590);
  out[418] = fp(594);
  out[419] = fp(598);
  // The order is not ascending: 612 and 616 go to bytes 420-423, 604 and 608 to 424-427.
  // Subtracting 578 turns a table offset into an index of FlashParams.
  const std::array<std::size_t, 4> words = {612, 616, 604, 608};
  for (std::size_t i = 0; i < words.size(); ++i)
    PutBe16(out, 420 + 2 * i, Le16(&t.FlashParams[words[i] - 578]));
}

}  // namespace

std::uint8_t EccBitsOf(std::uint8_t ecc_level_index) {
  return ecc_level_index < kEccBits.size() ? kEccBits[ecc_level_index] : 0;
}

// Single source of the derived sizes for both the boot information and the capacity, so a change
// here moves both.
CardModeGeometry GeometryOf(const CardModeTable& t) {
  CardModeGeometry g;
  const unsigned size_code = (t.Flags[2] >> 4) & 0x07;
  g.page_bytes = size_code < kPageBytes.size() ? kPageBytes[size_code] : 0;
  g.sectors_per_page = static_cast<std::uint8_t>(g.page_bytes / 512);
  g.flash_planes = t.Flags[1] & 0x07;
  const std::uint16_t explicit_ppb = Le16(t.PagesPerBlock);
  if (t.UseCodeTables == 0) {
    g.pages_per_block = explicit_ppb;
    g.spare_blocks = Le16(t.SpareBlocks);
  } else {
    // 0 and 0xFFFF mean that no explicit count is set, and the code picks one instead; code 3
    // gives 256.
    g.pages_per_block = (explicit_ppb >= 1 && explicit_ppb <= 0xFFFE)
                            ? explicit_ppb
                            : kPagesPerBlock[t.PagesPerBlockCode & 0x0F];
    // The list length is the spare count. The limit stops the scan at 1024 words when no end word
    // is found.
    std::uint16_t count = 0;
    while (count < kSpareListCountLimit && SpareListWord(t, count) != kListEnd) ++count;
    g.spare_blocks = count;
  }
  g.block_unit = (t.BlockCountFlags & 0x08) ? g.spare_blocks : g.pages_per_block;
  return g;
}

// The order of the steps matters: PutTableStarts and PutLengths read byte 61 from PutGeometry, and
// PutLengths also reads bytes 52-55 and 73 from it and byte 254 from PutParameters. The fill comes
// first so that it does not erase their work.
int ParseCardModeTable(const CardModeTable& t, const BootInfoSource& source, Out out) {
  const CardModeGeometry g = GeometryOf(t);
  if (g.sectors_per_page < kMinTableSectorsPerPage) return 0;
  std::fill(out.begin(), out.end(), 0xFF);
  PutIdentity(t, source, out);
  PutGeometry(t, source, g, out);
  PutParameters(t, out);
  PutTableStarts(t, out);
  PutLengths(t, g, out);
  PutFlashTimings(t, out);
  return 1;
}

void NormalizeLoadedTable(CardModeTable& t) {
  t.Flags[1] &= 0x7F;
  t.Boot36[0] &= 0xCF;
}

std::uint64_t CardModeCapacitySectors(const CardModeTable& t, int ce_count) {
  const CardModeGeometry g = GeometryOf(t);
  // Capped at the size of ZoneBadBlocks, which the loop indexes by zone.
  const std::uint32_t zones = std::min<std::uint32_t>(Le32(t.Params.ZoneCount), kZoneBadBlockBytes);
  const std::uint16_t per_zone = static_cast<std::uint16_t>(Le32(t.Params.BlocksPerZone));
  std::uint16_t good = 0;
  for (std::uint32_t z = 0; z < zones; ++z) {
    const std::uint8_t bad = t.Params.ZoneBadBlocks[z];
    if (bad != kNoZone) good = static_cast<std::uint16_t>(good + per_zone - bad);
  }
  const std::uint64_t ces = ce_count > 0 ? static_cast<std::uint64_t>(ce_count) : 0;
  // Widened to 64 bits before the first product, and divided last. Pages of 16384 bytes, 2 planes,
  // 256 pages per block, 990 good blocks and 1 CE give 16,220,160 sectors. A `ce_count` of 0 or
  // less gives 0.
  return std::uint64_t{g.page_bytes} * g.flash_planes * g.pages_per_block * good * ces / 512;
}

}  // namespace qv::device
