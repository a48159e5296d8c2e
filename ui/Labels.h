// Labels that keep their design size whatever they show. A path label wraps
// at word boundaries and, where a path has none, anywhere. A number label
// that is too narrow for its number ends it with "…" rather than cutting
// digits off (a cut 1000000 would read as 100); its tooltip holds the whole.
#pragma once

#include <QLabel>

namespace zerbilo::ui {

class PathLabel : public QLabel {
  Q_OBJECT

 public:
  using QLabel::QLabel;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class NumberLabel : public QLabel {
  Q_OBJECT

 public:
  using QLabel::QLabel;
  void SetNumber(const QString& text);
  // The text as drawn: whole, or cut short with "…" when it does not fit.
  QString Shown() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace zerbilo::ui
