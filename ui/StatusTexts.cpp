#include "StatusTexts.h"

#include <QLocale>

namespace zerbilo::ui {
namespace {

QString Count(std::uint64_t n) { return QLocale(QLocale::Japanese).toString(qulonglong(n)); }

}  // namespace

QString SourceStatus(const TextFacts& facts, std::uint32_t found) {
  QString text = QStringLiteral("読み込み: %1%2、改行 %3、データ %4 行")
                     .arg(facts.utf8 ? QStringLiteral("UTF-8") : QStringLiteral("Shift_JIS"),
                          facts.bom ? QStringLiteral("（BOM 付き）") : QString(),
                          facts.crlf ? QStringLiteral("CR LF") : QStringLiteral("LF"), Count(facts.records));
  if (facts.kept > 0) text += QStringLiteral("、見出し %1 行").arg(Count(facts.kept));
  if (facts.longRecords > 0) {
    text += QStringLiteral("。列数より多いフィールドを捨てたレコード %1 件（最初はデータの %2 行目）")
                .arg(Count(facts.longRecords), Count(facts.firstLong));
  }
  if (facts.openQuoteLines > 0) {
    text += QStringLiteral("。%1 番目のレコードの引用符が閉じず、最後までの %2 行が一つのセルに入りました")
                .arg(Count(facts.openQuoteRecord), Count(facts.openQuoteLines));
  }
  if (found > 0 && found != facts.kept) {
    text += QStringLiteral("。先頭の%1行はデータではないようです（「自動」で見出し行数にできます）").arg(found);
  }
  return text + QStringLiteral("。");
}

QString ThinStatus(std::uint64_t records, int interval, std::uint64_t rows, int rowsPerBlock) {
  QString text = QStringLiteral("間引き: 結果 %1 行").arg(Count(rows));
  const std::uint64_t left = records - rows / std::uint64_t(rowsPerBlock) * std::uint64_t(interval);
  if (left > 0) text += QStringLiteral("。最後の %1 行は間引き間隔に満たず、結果に入っていません").arg(Count(left));
  return text + QStringLiteral("。");
}

QString SavedStatus(const QString& path) { return QStringLiteral("保存しました: %1").arg(path); }

QString StoppedStatus() { return QStringLiteral("中止しました。表も結果もファイルも元のままです。"); }

}  // namespace zerbilo::ui
