// The CE bitmap of the engine-driven device class: the parts whose second die
// answers another ID, recognised by part code and ID, and the plain maker rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dg_bin_fixture.h"
#include "platform/text.h"

namespace qv::jobs {
namespace {

using Id = std::vector<std::uint8_t>;

// Stands for a CE that gave no ID, and fills the gap when the second die is on CE 2.
const Id kNone = {0, 0, 0, 0, 0, 0};

class DgCELayout : public testing::DgDriveFixture {};

// Each case goes through both steps: FindDGCELayout, which recognises a part by file name, boot
// byte 32 and IDs, and GetCEBitmap, which falls back to comparing maker bytes when nothing was
// recognised.
TEST_F(DgCELayout, LayoutsByPartAndIds) {
  struct Case {
    const char* name;
    const char16_t* file;
    // The low digit has to fit the part: DE1B is recognised with 0x02 and not with 0x01. For DD18
    // the high digit counts too, so 0x12 is recognised and 0x22 is not.
    std::uint8_t boot32;
    std::vector<Id> ces;  // CE 0, 1, ...; the rest read as zeros
    int found;
    int layout;
    // Bit k stands for CE k, so CE 0 and CE 2 give 0x05.
    std::uint8_t bitmap;
  };
  const Id de1b_die = {0x2C, 0xA4, 0x08, 0x32, 0xA1, 0x04};
  const Id df1g_die = {0x2C, 0xC3, 0x08, 0x32, 0xE6, 0x00};
  const Id toshiba = {0x98, 0x3A, 0x98, 0xA3, 0x76, 0x51};
  const Id de47_die = {0x45, 0x3C, 0x98, 0xB3, 0x76, 0xF2};
  const Id hynix = {0xAD, 0xDE, 0x14, 0xAB, 0x42, 0x4A};
  // Of the recognised rows, only the four-CE form has a bitmap the plain rule would not give: CE 2
  // and 3 have maker 0x45 against 0x98 on CE 0, so the plain rule would stop at 0x03 instead of
  // 0x0F. In the other rows it is `found` that shows the recognition. In the first plain row CE 0,
  // 1, 2, 5 and 7 share a maker, 1 + 2 + 4 + 32 + 128 = 0xA7, and the layout is 2 because CE 5 and
  // 7 do not count for it.
  const Case cases[] = {
      {"DE1B second die on CE 2", u"58201DE1B_A.bin", 0x02, {de1b_die, kNone, de1b_die}, 1, 2, 0x05},
      {"DF1G second die on CE 2", u"58201DF1G_A.bin", 0x02, {df1g_die, kNone, df1g_die}, 1, 2, 0x05},
      {"DE47 four-CE form", u"58201DE47_A.bin", 0x00, {toshiba, toshiba, de47_die, de47_die}, 1, 3,
       0x0F},
      {"DE47 four-CE form needs one ID on CE 2 and 3", u"58201DE47_A.bin", 0x00,
       {toshiba, toshiba, de47_die, {0x98, 0x3C, 0x98, 0xB3, 0x76, 0x72}}, 0, 3, 0x0B},
      {"DE47 CE 1", u"58201DE47_A.bin", 0x00, {{0x98, 0x3E, 0x98, 0xB3, 0x76, 0x72},
                                                {0x98, 0x3E, 0x98, 0xB3, 0x76, 0x72}}, 1, 1, 0x03},
      {"DF49 CE 2", u"x58201DF49", 0x00, {{0x45, 0x3C, 0x98, 0xB3, 0x76, 0x6B}, kNone,
                                          {0x45, 0x3C, 0x98, 0xB3, 0x76, 0x6B}}, 1, 2, 0x05},
      {"a CE 1 match ends its block", u"58201DE1B_A.bin", 0x02,
       {{0x2C, 0xA4, 0x08, 0x32, 0xA1, 0x00}, {0x2C, 0xA4, 0x08, 0x32, 0xA1, 0x00}}, 1, 1, 0x03},
      {"DD18 family 1", u"58201DD18.bin", 0x12,
       {{0x89, 0xA4, 0x64, 0x32, 0xAA, 0x01}, {0x89, 0xA4, 0x64, 0x32, 0xAA, 0x01}}, 1, 1, 0x03},
      {"DD18 other family: plain rule", u"58201DD18.bin", 0x22,
       {{0x89, 0xA4, 0x64, 0x32, 0xAA, 0x01}, {0x89, 0xA4, 0x64, 0x32, 0xAA, 0x01}}, 0, 1, 0x03},
      {"DE1E", u"58201DE1E.bin", 0x02, {{0x89, 0xD4, 0x0C, 0x32, 0xAA, 0x00}, kNone,
                                         {0x89, 0xD4, 0x0C, 0x32, 0xAA, 0x00}}, 1, 2, 0x05},
      {"DF1F", u"58201DF1F.bin", 0x02, {{0x2C, 0xC4, 0x18, 0x32, 0xA2, 0x01},
                                         {0x2C, 0xC4, 0x18, 0x32, 0xA2, 0x01}}, 1, 1, 0x03},
      {"DE69", u"58201DE69.bin", 0x01, {{0xAD, 0x5C, 0x28, 0xBA, 0x00, 0x80}, kNone,
                                         {0xAD, 0x5C, 0x28, 0xBA, 0x00, 0x80}}, 1, 2, 0x05},
      {"DF6C", u"58201DF6C.bin", 0x01, {{0xAD, 0x5E, 0x28, 0x22, 0x10, 0x90},
                                         {0xAD, 0x5E, 0x28, 0x22, 0x10, 0x90}}, 1, 1, 0x03},
      // No pattern in the last block: nothing recognised, the plain rule.
      {"DF6C without a pattern", u"58201DF6C.bin", 0x01, {hynix, hynix}, 0, 1, 0x03},
      // Two CEs of the maker set beside CE 0: the count rule fails.
      {"count rule", u"58201DE1B_A.bin", 0x02,
       {{0x2C, 0xA4, 0x08, 0x32, 0xA1, 0x00}, {0x2C, 0xA4, 0x08, 0x32, 0xA1, 0x00},
        kNone, {0x89, 0x01, 0x02, 0x03, 0x04, 0x05}}, 0, 1, 0x03},
      {"wrong cell type", u"58201DE1B_A.bin", 0x01, {de1b_die, kNone, de1b_die}, 0, 2, 0x05},
      // CE 0 equals neither CE 1 nor CE 2.
      {"no same ID", u"58201DE1B_A.bin", 0x02,
       {{0x2C, 0x11, 0x08, 0x32, 0xA1, 0x00}, {0x2C, 0xA4, 0x08, 0x32, 0xA1, 0x00},
        {0x2C, 0x22, 0x08, 0x32, 0xA1, 0x00}}, 0, 2, 0x07},
      // The plain maker rule: CE k with CE 0's maker; the layout is the highest of CE 1-3.
      {"plain rule", u"58201DD17.bin", 0x02,
       {toshiba, toshiba, toshiba, {0x2C, 1, 2, 3, 4, 5}, kNone, toshiba, kNone, toshiba}, 0, 2, 0xA7},
      {"plain rule, one CE", u"58201DD17.bin", 0x02, {toshiba}, 0, 0, 0x01},
      {"no maker on CE 0", u"58201DD17.bin", 0x02, {kNone, kNone}, 0, 0, 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new device for each case keeps the layout stored by the one before from showing up in this
    // one.
    testing::TestDg device(kPort, settings_.get(), clock_);
    device.SetBinFile(c.file);
    device.SetBoot32(c.boot32);
    std::array<std::uint8_t, device::kIdPageBytes> page{};
    // The IDs lie 16 bytes apart in the page, and the six bytes given here are the start of each
    // slot.
    for (std::size_t ce = 0; ce < c.ces.size(); ++ce)
      std::copy(c.ces[ce].begin(), c.ces[ce].end(), page.begin() + 16 * ce);
    device.SetDgIdPage(page);
    int layout = -1;
    EXPECT_EQ(device.FindDGCELayout(&layout), c.found);
    // The layout passed out is checked only for a recognised part. CELayout() below is checked in
    // every case, because GetCEBitmap stores a layout under the plain rule as well.
    if (c.found) {
      EXPECT_EQ(layout, c.layout);
    }
    std::uint8_t bitmap = 0x00;
    device.GetCEBitmap(&bitmap);
    EXPECT_EQ(bitmap, c.bitmap);
    EXPECT_EQ(device.CELayout(), c.layout);
  }
}

// The bits are OR-ed in, 0x80 | 0x03 = 0x83, so a caller who wants only the drive's CEs has to
// pass a byte set to zero. No bin file is set, so this runs on the plain maker rule.
TEST_F(DgCELayout, BitsAreAddedToTheCallersByte) {
  testing::TestDg device(kPort, settings_.get(), clock_);
  std::array<std::uint8_t, device::kIdPageBytes> page{};
  page[0] = 0x98;
  page[16] = 0x98;
  device.SetDgIdPage(page);
  std::uint8_t bitmap = 0x80;
  device.GetCEBitmap(&bitmap);
  EXPECT_EQ(bitmap, 0x83);
}

}  // namespace
}  // namespace qv::jobs
