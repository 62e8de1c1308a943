// Helpers of the Qt tests: run the event loop until a condition holds, and save
// a widget's picture in the build's test-output folder.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QString>
#include <QWidget>
#include <functional>
#include <string>

#include "hang_limit.h"

namespace qv::ui::testing {

// Processes events until `done` holds or `limit_ms` of real time passed (by
// default a limit that only catches a hang).
inline bool SpinUntil(const std::function<bool()>& done,
                      int limit_ms = static_cast<int>(platform::testing::kHangLimit.count())) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > limit_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// A key pressed and released on `widget`, as the operator does.
inline void KeyClick(QWidget* widget, Qt::Key key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &press);
  QCoreApplication::sendEvent(widget, &release);
}

inline void DoubleClick(QWidget* widget) {
  QPointF at(widget->width() / 2.0, widget->height() / 2.0);
  QMouseEvent e(QEvent::MouseButtonDblClick, at, widget->mapToGlobal(at), Qt::LeftButton,
                Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &e);
}

inline QString SavePicture(QWidget* widget, const std::string& name) {
  QDir().mkpath(QV_TEST_OUTPUT_DIR);
  QString path = QString(QV_TEST_OUTPUT_DIR) + "/" + QString::fromStdString(name) + ".png";
  widget->grab().save(path);
  return path;
}

// A picture of a window with text controls; none under ThreadSanitizer, where
// the image writer's own pooled threads (uninstrumented) read as races.
inline void SaveTextPicture(QWidget* widget, const std::string& name) {
#if !defined(__SANITIZE_THREAD__)
  SavePicture(widget, name);
#else
  (void)widget;
  (void)name;
#endif
}

}  // namespace qv::ui::testing
