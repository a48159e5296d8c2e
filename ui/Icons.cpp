/*
 * Draws the program's pictures with QPainter at each call, so no image file has to be found at run
 * time. MainIcon gathers two sizes of one drawing, while WarningImage has a single fixed size.
 */
#include "Icons.h"

#include <QPainter>
#include <QPolygonF>

namespace zerbilo::ui {

namespace {

// Colours of the classic 16-colour palette.
const QColor kBlack(0, 0, 0);
const QColor kWhite(255, 255, 255);
const QColor kNavy(0, 0, 128);
const QColor kSilver(192, 192, 192);
const QColor kGrey(128, 128, 128);
const QColor kYellow(255, 255, 0);
const QColor kRed(255, 0, 0);

}  // namespace

QPixmap MainIconImage(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  // All coordinates below are in a grid of 32 units; size 16 scales them by 0.5.
  p.scale(size / 32.0, size / 32.0);
  // The sheet.
  p.setPen(QPen(kBlack, 1));
  p.setBrush(kWhite);
  p.drawRect(QRectF(4.5, 2.5, 23, 27));
  // Its rows: the kept ones dark and full, the dropped ones short and pale.
  for (int row = 0; row < 6; ++row) {
    // Rows start at 5, 9, up to 25; the last bar ends at 27, inside the sheet's lower edge at
    // 29.5.
    const qreal y = 5 + row * 4;
    if (row % 2 == 0) {
      p.fillRect(QRectF(7, y, 18, 2.5), kNavy);
    } else {
      p.fillRect(QRectF(7, y + 0.5, 18, 1.5), kSilver);
      p.setPen(QPen(kRed, 1.5));
      p.drawLine(QPointF(7, y + 1.25), QPointF(25, y + 1.25));
    }
  }
  return pixmap;
}

QIcon MainIcon() {
  QIcon icon;
  icon.addPixmap(MainIconImage(32));
  icon.addPixmap(MainIconImage(16));
  return icon;
}

QPixmap WarningImage() {
  QPixmap pixmap(32, 32);
  pixmap.fill(kSilver);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QPolygonF triangle{QPointF(16, 2), QPointF(30.5, 29), QPointF(1.5, 29)};
  p.setPen(QPen(kBlack, 1.5));
  p.setBrush(kYellow);
  p.drawPolygon(triangle);
  // The outline pen would otherwise thicken the exclamation mark by 0.75 on each side.
  p.setPen(Qt::NoPen);
  p.setBrush(kBlack);
  p.drawRoundedRect(QRectF(14.5, 10, 3, 11), 1.2, 1.2);
  p.drawEllipse(QRectF(14.3, 23, 3.4, 3.4));
  p.setPen(QPen(kGrey, 1));
  p.drawLine(QPointF(2.5, 30), QPointF(30, 30));
  return pixmap;
}

}  // namespace zerbilo::ui
