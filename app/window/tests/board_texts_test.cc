// What the operator reads on the board, judged by rule on the offscreen
// platform: every port text form fits its static in each arrangement with the
// fonts this machine has, the window fits the screen its arrangement is made
// for, and the six setting captions show from the start.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <cstring>
#include <string>
#include <vector>

#include "device/progress_report.h"
#include "jobs/result_text.h"
#include "platform/format.h"
#include "platform/text.h"
#include "resources/string_table.h"
#include "resources/ui_text_table.h"
#include "shared/window_messages.h"
#include "station_fixture.h"
#include "ui/controls.h"
#include "ui_test_util.h"
#include "window/port_status_text.h"

namespace qv::window {
namespace {

using testing::RunningStation;


struct Arrangement {
  const char* name;
  int vendor_index;
  QSize desktop;
  StatusLayout layout;
  QSize screen;  // the smallest screen the arrangement is made for
  int ports;
};

const Arrangement kArrangements[] = {
    {"board16", 0, QSize(1920, 1080), StatusLayout::kNormal, QSize(1024, 768), 16},
    {"board32", 1, QSize(1920, 1080), StatusLayout::kBoard32, QSize(1280, 1024), 32},
    {"board8", 2, QSize(1920, 1080), StatusLayout::kNormal, QSize(1024, 768), 8},
    {"second16", 3, QSize(1920, 1080), StatusLayout::kNormal, QSize(1024, 768), 16},
    {"compact", 1, QSize(800, 600), StatusLayout::kCompact, QSize(800, 600), 16},
};

// The station, not yet started, on the arrangement's screen and board.
void Arrange(RunningStation& s, const Arrangement& a) {
  ui::SetDesktopSizeOverride(a.desktop);
  s.services.settings_.DIDeroOption.VendorIndex = static_cast<BYTE>(a.vendor_index);
}

struct Form {
  std::string what;
  _stShowMsgToPort record;
};

std::u16string Main(const _stShowMsgToPort& r) { return device::PackedText(r.MainText, 260); }
std::u16string Sub(const _stShowMsgToPort& r) { return device::PackedText(r.SubText, 10); }

// Every form of the port status texts in `layout`: both builders, toggle or
// not, with and without planes, blank and produced (with the "(SLC)" mark and
// a long and a short sub text), the card mode not found, the topology form; in
// the three UI languages. A 12-character flash name, a 60 GB capacity, 8 CEs.
std::vector<Form> StatusForms(StatusLayout layout, const _stDIDeroSetting& base) {
  std::vector<Form> out;
  const resources::UiLanguage languages[] = {resources::UiLanguage::kEnglish,
                                             resources::UiLanguage::kSimplifiedChinese,
                                             resources::UiLanguage::kTraditionalChinese};
  _stDIDeroSetting settings = base;
  _stCapacitySetting& c = settings.CapacitySetting;
  c.ShowOptimizeMode_Detech = 1;
  const std::u16string speed = u"Speed", capacity = u"Cap";
  std::copy(speed.begin(), speed.end(), c.SpeedFirstString);
  std::copy(capacity.begin(), capacity.end(), c.CapacityFirstString);
  for (resources::UiLanguage language : languages) {
    const resources::UiTextTable& texts = resources::UiTexts(language);
    for (bool extended : {false, true})
      for (bool toggle : {false, true})
        for (int planes : {0, 2})
          for (int produced = 0; produced < 3; ++produced) {
            PortStatusInput in;
            in.layout = layout;
            in.id = {0xDE, 0xAD, 0x98, 0xD7, 0x94, 0xBE, 0x08};
            in.facts.extended = extended;
            in.facts.toggle = toggle;
            in.facts.planes = planes;
            in.facts.plane_limit = 2;
            in.facts.ce_count = 8;
            in.facts.capacity_sectors = 61440ull * 2048;
            in.facts.flash_name = u"H27UBG8T2BTR";
            in.facts.swap_code = produced != 0;
            in.facts.slc = produced == 2;
            if (produced == 2) in.facts.grade_text = u"GS12";
            out.push_back({"status", BuildPortStatusRecord(in, settings, texts)});
          }
    PortStatusInput none;
    none.layout = layout;
    none.facts.ce_count = 8;
    none.id = {0xDE, 0xAD, 0x98, 0xD7, 0x94, 0xBE, 0x08};
    out.push_back({"not found", BuildPortStatusRecord(none, settings, texts)});
  }
  return out;
}

// The result texts of a finished drive (every part of them switched on) and
// the failure forms, in English.
std::vector<Form> ResultForms(const _stDIDeroSetting& base) {
  std::vector<Form> out;
  _stDIDeroSetting settings = base;
  _stCapacitySetting& c = settings.CapacitySetting;
  c.ShowMPTime_MPed = c.ShowToggle_MPed = c.ShowBadBlockNumber_MPed = c.ShowSerialNumber_MPed = 1;
  for (bool engine : {false, true}) {
    jobs::ResultFacts f;
    f.engine_form = engine;
    f.toggle = true;
    f.planes_used = f.plane_capability = 2;
    f.bad_blocks = 123;
    f.total_blocks = 4096;
    f.capacity_sectors = 61440ull * 2048;
    f.serial = u"07A1B2C300000011";
    f.elapsed = u"00:12:34";
    _stShowMsgToPort r{};
    jobs::BuildResultRecord(12465, 0, settings, f, resources::UiLanguage::kEnglish, r);
    out.push_back({engine ? "engine result" : "result", r});
  }
  for (std::uint32_t code : {62552u, 62571u}) {
    _stShowMsgToPort r{};
    std::u16string text(resources::LoadStringText(code, resources::UiLanguage::kEnglish));
    device::SetMainText(r, device::FailureText(code, text, false, 123, 4096));
    out.push_back({"failure", r});
  }
  return out;
}

// Shows `form` on `port` through the window's own record handler and tells
// whether both statics hold their whole text.
void ExpectShownWhole(RunningStation& s, int port, const Form& form, const std::string& where) {
  _stShowMsgToPort r = form.record;
  r.Port = static_cast<std::uint8_t>(port);
  s.Send(s.show_msg, reinterpret_cast<platform::WParam>(&r), 0);
  auto* main = ui::Control<ui::CLabel>(s.dlg.get(), idc::kPortMain + port);
  auto* sub = ui::Control<ui::CLabel>(s.dlg.get(), idc::kPortSub + port);
  ASSERT_EQ(main->Text(), Main(form.record)) << where;
  EXPECT_TRUE(main->isVisibleTo(s.dlg.get())) << where;
  EXPECT_TRUE(main->FitsText(main->Text()))
      << where << " " << form.what << ": \"" << platform::ToUtf8(main->Text()) << "\" in "
      << main->width() << " x " << main->height() << " of " << main->font().family().toStdString();
  EXPECT_TRUE(sub->FitsText(sub->Text())) << where << " sub \"" << platform::ToUtf8(sub->Text()) << "\"";
}

TEST(BoardTexts, EveryPortTextFormFitsItsStaticInEachArrangement) {
  for (const Arrangement& a : kArrangements) {
    SCOPED_TRACE(a.name);
    RunningStation s(false);
    Arrange(s, a);
    ASSERT_TRUE(s.Start());
    ASSERT_EQ(s.dlg->board_ports(), a.ports);
    // The window fits its screen, with room for a title bar of 28 pixels.
    EXPECT_LE(s.dlg->width(), a.screen.width());
    EXPECT_LE(s.dlg->height() + 28, a.screen.height());
    const int last = a.ports - 1;
    for (int p : {0, last}) s.PlaceDrive(p);
    std::vector<Form> forms = StatusForms(a.layout, s.dlg->settings());
    {
      std::vector<Form> results = ResultForms(s.dlg->settings());
      forms.insert(forms.end(), results.begin(), results.end());
    }
    for (std::size_t i = 0; i < forms.size(); ++i)
      for (int p : {0, last}) ExpectShownWhole(s, p, forms[i], std::to_string(i) + " on port " + std::to_string(p));
    s.dlg->show();
    ui::testing::SaveTextPicture(s.dlg.get(), std::string("texts_") + a.name);
  }
}

TEST(BoardTexts, TheTopologyFormOfEveryStorageDeviceFits) {
  for (const Arrangement& a : kArrangements) {
    SCOPED_TRACE(a.name);
    RunningStation s(false);
    Arrange(s, a);
    s.services.settings_.DIDeroOption.bShowAllUSBStorageDev = 1;
    s.services.profile[u"DIDero/bShowAllUSBStorageDev"] = 1;
    s.services.profile[u"Other/DoNotShowNextTime"] = 1;
    ASSERT_TRUE(s.Start());
    s.PlaceDrive(0);
    PortStatusInput in;
    in.show_all = true;
    in.topology = u"0-0-3-3";
    ExpectShownWhole(s, 0, {"topology", BuildPortStatusRecord(in, s.dlg->settings(),
                                                              resources::UiTexts(resources::UiLanguage::kEnglish))},
                     "port 0");
  }
}

TEST(BoardTexts, TheSixCaptionsShowRightAfterStartUp) {
  for (const Arrangement& a : kArrangements) {
    SCOPED_TRACE(a.name);
    RunningStation s(false);
    Arrange(s, a);
    ASSERT_TRUE(s.Start());
    s.dlg->show();
    auto* group = ui::Control<QGroupBox>(s.dlg.get(), idc::kSettingGroup);
    ASSERT_NE(group, nullptr);
    EXPECT_TRUE(group->isVisible());
    EXPECT_EQ(group->title(), "Current Setting");
    const QRect inside = group->geometry();
    for (int k = 0; k < 6; ++k) {
      auto* label = ui::Control<ui::CLabel>(s.dlg.get(), idc::kSettingLabel + k);
      ASSERT_NE(label, nullptr);
      EXPECT_TRUE(label->isVisible()) << k;
      EXPECT_FALSE(label->Text().empty()) << k;
      EXPECT_TRUE(inside.contains(label->geometry())) << k;
      // The default settings' captions show whole.
      EXPECT_TRUE(label->FitsText(label->Text())) << k << " \"" << platform::ToUtf8(label->Text()) << "\"";
    }
    EXPECT_EQ(ui::Control<ui::CLabel>(s.dlg.get(), idc::kSettingLabel)->Text(),
              a.vendor_index == 1 && a.layout != StatusLayout::kCompact ? u"Partition : \nPublic"
                                                                         : u"Partition : Public");
    ui::testing::SaveTextPicture(s.dlg.get(), std::string("captions_") + a.name);
  }
}

}  // namespace
}  // namespace qv::window
