// The box keeps its design rectangle and its face and size; only the margins
// inside its frame and, where needed, the width of its glyphs give way.
#include "IntervalBox.h"

#include <QFontMetrics>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>
#include <algorithm>

namespace zerbilo::ui {

namespace {

// QLineEdit keeps this much room on either side inside its text margins, and
// one pixel more than the text for the cursor.
constexpr int kLineEditInset = 2;
constexpr int kCursorRoom = 1;
// Right-aligned, the text ends where the cursor stands, so the right margin
// gives way entirely; the text then starts one pixel clear of the frame.
constexpr int kLeftMargin = 0;
constexpr int kRightMargin = -kLineEditInset;
// Narrower than this the digits would no longer read as the same face.
constexpr int kNarrowestStretch = 60;

int WidestDigits(const QFont& font, int digits) {
  const QFontMetrics metrics(font);
  int widest = 0;
  for (char16_t d = u'0'; d <= u'9'; ++d)
    widest = std::max(widest, metrics.horizontalAdvance(QString(digits, QChar(d))));
  return widest;
}

}  // namespace

QString AsciiForms(const QString& typed) {
  QString out = typed;
  for (QChar& c : out) {
    const char16_t u = c.unicode();
    if (u >= 0xFF01 && u <= 0xFF5E) {
      c = QChar(char16_t(u - 0xFF01 + 0x21));
    } else if (u == 0x3000) {
      c = QLatin1Char(' ');
    }
  }
  return out;
}

void MakeRoomForDigits(QLineEdit* box, int digits) {
  box->setTextMargins(kLeftMargin, 0, kRightMargin, 0);
  QStyleOptionFrame frame;
  frame.initFrom(box);
  frame.rect = box->rect();
  frame.lineWidth = box->hasFrame() ? box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, box) : 0;
  const QRect contents = box->style()->subElementRect(QStyle::SE_LineEditContents, &frame, box);
  const int room = contents.width() - kLeftMargin - kRightMargin - 2 * kLineEditInset - kCursorRoom;

  QFont font = box->font();
  for (int stretch = 100; stretch > kNarrowestStretch && WidestDigits(font, digits) > room; --stretch) {
    font.setStretch(stretch - 1);
  }
  box->setFont(font);
}

}  // namespace zerbilo::ui
