// Text1, the interval box. Its text is read as if typed on an ASCII keyboard:
// a Japanese input method types digits, signs and spaces in their full-width
// forms by default, and those stand for the ASCII ones. Five digits, the
// widest interval, show whole in the box's design size.
#pragma once

#include <QString>

class QLineEdit;

namespace zerbilo::ui {

// The full-width forms of ASCII (U+FF01 to U+FF5E: "５", "＋", "－", "．")
// become the ASCII characters they stand for and the ideographic space
// U+3000 a space; every other character stays as it is.
QString AsciiForms(const QString& typed);

// Lets `digits` digits of any kind show whole in `box` at its size: the text
// may use all but one pixel of the margins inside the frame, and the face is
// drawn narrower when the digits still need more room.
void MakeRoomForDigits(QLineEdit* box, int digits);

}  // namespace zerbilo::ui
