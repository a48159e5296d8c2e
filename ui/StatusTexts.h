// The one-line texts of the status bar: what an Open read (encoding, line
// ends, kept lines, the records whose extra fields were dropped, and the lines
// that seem to lie above the data), what a Thin left over, where Save As
// wrote, which command is running, and what the interval commands did. And
// the notice beside the result, for what would otherwise be lost unseen.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

#include "TextFacts.h"

namespace zerbilo::ui {

// After an Open or a new count of kept lines: `found` is how many records
// seem to lie above the data (shown when it differs from the lines kept now).
QString SourceStatus(const TextFacts& facts, std::uint32_t found);

// After a Thin of `records` data records by `interval`, `rows` result rows;
// `wideMeans`: the means were made in 64-bit floats.
QString ThinStatus(std::uint64_t records, int interval, std::uint64_t rows, int rowsPerBlock, bool wideMeans = false);

QString SavedStatus(const QString& path);

QString StoppedStatus();

// While a command runs: "読み込み中: big.csv", "間引き中", "保存中: out.csv".
QString ReadingStatus(const QString& path);
QString ThinningStatus();
QString SavingStatus(const QString& path);
// Input given while a command runs waits for it: `running` is the command's
// status text.
QString WaitingStatus(const QString& running);

// The interval text `typed` was not taken.
QString IntervalRejectedStatus(const QString& typed);

// 表計算に収まる間隔 chose `interval`, which gives `rows` result rows; or,
// with `alreadyFits`, the `records` data records fit as they are.
QString SheetIntervalStatus(std::int32_t interval, std::int64_t rows, bool alreadyFits, std::int64_t records);

// Files dropped together with the one opened, `others` of them, were not opened.
QString OthersNotOpened(int others);

// The notice about the source: records that seem to lie above the data
// (`found`, while fewer are kept) and records that lost fields. Empty when
// neither applies.
QString SourceNotice(const TextFacts& facts, std::uint32_t found);

// The notice about the result: text columns that averaging made 0.
QString ResultNotice(const std::vector<std::int32_t>& zeroedColumns);

}  // namespace zerbilo::ui
