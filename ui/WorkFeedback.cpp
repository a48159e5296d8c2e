#include "WorkFeedback.h"

#include <QApplication>
#include <QCursor>
#include <QProgressBar>
#include <algorithm>

namespace zerbilo::ui {

void BusyPointer::On() {
  if (on_) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  on_ = true;
}

void BusyPointer::Off() {
  if (!on_) return;
  QApplication::restoreOverrideCursor();
  on_ = false;
}

StatusProgress::StatusProgress(QProgressBar* bar, std::uint64_t minTotal) : bar_(bar), minTotal_(minTotal) {}

StatusProgress::~StatusProgress() {
  if (bar_->isVisible()) bar_->hide();
}

void StatusProgress::Report(std::uint64_t done, std::uint64_t total) {
  if (total == 0 || total < minTotal_) return;
  const int percent = static_cast<int>(std::min<std::uint64_t>(done, total) * 100 / total);
  if (percent == percent_) return;  // redraw only when the figure changes
  percent_ = percent;
  bar_->setValue(percent);
  if (!bar_->isVisible()) bar_->show();
  // Draws the bar; the user's input waits until the command is done.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

ProgressFn StatusProgress::Hook() {
  return [this](std::uint64_t done, std::uint64_t total) { Report(done, total); };
}

}  // namespace zerbilo::ui
