// The engine-driven class taking the QV410 generation's "IDBT" share-table
// copies from the top blocks of a simulated drive.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dg_stored_fixture.h"
#include "device/stored_table_codec.h"
#include "jobs/dg_stored_table.h"
#include "sim/stored_tables.h"

namespace qv::jobs {
namespace {

using Bytes = std::vector<std::uint8_t>;

class OlderShareDg : public testing::TestDg {
 public:
  using TestDg::TestDg;
  bool no_codec = false;
  _stSort_Info_K641& SortInfo() { return *m_pSortInfo; }
  std::uint8_t* CardMode() { return reinterpret_cast<std::uint8_t*>(m_pCardModeTable.get()); }

 protected:
  std::unique_ptr<device::StoredTableCodec> LoadStoredTableCodec() const override {
    return no_codec ? nullptr : CDGK641A::LoadStoredTableCodec();
  }
};

// Table page i of a copy: a pattern of its own.
Bytes TablePage(std::size_t i, std::uint8_t seed) {
  Bytes page(sim::kOlderSharePageBytes);
  for (std::size_t b = 0; b < page.size(); ++b) page[b] = static_cast<std::uint8_t>(b * 7 + i * 31 + seed);
  return page;
}

sim::OlderShareCopy Copy(std::uint8_t seed) {
  sim::OlderShareCopy copy;
  for (std::size_t i = 0; i < copy.pages.size(); ++i) copy.pages[i] = TablePage(i, seed);
  copy.page_numbers = {0, 7, 9, 11, 13, 20, 22, 30, 31, 40, 41};
  copy.divisor = 3;
  return copy;
}

// Blocks per plane 2,048 less 2 x 8: the scan runs from g = 2,031 down.
class DgOlderShare : public testing::DgDriveFixture {
 protected:
  void SetUp() override {
    sim::DriveConfig config = testing::StoredTableDrive(Config(1));
    config.profile.page_sectors = 32;  // 16 KiB pages hold a copy's 8,415 code bytes
    Plug(config);
    device_.reset();
    dg_ = std::make_unique<OlderShareDg>(kPort, settings_.get(), clock_);
    dg_->SetProgramFolder(ProgramFolder());
    testing::ReadyForStoredSearch(*dg_, *drive_);
    auto& boot = dg_->Boot();
    boot[32] = 0x32;
    boot[33] = 0x62;  // two planes, ECC bits 12
    boot[38] = 0x00;
    boot[52] = 0x01;  // 256 pages per block
    boot[53] = 0x00;
    boot[73] = 1;
    boot[74] = 1;
    dg_->CardMode()[1748] = 0x00;
    dg_->CardMode()[1749] = 0x08;
    dg_->CardMode()[7924] = 8;
    std::fill_n(dg_->SortInfo().bShareTblEntries, 32, 0xFF);
    out_.assign(kOlderShareBytes, 0);
  }
  // Copy `copy` in top block g: plane g mod 2, block g / 2.
  void Plant(int g, const sim::OlderShareCopy& copy) {
    const sim::PhysBlock block{0, static_cast<std::uint8_t>(g % 2), static_cast<std::uint16_t>(g / 2)};
    drive_->WithState([&](sim::DriveState& s) { ASSERT_TRUE(sim::StoreOlderShareCopy(s, block, copy)); });
  }
  Bytes OutPage(std::size_t i, std::size_t n = sim::kOlderSharePageBytes) const {
    return Bytes(out_.begin() + i * kOlderSharePageBytes, out_.begin() + i * kOlderSharePageBytes + n);
  }
  Bytes Share() const {
    const auto& e = dg_->SortInfo().bShareTblEntries;
    return Bytes(e, e + 32);
  }
  std::unique_ptr<OlderShareDg> dg_;
  Bytes out_;
};

TEST_F(DgOlderShare, TwoCopiesFillTheShareEntriesThePagesAndTheTrailer) {
  // A block whose page 0 decodes without the tag holds no copy.
  drive_->WithState([&](sim::DriveState& s) {
    ASSERT_TRUE(sim::StoreCodedPage(s, sim::PhysPage{sim::PhysBlock{0, 1, 1015}, 0}, TablePage(0, 1)));
  });
  Plant(2030, Copy(5));
  Plant(2027, Copy(9));
  Plant(2020, Copy(13));  // a third copy is not read
  ASSERT_EQ(dg_->ReadQV410ShareTable(out_.data()), 2);

  // Page 0 as the first copy holds it: the tag, divisor 3, pages 1-4 x 3 at
  // 36-180, page 5 x 3 at 277, page 6 at 244.
  Bytes page0 = TablePage(0, 9);
  std::memcpy(page0.data(), "IDBT", 4);
  const std::vector<std::pair<std::size_t, std::uint16_t>> fields = {
      {18, 3}, {36, 21}, {84, 27}, {132, 33}, {180, 39}, {277, 60}, {244, 22}};
  for (auto [at, v] : fields) {
    page0[at] = static_cast<std::uint8_t>(v >> 8);
    page0[at + 1] = static_cast<std::uint8_t>(v);
  }
  EXPECT_EQ(OutPage(0), page0);  // the later copy written over the first
  Bytes page5 = TablePage(5, 9);
  std::memcpy(page5.data(), "_BCT", 4);
  EXPECT_EQ(OutPage(5), page5);
  // Pages 7-10 where the second header page (page 6) names them.
  for (std::size_t i : {1u, 4u, 7u, 8u, 10u}) EXPECT_EQ(OutPage(i), TablePage(i, 9)) << i;
  // Trailer: cell type 2, family 3, planes 2, ECC bits 12, "_BCT" valid.
  EXPECT_EQ(Bytes(out_.begin() + 45744, out_.begin() + 45749), (Bytes{2, 3, 2, 12, 1}));
  EXPECT_EQ(Bytes(out_.begin() + 45749, out_.end()), Bytes(11, 0));

  // Entries: block 1015 plane 0, then block 1013 plane 1, page 0; the rest as filled.
  EXPECT_EQ(Share(), (Bytes{0, 0x03, 0xF7, 0, 0, 0, 0, 0xFF, 0, 0x03, 0xF5, 0, 0, 0, 1, 0xFF,
                            0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                            0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  // g = 2031 (1 read), 2030 (11), 2029, 2028 (1 each), 2027 (11); the mode byte
  // carries the ECC bits, bit 7 and the plane.
  const auto reads = Sent(0x16);
  ASSERT_EQ(reads.size(), 25u);
  EXPECT_EQ(reads[0], (Bytes{0xE0, 0x16, 0xE8, 0x03, 0xF7, 0x00, 0x00, 0x00, 0x11, 0x00}));
  EXPECT_EQ(reads[1][2], 0xE0);
  EXPECT_EQ(reads[2][6], 7);  // table page 1 of the first copy
  EXPECT_EQ(reads[10][6], 40);  // page 9, named by page 6
}

TEST_F(DgOlderShare, TheImportBecomesTheHostPageTable) {
  sim::OlderShareCopy copy = Copy(3);
  copy.bct = false;
  Plant(2031, copy);
  settings_->DIDeroOption.LoadShareTable = 1;
  std::fill_n(dg_->SortOut(), kSortOutAreaBytes, 0x5A);
  ASSERT_EQ(dg_->LoadShareTableFromFlash(), 1);
  const std::int32_t exist = dg_->SortInfo().nSortingTableExist;
  EXPECT_EQ(exist, 2);
  const std::uint32_t handle = dg_->SortInfo().hHostPointer;
  EXPECT_EQ(platform::ResolveHandle(handle, dginit_k641_handle::kHostPointer), dg_->SortOut());
  EXPECT_EQ(dg_->SortOut()[45748], 0);  // no "_BCT" on page 5
  EXPECT_EQ(dg_->SortOut()[1 * kOlderSharePageBytes + 4159], 0);  // cleared before the read
  EXPECT_EQ(dg_->SortOut()[kOlderShareBytes], 0x5A);  // nothing past the table
  EXPECT_EQ(dg_->SortInfo().bShareTblEntries[1], 0x03);
  EXPECT_EQ(dg_->SortInfo().bShareTblEntries[6], 1);
}

TEST_F(DgOlderShare, AnUnreadablePageIsLeftAndTheRestIsTaken) {
  sim::OlderShareCopy copy = Copy(4);
  copy.byte_errors[3] = 100;
  copy.byte_errors[5] = 100;
  Plant(2031, copy);
  ASSERT_EQ(dg_->ReadQV410ShareTable(out_.data()), 1);
  EXPECT_EQ(OutPage(3), Bytes(sim::kOlderSharePageBytes, 0));
  EXPECT_EQ(OutPage(4), TablePage(4, 4));
  EXPECT_EQ(out_[45748], 0);  // page 5 did not decode: no valid "_BCT"
}

TEST_F(DgOlderShare, ValuesFromTheFlashThatNameNoPageMakeTheTableUnreadable) {
  struct Case {
    const char* what;
    std::uint16_t divisor;
    std::uint8_t pages_per_block;
  };
  const Case cases[] = {{"zero divisor", 0, 0}, {"page past the block", 3, 41}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    sim::OlderShareCopy copy = Copy(2);
    copy.divisor = c.divisor;
    Plant(2031, copy);
    if (c.pages_per_block != 0) {
      dg_->Boot()[52] = 0;
      dg_->Boot()[53] = c.pages_per_block;  // page 41 is the 42nd
    }
    EXPECT_EQ(dg_->ReadQV410ShareTable(out_.data()), 0);
    EXPECT_EQ(Bytes(out_.begin() + 45744, out_.end()), Bytes(16, 0));
  }
  // A CE-table entry outside the table, or no plane count: nothing is read.
  for (auto [b73, b33] : {std::pair<std::uint8_t, std::uint8_t>{0, 0x62}, {1, 0x60}}) {
    SetUp();
    Plant(2031, Copy(2));
    dg_->Boot()[73] = b73;
    dg_->Boot()[33] = b33;
    EXPECT_EQ(dg_->ReadQV410ShareTable(out_.data()), 0);
    EXPECT_EQ(Sent(0x16).size(), 0u);
  }
}

TEST_F(DgOlderShare, NoCopyMissingLibraryAndTheFeatureFrame) {
  EXPECT_EQ(dg_->ReadQV410ShareTable(out_.data()), 0);
  EXPECT_EQ(Sent(0x16).size(), 100u);
  EXPECT_EQ(out_, Bytes(kOlderShareBytes, 0));

  const std::size_t before = recorder_->Cdbs().size();
  dg_->no_codec = true;
  EXPECT_EQ(dg_->ReadQV410ShareTable(out_.data()), 0);
  EXPECT_EQ(recorder_->Cdbs().size(), before);
  dg_->no_codec = false;

  // A DD18 part: SET FEATURES 0x91 with 00 01 before the scan, 02 01 after it.
  dg_->Boot()[32] = 0x12;
  dg_->SetBinFile(u"58201DD18_0101.bin");
  Plant(2031, Copy(1));
  ASSERT_EQ(dg_->ReadQV410ShareTable(out_.data()), 1);
  const auto features = Sent(0x39);
  ASSERT_EQ(features.size(), 2u);
  EXPECT_EQ(features[0][3], 0x91);
  EXPECT_EQ(Bytes(features[0].begin() + 4, features[0].begin() + 8), (Bytes{0x00, 0x01, 0x00, 0x00}));
  EXPECT_EQ(Bytes(features[1].begin() + 4, features[1].begin() + 8), (Bytes{0x02, 0x01, 0x00, 0x00}));
}

}  // namespace
}  // namespace qv::jobs
