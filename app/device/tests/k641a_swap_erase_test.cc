// The swap-code erase after MP and the bad-block information read of CK641A on
// simulated produced drives, which run their swap code (so the init entry image
// is not needed); the flash is read back through the simulator.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "device/cdb_command.h"
#include "device/device_exception.h"
#include "device/k641a.h"
#include "device/swap_code_area.h"
#include "platform/debug_output.h"
#include "produced_drive_fixture.h"
#include "settings/didero_setting.h"

namespace qv::device {
namespace {

// Checks two operations on simulated produced drives: erasing the block that holds the image end
// in each swap-code copy, and turning the stored bad-block lists into maps. Helper functions are
// then tested on plain byte arrays. A drive test plugs into kPort, may alter the drive's state or
// make a command fail, then opens a CK641A and runs the operation. Results are judged by the
// exception code, the recorded commands and the flash itself. As the drives share one port, a test
// that uses several unplugs each before plugging the next.
constexpr int kPort = 5;

// What a thrown device exception carried. The defaulted comparison lets a test compare an optional
// Outcome in one step, with an empty one standing for no exception.
struct Outcome {
  std::uint32_t code;
  bool rollback;
  bool operator==(const Outcome&) const = default;
};

class SwapEraseTest : public testing::ProducedDriveFixture {
 protected:
  // Opens a new device and runs the erase. An empty result means it returned normally; only
  // CTQDeviceException is turned into an Outcome, so another exception type fails the test.
  std::optional<Outcome> Erase() {
    CK641A device(kPort, &settings_, clock_);
    device.OpenDevice();
    try {
      device.DoEraseSwapCodeAfterMP();
    } catch (const CTQDeviceException& e) {
      return Outcome{e.ErrorCode(), e.Rollback()};
    }
    return std::nullopt;
  }

  _stDIDeroSetting settings_{};
};

TEST_F(SwapEraseTest, ErasesTheLastBlockOfEachCopyAfterTheJumpToRom) {
  for (const auto& flash : {testing::kOneWayFlash, testing::kTwoWayFlash}) {
    SCOPED_TRACE(flash.name);
    PlugProduced(kPort, {.flash = flash});
    ASSERT_EQ(drive_->Mode(), sim::ControllerMode::kSwapCode);
    EXPECT_EQ(Erase(), std::nullopt);
    // Each copy is a single block here, so its last block is the copy itself: 4 for the first, 5
    // for the second.
    EXPECT_TRUE(Erased(4));
    EXPECT_TRUE(Erased(5));
    EXPECT_FALSE(Erased(testing::kCisBlock1));  // the CIS block stays
    // Erase mode: bit 0 from boot byte 32 (0x40), 0x08 from CIS byte 2 bit 0.
    const auto erases = CdbsOf(kOpEraseVXBlock);
    ASSERT_EQ(erases.size(), 2u);
    EXPECT_EQ(erases[0][4], 4);
    EXPECT_EQ(erases[1][4], 5);
    EXPECT_EQ(erases[0][7], 0x09);
    // The jump to ROM (code 4, argument 0) comes before the first erase.
    const auto cdbs = recorder_->Cdbs();
    // Both indexes start past the end as a mark for not found. A missing jump therefore fails the
    // comparison below, since no erase index can be greater.
    std::size_t jump = cdbs.size(), first_erase = cdbs.size();
    for (std::size_t i = 0; i < cdbs.size(); ++i) {
      // Keeps the last matching jump while the next line keeps the first erase, so even a repeated
      // jump has to come before all the erases.
      if (cdbs[i][1] == kOpDeviceControl && cdbs[i][4] == 4 && cdbs[i][5] == 0) jump = i;
      if (cdbs[i][1] == kOpEraseVXBlock && first_erase == cdbs.size()) first_erase = i;
    }
    EXPECT_LT(jump, first_erase);
    EXPECT_EQ(VendorOps(kOpWriteLBA), 1u);  // LBA 0 cleared
    // Without its swap code the drive starts in ROM code.
    drive_->PowerCycle();
    EXPECT_EQ(drive_->Mode(), sim::ControllerMode::kRom);
    tree_.Unplug(node_);
  }
}

TEST_F(SwapEraseTest, AnUnreadableFirstCopyLeavesOnlyTheSecondToErase) {
  PlugProduced(kPort, {});
  platform::DebugCapture capture;
  // Lets no read pass first and fails one, counting only reads of block 4, so the second copy
  // stays readable.
  FailOp(kOpReadVXPageData, 0, 1, 4);
  // One unreadable copy is logged as a warning and passed over; the operation still succeeds
  // through the other copy.
  EXPECT_EQ(Erase(), std::nullopt);
  EXPECT_FALSE(Erased(4));
  EXPECT_TRUE(Erased(5));
  EXPECT_TRUE(capture.Contains(
      u"[5][WARNING][DoEraseSwapCodeAfterMP].Check First Swap Code Block, ReadVXPageData "
      u"FAIL(Zone(0x00), Block(0x04), Page(0x00), Sector(0x00)) !!\n"));
  EXPECT_TRUE(capture.Contains(
      u"[5][INFO][DoEraseSwapCodeAfterMP].The Second Swap Code Block(Zone(0x00), Block(0x05))\n"));
}

TEST_F(SwapEraseTest, AWrongHeaderIsNoCopy) {
  // Block 4 is left blank because a flash page must be erased before it can be programmed, and the
  // test writes its own header there.
  PlugProduced(kPort, {.first_copy = false});
  drive_->WithState([](sim::DriveState& s) {
    std::vector<std::uint8_t> data(testing::kPageDataBytes, 0);
    std::array<std::uint8_t, 512> header{};
    // A swap-code header starts with 0xD2, so this page reads without error but is not accepted as
    // a copy.
    header[0] = 0x87;
    ASSERT_EQ(sim::ProgramNativePage(s, 4, 0, 0, header, data), sim::NandResult::kOk);
  });
  platform::DebugCapture capture;
  EXPECT_EQ(Erase(), std::nullopt);
  // A block that does not identify itself as swap code must keep its contents, even though the
  // table points to it.
  EXPECT_FALSE(Erased(4));
  EXPECT_TRUE(Erased(5));
  EXPECT_TRUE(capture.Contains(u"Check First Swap Code Block, Block ID(0x87) isn't "
                               u"SWAP_CODE_BLOCK_ID(Zone(0x00), Block(0x04)"));
}

TEST_F(SwapEraseTest, TheBlockHoldingTheImageEndIsErased) {
  // Copies of two blocks: entries 0-1 and 2-3; a ten-page image ends in the
  // second block of each copy: E = ((80 - 2) / 8) / 8 = 1.
  sim::SwapCodeArea area = testing::TwoCopies();
  area.blocks_per_copy = 2;
  // The entry to erase is copy * 2 + E. With E = 1 that gives entry 1 (block 6) for the first copy
  // and entry 3 (block 7) for the second.
  area.table = {{0, 4}, {0, 6}, {0, 5}, {0, 7}};
  area.image_sectors = 10 * testing::kPageSectors;
  PlugProduced(kPort, {.area = area});
  EXPECT_EQ(Erase(), std::nullopt);
  EXPECT_FALSE(Erased(4));
  EXPECT_FALSE(Erased(5));
  EXPECT_TRUE(Erased(6));
  EXPECT_TRUE(Erased(7));
}

TEST_F(SwapEraseTest, AThirdCopyIsFoundInTheHiddenFreeQueue) {
  for (bool third_written : {true, false}) {
    SCOPED_TRACE(third_written);
    sim::SwapCodeArea area = testing::TwoCopies();
    // The table still names only blocks 4 and 5, so the third copy has to be searched for in the
    // queue.
    area.copies = 3;
    PlugProduced(kPort, {.area = area});
    drive_->WithState([&](sim::DriveState& s) {
      // Queue: the first copy (skipped), an empty block, then block 9.
      const std::uint8_t queue[] = {0, 4, 0, 8, 0, 9};
      // The queue starts at boot byte 1280 with two bytes for each entry, zone then block: blocks
      // 4, 8 and 9 of zone 0.
      std::copy(std::begin(queue), std::end(queue), s.boot_data.begin() + 1280);
      s.boot_data[83] = 3;
      if (third_written) {
        ASSERT_EQ(sim::WriteSwapCodePage0(s, 0, 9), sim::NandResult::kOk);
      }
    });
    EXPECT_EQ(Erase(), std::nullopt);
    EXPECT_TRUE(Erased(4));
    EXPECT_TRUE(Erased(5));
    // Holds in both rounds, because an unwritten block 9 is blank anyway. The number of erase
    // commands below is what tells the rounds apart.
    EXPECT_TRUE(Erased(9));
    EXPECT_EQ(CdbsOf(kOpEraseVXBlock).size(), third_written ? 3u : 2u);
    tree_.Unplug(node_);
  }
}

// Each case makes the operation stop before its first erase, and both copies must survive. The
// table gives the change to the boot data, the command to fail, the expected exception and whether
// flash pages had been read by then.
TEST_F(SwapEraseTest, Failures) {
  struct Case {
    const char* what;
    std::function<void(sim::SwapCodeArea&)> area;
    // Takes the test object because FailOp belongs to the fixture; captureless lambdas in the
    // table could not reach it otherwise.
    std::function<void(SwapEraseTest&)> fault;
    Outcome expected;
    bool flash_touched;  // a page was read before the failure
  };
  auto none = [](sim::SwapCodeArea&) {};
  auto no_fault = [](SwapEraseTest&) {};
  // Sizes 0 and 1 fail because the offset is computed from the size less 2. A size of 200 gives
  // ((200 - 2) / 8) / 8 = 3, but a copy of one block has only offset 0. Unreadable boot data has
  // its own code, 61121; the other cases share 63001.
  const Case cases[] = {
      {"boot data unreadable", none, [](SwapEraseTest& t) { t.FailOp(kOpGetBootInfo); },
       {61121, false}, false},
      {"three copies of two blocks", [](sim::SwapCodeArea& a) { a.copies = 3, a.blocks_per_copy = 2; },
       no_fault, {63001, false}, false},
      {"swap code size 0", [](sim::SwapCodeArea& a) { a.image_sectors = 0; }, no_fault,
       {63001, false}, false},
      {"swap code size 1", [](sim::SwapCodeArea& a) { a.image_sectors = 1; }, no_fault,
       {63001, false}, false},
      {"swap page sectors 0", [](sim::SwapCodeArea& a) { a.page_sectors = 0; }, no_fault,
       {63001, false}, false},
      {"CIS unreadable", none, [](SwapEraseTest& t) { t.FailOp(kOpReadCISInfo); },
       {63001, false}, false},
      {"image end past its copy", [](sim::SwapCodeArea& a) { a.image_sectors = 200; }, no_fault,
       {63001, false}, true},
      {"image end in an empty entry",
       [](sim::SwapCodeArea& a) {
         // Eighty sectors put the image end at offset 1, and entry 1 of the table is the empty
         // mark 0xFF, 0xFF.
         a.blocks_per_copy = 2, a.image_sectors = 80;
         a.table = {{0, 4}, {0xFF, 0xFF}, {0, 5}, {0, 7}};
       },
       no_fault, {63001, false}, true},
      {"jump to ROM fails", none, [](SwapEraseTest& t) { t.FailOp(kOpDeviceControl); },
       {63001, false}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlugProduced(kPort, {});
    // The drive booted its swap code; its boot data then says what the case gives.
    sim::SwapCodeArea area = testing::TwoCopies();
    c.area(area);
    drive_->WithState([&](sim::DriveState& s) { sim::SetSwapCodeArea(s.boot_data, area); });
    CK641A device(kPort, &settings_, clock_);
    device.OpenDevice();
    // Opening the device sends commands of its own; clearing the counters here leaves only those
    // of the erase operation.
    drive_->ResetCounters();
    // Set after the open, so that the open succeeds and the failure meets the operation under
    // test.
    c.fault(*this);
    std::optional<Outcome> got;
    try {
      device.DoEraseSwapCodeAfterMP();
    } catch (const CTQDeviceException& e) {
      got = Outcome{e.ErrorCode(), e.Rollback()};
    }
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(VendorOps(kOpReadVXPageData) != 0, c.flash_touched);
    EXPECT_EQ(VendorOps(kOpEraseVXBlock), 0u);
    EXPECT_FALSE(Erased(4));
    EXPECT_FALSE(Erased(5));
    tree_.Unplug(node_);
  }
}

TEST_F(SwapEraseTest, NoCopyFoundAndAFailedErase) {
  PlugProduced(kPort, {});
  // The copies go while the swap code runs.
  drive_->WithState([](sim::DriveState& s) {
    sim::EraseNativeBlock(s, 4);
    sim::EraseNativeBlock(s, 5);
  });
  {
    platform::DebugCapture capture;
    // The extra parentheses are needed: the preprocessor does not group by braces and would split
    // the macro arguments at the comma.
    EXPECT_EQ(Erase(), (Outcome{62517, false}));
    EXPECT_TRUE(capture.Contains(u"[5][ERROR][DoEraseSwapCodeAfterMP].All Swap Code Block "
                                 u"Unavailable !!\n"));
  }
  tree_.Unplug(node_);
  // A newly produced drive brings both copies back, so this time the operation gets as far as the
  // erase command.
  PlugProduced(kPort, {});
  FailOp(kOpEraseVXBlock);
  EXPECT_EQ(Erase(), (Outcome{62515, false}));
  EXPECT_EQ(CdbsOf(kOpEraseVXBlock).size(), 1u);  // the second erase is not made
  EXPECT_FALSE(Erased(5));
}

// --- Bad-block information ------------------------------------------------------

class ISPDataTest : public testing::ProducedDriveFixture {
 protected:
  // A result still at -1 together with a code means that ReadISPData threw instead of returning.
  struct Read {
    int result = -1;
    std::optional<std::uint32_t> code;
  };
  // Passes the four output pointers on unchanged, so a test can leave out a map or a count with
  // null. Each failure caught here must also carry no rollback.
  Read ReadLists(std::uint8_t* a, std::uint8_t* b, std::int32_t* ca, std::int32_t* cb) {
    CK641A device(kPort, &settings_, clock_);
    device.OpenDevice();
    Read r;
    try {
      r.result = device.ReadISPData(a, b, ca, cb);
    } catch (const CTQDeviceException& e) {
      r.code = e.ErrorCode();
      EXPECT_FALSE(e.Rollback());
    }
    return r;
  }
  _stDIDeroSetting settings_{};
};

TEST_F(ISPDataTest, BothListsBecomeMaps) {
  for (const auto& flash : {testing::kOneWayFlash, testing::kTwoWayFlash}) {
    SCOPED_TRACE(flash.name);
    PlugProduced(kPort, {.flash = flash, .bad = {.list_a = {0x0123, 0x0007}, .list_b = {0x1F00}}});
    // The starting values differ from the expected ones, so an output that was not written shows
    // up in the comparison.
    std::vector<std::uint8_t> a(65536, 0), b(65536, 0);
    std::int32_t ca = -1, cb = -1;
    EXPECT_EQ(ReadLists(a.data(), b.data(), &ca, &cb).result, 1);
    EXPECT_EQ(ca, 2);
    EXPECT_EQ(cb, 1);
    // A map has one byte for each 16-bit block number: 1 for a listed block, 0xFF for the others.
    // Entry 0x0123 of list A thus sets byte 0x0123 of map A.
    std::vector<std::uint8_t> want_a(65536, 0xFF), want_b(65536, 0xFF);
    want_a[0x0123] = want_a[0x0007] = 1;
    want_b[0x1F00] = 1;
    EXPECT_EQ(a, want_a);
    EXPECT_EQ(b, want_b);
    // Pages 1, 2, 3 of CIS block 1, read as 3,584 bytes with the read mode byte.
    const auto reads = CdbsOf(kOpReadVXPageData);
    ASSERT_EQ(reads.size(), 4u);  // the probe of page 1, then pages 1-3
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(reads[i][4], testing::kCisBlock1);
      // The probe and the first list read both name page 1, so the index equals the page except at
      // 0.
      EXPECT_EQ(reads[i][6], i == 0 ? 1 : i);
      // The length counts 512-byte sectors: 7 * 512 = 3,584.
      EXPECT_EQ(reads[i][8], 7);
    }
    tree_.Unplug(node_);
  }
}

TEST_F(ISPDataTest, OnlyWhatWasAskedForIsWritten) {
  PlugProduced(kPort, {.bad = {.list_a = {5}, .list_b = {6}}});
  std::vector<std::uint8_t> a(65536, 0), b(65536, 0x33);
  EXPECT_EQ(ReadLists(a.data(), nullptr, nullptr, nullptr).result, 1);
  EXPECT_EQ(a[5], 1);
  // Block 6 is only in list B, so it must not be marked in the map of list A.
  EXPECT_EQ(a[6], 0xFF);
  EXPECT_EQ(b, std::vector<std::uint8_t>(65536, 0x33));
  drive_->ResetCounters();
  // With no output asked for, the call returns 0 without reading a flash page. The counters were
  // cleared because the read before had used that command.
  EXPECT_EQ(ReadLists(nullptr, nullptr, nullptr, nullptr).result, 0);
  EXPECT_EQ(VendorOps(kOpReadVXPageData), 0u);
}

TEST_F(ISPDataTest, ACountAbove128ReturnsNothing) {
  // The list holds two entries, but its stored count is forced to one more than the limit of 128.
  PlugProduced(kPort, {.bad = {.list_a = {1, 2}, .count_a = 129}});
  std::vector<std::uint8_t> a(65536, 0x44);
  std::int32_t ca = -1;
  // An oversized count gives 0 instead of an exception, and the count and the map keep the values
  // the caller put in.
  EXPECT_EQ(ReadLists(a.data(), nullptr, &ca, nullptr).result, 0);
  EXPECT_EQ(ca, -1);
  EXPECT_EQ(a, std::vector<std::uint8_t>(65536, 0x44));
  // ... unless the probe of page 1 failed: that failure is then reported.
  FailOp(kOpReadVXPageData, 0, 1, testing::kCisBlock1);
  EXPECT_EQ(ReadLists(a.data(), nullptr, &ca, nullptr).code, 62511u);
}

TEST_F(ISPDataTest, AFailedPageReadOrHeaderIs62511) {
  PlugProduced(kPort, {.bad = {.list_a = {1}}});
  // Two reads pass first, the probe of page 1 and then page 1 itself, so the single failure falls
  // on page 2.
  FailOp(kOpReadVXPageData, 2, 1);  // page 2
  std::vector<std::uint8_t> a(65536, 0);
  EXPECT_EQ(ReadLists(a.data(), nullptr, nullptr, nullptr).code, 62511u);
  drive_->WithState([](sim::DriveState& s) {
    // The whole block is erased because its pages cannot be programmed again while they hold data.
    sim::EraseNativeBlock(s, testing::kCisBlock1);
    std::array<std::uint8_t, 512> header{};
    header[0] = 0x97;
    std::vector<std::uint8_t> data(testing::kPageDataBytes, 0);
    // Pages 1 and 2 get the accepted header byte 0x97, so the failure can only come from page 3.
    for (std::uint32_t p : {1u, 2u}) sim::ProgramNativePage(s, testing::kCisBlock1, p, 0, header, data);
    header[0] = 0x87;  // page 3 is no CIS block page
    sim::ProgramNativePage(s, testing::kCisBlock1, 3, 0, header, data);
    // The erase also removed the CIS kept in this block, so a copy is put back for the open to
    // read.
    sim::WriteCisCopy(s, 4, testing::ProducedCis(0x01));
  });
  EXPECT_EQ(ReadLists(a.data(), nullptr, nullptr, nullptr).code, 62511u);
}

TEST_F(ISPDataTest, ADriveWithoutItsSwapCodeGivesNothing) {
  // With both copies absent the drive stays in ROM code, which is answered with 0 and no
  // exception.
  PlugProduced(kPort, {.first_copy = false, .second_copy = false});
  std::vector<std::uint8_t> a(65536, 0);
  EXPECT_EQ(ReadLists(a.data(), nullptr, nullptr, nullptr).result, 0);
}

// --- Pure helpers -------------------------------------------------------------------

TEST(SwapCodeArea, EraseBlockOffset) {
  // The arguments are image sectors, sectors per page and pages per block: (1,022 / 32) / 256 = 31
  // / 256 = 0.
  EXPECT_EQ(SwapEraseBlockOffset(1024, 32, 256), 0u);
  EXPECT_EQ(SwapEraseBlockOffset(1024, 2, 256), 1u);  // (1,022 / 2) / 256
  // Two sectors are the smallest size accepted; with 1 the subtraction of 2 would go below zero,
  // so there is no offset.
  EXPECT_EQ(SwapEraseBlockOffset(2, 8, 8), 0u);
  EXPECT_EQ(SwapEraseBlockOffset(1, 8, 8), std::nullopt);
  // A zero divisor gives no offset either, whether it is the page size or the block size.
  EXPECT_EQ(SwapEraseBlockOffset(100, 0, 8), std::nullopt);
  EXPECT_EQ(SwapEraseBlockOffset(100, 8, 0), std::nullopt);
}

TEST(SwapCodeArea, ModeBytesAndHeaders) {
  std::vector<std::uint8_t> boot(1024, 0);
  boot[32] = 0x51;
  boot[38] = 0x01;
  // CIS value 0x06 has bit 0 clear, so the erase byte lacks 0x08; the value 0x01 used further down
  // sets it.
  const NativeModeBytes m = ModeBytesOf(boot, 0x06);
  EXPECT_EQ(m.erase, 0x01);
  EXPECT_EQ(m.write, 0x09);
  EXPECT_EQ(m.read, 0x09);
  boot[32] = 0x61;
  boot[38] = 0x00;
  EXPECT_EQ(ModeBytesOf(boot, 0x01).erase, 0x08);
  // The letters after 0xD2 match in either case, but each one counts: the second array differs
  // only in its last letter.
  const std::uint8_t lower[] = {0xD2, 's', 'w', 'A', 'p'};
  const std::uint8_t wrong[] = {0xD2, 'S', 'W', 'A', 'X'};
  EXPECT_TRUE(IsSwapCodeHeader(lower));
  EXPECT_FALSE(IsSwapCodeHeader(wrong));
  // The table starts at byte 340 with two bytes for each entry. A first byte of 0xFF is enough to
  // mark entry 0 empty, whatever follows, while entry 1 holds zeros and is a valid reference to
  // block 0.
  boot[340] = 0xFF;
  boot[341] = 0x03;
  EXPECT_EQ(SwapTableEntry(boot, 0), std::nullopt);
  EXPECT_EQ(SwapTableEntry(boot, 1), (BlockRef{0, 0}));
  // Bytes 404 and 405 lie inside the buffer and hold zeros, so the refusal comes from the index
  // limit, not from the end of the data.
  EXPECT_EQ(SwapTableEntry(boot, 32), std::nullopt);
}

}  // namespace
}  // namespace qv::device
