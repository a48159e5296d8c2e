/*
 * Builds the Japanese sentences that tell the user what a command read, made, saved or refused,
 * purely from the values passed in. The longer status texts start with a base clause and append
 * others as the facts call for them; each added clause brings its own leading punctuation, and the
 * closing 。 comes last. The two notices work differently: they collect only what needs attention
 * and come back empty when there is nothing to tell.
 */
#include "StatusTexts.h"

#include <QFileInfo>
#include <QLocale>
#include <QStringList>

#include "NumberText.h"
#include "SheetFit.h"

namespace zerbilo::ui {
namespace {

// Groups the digits the same way whatever the user's locale is: 1234567 becomes "1,234,567".
QString Count(std::uint64_t n) { return QLocale(QLocale::Japanese).toString(qulonglong(n)); }

}  // namespace

QString SourceStatus(const TextFacts& facts, std::uint32_t found) {
  // UTF-16 always has its mark.
  const bool utf16 = facts.utf16 != Utf16::None;
  // UTF-16 is tested before UTF-8, and Shift_JIS is what remains when neither applies.
  QString text = QStringLiteral("読み込み: %1%2、改行 %3、データ %4 行")
                     .arg(utf16        ? QString::fromLatin1(Utf16Name(facts.utf16))
                          : facts.utf8 ? QStringLiteral("UTF-8")
                                       : QStringLiteral("Shift_JIS"),
                          facts.bom && !utf16 ? QStringLiteral("（BOM 付き）") : QString(),
                          facts.crlf ? QStringLiteral("CR LF") : QStringLiteral("LF"), Count(facts.records));
  // A comma is the ordinary case and goes unmentioned; the decimal comma is reported only along
  // with another separator.
  if (facts.form.field != ',') {
    const std::string_view label = NameOfSeparator(facts.form.field).label;
    text += QStringLiteral("、区切り文字 %1").arg(QString::fromUtf8(label.data(), qsizetype(label.size())));
    if (facts.form.decimalComma) text += QStringLiteral("（小数点はカンマ）");
  }
  if (facts.kept > 0) text += QStringLiteral("、見出し %1 行").arg(Count(facts.kept));
  if (facts.longRecords > 0) {
    text += QStringLiteral("。列数より多いフィールドを捨てたレコード %1 件（最初はデータの %2 行目）")
                .arg(Count(facts.longRecords), Count(facts.firstLong));
  }
  if (facts.openQuoteLines > 0) {
    text += QStringLiteral("。%1 番目のレコードの引用符が閉じず、最後までの %2 行が一つのセルに入りました")
                .arg(Count(facts.openQuoteRecord), Count(facts.openQuoteLines));
  }
  // Differs in both directions: with 2 found, keeping 0 or 3 lines brings the hint, keeping 2 does
  // not. Nothing found gives no hint.
  if (found > 0 && found != facts.kept) {
    text += QStringLiteral("。先頭の%1行はデータではないようです（「自動」で見出し行数にできます）").arg(found);
  }
  return text + QStringLiteral("。");
}

QString ThinStatus(std::uint64_t records, int interval, std::uint64_t rows, int rowsPerBlock, bool wideMeans) {
  QString text = QStringLiteral("間引き: 結果 %1 行").arg(Count(rows));
  if (wideMeans) text += QStringLiteral("（倍精度で平均）");
  // Whole blocks times the interval is what the result covers. With 105 records, interval 10 and 2
  // rows per block, 20 rows are 10 blocks, so 100 records are covered and 5 are left. rowsPerBlock
  // must not be 0, and the covered count must not exceed records, or the unsigned difference wraps
  // to a huge number.
  const std::uint64_t left = records - rows / std::uint64_t(rowsPerBlock) * std::uint64_t(interval);
  if (left > 0) text += QStringLiteral("。最後の %1 行は間引き間隔に満たず、結果に入っていません").arg(Count(left));
  return text + QStringLiteral("。");
}

QString SavedStatus(const QString& path) { return QStringLiteral("保存しました: %1").arg(path); }

QString StoppedStatus() { return QStringLiteral("中止しました。表も結果もファイルも元のままです。"); }

// The running texts end without 。 because WaitingStatus puts one of them in front of its own
// sentence and adds it there.
QString ReadingStatus(const QString& path) { return QStringLiteral("読み込み中: %1").arg(QFileInfo(path).fileName()); }

QString ThinningStatus() { return QStringLiteral("間引き中"); }

QString SavingStatus(const QString& path) { return QStringLiteral("保存中: %1").arg(QFileInfo(path).fileName()); }

QString WaitingStatus(const QString& running) {
  return QStringLiteral("%1。終わるまでほかの操作はできません（Esc か「中止」で止められます）。").arg(running);
}

QString IntervalRejectedStatus(const QString& typed) {
  return QStringLiteral("間引き間隔「%1」は使えません。%2〜%3 の整数を指定してください。")
      .arg(typed.trimmed())
      .arg(kMinInterval)
      .arg(kMaxInterval);
}

QString SheetIntervalStatus(std::int32_t interval, std::int64_t rows, bool alreadyFits, std::int64_t records) {
  if (alreadyFits) {
    // Here rows is ignored, while the other text ignores records. The two-string arg fills %1 and
    // %2 together, and the chained one then takes the lowest place left, %3.
    return QStringLiteral(
               "データ %1 行は間引かなくても表計算の %2 行に収まります。間引き間隔には最小の %3 を入れました。")
        .arg(Count(std::uint64_t(records)), Count(std::uint64_t(kSpreadsheetRows)))
        .arg(interval);
  }
  return QStringLiteral("表計算の %1 行に収まる最小の間引き間隔 %2 を入れました（結果 %3 行）。")
      .arg(Count(std::uint64_t(kSpreadsheetRows)))
      .arg(interval)
      .arg(Count(std::uint64_t(rows)));
}

QString OthersNotOpened(int others) {
  return QStringLiteral(
             "一緒にドロップされたほかの %1 個のファイルは開いていません（多くのファイルは zerbilo-thin -O "
             "でまとめて間引けます）。")
      .arg(others);
}

QString SourceNotice(const TextFacts& facts, std::uint32_t found) {
  QStringList parts;
  // Narrower than the hint in SourceStatus: keeping more lines than were found brings no notice,
  // since those lines are already kept above the data.
  if (found > facts.kept) {
    parts << QStringLiteral("先頭の %1 行はデータではないようです。「自動」で見出しとしてデータの上に残せます。")
                 .arg(found);
  }
  if (facts.longRecords > 0) {
    parts << QStringLiteral(
                 "%1 件のレコードで、最初のレコードより多いフィールドを捨てました（最初はデータの %2 行目）。")
                 .arg(Count(facts.longRecords), Count(facts.firstLong));
  }
  return parts.join(QLatin1Char('\n'));
}

QString ResultNotice(const std::vector<std::int32_t>& zeroedColumns) {
  if (zeroedColumns.empty()) return {};
  QStringList names;
  for (const std::int32_t column : zeroedColumns) {
    // At most five columns are named. Seven zeroed columns give five numbers and "…", while
    // exactly five end the loop without it.
    if (names.size() == 5) {
      names << QStringLiteral("…");
      break;
    }
    names << QString::number(column);
  }
  return QStringLiteral("列 %1 は文字列なので、平均が 0 になりました。「文字列は先頭の値」で元の値を残せます。")
      .arg(names.join(QStringLiteral("、")));
}

}  // namespace zerbilo::ui
