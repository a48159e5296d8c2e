// pls_value, the interval error window: a modeless window with no owner that
// asks for a whole interval of 2 or more. "確認" or the close box closes and
// discards it; the next showing builds it afresh.
#pragma once

#include <QWidget>

namespace zerbilo::ui {

class PlsValue : public QWidget {
  Q_OBJECT

 public:
  PlsValue();
};

}  // namespace zerbilo::ui
