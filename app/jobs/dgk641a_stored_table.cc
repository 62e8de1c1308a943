// CDGK641A: reading back the sort-out table that an earlier production stored
// on the flash, and the older generation's share table. The ECC codec and the
// encryption library are loaded by name for each read and freed after it.
// Nothing here throws: a failed command makes a candidate or page unreadable.
#include <algorithm>
#include <cstring>
#include <vector>

#include "device/device_io.h"
#include "device/flash_geometry.h"
#include "device/port_commands.h"
#include "device/stored_table_codec.h"
#include "jobs/dg_stored_table.h"
#include "jobs/dgk641a.h"
#include "settings/didero_setting.h"

namespace qv::jobs {

// Filled in steps: FindStoredRecord sets bytes and row, ReadStoredSortTable then derives location
// and mode, and PrepareStoredTableRead and ReadStoredTablePages only read it.
struct CDGK641A::StoredRecord {
  std::vector<std::uint8_t> bytes;  // the decoded record, 2,048 or 1,024 bytes
  std::uint32_t row = 0;
  StoredLocation location;
  std::uint8_t mode = 0;
};

namespace {

constexpr std::uint8_t kSwapCodeRunning = 0x55;
constexpr std::size_t kSwapCodeByte = 144;
constexpr std::size_t kVariantByte = 136;
constexpr std::uint8_t kPhase2First = 0x11;
constexpr std::array<std::uint32_t, 2> kRecordSizes = {2048, 1024};
// The terminator belongs to both tags: it keeps the older one from matching a record that starts
// with VUDA641.
constexpr char kCurrentTag[8] = {'V', 'U', 'D', 'A', '6', '4', '1', '\0'};
constexpr char kOlderTag[5] = {'V', 'U', 'D', 'A', '\0'};
constexpr std::size_t kTableTagAt = 2288;
constexpr char kTableTag[4] = {'V', 'U', 'D', 'A'};
constexpr std::uint16_t kReadModeAddress = 0xC829;
constexpr std::uint16_t kClearedAddress = 0xC958;
constexpr std::uint16_t kClearedBytes = 14;
constexpr std::uint16_t kParamsAddress = 0x4000;
constexpr std::uint16_t kPageModeAddress = 0xC8A8;
// The two pieces lie end to end in the record, 512 to 959 and 960 to 1015, so they fit the
// 1,024-byte record too.
constexpr std::size_t kParamsFirstAt = 512, kParamsFirstBytes = 448;
constexpr std::size_t kParamsSecondAt = 960, kParamsSecondBytes = 56, kParamsSecondTo = 2048;
constexpr std::size_t kListEntryBytes = 5;
constexpr std::size_t kSecondLocationAt = 272;
constexpr std::size_t kThirdLocationAt = 392;

bool HasTag(const std::vector<std::uint8_t>& data, int tag_mode) {
  const char* tag = tag_mode == 1 ? kCurrentTag : kOlderTag;
  const std::size_t n = tag_mode == 1 ? sizeof(kCurrentTag) : sizeof(kOlderTag);
  return data.size() >= n && std::memcmp(data.data(), tag, n) == 0;
}

}  // namespace

int CDGK641A::MovePX4418TableTail() {
  MovePX4418Tail(std::span<std::uint8_t, kSortOutBytes>(SortOut(), kSortOutBytes));
  return 1;
}

// Sets the share entries to 0xFF and the target table to 0 before a read, so what the read does
// not fill is blank. nSortingTableExist changes only after a read that worked: 3 for the stored
// sort table, 2 for the older share table.
int CDGK641A::LoadShareTableFromFlash() {
  if (m_DgIdPage[kSwapCodeByte] == kSwapCodeRunning) return 0;
  std::fill_n(m_pSortInfo->bShareTblEntries, kShareEntriesBytes, 0xFF);
  switch (m_pSettings->DIDeroOption.LoadShareTable) {
    case 2:
      std::fill_n(SortOut(), kSortOutBytes, 0);
      if (ReadStoredSortTable(0, SortOut(), 0) == 0) return 0;
      m_pSortInfo->nSortingTableExist = 3;
      MovePX4418TableTail();
      return 1;
    case 1:
      std::fill_n(SortOut(), kOlderShareBytes, 0);
      if (ReadQV410ShareTable(SortOut()) == 0) return 0;
      m_pSortInfo->nSortingTableExist = 2;
      // The engine takes the imported table as the host's page table.
      m_SortOutHandle = platform::ScopedHandle(SortOut(), dginit_k641_handle::kHostPointer);
      m_pSortInfo->hHostPointer = m_SortOutHandle.get();
      return 1;
    default:
      return 0;
  }
}

// Tag mode 1 looks for the current tag, 0 for the older one. The record found first says where the
// table's pages lie and how to read them. On a 0 result out may already be partly written, so the
// caller must not use it.
int CDGK641A::ReadStoredSortTable(int tag_mode, std::uint8_t* out, std::uint8_t pick) {
  const std::unique_ptr<device::StoredTableCodec> codec = LoadStoredTableCodec();
  if (!codec || out == nullptr || device::CountCEsWithFirstID(m_DgIdPage) == 0) return 0;

  // Bring the flash into a readable state.
  if (m_DgIdPage[kSwapCodeByte] == kSwapCodeRunning) {
    ResetDevice(4, 0);
    if (LoadInitMain() == 0) return 0;
    if (!IsPartCodeDF1G() && !IsPartCodeDF77() && SetDGFlashTimingMode() == 0) return 0;
  } else if (IsMicronFlashDG()) {
    if (ResetDevice(4, 0) == 0 || LoadInitMain() == 0) return 0;
  }
  const bool hynix_mode = IsPartCodeDF6C() || IsPartCodeDE69();

  std::uint8_t option = 0;
  if (pick != 0) option = (m_nCELayout == 1 || m_nCELayout == 2) ? 1 : (m_nCELayout == 3 ? 2 : 0);
  std::int32_t host_flag = 0;
  std::memcpy(&host_flag, m_pHostFlag.get(), sizeof host_flag);
  std::uint8_t byte2 = option;
  if (host_flag == 1) byte2 |= 0x08;
  byte2 |= 0x60;
  const std::uint8_t cell_class = m_BootData[32] >> 4;
  const std::uint8_t byte7 = cell_class == 4 ? 39 : (cell_class == 5 ? 103 : 7);

  const auto timeout = static_cast<std::uint32_t>(m_nScsiTimeout);
  if (hynix_mode) device::UstorSetHynixBootingMode(m_clock, m_nPort, timeout);
  StoredRecord record;
  const bool found = FindStoredRecord(*codec, tag_mode, byte2, byte7, record);
  // Runs before the search result is looked at, so a failed search also leaves the booting mode.
  if (hynix_mode) device::UstorSetHynixTLCMode(m_clock, m_nPort, timeout);
  if (!found) return 0;

  record.location = SplitStoredRow(record.row, m_BootData[93], m_BootData[33]);
  // The mode field differs by tag: for byte 33 = 0x5A a current record gives bits 3-6, 0x0B, and
  // an older one bits 4-6, 5.
  record.mode = tag_mode == 1 ? static_cast<std::uint8_t>((record.bytes[33] >> 3) & 0x0F)
                              : static_cast<std::uint8_t>((record.bytes[33] >> 4) & 0x07);
  if (cell_class >= 4) record.mode |= 0x20;

  if (PrepareStoredTableRead(record, tag_mode) == 0) return 0;
  if (!ReadStoredTablePages(*codec, record, tag_mode, option, out)) return 0;

  // The table in out has to be complete here, since the page copies would overwrite anything
  // changed in it earlier.
  if (tag_mode == 0) {
    const auto at = [&](std::size_t offset) {
      return StoredLocationAt(std::span<const std::uint8_t, 5>(record.bytes.data() + offset, 5));
    };
    MarkStoredLocations(std::span<std::uint8_t, kSortOutBytes>(out, kSortOutBytes),
                        m_pSortInfo->bShareTblEntries,
                        {record.location, at(kSecondLocationAt), at(kThirdLocationAt)},
                        m_BootData[33] & 0x07);
  }
  return 1;
}

// Tries the candidate addresses until one decodes and carries the tag; the first such record wins.
// A failed read or decode only moves the search on.
bool CDGK641A::FindStoredRecord(const device::StoredTableCodec& codec, int tag_mode,
                                std::uint8_t byte2, std::uint8_t byte7, StoredRecord& found) {
  std::vector<std::uint8_t> raw(kStoredCandidateBytes);
  std::vector<std::uint8_t> decoded;
  const auto try_candidate = [&](const StoredCandidate& a) {
    _st5Cycle_K641 cycles{};
    std::copy(a.begin(), a.end(), cycles.Cycle);
    if (device::UstorReadPhysicalCycleAddressData(m_clock, cycles, raw, m_nPort, byte2, byte7,
                                                  static_cast<std::uint32_t>(m_nScsiTimeout)) == 0)
      return false;
    // The larger size goes first. Once a size decodes, a wrong tag ends the candidate without
    // trying the smaller one. The size kept here later helps choose the page layout in
    // ReadStoredTablePages.
    for (std::uint32_t size : kRecordSizes) {
      if (!codec.DecodeChunk(raw, size, decoded)) continue;
      if (!HasTag(decoded, tag_mode)) return false;
      found.bytes.assign(decoded.begin(), decoded.begin() + size);
      // Cycles 2 to 4 form the row, lowest byte first: 0x34, 0x12, 0x01 give 0x011234.
      found.row = std::uint32_t{a[4]} << 16 | std::uint32_t{a[3]} << 8 | a[2];
      return true;
    }
    return false;
  };
  const auto phase1 = [&] {
    for (int i = 0; i < kStoredPhase1Tables; ++i)
      for (int k = 0; k < kStoredPhase1Entries; ++k)
        for (int j = 0; j < kStoredPhase1Columns; ++j)
          if (try_candidate(StoredRecordPhase1Address(i, k, j))) return true;
    return false;
  };
  const int cell_type = m_BootData[32] & 0x07;
  const auto phase2 = [&] {
    for (int g = 0; g < kStoredPhase2Passes; ++g)
      for (int q = 0; q < kStoredPhase2Groups; ++q)
        for (int J = 0; J < kStoredPhase2Indexes; ++J)
          if (try_candidate(StoredRecordPhase2Address(g, q, J, cell_type))) return true;
    return false;
  };
  // The ID byte changes only the order; both phases are searched before the record counts as
  // missing.
  if (m_DgIdPage[kVariantByte] == kPhase2First) return phase2() || phase1();
  return phase1() || phase2();
}

// Brings the controller into the state the record describes, which ReadStoredTablePages relies on.
// It stops at the first failed command, and what was written before that stays written.
int CDGK641A::PrepareStoredTableRead(const StoredRecord& record, int tag_mode) {
  const device::DeviceIo io = Io();
  const std::vector<std::uint8_t>& r = record.bytes;
  if (tag_mode == 0) {
    auto& block = *m_pBootBuffer;
    // Bits 0-2 are kept and the mode goes above them. Bit 5 of the mode is shifted to 0x100 and
    // dropped by the cast: mode 0x25 on a byte of 0x02 gives 0xAA.
    block[33] = static_cast<std::uint8_t>((block[33] & 0x07) | (record.mode * 8) | 0x80);
    block[32] |= 0x08;
    block[37] = static_cast<std::uint8_t>((block[37] | 0x80) & ~0x40);
    // The upload length comes from the drive; it may not reach past the block.
    const std::size_t length = std::size_t{m_BootData[256]} * 1024;
    if (length > block.size()) return 0;
    if (device::UstorSetBootInfo(m_clock, block, static_cast<std::uint16_t>(length), m_nPort,
                                 static_cast<std::uint32_t>(m_nScsiTimeout)) == 0)
      return 0;
  }
  // A clear bit 6 in the record means that bit 4 is cleared at kReadModeAddress; the byte is read
  // first so that its other bits stay.
  if ((r[37] & 0x40) == 0) {
    std::array<std::uint8_t, 1> mode{};
    if (device::ReadMemory(mode, 1, io, kReadModeAddress, device::kMemorySpaceWorking) == 0)
      return 0;
    mode[0] &= static_cast<std::uint8_t>(~0x10);
    if (device::WriteMemory(mode, 1, io, kReadModeAddress) == 0) return 0;
  }
  const std::array<std::uint8_t, kClearedBytes> zeros{};
  if (device::WriteMemory(zeros, kClearedBytes, io, kClearedAddress) == 0) return 0;
  auto& params = *m_pControllerParams;
  // Zeroed first because the two copies leave a gap from 448 to 2047, and the whole block is
  // written to the controller.
  params.fill(0);
  std::copy_n(r.begin() + kParamsFirstAt, kParamsFirstBytes, params.begin());
  std::copy_n(r.begin() + kParamsSecondAt, kParamsSecondBytes, params.begin() + kParamsSecondTo);
  if (device::WriteMemory(params, kDgControllerParamBytes, io, kParamsAddress) == 0) return 0;
  std::array<std::uint8_t, 2> page_mode{};
  return device::ReadMemory(page_mode, 2, io, kPageModeAddress, device::kMemorySpaceWorking) != 0
             ? 1
             : 0;
}

// Copies the table chunk by chunk from two lists of page addresses in the record, the second
// standing in for the first. Once the pages are being read, success depends on the tag chunk
// alone: other chunks may be unreadable and are then zeros in out.
bool CDGK641A::ReadStoredTablePages(const device::StoredTableCodec& codec,
                                    const StoredRecord& record, int tag_mode,
                                    std::uint8_t read_option, std::uint8_t* out) {
  const device::DeviceIo io = Io();
  const std::vector<std::uint8_t>& r = record.bytes;
  const bool quarter = tag_mode == 1 && r.size() == kRecordSizes[0];
  // The page mode byte of the controller: bit 5 set for half pages.
  std::array<std::uint8_t, 1> page_mode{};
  if (device::ReadMemory(page_mode, 1, io, kPageModeAddress, device::kMemorySpaceWorking) == 0)
    return false;
  page_mode[0] = quarter ? static_cast<std::uint8_t>(page_mode[0] & ~0x20)
                         : static_cast<std::uint8_t>(page_mode[0] | 0x20);
  if (device::WriteMemory(page_mode, 1, io, kPageModeAddress) == 0) return false;

  const std::optional<StoredTableLayout> layout = StoredTableLayoutOf(r[58], quarter);
  // The lists must lie inside the record that was decoded.
  if (!layout || layout->list_at + 2 * layout->list_entries * kListEntryBytes > r.size())
    return false;
  // With a chunk of 1,024 bytes the tag falls in chunk 2 at offset 240, since 2288 is 2 x 1024 +
  // 240.
  const std::size_t tag_chunk = kTableTagAt / layout->chunk;
  const std::uint32_t read_bytes = layout->page_length + 512;
  // The page read takes a 16-bit length: a longer page from the record cannot be read.
  if (read_bytes > 0xFFFF) return false;
  std::vector<std::uint8_t> raw(read_bytes);
  std::vector<std::uint8_t> decoded;

  // kEnd is a blank list entry; kNoTag is a chunk that decodes but lacks the tag, which only the
  // chunk at tag_chunk can report.
  enum class Chunk { kGood, kUnreadable, kNoTag, kEnd };
  const auto read_chunk = [&](std::size_t list, std::size_t index) {
    const std::uint8_t* e =
        r.data() + layout->list_at + (list * layout->list_entries + index) * kListEntryBytes;
    const auto page = static_cast<std::uint16_t>(e[3] << 8 | e[4]);
    if (e[0] == 0xFF || e[1] == 0xFF || page == 0xFFFF) return Chunk::kEnd;
    _FS_MODE_ADDRESS_K641 address{};
    address.Zone = e[0];
    address.Block = e[2];
    address.Page = page;
    // 0x0C times 8 is the same 0x60 that the record search sets; an entry byte of 1 with option 2
    // gives 0x6A.
    const auto byte2 = static_cast<std::uint8_t>(((e[1] | 0x0C) * 8 + read_option) & 0xFF);
    if (device::ReadFSPageData(io, raw, address, byte2, static_cast<std::uint16_t>(read_bytes)) == 0 ||
        !codec.DecodeChunk(raw, layout->chunk, decoded))
      return Chunk::kUnreadable;
    if (index == tag_chunk) {
      const std::size_t at = kTableTagAt - tag_chunk * layout->chunk;
      if (std::memcmp(decoded.data() + at, kTableTag, sizeof kTableTag) != 0) return Chunk::kNoTag;
    }
    return Chunk::kGood;
  };

  bool tagged = false;
  std::size_t written = 0;
  for (std::size_t index = 0; index < layout->pages; ++index) {
    Chunk got = read_chunk(0, index);
    // A blank entry in the first list ends the table without a look at the second list.
    if (got == Chunk::kEnd) break;
    if (got != Chunk::kGood) {
      // Decodes into the same buffer, so a good second read supplies the bytes copied below.
      const Chunk second = read_chunk(1, index);
      // An unreadable second copy does not replace a kNoTag from the first, and a blank second
      // entry leaves the first result.
      if (second == Chunk::kGood || second == Chunk::kNoTag) got = second;
      else if (second == Chunk::kUnreadable) got = got == Chunk::kNoTag ? Chunk::kNoTag : second;
    }
    if (got == Chunk::kNoTag) continue;  // left out
    // Keeps the copy within the 0xC000 bytes of the table; once they are full n is 0.
    const std::size_t n = std::min<std::size_t>(layout->chunk, kSortOutBytes - written);
    if (got == Chunk::kGood) {
      std::copy_n(decoded.begin(), n, out + written);
      if (index == tag_chunk) tagged = true;
    } else {
      // The hole is filled and still counted in written, so later chunks keep their offsets.
      std::fill_n(out + written, n, 0);
    }
    written += n;
  }
  return tagged;
}

}  // namespace qv::jobs
