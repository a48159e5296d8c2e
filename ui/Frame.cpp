/*
 * Paints the group box itself instead of leaving it to the widget style: border first, caption
 * last.
 */
#include "Frame.h"

#include <QPainter>

namespace zerbilo::ui {

void Frame::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QFontMetrics metrics(font());
  const int top = metrics.height() / 2;
  // The right and bottom edges stay kBorder short, leaving room for the light copy drawn one pixel
  // further on.
  const QRect box = rect().adjusted(0, top, -kBorder, -kBorder);
  p.setPen(palette().color(QPalette::Mid));
  p.drawRect(box);
  p.setPen(palette().color(QPalette::Light));
  p.drawRect(box.translated(1, 1));
  const QString caption = title();
  if (caption.isEmpty()) return;
  const QRect captionRect(6, 0, metrics.horizontalAdvance(caption) + 4, metrics.height());
  p.fillRect(captionRect, palette().window());
  p.setPen(palette().color(QPalette::WindowText));
  p.drawText(captionRect, Qt::AlignCenter, caption);
}

}  // namespace zerbilo::ui
