/*
 * Turns partition settings and boot information into bytes of the CIS image, edited in place, and
 * wraps finished data into system-area pages. The Apply functions each change a few fixed bytes or
 * single bits and leave the rest as it was, so the image must already hold sensible content. Byte
 * 37 is shared: ApplyDriveFlags leaves bit 2 alone and ApplyLunAttributes writes just that bit, so
 * the two can run in either order. BuildCisPage copies the image, so edits must come before it.
 * CisInfoParses and CisSizesFitBoot judge an image that was read back.
 */
#include "device/cis_layout.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "settings/didero_setting.h"

namespace qv::device {
namespace {

constexpr std::size_t kInquiryAt = 64;
constexpr std::size_t kInquiryBytes = 64;
constexpr std::size_t kLunCountByte = 32;
constexpr std::size_t kLun0Byte = 33;
constexpr std::size_t kDriveFlagsByte = 37;

// Bit positions inside a LUN attribute byte. LUN 0 to LUN 2 use CIS bytes 33 to 35, one byte each.
enum LunBit : std::uint8_t {
  kHdd = 0,
  kCdrom = 1,
  kReadOnly = 2,
  kShown = 3,
  kPair4 = 4,
  kPair5 = 5,
  kSecurity = 6,
  kBit7 = 7,
};

// Changes one bit and keeps the other seven. The casts are needed because the bit operators
// promote to int.
void SetBit(std::uint8_t& byte, int bit, bool on) {
  const auto mask = static_cast<std::uint8_t>(1u << bit);
  byte = on ? static_cast<std::uint8_t>(byte | mask) : static_cast<std::uint8_t>(byte & ~mask);
}

struct LunSetting {
  bool hdd;
  bool read_only;
};

// A lun other than 0 or 1 falls to the LUN 2 fields, so callers must stay within 0 to 2.
LunSetting LunOf(const _stPartitionSetting& p, int lun) {
  switch (lun) {
    case 0: return {p.Lun0HDDType != 0, p.Lun0ReadOnly != 0};
    case 1: return {p.Lun1HDDType != 0, p.Lun1ReadOnly != 0};
    default: return {p.Lun2HDDType != 0, p.Lun2ReadOnly != 0};
  }
}

// A public LUN: HDD and read-only from its settings, shown, no CD-ROM, no security.
void PublicLun(std::uint8_t& b, LunSetting s) {
  // Bits 4, 5 and 7 are not touched here; they keep the image's value unless the caller sets them.
  SetBit(b, kHdd, s.hdd);
  SetBit(b, kCdrom, false);
  SetBit(b, kReadOnly, s.read_only);
  SetBit(b, kShown, true);
  SetBit(b, kSecurity, false);
}

// A CD-ROM LUN 0 (bit 0 unchanged; read-only from the setting unless told not to).
void CdromLun(std::uint8_t& b, LunSetting s, bool set_read_only) {
  SetBit(b, kCdrom, true);
  if (set_read_only) SetBit(b, kReadOnly, s.read_only);
  SetBit(b, kShown, true);
  SetBit(b, kSecurity, false);
}

// The security LUN: hidden while secured; shown and flagged when no password is set.
void SecurityLun(std::uint8_t& b, LunSetting s, bool secured, bool no_password) {
  SetBit(b, kHdd, s.hdd);
  SetBit(b, kCdrom, false);
  SetBit(b, kReadOnly, s.read_only);
  SetBit(b, kSecurity, true);
  SetBit(b, kShown, !secured || no_password);
  SetBit(b, kBit7, no_password);
}

void PairBits(std::uint8_t& b, bool on) {
  SetBit(b, kPair4, on);
  SetBit(b, kPair5, on);
}

void TypeBits(std::uint8_t& b, LunSetting s, bool read_only_too) {
  SetBit(b, kHdd, s.hdd);
  if (read_only_too) SetBit(b, kReadOnly, s.read_only);
}

}  // namespace

std::u16string CardModeTableName(const CardModeTable& table, std::size_t offset) {
  constexpr std::size_t kNameUnits = 260;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&table) + offset;
  std::u16string name;
  // Stops after 260 units when there is no 0 unit, so up to 520 bytes from the offset must lie
  // inside the table.
  for (std::size_t i = 0; i < kNameUnits; ++i) {
    // Low byte first: 41 00 gives the unit 0x0041.
    const auto unit = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    if (unit == 0) break;
    name += unit;
  }
  return name;
}

// There is no range check: at + 1 must still be inside the boot information. Bytes 01 02 give
// 0x0102, which is 258.
std::uint16_t BootBe16(BootSpan boot, std::size_t at) {
  return static_cast<std::uint16_t>((boot[at] << 8) | boot[at + 1]);
}

bool BootFlashKind45(BootSpan boot) {
  const int kind = boot[32] >> 4;
  return kind == 4 || kind == 5;
}

std::uint16_t PagesPerBlockBit0(BootSpan boot) {
  return BootBe16(boot, (boot[38] & 0x01) ? 54 : 52);
}

// Each byte carries one boot flag in bit 0 and one CIS flag in bit 3. With flash kind 4, boot byte
// 38 bit 0 set and cis_byte2 = 0x05, erase is 0x09, write 0x01 and read 0x09.
NativeModeBytes ModeBytesOf(BootSpan boot, std::uint8_t cis_byte2) {
  const auto bit0 = static_cast<std::uint8_t>(boot[38] & 0x01);
  NativeModeBytes m;
  m.erase = static_cast<std::uint8_t>((BootFlashKind45(boot) ? 1 : 0) | ((cis_byte2 & 0x01) << 3));
  m.write = static_cast<std::uint8_t>(bit0 | (((cis_byte2 >> 1) & 0x01) << 3));
  m.read = static_cast<std::uint8_t>(bit0 | (((cis_byte2 >> 2) & 0x01) << 3));
  return m;
}

void ApplyLedBytes(CisSpan cis, std::uint8_t frequency, std::uint8_t idle) {
  static constexpr std::uint8_t kBlink[4] = {8, 15, 31, 62};
  // The test guards the table index; a frequency of 4 or more leaves bytes 42 and 45 as they were.
  if (frequency < 4) cis[42] = cis[45] = kBlink[frequency];
  cis[43] = 100;
  cis[44] = 2;
  cis[46] = 100;
  // Must follow the common values above, since idle 2 and 3 overwrite some of them. With idle 3,
  // byte 42 becomes 1 while byte 45 keeps the blink value of the frequency. An idle value above 3
  // leaves byte 41 unchanged.
  switch (idle) {
    case 0: cis[41] = 0; break;
    case 1: cis[41] = 1; break;
    case 2:
      cis[41] = 0;
      cis[44] = 0;
      break;
    case 3:
      cis[41] = 3;
      cis[42] = 1;
      cis[43] = 70;
      break;
    default: break;
  }
}

void ApplyCacheProgram(CisSpan cis, std::uint8_t cache_program, int card_mode) {
  // Card mode 1 counts as one way without asking GetCEWayCount.
  const int ways = card_mode == 1 ? 1 : GetCEWayCount(card_mode);
  // Setting 1 clears the bits for any way count, setting 2 just when the count is not 1. Nothing
  // here sets them again: 0x1F becomes 0x07, and other settings keep the byte.
  const bool clear = cache_program == 1 || (cache_program == 2 && ways != 1);
  if (clear) cis[0] = static_cast<std::uint8_t>(cis[0] & ~0x18);
}

void ApplyPageTableSize(CisSpan cis, BootSpan boot) {
  const std::uint32_t pages = BootBe16(boot, 52);
  // 14 bits are 7/4 bytes, and both divisions round up. 512 pages need 896 bytes, hence 2 sectors.
  // Even 65,535 pages give 224 sectors, so the result fits its byte.
  const std::uint32_t bytes = (7 * pages + 3) / 4;
  const std::uint32_t sectors = (bytes + 511) / 512;
  cis[60] = static_cast<std::uint8_t>(sectors);
  // A page size of 0 sectors gives no page count: the byte stays.
  if (boot[58] != 0) cis[59] = static_cast<std::uint8_t>((sectors + boot[58] - 1) / boot[58]);
}

void ApplyDriveFlags(CisSpan cis, const _stPartitionSetting& p, int en_swp) {
  std::uint8_t& b = cis[kDriveFlagsByte];
  SetBit(b, 3, false);
  if (p.EnableHiddenArea != 0) SetBit(b, 0, true);
  SetBit(b, 4, true);
  SetBit(b, 5, true);
  // Bits 6 and 7 need a setting of exactly 1; another non-zero value clears them, unlike
  // EnableHiddenArea, where non-zero is enough.
  SetBit(b, 6, en_swp == 1);
  SetBit(b, 7, p.EnableHWWriteProtect == 1);
}

void ApplyLunAttributes(CisSpan cis, const _stPartitionSetting& p) {
  const int type = p.PartitionType;
  // Leaves every byte as it is for an unknown type, and keeps the index into kHighest within its 8
  // entries.
  if (type < 0 || type > 7) return;
  const bool secured = p.SecurityMode != 0;
  const bool no_password = p.Password[0] == 0;
  std::uint8_t* lun = cis.data() + kLun0Byte;
  const LunSetting l0 = LunOf(p, 0), l1 = LunOf(p, 1), l2 = LunOf(p, 2);
  bool flag_secured = false;
  switch (type) {
    case 0: PublicLun(lun[0], l0); break;
    case 1:
      PublicLun(lun[0], l0);
      // These two calls must come after PublicLun, which has just cleared the CD-ROM bit and
      // copied the read-only setting.
      SetBit(lun[0], kCdrom, true);
      SetBit(lun[0], kReadOnly, false);
      break;
    case 2:
    case 3:
      PublicLun(lun[0], l0);
      PairBits(lun[0], true);
      if (type == 2) {
        PublicLun(lun[1], l1);
        PairBits(lun[1], true);
        SetBit(lun[1], kBit7, true);
      } else {
        SecurityLun(lun[1], l1, secured, no_password);
        PairBits(lun[1], false);
        flag_secured = secured;
      }
      break;
    case 4:
    case 5:
      CdromLun(lun[0], l0, true);
      PublicLun(lun[1], l1);
      SetBit(lun[1], kSecurity, type == 5);
      break;
    // LUN 0 is the one difference between the types: public for 6, CD-ROM for 7, where its
    // read-only bit keeps the image's value.
    default:  // 6 and 7
      if (type == 6)
        PublicLun(lun[0], l0);
      else
        CdromLun(lun[0], l0, false);
      PublicLun(lun[1], l1);
      SecurityLun(lun[2], l2, secured, no_password);
      flag_secured = secured;
      break;
  }
  static constexpr std::uint8_t kHighest[8] = {0, 0, 1, 1, 1, 1, 2, 2};
  // The byte holds the highest LUN number, not a count: 2 stands for three LUNs. In types 3, 6 and
  // 7 the security LUN is the last one, so a secured type 6 goes from 2 to 1.
  cis[kLunCountByte] = kHighest[type];
  if ((type == 3 || type >= 6) && secured) --cis[kLunCountByte];
  // Written for each valid type, so a flag left from an earlier security layout is cleared.
  SetBit(cis[kDriveFlagsByte], 2, flag_secured);
}

// Follows the choices of ApplyLunAttributes: type 1 keeps read-only off, types 4 and 5 leave the
// HDD bit of LUN 0 alone, and type 7 skips LUN 0 entirely. Shown, security and pair bits survive,
// as do the LUN number byte and byte 37.
void ApplyLunTypeBits(CisSpan cis, const _stPartitionSetting& p) {
  std::uint8_t* lun = cis.data() + kLun0Byte;
  switch (p.PartitionType) {
    case 0:
    case 1:
      SetBit(lun[0], kHdd, p.Lun0HDDType != 0);
      SetBit(lun[0], kReadOnly, p.PartitionType == 0 && p.Lun0ReadOnly != 0);
      break;
    case 2:
    case 3:
      TypeBits(lun[0], LunOf(p, 0), true);
      TypeBits(lun[1], LunOf(p, 1), true);
      break;
    case 4:
    case 5:
      SetBit(lun[0], kReadOnly, p.Lun0ReadOnly != 0);
      TypeBits(lun[1], LunOf(p, 1), true);
      break;
    case 6:
      for (int i = 0; i < 3; ++i) TypeBits(lun[i], LunOf(p, i), true);
      break;
    case 7:
      for (int i = 1; i < 3; ++i) TypeBits(lun[i], LunOf(p, i), true);
      break;
    default: break;
  }
}

void WriteInquiryData(CisSpan cis, std::string_view vendor, std::string_view product) {
  std::uint8_t* d = cis.data() + kInquiryAt;
  std::memset(d, 0, kInquiryBytes);
  d[1] = 0x80;
  // 0x3B is 59, the INQUIRY additional length: the bytes that follow byte 4 in 64 bytes of data.
  d[4] = 0x3B;
  // Fills both text fields with spaces before the copies, so a 3-byte vendor ends up with five
  // trailing spaces.
  std::memset(d + 8, ' ', 8 + 16);
  std::memcpy(d + 8, vendor.data(), std::min<std::size_t>(vendor.size(), 8));
  std::memcpy(d + 16, product.data(), std::min<std::size_t>(product.size(), 16));
  std::memcpy(d + 32, "0009", 4);
  d[36] = 0x6E;
  d[37] = 0x2B;
  d[38] = 0x64;
  d[39] = 0x1A;
  std::memcpy(d + 40, "VXNT1", 5);
}

// The page must have room for the 512-byte header. Data longer than the area behind it is cut.
void BuildSwapCodePage(std::span<std::uint8_t> page, std::uint32_t sequence,
                       std::uint8_t block_index, std::span<const std::uint8_t> data) {
  std::fill(page.begin(), page.begin() + kPageHeaderBytes, 0);
  page[0] = SWAP_CODE_BLOCK_ID;
  std::memcpy(page.data() + 1, "SWAP", 4);
  // Keeps the low 8 bits, so sequence 256 is stored as 0.
  page[5] = static_cast<std::uint8_t>(sequence);
  page[6] = block_index;
  const std::span<std::uint8_t> area = page.subspan(kPageHeaderBytes);
  std::fill(area.begin(), area.end(), 0xFF);
  std::copy_n(data.begin(), std::min(data.size(), area.size()), area.begin());
}

// The page needs at least the 8 bytes of the text.
void BuildDummyPage(std::span<std::uint8_t> page) {
  std::fill(page.begin(), page.end(), 0xA5);
  std::memcpy(page.data(), "DUMMY-MP", 8);
}

bool CisSizesFitBoot(ConstCisSpan cis, BootSpan boot) {
  // Widening the first factor makes the whole product 64-bit. 1,000 blocks of 256 pages with 16
  // sectors each give 4,096,000 sectors.
  const std::uint64_t user = std::uint64_t{BootBe16(boot, 98)} *
                             BootBe16(boot, (boot[38] & 0x08) ? 54 : 52) * boot[57];
  if (user == 0) return true;
  auto be32 = [&cis](std::size_t at) {
    // The top byte is widened before the shift, as 24 places could reach the sign bit of an int.
    return (std::uint64_t{cis[at]} << 24) | (cis[at + 1] << 16) | (cis[at + 2] << 8) | cis[at + 3];
  };
  constexpr std::size_t kPia = 512;
  std::uint64_t luns = be32(kPia + 20);  // the hidden area
  // Reads the four LUN capacities at PIA bytes 4, 8, 12 and 16. The sum is 64-bit, so five 32-bit
  // values cannot wrap it.
  for (std::size_t n = 0; n < 4; ++n) luns += be32(kPia + 4 + 4 * n);
  return be32(kPia) <= user && luns <= user;
}

// Checks form alone; whether the sizes are plausible is left to CisSizesFitBoot.
bool CisInfoParses(ConstCisSpan cis) {
  constexpr std::size_t kDeviceDescriptor = 128;
  constexpr std::size_t kPiaTotal = 512;
  const bool descriptor = cis[kDeviceDescriptor] == 18 && cis[kDeviceDescriptor + 1] == 1;
  const bool total = cis[kPiaTotal] != 0 || cis[kPiaTotal + 1] != 0 || cis[kPiaTotal + 2] != 0 ||
                     cis[kPiaTotal + 3] != 0;
  return descriptor && total;
}

// The page must hold at least 1,536 bytes, the header plus the CIS image. The fill comes first
// because the two copies overwrite parts of it.
void BuildCisPage(std::span<std::uint8_t> page, ConstCisSpan cis) {
  static constexpr std::uint8_t kHead[8] = {CIS_BLOCK_ID, 0x00, 'C', 'I', 'S', 0x00, 0x00, 0x00};
  std::fill(page.begin(), page.end(), 0xFF);
  std::copy(std::begin(kHead), std::end(kHead), page.begin());
  std::copy(cis.begin(), cis.end(), page.begin() + kPageHeaderBytes);
}

namespace {

// Nearest integer, halves away from zero; false for no number or one far out of range.
bool Nearest(float value, long& out) {
  // The limit keeps lround within a 32-bit long; beyond the range of long its result is
  // unspecified.
  if (!std::isfinite(value) || std::fabs(value) > 1.0e9f) return false;
  out = std::lround(value);
  return true;
}

}  // namespace

bool ClockBytesFromController(const std::array<std::uint8_t, 4>& b,
                              std::array<std::uint8_t, 3>& out) {
  // Form 4 needs no arithmetic: 04 10 25 30 gives 30 10 45.
  if (b[0] == 4) {
    out = {b[3], b[1], static_cast<std::uint8_t>((b[2] & 0x0F) | 0x40)};
    return true;
  }
  if (b[0] != 0) return false;
  const float a = b[3];
  int raw = (b[2] & 0x0F) * 256 + b[1];
  // Sign-extends a 12-bit two's complement number: low nibble F with byte FE is 4094, which
  // becomes -2.
  if (raw >= 2048) raw -= 4096;
  const float bv = static_cast<float>(raw);
  long x = 0;
  if (!Nearest((bv * 0.005f * a + a * 166.667f) / 128.0f, x)) return false;
  const auto byte624 = static_cast<std::uint8_t>(x);
  // Uses the rounded byte, not the exact quotient, so the second value makes up for the rounding.
  // With a = 100 and raw = 0, byte624 is 130, the numerator about 10,700,000, the denominator
  // 162,000 and v is 66.
  const float numerator = a * (2000.0f * bv + 66667000.0f) - 51.2e6f * byte624;
  const float denominator = a * (0.0486f * bv + 1620.0f);
  long v = 0;
  // With raw at least -2048 the bracket stays positive, so the denominator is 0 just when b[3] is
  // 0. out is still untouched on this return.
  if (denominator == 0.0f || !Nearest(numerator / denominator, v)) return false;
  // Splits v as raw was joined: low byte, then bits 8 to 11 in the low nibble, beside the kept
  // high nibble of b[2].
  out = {byte624, static_cast<std::uint8_t>(v),
         static_cast<std::uint8_t>((b[2] & 0xF0) | ((v >> 8) & 0x0F))};
  return true;
}

}  // namespace qv::device
