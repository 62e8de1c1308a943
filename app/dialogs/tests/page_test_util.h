// The setting pages as the frame shows them, and the operator's hand on them.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>
#include <memory>

#include "resources/string_table.h"
#include "ui/controls.h"
#include "ui/prompts.h"

namespace dialogs_test {

// A page created as the frame creates it, in a host of the tab area's size at
// the page's place; shown once filled.
template <typename Page>
class PageHost {
 public:
  Page* Create(qv::ui::Prompts& prompts) {
    host_ = std::make_unique<QWidget>();
    host_->resize(700, 504);
    page_ = new Page;
    page_->setParent(host_.get());
    page_->move(2, 20);
    page_->OnCreatePage(prompts, qv::resources::UiLanguage::kEnglish);
    return page_;
  }
  void Show() { host_->show(); }
  QWidget* Host() const { return host_.get(); }
  Page* page() const { return page_; }

 private:
  std::unique_ptr<QWidget> host_;
  Page* page_ = nullptr;
};

template <typename T = QWidget>
T* Find(QWidget* page, int id) {
  T* w = qv::ui::Control<T>(page, id);
  EXPECT_NE(w, nullptr) << id;
  return w;
}

// A click on a check box's or radio's box (its free right part is no target),
// or on a push button's face.
inline void Press(QAbstractButton* b) {
  const bool box = qobject_cast<QPushButton*>(b) == nullptr;
  QTest::mouseClick(b, Qt::LeftButton, {}, box ? QPoint(6, b->height() / 2) : b->rect().center());
}

// Replaces an edit's text as the operator does: select all, type over it (an
// empty text: select all, delete).
inline void TypeOver(QLineEdit* e, const QString& text) {
  e->setFocus();
  QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
  if (text.isEmpty()) {
    QTest::keyClick(e, Qt::Key_Delete);
  } else {
    QTest::keyClicks(e, text);
  }
}

// Picks item `index` of a list with the keyboard, as the operator does.
inline void PickItem(QComboBox* c, int index) {
  c->setFocus();
  QTest::keyClick(c, Qt::Key_Home);
  for (int i = 0; i < index; ++i) QTest::keyClick(c, Qt::Key_Down);
  EXPECT_EQ(c->currentIndex(), index);
}

}  // namespace dialogs_test
