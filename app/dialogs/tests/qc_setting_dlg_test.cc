#include "dialogs/qc_setting_dlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QtTest/QTest>
#include <cstring>
#include <set>

#include "dialog_test_util.h"
#include "flash_type_fixture.h"
#include "operator_actions.h"
#include "platform/text.h"
#include "platform/window.h"
#include "shared/window_messages.h"
#include "ui/message_pump.h"
#include "ui/qt_text.h"
#include "ui_test_util.h"

namespace qv::dialogs {
namespace {

using dialogs_test::Container;
using dialogs_test::ContainerFolder;
using dialogs_test::IniValues;
using dialogs_test::kBom;
using dialogs_test::Le;
using dialogs_test::NamedBin;
using dialogs_test::ReadBytes;
using dialogs_test::WriteBytes;
using dialogs_test::WriteStationFile;

const std::u16string kIntegerPrompt = u"Please enter an integer between 0 and 500000.";
const std::u16string kFlashModel = u"Please select Flash Model.";

// The eight controls of each LUN row.
constexpr int kLun[3][8] = {{3115, 3120, 3122, 3158, 3123, 3124, 3125, 2078},
                            {3116, 3121, 3126, 3159, 3127, 3128, 3129, 2079},
                            {3117, 3130, 3131, 3160, 3132, 3133, 3134, 2080}};

class QCSettingDialog : public ::testing::Test {
 protected:
  QCSettingDialog() : record_(settings::DefaultSettings()), pump_(loop_) {
    WriteStationFile(station_, "", "");
  }
  void Open() {
    std::memcpy(&opening_, &record_.QCSetting, sizeof opening_);
    dlg_ = std::make_unique<CQCSettingDlg>(&record_, prompts_, resources::UiLanguage::kEnglish,
                                           nullptr, platform::WindowsPath(station_));
    dlg_->OnInitDialog();
    dlg_->show();
  }
  QWidget* W(int id) { return dialogs_test::ControlOf(dlg_.get(), id); }
  QCheckBox* Box(int id) { return qobject_cast<QCheckBox*>(W(id)); }
  QLineEdit* Edit(int id) { return qobject_cast<QLineEdit*>(W(id)); }
  QComboBox* List(int id) { return qobject_cast<QComboBox*>(W(id)); }
  bool Enabled(int id) { return W(id)->isEnabled(); }
  // A mouse click where the operator clicks: a check box on its box.
  void Click(int id) { dialogs_test::ClickControl(W(id)); }
  // A list item picked with the keyboard, as the operator does (fires `activated`).
  void Pick(int id, int position) { EXPECT_TRUE(dialogs_test::PickItem(List(id), position)) << id; }
  void Type(int id, const QString& text) {
    QLineEdit* e = Edit(id);
    e->setFocus();
    QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(e, Qt::Key_Delete);
    QTest::keyClicks(e, text);
  }
  bool QCAsOpened() const {
    return std::memcmp(&record_.QCSetting, &opening_, sizeof opening_) == 0;
  }
  // Message boxes shown, as "caption|text".
  std::vector<std::u16string> Messages() { return dialogs_test::MessagesShown(prompts_); }
  // OK, then the save the main window runs on 1 and 100; the file's QC keys.
  std::map<std::string, std::string> OkAndSave() {
    Click(2002);
    EXPECT_EQ(dlg_->result(), ui::kIdOk);
    EXPECT_FALSE(dlg_->isVisible());
    EXPECT_TRUE(settings::SaveQCSettings(record_, platform::WindowsPath(station_)));
    return IniValues(station_);
  }

  platform_test::TempDir dir_;
  std::filesystem::path station_ = dir_ / "DIDero.ini";
  _stDIDeroSetting record_;
  _stQCSetting opening_{};
  platform::MessageLoop loop_;
  ui::MessagePump pump_;
  ui::ScriptedPrompts prompts_;
  std::unique_ptr<CQCSettingDlg> dlg_;
};

TEST_F(QCSettingDialog, OpensWithTheTableTextsHiddenControlsAndEditLimits) {
  Open();
  EXPECT_EQ(ui::FromQ(dlg_->windowTitle()), u"Setup");
  struct Caption {
    int id;
    std::u16string_view text;
  };
  for (Caption c : {Caption{2001, u"Cancel"}, Caption{2002, u"OK"}, Caption{2003, u"Import"},
                    Caption{2004, u"Export"}, Caption{2005, u"SCSI Vendor String"},
                    Caption{2010, u"Disk Partition Type"}, Caption{2081, u"Fix"},
                    Caption{2082, u"Range"}, Caption{2088, u"Check *.h2w Files"}}) {
    EXPECT_EQ(ui::FromQ(qobject_cast<QAbstractButton*>(W(c.id))->text()), c.text) << c.id;
  }
  for (int hidden : {2060, 2023, 2058, 2059, 2078, 2079, 2080, 2046}) {
    EXPECT_FALSE(W(hidden)->isVisible()) << hidden;
  }
  for (int disabled : {2060, 2023, 2058, 2059}) EXPECT_FALSE(Enabled(disabled)) << disabled;
  struct Limit {
    int id, chars;
  };
  for (Limit l : {Limit{2012, 4}, Limit{2014, 4}, Limit{2015, 8}, Limit{2016, 16}, Limit{2017, 32},
                  Limit{2018, 32}, Limit{2025, 8}, Limit{2026, 2}, Limit{2043, 2}, Limit{2024, 20},
                  Limit{2044, 20}, Limit{2045, 20}, Limit{3115, 31}, Limit{3117, 31}}) {
    EXPECT_EQ(Edit(l.id)->maxLength(), l.chars) << l.id;
  }
  QComboBox* power = List(2019);
  ASSERT_EQ(power->count(), 14);
  EXPECT_EQ(power->itemText(0), "100mA");
  EXPECT_EQ(power->itemText(13), "500mA");
  EXPECT_EQ(List(2020)->count(), 8);
  EXPECT_EQ(List(2020)->itemText(7), "CD-ROM + Public + Security");
  QComboBox* fs = List(3127);
  ASSERT_EQ(fs->count(), 5);
  EXPECT_EQ(fs->itemText(2), "exFAT");
  EXPECT_EQ(fs->itemText(4), "CDROM");
  EXPECT_EQ(List(2056)->itemText(2), "4");
  EXPECT_EQ(List(2062)->count(), 0);  // no containers named
  for (int clear : {3158, 3159, 3160, 3161}) {
    auto* b = qobject_cast<QPushButton*>(W(clear));
    EXPECT_TRUE(b->text().isEmpty()) << clear;
    EXPECT_FALSE(b->icon().isNull()) << clear;
  }
  // The defaults: every switch off, so their value controls are off too.
  for (int off : {2012, 2014, 2015, 2019, 2062, 2026, 2067, 2024, 2081, 2056, 3136, 2090})
    EXPECT_FALSE(Enabled(off)) << off;
  EXPECT_TRUE(prompts_.Shown().empty());
}

TEST_F(QCSettingDialog, PartitionKindsSetTitlesAndLunRowsAndTheBoxSwitchesThemAllOff) {
  record_.QCSetting.Check_Partition = 1;
  Open();
  struct Row {
    const char* t0;
    const char* t1;
    const char* t2;
    bool lun1, lun2;
  };
  const Row rows[8] = {
      {"Public", "Lun1", "Lun2", false, false},     {"CDROM", "Lun1", "Lun2", false, false},
      {"Public", "Public", "Lun2", true, false},    {"Public", "Security", "Lun2", true, false},
      {"CDROM", "Public", "Lun2", true, false},     {"CDROM", "Security", "Lun2", true, false},
      {"Public", "Public", "Security", true, true}, {"CDROM", "Public", "Security", true, true},
  };
  for (int kind : {3, 0, 7, 1, 6, 2, 5, 4}) {
    Pick(2020, kind);
    const Row& r = rows[kind];
    EXPECT_EQ(qobject_cast<QGroupBox*>(W(2084))->title(), r.t0) << kind;
    EXPECT_EQ(qobject_cast<QGroupBox*>(W(2085))->title(), r.t1) << kind;
    EXPECT_EQ(qobject_cast<QGroupBox*>(W(2086))->title(), r.t2) << kind;
    const bool on[3] = {true, r.lun1, r.lun2};
    for (int l = 0; l < 3; ++l) {
      for (int id : kLun[l]) EXPECT_EQ(Enabled(id), on[l]) << kind << " " << id;
    }
  }
  // Disk Partition Type off: the list and every LUN control, not the hidden area box.
  Pick(2020, 6);
  Click(2010);
  EXPECT_FALSE(Enabled(2020));
  for (const auto& lun : kLun) {
    for (int id : lun) EXPECT_FALSE(Enabled(id)) << id;
  }
  EXPECT_TRUE(Enabled(2069));
  Click(2010);
  EXPECT_TRUE(Enabled(3133));
  auto file = OkAndSave();
  EXPECT_EQ(record_.QCSetting.Partition, 6);
  EXPECT_EQ(file["QCSetting.Partition"], "6");
  EXPECT_EQ(file["QCSetting.Check_Partition"], "1");
}

TEST_F(QCSettingDialog, CdromUnchecksAndDisablesItsLunBoxesOnlyWhileItsListIsEnabled) {
  _stQCSetting& q = record_.QCSetting;
  q.Check_Partition = 1;
  q.Partition = 0;
  q.Lun0HDDType = q.Lun0ReadOnly = 1;
  q.Lun1FileSystem = 4;
  q.Lun1HDDType = q.Lun1ReadOnly = 1;
  Open();
  // LUN 1's list is off under "Public": its boxes keep their checks.
  EXPECT_FALSE(Enabled(3127));
  EXPECT_TRUE(Box(3128)->isChecked());
  EXPECT_TRUE(Box(3129)->isChecked());
  Pick(3123, 4);
  EXPECT_FALSE(Box(3124)->isChecked());
  EXPECT_FALSE(Box(3125)->isChecked());
  EXPECT_FALSE(Enabled(3124));
  EXPECT_FALSE(Enabled(3125));
  Pick(3123, 1);
  EXPECT_TRUE(Enabled(3124));
  EXPECT_TRUE(Enabled(3125));
  Click(3124);
  // "Public + Public" enables LUN 1, whose list shows "CDROM".
  Pick(2020, 2);
  EXPECT_TRUE(Enabled(3127));
  EXPECT_FALSE(Box(3128)->isChecked());
  EXPECT_FALSE(Enabled(3128));
  EXPECT_FALSE(Enabled(3129));
  auto file = OkAndSave();
  EXPECT_EQ(q.Lun0FileSystem, 1);
  EXPECT_EQ(q.Lun0HDDType, 1);
  EXPECT_EQ(q.Lun0ReadOnly, 0);
  EXPECT_EQ(q.Lun1HDDType, 0);
  EXPECT_EQ(q.Lun1ReadOnly, 0);
  EXPECT_EQ(file["QCSetting.Lun1FileSystem"], "4");
  EXPECT_EQ(file["QCSetting.Lun1ReadOnly"], "0");
}

TEST_F(QCSettingDialog, FormatCouplesWithDiskPartitionTypeAndH2wFiles) {
  record_.QCSetting.Check_Partition = 1;
  record_.QCSetting.Check_Format = 1;
  Open();
  struct Step {
    int click;
    bool partition, format, h2w;
  };
  const Step steps[] = {
      {2010, false, false, false},  // unchecking 2010 unchecks 2087
      {2087, true, true, false},    // checking 2087 checks 2010
      {2010, false, false, false},
      {2088, false, true, true},    // checking 2088 checks 2087 but not 2010
      {2088, false, false, false},  // unchecking it with 2010 off unchecks 2087
      {2010, true, false, false},
      {2088, true, true, true},
      {2088, true, true, false},  // with 2010 on, 2087 stays
      {2060, true, true, false},  // the hidden MP Version box: nothing
  };
  int n = 0;
  for (const Step& s : steps) {
    if (s.click == 2060) {
      QTest::mouseClick(W(2060), Qt::LeftButton);  // hidden and disabled: nothing at all
    } else {
      Click(s.click);
    }
    EXPECT_EQ(Box(2010)->isChecked(), s.partition) << n;
    EXPECT_EQ(Box(2087)->isChecked(), s.format) << n;
    EXPECT_EQ(Box(2088)->isChecked(), s.h2w) << n;
    EXPECT_EQ(Enabled(2020), s.partition) << n;
    ++n;
  }
  auto file = OkAndSave();
  EXPECT_EQ(file["QCSetting.Check_Partition"], "1");
  EXPECT_EQ(file["QCSetting.Check_Format"], "1");
  EXPECT_EQ(file["QCSetting.Check_H2Data"], "0");
  EXPECT_EQ(file["QCSetting.Check_MPVersion"], "0");
}

TEST_F(QCSettingDialog, SelectAllSetsTwentyIncludingMPVersionAndClearingTakesChannelBToo) {
  _stQCSetting& q = record_.QCSetting;
  q.Check_ChannelB = 1;
  q.Check_FWBinName = 0;
  q.Check_Lun1 = 1;
  Open();
  Click(2074);
  EXPECT_TRUE(Box(2060)->isChecked());  // hidden MP Version
  for (int id : {2011, 2013, 2005, 2006, 2007, 2008, 2009, 2065, 2066, 2076, 2077, 2057, 2021, 2010,
                 2069, 2088, 2087, 2083, 2022})
    EXPECT_TRUE(Box(id)->isChecked()) << id;
  EXPECT_FALSE(Box(2089)->isChecked());
  // The enable rules ran.
  for (int id : {2012, 2014, 2015, 2016, 2017, 2018, 2019, 3136, 3161, 2020, 2067,
                 2068, 2024, 2045, 2044, 2081, 2082, 2025, 2056, 2062, 2026, 2043})
    EXPECT_TRUE(Enabled(id)) << id;
  EXPECT_FALSE(Enabled(2090));
  Click(2074);
  for (int id : {2060, 2011, 2010, 2087, 2088, 2022, 2058})
    EXPECT_FALSE(Box(id)->isChecked()) << id;
  EXPECT_FALSE(Enabled(2012));
  EXPECT_FALSE(Enabled(2020));
  Click(2089);
  EXPECT_TRUE(Enabled(2090));
  Click(2074);
  Click(2076);  // Flash Type off again: the list is empty
  auto file = OkAndSave();
  EXPECT_EQ(q.Check_MPVersion, 1);
  EXPECT_EQ(q.Check_ChannelB, 0);  // cleared by the second click, not set by the third
  EXPECT_EQ(q.Check_Lun1, 1);
  EXPECT_EQ(q.Check_Lun0, 0);
  EXPECT_EQ(file["QCSetting.Check_FWBinName"], "1");
  EXPECT_EQ(file["QCSetting.Check_MPVersion"], "1");
  EXPECT_EQ(file["QCSetting.Check_CopyTest"], "1");
  EXPECT_EQ(file["QCSetting.Check_ChannelB"], "0");
}

TEST_F(QCSettingDialog, FillShowsNoSelectionForOutsidersAndOkStoresWhatIsShown) {
  _stQCSetting& q = record_.QCSetting;
  q.Partition = 9;
  q.ChannelA = 3;
  q.ChannelB = -1;
  q.Lun2FileSystem = 5;
  q.Power = 250;
  q.SNType = 7;
  q.VID = 0x1D6B;
  q.Check_FWBinName = 2;  // only 1 checks it
  platform::CopyToField(q.FlashID0, 13, u"98DE949376");
  platform::CopyToField(q.FlashID1, 13, u"2C64444BA900");
  platform::CopyToField(q.Lun0CDROMPath, 260, u"Z:\\cd\\image.iso");
  platform::CopyToField(q.FWBinName, 260, u"FW 1.bin");
  q.Check_Partition = 1;  // the LUN rows stay as they are under no partition kind
  Open();
  for (int id : {2020, 2056, 2059, 3132}) EXPECT_EQ(List(id)->currentIndex(), -1) << id;
  // No partition kind: the titles and LUN rows stay as they were.
  EXPECT_EQ(qobject_cast<QGroupBox*>(W(2084))->title(), "Lun0");
  EXPECT_EQ(qobject_cast<QGroupBox*>(W(2086))->title(), "Lun2");
  for (int id : kLun[2]) EXPECT_TRUE(Enabled(id)) << id;
  EXPECT_EQ(List(2019)->currentText(), "200mA");
  EXPECT_TRUE(qobject_cast<QRadioButton*>(W(2082))->isChecked());
  EXPECT_FALSE(qobject_cast<QRadioButton*>(W(2081))->isChecked());
  for (int id = 2026; id <= 2031; ++id) EXPECT_TRUE(Edit(id)->text().isEmpty()) << id;
  const char* row1[6] = {"2C", "64", "44", "4B", "A9", "00"};
  for (int f = 0; f < 6; ++f) EXPECT_EQ(Edit(2032 + f)->text(), row1[f]);
  EXPECT_EQ(Edit(2012)->text(), "1D6B");
  EXPECT_EQ(Edit(2014)->text(), "537A");
  EXPECT_FALSE(Box(2089)->isChecked());
  EXPECT_FALSE(Enabled(2090));
  EXPECT_EQ(Edit(2090)->text(), "FW 1.bin");
  // A label longer than its field: the edit takes 31.
  Type(3115, QString(40, 'L'));
  auto file = OkAndSave();
  EXPECT_EQ(q.Partition, -1);
  EXPECT_EQ(q.ChannelA, -1);
  EXPECT_EQ(q.ChannelB, -1);
  EXPECT_EQ(q.Lun2FileSystem, -1);
  EXPECT_EQ(q.Power, 200);
  EXPECT_EQ(q.SNType, 1);
  EXPECT_EQ(q.VID, 0x1D6B);
  EXPECT_EQ(q.Check_FWBinName, 0);
  EXPECT_EQ(std::u16string(platform::FieldText(q.FlashID0)), u"");
  EXPECT_EQ(std::u16string(platform::FieldText(q.FlashID1)), u"2C64444BA900");
  EXPECT_EQ(std::u16string(platform::FieldText(q.Lun0CDROMPath)), u"Z:\\cd\\image.iso");
  EXPECT_EQ(std::u16string(platform::FieldText(q.Lun0Label)), std::u16string(31, u'L'));
  EXPECT_EQ(file["QCSetting.Partition"], "-1");
  EXPECT_EQ(file["QCSetting.ChannelA"], "-1");
  EXPECT_EQ(file["QCSetting.Lun2FileSystem"], "-1");
  EXPECT_EQ(file["QCSetting.Power"], "200");
  EXPECT_EQ(file["QCSetting.SNType"], "1");
  EXPECT_EQ(file["QCSetting.FlashID0"], "");
  EXPECT_EQ(file["QCSetting.FlashID1"], "2C64444BA900");
  EXPECT_EQ(file["QCSetting.Lun0CDROMPath"], "Z:\\cd\\image.iso");
  EXPECT_EQ(file["QCSetting.Lun0Label"], std::string(31, 'L'));
  EXPECT_TRUE(prompts_.Shown().empty());
}

TEST_F(QCSettingDialog, EditedFieldsReachTheBlockThroughOk) {
  _stQCSetting& q = record_.QCSetting;
  Open();
  Click(2011);
  Type(2012, "abcd");
  Click(2013);
  Type(2014, "zz");  // nothing readable: PID keeps its value
  Click(2009);
  Pick(2019, 13);
  Click(2065);
  Click(2081);
  Type(2024, "SN-0001");
  Click(2082);
  Type(2045, "A100");
  Type(2044, "A199");
  Click(2077);
  const char* fields[6] = {"EF", "", "1", "23", "45", "6"};
  for (int f = 0; f < 6; ++f) Type(2038 + f, fields[f]);
  Click(2021);
  Type(2067, "7000");
  Type(2068, "8000");
  Click(2057);
  Pick(2056, 2);
  Click(2089);
  Type(2090, "QV_FW.bin");
  auto file = OkAndSave();
  EXPECT_EQ(q.Check_VID, 1);
  EXPECT_EQ(q.VID, 0xABCD);
  EXPECT_EQ(q.PID, 0x537A);
  EXPECT_EQ(q.Check_Power, 1);
  EXPECT_EQ(q.Power, 500);
  EXPECT_EQ(q.SNType, 1);
  EXPECT_EQ(std::u16string(platform::FieldText(q.SN)), u"SN-0001");
  EXPECT_EQ(std::u16string(platform::FieldText(q.SN1)), u"A199");
  EXPECT_EQ(std::u16string(platform::FieldText(q.FlashID2)), u"EF123456");
  EXPECT_EQ(q.CapacityMin, 7000);
  EXPECT_EQ(q.CapacityMax, 8000);
  EXPECT_EQ(q.ChannelA, 2);
  EXPECT_EQ(q.Check_FWBinName, 1);
  EXPECT_EQ(file["QCSetting.VID"], "ABCD");
  EXPECT_EQ(file["QCSetting.SN0"], "A100");
  EXPECT_EQ(file["QCSetting.CapacityMax"], "8000");
  // The opening copy now holds the OK's block: a second dialog's Cancel keeps it.
  const _stQCSetting after = q;
  Open();
  Click(2001);
  EXPECT_EQ(std::memcmp(&q, &after, sizeof q), 0);
}

TEST_F(QCSettingDialog, CancelAfterEditsChoosersAndRefusedOksRestoresTheBlockByteForByte) {
  _stQCSetting& q = record_.QCSetting;
  q.VID = 0x1234;
  q.Check_Capacity = 1;
  q.CapacityMin = 10;
  q.Check_Partition = 1;
  q.Partition = 6;
  platform::CopyToField(q.Lun0FilePath, 260, u"Z:\\old");
  platform::CopyToField(q.Lun1FilePath, 260, u"Z:\\old1");
  WriteBytes(dir_ / "hidden.bin", "x");
  prompts_.Expect({ui::PromptKind::kFolder, ui::kResultOk, platform::WindowsPath(dir_.path()), 0});
  prompts_.Expect(
      {ui::PromptKind::kOpenFile, ui::kResultOk, platform::WindowsPath(dir_ / "hidden.bin"), 0});
  prompts_.Expect({ui::PromptKind::kFolder, ui::kResultCancel, {}, 0});
  prompts_.ExpectMessage();  // flash model
  prompts_.ExpectMessage();  // "abc"
  prompts_.ExpectMessage();  // 600000
  Open();
  Click(2011);
  Type(2012, "ABCD");
  Click(3122);
  EXPECT_EQ(ui::FromQ(Edit(3120)->text()), platform::WindowsPath(dir_.path()));
  Click(2069);
  Click(3136);
  EXPECT_EQ(ui::FromQ(Edit(3135)->text()), platform::WindowsPath(dir_ / "hidden.bin"));
  Click(3159);
  EXPECT_TRUE(Edit(3121)->text().isEmpty());
  Click(3131);  // cancelled: nothing
  EXPECT_TRUE(Edit(3130)->text().isEmpty());
  // Flash Type without an entry: the switches before it are collected, nothing after.
  Click(2076);
  Click(2002);
  EXPECT_TRUE(dlg_->isVisible());
  EXPECT_EQ(q.Check_VID, 1);
  EXPECT_EQ(q.Check_FlashType, 1);
  EXPECT_EQ(q.VID, 0x1234);
  EXPECT_EQ(q.Check_HiddenArea, 0);
  EXPECT_EQ(std::u16string(platform::FieldText(q.Lun0FilePath)), u"Z:\\old");
  Click(2076);
  // A refused capacity stops OK before anything is written.
  const _stQCSetting before_refused = q;
  Type(2067, "abc");
  Click(2002);
  EXPECT_TRUE(dlg_->isVisible());
  Type(2067, "600000");
  Click(2002);
  EXPECT_TRUE(dlg_->isVisible());
  EXPECT_EQ(std::memcmp(&q, &before_refused, sizeof q), 0);
  EXPECT_EQ(Messages(), (std::vector<std::u16string>{u"QV520DIDero|" + kFlashModel,
                                                     u"QV520DIDero|" + kIntegerPrompt,
                                                     u"QV520DIDero|" + kIntegerPrompt}));
  Click(2001);
  EXPECT_EQ(dlg_->result(), ui::kIdCancel);
  EXPECT_TRUE(QCAsOpened());
  // The controls were filled again from the restored block.
  EXPECT_EQ(Edit(2012)->text(), "1234");
  EXPECT_EQ(Edit(3120)->text(), "Z:\\old");
  EXPECT_TRUE(prompts_.Unexpected().empty());
}

TEST_F(QCSettingDialog, ACheckBoxClickReadsTheFieldsAndARefusedCapacityLeavesTheRestAsTyped) {
  record_.QCSetting.Check_Capacity = 1;
  record_.QCSetting.Check_Partition = 1;
  prompts_.ExpectMessage();
  Open();
  Type(2067, "600000");
  Type(3115, "typed after the refused field");
  Click(2011);  // VID: its rule still runs
  EXPECT_TRUE(Enabled(2012));
  EXPECT_EQ(Messages(), (std::vector<std::u16string>{u"QV520DIDero|" + kIntegerPrompt}));
  EXPECT_EQ(Edit(3115)->text(), "typed after the refused field");
  EXPECT_EQ(Edit(2067)->text(), "600000");
  // With every field readable the click writes the fields back as read.
  Type(2067, "0042");
  Click(2011);
  EXPECT_FALSE(Enabled(2012));
  EXPECT_EQ(Edit(2067)->text(), "42");
  EXPECT_EQ(Messages().size(), 1u);
  EXPECT_TRUE(QCAsOpened());
  EXPECT_TRUE(prompts_.Unexpected().empty());
}

TEST_F(QCSettingDialog, ChoosersTakeOnlyPathsTheirFieldsHoldAndExistingHiddenFiles) {
  record_.QCSetting.Check_Partition = 1;
  record_.QCSetting.Check_HiddenArea = 1;
  const std::u16string fits = platform::WindowsPath(dir_.path());
  const std::u16string too_long = fits + u"\\" + std::u16string(260, u'd');
  prompts_.Expect({ui::PromptKind::kFolder, ui::kResultOk, too_long, 0});
  prompts_.Expect({ui::PromptKind::kFolder, ui::kResultOk, fits, 0});
  prompts_.Expect({ui::PromptKind::kOpenFile, ui::kResultOk, platform::WindowsPath(dir_ / "none"), 0});
  prompts_.Expect({ui::PromptKind::kOpenFile, ui::kResultOk, fits, 0});  // a folder
  Open();
  Click(3122);  // not shown: it would be stored cut
  EXPECT_TRUE(Edit(3120)->text().isEmpty());
  Click(3122);
  EXPECT_EQ(ui::FromQ(Edit(3120)->text()), fits);
  Click(3136);
  Click(3136);
  EXPECT_TRUE(Edit(3135)->text().isEmpty());
  EXPECT_EQ(prompts_.Shown()[2].caption, u"*.*");
  EXPECT_EQ(prompts_.Pending(), 0u);
  EXPECT_TRUE(prompts_.Unexpected().empty());
}

TEST_F(QCSettingDialog, EscapeAndTheModalRunEndWithCancel) {
  record_.QCSetting.CapacityMax = 5;
  Open();
  Click(2021);
  Type(2068, "900");
  ui::testing::KeyClick(dlg_.get(), Qt::Key_Escape);
  EXPECT_EQ(dlg_->result(), ui::kIdCancel);
  EXPECT_TRUE(QCAsOpened());
  CQCSettingDlg modal(&record_, prompts_, resources::UiLanguage::kEnglish, nullptr,
                      platform::WindowsPath(station_));
  QTimer::singleShot(0, [] {
    QWidget* active = QApplication::activeModalWidget();
    ASSERT_NE(active, nullptr);
    active->close();  // the close box
  });
  EXPECT_EQ(modal.DoModal(), ui::kIdCancel);
}

TEST_F(QCSettingDialog, FlashTypeListFromBothContainersSelectsTheFirstEqualName) {
  ContainerFolder bins;
  const std::string a =
      bins.Write("a.bin", Container({NamedBin(u"CARDMODE_ZZ9_98DE94937660_02_TG"),
                                     NamedBin(u"CISOPTION_ZZ9_98DE94937660_02_TG"),
                                     NamedBin(u"CARDMODE_AB1_2C64444BA900_01_SD")}));
  const std::string b = bins.Write("b.bin", Container({NamedBin(u"CARDMODE_AB1_2C64444BA900_01_SD"),
                                                       NamedBin(u"CARDMODE_MM_45DE_04_OF")}));
  WriteStationFile(station_, a, b);
  _stQCSetting& q = record_.QCSetting;
  q.Check_FlashType = 1;
  q.Check_Partition = 1;
  q.Partition = 7;
  q.Check_SN = 1;
  q.SNType = 1;
  platform::CopyToField(q.FlashName, 128, u"AB1_2C64444BA900_01_SD");
  Open();
  QComboBox* list = List(2062);
  ASSERT_EQ(list->count(), 4);
  EXPECT_EQ(list->itemText(0), "ZZ9_98DE94937660_02_TG");
  EXPECT_EQ(list->itemText(3), "MM_45DE_04_OF");
  EXPECT_EQ(list->currentIndex(), 1);
  EXPECT_EQ(qobject_cast<QGroupBox*>(W(2086))->title(), "Security");
  ui::testing::SavePicture(dlg_.get(), "qc_setting_dialog");
  Pick(2062, 3);
  auto file = OkAndSave();
  EXPECT_EQ(std::u16string(platform::FieldText(q.FlashName)), u"MM_45DE_04_OF");
  EXPECT_EQ(file["QCSetting.FlashName"], "MM_45DE_04_OF");
  // A stored name the list lacks shows no selection, so OK asks for one.
  platform::CopyToField(q.FlashName, 128, u"AB1_2C64444BA900_01");
  prompts_.ExpectMessage();
  Open();
  EXPECT_EQ(List(2062)->currentIndex(), -1);
  Click(2002);
  EXPECT_TRUE(dlg_->isVisible());
  EXPECT_EQ(Messages(), (std::vector<std::u16string>{u"QV520DIDero|" + kFlashModel}));
}

// A section the file lacks keeps what the record holds; the others are taken.
TEST_F(QCSettingDialog, ImportOfAFileWithoutQCSectionKeepsTheQCValuesAndEnds100) {
  std::filesystem::path file = dir_ / "line 3.ini";
  WriteBytes(file, kBom + Le("[DIDero]\r\nActionItem=3\r\n[ProductInfo]\r\nVID=0x1D6B\r\n"));
  const std::u16string path = platform::WindowsPath(file);
  record_.QCSetting.Check_VID = 1;
  record_.QCSetting.CapacityMax = 77;
  prompts_.Expect({ui::PromptKind::kOpenFile, ui::kResultOk, path, 0});
  prompts_.ExpectMessage();
  Open();
  Click(2003);
  EXPECT_EQ(dlg_->result(), ui::kIdImported);
  EXPECT_FALSE(dlg_->isVisible());
  EXPECT_EQ(Messages(), (std::vector<std::u16string>{u"QV520QCTool|Import OK"}));
  EXPECT_EQ(prompts_.Shown()[0].caption, u"*.ini");
  EXPECT_EQ(record_.DIDeroOption.ActionItem, 3);
  EXPECT_EQ(record_.ProductInfo.VID, 0x1D6B);
  EXPECT_EQ(std::u16string(record_.DIDeroOption.ImportIniFilePath), path);
  EXPECT_EQ(record_.QCSetting.Check_VID, 1);
  EXPECT_EQ(record_.QCSetting.CapacityMax, 77);
  EXPECT_TRUE(settings::SaveQCSettings(record_, platform::WindowsPath(station_)));
  auto ini = IniValues(station_);
  EXPECT_EQ(ini["QCSetting.Check_VID"], "1");
  EXPECT_EQ(ini["QCSetting.CapacityMax"], "77");
}

TEST_F(QCSettingDialog, ImportOfAMissingOrBrokenFileSaysSoAndChangesNothing) {
  record_.QCSetting.Check_VID = 1;
  // A file cut inside [QCSetting] by a copy that stopped short.
  ASSERT_TRUE(settings::ExportSettings(settings::DefaultSettings(), platform::WindowsPath(dir_ / "whole.ini")));
  const std::string whole = ReadBytes(dir_ / "whole.ini");
  WriteBytes(dir_ / "cut.ini", whole.substr(0, whole.find(Le("[QCSetting]\r\nCheck_")) + Le("[QCSetting]\r\nCheck_").size()));
  for (const char* name : {"gone.ini", "cut.ini"}) {
    prompts_.Expect({ui::PromptKind::kOpenFile, ui::kResultOk, platform::WindowsPath(dir_ / name), 0});
    prompts_.ExpectMessage();
  }
  prompts_.Expect({ui::PromptKind::kOpenFile, ui::kResultCancel, {}, 0});
  Open();
  const _stDIDeroSetting before = record_;
  Click(2003);
  Click(2003);
  EXPECT_TRUE(dlg_->isVisible());
  EXPECT_EQ(std::memcmp(&record_, &before, kSettingBlocksSize), 0);
  EXPECT_EQ(Messages(), (std::vector<std::u16string>{u"QV520QCTool|Import Setting Fail",
                                                     u"QV520QCTool|Import Setting Fail"}));
  Click(2003);  // cancelled chooser: nothing
  EXPECT_TRUE(dlg_->isVisible());
  EXPECT_EQ(Messages().size(), 2u);
  EXPECT_TRUE(prompts_.Unexpected().empty());
}

TEST_F(QCSettingDialog, ExportWritesTheWholeRecordAndCancelStillRestoresTheBlock) {
  platform::CopyToField(record_.PasswordSetting.PWD, 64, u"0A-1B-2C");
  platform::CopyToField(record_.PasswordSetting.QC_PWD, 64, u"3D-4E");
  prompts_.Expect(
      {ui::PromptKind::kSaveFile, ui::kResultOk, platform::WindowsPath(dir_ / "qc out"), 0});
  prompts_.ExpectMessage();
  Open();
  Click(2011);
  Type(2012, "ABCD");
  Click(2022);
  Click(2004);
  EXPECT_TRUE(dlg_->isVisible());
  EXPECT_EQ(Messages(), (std::vector<std::u16string>{u"QV520QCTool|Export OK"}));
  const std::filesystem::path file = dir_ / "qc out.ini";
  const std::string bytes = ReadBytes(file);
  EXPECT_EQ(
      bytes.substr(0, 18),
      std::string("\xFF\xFE\x5B\x00\x44\x00\x49\x00\x44\x00\x65\x00\x72\x00\x6F\x00\x5D\x00", 18));
  auto ini = IniValues(file);
  std::set<std::string> sections;
  for (const auto& [key, value] : ini) sections.insert(key.substr(0, key.find('.')));
  EXPECT_EQ(sections,
            (std::set<std::string>{"DIDero", "PASSWORD", "FlashSetting", "Partition", "ProductInfo",
                                   "Capacity", "Other", "RemoteIO", "QCSetting"}));
  EXPECT_EQ(ini["PASSWORD.PWD"], "0A-1B-2C");
  EXPECT_EQ(ini["PASSWORD.QC_PWD"], "3D-4E");
  EXPECT_EQ(ini["QCSetting.Check_VID"], "1");
  EXPECT_EQ(ini["QCSetting.VID"], "ABCD");
  EXPECT_EQ(ini["QCSetting.Check_CopyTest"], "1");
  Click(2001);
  EXPECT_EQ(dlg_->result(), ui::kIdCancel);
  EXPECT_TRUE(QCAsOpened());
  EXPECT_EQ(IniValues(file)["QCSetting.VID"], "ABCD");
}

TEST_F(QCSettingDialog, ExportStopsWithTheCollectAndReportsAFileItCannotWrite) {
  const std::filesystem::path keep = dir_ / "keep.ini";
  WriteBytes(keep, "old file");
  std::filesystem::create_directory(dir_ / "taken.ini");
  prompts_.Expect({ui::PromptKind::kSaveFile, ui::kResultOk, platform::WindowsPath(keep), 0});
  prompts_.ExpectMessage();
  prompts_.Expect(
      {ui::PromptKind::kSaveFile, ui::kResultOk, platform::WindowsPath(dir_ / "taken.ini"), 0});
  prompts_.ExpectMessage();
  Open();
  Click(2076);  // Flash Type on, the list empty
  Click(2004);
  EXPECT_EQ(ReadBytes(keep), "old file");
  Click(2076);
  Click(2004);
  std::vector<std::u16string> shown = Messages();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], u"QV520DIDero|" + kFlashModel);
  EXPECT_EQ(shown[1].rfind(u"QV520QCTool|", 0), 0u);
  EXPECT_NE(shown[1], u"QV520QCTool|Export OK");
  EXPECT_TRUE(dlg_->isVisible());
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "taken.ini"));
  EXPECT_TRUE(prompts_.Unexpected().empty());
}

TEST_F(QCSettingDialog, EnterOutsideAPushButtonAsksTheOtherToolsWindowForDriveInformation) {
  struct Received {
    std::uint32_t message;
    platform::WParam w;
    platform::LParam l;
  };
  std::vector<Received> received;
  const std::uint32_t drive_info = platform::RegisterWindowMessage(UWM_MP_GET_DRIVE_INFO_MSG_NAME);
  ASSERT_NE(drive_info, 0u);
  platform::Hwnd other = platform::CreateWindow(
      u"TQeZHRDIDeroing", u"any title",
      [&](platform::Hwnd h, std::uint32_t m, platform::WParam w, platform::LParam l) {
        if (m == drive_info) received.push_back({m, w, l});
        return platform::DefWindowProc(h, m, w, l);
      });
  ASSERT_NE(other, 0);
  record_.QCSetting.Check_SN = 1;
  record_.QCSetting.Check_Partition = 1;
  platform::CopyToField(record_.QCSetting.Lun0FilePath, 260, u"Z:\\files");
  Open();
  Type(2024, "SN9");
  QTest::keyClick(Edit(2024), Qt::Key_Return);
  EXPECT_TRUE(received.empty());  // posted, not sent
  loop_.Pump();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].w, 0u);
  EXPECT_EQ(received[0].l, 0);
  EXPECT_TRUE(dlg_->isVisible());
  EXPECT_EQ(Edit(2024)->text(), "SN9");
  // A push button with the focus takes Enter itself.
  QWidget* clear = W(3158);
  clear->setFocus();
  QTest::keyClick(clear, Qt::Key_Return);
  loop_.Pump();
  EXPECT_TRUE(Edit(3120)->text().isEmpty());
  EXPECT_EQ(received.size(), 1u);
  // Enter reads the fields: a refused capacity draws the prompt, the request still goes.
  prompts_.ExpectMessage();
  Click(2021);
  Type(2067, "abc");
  QTest::keyClick(Edit(2067), Qt::Key_Return);
  loop_.Pump();
  EXPECT_EQ(received.size(), 2u);
  EXPECT_EQ(Messages(), (std::vector<std::u16string>{u"QV520DIDero|" + kIntegerPrompt}));
  EXPECT_TRUE(dlg_->isVisible());
  // Without the other tool's window nothing visible happens.
  platform::DestroyWindow(other);
  Type(2067, "12");
  QTest::keyClick(Edit(2024), Qt::Key_Return);
  loop_.Pump();
  EXPECT_EQ(received.size(), 2u);
  EXPECT_EQ(Messages().size(), 1u);
  EXPECT_TRUE(dlg_->isVisible());
  EXPECT_TRUE(QCAsOpened());
  EXPECT_TRUE(prompts_.Unexpected().empty());
}

}  // namespace
}  // namespace qv::dialogs
