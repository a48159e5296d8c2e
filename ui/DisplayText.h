// Display text of the file's bytes. The core keeps every cell as the file's
// bytes; for the screen they are decoded as UTF-8 when the whole file is valid
// UTF-8, otherwise as Shift_JIS (CP932). The choice is made once per file, so
// an ASCII cell of a Shift_JIS file and one of a UTF-8 file read the same way.
// Numbers are shown with the locale's decimal mark.
#pragma once

#include <QString>
#include <QStringDecoder>
#include <string_view>

#include "Module1.h"
#include "TextFacts.h"

namespace zerbilo::ui {

enum class TextEncoding { Utf8, ShiftJis };

using zerbilo::IsValidUtf8;

// The encoding of a table's bytes (its source bytes, or its side store when
// it has none).
TextEncoding DetectEncoding(const CellTable& table) noexcept;

// The locale's decimal mark when it is one ASCII character, else the full stop.
char LocaleDecimalMark();

// Whether a cell's text as shown reads as a number (with the full stop or the
// locale's decimal mark), as the average reads it.
bool ReadsAsNumber(const QString& shown);

class CellDecoder {
 public:
  explicit CellDecoder(TextEncoding encoding = TextEncoding::Utf8);

  TextEncoding Encoding() const { return encoding_; }
  QString Decode(std::string_view bytes);
  // The text form of a cell for the screen: empty, the decoded text, or the
  // number with the locale's decimal mark.
  QString CellText(const CellTable& table, const CellValue& cell);
  // The same for a grid cell: a text longer than kPreviewBytes shows its
  // beginning and "…", so one huge field cannot stall the preview.
  QString PreviewText(const CellTable& table, const CellValue& cell);

  static constexpr std::size_t kPreviewBytes = 4096;

 private:
  TextEncoding encoding_;
  QStringDecoder shiftJis_;
};

}  // namespace zerbilo::ui
