// Design units of the window layout. Every position and size of the design is
// in twips, 1440 to the inch; on screen they become pixels at the screen's
// logical DPI (15 twips a pixel at 96 DPI), rounded to the nearest pixel.
#pragma once

#include <QRect>
#include <QWidget>
#include <QtMath>

namespace zerbilo::ui {

// A rectangle in twips, relative to the client area of its container.
struct TwipsRect {
  int left, top, width, height;
};

inline int TwipsToPixels(int twips, qreal dpi) { return qRound(twips * dpi / 1440.0); }

inline QRect ToPixels(const TwipsRect& r, qreal dpiX, qreal dpiY) {
  return {TwipsToPixels(r.left, dpiX), TwipsToPixels(r.top, dpiY), TwipsToPixels(r.width, dpiX),
          TwipsToPixels(r.height, dpiY)};
}

// Places `w` at its design rectangle, measured at the widget's own DPI.
inline void PlaceInTwips(QWidget* w, const TwipsRect& r) {
  w->setGeometry(ToPixels(r, w->logicalDpiX(), w->logicalDpiY()));
}

}  // namespace zerbilo::ui
