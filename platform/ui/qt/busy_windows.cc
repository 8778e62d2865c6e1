// The windows kept painting while the tool is busy, and deaf to input.

#include "platform/ui/qt/busy_windows.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QToolTip>

#include <algorithm>

namespace ui {

namespace {

// Hides the tooltip that shows now, at once.  QToolTip::hideText only
// starts a timer after which the tooltip is to go; its window is hidden
// here before anything else happens, so that no box comes up under it.
void HideToolTips() {
  QToolTip::hideText();
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->windowType() == Qt::ToolTip && window->isVisible()) window->hide();
  }
}

}  // namespace

BusyWindows::BusyWindows() {
  ++count_;
  if (qApp == nullptr) return;
  // A tooltip belongs to the pointer's rest that showed it, before the
  // work: left up, it would lie over the boxes the work shows until the
  // last is answered.
  HideToolTips();
  for (QWidget* window : QApplication::topLevelWidgets()) windows_.emplace_back(window);
  qApp->installEventFilter(this);
}

BusyWindows::~BusyWindows() {
  if (qApp != nullptr) {
    // The input that waits in the window system is taken now, while the
    // filter still drops it; else it would act as soon as the event loop
    // runs again.
    QCoreApplication::processEvents();
    qApp->removeEventFilter(this);
  }
  --count_;
}

void BusyWindows::KeepAlive() {
  if (qApp == nullptr) return;
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

bool BusyWindows::IsBusy(QObject* object) const {
  if (!object->isWidgetType()) return false;
  QWidget* window = static_cast<QWidget*>(object)->window();
  return std::any_of(windows_.begin(), windows_.end(),
                     [window](const QPointer<QWidget>& w) { return w == window; });
}

bool BusyWindows::eventFilter(QObject* watched, QEvent* event) {
  // Only widgets are filtered: the windows' own handling of the window
  // system (which widget holds the mouse, which has the focus) stays whole.
  // A tooltip, which Qt shows when the pointer has rested on a control,
  // counts as input: none shows while the work runs.
  const bool input = event->isInputEvent() || event->type() == QEvent::Shortcut ||
                     event->type() == QEvent::InputMethod || event->type() == QEvent::ToolTip;
  if (event->type() == QEvent::Close) {
    if (!IsBusy(watched)) return false;
    event->ignore();
    return true;
  }
  if (!input || !IsBusy(watched)) return false;
  // A key that would press a button through its access key is claimed for
  // the focused control, so that the shortcut is not tried; then the key
  // itself is dropped.
  if (event->type() == QEvent::ShortcutOverride) event->accept();
  return true;
}

}  // namespace ui
