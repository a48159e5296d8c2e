// A path label measures and draws the same wrapped layout, so what fits is
// what shows. A number label keeps its design rectangle until a number needs
// more, and goes back to it for a number that does not.
#include "Labels.h"

#include <QPainter>
#include <QTextLayout>
#include <QtMath>
#include <algorithm>

namespace zerbilo::ui {

namespace {

const QString kGap = QStringLiteral("…");
// The smallest a file name is drawn in, and the steps down to it.
constexpr qreal kSmallestNamePoints = 4;
constexpr qreal kNameStep = 0.25;
constexpr QChar kSeparator = u'/';

// Lays `layout` out in lines of `width`, wrapped at word boundaries (after a
// "/" in a path) or, where a word is too long, anywhere; returns its height.
qreal LayOutWrapped(QTextLayout& layout, int width) {
  QTextOption option(Qt::AlignLeft | Qt::AlignTop);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  qreal y = 0;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    line.setPosition(QPointF(0, y));
    y += line.height();
  }
  layout.endLayout();
  return y;
}

// The largest k from 0 to `most` for which fits(k) holds, or -1; fits must
// hold for every k below one for which it holds.
template <class Fits>
int MostThatFits(int most, const Fits& fits) {
  int lo = -1, hi = most;
  while (lo < hi) {
    const int mid = lo + (hi - lo + 1) / 2;
    if (fits(mid)) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return lo;
}

}  // namespace

int WrappedHeight(const QString& text, const QFont& font, int width) {
  QTextLayout layout(text, font);
  return qCeil(LayOutWrapped(layout, width));
}

QString FitPath(const QString& path, const QFont& font, const QSize& box) {
  const auto fits = [&](const QString& text) { return WrappedHeight(text, font, box.width()) <= box.height(); };
  if (fits(path)) return path;

  const qsizetype slash = path.lastIndexOf(kSeparator);
  const QString name = path.mid(slash + 1);
  if (slash >= 0) {
    // "/home/u/data" gives "", "home", "u", "data": the head is the root and
    // its first folder, "/home"; the tail is as many of the last folders as fit.
    const QStringList folders = path.left(slash).split(kSeparator);
    const int head = folders.size() > 1 && folders[0].isEmpty() ? 2 : 1;
    const int rest = int(folders.size()) - head;
    const auto shortened = [&](const QString& start, int kept) {
      QStringList parts{start, kGap};
      parts += folders.mid(folders.size() - kept);
      parts += name;
      return parts.join(kSeparator);
    };
    const QString headText = folders.mid(0, head).join(kSeparator);
    if (rest > 0) {
      const int kept = MostThatFits(rest - 1, [&](int k) { return fits(shortened(headText, k)); });
      if (kept >= 0) return shortened(headText, kept);
    }
    // Even the head does not fit beside the name: only the last folders.
    const int kept = MostThatFits(rest, [&](int k) { return fits(shortened(QString(), k).mid(1)); });
    if (kept >= 0) return shortened(QString(), kept).mid(1);
  }

  // The name alone needs more lines than there are: it stays whole, and the
  // label draws it in a smaller font (PathLabel::Fit).
  return slash >= 0 ? kGap + kSeparator + name : name;
}

void PathLabel::SetPath(const QString& path) {
  setText(path);
  setToolTip(path);
  Fit();
}

void PathLabel::KeepAbove(int y) {
  keepAbove_ = y;
  Fit();
}

QSize PathLabel::Room() const {
  QSize room = contentsRect().size();
  if (keepAbove_ >= 0) room.setHeight(std::min(room.height(), keepAbove_ - y() - contentsRect().top()));
  return room;
}

void PathLabel::Fit() {
  // A smaller font only for a file name that needs more lines than the box
  // has in the label's own: the name itself is never shortened.
  const QSize room = Room();
  shownFont_ = font();
  shown_ = FitPath(text(), shownFont_, room);
  for (qreal points = shownFont_.pointSizeF() - kNameStep;
       points >= kSmallestNamePoints && WrappedHeight(shown_, shownFont_, room.width()) > room.height();
       points -= kNameStep) {
    shownFont_.setPointSizeF(points);
    shown_ = FitPath(text(), shownFont_, room);
  }
  update();
}

void PathLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  Fit();
}

void PathLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::WindowText));
  QTextLayout layout(shown_, shownFont_);
  LayOutWrapped(layout, contentsRect().width());
  painter.setClipRect(QRect(contentsRect().topLeft(), Room()));
  layout.draw(&painter, contentsRect().topLeft());
}

namespace {

// Below this a number would no longer be readable at all; the label still
// shows every digit.
constexpr qreal kSmallestPoints = 1;
constexpr qreal kPointStep = 0.25;
// Between a number and what stands to its right.
constexpr int kAir = 1;

}  // namespace

void NumberLabel::GrowUpTo(int right) {
  if (designWidth_ < 0) designWidth_ = width();
  roomRight_ = right;
  Fit();
}

void NumberLabel::SetNumber(const QString& text) {
  setText(text);
  setToolTip(text);
  Fit();
}

QFont NumberLabel::ShownFont() const {
  QFont shown = font();
  if (shownPoints_ > 0) shown.setPointSizeF(shownPoints_);
  return shown;
}

QRect NumberLabel::NumberRect() const {
  const QFontMetrics metrics(ShownFont());
  const int baseline = QFontMetrics(font()).ascent();
  return {0, baseline - metrics.ascent(), metrics.horizontalAdvance(text()), metrics.height()};
}

void NumberLabel::Fit() {
  if (designWidth_ < 0) designWidth_ = width();
  const int room = roomRight_ >= 0 ? roomRight_ - kAir - x() : designWidth_;
  QFont shown = font();
  shownPoints_ = 0;
  int needed = QFontMetrics(shown).horizontalAdvance(text());
  for (qreal points = shown.pointSizeF(); needed > room && points - kPointStep >= kSmallestPoints;) {
    points -= kPointStep;
    shown.setPointSizeF(points);
    shownPoints_ = points;
    needed = QFontMetrics(shown).horizontalAdvance(text());
  }
  resize(std::max(designWidth_, std::min(needed, room)), height());
  update();
}

void NumberLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::WindowText));
  painter.setFont(ShownFont());
  // Every size sits on the baseline of the label's own font, as "×" does.
  painter.drawText(QPointF(0, QFontMetrics(font()).ascent()), text());
}

void StatusLine::SetLine(const QString& text) {
  whole_ = text;
  setToolTip(text);
  Fit();
}

QString StatusLine::Shown() const { return text(); }

void StatusLine::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  Fit();
}

void StatusLine::Fit() {
  const int room = contentsRect().width() - 2 * margin() - 2 * indent();
  setText(room > 0 ? fontMetrics().elidedText(whole_, Qt::ElideRight, room) : whole_);
}

}  // namespace zerbilo::ui
