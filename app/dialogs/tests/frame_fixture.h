// The MP setting frame of the page tests: the built-in pages with the ones a
// test hands in their place, opened over a record and shown.
#pragma once

#include <memory>

#include "dialogs/mp_setting_dlg.h"
#include "operator_actions.h"

namespace dialogs_test {

// Each page of `own` that is set takes the place of its built-in one.
inline std::unique_ptr<qv::dialogs::CMPSettingDlg> OpenFrameWith(_stDIDeroSetting& record,
                                                                 qv::ui::Prompts& prompts,
                                                                 qv::dialogs::MPSettingPages own) {
  constexpr auto kLanguage = qv::resources::UiLanguage::kEnglish;
  qv::dialogs::MPSettingPages pages = qv::dialogs::MakeStandInPages(prompts, kLanguage);
  auto take = [](auto*& built_in, auto* replacement) {
    if (replacement == nullptr) return;
    delete built_in;
    built_in = replacement;
  };
  take(pages.flash, own.flash);
  take(pages.partition, own.partition);
  take(pages.product, own.product);
  take(pages.capacity, own.capacity);
  take(pages.other, own.other);
  take(pages.remote, own.remote);
  auto frame = std::make_unique<qv::dialogs::CMPSettingDlg>(&record, prompts, kLanguage, nullptr, pages);
  frame->OnInitDialog();
  frame->show();
  return frame;
}

// A click on the frame's tab `tab`, and on its OK.
inline void ClickFrameTab(qv::dialogs::CMPSettingDlg& frame, int tab) { ClickTab(frame.TabControl(), tab); }
inline void ClickFrameOk(qv::dialogs::CMPSettingDlg& frame) {
  QTest::mouseClick(qv::ui::FindControl(&frame, 2002), Qt::LeftButton);
}

}  // namespace dialogs_test
