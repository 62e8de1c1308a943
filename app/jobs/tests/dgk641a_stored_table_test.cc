// The engine-driven class reading a stored sort-out table back from a
// simulated drive, the older share table taken from it, the sort-out files and
// the comparison of a stored sort-out with a new one.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dg_stored_fixture.h"
#include "device/stored_table_codec.h"
#include "sim/stored_tables.h"

namespace qv::jobs {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kRecordRow = 0x0C3140;  // phase 1, i = 3, k = 5
constexpr std::uint32_t kRecordColumn = 0x0800;  // j = 2

class StoredDg : public testing::TestDg {
 public:
  using TestDg::TestDg;
  bool no_codec = false;
  std::array<std::uint8_t, device::kBootBufferBytes>& BootBlock() { return *m_pBootBuffer; }
  _stSort_Info_K641& SortInfo() { return *m_pSortInfo; }
  std::uint8_t* HostFlag() { return m_pHostFlag.get(); }
  void SetFlashMix(int mix) { m_nFlashMix = mix; }
  void SetCELayout(int layout) { m_nCELayout = layout; }
  void SetBinFolder(std::u16string_view folder) { SetText(m_szBinFolder, folder); }

 protected:
  std::unique_ptr<device::StoredTableCodec> LoadStoredTableCodec() const override {
    return no_codec ? nullptr : CDGK641A::LoadStoredTableCodec();
  }
};

// A sort-out table with "VUDA" at byte 2,288.
Bytes SortTable(std::uint8_t seed) {
  Bytes t(kSortOutBytes);
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<std::uint8_t>(i * 13 + seed);
  std::memcpy(t.data() + 2288, "VUDA", 4);
  return t;
}

// A stored record of `size` bytes with `tag`, page length byte 58 = 8 and two
// page lists: list 1 in block 10 plane 0, list 2 in block 20 plane 1, page i.
Bytes Record(std::size_t size, const char* tag, std::size_t tag_bytes, bool quarter) {
  Bytes r(size, 0);
  std::memcpy(r.data(), tag, tag_bytes);
  r[33] = 0x50;  // mode bits
  r[37] = 0x00;
  r[58] = 8;
  for (std::size_t i = 512; i < 1016; ++i) r[i] = static_cast<std::uint8_t>(i * 7 + 1);
  const std::size_t at = quarter ? 1024 : 272;
  const std::size_t entries = quarter ? 48 : 24;
  for (std::size_t list = 0; list < 2; ++list)
    for (std::size_t i = 0; i < entries; ++i) {
      std::uint8_t* e = r.data() + at + (list * entries + i) * 5;
      e[0] = 0x00;
      e[1] = static_cast<std::uint8_t>(list);
      e[2] = static_cast<std::uint8_t>(list == 0 ? 10 : 20);
      e[3] = 0x00;
      e[4] = static_cast<std::uint8_t>(i);
    }
  return r;
}

sim::PhysPage ListPage(int list, std::size_t i) {
  return sim::PhysPage{sim::PhysBlock{0, static_cast<std::uint8_t>(list),
                                      static_cast<std::uint16_t>(list == 0 ? 10 : 20)},
                       static_cast<std::uint16_t>(i)};
}

class DgStoredTable : public testing::DgDriveFixture {
 protected:
  void SetUpDrive(std::uint8_t ces = 1) {
    Plug(testing::StoredTableDrive(Config(ces)));
    device_.reset();
    dg_ = std::make_unique<StoredDg>(kPort, settings_.get(), clock_);
    dg_->SetProgramFolder(ProgramFolder());
    dg_->SetBinFolder(u"Bin\\AA01\\");
    testing::ReadyForStoredSearch(*dg_, *drive_);
    std::memset(dg_->HostFlag(), 0, 4);
    drive_->WithState([](sim::DriveState& s) { s.memory.SetByte(2, 0xC829, 0xFF); });
  }
  // The record at the phase-1 candidate, its table in the pages of both lists.
  void Plant(const Bytes& record, const Bytes& table, std::uint32_t chunk, std::size_t pages) {
    drive_->WithState([&](sim::DriveState& s) {
      ASSERT_TRUE(sim::StoreShareTable(s, 0, kRecordRow, kRecordColumn, record));
      for (int list = 0; list < 2; ++list) {
        std::vector<sim::PhysPage> at;
        for (std::size_t i = 0; i < pages; ++i) at.push_back(ListPage(list, i));
        ASSERT_TRUE(sim::StoreSortOutChunks(s, table, chunk, at));
      }
    });
  }
  void PlantListPage(int list, std::size_t i, const Bytes& data, std::uint32_t errors) {
    drive_->WithState([&](sim::DriveState& s) {
      s.nand.Erase(ListPage(list, i).block);  // only the pages the test then re-plants
      ASSERT_TRUE(sim::StoreCodedPage(s, ListPage(list, i), data, errors));
    });
  }
  Bytes Memory(std::uint16_t address, std::size_t n) {
    return drive_->WithState([&](sim::DriveState& s) { return s.memory.Bytes(2, address, n); });
  }
  Bytes Out() const { return Bytes(dg_->SortOut(), dg_->SortOut() + kSortOutBytes); }
  std::vector<Bytes> Sent(std::uint8_t op) const { return DgDriveFixture::Sent(op); }
  std::unique_ptr<StoredDg> dg_;
};

TEST_F(DgStoredTable, CurrentRecordAtAPhaseOneCandidateIsFoundOnlyByItsOwnTag) {
  SetUpDrive();
  const Bytes table = SortTable(5);
  Plant(Record(2048, "VUDA641", 8, true), table, 1024, 48);
  ASSERT_EQ(dg_->ReadStoredSortTable(1, dg_->SortOut(), 0), 1);
  EXPECT_EQ(Out(), table);
  const auto reads = Sent(0x15);
  ASSERT_FALSE(reads.empty());
  EXPECT_EQ(reads.back(), (Bytes{0xE0, 0x15, 0x60, 0x00, 0x0C, 0x31, 0x40, 0x07, 0x0C, 0x08, 0x00, 0x00}));
  EXPECT_EQ(reads.size(), 3u * 80 + 5 * 4 + 2 + 1);  // i, k, j before the hit
  // Quarter pages: 48 reads of list 1, bit 5 of 0xC8A8 cleared.
  EXPECT_EQ(Sent(0x16).size(), 48u);
  EXPECT_EQ(Memory(0xC8A8, 1)[0] & 0x20, 0);

  std::fill_n(dg_->SortOut(), kSortOutBytes, 0);
  EXPECT_EQ(dg_->ReadStoredSortTable(0, dg_->SortOut(), 0), 0);  // "VUDA" needs a zero after it
  EXPECT_EQ(Out(), Bytes(kSortOutBytes, 0));
}

TEST_F(DgStoredTable, OlderRecordJudgedOnItsShortFormWithTheFixUps) {
  SetUpDrive();
  const Bytes table = SortTable(9);
  Bytes record = Record(1024, "VUDA", 5, false);
  record[37] = 0x00;  // bit 6 clear: 0xC829 loses bit 4
  Plant(record, table, 2048, 24);
  dg_->BootBlock().fill(0);
  dg_->BootBlock()[33] = 0x02;
  dg_->BootBlock()[37] = 0x40;
  std::fill_n(dg_->SortInfo().bShareTblEntries, 32, 0xFF);
  ASSERT_EQ(dg_->ReadStoredSortTable(0, dg_->SortOut(), 0), 1);

  // The boot block: byte 33 = planes | mode 5 x 8 | bit 7, 32 bit 3, 37 bit 7 without bit 6.
  EXPECT_EQ(dg_->BootBlock()[33], 0x02 | 0x28 | 0x80);
  EXPECT_EQ(dg_->BootBlock()[32], 0x08);
  EXPECT_EQ(dg_->BootBlock()[37], 0x80);
  const auto uploads = Sent(0x23);
  ASSERT_EQ(uploads.size(), 1u);
  // Controller memory as the drive holds it.
  EXPECT_EQ(Memory(0xC829, 1)[0], 0xEF);
  EXPECT_EQ(Memory(0xC958, 14), Bytes(14, 0));
  const Bytes params = Memory(0x4000, 2560);
  EXPECT_EQ(params[0], static_cast<std::uint8_t>(512 * 7 + 1));  // 0x01
  EXPECT_EQ(params[1], 0x08);
  EXPECT_EQ(params[447], static_cast<std::uint8_t>(959 * 7 + 1));  // 0x3A
  EXPECT_EQ(Bytes(params.begin() + 448, params.begin() + 2048), Bytes(1600, 0));
  EXPECT_EQ(params[2048], static_cast<std::uint8_t>(960 * 7 + 1));  // 0x41
  EXPECT_EQ(params[2103], static_cast<std::uint8_t>(1015 * 7 + 1));  // 0xBA
  EXPECT_EQ(Bytes(params.begin() + 2104, params.end()), Bytes(456, 0));
  EXPECT_EQ(Memory(0xC8A8, 1)[0] & 0x20, 0x20);  // half pages
  EXPECT_EQ(Sent(0x16).size(), 24u);

  // The record's row 0x0C3140: block 0x618, plane 1, page 0x40; the lists' first
  // entries: block 10 plane 0 page 0, block 20 plane 1 page 0.
  Bytes expected = table;
  expected[2190] |= 0x04;
  const Bytes places = {0x06, 1, 0x18, 0x00, 0x40, 0x00, 0, 10, 0x00, 0x00, 0x00, 1, 20, 0x00, 0x00};
  std::copy(places.begin(), places.end(), expected.begin() + 2320);
  // n = 2 x (0x18 + 6) + 1 = 61, 2 x 10 = 20, 2 x 20 + 1 = 41.
  expected[0x2000 + 7] |= 0x20;
  expected[0x4000 + 30] &= 0x0F;
  expected[0x2000 + 2] |= 0x10;
  expected[0x4000 + 10] &= 0xF0;
  expected[0x2000 + 5] |= 0x02;
  expected[0x4000 + 20] &= 0x0F;
  EXPECT_EQ(Out(), expected);
  const Bytes share(dg_->SortInfo().bShareTblEntries, dg_->SortInfo().bShareTblEntries + 32);
  EXPECT_EQ(share, (Bytes{0, 0x06, 0x18, 0x40, 0x00, 0, 1, 0xFF, 0, 0x00, 10, 0x00, 0x00, 0, 0, 0xFF,
                          0, 0x00, 20, 0x00, 0x00, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                          0xFF, 0xFF}));
}

TEST_F(DgStoredTable, ReplyByte136Of0x11SearchesPhaseTwoFirst) {
  SetUpDrive();
  // Phase 2, pass 0, group 0, J = 17: a4 a3 a2 = 01 1A 00, column 0.
  drive_->WithState([&](sim::DriveState& s) {
    ASSERT_TRUE(sim::StoreShareTable(s, 0, 0x011A00, 0, Record(1024, "VUDA641", 8, false)));
  });
  auto page = dg_->DgIdPage();
  page[136] = 0x11;
  dg_->SetDgIdPage(page);
  EXPECT_EQ(dg_->ReadStoredSortTable(1, dg_->SortOut(), 0), 0);  // no table pages
  EXPECT_EQ(Sent(0x15).size(), 18u);
  page[136] = 0x10;
  dg_->SetDgIdPage(page);
  EXPECT_EQ(dg_->ReadStoredSortTable(1, dg_->SortOut(), 0), 0);
  EXPECT_EQ(Sent(0x15).size(), 18u + 1120 + 18);
}

TEST_F(DgStoredTable, ReadParametersByLayoutHostFlagAndCellClass) {
  struct Case {
    std::uint8_t pick;
    int layout;
    std::int32_t host_flag;
    std::uint8_t boot32;
    std::uint8_t byte2;
    std::uint8_t byte7;
  };
  const Case cases[] = {
      {0, 3, 0, 0x02, 0x60, 7},   {1, 1, 0, 0x02, 0x61, 7},  {1, 2, 0, 0x42, 0x61, 39},
      {1, 3, 1, 0x52, 0x6A, 103}, {1, 0, 1, 0x62, 0x68, 7},  {0, 1, 2, 0x32, 0x60, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pick) + " " + std::to_string(c.layout) + " " +
                 std::to_string(c.host_flag) + " " + std::to_string(c.boot32));
    SetUpDrive(3);
    // A record at the first candidate ends the search at once; the read option
    // lands in the CE bits of the command, so the record is on that CE.
    drive_->WithState([&](sim::DriveState& s) {
      ASSERT_TRUE(sim::StoreShareTable(s, c.byte2 & 0x03, 0, 0, Record(1024, "VUDA641", 8, false)));
    });
    dg_->SetCELayout(c.layout);
    std::memcpy(dg_->HostFlag(), &c.host_flag, 4);
    dg_->Boot()[32] = c.boot32;
    dg_->ReadStoredSortTable(1, dg_->SortOut(), c.pick);
    const auto reads = Sent(0x15);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0][2], c.byte2);
    EXPECT_EQ(reads[0][7], c.byte7);
    // The table pages carry the read option in the CE bits of their mode byte.
    const auto pages = Sent(0x16);
    ASSERT_FALSE(pages.empty());
    EXPECT_EQ(pages[0][2], 0x60 | (c.byte2 & 0x03));
  }
}

TEST_F(DgStoredTable, HynixModesFrameTheSearch) {
  SetUpDrive();
  dg_->Boot()[32] = 0x01;
  dg_->SetBinFile(u"58201DF6C_0101.bin");
  EXPECT_EQ(dg_->ReadStoredSortTable(1, dg_->SortOut(), 0), 0);
  const auto cdbs = recorder_->Cdbs();
  std::vector<std::uint8_t> ops;
  for (const auto& cdb : cdbs)
    if (cdb.size() > 1 && cdb[0] == 0xE0 && (cdb[1] == 0x42 || cdb[1] == 0x45 || cdb[1] == 0x15))
      if (ops.empty() || ops.back() != cdb[1]) ops.push_back(cdb[1]);
  EXPECT_EQ(ops, (std::vector<std::uint8_t>{0x42, 0x15, 0x45}));
  const auto features = drive_->WithState([](sim::DriveState& s) { return s.set_features; });
  ASSERT_EQ(features.size(), 2u);
  EXPECT_EQ(features[0][1], 0x42);
  EXPECT_EQ(features[1][1], 0x45);
}

TEST_F(DgStoredTable, NoRecordMissingLibraryAndSwapCode) {
  SetUpDrive();
  EXPECT_EQ(dg_->ReadStoredSortTable(1, dg_->SortOut(), 0), 0);
  EXPECT_EQ(Sent(0x15).size(), 1120u + 1200);

  const std::size_t before = recorder_->Cdbs().size();
  dg_->no_codec = true;
  EXPECT_EQ(dg_->ReadStoredSortTable(1, dg_->SortOut(), 0), 0);
  EXPECT_EQ(recorder_->Cdbs().size(), before);

  dg_->no_codec = false;
  settings_->DIDeroOption.LoadShareTable = 2;
  auto page = dg_->DgIdPage();
  page[144] = 0x55;
  dg_->SetDgIdPage(page);
  EXPECT_EQ(dg_->LoadShareTableFromFlash(), 0);
  EXPECT_EQ(recorder_->Cdbs().size(), before);
}

TEST_F(DgStoredTable, BadChunksComeFromTheSecondListOrAsZeros) {
  SetUpDrive();
  const Bytes table = SortTable(3);
  Plant(Record(1024, "VUDA641", 8, false), table, 2048, 24);
  const auto chunk = [&](std::size_t i) {
    return Bytes(table.begin() + i * 2048, table.begin() + (i + 1) * 2048);
  };
  // Chunk 3 bad on list 1 only; chunk 5 bad on both lists.
  PlantListPage(0, 3, chunk(3), 100);
  PlantListPage(0, 5, chunk(5), 100);
  PlantListPage(1, 5, chunk(5), 100);
  // Erasing a block took the other pages of list 1 and 2 with it: plant them again.
  drive_->WithState([&](sim::DriveState& s) {
    for (std::size_t i = 0; i < 24; ++i) {
      if (i == 5) continue;
      for (int list = 0; list < 2; ++list) {
        if (list == 0 && i == 3) continue;
        if (s.nand.IsProgrammed(ListPage(list, i))) continue;
        ASSERT_TRUE(sim::StoreCodedPage(s, ListPage(list, i), chunk(i)));
      }
    }
  });
  ASSERT_EQ(dg_->ReadStoredSortTable(1, dg_->SortOut(), 0), 1);
  Bytes expected = table;
  std::fill_n(expected.begin() + 5 * 2048, 2048, 0);
  EXPECT_EQ(Out(), expected);
  EXPECT_EQ(Sent(0x16).size(), 24u + 2);
}

TEST_F(DgStoredTable, TableWithoutItsTagIsNotFound) {
  SetUpDrive();
  Bytes table = SortTable(3);
  std::memcpy(table.data() + 2288, "XUDA", 4);
  Plant(Record(1024, "VUDA641", 8, false), table, 2048, 24);
  EXPECT_EQ(dg_->ReadStoredSortTable(1, dg_->SortOut(), 0), 0);
  // Chunk 1 (bytes 2,048-4,095) read from both lists and left out: the rest moves up.
  Bytes expected(table.begin(), table.begin() + 2048);
  expected.insert(expected.end(), table.begin() + 4096, table.end());
  expected.resize(kSortOutBytes - 2048);
  EXPECT_EQ(Bytes(dg_->SortOut(), dg_->SortOut() + expected.size()), expected);
}

TEST_F(DgStoredTable, RecordValuesThatWouldOverrunMakeTheTableUnreadable) {
  SetUpDrive();
  Bytes record = Record(1024, "VUDA", 5, false);
  record[58] = 4;  // 1,024-byte chunks: 48 pages for a list of 24
  Plant(record, SortTable(1), 1024, 24);
  EXPECT_EQ(dg_->ReadStoredSortTable(0, dg_->SortOut(), 0), 0);
  EXPECT_EQ(Sent(0x16).size(), 0u);

  SetUpDrive();
  record[58] = 160;  // one 40,960-byte chunk from 80 KiB pages: longer than a page read carries
  Plant(record, SortTable(1), 2048, 24);
  EXPECT_EQ(dg_->ReadStoredSortTable(0, dg_->SortOut(), 0), 0);
  EXPECT_EQ(Sent(0x16).size(), 0u);

  SetUpDrive();
  Plant(Record(1024, "VUDA", 5, false), SortTable(1), 2048, 24);
  dg_->Boot()[256] = 24;  // 24 KiB of a 23,552-byte boot block
  EXPECT_EQ(dg_->ReadStoredSortTable(0, dg_->SortOut(), 0), 0);
  EXPECT_EQ(Sent(0x23).size(), 0u);
  EXPECT_EQ(Sent(0x16).size(), 0u);
}

TEST_F(DgStoredTable, OlderSortOutBecomesTheShareTable) {
  SetUpDrive();
  Bytes table = SortTable(7);
  Plant(Record(1024, "VUDA", 5, false), table, 2048, 24);
  settings_->DIDeroOption.LoadShareTable = 2;
  std::fill_n(dg_->SortOut(), kSortOutBytes, 0x33);
  ASSERT_EQ(dg_->LoadShareTableFromFlash(), 1);
  const std::int32_t exist = dg_->SortInfo().nSortingTableExist;  // a packed field
  EXPECT_EQ(exist, 3);
  const Bytes out = Out();
  EXPECT_EQ(Bytes(out.begin() + 3840, out.begin() + 4864), Bytes(table.begin() + 4864, table.begin() + 5888));
  EXPECT_EQ(Bytes(out.begin() + 4864, out.begin() + 5888), Bytes(1024, 0));
  EXPECT_EQ(Bytes(out.begin() + 3552, out.begin() + 3680), Bytes(table.begin() + 8064, table.begin() + 8192));
  EXPECT_EQ(dg_->SortInfo().bShareTblEntries[24], 0xFF);  // the fourth entry stays filled
  EXPECT_EQ(dg_->SortInfo().bShareTblEntries[1], 0x06);

  settings_->DIDeroOption.LoadShareTable = 3;
  EXPECT_EQ(dg_->LoadShareTableFromFlash(), 0);
}

TEST_F(DgStoredTable, SortOutFilesRoundTripAndShortFilesAreRefused) {
  SetUpDrive();
  const Bytes table = SortTable(11);
  std::filesystem::create_directories(folder_.path() / "Bin" / "AA01");
  dg_->WriteSortDataHex(u"SortData_Out_K641", table.data());
  const auto dumped = folder_.path() / "Bin" / "AA01" / ("SortData_Out_K641_" + std::to_string(kPort) + ".hex");
  ASSERT_TRUE(std::filesystem::exists(dumped));
  EXPECT_EQ(std::filesystem::file_size(dumped), kSortOutBytes);
  const auto load = folder_.path() / ("SortData_Out_K641_" + std::to_string(kPort) + ".hex");
  EXPECT_EQ(dg_->ReadSortDataHex(), 0);  // no file
  std::filesystem::copy_file(dumped, load);
  ASSERT_EQ(dg_->ReadSortDataHex(), 1);
  EXPECT_EQ(Out(), table);
  std::filesystem::resize_file(load, kSortOutBytes - 1);
  EXPECT_EQ(dg_->ReadSortDataHex(), 0);
  // A folder that does not exist: skipped.
  dg_->SetBinFolder(u"Bin\\none\\");
  dg_->WriteSortDataHex(u"SortData_Out_K641", table.data());
}

// The compare reads the stored table again with the CE layout into the
// second 0xC000 bytes and compares it with the table in the first.
TEST_F(DgStoredTable, CompareReadsTheStoredTableBesideTheFirstAndSetsTheMix) {
  SetUpDrive();
  Bytes stored = SortTable(2);
  stored[1096] = stored[1082] = 2;
  stored[1090] = 0x10;
  stored[1091] = 0;
  stored[1076] = 0x20;
  stored[1077] = 0;
  stored[1502] = 0x04;
  stored[1515] = 2;
  Plant(Record(1024, "VUDA641", 8, false), stored, 2048, 24);
  Bytes first = stored;
  first[1515] = 3;
  std::copy(first.begin(), first.end(), dg_->SortOut());
  auto& image = dg_->BootImage();
  const Bytes nibbles = {0x10, 0x32, 0x54, 0x76};
  std::copy(nibbles.begin(), nibbles.end(), image.begin() + 28);
  image[40] = 0xE4;
  image[41] = 0x1B;
  dg_->SetFlashMix(0);
  EXPECT_EQ(dg_->CompareStoredSortOut(), 0);
  EXPECT_EQ(dg_->FlashMix(), 4);
  EXPECT_EQ(Memory(0xC848, 4), nibbles);
  EXPECT_EQ(Memory(0xC890, 2), (Bytes{0xE4, 0x1B}));
  EXPECT_TRUE(std::equal(first.begin(), first.end(), dg_->SortOut())) << "the first table stays";
  EXPECT_TRUE(std::equal(stored.begin(), stored.end(), dg_->SortOut() + kSortOutBytes));

  first[1515] = 2;
  std::copy(first.begin(), first.end(), dg_->SortOut());
  EXPECT_EQ(dg_->CompareStoredSortOut(), 1);

  // The dump-only setting writes the table it read and reports 0.
  settings_->DIDeroOption.SkipDGFlag = 0x02;
  std::filesystem::create_directories(folder_.path() / "Bin" / "AA01");
  dg_->SetFlashMix(0);
  EXPECT_EQ(dg_->CompareStoredSortOut(), 0);
  EXPECT_EQ(dg_->FlashMix(), 0);
  const auto dump = folder_.path() / "Bin" / "AA01" /
                    ("SortData_Out_K641_HighMix_" + std::to_string(kPort) + ".hex");
  std::ifstream file(dump, std::ios::binary);
  const Bytes written((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, stored);
}

}  // namespace
}  // namespace qv::jobs
