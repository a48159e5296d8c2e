// Font families are handed to Qt as a list, so the first face that is
// installed wins and the design face is used wherever it exists.
#include "Fonts.h"

namespace zerbilo::ui {

QStringList JapaneseFaces() {
  return {QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("MS PGothic"),       QStringLiteral("IPAPGothic"),
          QStringLiteral("IPA Pゴシック"),   QStringLiteral("Noto Sans CJK JP"), QStringLiteral("Source Han Sans JP"),
          QStringLiteral("VL PGothic"),      QStringLiteral("TakaoPGothic"),     QStringLiteral("IPAGothic")};
}

QStringList ArialFaces() {
  return {QStringLiteral("Arial"), QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
          QStringLiteral("Helvetica")};
}

namespace {

QFont MakeFont(const QStringList& faces, qreal points, bool bold) {
  QFont font;
  font.setFamilies(faces);
  font.setStyleHint(QFont::SansSerif);
  font.setPointSizeF(points);
  font.setBold(bold);
  return font;
}

}  // namespace

QFont JapaneseFont(qreal points, bool bold) { return MakeFont(JapaneseFaces(), points, bold); }
QFont ArialFont(qreal points, bool bold) { return MakeFont(ArialFaces(), points, bold); }

}  // namespace zerbilo::ui
