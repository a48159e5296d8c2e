// The two faces of the design and their stand-ins. "ＭＳ Ｐゴシック" becomes a
// Japanese proportional sans-serif face when it is missing (IPAPGothic first);
// "Arial" becomes a face with the same metrics (Liberation Sans first).
#pragma once

#include <QFont>
#include <QStringList>

namespace zerbilo::ui {

// The design face of the Japanese texts, then its stand-ins in order.
QStringList JapaneseFaces();
// "Arial", then its stand-ins in order.
QStringList ArialFaces();

QFont JapaneseFont(qreal points, bool bold = false);
QFont ArialFont(qreal points, bool bold = false);

}  // namespace zerbilo::ui
