// The hidden block reservation over a boot information and a status map laid
// out by hand; the expected blocks and bytes are worked out in the comments.
#include "device/hidden_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "platform/debug_output.h"

namespace qv::device {
namespace {

// Card mode 4 (2 planes), 64 pages of 8 sectors a block (512 sectors), 4,096-
// byte pages, planes in groups of 2, CE groups of 1. Boot blocks: pair 0 is
// (00 04) and (00 05), both block 2 after halving; pair 1 is (02 10) twice,
// block 264. Bitmap blocks 6 and 7.
std::vector<std::uint8_t> SampleBoot() {
  std::vector<std::uint8_t> b(kBootInfoBytes, 0xFF);
  b[33] = 0x02;
  b[38] = 0x00;
  b[39] = (1 << 5) | (2 << 2);
  b[52] = 0x00;
  b[53] = 0x40;
  b[57] = 8;
  b[58] = 8;
  b[59] = 4;
  b[86] = 100;
  b[252] = 2;
  b[304] = 0x00, b[305] = 0x04, b[320] = 0x00, b[321] = 0x05;
  b[306] = 0x02, b[307] = 0x10, b[322] = 0x02, b[323] = 0x10;
  b[288] = 1;
  b[272] = 0x00, b[273] = 0x06, b[280] = 0x00, b[281] = 0x07;
  return b;
}

HiddenReserveInput SampleInput() {
  HiddenReserveInput in;
  in.good = 1023;
  in.system_reserve = 4;
  in.default_hidden = 10;
  in.card_mode = 4;
  in.swap_code_bytes = 10000;
  in.zone_span_a = 2;  // two groups of 256 blocks per CE
  in.zone_span_b = 1;
  in.ces_with_first_id = 2;
  in.valid_ce_nibbles = 2;
  in.port = 5;
  return in;
}

struct Reservation {
  std::vector<std::uint8_t> boot = SampleBoot();
  std::vector<std::uint8_t> map = std::vector<std::uint8_t>(kBlockListEntries, 0xFF);
  std::vector<std::uint8_t> queue = std::vector<std::uint8_t>(kHiddenQueueBytes, 0);
  std::uint16_t hidden = 0;

  // Blocks 0..count-1 good except block 1.
  explicit Reservation(std::size_t count = 1024) {
    std::fill_n(map.begin(), count, 0);
    map[1] = 1;
  }
  int Run(const HiddenReserveInput& in) {
    return ReserveHiddenBlocks(
        in, BootInfoSpan(boot.data(), kBootInfoBytes),
        {std::span<std::uint8_t, kBlockListEntries>(map.data(), kBlockListEntries),
         std::span<std::uint8_t, kHiddenQueueBytes>(queue.data(), kHiddenQueueBytes), hidden});
  }
  std::vector<unsigned> Queue(std::size_t entries) const {
    std::vector<unsigned> out;
    for (std::size_t e = 0; e < entries; ++e) out.push_back(queue[2 * e] * 256u + queue[2 * e + 1]);
    return out;
  }
};

TEST(HiddenBlocks, ReservesTheBlocksAndWritesTheBootInformation) {
  Reservation r;
  platform::DebugCapture capture;
  ASSERT_EQ(r.Run(SampleInput()), 1);
  EXPECT_EQ(r.hidden, 10);  // D, since the type is not bin grading
  // Boot blocks 2 and 264, bitmap blocks 6 and 7, then the five lowest free
  // blocks 0, 3, 4, 5 and 8 for the reserved entries.
  for (unsigned taken : {0, 2, 3, 4, 5, 6, 7, 8, 264}) EXPECT_EQ(r.map[taken], 1) << taken;
  const std::vector<std::uint8_t> reserved = {0x00, 0x00};
  EXPECT_EQ(std::vector<std::uint8_t>(r.boot.begin() + 296, r.boot.begin() + 298), reserved);
  const std::vector<std::uint8_t> pairs = {0x00, 0x03, 0x00, 0x04, 0x00, 0x05, 0x00, 0x08};
  EXPECT_EQ(std::vector<std::uint8_t>(r.boot.begin() + 336, r.boot.begin() + 344), pairs);
  // 10,000 bytes of swap code: 19 sectors; 3 pages of 4,096 bytes; 2 per
  // plane, 1 block of 64 pages. 2 CEs x 4 zones / 8 = 1. 100 pages: 2 blocks.
  EXPECT_EQ(r.boot[404], 0x00);
  EXPECT_EQ(r.boot[405], 19);
  EXPECT_EQ(r.boot[295], 3);
  EXPECT_EQ(r.boot[294], 1);
  EXPECT_EQ(r.boot[76], 8);
  EXPECT_EQ(r.boot[293], 1);
  EXPECT_EQ(r.boot[85], 2);
  // Target 14: four groups [0,256) [256,512) [512,768) [768,1024), the wanted
  // plane turning by one each pass; the fourth pass passes the target.
  const std::vector<unsigned> queue = {12, 257, 514, 771, 9,   258, 515, 768,
                                       10, 259, 512, 769, 11,  256, 513, 770};
  EXPECT_EQ(r.Queue(16), queue);
  EXPECT_TRUE(std::all_of(r.queue.begin() + 32, r.queue.end(), [](auto b) { return b == 0xFF; }));
  for (unsigned block : queue) EXPECT_EQ(r.map[block], 1) << block;
  // Eight entries a trace line.
  EXPECT_TRUE(capture.Contains(u"\n[05].Reserve Hidden :"));
  EXPECT_TRUE(capture.Contains(
      u"\n(0x00, 0x0C), (0x01, 0x01), (0x02, 0x02), (0x03, 0x03), (0x00, 0x09), (0x01, 0x02),"
      u" (0x02, 0x03), (0x03, 0x00),"));
  EXPECT_TRUE(capture.Contains(u"\n(0x00, 0x0A), (0x01, 0x03),"));
}

TEST(HiddenBlocks, SelfTestDevicesTakeTheLowestFreeBlockOfEachGroup) {
  Reservation r;
  auto in = SampleInput();
  in.self_test = true;
  ASSERT_EQ(r.Run(in), 1);
  const std::vector<unsigned> first = {9, 256, 512, 768, 10, 257, 513, 769};
  EXPECT_EQ(r.Queue(8), first);
}

TEST(HiddenBlocks, HiddenCount) {
  struct Case {
    const char* what;
    std::uint16_t before;
    std::uint8_t system_reserve;
    bool grading;
    std::vector<std::int32_t> bins;
    std::uint32_t hidden_mb;
    std::uint16_t expected;
  };
  // Bin grading at 512 sectors a block: P = 2 distinct boot blocks, D = 10.
  const Case cases[] = {
      {"kept", 20, 4, false, {}, 0, 20},
      {"255 is recomputed", 255, 4, false, {}, 0, 10},
      {"too large beside the reserve", 200, 200, false, {}, 0, 10},
      // 200 MiB: L = 800; 2 + 0 + 10 + 4 + 800 + 7 <= 1023: H = 1023 - 2 - 4 - 800 - 7.
      {"first bin that fits", 0, 4, true, {2000, 200}, 0, 210},
      // Hidden area 20 MiB = 80 blocks more.
      {"with the hidden area", 0, 4, true, {200}, 20, 130},
      {"no bin fits", 0, 4, true, {2000}, 0, 10},
      // 10 MiB: H = 1023 - 2 - 4 - 40 - 7 = 970, capped at 255.
      {"capped at 255", 0, 4, true, {10}, 0, 255},
      // 255 + 150 is above 384.
      {"capped by the queue", 0, 150, true, {10}, 0, 234},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reservation r;
    r.hidden = c.before;
    auto in = SampleInput();
    in.system_reserve = c.system_reserve;
    in.bin_grading = c.grading;
    in.bins_mb = c.bins;
    in.hidden_area_mb = c.hidden_mb;
    EXPECT_EQ(r.Run(in), 1);
    EXPECT_EQ(r.hidden, c.expected);
  }
}

TEST(HiddenBlocks, Failures) {
  struct Case {
    const char* what;
    std::size_t good_blocks;  // of the map
    std::int32_t good;        // the count handed in
    std::function<void(Reservation&, HiddenReserveInput&)> change;
  };
  const Case cases[] = {
      {"no boot block list", 1024, 1023, [](auto& r, auto&) { r.boot[320] = 0xFF; }},
      {"no bitmap block list", 1024, 1023, [](auto& r, auto&) { r.boot[272] = 0xFF; }},
      {"no good block", 1024, 0, [](auto&, auto&) {}},
      {"no swap code", 1024, 1023, [](auto&, auto& in) { in.swap_code_bytes.reset(); }},
      {"no planes in use", 1024, 1023, [](auto& r, auto&) { r.boot[39] = 1 << 5; }},
      {"no pages per block", 1024, 1023, [](auto& r, auto&) { r.boot[53] = 0; }},
      {"no zone span", 1024, 1023, [](auto&, auto& in) { in.zone_span_b = 0; }},
      {"no CE group", 1024, 1023, [](auto& r, auto&) { r.boot[39] = 2 << 2; }},
      {"card mode outside the table", 1024, 1023, [](auto&, auto& in) { in.card_mode = 0; }},
      // Target 14; the bitmap block takes the 14th good block.
      {"too few good blocks", 1024, 16, [](auto&, auto&) {}},
      // Only blocks 0..15 exist: seven free blocks are left for 14 entries.
      {"queue cannot be filled", 16, 1023, [](auto&, auto&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reservation r(c.good_blocks);
    auto in = SampleInput();
    in.good = c.good;
    c.change(r, in);
    EXPECT_EQ(r.Run(in), 0);
  }
}

TEST(HiddenBlocks, WhatWasWrittenBeforeAFailureStays) {
  Reservation r;
  auto in = SampleInput();
  in.swap_code_bytes.reset();
  ASSERT_EQ(r.Run(in), 0);
  EXPECT_EQ(r.hidden, 10);
  EXPECT_EQ(r.map[2], 1);
  EXPECT_EQ(r.map[264], 1);
  EXPECT_EQ(r.map[6], 0);  // the bitmap blocks come after the swap code
  EXPECT_EQ(r.boot[296], 0xFF);
}

TEST(HiddenBlocks, TheLastPassStopsAtTheEndOfTheQueue) {
  // One CE and five groups of 256 blocks; target 255 + 129 = 384, which the
  // passes of five entries pass by one.
  Reservation r(1280);
  r.map[1] = 0;
  auto in = SampleInput();
  in.good = 1280;
  in.system_reserve = 129;
  in.default_hidden = 255;
  in.ces_with_first_id = 1;
  in.zone_span_a = 5;
  ASSERT_EQ(r.Run(in), 1);
  EXPECT_EQ(r.hidden, 255);
  const auto taken = std::count(r.map.begin(), r.map.end(), 1);
  EXPECT_EQ(taken, 9 + 384);  // boot, bitmap and reserved blocks, and a full queue
  EXPECT_TRUE(std::none_of(r.queue.begin(), r.queue.end(), [](auto b) { return b == 0xFF; }));
}

TEST(HiddenBlocks, DistinctBootBlocksAfterFoldingThePlanes) {
  auto boot = SampleBoot();
  const ConstBootInfoSpan view(boot.data(), kBootInfoBytes);
  EXPECT_EQ(CountDistinctBootBlocks(view, 1), 3);  // 4, 5 and 528
  EXPECT_EQ(CountDistinctBootBlocks(view, 4), 2);  // 2 and 264
  EXPECT_EQ(CountDistinctBootBlocks(view, 7), 2);  // 1 and 132
  EXPECT_EQ(CountDistinctBootBlocks(view, 0), 0);
  EXPECT_EQ(CountDistinctBootBlocks(view, 16), 0);
  boot[308] = 0x00;  // an entry with one byte 0xFF is not counted
  EXPECT_EQ(CountDistinctBootBlocks(view, 1), 3);
  boot[309] = 0x09;
  EXPECT_EQ(CountDistinctBootBlocks(view, 1), 4);
}

TEST(HiddenBlocks, BlockSizeFromTheBootInformation) {
  auto boot = SampleBoot();
  const ConstBootInfoSpan view(boot.data(), kBootInfoBytes);
  boot[54] = 0x01;
  boot[55] = 0x00;
  EXPECT_EQ(BlockSectorsOf(view), 64u * 8);
  boot[38] = 0x08;  // bit 3: the word at 54 for block sizes
  EXPECT_EQ(BlockSectorsOf(view), 256u * 8);
  EXPECT_EQ(PagesPerBlockOf(view, 0), 64);
  boot[38] = 0x01;
  EXPECT_EQ(PagesPerBlockOf(view, 0), 256);
  EXPECT_EQ(BlocksOfMB(1, 512), 4u);
  EXPECT_EQ(BlocksOfMB(1, 3000), 1u);
  EXPECT_EQ(BlocksOfMB(3000000, 2048), 3000000u);
}

}  // namespace
}  // namespace qv::device
