// The NAND array and the native / FS / physical address maps.
#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

#include "sim/flash_layout.h"
#include "sim/nand.h"
#include "sim/page_io.h"
#include "test_util.h"

namespace sim_test {
namespace {

using sim::NandResult;
using sim::PhysBlock;
using sim::PhysPage;

// The page most Nand tests work on: CE 0, plane 1, block 3, page 2. It lies in plane 1 so that the
// same block number in plane 0 can stand as an undisturbed neighbour.
const PhysPage kPage{PhysBlock{0, 1, 3}, 2};

TEST(Nand, ProgramKeepsHeaderBytesAndAndsIntoThePage) {
  sim::Nand nand(TinyProfile());
  Bytes data(512, 0x0F);
  Bytes header(512, 0x00);
  header[0] = 0x97;
  header[15] = 0x5A;
  header[16] = 0x33;  // past the stored bytes: dropped
  ASSERT_EQ(nand.Program(kPage, 512, data, header), NandResult::kOk);
  // No erase comes between the two programs, and programming can only clear bits, so the new data
  // is ANDed into the old. The empty header leaves the header bytes of the first program in place,
  // and the counters take this call both as a program and as a reprogram.
  EXPECT_EQ(nand.Program(kPage, 512, Bytes(512, 0xF3), {}), NandResult::kOk);

  Bytes out(2048);
  sim::PageReadInfo info;
  ASSERT_EQ(nand.Read(kPage, 0, out, info), NandResult::kOk);
  EXPECT_FALSE(info.erased);
  EXPECT_EQ(out[0], 0xFF);    // sector 0 never programmed
  EXPECT_EQ(out[512], 0x03);  // 0x0F & 0xF3
  EXPECT_EQ(info.header[0], 0x97);
  EXPECT_EQ(info.header[15], 0x5A);
  EXPECT_EQ(nand.counters().page_programs, 2u);
  EXPECT_EQ(nand.counters().reprograms, 1u);

  // Reading past the data area gives the spare: stored header bytes, then 0xFF.
  Bytes spare(20);
  // Offset 2048 is the first byte after the data area. The 20 bytes run past the 16 stored header
  // bytes, so spare[16] would show 0x33 if the longer header had been kept.
  ASSERT_EQ(nand.Read(kPage, 2048, spare, info), NandResult::kOk);
  EXPECT_EQ(spare[0], 0x97);
  EXPECT_EQ(spare[16], 0xFF);
}

TEST(Nand, EraseBringsTheBlockBackAndStorageStaysSparse) {
  sim::Nand nand(TinyProfile());
  for (std::uint16_t p = 0; p < 4; ++p) nand.Program(PhysPage{kPage.block, p}, 0, Bytes(2048, 0), {});
  nand.Program(PhysPage{PhysBlock{0, 0, 3}, 0}, 0, Bytes(2048, 0), {});
  // Four pages of the plane 1 block and one of the plane 0 block. The erase below drops the four
  // together, which leaves 1.
  EXPECT_EQ(nand.StoredPages(), 5u);
  ASSERT_EQ(nand.Erase(kPage.block), NandResult::kOk);
  EXPECT_EQ(nand.StoredPages(), 1u);  // the other plane's block keeps its page
  EXPECT_EQ(nand.EraseCount(kPage.block), 1u);
  Bytes out(16);
  sim::PageReadInfo info;
  nand.Read(kPage, 0, out, info);
  EXPECT_TRUE(info.erased);
  EXPECT_EQ(out, Bytes(16, 0xFF));
}

TEST(Nand, ABlockThatDoesNotEraseReportsSuccessAndKeepsItsPages) {
  auto profile = TinyProfile();
  profile.defects.erase_keeps_data = {kPage.block};
  sim::Nand nand(profile);
  nand.Program(kPage, 0, Bytes(16, 0x5A), {});
  // The result and the erase count look like those of a working erase, so only reading the page
  // back tells that the data is still there.
  ASSERT_EQ(nand.Erase(kPage.block), NandResult::kOk);
  EXPECT_EQ(nand.EraseCount(kPage.block), 1u);
  Bytes out(16);
  sim::PageReadInfo info;
  nand.Read(kPage, 0, out, info);
  EXPECT_FALSE(info.erased);
  EXPECT_EQ(out, Bytes(16, 0x5A));
}

TEST(Nand, OutOfRangeAddressesAreRefused) {
  sim::Nand nand(TinyProfile());
  Bytes out(512);
  sim::PageReadInfo info;
  // These addresses go just past one bound at a time: CE 1 where there is one CE, plane 2 where
  // there are two planes, and below, block 8 where there are blocks 0 to 7.
  EXPECT_EQ(nand.Read(PhysPage{PhysBlock{1, 0, 0}, 0}, 0, out, info), NandResult::kOutOfRange);
  EXPECT_EQ(nand.Read(PhysPage{PhysBlock{0, 2, 0}, 0}, 0, out, info), NandResult::kOutOfRange);
  EXPECT_EQ(nand.Program(PhysPage{PhysBlock{0, 0, 8}, 0}, 0, out, {}), NandResult::kOutOfRange);
  // 1600 + 512 = 2112, which is 64 bytes more than the 2048 of the data area. The page itself is
  // valid, so it is the length that gets refused.
  EXPECT_EQ(nand.Program(kPage, 1600, out, {}), NandResult::kOutOfRange);  // past the data area
  EXPECT_EQ(nand.Erase(PhysBlock{0, 0, 9}), NandResult::kOutOfRange);
}

TEST(Nand, FactoryAndGrownBadBlocks) {
  sim::FlashProfile p = TinyProfile();
  p.defects.factory_bad = {PhysBlock{0, 0, 5}};
  // The 2 is the number of erases the block still takes. The third one fails, and programs fail
  // from then on.
  p.defects.grown_bad = {sim::GrownBadBlock{PhysBlock{0, 1, 6}, 2}};
  sim::Nand nand(p);

  EXPECT_EQ(nand.Erase(PhysBlock{0, 0, 5}), NandResult::kBadBlock);
  EXPECT_EQ(nand.Program(PhysPage{PhysBlock{0, 0, 5}, 0}, 0, Bytes(512, 0), {}), NandResult::kBadBlock);
  // Filled with 0xEE beforehand, so the zeros checked below must have been written by the read
  // itself.
  Bytes out(512, 0xEE);
  sim::PageReadInfo info;
  nand.Read(PhysPage{PhysBlock{0, 0, 5}, 0}, 0, out, info);
  EXPECT_TRUE(info.factory_bad);
  EXPECT_TRUE(info.uncorrectable);
  EXPECT_EQ(out, Bytes(512, 0x00));

  const PhysBlock grown{0, 1, 6};
  EXPECT_EQ(nand.Erase(grown), NandResult::kOk);
  EXPECT_EQ(nand.Program(PhysPage{grown, 0}, 0, Bytes(512, 0x11), {}), NandResult::kOk);
  EXPECT_EQ(nand.Erase(grown), NandResult::kOk);
  EXPECT_EQ(nand.Erase(grown), NandResult::kBadBlock);  // bad after two erases
  EXPECT_EQ(nand.Program(PhysPage{grown, 0}, 0, Bytes(512, 0), {}), NandResult::kBadBlock);
  // One failure is the factory-bad block's erase at the top, the other the grown block's third
  // erase. The two refused programs are not counted here.
  EXPECT_EQ(nand.counters().failed_erases, 2u);

  // Marking works at once, without waiting for an erase count, and touches just the named block:
  // its neighbour, block 2, stays good.
  nand.MarkGrownBad(PhysBlock{0, 0, 1});
  EXPECT_TRUE(nand.IsBad(PhysBlock{0, 0, 1}));
  EXPECT_FALSE(nand.IsBad(PhysBlock{0, 0, 2}));
}

TEST(Nand, BitErrorsAboveTheLimitAreUncorrectableAndEraseClearsThem) {
  sim::Nand nand(TinyProfile());  // 40 bits per frame
  nand.Program(kPage, 0, Bytes(2048, 0x5A), {});
  // One count per 1024-byte frame, so a 2048-byte page takes two. A frame with 40 bad bits, right
  // at the limit, is still corrected; 41 is the first count that is not.
  nand.SetBitErrors(kPage, {3, 40});
  Bytes out(2048);
  sim::PageReadInfo info;
  nand.Read(kPage, 0, out, info);
  EXPECT_FALSE(info.uncorrectable);
  EXPECT_EQ(info.max_bit_errors, 40);
  EXPECT_EQ(out, Bytes(2048, 0x5A));  // corrected

  // Setting the counts replaces the earlier ones instead of adding to them: frame 0 goes from 3
  // back to 0.
  nand.SetBitErrors(kPage, {0, 41});
  nand.Read(kPage, 0, out, info);
  EXPECT_TRUE(info.uncorrectable);
  EXPECT_EQ(info.frame_errors, (Bytes{0, 41}));
  EXPECT_NE(out[1024], 0x5A);  // frame 1 comes back damaged
  EXPECT_EQ(out[0], 0x5A);

  nand.Erase(kPage.block);
  nand.Program(kPage, 0, Bytes(2048, 0x5A), {});
  nand.Read(kPage, 0, out, info);
  EXPECT_EQ(info.max_bit_errors, 0);
}

TEST(Nand, WornBitErrorsOutliveAnEraseAndAddToTheReadsOwn) {
  sim::Nand nand(TinyProfile());  // 40 bits per frame
  // The counts are set while the page is still erased and stay with the page, not with its data,
  // so they show up once something is programmed.
  nand.SetWornBitErrors(kPage, {0, 12});
  Bytes out(2048);
  sim::PageReadInfo info;
  nand.Read(kPage, 0, out, info);
  EXPECT_EQ(info.max_bit_errors, 0);  // an erased page has no frame to count
  nand.Program(kPage, 0, Bytes(2048, 0x5A), {});
  // Each frame reports the larger of its two counts, not their sum: max(5, 0) = 5 and max(3, 12) =
  // 12, where a sum would give 15. The erase below drops 5 and 3 but leaves 0 and 12.
  nand.SetBitErrors(kPage, {5, 3});
  nand.Read(kPage, 0, out, info);
  EXPECT_EQ(info.frame_errors, (Bytes{5, 12}));  // the higher count of each frame
  nand.Erase(kPage.block);
  nand.Program(kPage, 0, Bytes(2048, 0x5A), {});
  nand.Read(kPage, 0, out, info);
  EXPECT_EQ(info.frame_errors, (Bytes{0, 12}));
  EXPECT_FALSE(info.uncorrectable);
  // An empty list takes the worn counts away. The page needs no new program for this: the next
  // read of the same data already reports no errors.
  nand.SetWornBitErrors(kPage, {});
  nand.Read(kPage, 0, out, info);
  EXPECT_EQ(info.max_bit_errors, 0);
}

TEST(Nand, WeakPagesFailOnceWrittenAndAnEraseDoesNotMendThem) {
  auto profile = TinyProfile();
  profile.defects.weak_pages = {sim::WeakPages{kPage.block, {1, 3}}};
  sim::Nand nand(profile);
  Bytes out(2048);
  sim::PageReadInfo info;
  // The second round writes the same pages after an erase, which proves that the weakness belongs
  // to the page and outlasts its data.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    for (std::uint16_t p = 0; p < 4; ++p) nand.Program(PhysPage{kPage.block, p}, 0, Bytes(2048, 0x5A), {});
    for (std::uint16_t p = 0; p < 4; ++p) {
      nand.Read(PhysPage{kPage.block, p}, 0, out, info);
      const bool weak = p == 1 || p == 3;
      EXPECT_EQ(info.uncorrectable, weak) << p;
      // 41 in both frames is one above the limit of 40, so the whole weak page is uncorrectable,
      // while pages 0 and 2 of the same block show no errors.
      EXPECT_EQ(info.frame_errors, weak ? (Bytes{41, 41}) : (Bytes{0, 0})) << p;
      EXPECT_EQ(out[0] == 0x5A, !weak) << p;
    }
    ASSERT_EQ(nand.Erase(kPage.block), NandResult::kOk);
    nand.Read(PhysPage{kPage.block, 1}, 0, out, info);
    EXPECT_TRUE(info.erased);  // erased it reads as any erased page
    EXPECT_FALSE(info.uncorrectable);
  }
  // The same page of the other plane is sound.
  const PhysPage other{PhysBlock{0, 0, 3}, 1};
  nand.Program(other, 0, Bytes(2048, 0x5A), {});
  nand.Read(other, 0, out, info);
  EXPECT_FALSE(info.uncorrectable);
}

TEST(Nand, APageProgrammedMoreOftenThanTheLimitReadsBackCorrupt) {
  struct Case {
    std::uint8_t limit;
    int programs;
    bool corrupt;
  };
  // The limit counts every program since the erase, the first included: with limit 3, three
  // programs still read well and the fourth corrupts the page. Limit 0 switches the effect off, so
  // even nine programs do no harm.
  const Case cases[] = {{0, 9, false}, {3, 1, false}, {3, 3, false}, {3, 4, true}, {1, 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "limit " << int{c.limit} << ", programs " << c.programs);
    auto profile = TinyProfile();
    profile.defects.repeat_program_limit = c.limit;
    sim::Nand nand(profile);
    // The same data goes in each time, so ANDing it changes nothing, and a difference on reading
    // back can come only from the limit.
    for (int i = 0; i < c.programs; ++i) nand.Program(kPage, 0, Bytes(2048, 0x3C), {});
    Bytes out(2048);
    sim::PageReadInfo info;
    nand.Read(kPage, 0, out, info);
    EXPECT_EQ(info.uncorrectable, c.corrupt);
    EXPECT_EQ(out == Bytes(2048, 0x3C), !c.corrupt);
    EXPECT_EQ(nand.counters().reprograms, static_cast<std::uint64_t>(c.programs - 1));
    // The count starts again after an erase.
    nand.Erase(kPage.block);
    nand.Program(kPage, 0, Bytes(2048, 0x3C), {});
    nand.Read(kPage, 0, out, info);
    EXPECT_FALSE(info.uncorrectable);
  }
}

TEST(Nand, ACoupledPageWrittenRightAfterItsPartnersPageFailsUntilProgrammedAgain) {
  const PhysBlock a{0, 0, 5}, b{0, 1, 6};
  auto profile = TinyProfile();
  profile.defects.coupled = {sim::CoupledBlocks{a, b}};
  sim::Nand nand(profile);
  const Bytes data(2048, 0x6B);
  Bytes out(2048);
  sim::PageReadInfo info;
  // Reads into the shared out and info, so each call overwrites what the last one left there. A
  // page counts as corrupt if the read flags it or if its bytes differ from what was programmed.
  const auto corrupt = [&](PhysPage p) {
    nand.Read(p, 0, out, info);
    return info.uncorrectable || out != data;
  };
  struct Step {
    const char* what;
    std::vector<PhysPage> programs;  // in order, the last one read back
    bool corrupt;
  };
  const Step steps[] = {
      {"partner's same page just before", {{b, 1}, {a, 1}}, true},
      {"programmed once more", {{a, 1}}, false},
      {"partner's other page just before", {{b, 0}, {a, 2}}, false},
      {"another program between", {{b, 3}, {PhysPage{PhysBlock{0, 0, 2}, 3}}, {a, 3}}, false},
      {"the partner after the block", {{a, 0}, {b, 0}}, false},
  };
  // The steps run in order on one array without an erase between them. Apart from the second step,
  // which programs page 1 again on purpose, each step therefore uses a page of block a not written
  // before.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    for (const PhysPage& p : step.programs) ASSERT_EQ(nand.Program(p, 0, data, {}), NandResult::kOk);
    EXPECT_EQ(corrupt(step.programs.back()), step.corrupt);
  }
  // An erase takes the disturbance away with the data.
  nand.Program({b, 2}, 0, data, {});
  nand.Program({a, 2}, 0, data, {});  // a's page 2 was programmed before: a reprogram holds
  EXPECT_FALSE(corrupt({a, 2}));
  nand.Erase(a);
  // Block b was not erased, so this programs its page 2 over old data. It still disturbs a's page
  // 2, because the erase made the next program of that page a first one again.
  nand.Program({b, 2}, 0, data, {});
  nand.Program({a, 2}, 0, data, {});
  EXPECT_TRUE(corrupt({a, 2}));
  nand.Erase(a);
  nand.Read({a, 2}, 0, out, info);
  EXPECT_TRUE(info.erased);
  EXPECT_FALSE(info.uncorrectable);

  // Blocks run from 0 to 7, so the partner in block 8 lies one past the end. ValidateProfile
  // answers with a message, and with an empty string when it finds nothing wrong.
  profile.defects.coupled = {sim::CoupledBlocks{a, PhysBlock{0, 1, 8}}};
  EXPECT_EQ(sim::ValidateProfile(profile), "coupled block outside the array");
}

TEST(Nand, WeakPagesOutsideTheArrayAreRefused) {
  auto profile = TinyProfile();
  profile.defects.weak_pages = {sim::WeakPages{PhysBlock{0, 0, 3}, {4}}};
  EXPECT_EQ(sim::ValidateProfile(profile), "weak page outside its block");
  profile.defects.weak_pages = {sim::WeakPages{PhysBlock{0, 2, 3}, {0}}};
  EXPECT_EQ(sim::ValidateProfile(profile), "weak pages of a block outside the array");
  // The last plane, last block and last page together: the highest address that must still be
  // accepted.
  profile.defects.weak_pages = {sim::WeakPages{PhysBlock{0, 1, 7}, {3}}};
  EXPECT_EQ(sim::ValidateProfile(profile), "");
}

// One layout and the physical blocks expected for a native block, in order: all planes of the
// first way, then those of the next. Empty parts mean that the native block does not exist.
struct NativeCase {
  const char* name;
  std::uint8_t ce_count, planes, card_mode;
  std::uint32_t native_block;
  std::vector<PhysBlock> parts;
};

// GoogleTest finds this overload through the namespace of NativeCase, so a failure prints the
// case's name instead of its raw bytes. It has to stay in the same namespace as the struct.
void PrintTo(const NativeCase& c, std::ostream* os) { *os << c.name; }

class NativeParts : public ::testing::TestWithParam<NativeCase> {};

TEST_P(NativeParts, NativeBlockSpansItsWaysAndPlanes) {
  const NativeCase& c = GetParam();
  sim::FlashProfile p = TinyProfile();
  p.ce_count = c.ce_count;
  p.planes = c.planes;
  const auto layout = sim::LayoutForCardMode(c.card_mode, p);
  ASSERT_TRUE(layout);
  const sim::FlashMap map(p, *layout);
  EXPECT_EQ(map.NativeBlockParts(c.native_block), c.parts);
}

// Native blocks count through one group of CEs before the next. In TwoWays each pair of CEs has 8,
// so 9 is block 1 of CEs 2-3. In OnePlaneOfTwo two native blocks share a block number, so 3 = 1 *
// 2 + 1 is block 1, plane 1. The names become part of the test names, so they must be unique and
// hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Layouts, NativeParts,
    ::testing::Values(
        // card mode 4: 1 way, 2 planes
        NativeCase{"OneWayTwoPlanes", 1, 2, 4, 3, {{0, 0, 3}, {0, 1, 3}}},
        // card mode 1 on 2-plane flash: each plane is a native block of its own
        NativeCase{"OnePlaneOfTwo", 1, 2, 1, 3, {{0, 1, 1}}},
        // card mode 5: 2 ways x 2 planes over CEs 0-1, then CEs 2-3
        NativeCase{"TwoWays", 4, 2, 5, 9, {{2, 0, 1}, {2, 1, 1}, {3, 0, 1}, {3, 1, 1}}},
        // card mode 11: 3 ways, 2 planes
        NativeCase{"ThreeWays", 3, 2, 11, 2, {{0, 0, 2}, {0, 1, 2}, {1, 0, 2}, {1, 1, 2}, {2, 0, 2}, {2, 1, 2}}},
        NativeCase{"PastTheEnd", 1, 2, 4, 8, {}}),
    [](const auto& info) { return info.param.name; });

TEST(FlashMap, CardModesThatDoNotFitTheFlashAreRefused) {
  const sim::FlashProfile p = TinyProfile();  // 1 CE, 2 planes
  EXPECT_FALSE(sim::LayoutForCardMode(0, p));
  EXPECT_FALSE(sim::LayoutForCardMode(16, p));
  EXPECT_FALSE(sim::LayoutForCardMode(7, p));  // 4 planes
  EXPECT_FALSE(sim::LayoutForCardMode(2, p));  // 2 ways
  EXPECT_EQ(sim::LayoutForCardMode(4, p), (sim::NativeLayout{1, 2}));
}

TEST(FlashMap, NativeSectorsSplitByPlaneAndPagesInterleaveWays) {
  sim::FlashProfile p = TinyProfile();
  p.ce_count = 2;
  const sim::FlashMap map(p, sim::NativeLayout{2, 2});
  // 2 ways x 4 physical pages give 8 native pages, and 2 planes x 4 sectors give 8 sectors in
  // each. Native page 3 is then way 3 mod 2 = 1 and physical page 3 / 2 = 1.
  EXPECT_EQ(map.NativePagesPerBlock(), 8u);
  EXPECT_EQ(map.NativePageSectors(), 8u);
  // Native page 3: way 1 (CE 1), physical page 1; sectors 2..6 run from plane 0 into plane 1.
  const auto spans = map.NativeSectors(5, 3, 2, 5);
  ASSERT_TRUE(spans);
  ASSERT_EQ(spans->size(), 2u);
  EXPECT_EQ((*spans)[0].page, (PhysPage{PhysBlock{1, 0, 5}, 1}));
  // Sector 2 starts at 2 x 512 = 1024, and two sectors fill the rest of plane 0. The other three,
  // 1536 bytes, start plane 1 at offset 0.
  EXPECT_EQ((*spans)[0].offset, 1024u);
  EXPECT_EQ((*spans)[0].bytes, 1024u);
  EXPECT_EQ((*spans)[1].page, (PhysPage{PhysBlock{1, 1, 5}, 1}));
  EXPECT_EQ((*spans)[1].offset, 0u);
  EXPECT_EQ((*spans)[1].bytes, 1536u);
  EXPECT_EQ((*spans)[1].plane_index, 1);
  // 4 + 5 = 9 sectors, one more than the native page holds. The request is refused as a whole, not
  // cut short.
  EXPECT_FALSE(map.NativeSectors(5, 3, 4, 5));  // runs past the native page
  EXPECT_FALSE(map.NativeSectors(5, 8, 0, 1));  // no such page
}

TEST(FlashMap, RowAddressHoldsPageBitsThenPlaneThenBlock) {
  const sim::FlashMap map(TinyProfile(), {});
  EXPECT_EQ(map.PageBits(), 2);
  // block 5, plane 1, page 3: ((5 * 2 + 1) << 2) | 3 = 47
  EXPECT_EQ(map.RowPage(0, 47), (PhysPage{PhysBlock{0, 1, 5}, 3}));
  EXPECT_FALSE(map.RowPage(1, 47));        // no CE 1
  // The lowest row past the end: 16 = 8 * 2 + 0 names block 8, plane 0, while the array stops at
  // block 7.
  EXPECT_FALSE(map.RowPage(0, 16 << 2));   // block 8
}

TEST(PageIo, StatusSectorOfAMultiPlaneRead) {
  sim::Nand nand(TinyProfile());
  const sim::FlashMap map(TinyProfile(), {});
  // All eight sectors of the native page, so there is one 2048-byte span for each plane, plane 0
  // first.
  const auto spans = map.NativeSectors(2, 1, 0, 8);
  ASSERT_TRUE(spans);
  Bytes header(512, 0x00);
  header[0] = 0x87;
  header[1] = 0x01;
  // Only plane 0 gets data.
  ASSERT_EQ(sim::ProgramSpans(nand, std::span(spans->data(), 1), header, Bytes(2048, 0x42)), NandResult::kOk);
  // Both counts stay within the 40 bits that can be corrected, so no plane fails, but 35 is enough
  // to have plane 0 reported as unhealthy.
  nand.SetBitErrors((*spans)[0].page, {7, 35});
  Bytes data(4096);
  const sim::PageReadOutcome out = sim::ReadSpans(nand, *spans, data);
  EXPECT_EQ(out.status[0], 0x87);
  EXPECT_EQ(out.status[1], 0x01);
  // Bytes 29 and 30 are masks with one bit per plane, bit 0 for plane 0. Byte 31 holds the highest
  // frame count, and the counts of the single frames start at byte 128.
  EXPECT_EQ(out.status[29], 0x02);   // plane 1 reads all ones
  EXPECT_EQ(out.status[30], 0x01);   // plane 0 unhealthy (35 > 30)
  EXPECT_EQ(out.status[31], 35);
  EXPECT_EQ(out.status[128], 7);
  EXPECT_EQ(out.status[129], 35);
  EXPECT_EQ(out.status[18], 0x00);
  EXPECT_EQ(out.failed_planes, 0);
  EXPECT_EQ(data[2048], 0xFF);
}

// The resident memory of this process in KiB. The first two fields of statm are the total and the
// resident size, both in pages, so the second is scaled by the page size. If the file cannot be
// read, the result is 0.
long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

TEST(Drive, ABoardOf32LargeDrivesStaysSmall) {
  const long before = ResidentKiB();
  // Holds all drives until the end of the test, so the second measurement sees the 32 of them
  // alive at once.
  std::vector<std::unique_ptr<sim::Drive>> board;
  for (int i = 0; i < 32; ++i) {
    sim::DriveConfig cfg;
    cfg.profile = sim::StandardProfile(8, 2);
    board.push_back(sim::Drive::Create(std::move(cfg)));
    ASSERT_TRUE(board.back());
    board.back()->WithState([](sim::DriveState& s) {
      // 64 pages of 32 KiB are 2 MiB of data a drive and 64 MiB for the board. The 200 MiB bound
      // below therefore leaves room for the drives' own state, but not for arrays held in full.
      for (std::uint32_t b = 0; b < 64; ++b) sim::ProgramNativePage(s, b, 0, 0, Bytes(512, 0x97), Bytes(32768, 1));
    });
  }
  EXPECT_EQ(board[0]->UserSectors(), 0u);  // a blank drive serves no user space
  EXPECT_LT(ResidentKiB() - before, 200 * 1024);
}

}  // namespace
}  // namespace sim_test
