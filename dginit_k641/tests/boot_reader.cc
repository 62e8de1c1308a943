/*
 * Reads flash pages raw from the simulated drive and turns them back into boot data and decoded
 * tables. Chain entry and FS page become a physical page, and the boot walk joins the slices found
 * there; list entries of five bytes lead to the sort-out pages in the same way. The decoder undoes
 * the cipher first and the ECC second, and its encoder runs the opposite order, so the two must
 * change together.
 */
#include "boot_reader.h"

#include <algorithm>

#include "sim/flash_layout.h"

namespace dginit_k641::testing {

// Nothing is range-checked, so k must stay within 0-11. Copy 1, k = 9 gives 272 + 8 + 2 = byte
// 282.
std::uint16_t BootChainEntry(qv::ConstBootInfo boot, int copy, int k) {
  const std::uint8_t* p = boot.bytes().data();
  // Blocks 0-7 at 304 + 16 c + 2 k, blocks 8-11 at 272 + 8 c + 2 (k - 8), big-endian.
  const std::size_t at = k < 8 ? 304 + 16 * copy + 2 * k : 272 + 8 * copy + 2 * (k - 8);
  return static_cast<std::uint16_t>(p[at] << 8 | p[at + 1]);
}

sim::PhysPage BootFsPage(qv::ConstBootInfo boot, std::uint16_t entry, std::uint16_t page) {
  const std::uint8_t fs1 = boot.bytes()[33];
  // The shift shares bits 1-2 with the plane count: counts 1, 2 and 4 give shifts 0, 1 and 2.
  const unsigned shift = (fs1 >> 1) & 3;
  const unsigned planes = fs1 & 7;
  // With 2 planes, entry 7 is plane 1 of block 3. A count of 0 selects plane 0 instead of letting
  // the mask wrap round.
  return sim::PhysPage{sim::PhysBlock{0, static_cast<std::uint8_t>(entry & (planes == 0 ? 0 : planes - 1)),
                                      static_cast<std::uint16_t>(entry >> shift)},
                       page};
}

StoredPage ReadStoredPage(sim::Drive& drive, const sim::PhysPage& page, std::uint32_t column, std::uint32_t bytes) {
  return drive.WithState([&](sim::DriveState& s) {
    StoredPage r;
    r.programmed = s.nand.IsProgrammed(page);
    // The buffer is sized first because its length tells the read how much to fetch.
    r.data.resize(bytes);
    sim::PageReadInfo info;
    s.nand.Read(page, column, r.data, info);
    std::copy_n(info.header.begin(), std::min(info.header.size(), r.header.size()), r.header.begin());
    return r;
  });
}

BootCopyRead ReadBootCopy(sim::Drive& drive, qv::ConstBootInfo boot, int copy) {
  const std::uint8_t* p = boot.bytes().data();
  const std::uint32_t spp = p[58], half = p[253], blocks = p[252], per_block = p[254], total = p[256];
  BootCopyRead r;
  std::uint32_t remaining = total;
  for (std::uint32_t k = 0; k < blocks; ++k)
    for (std::uint32_t j = 0; j < per_block; ++j) {
      const auto page = static_cast<std::uint16_t>(p[192 + 2 * j] << 8 | p[193 + 2 * j]);
      BootPageSeen seen{k, page,
                        ReadStoredPage(drive, BootFsPage(boot, BootChainEntry(boot, copy, k), page), 0, spp * 512)};
      // Becomes 0 once all the data has been taken, so later blocks add a page to the list but no
      // bytes.
      const std::uint32_t n = std::min(remaining, half);
      // A slice larger than the page is taken as far as the page holds it.
      const auto take =
          static_cast<std::ptrdiff_t>(std::min<std::size_t>(std::size_t{n} * 1024, seen.stored.data.size()));
      r.data.insert(r.data.end(), seen.stored.data.begin(), seen.stored.data.begin() + take);
      // Moved only after the insert above, which still needs the page's data.
      r.pages.push_back(std::move(seen));
      remaining -= n;
      // Leaves only the inner loop. With total 32, half 16 and two pages per block, block 0
      // supplies everything, yet page 0 of block 1 is still read and recorded.
      if (remaining == 0) break;
    }
  return r;
}

std::unique_ptr<StoredTableDecoder> StoredTableDecoder::Load() {
  std::unique_ptr<StoredTableDecoder> d(new StoredTableDecoder);
  d->ecc_ = platform::SharedLibrary::Load(u"qvecc.dll");
  d->cipher_ = platform::SharedLibrary::Load(u"encryption.dll");
  if (!d->ecc_ || !d->cipher_) return nullptr;
  d->code_length_ = d->ecc_->Function<qvecc::LengthFn>(qvecc::kEnCalcCodeLenNoHeader);
  d->data_length_ = d->ecc_->Function<qvecc::LengthFn>(qvecc::kDeCalcDataLenNoHeader);
  d->encode_ = d->ecc_->Function<qvecc::EncodeFn>(qvecc::kEnEncodeEccNoHeader);
  d->decode_ = d->ecc_->Function<qvecc::DecodeFn>(qvecc::kDeDecodeEccNoHeader);
  d->encipher_ = d->cipher_->Function<encryption::EncryptionFn>(encryption::kEncryptionExport);
  // The other methods call these pointers unchecked, so an object leaves here only with all five
  // resolved.
  if (!d->code_length_ || !d->data_length_ || !d->encode_ || !d->decode_ || !d->encipher_) return nullptr;
  return d;
}

std::uint32_t StoredTableDecoder::CodeLength(std::uint32_t n) const { return code_length_(n); }

std::vector<std::uint8_t> StoredTableDecoder::Decode(std::span<const std::uint8_t> raw, std::uint32_t n) const {
  std::vector<std::uint8_t> out;
  Run(raw, n, out);
  return out;
}

std::optional<std::vector<std::uint8_t>> StoredTableDecoder::DecodeIfGood(std::span<const std::uint8_t> raw,
                                                                          std::uint32_t n) const {
  std::vector<std::uint8_t> out;
  if (Run(raw, n, out) != qvecc::kEccOk) return std::nullopt;
  return out;
}

std::int32_t StoredTableDecoder::Run(std::span<const std::uint8_t> raw, std::uint32_t n,
                                     std::vector<std::uint8_t>& out) const {
  const std::uint32_t code = code_length_(n);
  const std::uint32_t data = data_length_(code);
  // A zero-filled working copy, because the cipher changes its buffer in place and `raw` may be
  // shorter than the code.
  std::vector<std::uint8_t> work(code, 0);
  std::copy_n(raw.begin(), std::min<std::size_t>(raw.size(), code), work.begin());
  encipher_(work.data(), encryption::kStoredTableSeed, code);
  out.assign(data, 0);
  const std::int32_t result = decode_(work.data(), code, out.data(), data);
  // Decoding yields whole codec units, so the padding behind the n payload bytes is cut off.
  out.resize(n);
  return result;
}

std::vector<std::uint8_t> StoredTableDecoder::Encode(std::span<const std::uint8_t> payload) const {
  const auto n = static_cast<std::uint32_t>(payload.size());
  const std::uint32_t code = code_length_(n);
  // Zero padding fills the payload up to the data length that the code length stands for, matching
  // what Run expects.
  std::vector<std::uint8_t> padded(data_length_(code), 0);
  std::copy(payload.begin(), payload.end(), padded.begin());
  std::vector<std::uint8_t> out(code, 0);
  encode_(padded.data(), static_cast<std::uint32_t>(padded.size()), out.data(), code);
  encipher_(out.data(), encryption::kStoredTableSeed, code);
  return out;
}

std::vector<StoredSortOutPage> ReadStoredSortOut(sim::Drive& drive, const StoredTableDecoder& decoder,
                                                 std::span<const std::uint8_t> list, std::uint32_t first,
                                                 std::uint32_t pages, std::uint32_t n, std::uint32_t sectors) {
  std::vector<StoredSortOutPage> r;
  // A 25-byte list with first = 3 yields two pages at most. Widening to size_t keeps the sum from
  // wrapping.
  for (std::uint32_t k = 0; k < pages && (std::size_t{first} + k + 1) * 5 <= list.size(); ++k) {
    const std::uint8_t* e = list.data() + (std::size_t{first} + k) * 5;
    // The zone counts in steps of 256 blocks: bytes 1, 0, 5, 0, 9 mean plane 0, block 261, page 9.
    const sim::PhysPage at{sim::PhysBlock{0, e[1], static_cast<std::uint16_t>(e[0] * 256 + e[2])},
                           static_cast<std::uint16_t>(e[3] << 8 | e[4])};
    // `sectors` should cover CodeLength(n) bytes, since the decoder takes a missing tail as zeros.
    const StoredPage page = ReadStoredPage(drive, at, 0, sectors * 512);
    r.push_back({at, decoder.Decode(page.data, n)});
  }
  return r;
}

std::vector<std::uint8_t> ReadPhysicalBytes(sim::Drive& drive, std::uint32_t row, std::uint32_t column,
                                            std::uint32_t bytes) {
  return drive.WithState([&](sim::DriveState& s) {
    const std::optional<sim::PhysPage> page = sim::CurrentMap(s).RowPage(0, row);
    std::vector<std::uint8_t> out(bytes, 0);
    // A row that maps to no page returns zeros, which a caller cannot tell from a page holding
    // zeros.
    if (!page) return out;
    sim::PageReadInfo info;
    s.nand.Read(*page, column, out, info);
    return out;
  });
}

}  // namespace dginit_k641::testing
