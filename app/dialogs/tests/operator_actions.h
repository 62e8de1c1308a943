// What the dialog tests do as the operator: find a control by its id, click
// it, pick a list item, and read back the message boxes shown.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QTabBar>
#include <QRadioButton>
#include <QtTest/QTest>
#include <algorithm>
#include <string>
#include <vector>

#include "ui/controls.h"
#include "ui/prompts.h"

namespace dialogs_test {

// The control `id` under `root`; a test failure when there is none.
inline QWidget* ControlOf(QWidget* root, int id) {
  QWidget* w = qv::ui::FindControl(root, id);
  EXPECT_NE(w, nullptr) << id;
  return w;
}

// A mouse click where the operator clicks: a check box or radio button on its
// box, anything else in its middle.
inline void ClickControl(QWidget* w) {
  if (qobject_cast<QCheckBox*>(w) != nullptr || qobject_cast<QRadioButton*>(w) != nullptr) {
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(7, w->height() / 2));
  } else {
    QTest::mouseClick(w, Qt::LeftButton);
  }
}

// The message boxes shown so far, each as "caption|text".
inline std::vector<std::u16string> MessagesShown(const qv::ui::ScriptedPrompts& prompts) {
  std::vector<std::u16string> out;
  for (const qv::ui::Prompt& p : prompts.Shown()) {
    if (p.kind == qv::ui::PromptKind::kMessage) out.push_back(p.caption + u"|" + p.text);
  }
  return out;
}

// Picks an item of a drop-down list: the list opened, the item clicked in its
// pop-up (one `activated`, for that item only).
inline bool PickItem(QComboBox* list, int position) {
  if (list == nullptr || !list->isEnabled() || position < 0 || position >= list->count())
    return false;
  list->showPopup();
  QCoreApplication::processEvents();
  QAbstractItemView* view = list->view();
  const QRect item = view->visualRect(list->model()->index(position, list->modelColumn()));
  // The item's rectangle may be wider than a narrow list's pop-up: click inside both.
  const QPoint at(std::min(item.center().x(), view->viewport()->width() / 2), item.center().y());
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
  QCoreApplication::processEvents();
  return list->currentIndex() == position;
}

// Replaces an edit's text as the operator does: select all, type over it (an
// empty text: select all, delete).
inline void TypeOver(QLineEdit* edit, const QString& text) {
  edit->setFocus();
  QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
  if (text.isEmpty()) {
    QTest::keyClick(edit, Qt::Key_Delete);
  } else {
    QTest::keyClicks(edit, text);
  }
}

// A click on tab `tab` of a tab strip.
inline void ClickTab(QTabBar* bar, int tab) {
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(tab).center());
}

// The message boxes shown since the last call, each as "caption|text".
class NewMessages {
 public:
  explicit NewMessages(const qv::ui::ScriptedPrompts& prompts) : prompts_(prompts) {}
  std::vector<std::u16string> operator()() {
    std::vector<std::u16string> all = MessagesShown(prompts_);
    std::vector<std::u16string> recent(all.begin() + static_cast<long>(seen_), all.end());
    seen_ = all.size();
    return recent;
  }

 private:
  const qv::ui::ScriptedPrompts& prompts_;
  std::size_t seen_ = 0;
};

}  // namespace dialogs_test
