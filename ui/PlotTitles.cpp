// Titles from kept lines: the core picks the lines that name the columns and
// give their units; this file turns their fields into the texts shown.
#include "PlotTitles.h"

#include <string>

#include "ColumnTitles.h"

namespace zerbilo::ui {

namespace {

constexpr int kLongestName = 24;  // characters; a longer name shows its start and "…"

QString Field(const std::vector<QString>& fields, std::int32_t column) {
  if (column < 1 || std::size_t(column) > fields.size()) return {};
  QString text = fields[std::size_t(column - 1)].trimmed();
  if (text.size() > kLongestName) text = text.left(kLongestName - 1) + QChar(0x2026);
  return text;
}

// A unit without the brackets it may come in: "[V]" and "(V)" are "V".
QString BareUnit(QString unit) {
  while (unit.size() >= 2 &&
         ((unit.front() == u'[' && unit.back() == u']') || (unit.front() == u'(' && unit.back() == u')'))) {
    unit = unit.mid(1, unit.size() - 2).trimmed();
  }
  return unit;
}

}  // namespace

ColumnTitles TitlesOf(const CellTable* source, const std::vector<std::vector<QString>>& keptLines) {
  ColumnTitles t;
  if (!source || !source->IsSized()) return t;
  std::vector<std::vector<std::string>> lines;
  for (const auto& fields : keptLines) {
    std::vector<std::string>& line = lines.emplace_back();
    for (const QString& f : fields) line.push_back(f.toStdString());
  }
  const TitleLines found = FindTitleLines(lines, std::size_t(source->ColumnUpper()));
  if (found.names) t.names = keptLines[*found.names];
  if (found.units) t.units = keptLines[*found.units];
  if (HoldsTimes(*source, source->ColumnLower())) t.timeName = Field(t.names, 1);
  return t;
}

QString ColumnLabel(const ColumnTitles& titles, std::int32_t column) {
  const QString name = Field(titles.names, column);
  if (name.isEmpty()) return QStringLiteral("列 %1").arg(column);
  return QStringLiteral("列 %1: %2").arg(column).arg(name);
}

QString ValueTitle(const ColumnTitles& titles, std::int32_t column) {
  QString title = Field(titles.names, column);
  if (title.isEmpty()) title = QStringLiteral("列 %1").arg(column);
  const QString unit = BareUnit(Field(titles.units, column));
  if (!unit.isEmpty()) title += QStringLiteral(" [%1]").arg(unit);
  return title;
}

QString RowsTitle(const ColumnTitles& titles) {
  if (titles.timeName.isEmpty()) return QStringLiteral("行");
  return QStringLiteral("行 (%1)").arg(titles.timeName);
}

}  // namespace zerbilo::ui
