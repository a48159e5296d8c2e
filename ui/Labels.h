// Labels that show the whole of what they hold within their box. A path that
// needs more lines than its label has is shortened in its middle, folders
// only, so that the file's own name stays whole (in a smaller font when it
// needs more lines than the label has). A number label shows
// every digit: a number wider than the label grows it to the right into the
// free room of its line, and only past that is drawn in a smaller font (a cut
// 1000000 would read as 100). Both keep the whole text in their tooltip.
#pragma once

#include <QFont>
#include <QLabel>
#include <QSize>

namespace zerbilo::ui {

// `path` as it fits into `box` in `font`, wrapped at word boundaries or
// anywhere: whole when it fits, else with folders from its middle left out
// and "…" in their place ("/home/…/data/file.csv"), and as a last resort
// "…/" and the file name, whole, which may then need more room than `box`.
QString FitPath(const QString& path, const QFont& font, const QSize& box);

// The height that `text` takes in `font` when wrapped to `width` as
// PathLabel draws it.
int WrappedHeight(const QString& text, const QFont& font, int width);

class PathLabel : public QLabel {
  Q_OBJECT

 public:
  using QLabel::QLabel;
  // The text and tooltip become the whole path; the label draws what fits.
  void SetPath(const QString& path);
  // Keeps the drawing above `y`, an y in the parent's coordinates, where the
  // label's box reaches into the line below it.
  void KeepAbove(int y);
  // The text as drawn, and the box it fits into.
  QString Shown() const { return shown_; }
  QFont ShownFont() const { return shownFont_; }
  QSize Room() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Fit();

  QString shown_;
  QFont shownFont_;
  int keepAbove_ = -1;
};

class NumberLabel : public QLabel {
  Q_OBJECT

 public:
  using QLabel::QLabel;
  // Lets a number wider than the label's design width grow the label to the
  // right up to `right`, the x (in the parent's coordinates) of what stands
  // there, keeping a pixel clear of it; without it the number has the design
  // width only.
  void GrowUpTo(int right);
  void SetNumber(const QString& text);
  // The font the number is drawn in: the label's own, or a smaller one when
  // the number does not fit even into the room the label may grow into.
  QFont ShownFont() const;
  // Where the number is drawn, in the label's coordinates.
  QRect NumberRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void Fit();

  int designWidth_ = -1;  // taken when the label is first fitted
  int roomRight_ = -1;
  qreal shownPoints_ = 0;  // 0: the label's own size
};

// One line of text that never runs past its box: a text too long for it ends
// in "…", and the tooltip holds the whole text.
class StatusLine : public QLabel {
  Q_OBJECT

 public:
  using QLabel::QLabel;
  void SetLine(const QString& text);
  QString Whole() const { return whole_; }
  // The text as drawn.
  QString Shown() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Fit();

  QString whole_;
};

}  // namespace zerbilo::ui
