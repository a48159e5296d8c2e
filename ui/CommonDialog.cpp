/*
 * Runs the open and save dialogs through a FilePicker and remembers the confirmed name. Both entry
 * points go through Show, which builds a fresh request from the stored name, filter and extension,
 * so a change to any of them takes effect at the next dialog.
 */
#include "CommonDialog.h"

#include <QRegularExpression>
#include <QWidget>

namespace zerbilo::ui {

QStringList QtNameFilters(const QString& filter) {
  const QStringList parts = filter.split(QLatin1Char('|'));
  QStringList out;
  // Steps by pairs; a last description without a pattern is dropped, and an empty filter gives an
  // empty list.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString description = parts[i];
    // The description usually repeats its patterns in parentheses; Qt reads
    // the patterns from there, so they are written once, from the pattern part.
    description.remove(QRegularExpression(QStringLiteral("\\s*\\([^()]*\\)\\s*$")));
    QStringList patterns;
    for (const QString& p : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
      const QString pattern = p.trimmed();
      // In Qt "*.*" would match only names that contain a dot.
      patterns << (pattern == QLatin1String("*.*") ? QStringLiteral("*") : pattern);
    }
    // Both values go into one arg() call, so a "%2" inside a description is not taken for a
    // placeholder.
    out << QStringLiteral("%1 (%2)").arg(description.trimmed(), patterns.join(QLatin1Char(' ')));
  }
  return out;
}

CommonDialog::CommonDialog(std::unique_ptr<FilePicker> picker, QWidget* owner)
    : QObject(owner), picker_(std::move(picker)), owner_(owner) {
  setObjectName(QStringLiteral("CommonDialog2"));
}

CommonDialog::~CommonDialog() = default;

bool CommonDialog::ShowOpen() { return Show(FileDialogMode::Open, QStringLiteral("開く")); }
bool CommonDialog::ShowSave() { return Show(FileDialogMode::Save, QStringLiteral("名前をつけて保存")); }

bool CommonDialog::Show(FileDialogMode mode, const QString& title) {
  FileDialogRequest request;
  request.mode = mode;
  request.title = title;
  request.fileName = fileName_;
  request.nameFilters = QtNameFilters(filter_);
  request.defaultSuffix = defaultExt_;
  const std::optional<QString> picked = picker_->Pick(owner_, request);
  if (!picked) return false;
  fileName_ = *picked;
  return true;
}

}  // namespace zerbilo::ui
