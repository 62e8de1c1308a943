#include "dialogs/mp_setting_dlg.h"

#include <QApplication>
#include <QKeyEvent>
#include <QSignalBlocker>
#include <QTimer>
#include <filesystem>

#include "dialogs/capacity_page.h"
#include "dialogs/chip_setting_page.h"
#include "dialogs/mp_setting_rules.h"
#include "dialogs/other_setting_page.h"
#include "dialogs/partition_page.h"
#include "dialogs/product_info_page.h"
#include "dialogs/remote_io_page.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "settings/serial_state.h"
#include "settings/settings_file.h"
#include "shared/window_messages.h"
#include "ui/qt_text.h"

namespace qv::dialogs {

namespace {

constexpr int kIdTab = 6223;
constexpr int kIdImport = 2003;
constexpr int kIdExport = 2004;
constexpr int kIdOkButton = 2002;
constexpr int kIdCancelButton = 2001;
constexpr int kTabTexts[kMPSettingTabCount] = {51000, 51001, 51002, 51003, 51082, 51119};
constexpr int kTabStripHeight = 20;
// Dialog units of template 6222 in pixels (a unit is 1.5 pixels at the usual font).
int Px(int units) { return units * 3 / 2; }

bool HasExtension(std::u16string_view path) {
  std::size_t slash = path.find_last_of(u"\\/");
  std::size_t dot = path.find_last_of(u'.');
  return dot != std::u16string_view::npos && (slash == std::u16string_view::npos || dot > slash);
}

}  // namespace

MPSettingPages MakeStandInPages(ui::Prompts& prompts, resources::UiLanguage language) {
  return {new CChipSetting(prompts, language), new CPartitionPage, new CProductInfoPage,
          new CCapacity(prompts, language), new COtherSetting(prompts, language), new CRemoteIOPage};
}

CMPSettingDlg::CMPSettingDlg(_stDIDeroSetting* setting, ui::Prompts& prompts,
                             resources::UiLanguage language, QWidget* parent, MPSettingPages pages)
    : ui::Dialog(parent), pSetting(setting), prompts_(prompts), language_(language) {
  if (pages.flash == nullptr) pages = MakeStandInPages(prompts, language);
  pages_ = {pages.flash, pages.partition, pages.product, pages.capacity, pages.other, pages.remote};
  setFixedSize(Px(481), Px(371));
  tab_area_ = new QWidget(this);
  tab_area_->setGeometry(Px(7), Px(7), Px(467), Px(336));
  ui::SetControlId(tab_area_, kIdTab);
  tab_ = new QTabBar(tab_area_);
  // Every tab stays in view, its text shortened when the strip is too narrow.
  tab_->setUsesScrollButtons(false);
  tab_->setElideMode(Qt::ElideRight);
  tab_->setDrawBase(true);
  QFont small = tab_->font();
  small.setPointSizeF(small.pointSizeF() * 0.85);  // the template's smaller dialog font
  tab_->setFont(small);
  auto button = [this](int id, int x) {
    auto* b = new QPushButton(this);
    b->setGeometry(Px(x), Px(350), Px(50), Px(14));
    ui::SetControlId(b, id);
    return b;
  };
  import_ = button(kIdImport, 7);
  export_ = button(kIdExport, 63);
  ok_ = button(kIdOkButton, 368);
  cancel_ = button(kIdCancelButton, 424);
  connect(import_, &QAbstractButton::clicked, this, [this] { OnBnClickedImport(); });
  connect(export_, &QAbstractButton::clicked, this, [this] { OnBnClickedExport(); });
  connect(ok_, &QAbstractButton::clicked, this, [this] { OnOK(); });
  connect(cancel_, &QAbstractButton::clicked, this, [this] { OnCancel(); });
  connect(tab_, &QTabBar::currentChanged, this, [this](int) {
    OnSelChanging();
    OnSelChange();
  });
  // Enter anywhere outside the pages (the tab strip too) is OK with its collect.
  ok_->setDefault(true);
  // Enter in a page reaches OK through the registered message, posted to a
  // window of the frame, so that OK runs after the key event has returned.
  ok_message_ = platform::RegisterWindowMessage(UWM_CLICK_MPSETTINGDLG_OK_MSG_NAME);
  hwnd_ = platform::CreateWindow(u"CMPSettingDlg", u"", [this](platform::Hwnd h, std::uint32_t m,
                                                              platform::WParam w, platform::LParam l) {
    if (m == ok_message_ && ok_message_ != 0) {
      // An Enter whose message arrives after the dialog ended collects nothing.
      if (isVisible()) OnOK();
      return platform::LResult{0};
    }
    return platform::DefWindowProc(h, m, w, l);
  });
}

CMPSettingDlg::~CMPSettingDlg() {
  qApp->removeEventFilter(this);
  if (hwnd_ != 0) platform::DestroyWindow(hwnd_);
  // Pages go in reverse order, the remote link page first.
  for (int i = kMPSettingTabCount - 1; i >= 0; --i) {
    delete pages_[i];
    pages_[i] = nullptr;
  }
}

std::u16string CMPSettingDlg::Text(int id) const {
  return std::u16string(resources::LoadStringText(static_cast<std::uint32_t>(id), language_));
}

void CMPSettingDlg::Message(std::u16string_view text) {
  prompts_.MessageBox(this, text, u"QV520DIDero", ui::Buttons::kOk);
}

int CMPSettingDlg::DoModal() {
  if (!initialised_ && !OnInitDialog()) return -1;
  return exec();
}

bool CMPSettingDlg::OnInitDialog() {
  initialised_ = true;
  // 1. Button captions.
  import_->setText(ui::ToQ(Text(50013)));
  export_->setText(ui::ToQ(Text(50014)));
  ok_->setText(ui::ToQ(Text(50005)));
  cancel_->setText(ui::ToQ(Text(50006)));
  // 2. The six tabs.
  {
    QSignalBlocker block(tab_);
    for (int i = 0; i < kMPSettingTabCount; ++i) tab_->addTab(ui::ToQ(Text(kTabTexts[i])));
  }
  tab_->setGeometry(0, 0, tab_area_->width(), std::max(kTabStripHeight, tab_->sizeHint().height()));
  // 3. The pages, hidden children of the tab control.
  for (CMPSettingPage* page : pages_) {
    page->setParent(tab_area_);
    page->hide();
    ui::SetControlId(page, page->TemplateId());
    page->OnCreatePage(prompts_, language_);
  }
  // 4. The first page.
  const bool update_information = pSetting->DIDeroOption.ActionItem == 1;
  {
    QSignalBlocker block(tab_);
    tab_->setCurrentIndex(update_information ? 2 : 0);
  }
  shown_tab_ = tab_->currentIndex();
  for (int i = 0; i < kMPSettingTabCount; ++i) ShowPage(i, i == shown_tab_);
  // 5. The backup of the nine blocks.
  stSettingBackup = std::make_unique<_stDIDeroSetting>();
  settings::CopySettingBlocks(*stSettingBackup, *pSetting);
  // 6.
  nCurrentTab = -1;
  bTabChangeAllowed = 1;
  nLeavingTab = 0;
  // 7. Title.
  setWindowTitle(ui::ToQ(Text(51197)));
  // 8. Fill every page once.
  FillAllPages();
  // Keys in the pages, wherever the focus is.
  qApp->installEventFilter(this);
  // 9. The bin grade table before the frame is visible.
  if (pSetting->CapacitySetting.Type == 2) static_cast<CCapacityPage*>(pages_[3])->RunBinGradeTable();
  return true;
}

void CMPSettingDlg::ShowPage(int tab, bool shown) {
  CMPSettingPage* page = pages_[tab];
  page->move(2, kTabStripHeight);
  page->setVisible(shown);
}

void CMPSettingDlg::FillAllPages() {
  for (CMPSettingPage* page : pages_) page->FillFromRecord(*pSetting);
}

void CMPSettingDlg::SelectTab(int tab) {
  QSignalBlocker block(tab_);
  tab_->setCurrentIndex(tab);
  shown_tab_ = tab;
}

void CMPSettingDlg::OnSelChanging() {
  // The tab bar has already moved: the tab being left is the one it showed.
  nLeavingTab = shown_tab_;
  if (nLeavingTab == 2) return;  // no check: the last result stands
  // The page's data exchange first: a box it refuses has shown its prompt and
  // keeps the page in view, as a failed check does.
  CMPSettingPage* page = pages_[nLeavingTab];
  const bool taken = nLeavingTab == 5 ? static_cast<CRemoteIO*>(page)->CheckLeave() : page->UpdateData(true);
  int failed = 0;
  if (taken) {
    switch (nLeavingTab) {
      case 0: failed = CheckFlashLeave(static_cast<CChipSettingPage*>(page)->LeaveValues()); break;
      case 3: failed = CheckCapacityLeave(static_cast<CCapacityPage*>(page)->LeaveValues()); break;
      case 4: failed = CheckOtherLeave(static_cast<COtherSettingPage*>(page)->LeaveValues()); break;
      default: break;
    }
  }
  if (failed != 0) Message(Text(failed));
  bTabChangeAllowed = taken && failed == 0 ? 1 : 0;
}

void CMPSettingDlg::OnSelChange() {
  if (bTabChangeAllowed == 0) {
    SelectTab(nLeavingTab);
    return;
  }
  const int c = tab_->currentIndex();
  PageSwitch s = SwitchPages(pSetting->DIDeroOption.ActionItem == 1, c, nCurrentTab);
  for (int i = 0; i < kMPSettingTabCount; ++i) {
    if (s.pages[i] >= 0) ShowPage(i, s.pages[i] == 1);
  }
  if (s.select >= 0) SelectTab(s.select);
  shown_tab_ = tab_->currentIndex();
  nCurrentTab = tab_->currentIndex();
}

bool CMPSettingDlg::CollectAllPages() {
  for (int tab = 0; tab < kMPSettingTabCount; ++tab) {
    if (pages_[tab]->CollectIntoRecord(*pSetting) < 0) {
      ShowRefusingPage(tab);
      return false;
    }
    if (tab == 2) collected_counters_ = settings::GetSerialCounters(*pSetting);
  }
  return true;
}

void CMPSettingDlg::ShowRefusingPage(int tab) {
  // "Update Information" reaches only the partition and product pages.
  if (tab == shown_tab_ || (pSetting->DIDeroOption.ActionItem == 1 && tab != 1 && tab != 2)) return;
  for (int i = 0; i < kMPSettingTabCount; ++i) ShowPage(i, i == tab);
  SelectTab(tab);
  nCurrentTab = tab;
  bTabChangeAllowed = 1;
}

void CMPSettingDlg::OnOK() {
  if (!CollectAllPages()) return;
  done(ui::kIdOk);
}

void CMPSettingDlg::OnCancel() {
  if (stSettingBackup) {
    RestoreSettingBlocks(*pSetting, *stSettingBackup,
                         collected_counters_ ? &*collected_counters_ : nullptr);
  }
  done(ui::kIdCancel);
}

void CMPSettingDlg::OnBnClickedImport() {
  std::optional<std::u16string> chosen = prompts_.OpenFile(this, {}, u"*.ini");
  if (!chosen || chosen->empty()) return;
  std::u16string path = platform::WindowsPath(platform::NativePath(*chosen));
  // A file the settings layer refuses changes nothing and keeps the dialog open.
  if (!settings::ImportSettings(*pSetting, pSetting->QCSetting, path)) {
    Message(u"Import Setting Fail");
    return;
  }
  platform::CopyToField(pSetting->DIDeroOption.ImportIniFilePath,
                        std::size(pSetting->DIDeroOption.ImportIniFilePath), path);
  Message(Text(51106));
  done(ui::kIdImported);
}

void CMPSettingDlg::OnBnClickedExport() {
  std::optional<std::u16string> chosen = prompts_.SaveFile(this, {}, u"*.ini");
  if (!chosen || chosen->empty()) return;
  std::u16string path = platform::WindowsPath(platform::NativePath(*chosen));
  if (!HasExtension(path)) path += u".ini";
  if (!CollectAllPages()) return;
  // The settings layer replaces the file as a whole: an old one stays whole when
  // the new one cannot be written.
  if (!settings::ExportSettings(*pSetting, path)) {
    Message(u"Export Setting Fail: the file cannot be written.");
  }
}

bool CMPSettingDlg::PageHolds(QObject* object) const {
  auto* widget = qobject_cast<QWidget*>(object);
  if (widget == nullptr) return false;
  for (CMPSettingPage* page : pages_) {
    if (page == widget || page->isAncestorOf(widget)) return true;
  }
  return false;
}

bool CMPSettingDlg::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return ui::Dialog::eventFilter(watched, event);
  auto* target = qobject_cast<QWidget*>(watched);
  auto* step = static_cast<QKeyEvent*>(event);
  // Ctrl+Tab and Ctrl+Shift+Tab step through the tabs as the tab control does.
  if (target != nullptr && (target == this || isAncestorOf(target)) &&
      (step->modifiers() & Qt::ControlModifier) &&
      (step->key() == Qt::Key_Tab || step->key() == Qt::Key_Backtab)) {
    const bool back = step->key() == Qt::Key_Backtab || (step->modifiers() & Qt::ShiftModifier);
    const int n = kMPSettingTabCount;
    tab_->setCurrentIndex((tab_->currentIndex() + (back ? n - 1 : 1)) % n);
    return true;
  }
  if (PageHolds(watched)) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      if (hwnd_ != 0 && ok_message_ != 0) {
        platform::PostMessage(hwnd_, ok_message_, 0, 0);
      } else {
        QTimer::singleShot(0, this, [this] {
          if (isVisible()) OnOK();
        });
      }
      return true;
    }
    if (key->key() == Qt::Key_Escape) return true;
  }
  return ui::Dialog::eventFilter(watched, event);
}

}  // namespace qv::dialogs
