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

  // The x of the border on the frame's right, in the frame's own coordinates.
  int BorderRight() const { return width() - kBorder; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  static constexpr int kBorder = 2;  // an etched line: a dark one and a light one beside it
};

}  // namespace zerbilo::ui
