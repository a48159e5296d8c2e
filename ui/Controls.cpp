// Font roles of the layout table mapped to faces and point sizes.
#include "Controls.h"

#include <QApplication>

#include "Fonts.h"

namespace zerbilo::ui {

QFont FontFor(FontRole role) {
  switch (role) {
    case FontRole::Ui9: return JapaneseFont(9);
    case FontRole::Ui8_25: return JapaneseFont(8.25);
    case FontRole::Ui9_75: return JapaneseFont(9.75);
    case FontRole::Ui11_25Bold: return JapaneseFont(11.25, true);
    case FontRole::Arial9_75Bold: return ArialFont(9.75, true);
    case FontRole::Arial11_25Bold: return ArialFont(11.25, true);
    case FontRole::Arial11_25: return ArialFont(11.25);
    case FontRole::System: break;
  }
  return QApplication::font();
}

}  // namespace zerbilo::ui
