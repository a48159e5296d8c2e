/*
 * Keeps the window alive while a command works. Run starts the work on a second thread and spins a
 * local event loop on the calling one, so painting goes on while an application-wide event filter
 * holds input back. The worker reports through atomics that a timer reads, and is asked to stop
 * through a flag; Run still waits until the work has ended by itself.
 */
#include "WorkFeedback.h"

#include <QApplication>
#include <QCursor>
#include <QEventLoop>
#include <QKeyEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <thread>

namespace zerbilo::ui {

void BusyPointer::On() {
  // Override cursors stack in Qt, so on_ keeps one set matched by one restore even when On or Off
  // is called twice.
  if (on_) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  on_ = true;
}

void BusyPointer::Off() {
  if (!on_) return;
  QApplication::restoreOverrideCursor();
  on_ = false;
}

LongWork::LongWork(QProgressBar* bar, QPushButton* stop, QObject* parent)
    : QObject(parent), bar_(bar), stopButton_(stop) {
  connect(stopButton_, &QPushButton::clicked, this, [this] { Stop(); });
}

void LongWork::Run(const std::function<void(const ProgressFn&, const StopFlag*)>& work) {
  stop_ = false;
  done_ = 0;
  total_ = 0;
  running_ = true;
  std::exception_ptr failure;
  QEventLoop loop;
  const ProgressFn progress = [this](std::uint64_t done, std::uint64_t total) {
    done_.store(done, std::memory_order_relaxed);
    total_.store(total, std::memory_order_relaxed);
  };
  std::thread worker([&] {
    try {
      work(progress, &stop_);
    } catch (...) {
      // An exception leaving a thread function would terminate the program, so it is carried over
      // to Run's thread.
      failure = std::current_exception();
    }
    // Queued, so the quit runs in the loop's own thread; if the work ends before exec starts, it
    // waits there instead of being lost.
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  // The progress shows once the work lasts; it is redrawn as it moves.
  QTimer show, redraw;
  show.setSingleShot(true);
  connect(&show, &QTimer::timeout, this, [this] {
    bar_->setValue(0);
    bar_->show();
    stopButton_->show();
  });
  connect(&redraw, &QTimer::timeout, this, [this] {
    // The two values are stored separately, so a read may mix two reports; the clamp keeps the bar
    // within 100. 30 of 120 shows 25, and a total of 0 leaves the bar alone.
    const std::uint64_t total = total_.load(), done = std::min(done_.load(), total);
    if (total > 0) bar_->setValue(int(done * 100 / total));
  });
  show.start(kShowAfterMs);
  redraw.start(100);
  qApp->installEventFilter(this);
  loop.exec();
  // The worker uses locals of this function and writes failure, so it must have ended before
  // either is touched.
  worker.join();
  qApp->removeEventFilter(this);
  bar_->hide();
  stopButton_->hide();
  running_ = false;
  if (failure) std::rethrow_exception(failure);
}

bool LongWork::eventFilter(QObject* watched, QEvent* event) {
  const auto held = [this] {
    if (heldInput_) heldInput_();
    return true;
  };
  switch (event->type()) {
    case QEvent::KeyPress:
      if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        Stop();
        return true;
      }
      return held();
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
      // The 中止 button takes its clicks; the rest of the windows wait.
      if (watched == stopButton_) return false;
      return held();
    case QEvent::Shortcut:
    case QEvent::DragEnter: return held();
    // The button needs its release as well as its press to make a click.
    case QEvent::MouseButtonRelease: return watched != stopButton_;
    case QEvent::KeyRelease:
    case QEvent::Wheel:
    case QEvent::ShortcutOverride:
    case QEvent::Drop:
    case QEvent::DragMove: return true;
    default: return false;
  }
}

}  // namespace zerbilo::ui
