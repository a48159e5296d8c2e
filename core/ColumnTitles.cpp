// The rules that tell a units line and a column of times from other text.
// They look at characters, not at words: a line of units is short signs, a
// time is digits around colons, a date digits around slashes or dashes.
#include "ColumnTitles.h"

#include <algorithm>

namespace zerbilo {

namespace {

std::string_view Trimmed(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// The next code point of UTF-8 `s` at `i`, moving `i` past it; U+FFFD for a
// byte that starts no character.
char32_t NextCodePoint(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i++]);
  if (b < 0x80) return b;
  const int more = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
  if (more < 0) return 0xFFFD;
  char32_t c = b & (0x3F >> more);
  for (int k = 0; k < more; ++k) {
    if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  }
  return c;
}

bool IsAsciiLetter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Signs that stand for a unit on their own or in one: degrees, powers,
// micro, ohm, per mille, per cent, and the squared units of CJK fonts.
bool IsUnitSign(char32_t c) {
  switch (c) {
    case U'%':
    case U'\u00B0':  // °
    case U'\u00B2':  // ²
    case U'\u00B3':  // ³
    case U'\u00B5':  // µ
    case U'\u03BC':  // μ
    case U'\u03A9':  // Ω
    case U'\u2103':  // ℃
    case U'\u2109':  // ℉
    case U'\u2126':  // Ω
    case U'\u212B':  // Å
    case U'\u2030':  // ‰
    case U'\uFF05':  // ％
      return true;
    default: return c >= 0x3380 && c <= 0x33DF;
  }
}

// Takes `min` to `max` digits of `s` at `i`.
bool Digits(std::string_view s, std::size_t& i, std::size_t min, std::size_t max) {
  std::size_t n = 0;
  while (i < s.size() && n < max && IsDigit(s[i])) ++i, ++n;
  return n >= min && !(i < s.size() && IsDigit(s[i]));
}

bool Date(std::string_view s, std::size_t& i) {
  if (!Digits(s, i, 1, 4) || i >= s.size()) return false;
  const char separator = s[i];
  if (separator != '/' && separator != '-' && separator != '.') return false;
  ++i;
  if (!Digits(s, i, 1, 2) || i >= s.size() || s[i] != separator) return false;
  ++i;
  return Digits(s, i, 1, 4);
}

bool TimeOfDay(std::string_view s, std::size_t& i) {
  if (!Digits(s, i, 1, 2) || i >= s.size() || s[i] != ':') return false;
  ++i;
  if (!Digits(s, i, 2, 2)) return false;
  if (i < s.size() && s[i] == ':') {
    ++i;
    if (!Digits(s, i, 2, 2)) return false;
    if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
      ++i;
      if (!Digits(s, i, 1, 9)) return false;
    }
  }
  return true;
}

bool LooksLikeUnits(const std::vector<std::string>& fields) {
  bool any = false;
  for (std::size_t f = 1; f < fields.size(); ++f) {
    if (Trimmed(fields[f]).empty()) continue;
    if (!LooksLikeUnit(fields[f])) return false;
    any = true;
  }
  return any;
}

}  // namespace

bool LooksLikeUnit(std::string_view utf8) {
  const std::string_view s = Trimmed(utf8);
  std::size_t characters = 0;
  bool sign = false;  // a letter or a unit sign, not digits and marks alone
  for (std::size_t i = 0; i < s.size();) {
    const char32_t c = NextCodePoint(s, i);
    if (++characters > 12) return false;
    if (IsAsciiLetter(c) || IsUnitSign(c)) {
      sign = true;
    } else if (!((c >= '0' && c <= '9') || c == ' ' || c == '/' || c == '*' || c == '^' || c == '.' || c == '-' ||
                 c == '+' || c == '_' || c == '(' || c == ')' || c == '[' || c == ']' || c == '\'' || c == U'\u00B7')) {
      return false;
    }
  }
  return sign;
}

bool LooksLikeTime(std::string_view text) {
  const std::string_view s = Trimmed(text);
  if (s.empty()) return false;
  std::size_t i = 0;
  if (TimeOfDay(s, i) && i == s.size()) return true;
  i = 0;
  if (!Date(s, i)) return false;
  if (i == s.size()) return true;
  if (s[i] != ' ' && s[i] != 'T') return false;
  ++i;
  return TimeOfDay(s, i) && i == s.size();
}

TitleLines FindTitleLines(const std::vector<std::vector<std::string>>& lines, std::size_t columns) {
  // The lines with a field for each column, not all of them empty.
  std::vector<std::size_t> wide;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& fields = lines[i];
    const bool text =
        std::any_of(fields.begin(), fields.end(), [](const std::string& f) { return !Trimmed(f).empty(); });
    if (columns > 0 && fields.size() == columns && text) wide.push_back(i);
  }
  TitleLines t;
  if (wide.empty()) return t;
  if (wide.size() > 1) {
    const auto units =
        std::find_if(wide.rbegin(), wide.rend(), [&](std::size_t i) { return LooksLikeUnits(lines[i]); });
    if (units != wide.rend()) t.units = *units;
  }
  for (auto i = wide.rbegin(); i != wide.rend(); ++i) {
    if (*i != t.units) {
      t.names = *i;
      break;
    }
  }
  return t;
}

bool HoldsTimes(const CellTable& table, std::int32_t column) {
  if (!table.IsSized() || column < table.ColumnLower() || column > table.ColumnUpper()) return false;
  const std::int64_t rows = std::min<std::int64_t>(20, std::int64_t(table.RowCount()));
  std::int64_t filled = 0, times = 0;
  for (std::int64_t r = 0; r < rows; ++r) {
    CellValue cell;
    if (!ok(table.ReadCell(column, std::int32_t(table.RowLower() + r), cell))) continue;
    if (cell.IsNumber()) {
      ++filled;
    } else if (cell.IsText() && !Trimmed(table.TextOf(cell)).empty()) {
      ++filled;
      if (LooksLikeTime(table.TextOf(cell))) ++times;
    }
  }
  return times > 0 && 2 * times > filled;
}

}  // namespace zerbilo
