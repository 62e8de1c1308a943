// The tables the engine stores for a later station: the sort-out in the boot
// blocks (three writers) and the share table in the root block. Each page image
// is Reed-Solomon encoded without header by the ECC codec, enciphered in place by
// the cipher library, written raw (mode 0x60), read back at once, deciphered,
// decoded and compared with what was meant. Both libraries are loaded by name for
// each table and released when the writer returns.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "buffers.h"
#include "dginit_k641/dginit_k641.h"
#include "encryption/encryption.h"
#include "platform/library.h"
#include "qvecc/qvecc.h"
#include "shared/byte_order.h"

using dginit_k641::AllocateZeroed;

namespace so = dginit_k641::sort_out;

namespace {

constexpr std::uint8_t kRawMode = 0x60;
constexpr std::uint8_t kTableTwoFlag = 0x80;  // write flag of the second copy
constexpr std::uint8_t k3DFlag = 0x20;
constexpr std::size_t kChainBlocks = 12;
constexpr std::uint16_t kNoBlock = 0xFFFF;
constexpr std::size_t kTriedMax = 128;
constexpr std::size_t kBootBlockEntries = 16;  // blocks 0-7 of both copies
constexpr std::size_t kHostUserEntries = 4096, kHostStrongEntries = 1024;
constexpr std::size_t kExtendedUserEntries = 8192, kExtendedStrongEntries = 2048;
constexpr std::size_t kListACopyEntries = 24, kListBCopyEntries = 48;
constexpr std::uint32_t kMaxSectors = 255;

std::uint32_t RoundedSectors(std::uint32_t bytes) { return bytes / 512 + (bytes % 512 != 0 ? 2 : 0); }

}  // namespace

// The codec and the cipher of one table, loaded by name from the program folder;
// released with the object.
struct CDgInitK641::StoredTableLibraries {
  std::unique_ptr<platform::SharedLibrary> ecc, cipher;
  qvecc::LengthFn code_length = nullptr, data_length = nullptr;
  qvecc::EncodeFn encode = nullptr;
  qvecc::DecodeFn decode = nullptr;
  encryption::EncryptionFn encipher = nullptr;

  bool Load(const CDgInitK641& e) {
    ecc = platform::SharedLibrary::Load(e.m_strEccLibrary);
    cipher = platform::SharedLibrary::Load(e.m_strCipherLibrary);
    return ecc != nullptr && cipher != nullptr;
  }
  // The functions a writer needs; the decoder only where it reads back to decode.
  bool Bind(bool with_decoder) {
    code_length = ecc->Function<qvecc::LengthFn>(qvecc::kEnCalcCodeLenNoHeader);
    data_length = ecc->Function<qvecc::LengthFn>(qvecc::kDeCalcDataLenNoHeader);
    encode = ecc->Function<qvecc::EncodeFn>(qvecc::kEnEncodeEccNoHeader);
    decode = ecc->Function<qvecc::DecodeFn>(qvecc::kDeDecodeEccNoHeader);
    encipher = cipher->Function<encryption::EncryptionFn>(encryption::kEncryptionExport);
    return code_length != nullptr && data_length != nullptr && encode != nullptr && encipher != nullptr &&
           (!with_decoder || decode != nullptr);
  }
  // `n` payload bytes of `slice` encoded into `out` (zeroed, at least `code` bytes)
  // and enciphered over the code; the slice is zero-filled up to `data` bytes.
  bool Protect(const std::uint8_t* slice, std::uint32_t n, std::uint32_t code, std::uint32_t data,
               std::vector<std::uint8_t>& padded, std::vector<std::uint8_t>& out) const {
    std::fill(padded.begin(), padded.end(), 0);
    std::fill(out.begin(), out.end(), 0);
    std::copy_n(slice, std::min<std::size_t>(n, padded.size()), padded.begin());
    if (encode(padded.data(), data, out.data(), code) != qvecc::kEccOk) return false;
    encipher(out.data(), encryption::kStoredTableSeed, code);
    return true;
  }
};

// One copy of the stored sort-out.
struct CDgInitK641::SortOutWriter {
  enum class Kind { kFirst, kSecond, kN28 };

  CDgInitK641& e;
  qv::BootInfo b;
  Kind kind;
  std::uint8_t copy;
  StoredTableLibraries libs;
  std::uint32_t spp = 0;  // S
  std::uint32_t n = 0;    // payload bytes per page
  std::uint32_t pages = 0;
  std::uint32_t code = 0, data = 0, sectors = 0, compared = 0;
  std::uint32_t first_index = 0;  // chain position of the copy's first page
  std::uint32_t unit_pages = 0;   // chain positions a block
  std::uint16_t block_address = 0;  // the block of the page being written
  std::uint8_t flags = 0;
  std::uint32_t plane_bits = 0;
  const std::uint8_t* table = nullptr;  // BE16 physical pages
  std::size_t table_entries = 0;
  const std::uint8_t* user_table = nullptr;
  std::size_t user_entries = 0;
  std::vector<std::uint8_t> filler, padded, out, read, decoded;

  SortOutWriter(CDgInitK641& engine, Kind k, std::uint8_t c) : e(engine), b(engine.Boot()), kind(k), copy(c) {}

  void Trace(std::u16string_view text) const {
    std::u16string line(u"[WriteSortOutTable]");
    line += text;
    e.DbgTcharPrint(line);
  }

  bool Strong() const { return e.Is3DClass() || b.bmHiddenPageMode() != 0; }

  // The page tables of the block: the one the copy's pages come from and the
  // user table the paired-page filling takes its pages from.
  void PageTables() {
    const bool strong = Strong();
    const bool extended = (e.DoCheckB27AFlash() || e.DoCheckB27BFlash()) && e.m_pstExtendedPageTbl != nullptr;
    const std::size_t user_capacity = extended ? kExtendedUserEntries : kHostUserEntries;
    const std::size_t strong_capacity = extended ? kExtendedStrongEntries : kHostStrongEntries;
    if (extended) {
      user_table = reinterpret_cast<const std::uint8_t*>(e.m_pstExtendedPageTbl->wUserPageTbl);
      table = reinterpret_cast<const std::uint8_t*>(strong ? e.m_pstExtendedPageTbl->wStrongPageTbl
                                                           : e.m_pstExtendedPageTbl->wUserPageTbl);
    } else {
      user_table = e.m_ppBootBufG0[qv::kBootEntryUserPage];
      table = e.m_ppBootBufG0[strong ? qv::kBootEntryStrongPage : qv::kBootEntryUserPage];
    }
    user_entries = user_table == nullptr ? 0 : std::min<std::size_t>(b.wUserPageNum(), user_capacity);
    table_entries = table == nullptr ? 0
                                     : std::min<std::size_t>(strong ? b.wStrongPageNum() : b.wUserPageNum(),
                                                             strong ? strong_capacity : user_capacity);
  }

  // Sizes and place of the copy; false when the copy has no room: a page too
  // large for one transfer, more pages than their list holds, a page past the
  // twelve chain blocks, past its block's page table or in an empty chain entry.
  bool Geometry() {
    spp = b.bSectorPerPage();
    if (spp == 0 || spp > kMaxSectors) return false;
    n = (kind == Kind::kFirst ? 256 : 128) * spp;
    pages = static_cast<std::uint32_t>(kSortOutBytes / n);
    code = libs.code_length(n);
    data = libs.data_length(code);
    if (code == 0 || data < n) return false;
    sectors = kind == Kind::kFirst ? std::min(code / 512, spp) : spp;
    compared = kind == Kind::kFirst ? n / 2 : n / 4;
    if (pages > (kind == Kind::kFirst ? kListACopyEntries : kListBCopyEntries)) return false;
    flags = static_cast<std::uint8_t>((e.Is3DClass() ? k3DFlag : 0) | (kind == Kind::kFirst ? 0 : kTableTwoFlag));
    plane_bits = (b.bFS_Card_Mode()[1] >> 1) & 3;
    PageTables();
    if (kind == Kind::kN28) return pages <= table_entries;  // the block comes later
    if (b.bHalfSectorPerPage() == 0) return false;
    const std::uint32_t unit = e.BootChainPagesPerBlock();
    if (unit == 0) return false;
    // The copy follows the boot data, bitmap, bad-block and ECC level table pages,
    // and the random dummy table where the boot block carries one; the second
    // copy lies right behind the first.
    std::uint32_t index = e.BootTablePositions();
    if (kind == Kind::kSecond) index += static_cast<std::uint32_t>(kSortOutBytes / (256 * spp));
    first_index = index;
    unit_pages = unit;
    // Chain positions go on into the next chain block, as the table pages and
    // the filler count them; every page needs its block and page-table entry.
    for (std::uint32_t k = 0; k < pages; ++k) {
      const std::uint32_t f = (index + k) / unit;
      if (f >= kChainBlocks || (index + k) % unit >= table_entries || e.BootChainEntry(copy, f) == kNoBlock)
        return false;
    }
    return true;
  }

  // The chain position of page k of the copy: its block address and page.
  void Place(std::uint32_t k, std::uint16_t& block, std::uint16_t& page) {
    if (kind == Kind::kN28) {
      block = block_address;
      page = static_cast<std::uint16_t>(k);
      return;
    }
    const std::uint32_t position = first_index + k;
    block = e.BootChainEntry(copy, position / unit_pages);
    page = qv::Be16(table + 2 * (position % unit_pages));
  }

  _FS_MODE_ADDRESS_K641 Address(std::uint16_t page) const {
    return e.FsAddressOfBlock(block_address, page, b.bmECCMode());
  }

  void Record(std::uint32_t k, const _FS_MODE_ADDRESS_K641& a) {
    const std::uint8_t entry[5] = {a.bZone, a.bPlane, a.bBlock, static_cast<std::uint8_t>(a.wPage >> 8),
                                   static_cast<std::uint8_t>(a.wPage)};
    if (kind == Kind::kFirst) {
      std::copy_n(entry, 5, e.m_bSortOutListA.begin() + (k + kListACopyEntries * copy) * 5);
      return;
    }
    const std::size_t at = (k + kListBCopyEntries * copy) * 5;
    std::copy_n(entry, 5, e.m_bSortOutListB.begin() + at);
    std::copy_n(entry, 5, e.m_bSortOutListC.begin() + at);
    e.m_bSortOutListC[at + 2] = static_cast<std::uint8_t>(a.bBlock << plane_bits);
  }

  // The pages the flash needs programmed before `target` (paired pages), filled
  // with random bytes; their results do not matter.
  void FillPairedPages(std::uint16_t target) {
    const bool paired = b.bmDummyWritePage() != 0 || (b.bmHiddenPageMode() != 0 && flags == 0);
    if (!paired || user_table == nullptr) return;
    const std::uint16_t s = e.DoSwitchToStrongPageIndex(target);
    const std::uint16_t last = e.DoCalculateDummyPageIndex(s, 1);
    const std::uint16_t first =
        s == 0 ? 0 : static_cast<std::uint16_t>(e.DoCalculateDummyPageIndex(static_cast<std::uint16_t>(s - 1), 1) + 1);
    for (std::uint32_t j = first; j < last && j < user_entries; ++j) {
      for (auto& byte : filler) byte = static_cast<std::uint8_t>(e.m_Random());
      _FS_MODE_ADDRESS_K641 a = Address(qv::Be16(user_table + 2 * j));
      e.WriteFSPageData(&a, kRawMode, flags, filler.data(), static_cast<std::uint8_t>(spp));
    }
  }

  enum class Page { kGood, kFailed, kNoCode };
  // Protects slice k, writes it and checks what the page reads back.
  Page WritePage(std::uint32_t k, _FS_MODE_ADDRESS_K641& a) {
    const std::uint8_t* slice = e.m_bSortOutBuf + std::size_t{k} * n;
    if (!libs.Protect(slice, n, code, data, padded, out)) return Page::kNoCode;
    if (e.WriteFSPageData(&a, kRawMode, flags, out.data(), static_cast<std::uint8_t>(sectors)) == 0) {
      Trace(u" - Phy Write FAIL!!");
      return Page::kFailed;
    }
    std::fill(read.begin(), read.end(), 0);
    if (e.ReadFSPageData(&a, kRawMode, flags, read.data(), static_cast<std::uint8_t>(sectors)) == 0) {
      Trace(u" - Phy Read FAIL!!");
      return Page::kFailed;
    }
    libs.encipher(read.data(), encryption::kStoredTableSeed, code);
    std::fill(decoded.begin(), decoded.end(), 0);
    libs.decode(read.data(), code, decoded.data(), data);  // the comparison decides, not the result
    if (std::memcmp(decoded.data(), slice, compared) != 0) {
      Trace(u" - Data Compare Fail");
      return Page::kFailed;
    }
    return Page::kGood;
  }

  // The N28 copy's block: the next untried usable block; false when none is left.
  bool TakeN28Block(std::uint16_t* tried, std::uint16_t* tried_count) {
    if (tried == nullptr || tried_count == nullptr || *tried_count >= kTriedMax) return false;
    const std::uint16_t block = e.GetSortoutSLCBlock(tried);
    if (block == kNoBlock) return false;
    tried[(*tried_count)++] = block;
    block_address = block;
    return true;
  }

  int Run(std::uint16_t* tried = nullptr, std::uint16_t* tried_count = nullptr) {
    if (e.m_pstBoot == nullptr) return 0;
    if (!libs.Load(e)) {
      Trace(u" Load Dll failed!\n");
      return 0;
    }
    if (!libs.Bind(true) || !Geometry()) return 0;
    if (kind == Kind::kN28 && !TakeN28Block(tried, tried_count)) return 0;
    const std::size_t page_bytes = std::size_t{spp} * 512;
    if (!AllocateZeroed(filler, page_bytes)) return 0;
    // The live sort-out makes way for the stamped table as sorted and comes back
    // on every way out.
    std::copy_n(e.m_bSortOutBuf, kSortOutBytes, e.m_bSortOutWork);
    struct Restore {
      CDgInitK641& e;
      ~Restore() { std::copy_n(e.m_bSortOutWork, kSortOutBytes, e.m_bSortOutBuf); }
    } restore{e};
    Stamp();
    const std::size_t work =
        std::max<std::size_t>({(kind == Kind::kFirst ? 2u : 4u) * std::size_t{n} + 1024, code, data, sectors * 512u});
    if (!AllocateZeroed(padded, work) || !AllocateZeroed(out, work)) {
      Trace(u" - Load memory pbFsPageData FAIL!!!\n");
      return 0;
    }
    if (!AllocateZeroed(read, work) || !AllocateZeroed(decoded, std::size_t{data} + 1024)) {
      Trace(u" - Load memory pbRead FAIL!!!\n");
      return 0;
    }
    const std::uint8_t extended = (b.bOpt_Card_Mode()[1] >> 6) & 1;
    if (kind != Kind::kFirst) e.TurnOnOffXdataBadColumnSetting(0, extended);
    bool good = true, coded = true;
    for (std::uint32_t k = 0; k < pages && coded; ++k) {
      std::uint16_t target = 0;
      Place(k, block_address, target);
      FillPairedPages(target);
      _FS_MODE_ADDRESS_K641 a = Address(target);
      e.OutputFSAddress(&a);
      const Page p = WritePage(k, a);
      if (p == Page::kNoCode) {
        coded = false;
        break;
      }
      // A failed page of the first or second copy is traced and passed over: the
      // copy still counts as written. On N28 flash the block failed and the
      // caller tries the next.
      if (p == Page::kFailed && kind == Kind::kN28) {
        good = false;
        e.m_stStatus.bErrorCode = DG_READ_WRITE_COMPARE_FAIL;
        break;
      }
      Record(k, a);
    }
    if (kind != Kind::kFirst) e.TurnOnOffXdataBadColumnSetting(1, extended);
    return good && coded ? 1 : 0;
  }

  // The table as sorted with the marks of a stored table: "VUDA", the root
  // candidates and the current BootInfo.
  void Stamp() {
    std::copy_n(e.m_bSortOutOrg, kSortOutBytes, e.m_bSortOutBuf);
    std::copy_n(so::kStoredImageMark, sizeof so::kStoredImageMark, e.m_bSortOutBuf + so::kStoredMark);
    std::memcpy(e.m_bSortOutBuf + so::kRootCandidates, e.m_stRootBlk, sizeof e.m_stRootBlk);
    std::copy_n(e.m_pstBoot, qv::kBootInfoBytes, e.m_bSortOutBuf + so::kStoredBootInfo);
  }
};

static_assert(sizeof(CDgInitK641::m_stRootBlk) == 84);

int CDgInitK641::WriteSortOutTable(int, std::uint8_t copy) {
  return SortOutWriter(*this, SortOutWriter::Kind::kFirst, copy == 0 ? 0 : 1).Run();
}

int CDgInitK641::WriteSortOutTable2(int, std::uint8_t copy) {
  return SortOutWriter(*this, SortOutWriter::Kind::kSecond, copy == 0 ? 0 : 1).Run();
}

int CDgInitK641::WriteSortOutTable2_N28(int, std::uint8_t copy, std::uint16_t* tried, std::uint16_t* tried_count) {
  return SortOutWriter(*this, SortOutWriter::Kind::kN28, copy == 0 ? 0 : 1).Run(tried, tried_count);
}

std::uint16_t CDgInitK641::GetSortoutSLCBlock(std::uint16_t* tried) {
  const std::uint32_t n = GetPhysicalBlkCntPerCE();
  const so::SortOutTable t = SortOut();
  const std::size_t map = t.Flag(so::kSortMode, 3) ? so::SlcBitmapOffset(n * CEGroups()) : so::kBlockBitmap;
  for (std::uint32_t i = 0; i < n; ++i)
    if (!t.Bit(map, i) && IsBootBlock(static_cast<std::uint16_t>(i), tried) == 0) return static_cast<std::uint16_t>(i);
  return kNoBlock;
}

int CDgInitK641::IsBootBlock(std::uint16_t block, const std::uint16_t* list) const {
  if (m_pstBoot == nullptr) return 0;
  const qv::BootInfo b = Boot();
  const unsigned shift = (b.bFS_Card_Mode()[1] >> 1) & 3;
  const std::uint16_t s = block >> shift;
  for (std::size_t i = 0; i < kBootBlockEntries; ++i)
    if ((b.wChainBlk(i) >> shift) == s) return 1;
  for (std::size_t i = 0; list != nullptr && i < kTriedMax && list[i] != kNoBlock; ++i)
    if ((list[i] >> shift) == s) return 1;
  return 0;
}

// --- The share table ---------------------------------------------------------------

namespace {

// The command byte of the share table's 5-cycle transfers.
std::uint8_t ShareTableOption(qv::ConstBootInfo b) {
  const std::uint8_t type = b.Flash_Type();
  const std::uint8_t maker = b.bFS_Card_Mode()[0] & 7;
  if (type == 4 && (maker == 4 || maker == 1 || maker == 5)) return 0x27;
  if (type == 5) return 0x67;
  return 0x07;
}

}  // namespace

int CDgInitK641::WriteShareTableBlock(const std::uint8_t* root_page, _RootBlkStatus_K641* location, std::uint8_t, int,
                                      int, std::uint8_t* saved_copy, std::uint32_t* saved_length) {
  StoredTableLibraries libs;
  if (!libs.Load(*this)) {
    DbgTcharPrint(u"[WriteShareTableBlock] Load Dll failed!\n");
    return 0;
  }
  if (m_pstBoot == nullptr || root_page == nullptr || location == nullptr) return 0;
  const qv::BootInfo b = Boot();
  const std::uint8_t option = ShareTableOption(b);

  ShareTableBlock t{};
  std::copy_n("VUDA", 4, t.bTag);
  std::copy_n("641", 4, t.bVersion);  // with its zero byte
  std::copy_n(root_page + 8, sizeof t.bRootData8, t.bRootData8);
  t.bFSCardMode1 = static_cast<std::uint8_t>((root_page[33] & 0x87) | (b.bFS_Card_Mode()[1] & 0x78));
  std::copy_n(root_page + 34, sizeof t.bRootData34, t.bRootData34);
  std::copy(m_bSortOutListA.begin(), m_bSortOutListA.end(), t.bListA);
  std::copy(m_bDDRDetectResult.begin(), m_bDDRDetectResult.end(), t.bDDRDetectResult);
  std::copy_n(root_page + 1016, sizeof t.bRootData1016, t.bRootData1016);
  std::copy(m_bSortOutListB.begin(), m_bSortOutListB.end(), t.bListB);
  std::copy(m_bSortOutListC.begin(), m_bSortOutListC.end(), t.bListC);
  t.bOnePassAttr = m_stOnePassAttr;
  t.bOnePassBinName = b.bOnePassBinName();
  t.bCisByte3 = m_pbCISImage != nullptr ? m_pbCISImage[3] : 0;
  for (int i = 0; i < 4; ++i) t.bCapacity[i] = static_cast<std::uint8_t>(m_dwDataCapacity >> (8 * i));

  if (!libs.Bind(false)) {
    DbgTcharPrint(u"[WriteShareTableBlock] GetProcAddress() FAIL!!");
    return 0;
  }
  // The page from the location's column holds the whole table, else its
  // 1,024-byte short form (the readers take either), else neither.
  const std::uint32_t column = (std::uint32_t{location->bColumn[0]} << 8) | location->bColumn[1];
  const std::uint32_t page = std::uint32_t{b.bSectorPerPage()} * 512u;
  const std::uint32_t room = page > column ? page - column : 0;
  std::uint32_t payload = sizeof t;
  std::uint32_t code = libs.code_length(payload);
  if (RoundedSectors(code) * 512u > room) {
    payload = dginit_k641::kShareTableShortBytes;
    code = libs.code_length(payload);
    DbgTcharPrint(u"[WriteShareTableBlock] %d bytes from column %d: the short form\n", room, column);
  }
  m_bShareTableNoRoom = RoundedSectors(code) * 512u > room;
  if (m_bShareTableNoRoom) {
    DbgTcharPrint(u"[WriteShareTableBlock] %d bytes from column %d hold no share table\n", room, column);
    return 0;
  }
  const std::uint32_t sectors = RoundedSectors(code);
  const std::uint32_t data = libs.data_length(code);
  std::vector<std::uint8_t> padded, buffer, read;
  if (code == 0 || data < payload || sectors > kMaxSectors || !AllocateZeroed(padded, data) ||
      !AllocateZeroed(buffer, sectors * 512u) || !AllocateZeroed(read, sectors * 512u))
    return 0;
  // The caller keeps the encoded table for its verify; a code longer than that copy
  // is not written at all.
  if (saved_copy != nullptr && code > dginit_k641::kShareTableSavedBytes) {
    DbgTcharPrint(u"[WriteShareTableBlock] Encode length %d is beyond the saved copy\n", code);
    return 0;
  }
  if (!libs.Protect(reinterpret_cast<const std::uint8_t*>(&t), payload, code, data, padded, buffer)) {
    // Nothing that did not encode is written.
    DbgTcharPrint(u"[WriteShareTableBlock] Encode failed\n");
    return 0;
  }
  DbgTcharPrint(u"[WriteShareTableBlock] Encode pass...Encode length = %d, Scramble Length = %d\n", code, data);
  if (saved_length != nullptr) *saved_length = code;
  const std::uint8_t flag = RootBcFlag();
  const _st5Cycle_K641 at = RootLocationCycle(*location);
  if (WritePhysicalCycleAddressData(0, flag, kRawMode, option, at, buffer.data(), static_cast<std::uint8_t>(sectors)) ==
      0) {
    DbgTcharPrint(u"[WriteShareTableBlock] Phy Write FAIL!!");
    return 0;
  }
  if (saved_copy != nullptr) std::copy_n(buffer.begin(), code, saved_copy);
  if (ReadPhysicalCycleAddressData(0, flag, kRawMode, option, at, read.data(), static_cast<std::uint8_t>(sectors)) ==
      0) {
    DbgTcharPrint(u"[WriteShareTableBlock] Phy Read FAIL!!");
    return 0;
  }
  if (read != buffer) {
    DbgTcharPrint(u"[WriteShareTableBlock] Data Compare Fail when read immediately");
    return 0;
  }
  return 1;
}

bool CDgInitK641::VerifyShareTableBlock(const std::uint8_t* saved_copy, _RootBlkStatus_K641* location, std::uint8_t,
                                        int, std::uint32_t size) {
  // Nothing to compare is no verification.
  if (m_pstBoot == nullptr || saved_copy == nullptr || location == nullptr || size == 0) return false;
  const std::uint32_t sectors = RoundedSectors(size);
  if (sectors > kMaxSectors) return false;
  const std::uint8_t flag = RootBcFlag();
  DbgTcharPrint(u"[VerifyShareTableBlock] Verify size is %d\n", size);
  std::vector<std::uint8_t> read;
  if (!AllocateZeroed(read, sectors * 512u)) return false;
  if (ReadPhysicalCycleAddressData(0, flag, kRawMode, ShareTableOption(Boot()), RootLocationCycle(*location),
                                   read.data(), static_cast<std::uint8_t>(sectors)) == 0) {
    DbgTcharPrint(u"[VerifyShareTableBlock] Phy Read FAIL!!");
    return false;
  }
  if (std::memcmp(read.data(), saved_copy, size) != 0) {
    DbgTcharPrint(u"[VerifyShareTableBlock] Data compare fail after finish writing dummy page");
    return false;
  }
  DbgTcharPrint(u"[VerifyShareTableBlock] Data compare ok after finish writing dummy page");
  return true;
}
