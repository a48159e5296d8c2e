// What the window shows while a command works: the busy pointer, and for
// work that lasts, its progress and a 中止 button in the status bar. The
// work runs on a thread of its own, so the window keeps being drawn and can
// be moved; input to the program's windows waits meanwhile, but for the 中止
// button and Esc, which ask the work to stop. Everything undoes itself when
// the command's objects go out of scope, so every path of a command ends at
// rest.
#pragma once

#include <QObject>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>

#include "Progress.h"
#include "Status.h"

class QProgressBar;
class QPushButton;

namespace zerbilo::ui {

class BusyPointer {
 public:
  BusyPointer() = default;
  BusyPointer(const BusyPointer&) = delete;
  BusyPointer& operator=(const BusyPointer&) = delete;
  ~BusyPointer() { Off(); }

  void On();   // the busy pointer, until Off
  void Off();  // back to the default pointer

 private:
  bool on_ = false;
};

class LongWork : public QObject {
  Q_OBJECT

 public:
  // `bar` and `stop` live in the status bar and are hidden at rest.
  LongWork(QProgressBar* bar, QPushButton* stop, QObject* parent = nullptr);

  // After this long, the progress and the 中止 button show.
  static constexpr int kShowAfterMs = 500;

  // Runs work(progress, stop) on a thread of its own and returns once it has
  // ended; an exception it throws comes out here. The progress hook may be
  // called from any thread.
  void Run(const std::function<void(const ProgressFn&, const StopFlag*)>& work);
  bool Running() const { return running_; }
  // Asks the work under way to stop (the 中止 button and Esc).
  void Stop() { stop_ = true; }
  // Called when input is held back while the work runs (a click, a key, a
  // shortcut, a file dragged in), so the window can say why nothing happens.
  void OnHeldInput(std::function<void()> told) { heldInput_ = std::move(told); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QProgressBar* bar_;
  QPushButton* stopButton_;
  bool running_ = false;
  std::function<void()> heldInput_;
  StopFlag stop_{false};
  std::atomic<std::uint64_t> done_{0}, total_{0};
};

}  // namespace zerbilo::ui
