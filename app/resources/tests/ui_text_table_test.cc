// The window's text table against the list of its entries: every entry in each
// language, the English texts as listed, the telling Chinese rows, and the short
// check-box captions that stay English in every table.
#include "resources/ui_text_table.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::resources {
namespace {

// The English list, entries separated by '|'.
constexpr char16_t kEnglishList[] =
    u"Finish|Abort|Skip|Locate USB Port Order|Before start to locat port, please eject all USB "
    u"storage device.|Are you sure to give up the port location map?|Not yet all ports are "
    u"located, sure to stop it?|Total located port map number is %d, Skip %d port(s)|Complete all "
    u"ports location map|You had set USB port location order, sure for relocation ?|Start "
    u"MP|Setting|Refresh|Stop MP|Status|MP Mode|Update Information|Open/Short Test|QC Mode|Version "
    u":|Auto MP|Reserve MP Result|Enable |Erase FW Code|Current Setting|Partition : |Optimize : "
    u"|Capacity : |Scan Mode : |SN : |Scan Level : |(Quick Sort)|Public|CD-ROM|Public + "
    u"Public|Public + Security|CD-ROM + Public|CD-ROM + Security|Public + Public + Security|CD-ROM + "
    u"Public + Security|Speed Optimize|Capacity Optimize|LLF Set Optimize|Auto Check|Dynamic "
    u"Set|Fix Capacity|Percent|High Level Format|LLF|Natural Check|Half Cap(Default)|Force Half Cap "
    u"Check|Random Set|Fix Set|Increase|Don't Modify|Full Scan 1|Full Scan 2|Full Scan 3|Full Scan "
    u"4|NewMP Or ReMP|Erase(Mark FDB)|Erase(Mark FDB + RBB)|Erase All|EraseMP|Erase All + "
    u"MP|NewMP + Erase(Mark FDB)|ECC = Default|Preparing ...|File System "
    u"Formatting...|Time|Capacity|Bad Block|Card Mode Not Found|Serial|MP Time :|No Serial|Press "
    u"F1 to Show Support List|-Port|Total Block Number :|Original Bad Number :|Runtime Bad Number "
    u":|Auto Locate USB Hub Port|Speed + SLC Mode Optimize|Location(Default)|Location(By "
    u"Hub)|Location(By Device)|Auto Mode|Manual Mode|Parse Location File FAIL !!|Old Records EXIST. "
    u"Use Old Record?|Auto MP|Keep Rslt| |Erase FW";

// Walks the list and the table in step, so piece i of the list is compared with entry i. A caption
// containing the separator itself would be split in two and shift every later comparison.
TEST(UiTextTable, EnglishMatchesTheList) {
  std::u16string list(kEnglishList);
  const UiTextTable& t = UiTexts(UiLanguage::kEnglish);
  std::size_t at = 0;
  for (std::size_t i = 0; i < kUiTextCount; ++i) {
    std::size_t bar = list.find(u'|', at);
    // In the first pass at is 0 and bar is 6, which yields the six letters of "Finish", and the
    // next piece starts at 7. The last piece has no bar after it, so npos as the length takes the
    // rest of the list.
    std::u16string want = list.substr(at, bar == std::u16string::npos ? bar : bar - at);
    // A std::u16string cannot be built from a null pointer, so the test has to stop here rather
    // than go on to the comparison.
    ASSERT_NE(t[i], nullptr) << i;
    EXPECT_EQ(std::u16string(t[i]), want) << "entry " << i;
    at = bar == std::u16string::npos ? list.size() : bar + 1;
  }
  // Catches a list longer than the table: a piece left over would leave at pointing to its start,
  // short of the end.
  EXPECT_EQ(at, list.size());
}

TEST(UiTextTable, EveryLanguageHasEveryEntry) {
  for (UiLanguage l : {UiLanguage::kEnglish, UiLanguage::kSimplifiedChinese,
                       UiLanguage::kTraditionalChinese}) {
    for (std::size_t i = 0; i < kUiTextCount; ++i) {
      // An array initialized with too few texts still compiles and has null pointers at its end;
      // this finds them before the next line reads through one.
      ASSERT_NE(UiTexts(l)[i], nullptr) << i;
      EXPECT_FALSE(std::u16string(UiTexts(l)[i]).empty()) << i;
    }
    // The left side is turned into a string so that characters are compared, not the addresses of
    // two literals. Entry 20 is also "Auto MP" in English but is translated, so it is not part of
    // this range.
    for (std::size_t i = 91; i <= 94; ++i)
      EXPECT_EQ(std::u16string(UiTexts(l)[i]), UiTexts(UiLanguage::kEnglish)[i]) << i;
  }
}

TEST(UiTextTable, TellingChineseRows) {
  struct Row {
    std::size_t entry;
    const char16_t* traditional;
    const char16_t* simplified;
  };
  // Rows whose scripts differ, such as entry 1, would expose two swapped tables; entries 0, 13 and
  // 18 read the same in both and only check the position.
  const Row rows[] = {
      {0, u"完成定位", u"完成定位"},     {1, u"放棄定位", u"放弃定位"},
      {2, u"跳過", u"跳过"},             {10, u"開始", u"开始"},
      {11, u"設定", u"设定"},            {12, u"更新", u"刷新"},
      {13, u"停止", u"停止"},            {15, u"量產模式", u"量产模式"},
      {18, u"QC 模式", u"QC 模式"},      {75, u"工作時間 :", u"工作时间 :"},
      {85, u"依 Hub 接入順序定位", u"依 Hub 接入顺序定位"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(std::u16string(UiTexts(UiLanguage::kTraditionalChinese)[r.entry]), r.traditional)
        << r.entry;
    EXPECT_EQ(std::u16string(UiTexts(UiLanguage::kSimplifiedChinese)[r.entry]), r.simplified)
        << r.entry;
  }
}

}  // namespace
}  // namespace qv::resources
