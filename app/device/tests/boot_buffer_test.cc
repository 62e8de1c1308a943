// Packing the boot work area: lengths, checks with their traces, and the
// packed positions written out by hand.
#include "device/boot_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/debug_output.h"

namespace qv::device {
namespace {

// Area offsets of the tables packed from position 2,048 on, in packing order.
constexpr std::size_t kSlot[] = {2048, 10240, 12288, 14848, 15872, 16384, 16896, 18944, 19456,
                                 21504};

class BootBufferTest : public ::testing::Test {
 protected:
  BootBufferTest() {
    boot_.fill(0xFF);
    // Each area byte tells its slot and its sector within the slot.
    for (std::size_t i = 0; i < area_.size(); ++i) area_[i] = static_cast<std::uint8_t>(i / 512);
    SetLengths({2, 2, 16, 4, 5, 2, 1, 1, 4, 1, 4, 4});
    boot_[256] = 23;
    boot_[32] = 0x08;
    boot_[35] = 0x02;
    boot_[61] = 0xC0;
    boot_[0] = 0x77;
    dest_.assign(kBootBufferBytes, 0xEE);
  }
  void SetLengths(std::initializer_list<std::uint8_t> lengths) {
    std::copy(lengths.begin(), lengths.end(), boot_.begin() + 258);
  }
  std::size_t Pack() { return ArrangeBootBuffer(boot_, area_, dest_); }
  // The area sector each packed sector must come from.
  std::vector<std::uint8_t> Expected(std::initializer_list<std::uint8_t> table_sectors) const {
    std::vector<std::uint8_t> want;
    std::size_t i = 0;
    for (std::uint8_t n : table_sectors) {
      for (std::uint8_t s = 0; s < n; ++s)
        want.push_back(static_cast<std::uint8_t>(kSlot[i] / 512 + s));
      ++i;
    }
    return want;
  }
  std::vector<std::uint8_t> PackedSectors(std::size_t sectors) const {
    std::vector<std::uint8_t> got;
    for (std::size_t s = 0; s < sectors; ++s) {
      const std::size_t at = 2048 + s * 512;
      EXPECT_TRUE(std::all_of(dest_.begin() + at, dest_.begin() + at + 512,
                              [&](std::uint8_t b) { return b == dest_[at]; }));
      got.push_back(dest_[at]);
    }
    return got;
  }

  std::array<std::uint8_t, kBootDataBytes> boot_;
  std::array<std::uint8_t, kBootWorkAreaBytes> area_;
  std::vector<std::uint8_t> dest_;
};

TEST_F(BootBufferTest, AllLengthsAtTheirMaximaFillTheWholeBuffer) {
  ASSERT_EQ(Pack(), kBootBufferBytes);
  EXPECT_TRUE(std::equal(boot_.begin(), boot_.end(), area_.begin()));  // slot 0 updated
  EXPECT_EQ(dest_[0], 0x77);
  EXPECT_EQ(dest_[257], 12);
  EXPECT_EQ(dest_[1024], 2);  // zone gap index, then the hidden free queue
  EXPECT_EQ(dest_[1280], 2);
  EXPECT_EQ(dest_[2047], 3);
  EXPECT_EQ(PackedSectors(42), Expected({16, 4, 5, 2, 1, 1, 4, 1, 4, 4}));
}

TEST_F(BootBufferTest, OptionalTablesPackTheirOwnLengthWhateverTheFlags) {
  boot_[32] = 0;  // bad column flag clear: any length up to 5 is packed
  boot_[35] = 0;
  boot_[61] = 0;
  SetLengths({2, 2, 3, 1, 3, 0, 0, 0, 0, 1, 5, 2});  // die retry 0 over its maximum: none
  platform::DebugCapture capture;
  ASSERT_EQ(Pack(), 2048u + 10 * 512);
  EXPECT_TRUE(capture.Lines().empty());
  EXPECT_EQ(PackedSectors(10), Expected({3, 1, 3, 0, 0, 0, 0, 1, 0, 2}));
  EXPECT_EQ(dest_[2048 + 10 * 512], 0xEE);  // after the last table: as it was
  EXPECT_EQ(dest_.back(), 0xEE);
  boot_[262] = 7;  // over the maximum, flag clear: no sectors, no trace
  ASSERT_EQ(Pack(), 2048u + 7 * 512);
  EXPECT_TRUE(capture.Lines().empty());
}

TEST_F(BootBufferTest, RefusedLengthsAreTracedAndTouchNothing) {
  struct Case {
    std::size_t at;
    std::uint8_t value;
    std::u16string trace;
  };
  const Case cases[] = {
      {256, 0, u"[ArrangeBootBuffer].bTotalECCSectorNum(0) ILLEGAL !!"},
      {258, 1, u"[ArrangeBootBuffer].Boot Info Length(1 Sector(s)) Error\n"},
      {259, 3, u"[ArrangeBootBuffer].Zone Gap Index + Hidden FreeQ Length(0 Sector(s)) Error\n"},
      {260, 17, u"[ArrangeBootBuffer].User Page Length(0 Sector(s)) Error\n"},
      {261, 0, u"[ArrangeBootBuffer].Strong Page Length(0 Sector(s)) Error\n"},
      {262, 4, u"[ArrangeBootBuffer].Bad Column Length(4 Sector(s)) Error\n"},
      {263, 3, u"[ArrangeBootBuffer].Retry Code Length(0 Sector(s)) Error\n"},
      {264, 0, u"[ArrangeBootBuffer].Retry Table Length(0 Sector(s)) Error\n"},
      {265, 2, u"[ArrangeBootBuffer].Seed Table Length(0 Sector(s)) Error\n"},
      {266, 3, u"[ArrangeBootBuffer].Remap Table Length(3 Sector(s)) Error\n"},
  };
  const auto area_before = area_;
  for (const Case& c : cases) {
    auto saved = boot_;
    boot_[c.at] = c.value;
    platform::DebugCapture capture;
    EXPECT_EQ(Pack(), 0u) << c.at;
    ASSERT_EQ(capture.Lines().size(), 1u) << c.at;
    EXPECT_EQ(capture.Lines()[0], c.trace);
    EXPECT_TRUE(std::all_of(dest_.begin(), dest_.end(), [](std::uint8_t b) { return b == 0xEE; }));
    EXPECT_EQ(area_, area_before);
    boot_ = saved;
  }
}

TEST_F(BootBufferTest, APackedFormLargerThanTheDestinationIsRefused) {
  boot_[256] = 20;
  dest_.assign(boot_[256] * 1024u, 0xEE);  // a heap buffer of the stated size
  platform::DebugCapture capture;
  EXPECT_EQ(Pack(), 0u);
  EXPECT_TRUE(capture.Contains(
      u"[ArrangeBootBuffer].Boot Buffer Length(20480 Byte(s)) Too Small for 23552 Byte(s)\n"));
  EXPECT_TRUE(std::all_of(dest_.begin(), dest_.end(), [](std::uint8_t b) { return b == 0xEE; }));
  dest_.resize(kBootBufferBytes - 1);
  EXPECT_EQ(Pack(), 0u);
  boot_[269] = 3;  // one sector less fits exactly
  EXPECT_EQ(Pack(), kBootBufferBytes - 512);
}

}  // namespace
}  // namespace qv::device
