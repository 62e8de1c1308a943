#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "boot_data_fixture.h"
#include "device/flash_geometry.h"

namespace qv::device {
namespace {

// Valid boot data with nothing set beyond the checked bytes.
std::vector<std::uint8_t> Raw() {
  auto raw = testing::ValidBootData(5, 0, 3);
  for (std::size_t at : {24, 25, 26, 27, 35, 59}) raw[at] = 0;
  return raw;
}

TEST(BootDataTest, BrokenLimitsAreRejectedAndLeaveTheCopyAlone) {
  struct Case {
    std::size_t at;
    std::uint8_t value;
  } cases[] = {{256, 0}, {258, 3}, {259, 0}, {259, 3}, {260, 0}, {260, 17}, {261, 0}, {261, 5},
               {262, 6}, {263, 3}, {264, 2}, {265, 2}, {266, 5}, {267, 2},  {268, 5}, {269, 5},
               // card modes outside 1..15; pages too small for the header and
               // the CIS after it, or too long for a page transfer
               {0, 0}, {0, 16}, {0, 200}, {58, 0}, {58, 1}, {58, 127}, {58, 255}};
  for (const auto& c : cases) {
    auto raw = Raw();
    raw[c.at] = c.value;
    auto copy = std::make_unique<BootDataCopy>();
    copy->boot.fill(0x5A);
    EXPECT_FALSE(ArrangeBootData(raw, *copy)) << c.at;
    EXPECT_EQ(copy->boot[0], 0x5A);
  }
  auto copy = std::make_unique<BootDataCopy>();
  EXPECT_TRUE(ArrangeBootData(Raw(), *copy));
  for (auto [at, value] : {std::pair<std::size_t, std::uint8_t>{0, 1}, {0, 15}, {58, 2}, {58, 126}}) {
    auto edge = Raw();
    edge[at] = value;
    EXPECT_TRUE(ArrangeBootData(edge, *copy)) << at << " = " << int{value};
  }
  const auto raw = Raw();
  EXPECT_FALSE(ArrangeBootData(std::span(raw).first(1024), *copy));
}

// The engine writes 0xFF into the last two size bytes of empty sections and
// always has the section of size byte 262; the other limits hold for it too.
TEST(BootDataTest, EngineFormTakesUnsetSizesAndTheThirdSection) {
  auto raw = Raw();
  raw[32] = 0x00;
  raw[262] = 1;
  raw[268] = 0xFF;
  raw[269] = 0xFF;
  std::memset(raw.data() + 2048 + 3 * 512, 0x33, 512);  // after sections 0 (2) and 1 (1)
  std::memset(raw.data() + 2048 + 4 * 512, 0x44, 512);  // would be read as section 8 or 9
  auto copy = std::make_unique<BootDataCopy>();
  EXPECT_FALSE(ArrangeBootData(raw, *copy));
  ASSERT_TRUE(ArrangeBootData(raw, *copy, BootDataForm::kEngine));
  EXPECT_EQ(copy->work[BootSectionPlace(2)], 0x33);
  EXPECT_EQ(copy->work[BootSectionPlace(2) + 511], 0x33);
  EXPECT_EQ(copy->work[BootSectionPlace(8)], 0xFF);
  EXPECT_EQ(copy->work[BootSectionPlace(9)], 0xFF);
  for (auto [at, value] : {std::pair<std::size_t, std::uint8_t>{268, 5}, {269, 0xFE}, {262, 6},
                           {258, 3}}) {
    auto broken = raw;
    broken[at] = value;
    EXPECT_FALSE(ArrangeBootData(broken, *copy, BootDataForm::kEngine)) << at;
  }
}

// Each section is read from where the sizes before it end and lands at its
// fixed place; an absent optional section takes no room.
TEST(BootDataTest, SectionsGoToTheirFixedPlaces) {
  auto raw = Raw();
  raw[32] = 0x00;  // section 2 absent, though its size byte says 3
  raw[262] = 3;
  raw[35] = 0x02;  // sections 3 and 4 present
  raw[263] = 1;
  raw[264] = 1;
  raw[61] = 0x80;  // section 6 present, 5 absent
  raw[265] = 1;
  raw[266] = 2;
  raw[269] = 1;
  std::size_t from = 2048;
  const std::pair<std::size_t, std::size_t> present[] = {{0, 2}, {1, 1}, {3, 1},
                                                         {4, 1}, {6, 2}, {9, 1}};
  for (auto [section, sectors] : present) {
    std::memset(raw.data() + from, static_cast<int>(0x10 + section), sectors * 512);
    from += sectors * 512;
  }
  raw[1024] = 0xA1;
  raw[1280] = 0xB2;
  auto copy = std::make_unique<BootDataCopy>();
  ASSERT_TRUE(ArrangeBootData(raw, *copy));
  const std::size_t places[] = {2048,  10240, 12288, 14848, 15872,
                                16384, 16896, 18944, 19456, 21504};
  for (std::size_t i = 0; i < kBootSectionCount; ++i) EXPECT_EQ(BootSectionPlace(i), places[i]);
  for (auto [section, sectors] : present) {
    EXPECT_EQ(copy->work[places[section]], 0x10 + section) << section;
    EXPECT_EQ(copy->work[places[section] + sectors * 512 - 1], 0x10 + section) << section;
    EXPECT_EQ(copy->work[places[section] + sectors * 512], 0xFF) << section;
  }
  EXPECT_EQ(copy->work[places[2]], 0xFF);
  EXPECT_EQ(copy->work[places[5]], 0xFF);
  EXPECT_EQ(copy->work[1024], 0xA1);
  EXPECT_EQ(copy->work[1280], 0xB2);
  EXPECT_EQ(copy->boot[0], 5);
}

TEST(BootDataTest, ParameterRecordAndAccessors) {
  auto raw = Raw();
  raw[224] = 0x12;
  raw[225] = 0x34;
  raw[240] = 0xAB;
  raw[241] = 0xCD;
  raw[250] = 0x77;
  raw[24] = 0x10;  // CE nibbles 0, 1 and then none
  raw[25] = 0xFF;
  raw[26] = 0xF2;  // one more
  raw[27] = 0xFF;
  raw[59] = 4;
  raw[32] = 0x50;
  raw[35] = 0x40;
  raw[38] = 0x01;
  raw[58] = 7;
  auto copy = std::make_unique<BootDataCopy>();
  ASSERT_TRUE(ArrangeBootData(raw, *copy));
  std::uint16_t first, ninth;
  std::memcpy(&first, copy->params.data(), 2);
  std::memcpy(&ninth, copy->params.data() + 16, 2);
  EXPECT_EQ(first, 0x1234);
  EXPECT_EQ(ninth, 0xABCD);
  EXPECT_EQ(copy->params[18], 0x77);
  EXPECT_EQ(copy->params[26], 2);  // byte 258
  EXPECT_EQ(CountValidCENibbles(copy->boot), 3);
  EXPECT_EQ(GetTotalZones(copy->boot), 12);
  EXPECT_EQ(GetBootDataNibble32(copy->boot), 5);
  EXPECT_EQ(GetBootData35Bit6(copy->boot), 1);
  EXPECT_EQ(GetBootDataFlag38(copy->boot), 1);
  EXPECT_EQ(GetBootDataPageBytes(copy->boot), 7u * 512);
}

TEST(BootDataTest, BlockWeightsFromTheTable) {
  std::vector<std::uint8_t> work(kBootWorkAreaBytes, 0);
  work[38] = 0x08;
  work[54] = 0x01;  // 256 pages per block
  work[55] = 0x00;
  work[72] = 2;
  work[73] = 2;       // table entries used
  work[74] = 4;       // blocks
  work[33] = 2;       // planes
  work[1024] = 0xFF;  // index 0: full weight
  work[1025] = 0xC0;  // index 1: f = 64 x 2 - plane x 256 -> 192, 256
  // i 0,1 -> index 0: 256 + 256; i 2 -> f = 128: 128; i 3 -> f = -128: 256.
  EXPECT_EQ(SumBlockWeights(work, 300), 2LL * (4 * 300 - (256 + 256 + 128 + 256)) * 256);
  work[33] = 0;  // no planes: nothing to weigh, no division by zero
  EXPECT_EQ(SumBlockWeights(work, 300), 0);
}

}  // namespace
}  // namespace qv::device
