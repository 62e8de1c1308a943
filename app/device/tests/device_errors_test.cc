/*
 * Checks the exception that carries a device error code with a rollback flag, and the rules that
 * sort status codes and give them port texts. Compile-time checks fix which constructor arguments
 * are accepted, and a throwing helper shows that both values survive a catch by base class. The
 * status tests first put each code from 12465 to 12503 in one of three groups, then compare exact
 * English texts, then compare other languages with the string table.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <type_traits>

#include "device/device_exception.h"
#include "device/mp_status_code.h"
#include "resources/string_table.h"

namespace qv::device {
namespace {

using resources::UiLanguage;

static_assert(std::is_base_of_v<std::exception, CTQDeviceException>);
static_assert(std::is_constructible_v<CTQDeviceException, bool, std::uint32_t>);
// The flag comes first; a code in its place does not build.
static_assert(!std::is_constructible_v<CTQDeviceException, int, std::uint32_t>);
// bool and integers convert to each other implicitly, so without this restriction swapped
// arguments would compile unnoticed.
static_assert(!std::is_constructible_v<CTQDeviceException, std::uint32_t, bool>);

void FailingStep(bool rollback, std::uint32_t code) { throw CTQDeviceException(rollback, code); }

TEST(CTQDeviceException, CarriesCodeAndRollbackFlagByValue) {
  for (bool rollback : {false, true}) {
    try {
      FailingStep(rollback, kUserStopsCode);
      FAIL() << "no exception";
    } catch (const std::exception& base) {
      const auto* e = dynamic_cast<const CTQDeviceException*>(&base);
      // Must stop the test here, because the next lines dereference the pointer.
      ASSERT_NE(e, nullptr);
      // The number is written out so that a changed constant fails the test.
      EXPECT_EQ(e->ErrorCode(), 62514u);
      EXPECT_EQ(e->Rollback(), rollback);
    }
  }
}

TEST(MPStatusCode, EveryCodeOfTheRangeIsASuccessATextOrNoText) {
  // Of the 39 codes, 6 are final successes and 18 have no text. The remaining 15 are the ones
  // whose texts PortTextsInEnglish lists, so a new text needs a change in both tests.
  const std::set<std::uint32_t> finals = {12465, 12466, 12467, 12487, 12501, 12502};
  const std::set<std::uint32_t> textless = {12468, 12469, 12473, 12475, 12476, 12477,
                                            12478, 12479, 12480, 12481, 12482, 12485,
                                            12486, 12488, 12491, 12492, 12493, 12499};
  for (std::uint32_t code = 12465; code <= 12503; ++code) {
    SCOPED_TRACE(code);
    EXPECT_TRUE(IsMPStatusCode(code));
    EXPECT_EQ(IsFinalSuccessCode(code), finals.count(code) == 1);
    const bool has_text = !MPStatusPortText(code, UiLanguage::kEnglish).empty();
    EXPECT_EQ(has_text, finals.count(code) == 0 && textless.count(code) == 0);
  }
  // The codes just outside both ends prove that the range is inclusive.
  EXPECT_FALSE(IsMPStatusCode(12464));
  EXPECT_FALSE(IsMPStatusCode(12504));
  EXPECT_FALSE(IsFinalSuccessCode(kRecoverySuccessCode));
}

TEST(MPStatusCode, PortTextsInEnglish) {
  // The last row lies outside the status range and must give an empty text.
  const struct {
    std::uint32_t code;
    std::u16string text;
  } cases[] = {
      {12470, u"Executing Init I"},
      {12471, u"Exec Init I Complete"},
      {12472, u"Exec Init II Complete"},
      {12474, u"Write ISP & CIS Complete"},
      {12483, u"File System Formatting..."},
      {12490, u"File System Formatting..."},
      {12484, u"File System Format Complete"},
      {12489, u"Do Copy Testing..."},
      {12494, u"Writing ISP & CIS"},
      {12495, u"Scanning Bad Blocks..."},
      {12496, u"Initializing... 0.0%"},
      {12497, u"QCTool Compare Success\r"},
      {12498, u"Check Capacity..."},
      {12500, u"Switch to High Speed"},
      {12503, u"Build Table 0.00%"},
      {61128, u""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MPStatusPortText(c.code, UiLanguage::kEnglish), c.text) << c.code;
}

TEST(MPStatusCode, PortTextsFollowTheLanguage) {
  EXPECT_EQ(MPStatusPortText(12470, UiLanguage::kTraditionalChinese),
            resources::LoadStringText(63065, UiLanguage::kTraditionalChinese));
  // The percentage is appended to the translated text, not stored in the table entry.
  EXPECT_EQ(
      MPStatusPortText(12496, UiLanguage::kSimplifiedChinese),
      std::u16string(resources::LoadStringText(63004, UiLanguage::kSimplifiedChinese)) + u" 0.0%");
  // The comparisons above would also pass if the table ignored the language; this one would not.
  EXPECT_NE(MPStatusPortText(12470, UiLanguage::kSimplifiedChinese),
            MPStatusPortText(12470, UiLanguage::kEnglish));
}

}  // namespace
}  // namespace qv::device
