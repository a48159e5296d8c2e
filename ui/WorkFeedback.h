// What the window shows while a command works: the busy pointer, and a
// progress bar in the status bar for big files. Both undo themselves when
// they go out of scope, so every path of a command ends at rest.
#pragma once

#include <cstdint>

#include "Parts.h"

class QProgressBar;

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

class StatusProgress {
 public:
  // Shows `bar` once a report's total reaches `minTotal`; smaller work ends
  // before anyone could read a bar.
  StatusProgress(QProgressBar* bar, std::uint64_t minTotal);
  StatusProgress(const StatusProgress&) = delete;
  StatusProgress& operator=(const StatusProgress&) = delete;
  ~StatusProgress();

  void Report(std::uint64_t done, std::uint64_t total);
  // A hook for the core that calls Report; valid while this object lives.
  ProgressFn Hook();

 private:
  QProgressBar* bar_;
  std::uint64_t minTotal_;
  int percent_ = -1;
};

}  // namespace zerbilo::ui
