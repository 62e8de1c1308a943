// Picks an item of a drop-down list as the operator does: the list opened, the
// item clicked in its pop-up (one `activated`, for that item only).
#pragma once

#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QtTest/QTest>
#include <algorithm>

namespace dialogs_test {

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

}  // namespace dialogs_test
