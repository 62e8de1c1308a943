#include "boot_buffer_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "sim/drive.h"
#include "sim/flash_profile.h"

namespace {

using dginit_k641::testing::BootBufferPlace;
using dginit_k641::testing::BuildBootBuffers;
using dginit_k641::testing::HostBootBuffers;

constexpr std::size_t kRawBytes = 23552;
constexpr std::size_t kFirstSection = 3;  // entries 3-12 are the sized sections

using dginit_k641::testing::DescribeDrive;
using dginit_k641::testing::SectionSizes;

// Boot data as a drive of `p` answers it: a record describing the flash, the two
// tables of the first 2,048 bytes, then the present sections back to back. Every
// byte carries its position, so a misplaced copy shows.
std::vector<std::uint8_t> DriveBootData(const sim::FlashProfile& p, const SectionSizes& sizes) {
  std::vector<std::uint8_t> raw(kRawBytes);
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 7 + i / 251 + 3);
  DescribeDrive(raw, p, sizes);
  return raw;
}

std::unique_ptr<sim::Drive> MakeDrive(const sim::FlashProfile& p, std::vector<std::uint8_t> boot) {
  sim::DriveConfig config;
  config.profile = p;
  config.boot_data = std::move(boot);
  auto drive = sim::Drive::Create(std::move(config));
  EXPECT_NE(drive, nullptr);
  return drive;
}

TEST(BootBufferPlaceTest, EntriesSitAtTheFixedPlacesOfTheHostPointerTable) {
  const std::array<std::size_t, qv::kBootBufferEntryCount> places = {
      0, 0x400, 0x500, 0x800, 0x2800, 0x3000, 0x3A00, 0x3E00, 0x4000, 0x4200, 0x4A00, 0x4C00, 0x5400};
  for (std::size_t e = 0; e < places.size(); ++e) {
    EXPECT_EQ(BootBufferPlace(e), places[e]) << e;
    // An entry never runs into the next one or past the buffer.
    const std::size_t end = e + 1 < places.size() ? places[e + 1] : qv::kBootBufferBytes;
    EXPECT_LE(places[e] + qv::kBootBufferEntryBytes[e], end) << e;
  }
}

struct DriveCase {
  const char* name;
  sim::FlashProfile profile;
  SectionSizes sizes;
};

class BootBufferBuilderTest : public ::testing::TestWithParam<DriveCase> {};

TEST_P(BootBufferBuilderTest, EveryEntryHoldsTheSectionTheDriveSent) {
  const DriveCase& c = GetParam();
  const auto raw = DriveBootData(c.profile, c.sizes);
  auto drive = MakeDrive(c.profile, raw);
  ASSERT_NE(drive, nullptr);
  const auto host = BuildBootBuffers(*drive);
  ASSERT_NE(host, nullptr);

  // The record and the two tables of the first 2,048 bytes as sent.
  EXPECT_TRUE(std::equal(raw.begin(), raw.begin() + 1024, host->group0[qv::kBootEntryBootInfo]));
  EXPECT_TRUE(std::equal(raw.begin() + 0x400, raw.begin() + 0x500, host->group0[qv::kBootEntryZoneGap]));
  EXPECT_TRUE(std::equal(raw.begin() + 0x500, raw.begin() + 0x800, host->group0[qv::kBootEntryFreeQueue]));

  // Each sized section from where the drive packed it; the rest of its place as
  // the layout left it (0xFF).
  std::size_t from = 0x800;
  for (std::size_t s = 0; s < c.sizes.size(); ++s) {
    SCOPED_TRACE(testing::Message() << "section " << s);
    const std::size_t e = kFirstSection + s;
    const std::size_t bytes = c.sizes[s] * 512u;
    const std::uint8_t* entry = host->group0[e];
    ASSERT_EQ(entry, host->image() + BootBufferPlace(e));
    EXPECT_TRUE(std::equal(raw.begin() + static_cast<std::ptrdiff_t>(from),
                           raw.begin() + static_cast<std::ptrdiff_t>(from + bytes), entry));
    const std::size_t place_end = e + 1 < qv::kBootBufferEntryCount ? BootBufferPlace(e + 1) : qv::kBootBufferBytes;
    EXPECT_TRUE(std::all_of(entry + bytes, static_cast<const std::uint8_t*>(host->image() + place_end), [](std::uint8_t v) { return v == 0xFF; }));
    from += bytes;
  }

  // The record reads back what the drive described.
  const qv::BootInfo info = host->Group0Info();
  EXPECT_TRUE(std::equal(info.FlashID().begin(), info.FlashID().end(), c.profile.flash_id.begin()));
  EXPECT_EQ(info.FSPlane(), c.profile.planes);
  EXPECT_EQ(info.wPagePerBlock(), c.profile.pages_per_block);
  EXPECT_EQ(info.bSectorPerPage(), c.profile.page_sectors);
}

TEST_P(BootBufferBuilderTest, GroupOneEntriesPointIntoTheCopyButSeedAndRemapAndNoDieRetry) {
  const DriveCase& c = GetParam();
  const auto host = BuildBootBuffers(DriveBootData(c.profile, c.sizes));
  ASSERT_NE(host, nullptr);
  for (std::size_t e = 0; e < qv::kBootBufferEntryCount; ++e) {
    SCOPED_TRACE(testing::Message() << "entry " << e);
    if (e == qv::kBootEntrySeedTable || e == qv::kBootEntryRemapTable) {
      EXPECT_EQ(host->group1[e], host->group0[e]);
    } else if (e == qv::kBootEntryDieRetry0 || e == qv::kBootEntryDieRetry1) {
      EXPECT_EQ(host->group1[e], nullptr);
    } else {
      EXPECT_EQ(host->group1[e], host->copy.data() + BootBufferPlace(e));
      EXPECT_TRUE(std::equal(host->group0[e], host->group0[e] + qv::kBootBufferEntryBytes[e], host->group1[e]));
    }
  }
  // The two records are edited apart.
  const std::uint16_t before = host->Group1Info().wUserPageNum();
  host->Group0Info().wUserPageNum(static_cast<std::uint16_t>(before + 1));
  EXPECT_EQ(host->Group1Info().wUserPageNum(), before);
  EXPECT_EQ(host->Group0Info().wUserPageNum(), before + 1);
}

sim::FlashProfile SmallFourPlaneProfile() {
  sim::FlashProfile p = sim::StandardProfile(4, 2);
  p.name = "four-plane";
  p.flash_id = {0x2C, 0xC4, 0x08, 0x32, 0xA6, 0x00, 0x00, 0x00};
  p.planes = 4;
  p.pages_per_block = 128;
  p.page_sectors = 16;
  p.blocks_per_plane = 256;
  return p;
}

INSTANTIATE_TEST_SUITE_P(
    TwoProfiles, BootBufferBuilderTest,
    ::testing::Values(
        // Every section at its largest: the 46 sectors filled exactly.
        DriveCase{"standard", sim::StandardProfile(8, 1), {16, 4, 5, 2, 1, 1, 4, 1, 4, 4}},
        // No bad-column, retry, remap or die retry sections: their places stay 0xFF.
        DriveCase{"four_plane", SmallFourPlaneProfile(), {12, 4, 0, 0, 0, 1, 0, 1, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BootBufferBuilderRefusalTest, SizesTheStationRefusesBuildNothing) {
  // An absent section marked 0xFF breaks the station's limits: it lays nothing out.
  auto raw = DriveBootData(sim::StandardProfile(8, 1), {12, 4, 0, 0, 0, 1, 0, 1, 0, 0});
  raw[262] = 0xFF;
  EXPECT_EQ(BuildBootBuffers(raw), nullptr);
  // A drive whose boot-data read fails gives nothing either.
  const auto profile = sim::StandardProfile(8, 1);
  auto drive = MakeDrive(profile, DriveBootData(profile, {16, 4, 5, 2, 1, 1, 4, 1, 4, 4}));
  ASSERT_NE(drive, nullptr);
  sim::FaultRule rule;
  rule.op = 0x22;
  drive->AddFault(rule);
  EXPECT_EQ(BuildBootBuffers(*drive), nullptr);
  EXPECT_NE(BuildBootBuffers(*drive), nullptr);  // the fault hit once
}

}  // namespace
