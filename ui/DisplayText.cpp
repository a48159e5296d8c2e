/*
 * Turns cells into the text the screen shows. DetectEncoding picks one encoding from the table's
 * whole store, and a CellDecoder made with it then decodes text cells, while mean values are
 * formatted and given a decimal mark. PreviewText wraps CellText with a length limit for the grid.
 */
#include "DisplayText.h"

#include <QLocale>
#include <cstring>

#include "Desktop.h"
#include "NumberText.h"

namespace zerbilo::ui {

TextEncoding DetectEncoding(const CellTable& table) noexcept {
  const CellStores& stores = table.Stores();
  std::string_view bytes;
  if (stores.source) {
    bytes = stores.source->view();
  } else if (stores.side) {
    bytes = *stores.side;
  }
  return IsValidUtf8(bytes) ? TextEncoding::Utf8 : TextEncoding::ShiftJis;
}

char LocaleDecimalMark() {
  const QString mark = QLocale().decimalPoint();
  if (mark.size() == 1 && mark[0].unicode() < 0x80) return static_cast<char>(mark[0].unicode());
  return '.';
}

// FlexGrid's FitColumns relies on this to let a number widen its column past the cap that holds
// for other texts.
bool ReadsAsNumber(const QString& shown) {
  const QByteArray text = shown.toUtf8();
  double value = 0;
  return ReadNumber(std::string_view(text.constData(), std::size_t(text.size())), value, LocaleDecimalMark());
}

// Stateless, so an incomplete character at the end of one cell does not carry over into the next
// cell decoded.
CellDecoder::CellDecoder(TextEncoding encoding)
    : encoding_(encoding), shiftJis_("Shift_JIS", QStringConverter::Flag::Stateless) {}

QString CellDecoder::Decode(std::string_view bytes) {
  const auto size = static_cast<qsizetype>(bytes.size());
  if (encoding_ == TextEncoding::Utf8) return QString::fromUtf8(bytes.data(), size);
  if (!shiftJis_.isValid()) return DecodeShiftJisBySystem(bytes);
  return shiftJis_.decode(QByteArrayView(bytes.data(), size));
}

QString CellDecoder::CellText(const CellTable& table, const CellValue& cell) {
  // A mean is shown with the locale's mark, or with the one the table's
  // text has when its separator is not the comma.
  const auto shown = [&table](const char* buf, std::size_t n) {
    QString text = QString::fromLatin1(buf, static_cast<qsizetype>(n));
    // With ";" as the separator and decimalComma set, 12.5 shows as "12,5" in any locale; without
    // decimalComma it keeps the full stop.
    if (table.form.field == ',') {
      text.replace(QLatin1Char('.'), QLocale().decimalPoint());
    } else if (table.form.decimalComma) {
      text.replace(QLatin1Char('.'), QLatin1Char(','));
    }
    return text;
  };
  switch (cell.kind) {
    case CellValue::Kind::Empty: return {};
    case CellValue::Kind::Text: return Decode(table.TextOf(cell));
    case CellValue::Kind::Float: {
      char buf[kFloatTextMax];
      return shown(buf, FormatFloat(cell.number, buf));
    }
    case CellValue::Kind::Double: {
      char buf[kDoubleTextMax];
      return shown(buf, FormatDouble(cell.wide, buf));
    }
  }
  return {};
}

QString CellDecoder::PreviewText(const CellTable& table, const CellValue& cell) {
  if (!cell.IsText()) return CellText(table, cell);
  const std::string_view text = table.TextOf(cell);
  // The limit counts bytes, not characters: a text of 4096 bytes is shown whole, one of 4097 loses
  // its last byte and gains the mark.
  if (text.size() <= kPreviewBytes) return Decode(text);
  return Decode(text.substr(0, kPreviewBytes)) + QStringLiteral("…");
}

}  // namespace zerbilo::ui
