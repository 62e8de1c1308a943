// The setting pages as the frame shows them, and the operator's hand on them.
#pragma once

#include <gtest/gtest.h>

#include <QComboBox>
#include <QtTest/QTest>
#include <memory>

#include "operator_actions.h"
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

// Picks item `index` of a list with the keyboard, as the operator does.
inline void PickItemWithKeys(QComboBox* c, int index) {
  c->setFocus();
  QTest::keyClick(c, Qt::Key_Home);
  for (int i = 0; i < index; ++i) QTest::keyClick(c, Qt::Key_Down);
  EXPECT_EQ(c->currentIndex(), index);
}

}  // namespace dialogs_test
