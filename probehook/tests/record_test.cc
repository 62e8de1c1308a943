/*
 * Pins the byte layout of H2TestShare: marker values go into its fields, and the record's whole
 * memory image is compared with one built by hand from absolute offsets. A field that moves or
 * changes size breaks the comparison.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "probehook/h2test_share.h"

namespace probehook {
namespace {

// Stores v lowest byte first whatever the host's byte order, so 0x11223344 becomes 44 33 22 11.
void Put32(std::array<std::uint8_t, 1652>& bytes, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

TEST(H2TestShare, FieldsLandOnTheRecordsBytes) {
  H2TestShare record;
  std::memset(&record, 0, sizeof record);
  record.hMainWnd = 0x11223344;
  record.hProgressWnd = 0x55667788;
  record.szMainTitle[0] = u'H';
  record.szMainTitle[259] = u'\u6D4F';
  record.szTargetFolder[0] = u'E';
  record.szTargetFolder[1] = u':';
  record.bTestAllSpace = 1;
  record.szTestSize[0] = u'6';
  record.szTestSize[259] = u'4';
  record.hMainControls[0] = 0x01020304;
  record.hMainControls[10] = 0xA0B0C0D0;
  record.hProgressControls[0] = 0x0000BEEF;
  record.hProgressControls[8] = 0xCAFE0000;

  std::array<std::uint8_t, 1652> expected{};
  Put32(expected, 0, 0x11223344);
  Put32(expected, 4, 0x55667788);
  expected[8] = 'H';
  expected[8 + 518] = 0x4F;  // the title's last unit, little-endian
  expected[8 + 519] = 0x6D;
  expected[528] = 'E';
  expected[530] = ':';
  Put32(expected, 1048, 1);
  expected[1052] = '6';
  expected[1052 + 518] = '4';
  Put32(expected, 1572, 0x01020304);
  // Handle 10 lies 10 * 4 = 40 bytes in and ends at 1616, where the progress handles begin.
  Put32(expected, 1572 + 40, 0xA0B0C0D0);
  Put32(expected, 1616, 0x0000BEEF);
  Put32(expected, 1616 + 32, 0xCAFE0000);

  std::array<std::uint8_t, 1652> actual{};
  std::memcpy(actual.data(), &record, sizeof record);
  EXPECT_EQ(actual, expected);
}

}  // namespace
}  // namespace probehook
