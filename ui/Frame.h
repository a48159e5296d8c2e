// A frame as the design draws it: an etched border whose top line runs
// through the middle of the caption, children placed relative to the frame's
// own top-left corner. The caption is QGroupBox's title.
#pragma once

#include <QGroupBox>

namespace zerbilo::ui {

class Frame : public QGroupBox {
  Q_OBJECT

 public:
  using QGroupBox::QGroupBox;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace zerbilo::ui
