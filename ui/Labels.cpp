#include "Labels.h"

#include <QPainter>
#include <QTextOption>

namespace zerbilo::ui {

void PathLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QTextOption option(Qt::AlignLeft | Qt::AlignTop);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  painter.setPen(palette().color(QPalette::WindowText));
  painter.drawText(QRectF(contentsRect()), text(), option);
}

void NumberLabel::SetNumber(const QString& text) {
  setText(text);
  setToolTip(text);
}

QString NumberLabel::Shown() const { return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width()); }

void NumberLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::WindowText));
  painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignTop, Shown());
}

}  // namespace zerbilo::ui
