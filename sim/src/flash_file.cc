/*
 * Saves a simulated flash array and its boot area as one byte stream and loads it back. A fixed
 * header is followed by the boot sectors, the block records and the page records; the body has no
 * separators, so the header's lengths and counts say where each group ends. PutSector and
 * TakeSector shrink a sector of one repeated byte to two bytes. LoadFlashFile parses the whole
 * stream into temporary records first, so a refused file changes neither the array nor the boot
 * area.
 */
#include "sim/flash_file.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "shared/byte_order.h"

namespace sim {
namespace {

constexpr char kMagic[8] = {'Q', 'V', 'F', 'L', 'A', 'S', 'H', 0};
// CE, plane, 16-bit block, 32-bit erase count and grown-bad flag: 1 + 1 + 2 + 4 + 1.
constexpr std::size_t kBlockRecordBytes = 9;
// The 10 bytes are CE, plane, 16-bit block, 16-bit page and 32-bit program count. The page's
// sectors follow this head and vary in length.
constexpr std::size_t kPageRecordHead = 10 + kStoredHeaderBytes;
constexpr std::uint8_t kFillSector = 0;
constexpr std::uint8_t kRawSector = 1;

// The common reflected CRC-32, as zlib computes it, worked a byte at a time through a table that
// is built on the first call.
std::uint32_t Crc32(std::span<const std::uint8_t> bytes) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::uint8_t b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Low byte first, to match the qv::Le16 reads in LoadFlashFile.
void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A reader that refuses to go past the end.
class Cursor {
 public:
  explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool Take(std::size_t n, std::span<const std::uint8_t>& out) {
    // `at_` never passes the end, so the subtraction cannot wrap, while `at_ + n` could. On a
    // refusal neither the position nor `out` changes.
    if (bytes_.size() - at_ < n) return false;
    out = bytes_.subspan(at_, n);
    at_ += n;
    return true;
  }
  std::size_t left() const { return bytes_.size() - at_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

// Returns false so that a caller can report and leave in one statement. `error` may be null.
bool Refuse(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

// The form byte tells the loader what follows: one fill byte, or the sector as it is. A sector of
// all 0xFF takes 2 bytes, a mixed one 513. The sector must not be empty, since its first byte is
// the one compared.
void PutSector(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> sector) {
  if (std::all_of(sector.begin(), sector.end(), [&](std::uint8_t b) { return b == sector[0]; })) {
    out.push_back(kFillSector);
    out.push_back(sector[0]);
  } else {
    out.push_back(kRawSector);
    out.insert(out.end(), sector.begin(), sector.end());
  }
}

enum class SectorRead { kOk, kShort, kUnknownForm };

// One sector in its form, appended to `out`.
SectorRead TakeSector(Cursor& c, std::vector<std::uint8_t>& out) {
  std::span<const std::uint8_t> r;
  if (!c.Take(1, r)) return SectorRead::kShort;
  const std::uint8_t form = r[0];
  if (form == kFillSector) {
    if (!c.Take(1, r)) return SectorRead::kShort;
    out.insert(out.end(), 512, r[0]);
  } else if (form == kRawSector) {
    if (!c.Take(512, r)) return SectorRead::kShort;
    out.insert(out.end(), r.begin(), r.end());
  } else {
    return SectorRead::kUnknownForm;
  }
  return SectorRead::kOk;
}

}  // namespace

std::vector<std::uint8_t> FlashFileBytes(const Nand& nand, std::span<const std::uint8_t> boot_area) {
  const FlashProfile& f = nand.profile();
  std::vector<std::uint8_t> body;
  // Only whole sectors are kept: a boot area of 1300 bytes is saved as 1024, provided the cap
  // allows that many.
  const std::size_t boot_bytes = std::min<std::size_t>(boot_area.size() / 512 * 512, kFlashFileMaxBootArea);
  for (std::size_t s = 0; s < boot_bytes; s += 512) PutSector(body, boot_area.subspan(s, 512));
  // The body is built before the header because the counts and the checksum are known only once it
  // is complete.
  std::uint32_t blocks = 0, pages = 0;
  nand.ForEachBlockState([&](const PhysBlock& b, std::uint32_t erases, bool grown_bad) {
    body.push_back(b.ce);
    body.push_back(b.plane);
    Put16(body, b.block);
    Put32(body, erases);
    body.push_back(grown_bad ? 1 : 0);
    ++blocks;
  });
  nand.ForEachStoredPage([&](const Nand::StoredPage& p) {
    body.push_back(p.page.block.ce);
    body.push_back(p.page.block.plane);
    Put16(body, p.page.block.block);
    Put16(body, p.page.page);
    Put32(body, p.programs);
    body.insert(body.end(), p.header.begin(), p.header.end());
    // The loader expects exactly page_sectors sectors after each page head, so the page data must
    // be a full page.
    for (std::size_t s = 0; s + 512 <= p.data.size(); s += 512) PutSector(body, p.data.subspan(s, 512));
    ++pages;
  });
  // LoadFlashFile reads these fields at fixed offsets: version at 8, header length at 10, geometry
  // from 12 to 19, boot length at 20, counts at 24 and 28, checksum at 32. A change of order or
  // width here must be made there too.
  std::vector<std::uint8_t> out(kMagic, kMagic + sizeof kMagic);
  Put16(out, kFlashFileVersion);
  Put16(out, static_cast<std::uint16_t>(kFlashFileHeaderBytes));
  out.push_back(f.ce_count);
  out.push_back(f.planes);
  Put16(out, f.blocks_per_plane);
  Put16(out, f.pages_per_block);
  Put16(out, static_cast<std::uint16_t>(f.page_sectors));
  Put32(out, static_cast<std::uint32_t>(boot_bytes));
  Put32(out, blocks);
  Put32(out, pages);
  Put32(out, Crc32(body));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

bool LoadFlashFile(std::span<const std::uint8_t> file, Nand& nand, std::vector<std::uint8_t>& boot_area,
                   std::string* error) {
  const FlashProfile& f = nand.profile();
  // The length is tested first, so the comparison and the fixed header offsets stay inside the
  // file.
  if (file.size() < kFlashFileHeaderBytes || std::memcmp(file.data(), kMagic, sizeof kMagic) != 0)
    return Refuse(error, "not a flash file");
  const std::uint8_t* h = file.data();
  const std::uint16_t version = qv::Le16(h + 8);
  if (version != kFlashFileVersion) return Refuse(error, "flash file version " + std::to_string(version) + " is not read");
  if (qv::Le16(h + 10) != kFlashFileHeaderBytes) return Refuse(error, "flash file header of a wrong length");
  // Records address blocks and pages by number, so they fit only an array of the same shape. The
  // file stores no flash ID, so only the shape is compared.
  if (h[12] != f.ce_count || h[13] != f.planes || qv::Le16(h + 14) != f.blocks_per_plane ||
      qv::Le16(h + 16) != f.pages_per_block || qv::Le16(h + 18) != f.page_sectors)
    return Refuse(error, "the flash file is of another flash than " + f.name);
  const std::uint32_t boot_bytes = qv::Le32(h + 20), blocks = qv::Le32(h + 24), pages = qv::Le32(h + 28);
  if (boot_bytes % 512 != 0 || boot_bytes > kFlashFileMaxBootArea)
    return Refuse(error, "the flash file's boot area has a wrong length");
  const std::span<const std::uint8_t> body = file.subspan(kFlashFileHeaderBytes);
  // The checksum covers the body alone; the header's lengths and counts have their own checks.
  if (Crc32(body) != qv::Le32(h + 32)) return Refuse(error, "the flash file's checksum does not match");
  // Every record is read and checked before the array changes.
  struct BlockRecord {
    PhysBlock block;
    std::uint32_t erases;
    bool grown_bad;
  };
  struct PageRecord {
    PhysPage page;
    std::uint32_t programs;
    std::array<std::uint8_t, kStoredHeaderBytes> header;
    std::vector<std::uint8_t> data;
  };
  Cursor c(body);
  std::span<const std::uint8_t> r;
  std::vector<std::uint8_t> boot;
  for (std::uint32_t s = 0; s < boot_bytes / 512; ++s) {
    const SectorRead read = TakeSector(c, boot);
    if (read == SectorRead::kShort) return Refuse(error, "the flash file is cut short in its boot area");
    if (read == SectorRead::kUnknownForm) return Refuse(error, "the flash file's boot area has an unknown sector form");
  }
  // Dividing what is left avoids the overflow that multiplying the count could bring. It also
  // bounds the reserve below and ensures that each Take in the loop succeeds: 100 bytes left allow
  // at most 11 blocks.
  if (blocks > c.left() / kBlockRecordBytes) return Refuse(error, "the flash file is cut short in its blocks");
  std::vector<BlockRecord> block_records;
  block_records.reserve(blocks);
  for (std::uint32_t i = 0; i < blocks; ++i) {
    c.Take(kBlockRecordBytes, r);
    const BlockRecord b{{r[0], r[1], qv::Le16(r.data() + 2)}, qv::Le32(r.data() + 4), r[8] == 1};
    // A flag byte above 1 is refused under the same message as a block outside the flash.
    if (!nand.Contains(b.block) || r[8] > 1)
      return Refuse(error, "block record " + std::to_string(i) + " of the flash file is outside the flash");
    block_records.push_back(b);
  }
  // The least a page can take, with each sector in its two-byte fill form: 32 sectors need 64
  // bytes after the head. Raw sectors need more, so the reads in the loop are still checked.
  const std::size_t least_page = kPageRecordHead + 2u * f.page_sectors;
  if (pages > c.left() / least_page) return Refuse(error, "the flash file is cut short in its pages");
  std::vector<PageRecord> page_records;
  page_records.reserve(pages);
  for (std::uint32_t i = 0; i < pages; ++i) {
    const std::string which = "page record " + std::to_string(i) + " of the flash file";
    if (!c.Take(kPageRecordHead, r)) return Refuse(error, which + " is cut short");
    PageRecord p{{{r[0], r[1], qv::Le16(r.data() + 2)}, qv::Le16(r.data() + 4)}, qv::Le32(r.data() + 6), {}, {}};
    if (!nand.Contains(p.page)) return Refuse(error, which + " is outside the flash");
    std::copy_n(r.begin() + 10, kStoredHeaderBytes, p.header.begin());
    p.data.reserve(f.PageBytes());
    for (std::uint32_t s = 0; s < f.page_sectors; ++s) {
      const SectorRead read = TakeSector(c, p.data);
      if (read == SectorRead::kShort) return Refuse(error, which + " is cut short");
      if (read == SectorRead::kUnknownForm) return Refuse(error, which + " has an unknown sector form");
    }
    page_records.push_back(std::move(p));
  }
  // Catches a header that counts fewer records than the body holds.
  if (c.left() != 0) return Refuse(error, "the flash file has bytes past its last record");
  // Nothing is refused from here on. Only blocks and pages with a record are handed to the array;
  // this function does not clear the others.
  boot_area = std::move(boot);
  for (const BlockRecord& b : block_records) nand.RestoreBlock(b.block, b.erases, b.grown_bad);
  for (const PageRecord& p : page_records)
    nand.RestorePage(p.page, p.data, std::span<const std::uint8_t, kStoredHeaderBytes>(p.header), p.programs);
  return true;
}

}  // namespace sim
