// Turns an entry of the layout table into a widget: its design name as the
// Qt object name, its rectangle and its font. Callers set the text, since a
// label, a button and a frame each take it their own way.
#pragma once

#include <QFont>
#include <QString>
#include <QWidget>

#include "Form1Layout.h"

namespace zerbilo::ui {

QFont FontFor(FontRole role);

inline QString StartText(const ControlLayout& c) { return QString::fromUtf16(c.text); }

// Names, places and sets the font of `w` as `c` says, and returns it.
template <class W>
W* Laid(W* w, const ControlLayout& c) {
  w->setObjectName(QString::fromLatin1(c.name));
  if (c.font != FontRole::System) w->setFont(FontFor(c.font));
  PlaceInTwips(w, c.rect);
  return w;
}

}  // namespace zerbilo::ui
