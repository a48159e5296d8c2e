// Form1's commands driven through its seams: the file dialog answers from a
// queue, message boxes and the help viewer are recorded. Every fixture file
// is written into the test's own temporary folder.
#include <fcntl.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <cerrno>

#include "Compression.h"
#include "FakeServices.h"
#include "FileIO.h"
#include "FlexGrid.h"
#include "Form1.h"
#include "GridShows.h"
#include "PlsValue.h"
#include "StatusTexts.h"
#include "StreamThin.h"

using namespace zerbilo;
using namespace zerbilo::ui;
using namespace zerbilo::ui::testing;

namespace {

// A table of `cols` x `rows` cells "R<row>C<col>", every record ended by CR LF.
QByteArray Grid(int cols, int rows) {
  // Rows and columns count from one: Grid(2, 1) is "R1C1,R1C2\r\n". Every cell's text differs, so
  // a cell shown or saved in the wrong place can't pass for the right one. A row count of 0 gives
  // no bytes.
  QByteArray out;
  for (int r = 1; r <= rows; ++r) {
    for (int c = 1; c <= cols; ++c) {
      if (c > 1) out += ',';
      out += "R" + QByteArray::number(r) + "C" + QByteArray::number(c);
    }
    out += "\r\n";
  }
  return out;
}

// The bytes compressed as the gzip or zstd tool would write them.
QByteArray Compressed(const QByteArray& text, Compression c) {
  std::string out;
  {
    // Both sinks live in this inner scope, so they are destroyed before `out` is copied. `packed`
    // writes through `sink` and is declared after it, so it goes first. Finish has to come after
    // the last Append, and a false from it gives empty bytes.
    StringSink sink(out);
    CompressingSink packed(sink, c);
    packed.Append(text.constData(), std::size_t(text.size()));
    if (!packed.Finish()) return {};
  }
  return QByteArray(out.data(), qsizetype(out.size()));
}

// Open's and Save As's filters, the compressed files' beside the others.
const QStringList kFilters = {"CSV File (*.csv)", "Compressed CSV (*.csv.gz *.csv.zst)", "Text (*.txt)",
                              "All Files (*)"};

// The text Grid puts at a row and column counted from one. A FlexGrid's TextMatrix counts from
// zero, so the preview cell (9, 1) is compared with Cell(10, 2).
QString Cell(int row, int col) { return QStringLiteral("R%1C%2").arg(row).arg(col); }

// UTF-8 as UTF-16 in either byte order (a UTF-8 mark becomes the UTF-16 one,
// which the encoder would leave out).
QByteArray InUtf16(const QByteArray& utf8, bool le) {
  QStringEncoder encoder(le ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
  // The three bytes of the UTF-8 mark are cut off before the conversion, and the two-byte mark of
  // the chosen byte order is put in front afterwards. Input without the mark gives UTF-16 without
  // one, which the test of unmarked UTF-16 relies on.
  const bool mark = utf8.startsWith("\xEF\xBB\xBF");
  const QByteArray text = encoder(QString::fromUtf8(mark ? utf8.mid(3) : utf8));
  return mark ? (le ? QByteArray("\xFF\xFE") : QByteArray("\xFE\xFF")) + text : text;
}

// An unreadable file gives a text that no test expects as file contents, so a save that made no
// file fails the comparison instead of looking like an empty file.
QByteArray ReadBytes(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return "<unreadable>";
  return f.readAll();
}

// Has the signature of write() and fails as write() does on a full disk: -1 with errno set to
// ENOSPC. SetWriteFunction puts it in the place of the real one.
ssize_t FailingWrite(int, const void*, std::size_t) {
  errno = ENOSPC;
  return -1;
}

}  // namespace

// Qt Test runs each private slot as a test, with init before it and cleanup after it, once for
// every row that the slot's _data partner adds. The tests reach the window's controls by object
// name and work them with click, trigger and setText. They then compare labels, previews, recorded
// dialogs and messages, and the bytes on disk. The helpers below carry the usual path: Write makes
// a fixture, then Open, Thin and SaveAs run the commands on it.
class Form1CommandTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void firstOpenCancelledChangesNothing();
  void cancelledOpenKeepsTheLoadedFile();
  void openThenASmallerFileReplacesTheWholePreview();
  void reopeningTheSameNameRereadsTheFile();
  void reopeningAnUnchangedFileSharesItsBytes();
  void stoppedThinLeavesTheResultBefore_data();
  void stoppedThinLeavesTheResultBefore();
  void compressedFileOpensAsItsText();
  void failedOpenKeepsEverything_data();
  void failedOpenKeepsEverything();
  void rejectedIntervalShowsTheErrorWindowAndKeepsTheResult_data();
  void rejectedIntervalShowsTheErrorWindowAndKeepsTheResult();
  void acceptedIntervals_data();
  void acceptedIntervals();
  void fullWidthIntervalsReadAsTheirAsciiForms_data();
  void fullWidthIntervalsReadAsTheirAsciiForms();
  void atMostOneErrorWindow();
  void previewShowsResultRowsFromIndexOne();
  void thinningTwiceGivesTheSameResult();
  void previewsShowTimestampsAndAveragesWhole();
  void averageUsesTheLocaleDecimalMarkOnScreenOnly_data();
  void averageUsesTheLocaleDecimalMarkOnScreenOnly();
  void saveWritesTheResultWithCrLfQuotingOnlyCellsThatNeedIt();
  void savingAgainUnderTheLastNameReplacesTheFile();
  void openDoesNotTouchTheResult();
  void saveBeforeAnyThinningWritesNothing_data();
  void saveBeforeAnyThinningWritesNothing();
  void failedSaveLeavesTheTargetIntact_data();
  void failedSaveLeavesTheTargetIntact();
  void cellsAreShownInTheFilesEncodingAndSavedUnchanged_data();
  void cellsAreShownInTheFilesEncodingAndSavedUnchanged();
  void shortcutsWorkWhereverTheFocusIs_data();
  void shortcutsWorkWhereverTheFocusIs();
  void enterInText1DoesNotThin();
  void bothHelpEntriesOpenTheFileBesideTheProgram();
  void versionBoxHasTwoLines();
  void exitEndsAtOnceAndTakesTheErrorWindowAlong_data();
  void exitEndsAtOnceAndTakesTheErrorWindowAlong();
  void closingTheMainWindowLeavesTheErrorWindowRunning();
  void bigFileThinsAndSavesAsTheBatchToolDoes();
  void droppedFileOpensAsTheOpenCommandDoes();
  void fileNamedAtStartOpensAsTheOpenCommandDoes();
  void droppedFileFailsWithTheOpenCommandsMessages_data();
  void droppedFileFailsWithTheOpenCommandsMessages();
  void onlyLocalFilesCanBeDropped_data();
  void onlyLocalFilesCanBeDropped();
  void sheetIntervalFillsTheBoxAndThinsNothing_data();
  void sheetIntervalFillsTheBoxAndThinsNothing();
  void sheetIntervalWithoutAFileSaysSo();
  void keptLinesAreFoundShownApartAndSavedAsTheyAre();
  void keptLinesCountSplitsTheHeldBytesAgain();
  void separatorMenuSplitsTheHeldBytesAgain_data();
  void separatorMenuSplitsTheHeldBytesAgain();
  void utf16StaysUtf16WhenTheKeptCountSplitsAgain();
  void peaksAndTextColumnsSaveAsTheBatchToolDoes_data();
  void peaksAndTextColumnsSaveAsTheBatchToolDoes();
  void statusBarTellsWhatEachCommandFound();
  void doubleMeansKeepTheirDigitsOnScreenAndInTheFile_data();
  void doubleMeansKeepTheirDigitsOnScreenAndInTheFile();

 private:
  QString Write(const QString& name, const QByteArray& bytes);
  void Open(const std::optional<QString>& answer);
  void Thin(const QString& interval, bool average = false);
  void SaveAs(const std::optional<QString>& answer);
  // The name must be that of an existing QLabel, since the pointer is used unchecked. The tests
  // expect the open file's path in Label5, its columns and data rows in Label7 and Label8, and the
  // result's columns and rows in Label10 and Label11.
  QString Text(const char* label) const { return form_->findChild<QLabel*>(label)->text(); }
  // The status bar's whole text (its tooltip; the panel draws what fits).
  QString Status() const { return form_->findChild<QLabel*>("StatusBar1Panel")->toolTip(); }
  FlexGrid* Grid1() const { return form_->findChild<FlexGrid*>("MSFlexGrid1"); }
  FlexGrid* Grid2() const { return form_->findChild<FlexGrid*>("MSFlexGrid2"); }
  static QStringList Snapshot(const FlexGrid* grid);
  // Joining every cell's text gives an empty string only when all the cells are empty, so one
  // leftover cell anywhere makes this false.
  static bool IsEmpty(const FlexGrid* grid) { return Snapshot(grid).join(QString()).isEmpty(); }
  int VisibleErrorWindows() const;
  // Drags `data` onto the window and, when the window takes it, drops it
  // there; returns whether the window took the drag.
  bool Drop(QMimeData* data);

  // Members are destroyed in reverse order: the window first, then the world its endProgram
  // callback points into, then the folder with the fixtures. Reordering them would leave the
  // window with a dangling callback while it is torn down.
  std::unique_ptr<QTemporaryDir> dir_;
  // Its picker, messages and help pointers refer to fakes owned by the window that took the last
  // Services() result. They are valid only while that window lives.
  FakeWorld world_;
  std::unique_ptr<Form1> form_;
};

// Everything a test could inherit from the one before is made anew: the locale, the folder, the
// window and its fakes. The count of program ends has to be reset by hand, because Services()
// refills the pointers but leaves `ends` alone.
void Form1CommandTest::init() {
  QLocale::setDefault(QLocale::c());
  dir_ = std::make_unique<QTemporaryDir>();
  QVERIFY(dir_->isValid());
  world_.ends = 0;
  form_ = std::make_unique<Form1>(world_.Services(dir_->path()));
}

// The window goes first, which leaves world_'s pointers dangling until the next init. The write
// function and the locale are global, and a failed check returns from a test at once, so they are
// put back here whatever way the test ended. An override cursor still set now is one that a
// command never took off.
void Form1CommandTest::cleanup() {
  form_.reset();
  SetWriteFunction(nullptr);
  QLocale::setDefault(QLocale::c());
  QCOMPARE(QApplication::overrideCursor(), nullptr);
}

// Writing under a name that exists truncates that file, which is how tests change a file behind
// the window's back. A failure ends the whole run through qFatal, because QVERIFY contains a plain
// `return;` and can't be used in a function that returns a value.
QString Form1CommandTest::Write(const QString& name, const QByteArray& bytes) {
  const QString path = dir_->filePath(name);
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
    qFatal("cannot write fixture %s", qPrintable(path));
  }
  return path;
}

// The answer is queued before the command is triggered, because the fake picker takes it from the
// front of its queue while the command runs. A nullopt stands for a cancelled dialog.
void Form1CommandTest::Open(const std::optional<QString>& answer) {
  world_.picker->answers.push_back(answer);
  form_->findChild<QAction*>("open")->trigger();
  // A failed check in a helper returns from the helper only. The test is marked as failed, but its
  // remaining lines still run.
  QCOMPARE(QApplication::overrideCursor(), nullptr);  // the default pointer once done
}

// Picks the mode, fills the interval box and presses the button, in that order, since the button
// acts on what the controls hold at that moment. It clicks Option1 or Option2 each time, so a test
// of Option3 has to press the controls itself.
void Form1CommandTest::Thin(const QString& interval, bool average) {
  form_->findChild<QRadioButton*>(average ? "Option2" : "Option1")->click();
  form_->findChild<QLineEdit*>("Text1")->setText(interval);
  form_->findChild<QPushButton*>("Command1")->click();
  QCOMPARE(QApplication::overrideCursor(), nullptr);
}

// Open and Save As share one picker and one queue. When the command stops before it shows a
// dialog, the answer stays in the queue and the next dialog would take it.
void Form1CommandTest::SaveAs(const std::optional<QString>& answer) {
  world_.picker->answers.push_back(answer);
  form_->findChild<QAction*>("n_save")->trigger();
}

// Cells come row by row, so the cell at row r and column c has index r * kCols + c. With five
// columns, mid(5, 2) is the first two cells of the second row.
QStringList Form1CommandTest::Snapshot(const FlexGrid* grid) {
  QStringList cells;
  for (int r = 0; r < FlexGrid::kRows; ++r) {
    for (int c = 0; c < FlexGrid::kCols; ++c) cells << grid->TextMatrix(r, c);
  }
  return cells;
}

// Plays the two events a window system sends, in their order: a drag that isn't accepted on
// entering gets no drop. The result is also false when the drop itself is refused or when the busy
// pointer is still on after the file was opened. `data` stays the caller's and must live until
// this returns.
bool Form1CommandTest::Drop(QMimeData* data) {
  const QPoint at = form_->centralWidget()->geometry().center();
  QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(form_.get(), &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(form_.get(), &drop);
  if (!drop.isAccepted()) return false;
  QCoreApplication::processEvents();                 // the file opens once the drop has ended
  return QApplication::overrideCursor() == nullptr;  // and the default pointer is back
}

// Goes through all top-level widgets by object name instead of asking the window for its error
// window, so a second one that the window has lost track of would be counted too.
int Form1CommandTest::VisibleErrorWindows() const {
  int n = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == QLatin1String("pls_value") && w->isVisible()) ++n;
  }
  return n;
}

void Form1CommandTest::firstOpenCancelledChangesNothing() {
  Open(std::nullopt);
  QCOMPARE(world_.picker->requests.size(), std::size_t(1));
  // This refers to an element of the picker's vector, and the next dialog appends to that vector
  // and may move it. No command may be run while `asked` is still needed.
  const FileDialogRequest& asked = world_.picker->requests[0];
  QCOMPARE(asked.mode, FileDialogMode::Open);
  QCOMPARE(asked.fileName, QStringLiteral("*.csv"));
  QCOMPARE(asked.nameFilters, kFilters);
  QCOMPARE(asked.defaultSuffix, QStringLiteral("csv"));
  QCOMPARE(Text("Label5"), QString());
  QCOMPARE(Text("Label7"), QString());
  QCOMPARE(Text("Label8"), QString());
  // With no file opened before, a cancel must leave the blank starting state: no labels, an empty
  // preview, a source table without a size, and no message, since a cancel is not an error.
  QVERIFY(IsEmpty(Grid1()));
  QVERIFY(!form_->Document().SourceTable.IsSized());
  QVERIFY(world_.messages->texts.isEmpty());
}

// The file is rewritten with 2 columns and 10 rows between the two dialogs. If the cancelled Open
// read it after all, Label8 would say 10 instead of 120 and the preview would lose its third
// column.
void Form1CommandTest::cancelledOpenKeepsTheLoadedFile() {
  const QString path = Write("a.csv", Grid(3, 120));
  Open(path);
  const QStringList preview = Snapshot(Grid1());
  Write("a.csv", Grid(2, 10));  // changed on disk: a cancel must not read it
  Open(std::nullopt);
  QCOMPARE(world_.picker->requests.back().fileName, path);  // the dialog starts from the last name
  QCOMPARE(Text("Label5"), path);
  QCOMPARE(Text("Label8"), QStringLiteral("120"));
  QCOMPARE(Snapshot(Grid1()), preview);
}

void Form1CommandTest::openThenASmallerFileReplacesTheWholePreview() {
  const QString big = Write("big.csv", Grid(3, 120));
  Open(big);
  QCOMPARE(Text("Label5"), big);
  QCOMPARE(Text("Label7"), QStringLiteral("3"));
  QCOMPARE(Text("Label8"), QStringLiteral("120"));
  // The preview holds 50 rows of 5 columns, so of 120 rows only the first 50 are shown, while
  // Label8 counts them all. Columns four and five stay empty for a file of three.
  for (int r = 0; r < 50; ++r) {
    for (int c = 0; c < 5; ++c) QCOMPARE(Grid1()->TextMatrix(r, c), c < 3 ? Cell(r + 1, c + 1) : QString());
  }

  const QString small = Write("small.csv", Grid(2, 10));
  Open(small);
  QCOMPARE(Text("Label5"), small);
  QCOMPARE(Text("Label7"), QStringLiteral("2"));
  QCOMPARE(Text("Label8"), QStringLiteral("10"));
  // The table's bounds start at one in both directions, so a 2 by 10 file runs from 1 to 2 and
  // from 1 to 10. The upper bounds are therefore also the counts.
  const CellTable& source = form_->Document().SourceTable;
  QCOMPARE(source.ColumnLower(), 1);
  QCOMPARE(source.ColumnUpper(), 2);
  QCOMPARE(source.RowLower(), 1);
  QCOMPARE(source.RowUpper(), 10);
  // After the smaller file, rows 11 to 50 and the third column must be blank again. Painting only
  // the new cells over the old ones would leave texts such as "R11C1" standing.
  for (int r = 0; r < 50; ++r) {
    for (int c = 0; c < 5; ++c) {
      QCOMPARE(Grid1()->TextMatrix(r, c), r < 10 && c < 2 ? Cell(r + 1, c + 1) : QString());
    }
  }
  QVERIFY(world_.messages->texts.isEmpty());
}

void Form1CommandTest::reopeningTheSameNameRereadsTheFile() {
  const QString path = Write("data.csv", Grid(3, 120));
  Open(path);
  Write("data.csv", Grid(2, 10));
  Open(path);
  QCOMPARE(Text("Label7"), QStringLiteral("2"));
  QCOMPARE(Text("Label8"), QStringLiteral("10"));
  // Grid row 10 is the eleventh record, the first that the shorter file no longer has. It held
  // "R11C1" after the first Open.
  QCOMPARE(Grid1()->TextMatrix(10, 0), QString());
}

// Opening the file open now again: while its bytes are unchanged the held
// ones are shared (nothing held twice) and everything shown and saved stays
// as it was; a byte changed in place (the same size) is read, and a file of
// that size that fails to open leaves all of it as it was.
void Form1CommandTest::reopeningAnUnchangedFileSharesItsBytes() {
  // Record r is "r,3r.5,-1", so the first two are "1,3.5,-1" and "2,6.5,-1". Averaged in twos they
  // give 1.5, 5 and -1, and the next block's first mean is (3 + 4) / 2 = 3.5. That is the 13-byte
  // start checked below.
  QByteArray bytes;
  for (int r = 1; r <= 120; ++r) bytes += QByteArray::number(r) + "," + QByteArray::number(r * 3) + ".5,-1\r\n";
  const QString path = Write("data.csv", bytes);
  Open(path);
  Thin(QStringLiteral("2"), true);
  const DocumentState& doc = form_->Document();
  // The address stands for the identity of the held buffer: equal after a reopen means shared,
  // different means read again. It is only compared, never read through.
  const ByteBuffer* const first = doc.SourceTable.Stores().source.get();
  const QStringList preview = Snapshot(Grid1()), resultPreview = Snapshot(Grid2());
  const QString label10 = Text("Label10"), label11 = Text("Label11");
  const QString saved = dir_->filePath("saved.csv");
  SaveAs(saved);
  const QByteArray result = ReadBytes(saved);
  QCOMPARE(result.left(13), QByteArray("1.5,5,-1\r\n3.5"));
  // Checks all that belongs to the earlier result, plus the file's size labels. The saved file is
  // removed before each new save, so the comparison can't pass on bytes left from the save before.
  const auto same = [&] {
    QCOMPARE(Text("Label7"), QStringLiteral("3"));
    QCOMPARE(Text("Label8"), QStringLiteral("120"));
    QCOMPARE(Text("Label10"), label10);
    QCOMPARE(Text("Label11"), label11);
    QCOMPARE(Snapshot(Grid2()), resultPreview);
    QVERIFY(QFile::remove(saved));
    SaveAs(saved);
    QCOMPARE(ReadBytes(saved), result);
  };

  Open(path);
  QCOMPARE(doc.SourceTable.Stores().source.get(), first);
  QCOMPARE(Snapshot(Grid1()), preview);
  same();

  // The first record's 1 becomes 7: the same size, other bytes.
  bytes[0] = '7';
  Write("data.csv", bytes);
  Open(path);
  QVERIFY(doc.SourceTable.Stores().source.get() != first);
  QCOMPARE(Grid1()->TextMatrix(0, 0), QStringLiteral("7"));
  const QStringList changed = Snapshot(Grid1());
  // The changed first cell would make the first mean (7 + 2) / 2 = 4.5 if the result were made
  // from the new bytes. It still has to be saved as 1.5.
  same();  // Open leaves the result of the file before as it was

  // The PDF start is padded with 'x' to exactly the size of the file that is open, so the sizes
  // alone can't tell the two apart and the contents have to be looked at.
  QByteArray pdf = "%PDF-1.4\n";
  pdf.append(bytes.size() - pdf.size(), 'x');
  Write("data.csv", pdf);
  Open(path);
  QCOMPARE(world_.messages->texts.size(), 1);
  QCOMPARE(Snapshot(Grid1()), changed);
  // The buffer still held is the one from the last good Open, which starts with the changed "7,",
  // and not the rejected PDF's.
  QCOMPARE(doc.SourceTable.Stores().source->view().substr(0, 2), std::string_view("7,"));
  same();
}

// A Thin stopped as it starts leaves the result before as it was, in the
// labels, the preview, the graph's legend and what Save As writes, whether
// that result is of the source's table as it is (let go while the new one
// is made, then made again) or of an earlier split of it (kept).
void Form1CommandTest::stoppedThinLeavesTheResultBefore_data() {
  QTest::addColumn<bool>("splitAgain");
  QTest::newRow("the source as thinned") << false;
  QTest::newRow("split again since") << true;
}

void Form1CommandTest::stoppedThinLeavesTheResultBefore() {
  QFETCH(bool, splitAgain);
  QByteArray bytes;
  bytes.reserve(24 << 20);
  // Records are added until about 20 MiB are reached, so that the Thin below is long enough to be
  // stopped on the way. The first two are "0,0.25,-0e-1" and "1,1.25,-1e-1", and their means 0.5,
  // 0.75 and -0.05 are the first line expected of the saved result.
  for (int r = 0; bytes.size() < (20 << 20); ++r) {
    bytes +=
        QByteArray::number(r) + "," + QByteArray::number(r % 977) + ".25,-" + QByteArray::number(r % 13) + "e-1\r\n";
  }
  Open(Write("big.csv", bytes));
  form_->findChild<QAction*>("graph")->trigger();  // the graph, which shows the result too
  Thin(QStringLiteral("2"), true);
  // Choosing a separator splits the source again, so the earlier result then belongs to a split
  // that is no longer the current one. That is the second of the two cases.
  if (splitAgain) form_->findChild<QAction*>("separator_comma")->trigger();
  const QString label10 = Text("Label10"), label11 = Text("Label11");
  const QStringList resultPreview = Snapshot(Grid2());
  const QString saved = dir_->filePath("before.csv");
  SaveAs(saved);
  const QByteArray result = ReadBytes(saved);
  QVERIFY(result.startsWith("0.5,0.75,-0.05\r\n"));

  // Stopped at once, as closing the window does while a command works.
  QTimer::singleShot(0, form_.get(), [this] { form_->close(); });
  // The timer set above can fire only when events are handled, which first happens inside this
  // Thin. The interval is 10 where the earlier result had 2, so any trace of the new result would
  // show in the labels, the preview or the file.
  Thin(QStringLiteral("10"), true);
  // A fast machine may finish the Thin before the close arrives. There is then a new, complete
  // result and nothing to check, so the test is skipped rather than failed.
  if (Status() != StoppedStatus()) QSKIP("the Thin ended before the stop was heard");
  QCOMPARE(Text("Label10"), label10);
  QCOMPARE(Text("Label11"), label11);
  QCOMPARE(Snapshot(Grid2()), resultPreview);
  QVERIFY(form_->Document().ResultTable.HoldsFloats());
  // A second file name keeps the comparison honest: the bytes must come from this save and can't
  // be those already in before.csv.
  const QString after = dir_->filePath("after.csv");
  SaveAs(after);
  QCOMPARE(ReadBytes(after), result);
}

// A gzip, zstd, xz or bzip2 file, whatever its name, shows and thins as its
// text; Save As writes the result as plain text.
void Form1CommandTest::compressedFileOpensAsItsText() {
  // The files are all named .csv, so the compression has to be recognised from the bytes and not
  // from the name. An interval of 60 on 120 rows keeps rows 1 and 61, and the saved file is
  // expected as plain text each time.
  for (const Compression c : {Compression::Gzip, Compression::Zstd, Compression::Xz, Compression::Bzip2}) {
    const QString path = Write(QStringLiteral("log-%1.csv").arg(int(c)), Compressed(Grid(3, 120), c));
    Open(path);
    QCOMPARE(Text("Label7"), QStringLiteral("3"));
    QCOMPARE(Text("Label8"), QStringLiteral("120"));
    QCOMPARE(Grid1()->TextMatrix(0, 0), Cell(1, 1));
    Thin(QStringLiteral("60"));
    const QString saved = dir_->filePath(QStringLiteral("saved-%1.csv").arg(int(c)));
    SaveAs(saved);
    QCOMPARE(ReadBytes(saved), QByteArray("R1C1,R1C2,R1C3\r\nR61C1,R61C2,R61C3\r\n"));
  }
  QVERIFY(world_.messages->texts.isEmpty());
}

void Form1CommandTest::failedOpenKeepsEverything_data() {
  QTest::addColumn<QString>("name");  // created by the test body as the row says
  QTest::addColumn<QString>("message");
  QTest::addColumn<QString>("reason");  // empty: any
  QTest::addColumn<bool>("afterGoodFile");
  // Every case is run twice, once on a blank window and once over a loaded and thinned file,
  // because "keeps everything" means something different in the two. The suffix keeps the row
  // names distinct.
  for (bool after : {false, true}) {
    const char* when = after ? " after a good file" : " as the first open";
    QTest::addRow("folder%s", when) << "folder"
                                    << "ファイルを開けませんでした。" << QString() << after;
    QTest::addRow("missing file%s", when) << "missing.csv"
                                          << "ファイルを開けませんでした。" << QString() << after;
    QTest::addRow("empty file%s", when) << "empty.csv"
                                        << "ファイルにデータがありません。" << QString() << after;
    QTest::addRow("truncated gzip file%s", when) << "cut.csv.gz"
                                                 << "ファイルを開けませんでした。"
                                                 << "圧縮されたデータが途中で切れています。" << after;
    QTest::addRow("corrupt zstd file%s", when) << "damaged.csv.zst"
                                               << "ファイルを開けませんでした。"
                                               << "圧縮されたデータが壊れています。" << after;
    QTest::addRow("truncated xz file%s", when) << "cut.csv.xz"
                                               << "ファイルを開けませんでした。"
                                               << "圧縮されたデータが途中で切れています。" << after;
    QTest::addRow("xlsx workbook%s", when)
        << "book.xlsx"
        << "ファイルを開けませんでした。"
        << "Excel のブック（.xlsx）です。CSV のテキストではありません。表計算ソフトで CSV "
           "形式で保存してから開いてください。"
        << after;
    QTest::addRow("gzip'd PDF%s", when) << "doc.pdf.gz"
                                        << "ファイルを開けませんでした。"
                                        << "PDF の文書です。CSV のテキストではありません。" << after;
    QTest::addRow("UTF-16 without a mark%s", when)
        << "nomark.csv"
        << "ファイルを開けませんでした。"
        << "BOM（バイト順マーク）のない UTF-16 のテキストのようです（1 バイトおきに NUL があります）。BOM 付きの "
           "UTF-16 か UTF-8 で保存し直してから開いてください。"
        << after;
    QTest::addRow("UTF-16 with an odd byte%s", when)
        << "odd16.csv"
        << "ファイルを開けませんでした。"
        << "UTF-16 のテキストが壊れています（対になっていないサロゲートか、最後に半端な 1 バイトがあります）。"
        << after;
  }
}

// The name tells the body which broken file to make, and missing.csv is deliberately made by no
// branch. State is recorded after the optional good file and before the failing Open, so the
// comparisons at the end cover exactly what that Open changed. `good` stays empty when no file
// came before, which is then also what Label5 must show.
void Form1CommandTest::failedOpenKeepsEverything() {
  QFETCH(QString, name);
  QFETCH(QString, message);
  QFETCH(QString, reason);
  QFETCH(bool, afterGoodFile);
  QString good;
  if (afterGoodFile) {
    good = Write("good.csv", Grid(3, 120));
    Open(good);
    Thin(QStringLiteral("50"));
  }
  const QStringList preview = Snapshot(Grid1());
  const QStringList resultPreview = Snapshot(Grid2());
  const QString label7 = Text("Label7"), label8 = Text("Label8"), label10 = Text("Label10");

  QString bad = dir_->filePath(name);
  if (name == QLatin1String("folder")) QVERIFY(QDir().mkdir(bad));
  if (name == QLatin1String("empty.csv")) Write(name, {});
  // Five bytes are fewer than gzip's eight-byte trailer, so the compressed data is all there and
  // only the trailer is cut. The error must be found even though the whole text could be unpacked.
  if (name == QLatin1String("cut.csv.gz")) Write(name, Compressed(Grid(3, 20), Compression::Gzip).chopped(5));
  if (name == QLatin1String("cut.csv.xz")) Write(name, Compressed(Grid(3, 20), Compression::Xz).chopped(5));
  if (name == QLatin1String("book.xlsx")) {
    // The length is passed because the literal contains NUL bytes: as a C string it would end
    // after five. A change to the literal needs the 49 changed with it.
    Write(name, QByteArray("PK\x03\x04\x14\0\0\0\x08\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x0f\0\0\0xl/workbook.xml"
                           "\x33\x33\x33\x33",
                           49));
  }
  // The PDF start can be seen only after unpacking, so the check for other kinds of files has to
  // look at the unpacked bytes as well.
  if (name == QLatin1String("doc.pdf.gz")) Write(name, Compressed("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n", Compression::Gzip));
  // Without the UTF-8 mark in its input, InUtf16 writes no mark either, which is the case wanted
  // here.
  if (name == QLatin1String("nomark.csv")) Write(name, InUtf16(Grid(3, 20), true));
  // The extra "1" is a single byte after complete two-byte units, so the file has a valid mark and
  // good text but an odd length.
  if (name == QLatin1String("odd16.csv")) Write(name, InUtf16("\xEF\xBB\xBF" + Grid(3, 20), true) + "1");
  if (name == QLatin1String("damaged.csv.zst")) {
    // One bit of the last byte is flipped and the length stays the same. The file must therefore
    // be reported as damaged and not as cut short.
    QByteArray bytes = Compressed(Grid(3, 20), Compression::Zstd);
    bytes[bytes.size() - 1] = char(bytes[bytes.size() - 1] ^ 1);  // its checksum
    Write(name, bytes);
  }
  Open(bad);

  QCOMPARE(world_.messages->texts.size(), 1);
  // A message has the text on its first line, the path on its second and, for a file that can't be
  // opened, the reason on its third. value() gives an empty string for a line that isn't there, so
  // a short message fails a comparison instead of reading past the end.
  const QStringList lines = world_.messages->texts[0].split(u'\n');
  QCOMPARE(lines[0], message);
  QCOMPARE(lines.value(1), bad);
  if (!reason.isEmpty()) {
    // Rows without a fixed reason, such as a folder or a missing file, only need some reason to be
    // given. The empty file has a different first line and is not asked for one.
    QCOMPARE(lines.value(2), reason);
  } else if (message.startsWith(QStringLiteral("ファイルを開けませんでした"))) {
    QVERIFY(!lines.value(2).isEmpty());
  }
  // The pointer must be back to normal before the box comes up, not just after the command, since
  // the user has to click the box.
  QCOMPARE(world_.messages->busyWhenShown[0], false);
  QCOMPARE(Text("Label5"), good);
  QCOMPARE(Text("Label7"), label7);
  QCOMPARE(Text("Label8"), label8);
  QCOMPARE(Text("Label10"), label10);
  QCOMPARE(Snapshot(Grid1()), preview);
  QCOMPARE(Snapshot(Grid2()), resultPreview);
  QCOMPARE(form_->Document().SourceTable.IsSized(), afterGoodFile);
  if (afterGoodFile) QCOMPARE(form_->Document().SourceTable.RowUpper(), 120);
}

// The accepted range is 2 to 32767, so 1 and 32768 are its nearest neighbours outside. A fraction
// is refused when it isn't whole: "2.5" fails here, while "3.0" is among the accepted ones.
void Form1CommandTest::rejectedIntervalShowsTheErrorWindowAndKeepsTheResult_data() {
  QTest::addColumn<QString>("interval");
  QTest::newRow("one") << "1";
  QTest::newRow("zero") << "0";
  QTest::newRow("negative") << "-4";
  QTest::newRow("fraction") << "2.5";
  QTest::newRow("above the range") << "32768";
  QTest::newRow("letters") << "abc";
  QTest::newRow("empty") << "";
}

// A good Thin comes first, so that there is a result to keep. Interval 50 on 120 rows has two full
// blocks, which give rows 1 and 51, and the last 20 rows make no block.
void Form1CommandTest::rejectedIntervalShowsTheErrorWindowAndKeepsTheResult() {
  QFETCH(QString, interval);
  Open(Write("a.csv", Grid(3, 120)));
  Thin(QStringLiteral("50"));
  QCOMPARE(Text("Label11"), QStringLiteral("2"));
  QVERIFY(!form_->ErrorWindow());
  const QStringList shown = Snapshot(Grid2());

  Thin(interval);
  QVERIFY(form_->ErrorWindow());
  QVERIFY(form_->ErrorWindow()->isVisible());
  // The error window has no parent and is not modal. It is a window of its own that neither blocks
  // the main one nor closes with it, and other tests here build on both.
  QVERIFY(form_->ErrorWindow()->parentWidget() == nullptr);
  QVERIFY(!form_->ErrorWindow()->isModal());
  // The preview, the labels and what Save As writes all stay the earlier
  // result's; the status names the range that is taken.
  QCOMPARE(Snapshot(Grid2()), shown);
  QVERIFY2(Status().contains(QStringLiteral("2〜32767")), qPrintable(Status()));
  QCOMPARE(Text("Label10"), QStringLiteral("3"));
  QCOMPARE(Text("Label11"), QStringLiteral("2"));
  // The document keeps the interval its result was made with, 50, not the refused entry, so the
  // result and its description still agree.
  QCOMPARE(form_->Document().ResultTable.RowUpper(), 2);
  QCOMPARE(form_->Document().Interval, std::int16_t(50));

  // The earlier result is still the one saved.
  const QString out = dir_->filePath("out.csv");
  SaveAs(out);
  QCOMPARE(ReadBytes(out), QByteArray("R1C1,R1C2,R1C3\r\nR51C1,R51C2,R51C3\r\n"));
}

void Form1CommandTest::acceptedIntervals_data() {
  QTest::addColumn<QString>("interval");
  QTest::addColumn<int>("rows");
  // The row counts are 120 divided by the interval: 60, 40 and 24. With 32767 not one block is
  // full, so an accepted interval can still give a result with no rows.
  QTest::newRow("2") << "2" << 60;
  QTest::newRow("3.0") << "3.0" << 40;
  QTest::newRow("blanks around 5") << " 5 " << 24;
  QTest::newRow("32767") << "32767" << 0;
}

void Form1CommandTest::acceptedIntervals() {
  QFETCH(QString, interval);
  QFETCH(int, rows);
  Open(Write("a.csv", Grid(3, 120)));
  Thin(interval);
  QVERIFY(!form_->ErrorWindow());
  QCOMPARE(Text("Label10"), QStringLiteral("3"));
  QCOMPARE(Text("Label11"), QString::number(rows));
  // Gets the interval back from the expected row count: 120 / 40 = 3. The max avoids a division by
  // zero for the row with no results, where `n` goes unused because no r is below 0.
  const int n = 120 / std::max(rows, 1);
  for (int r = 0; r < 50; ++r) {
    // Result row r is the first record of its block, source record r * n + 1. With interval 3 the
    // second row shows R4C1.
    QCOMPARE(Grid2()->TextMatrix(r, 0), r < rows ? Cell(r * n + 1, 1) : QString());
    QCOMPARE(Grid2()->TextMatrix(r, 3), QString());
  }
}

void Form1CommandTest::fullWidthIntervalsReadAsTheirAsciiForms_data() {
  QTest::addColumn<QString>("typed");  // as a Japanese input method types it
  QTest::addColumn<QString>("ascii");
  QTest::addColumn<bool>("accepted");
  // Each entry pairs a full-width form with its ASCII form, and both are run. `accepted` applies
  // to the two alike: "1" and "-4" are refused however they are typed.
  const struct {
    const char* name;
    const char16_t* typed;
    const char16_t* ascii;
    bool accepted;
  } rows[] = {
      {"one digit", u"５", u"5", true},
      {"two digits", u"１０", u"10", true},
      {"the largest", u"３２７６７", u"32767", true},
      {"plus sign", u"＋４", u"+4", true},
      {"ideographic spaces around", u"\u3000５\u3000", u" 5 ", true},
      {"full stop", u"３．０", u"3.0", true},
      {"minus sign", u"－４", u"-4", false},
      {"one", u"１", u"1", false},
  };
  for (const auto& row : rows) {
    QTest::newRow(row.name) << QString::fromUtf16(row.typed) << QString::fromUtf16(row.ascii) << row.accepted;
  }
}

void Form1CommandTest::fullWidthIntervalsReadAsTheirAsciiForms() {
  QFETCH(QString, typed);
  QFETCH(QString, ascii);
  QFETCH(bool, accepted);
  // Record r is "r,r.5,x", so averaging gives numbers that depend on the interval in two columns
  // and 0 in the text column. Two different intervals can't give the same saved bytes by chance.
  QByteArray numbers;
  for (int r = 1; r <= 120; ++r) numbers += QByteArray::number(r) + "," + QByteArray::number(r) + ".5,x\r\n";
  Open(Write("n.csv", numbers));
  struct Outcome {
    bool rejected = false;
    std::int16_t interval = 0;
    QString columns, rows;
    QStringList preview;
    QByteArray saved;
  };
  // Runs one interval and collects all that can be seen of it. Whether it was refused is read
  // before the error window is deleted, and deleting is harmless when there is none.
  const auto thin = [&](const QString& text, const char* out) {
    Thin(text, true);
    const bool rejected = form_->ErrorWindow() != nullptr;
    delete form_->ErrorWindow();  // so that the next rejection shows afresh
    const QString path = dir_->filePath(QString::fromLatin1(out));
    SaveAs(path);
    Outcome o;
    o.rejected = rejected;
    o.interval = form_->Document().Interval;
    o.columns = Text("Label10");
    o.rows = Text("Label11");
    o.preview = Snapshot(Grid2());
    o.saved = ReadBytes(path);
    return o;
  };
  // Interval 7 gives 120 / 7 = 17 rows. A refused entry must leave this result in place, so both
  // of its outcomes show interval 7 and the same saved bytes, and they can be compared just as
  // accepted ones are.
  Thin(QStringLiteral("7"), true);  // an earlier result, which a rejected interval keeps
  const Outcome fromAscii = thin(ascii, "ascii.csv");
  const Outcome fromTyped = thin(typed, "typed.csv");
  QCOMPARE(fromTyped.rejected, !accepted);
  QCOMPARE(fromAscii.rejected, !accepted);
  QCOMPARE(fromTyped.interval, fromAscii.interval);
  QCOMPARE(fromTyped.columns, fromAscii.columns);
  QCOMPARE(fromTyped.rows, fromAscii.rows);
  QCOMPARE(fromTyped.preview, fromAscii.preview);
  QCOMPARE(fromTyped.saved, fromAscii.saved);
  QCOMPARE(form_->findChild<QLineEdit*>("Text1")->text(), typed);  // the box keeps what was typed
}

void Form1CommandTest::atMostOneErrorWindow() {
  Open(Write("a.csv", Grid(3, 120)));
  Thin(QStringLiteral("1"));
  // A QPointer turns null when the window it points to is deleted, so the test can watch for the
  // deletion without touching freed memory.
  QPointer<PlsValue> first = form_->ErrorWindow();
  QVERIFY(first);
  Thin(QStringLiteral("abc"));
  // A second refusal reuses the window that is already open: the pointer is the same and the count
  // stays at one.
  QCOMPARE(form_->ErrorWindow(), first.data());
  QCOMPARE(VisibleErrorWindows(), 1);

  // The main window stays usable while it is open.
  Thin(QStringLiteral("60"));
  QCOMPARE(Text("Label11"), QStringLiteral("2"));
  // An accepted interval does not close the error window by itself. Only its own button does,
  // further down.
  QCOMPARE(VisibleErrorWindows(), 1);

  // 確認 closes and discards it; the next rejection builds a new one.
  first->findChild<QPushButton*>("Command1")->click();
  // QTRY_VERIFY keeps handling events until the pointer is null, so the deletion may also come
  // some time after click() has returned.
  QTRY_VERIFY(!first);
  QVERIFY(!form_->ErrorWindow());
  QCOMPARE(VisibleErrorWindows(), 0);
  Thin(QStringLiteral("0"));
  QVERIFY(form_->ErrorWindow());
  QCOMPARE(VisibleErrorWindows(), 1);
}

// Label10 counts all seven columns of the result although the preview has room for five. Interval
// 50 gives source rows 1 and 51, and they must appear from the grid's first row on, with no blank
// row before them.
void Form1CommandTest::previewShowsResultRowsFromIndexOne() {
  Open(Write("wide.csv", Grid(7, 120)));
  Thin(QStringLiteral("50"));
  QCOMPARE(Text("Label10"), QStringLiteral("7"));
  QCOMPARE(Text("Label11"), QStringLiteral("2"));
  for (int c = 0; c < 5; ++c) {
    QCOMPARE(Grid2()->TextMatrix(0, c), Cell(1, c + 1));
    QCOMPARE(Grid2()->TextMatrix(1, c), Cell(51, c + 1));
  }
  for (int r = 2; r < 50; ++r) {
    for (int c = 0; c < 5; ++c) QCOMPARE(Grid2()->TextMatrix(r, c), QString());
  }
}

// The means are (1 + 3) / 2 = 2 and (2 + 4) / 2 = 3, then 6 and 7, and the fifth record fills no
// block. A second Thin must start from the source again: run on the two result rows it would leave
// just one.
void Form1CommandTest::thinningTwiceGivesTheSameResult() {
  Open(Write("a.csv", "1,2\r\n3,4\r\n5,6\r\n7,8\r\n9,10\r\n"));
  Thin(QStringLiteral("2"), true);
  const QStringList once = Snapshot(Grid2());
  const QString rows = Text("Label11");
  Thin(QStringLiteral("2"), true);
  QCOMPARE(Snapshot(Grid2()), once);
  QCOMPARE(Text("Label11"), rows);
  QCOMPARE(rows, QStringLiteral("2"));
  QCOMPARE(once.mid(0, 2), QStringList({"2", "3"}));
  QCOMPARE(once.mid(5, 2), QStringList({"6", "7"}));
}

void Form1CommandTest::previewsShowTimestampsAndAveragesWhole() {
  QByteArray rows;
  // A hundred equal rows averaged in twos give 50, enough to fill every row of both previews, so
  // the check of the widths covers every cell.
  for (int r = 0; r < 100; ++r) rows += "2024/01/02 03:04:05.678,12345678,-12345678,0.0000124,-0.001234568\r\n";
  Open(Write("log.csv", rows));
  Thin(QStringLiteral("2"), true);
  // Single-precision means are shown with seven digits, so 12345678 becomes 1.234568E+07. The
  // timestamp column isn't a number and averages to 0.
  QCOMPARE(Snapshot(Grid2()).mid(0, 5),
           QStringList({"0", "1.234568E+07", "-1.234568E+07", "1.24E-05", "-0.001234568"}));
  for (const FlexGrid* grid : {Grid1(), Grid2()}) {
    for (int r = 0; r < FlexGrid::kRows; ++r) {
      for (int c = 0; c < FlexGrid::kCols; ++c) {
        const QString text = grid->TextMatrix(r, c);
        QVERIFY2(ShowsWhole(*grid, r, c), qPrintable(text));
        QCOMPARE(grid->item(r, c)->toolTip(), text);
      }
    }
  }
}

void Form1CommandTest::averageUsesTheLocaleDecimalMarkOnScreenOnly_data() {
  QTest::addColumn<QLocale>("locale");
  QTest::addColumn<QString>("shown");
  QTest::newRow("full stop") << QLocale::c() << "1.5";
  QTest::newRow("comma") << QLocale(QLocale::German, QLocale::Germany) << "1,5";
}

void Form1CommandTest::averageUsesTheLocaleDecimalMarkOnScreenOnly() {
  QFETCH(QLocale, locale);
  QFETCH(QString, shown);
  // The window was built in init under the C locale, so the new default has to take effect in a
  // window that already exists.
  QLocale::setDefault(locale);
  Open(Write("n.csv", "1,2,x\r\n2,4,y\r\n"));
  Thin(QStringLiteral("2"), true);
  QCOMPARE(Grid2()->TextMatrix(0, 0), shown);
  QCOMPARE(Grid2()->TextMatrix(0, 1), QStringLiteral("3"));
  QCOMPARE(Grid2()->TextMatrix(0, 2), QStringLiteral("0"));
  const QString out = dir_->filePath("out.csv");
  SaveAs(out);
  // The file keeps the full stop under both locales. Commas separate its cells, so a mean written
  // as "1,5" would read back as two.
  QCOMPARE(ReadBytes(out), QByteArray("1.5,3,0\r\n"));
}

void Form1CommandTest::saveWritesTheResultWithCrLfQuotingOnlyCellsThatNeedIt() {
  const QString source = Write("q.csv", "a,b\r\nx,y\r\nc,\"1,5\"\r\nz,w\r\n");
  Open(source);
  // Interval 2 keeps records 1 and 3. The cell "1,5" holds the separator and must keep its quotes
  // in the file, while the cells around it are written bare.
  Thin(QStringLiteral("2"));
  const QString out = dir_->filePath("out.csv");
  SaveAs(out);
  const FileDialogRequest& asked = world_.picker->requests.back();
  QCOMPARE(asked.mode, FileDialogMode::Save);
  // The proposed name is built from the source's name, the mode and the interval: q.csv thinned
  // simply by 2 becomes q_単純2.csv, in the source's folder.
  QCOMPARE(asked.fileName, dir_->filePath(QStringLiteral("q_単純2.csv")));  // never the source's own name
  QCOMPARE(asked.nameFilters, kFilters);
  QCOMPARE(ReadBytes(out), QByteArray("a,b\r\nc,\"1,5\"\r\n"));
  QVERIFY(world_.messages->texts.isEmpty());
  QCOMPARE(ReadBytes(source), QByteArray("a,b\r\nx,y\r\nc,\"1,5\"\r\nz,w\r\n"));
}

// Interval 2 on six rows keeps rows 1, 3 and 5, and interval 3 keeps rows 1 and 4. The second
// result is the shorter one, so a save that wrote over the old bytes without replacing the file
// would leave the end of the first behind.
void Form1CommandTest::savingAgainUnderTheLastNameReplacesTheFile() {
  Open(Write("a.csv", Grid(1, 6)));
  Thin(QStringLiteral("2"));
  const QString out = dir_->filePath("out.csv");
  SaveAs(out);
  QCOMPARE(ReadBytes(out), QByteArray("R1C1\r\nR3C1\r\nR5C1\r\n"));
  Thin(QStringLiteral("3"));
  SaveAs(out);
  // Once a result has been saved, the dialog starts from that name, even though a new Thin has
  // come in between.
  QCOMPARE(world_.picker->requests.back().fileName, out);
  QCOMPARE(ReadBytes(out), QByteArray("R1C1\r\nR4C1\r\n"));
  SaveAs(std::nullopt);  // a cancel writes nothing
  QCOMPARE(ReadBytes(out), QByteArray("R1C1\r\nR4C1\r\n"));
}

void Form1CommandTest::openDoesNotTouchTheResult() {
  Open(Write("a.csv", Grid(3, 120)));
  Thin(QStringLiteral("60"));
  const QStringList result = Snapshot(Grid2());
  Open(Write("b.csv", Grid(2, 10)));
  QCOMPARE(Snapshot(Grid2()), result);
  QCOMPARE(Text("Label10"), QStringLiteral("3"));
  QCOMPARE(Text("Label11"), QStringLiteral("2"));
  const QString out = dir_->filePath("out.csv");
  SaveAs(out);
  // The save comes after b.csv was opened and still has to write cells of a.csv, R61C3 among them,
  // which b.csv doesn't have. The result must not depend on the table that is open now.
  QCOMPARE(ReadBytes(out), QByteArray("R1C1,R1C2,R1C3\r\nR61C1,R61C2,R61C3\r\n"));
}

void Form1CommandTest::saveBeforeAnyThinningWritesNothing_data() {
  QTest::addColumn<bool>("targetExists");
  QTest::newRow("new file") << false;
  QTest::newRow("existing file") << true;
}

void Form1CommandTest::saveBeforeAnyThinningWritesNothing() {
  QFETCH(bool, targetExists);
  Open(Write("a.csv", Grid(3, 120)));
  const QString out = targetExists ? Write("out.csv", "keep me\r\n") : dir_->filePath("out.csv");
  // The queued answer is never taken: with no result the command stops at the message, before any
  // dialog. The request count below shows this, and an existing target must keep its bytes.
  SaveAs(out);
  QCOMPARE(world_.messages->texts, QStringList({"保存する結果がありません。"}));
  QCOMPARE(world_.picker->requests.size(), std::size_t(1));  // the Open only: no save dialog was shown
  QCOMPARE(world_.picker->requests[0].mode, FileDialogMode::Open);
  QCOMPARE(QFile::exists(out), targetExists);
  if (targetExists) QCOMPARE(ReadBytes(out), QByteArray("keep me\r\n"));
}

void Form1CommandTest::failedSaveLeavesTheTargetIntact_data() {
  QTest::addColumn<QString>("target");  // relative to the test's folder
  QTest::addColumn<bool>("diskFull");
  QTest::newRow("missing folder") << "no/such/folder/out.csv" << false;
  QTest::newRow("parent is a file") << "plain.txt/out.csv" << false;
  QTest::newRow("disk full over an existing file") << "existing.csv" << true;
}

// "plain.txt/out.csv" needs plain.txt to exist as a regular file, so that a part of the path is
// not a folder. existing.csv is the target of the full-disk case and has to survive it.
void Form1CommandTest::failedSaveLeavesTheTargetIntact() {
  QFETCH(QString, target);
  QFETCH(bool, diskFull);
  Write("plain.txt", "a regular file\r\n");
  Write("existing.csv", "old,bytes\r\n");
  Open(Write("a.csv", Grid(3, 120)));
  Thin(QStringLiteral("2"));
  const QString out = dir_->filePath(target);
  // Installed only after Open and Thin, so that the save alone meets the full disk. It is taken
  // out again before the checks, because the first failing one returns from the test.
  if (diskFull) SetWriteFunction(&FailingWrite);
  SaveAs(out);
  SetWriteFunction(nullptr);

  QCOMPARE(world_.messages->texts.size(), 1);
  const QStringList lines = world_.messages->texts[0].split(u'\n');
  QCOMPARE(lines[0], QStringLiteral("ファイルを保存できませんでした。"));
  QCOMPARE(lines.value(1), out);
  QVERIFY(!lines.value(2).isEmpty());
  QCOMPARE(ReadBytes(dir_->filePath("existing.csv")), QByteArray("old,bytes\r\n"));
  QCOMPARE(ReadBytes(dir_->filePath("plain.txt")), QByteArray("a regular file\r\n"));
  // Nothing was left behind: no temporary file, no partial target.
  QStringList left = QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
  // The listing includes hidden files, so a temporary file with a leading dot would show up.
  // Sorting makes the comparison independent of the folder's order.
  left.sort();
  QCOMPARE(left, QStringList({"a.csv", "existing.csv", "plain.txt"}));
}

void Form1CommandTest::cellsAreShownInTheFilesEncodingAndSavedUnchanged_data() {
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<QByteArray>("saved");
  QTest::addColumn<QString>("encoding");  // as the status bar names it
  // 日本語,ｶﾅ,x / 次,y: the first cells in UTF-8 and in Shift_JIS.
  const QByteArray utf8Row = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E,\xEF\xBD\xB6\xEF\xBE\x85,x\r\n";
  const QByteArray sjisRow = "\x93\xFA\x96\x7B\x8C\xEA,\xB6\xC5,x\r\n";
  const QByteArray utf8Next = "\xE6\xAC\xA1,y\r\n";
  const QByteArray sjisNext = "\x8E\x9F,y\r\n";
  const QByteArray bom = "\xEF\xBB\xBF";
  // Each file has two records and is thinned by 2, so the saved bytes are the first record alone,
  // behind the mark if the file had one. Cells must come out byte for byte, not converted to
  // another encoding on the way.
  QTest::newRow("UTF-8") << utf8Row + utf8Next << utf8Row << "UTF-8";
  QTest::newRow("UTF-8 with BOM") << bom + utf8Row + utf8Next << bom + utf8Row << "UTF-8（BOM 付き）";
  QTest::newRow("Shift_JIS") << sjisRow + sjisNext << sjisRow << "Shift_JIS";
  // Read as their UTF-8, saved in their own byte order with their mark.
  QTest::newRow("UTF-16 LE") << InUtf16(bom + utf8Row + utf8Next, true) << InUtf16(bom + utf8Row, true) << "UTF-16 LE";
  QTest::newRow("UTF-16 BE") << InUtf16(bom + utf8Row + utf8Next, false) << InUtf16(bom + utf8Row, false)
                             << "UTF-16 BE";
  // The compression is not kept: the result is saved as plain UTF-16 with its mark, exactly as for
  // the uncompressed file.
  QTest::newRow("UTF-16 LE, gzip'd") << Compressed(InUtf16(bom + utf8Row + utf8Next, true), Compression::Gzip)
                                     << InUtf16(bom + utf8Row, true) << "UTF-16 LE";
}

// The names of the source and the saved file hold Japanese characters too, so paths outside ASCII
// are covered along with the cells.
void Form1CommandTest::cellsAreShownInTheFilesEncodingAndSavedUnchanged() {
  QFETCH(QByteArray, bytes);
  QFETCH(QByteArray, saved);
  QFETCH(QString, encoding);
  const QString path = Write(QStringLiteral("データ.csv"), bytes);
  Open(path);
  QCOMPARE(Text("Label5"), path);
  QVERIFY2(Status().startsWith(QStringLiteral("読み込み: %1、").arg(encoding)), qPrintable(Status()));
  QCOMPARE(Grid1()->TextMatrix(0, 0), QStringLiteral("日本語"));
  QCOMPARE(Grid1()->TextMatrix(0, 1), QStringLiteral("ｶﾅ"));
  QCOMPARE(Grid1()->TextMatrix(0, 2), QStringLiteral("x"));
  QCOMPARE(Grid1()->TextMatrix(1, 0), QStringLiteral("次"));
  Thin(QStringLiteral("2"));
  QCOMPARE(Grid2()->TextMatrix(0, 0), QStringLiteral("日本語"));
  const QString out = dir_->filePath(QStringLiteral("結果.csv"));
  SaveAs(out);
  QCOMPARE(ReadBytes(out), saved);
}

void Form1CommandTest::shortcutsWorkWhereverTheFocusIs_data() {
  QTest::addColumn<QString>("focus");
  QTest::newRow("Text1") << "Text1";
  QTest::newRow("MSFlexGrid2") << "MSFlexGrid2";
  QTest::newRow("Option1") << "Option1";
  QTest::newRow("Command2") << "Command2";
}

void Form1CommandTest::shortcutsWorkWhereverTheFocusIs() {
  QFETCH(QString, focus);
  form_->show();
  QVERIFY(QTest::qWaitForWindowActive(form_.get()));
  QWidget* target = form_->findChild<QWidget*>(focus);
  target->setFocus();
  // Focus arrives through the event loop, so this waits for it. The window has to be active first,
  // since shortcuts work only in the active window.
  QTRY_COMPARE(QApplication::focusWidget(), target);
  QTest::keyClick(target, Qt::Key_O, Qt::ControlModifier);
  // No answer was queued, and the fake picker takes an empty queue as a cancel. Ctrl+O thus shows
  // its dialog but opens nothing, which leaves Ctrl+S with no result to save.
  QCOMPARE(world_.picker->requests.size(), std::size_t(1));
  QCOMPARE(world_.picker->requests[0].mode, FileDialogMode::Open);
  QTest::keyClick(target, Qt::Key_S, Qt::ControlModifier);  // nothing thinned yet: Save As says so
  QCOMPARE(world_.messages->texts, QStringList({"保存する結果がありません。"}));
  QTest::keyClick(target, Qt::Key_F1);
  QCOMPARE(world_.help->shown, QStringList({form_->HelpFileName()}));
}

void Form1CommandTest::enterInText1DoesNotThin() {
  form_->show();
  QVERIFY(QTest::qWaitForWindowActive(form_.get()));
  Open(Write("a.csv", Grid(3, 120)));
  auto* text1 = form_->findChild<QLineEdit*>("Text1");
  text1->setFocus();
  // "2" is an interval that would be accepted with this file open. If either Enter key started a
  // Thin, the result table would get a size, so the checks below can't pass because of a refused
  // entry.
  QTest::keyClicks(text1, QStringLiteral("2"));
  QTest::keyClick(text1, Qt::Key_Return);
  QTest::keyClick(text1, Qt::Key_Enter);
  QCOMPARE(text1->text(), QStringLiteral("2"));
  QVERIFY(!form_->Document().ResultTable.IsSized());
  QCOMPARE(Text("Label10"), QString());
  QVERIFY(!form_->ErrorWindow());
}

void Form1CommandTest::bothHelpEntriesOpenTheFileBesideTheProgram() {
  const QString beside = Write("zerbilo.hlp", "<html></html>");
  // The window from init was built before the help file existed, so a new one is built with the
  // file in place. Services() has then put new fakes into world_, and help->shown starts empty.
  form_ = std::make_unique<Form1>(world_.Services(dir_->path()));
  QCOMPARE(form_->HelpFileName(), beside);
  form_->findChild<QPushButton*>("Command3")->click();
  form_->findChild<QAction*>("helpm")->trigger();
  QCOMPARE(world_.help->shown, QStringList({beside, beside}));

  // A folder without the help file: both entries must then pass on the bare file name instead of a
  // path beside the program.
  QTemporaryDir empty;
  form_ = std::make_unique<Form1>(world_.Services(empty.path()));
  form_->findChild<QPushButton*>("Command3")->click();
  form_->findChild<QAction*>("helpm")->trigger();
  QCOMPARE(world_.help->shown, QStringList({"zerbilo.hlp", "zerbilo.hlp"}));
}

void Form1CommandTest::versionBoxHasTwoLines() {
  form_->findChild<QAction*>("verinfo")->trigger();
  QCOMPARE(world_.messages->texts.size(), 1);
  const QStringList lines = world_.messages->texts[0].split(u'\n');
  QCOMPARE(lines.size(), 2);
  QCOMPARE(lines[0], QStringLiteral("Zerbilo Version 0.43"));
  // The wording of the second line is left open; it only must not be blank.
  QVERIFY(!lines[1].trimmed().isEmpty());
}

void Form1CommandTest::exitEndsAtOnceAndTakesTheErrorWindowAlong_data() {
  QTest::addColumn<bool>("fromMenu");
  QTest::newRow("Command2") << false;
  QTest::newRow("menu exit") << true;
}

// The error window has no parent, so it would stay on the screen if exit merely closed the main
// window. No file is open here, and the interval 1 is refused all the same.
void Form1CommandTest::exitEndsAtOnceAndTakesTheErrorWindowAlong() {
  QFETCH(bool, fromMenu);
  form_->show();
  QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  Thin(QStringLiteral("1"));
  QCOMPARE(VisibleErrorWindows(), 1);
  if (fromMenu) {
    form_->findChild<QAction*>("exit")->trigger();
  } else {
    form_->findChild<QPushButton*>("Command2")->click();
  }
  // endProgram is replaced by a counter, so the process goes on and the test can see that the end
  // was asked for exactly once.
  QCOMPARE(world_.ends, 1);
  QCOMPARE(VisibleErrorWindows(), 0);
  QVERIFY(!form_->isVisible());
  QVERIFY(world_.messages->texts.isEmpty());  // no question asked
}

void Form1CommandTest::closingTheMainWindowLeavesTheErrorWindowRunning() {
  // Runs the application's own loop: it must outlive the main window while
  // the error window is open, and end when that one closes too.
  QApplication::setQuitOnLastWindowClosed(true);
  form_->show();
  QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  Thin(QStringLiteral("1"));
  QPointer<PlsValue> error = form_->ErrorWindow();
  QVERIFY(error);
  bool ranAfterMainClosed = false;
  // The outer call closes the main window from inside the running loop, and the inner one is
  // queued only after that. If the loop ended with the main window, the inner call would never run
  // and ranAfterMainClosed would stay false. Pressing the error window's button then closes the
  // last window.
  QTimer::singleShot(0, form_.get(), [&] {
    form_->close();
    QTimer::singleShot(0, error.data(), [&] {
      ranAfterMainClosed = error && error->isVisible();
      error->findChild<QPushButton*>("Command1")->click();
    });
  });
  QTimer guard;  // only against a loop that never ends
  guard.setSingleShot(true);
  connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(2); });
  // If the loop is still running after 20 seconds, the guard ends it with code 2, and the
  // comparison with 0 fails instead of the test hanging.
  guard.start(20000);
  QCOMPARE(QApplication::exec(), 0);
  QVERIFY(ranAfterMainClosed);
}

// A file of a few tens of megabytes: Open, Thin and Save As each move the
// status bar's progress while they work, hide it afterwards, and the saved
// bytes are those the batch tool's streaming path makes of the same file.
void Form1CommandTest::bigFileThinsAndSavesAsTheBatchToolDoes() {
  QByteArray bytes;
  bytes.reserve(40 << 20);
  // Records are added until 36 MiB are reached, and the 40 MiB reserved leave room for the last
  // one. The first block of ten averages to 4.5, 4.75 and -0.45.
  for (int r = 0; bytes.size() < (36 << 20); ++r) {
    bytes +=
        QByteArray::number(r) + "," + QByteArray::number(r % 977) + ".25,-" + QByteArray::number(r % 13) + "e-1\r\n";
  }
  const QString source = Write("big.csv", bytes);
  auto* bar = form_->findChild<QProgressBar*>("StatusBar1Progress");
  QVERIFY(bar);

  Open(source);
  Thin(QStringLiteral("10"), true);
  const QString out = dir_->filePath("big-out.csv");
  SaveAs(out);
  QVERIFY(!bar->isVisible());
  QVERIFY(!form_->findChild<QPushButton*>("StopButton")->isVisible());
  QVERIFY(world_.messages->texts.isEmpty());

  std::string expected;
  {
    // The expected bytes come from the streaming path run over the same file with the same
    // interval and mode, not from a fixed text. The inner scope ends the sink before `expected` is
    // read.
    const int fd = ::open(source.toLocal8Bit().constData(), O_RDONLY);
    QVERIFY(fd >= 0);
    StringSink sink(expected);
    StreamOptions options;
    options.thinning.interval = 10;
    options.thinning.mode = ThinMode::Average;
    QVERIFY(StreamThin(fd, sink, options).ok());
    ::close(fd);
  }
  const QByteArray saved = ReadBytes(out);
  // The sizes are compared first, so that a difference is reported as two numbers. The contents go
  // through QVERIFY, which doesn't try to print megabytes of bytes.
  QCOMPARE(saved.size(), qsizetype(expected.size()));
  QVERIFY(saved == QByteArray::fromStdString(expected));
}

void Form1CommandTest::droppedFileOpensAsTheOpenCommandDoes() {
  Open(Write("first.csv", Grid(3, 120)));
  Thin(QStringLiteral("60"));
  const QStringList result = Snapshot(Grid2());
  const QString dropped = Write("dropped.csv", Grid(2, 10));
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(dropped)});
  QVERIFY(Drop(&data));
  QCOMPARE(Text("Label5"), dropped);
  QCOMPARE(Text("Label7"), QStringLiteral("2"));
  QCOMPARE(Text("Label8"), QStringLiteral("10"));
  QCOMPARE(Grid1()->TextMatrix(9, 1), Cell(10, 2));
  QCOMPARE(Grid1()->TextMatrix(10, 0), QString());
  QCOMPARE(Snapshot(Grid2()), result);  // as Open, it leaves the result alone
  QVERIFY(world_.messages->texts.isEmpty());
  // The dialog keeps the dropped name: the next Open starts there, Save As
  // from a name for the result instead.
  SaveAs(std::nullopt);
  // The proposed name comes from first.csv, the file the result was made from, and from its
  // interval 60, although dropped.csv is the file open now.
  QCOMPARE(world_.picker->requests.back().fileName, dir_->filePath(QStringLiteral("first_単純60.csv")));
  Open(std::nullopt);
  QCOMPARE(world_.picker->requests.back().fileName, dropped);
}

void Form1CommandTest::fileNamedAtStartOpensAsTheOpenCommandDoes() {
  const QString path = Write("start.csv", Grid(4, 60));
  form_->OpenFile(path);
  QCOMPARE(QApplication::overrideCursor(), nullptr);
  QCOMPARE(Text("Label5"), path);
  QCOMPARE(Text("Label7"), QStringLiteral("4"));
  QCOMPARE(Text("Label8"), QStringLiteral("60"));
  QCOMPARE(Grid1()->TextMatrix(49, 3), Cell(50, 4));
  Open(std::nullopt);  // the dialog starts from the name
  // Only the cancelled Open asked for a name; OpenFile took its path without showing a dialog.
  QCOMPARE(world_.picker->requests.size(), std::size_t(1));
  QCOMPARE(world_.picker->requests.back().fileName, path);
  // One that cannot be read is reported as Open reports it.
  const QString missing = dir_->filePath("missing.csv");
  form_->OpenFile(missing);
  QCOMPARE(world_.messages->texts.size(), 1);
  QCOMPARE(world_.messages->texts[0].split(u'\n').value(1), missing);
  // The failed second file leaves the first one open and named.
  QCOMPARE(Text("Label5"), path);
}

void Form1CommandTest::droppedFileFailsWithTheOpenCommandsMessages_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("message");
  QTest::newRow("folder") << "folder"
                          << "ファイルを開けませんでした。";
  QTest::newRow("missing file") << "missing.csv"
                                << "ファイルを開けませんでした。";
  QTest::newRow("empty file") << "empty.csv"
                              << "ファイルにデータがありません。";
}

void Form1CommandTest::droppedFileFailsWithTheOpenCommandsMessages() {
  QFETCH(QString, name);
  QFETCH(QString, message);
  const QString good = Write("good.csv", Grid(3, 120));
  Open(good);
  const QStringList preview = Snapshot(Grid1());
  const QString bad = dir_->filePath(name);
  if (name == QLatin1String("folder")) QVERIFY(QDir().mkdir(bad));
  if (name == QLatin1String("empty.csv")) Write(name, {});
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(bad)});
  // The drop is taken even though the file is bad. It is opened only after the drop has ended, and
  // the failure is reported then, so Drop still returns true.
  QVERIFY(Drop(&data));
  QCOMPARE(world_.messages->texts.size(), 1);
  const QStringList lines = world_.messages->texts[0].split(u'\n');
  QCOMPARE(lines[0], message);
  QCOMPARE(lines.value(1), bad);
  QCOMPARE(world_.messages->busyWhenShown[0], false);
  QCOMPARE(Text("Label5"), good);
  QCOMPARE(Text("Label8"), QStringLiteral("120"));
  QCOMPARE(Snapshot(Grid1()), preview);
}

void Form1CommandTest::onlyLocalFilesCanBeDropped_data() {
  QTest::addColumn<QList<QUrl>>("urls");
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("taken");
  // Only the offer is judged here and no drop follows, so the files named need not exist.
  QTest::newRow("a local file") << QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/tmp/x.csv"))} << QString() << true;
  QTest::newRow("two local files") << QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/tmp/a.csv")),
                                                  QUrl::fromLocalFile(QStringLiteral("/tmp/b.csv"))}
                                   << QString() << true;
  QTest::newRow("a web address") << QList<QUrl>{QUrl(QStringLiteral("https://example.org/x.csv"))} << QString()
                                 << false;
  QTest::newRow("plain text") << QList<QUrl>{} << QStringLiteral("1,2,3") << false;
}

void Form1CommandTest::onlyLocalFilesCanBeDropped() {
  QFETCH(QList<QUrl>, urls);
  QFETCH(QString, text);
  QFETCH(bool, taken);
  QMimeData data;
  if (!urls.isEmpty()) data.setUrls(urls);
  if (!text.isEmpty()) data.setText(text);
  QDragEnterEvent enter(QPoint(20, 40), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(form_.get(), &enter);
  QCOMPARE(enter.isAccepted(), taken);
  // A drop anywhere, the interval box and the grids included, is the
  // window's: none of its controls takes drops of its own.
  for (QWidget* w : form_->findChildren<QWidget*>()) {
    // Qt hands a drag to the child under the pointer if that child accepts drops, and a QLineEdit
    // does so by default. One child that accepts drops would be a patch of the window where a file
    // can't be dropped.
    if (!w->isWindow()) QVERIFY2(!w->acceptDrops(), qPrintable(w->objectName() + " " + w->metaObject()->className()));
  }
}

void Form1CommandTest::sheetIntervalFillsTheBoxAndThinsNothing_data() {
  QTest::addColumn<int>("rows");
  QTest::addColumn<bool>("average");
  QTest::addColumn<QString>("interval");
  // A spreadsheet holds 1,048,576 rows.
  QTest::newRow("small file") << 10 << false << "2";
  // 2,097,152 rows halved are 1,048,576, which just fills a sheet. Two rows more would make
  // 1,048,577, one too many, so the next interval is proposed: a third gives 699,051. The small
  // file needs no thinning to fit and still gets 2, the smallest interval that is accepted.
  QTest::newRow("twice a sheet") << 2 * 1048576 << false << "2";
  QTest::newRow("a block more than twice a sheet") << 2 * 1048576 + 2 << false << "3";
  QTest::newRow("the same when averaging") << 2 * 1048576 + 2 << true << "3";
}

void Form1CommandTest::sheetIntervalFillsTheBoxAndThinsNothing() {
  QFETCH(int, rows);
  QFETCH(bool, average);
  QFETCH(QString, interval);
  // An earlier result of two rows is made first, so that a Thin started by the suggestion would be
  // noticed.
  Open(Write("small.csv", Grid(2, 4)));
  Thin(QStringLiteral("2"));
  const QStringList result = Snapshot(Grid2());
  QByteArray bytes;
  bytes.reserve(rows * 3);
  for (int r = 0; r < rows; ++r) bytes += "1\r\n";
  Open(Write("many.csv", bytes));
  form_->findChild<QRadioButton*>(average ? "Option2" : "Option1")->click();
  auto* text1 = form_->findChild<QLineEdit*>("Text1");
  // The box starts at 7, which no row of the data expects, so leaving it untouched can't pass as a
  // suggestion.
  text1->setText(QStringLiteral("7"));
  form_->findChild<QAction*>("sheet_interval")->trigger();
  QCOMPARE(text1->text(), interval);
  QVERIFY(world_.messages->texts.isEmpty());
  // A suggestion only: the result is the earlier one still.
  QCOMPARE(Snapshot(Grid2()), result);
  QCOMPARE(Text("Label11"), QStringLiteral("2"));
  QCOMPARE(form_->Document().ResultTable.RowUpper(), 2);
}

void Form1CommandTest::sheetIntervalWithoutAFileSaysSo() {
  auto* text1 = form_->findChild<QLineEdit*>("Text1");
  text1->setText(QStringLiteral("5"));
  form_->findChild<QAction*>("sheet_interval")->trigger();
  QCOMPARE(world_.messages->texts, QStringList({"先にファイルを開いてください。"}));
  // With nothing to work from, the number already typed stays in the box.
  QCOMPARE(text1->text(), QStringLiteral("5"));
}

// A logger file with a header line and a time column.
const QByteArray kLoggerWithHeader =
    "日時,温度,電圧\r\n"
    "2024/01/01 00:00:00,10.5,0.5\r\n2024/01/01 00:00:01,11,0.6\r\n2024/01/01 00:00:02,12,0.9\r\n"
    "2024/01/01 00:00:03,14.5,0.7\r\n2024/01/01 00:00:04,9,0.4\r\n";

// What zerbilo-thin's core makes of `bytes` with `options`.
QByteArray BatchOf(const QString& path, StreamOptions options) {
  // Failures come back as texts no saved file would hold, so a comparison with them fails and its
  // output says which step went wrong.
  std::string out;
  const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY);
  if (fd < 0) return "(cannot open)";
  {
    StringSink sink(out);
    if (!StreamThin(fd, sink, options).ok()) out = "(failed)";
  }
  ::close(fd);
  return QByteArray::fromStdString(out);
}

void Form1CommandTest::keptLinesAreFoundShownApartAndSavedAsTheyAre() {
  const QString source = Write("logger.csv", kLoggerWithHeader);
  // Six rows are the header and five data records. Once one line is kept, Label8 counts 5, while
  // the preview still shows the header in its first row, muted, with the data from the second row
  // on.
  Open(source);
  // Read with no kept line, the header counts as data, and the status bar says so.
  QCOMPARE(Text("Label8"), QStringLiteral("6"));
  QVERIFY2(Status().contains(QStringLiteral("先頭の1行はデータではないようです")), qPrintable(Status()));
  form_->findChild<QPushButton*>("KeepLinesAuto")->click();
  QCOMPARE(form_->findChild<QSpinBox*>("KeepLinesBox")->value(), 1);
  QCOMPARE(Text("Label7"), QStringLiteral("3"));
  QCOMPARE(Text("Label8"), QStringLiteral("5"));  // data rows only
  QCOMPARE(Grid1()->TextMatrix(0, 0), QStringLiteral("日時"));
  QVERIFY(Grid1()->Muted(0, 0));
  QCOMPARE(Grid1()->TextMatrix(1, 0), QStringLiteral("2024/01/01 00:00:00"));
  QVERIFY(!Grid1()->Muted(1, 0));
  QVERIFY(!Status().contains(QStringLiteral("ではないようです")));

  form_->findChild<QCheckBox*>("KeepTextCheck")->setChecked(true);
  // Five data records in twos make two blocks, and the fifth record is left out. The means are
  // (10.5 + 11) / 2 = 10.75 and (0.5 + 0.6) / 2 = 0.55, then 13.25 and 0.8. With text kept, the
  // time column takes the first record's value in each block instead of 0.
  Thin(QStringLiteral("2"), true);
  QCOMPARE(Text("Label11"), QStringLiteral("2"));
  QCOMPARE(Grid2()->TextMatrix(0, 1), QStringLiteral("温度"));
  QVERIFY(Grid2()->Muted(0, 1));
  QCOMPARE(Grid2()->TextMatrix(1, 0), QStringLiteral("2024/01/01 00:00:00"));
  QCOMPARE(Grid2()->TextMatrix(1, 1), QStringLiteral("10.75"));
  const QString out = dir_->filePath("out.csv");
  SaveAs(out);
  StreamOptions batch;
  batch.thinning.interval = 2;
  batch.thinning.mode = ThinMode::Average;
  batch.thinning.keepLines = 1;
  batch.thinning.keepText = true;
  // The saved file is checked twice: against the batch core with the same four options, and
  // against a fixed text. The two paths therefore can't agree on a wrong result.
  QCOMPARE(ReadBytes(out), BatchOf(source, batch));
  QCOMPARE(ReadBytes(out), QByteArray("日時,温度,電圧\r\n2024/01/01 00:00:00,10.75,0.55\r\n"
                                      "2024/01/01 00:00:02,13.25,0.8\r\n"));
}

void Form1CommandTest::separatorMenuSplitsTheHeldBytesAgain_data() {
  QTest::addColumn<QLocale>("locale");
  QTest::newRow("C") << QLocale::c();
  QTest::newRow("de_DE") << QLocale(QLocale::German, QLocale::Germany);
}

void Form1CommandTest::separatorMenuSplitsTheHeldBytesAgain() {
  // Whatever the locale, a semicolon file's decimal commas are read, shown
  // and saved as its own.
  QFETCH(QLocale, locale);
  QLocale::setDefault(locale);
  const QString source = Write("semi.csv", "1;20,5;\"a;b\"\r\n2;21;c\r\n");
  Open(source);
  QCOMPARE(Text("Label7"), QStringLiteral("3"));
  QVERIFY2(Status().contains(QStringLiteral("区切り文字 セミコロン（小数点はカンマ）")), qPrintable(Status()));
  QCOMPARE(Grid1()->TextMatrix(0, 2), QStringLiteral("a;b"));
  Thin(QStringLiteral("2"), true);
  // (1 + 2) / 2 is shown as "1,5" under the C locale too, because the mark comes from the file,
  // where a semicolon separates and a comma marks the decimals.
  QCOMPARE(Grid2()->TextMatrix(0, 0), QStringLiteral("1,5"));
  QCOMPARE(Grid2()->TextMatrix(0, 1), QStringLiteral("20,75"));
  const QString out = dir_->filePath("out.csv");
  SaveAs(out);
  QCOMPARE(ReadBytes(out), QByteArray("1,5;20,75;0\r\n"));
  // The file changes on disk: the menu splits the bytes read at Open.
  QFile f(source);
  QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write("x\r\n");
  f.close();
  auto* comma = form_->findChild<QAction*>("separator_comma");
  comma->trigger();
  QVERIFY(comma->isChecked() && !form_->findChild<QAction*>("separator_auto")->isChecked());
  // Split at commas, the first record is "1;20" and the rest, and the second has no comma at all:
  // two columns and two rows. The file on disk now holds just "x", which would give one of each.
  QCOMPARE(Text("Label7"), QStringLiteral("2"));
  QCOMPARE(Text("Label8"), QStringLiteral("2"));
  QCOMPARE(Grid1()->TextMatrix(0, 0), QStringLiteral("1;20"));
  QVERIFY(!Status().contains(QStringLiteral("区切り文字")));
  form_->findChild<QAction*>("separator_tab")->trigger();
  QCOMPARE(Text("Label7"), QStringLiteral("1"));
  QVERIFY2(Status().contains(QStringLiteral("区切り文字 タブ")), qPrintable(Status()));
  form_->findChild<QAction*>("separator_semicolon")->trigger();
  Thin(QStringLiteral("2"), true);
  SaveAs(out);
  // Going back to semicolons gives the same bytes as the first save, so the two splits in between
  // have lost nothing.
  QCOMPARE(ReadBytes(out), QByteArray("1,5;20,75;0\r\n"));
}

void Form1CommandTest::keptLinesCountSplitsTheHeldBytesAgain() {
  const QString source = Write("logger.csv", kLoggerWithHeader);
  Open(source);
  // The file changes on disk: a new count splits the bytes read at Open.
  QFile f(source);
  QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write("x\r\n");
  f.close();
  auto* box = form_->findChild<QSpinBox*>("KeepLinesBox");
  box->setValue(3);
  // With 3 lines kept, three of the six records are left as data. The wait allows the new split to
  // come after setValue has returned. Rereading the file on disk would leave no data row, as it
  // now has a single line.
  QTRY_COMPARE(Text("Label8"), QStringLiteral("3"));
  QCOMPARE(Grid1()->TextMatrix(2, 0), QStringLiteral("2024/01/01 00:00:01"));
  QVERIFY(Grid1()->Muted(2, 0));
  QCOMPARE(Grid1()->TextMatrix(3, 0), QStringLiteral("2024/01/01 00:00:02"));
  // More kept lines than records: no data row, the lines kept all the same.
  box->setValue(10);
  QTRY_COMPARE(Text("Label8"), QStringLiteral("0"));
  // With no data row a Thin still makes a result that can be saved: it consists of the kept lines
  // alone. Since 10 covers all six records, the saved file equals the original.
  Thin(QStringLiteral("2"));
  const QString out = dir_->filePath("out.csv");
  SaveAs(out);
  QCOMPARE(ReadBytes(out), kLoggerWithHeader);
}

void Form1CommandTest::utf16StaysUtf16WhenTheKeptCountSplitsAgain() {
  Open(Write("logger16.csv", InUtf16("\xEF\xBB\xBF" + kLoggerWithHeader, false)));
  form_->findChild<QSpinBox*>("KeepLinesBox")->setValue(3);
  // The encoding has to outlast the new split. The held bytes are split again here without a new
  // Open, and the status must still name UTF-16 BE.
  QTRY_VERIFY2(Status().startsWith(QStringLiteral("読み込み: UTF-16 BE、")) && Status().contains("見出し 3 行"),
               qPrintable(Status()));
  QCOMPARE(Grid1()->TextMatrix(3, 0), QStringLiteral("2024/01/01 00:00:02"));
  form_->findChild<QSpinBox*>("KeepLinesBox")->setValue(10);
  QTRY_COMPARE(Text("Label8"), QStringLiteral("0"));
  Thin(QStringLiteral("2"));
  const QString out = dir_->filePath("out.csv");
  SaveAs(out);
  // All six lines are kept, so the save must give back the whole original, with its mark and in
  // big-endian order, and not the UTF-8 it was read as.
  QCOMPARE(ReadBytes(out), InUtf16("\xEF\xBB\xBF" + kLoggerWithHeader, false));
}

void Form1CommandTest::peaksAndTextColumnsSaveAsTheBatchToolDoes_data() {
  QTest::addColumn<QString>("option");
  QTest::addColumn<bool>("keepText");
  QTest::addColumn<int>("mode");
  QTest::newRow("minmax") << "Option3" << false << int(ThinMode::MinMax);
  QTest::newRow("average keeping text") << "Option2" << true << int(ThinMode::Average);
  QTest::newRow("simple") << "Option1" << false << int(ThinMode::Simple);
}

void Form1CommandTest::peaksAndTextColumnsSaveAsTheBatchToolDoes() {
  QFETCH(QString, option);
  QFETCH(bool, keepText);
  QFETCH(int, mode);
  QByteArray bytes = "t,\"a, b\",v\r\n";
  // Every seventh record has a cell with a comma and quotes inside, which must be quoted again on
  // saving. The numbers jump between -50 and 50, starting -50, -13, 24, -40, so the smallest and
  // largest of a block seldom stand at its ends.
  for (int r = 0; r < 300; ++r) {
    bytes += "2024/01/01 00:" + QByteArray::number(r % 60) + "," + (r % 7 ? "x" : "\"q,\"\"r\"\"\"") + "," +
             QByteArray::number((r * 37) % 101 - 50) + "\r\n";
  }
  const QString source = Write("peaks.csv", bytes);
  Open(source);
  form_->findChild<QRadioButton*>(qPrintable(option))->click();
  form_->findChild<QCheckBox*>("KeepTextCheck")->setChecked(keepText);
  form_->findChild<QLineEdit*>("Text1")->setText(QStringLiteral("7"));
  form_->findChild<QPushButton*>("Command1")->click();
  // No line is kept, so the header counts as a record: 301 / 7 is exactly 43 blocks. The division
  // comes first, then the number of rows the mode writes for a block.
  QCOMPARE(Text("Label11"), QString::number(301 / 7 * RowsPerBlock(ThinMode(mode))));
  const QString out = dir_->filePath("out.csv");
  SaveAs(out);
  StreamOptions batch;
  batch.thinning.interval = 7;
  batch.thinning.mode = ThinMode(mode);
  batch.thinning.keepText = keepText;
  QCOMPARE(ReadBytes(out), BatchOf(source, batch));
}

void Form1CommandTest::statusBarTellsWhatEachCommandFound() {
  const QString source = Write("sjis.csv",
                               "\x93\xfa,\x92\x6c\n"
                               "1,2,3\n2,3\n3,4\n4,5\n5,6,7\n");
  Open(source);
  const QString opened = Status();
  QVERIFY2(opened.contains(QStringLiteral("Shift_JIS")) && opened.contains(QStringLiteral("LF")), qPrintable(opened));
  // The first record has two cells. "1,2,3" and "5,6,7" have three, which makes two records that
  // differ, and the first of them is the second row of the data.
  QVERIFY2(opened.contains(QStringLiteral("レコード 2 件（最初はデータの 2 行目）")), qPrintable(opened));
  Thin(QStringLiteral("4"));
  // Six records by 4 make one full block, and the status must name the two at the end that were
  // left out.
  QVERIFY2(Status().contains(QStringLiteral("最後の 2 行は")), qPrintable(Status()));
  const QString out = dir_->filePath("out.csv");
  SaveAs(out);
  QCOMPARE(Status(), QStringLiteral("保存しました: %1").arg(out));
  // A quote that never closes took the rest of the file into one cell.
  Open(Write("open.csv", "a,b\r\n1,\"x\r\n2,3\r\n4,5\r\n"));
  const QString open = Status();
  // The quote opens in the second record, and the lines from there on are three: the one with the
  // quote, "2,3" and "4,5".
  QVERIFY2(open.contains(QStringLiteral("2 番目のレコードの引用符が閉じず、最後までの 3 行が一つのセルに入りました")),
           qPrintable(open));
}

void Form1CommandTest::doubleMeansKeepTheirDigitsOnScreenAndInTheFile_data() {
  QTest::addColumn<QLocale>("locale");
  QTest::addColumn<bool>("wide");  // ツール → 倍精度で平均 checked
  QTest::addColumn<bool>("keepText");
  QTest::addColumn<QString>("shown");
  QTest::addColumn<QByteArray>("saved");
  const QLocale german(QLocale::German, QLocale::Germany);
  // The mean of 1766394000.5 and 1766394002.5 is 1766394001.5. Single precision shows seven digits
  // of it, 1.766394E+09, so only double precision keeps the seconds apart. The text column gives
  // 0, or its first value "t" when text is kept.
  QTest::newRow("single") << QLocale::c() << false << false << "1.766394E+09" << QByteArray("1.766394E+09,0,1.5\r\n");
  QTest::newRow("double") << QLocale::c() << true << false << "1766394001.5" << QByteArray("1766394001.5,0,1.5\r\n");
  QTest::newRow("double, comma on screen")
      << german << true << false << "1766394001,5" << QByteArray("1766394001.5,0,1.5\r\n");
  QTest::newRow("double keeping text") << QLocale::c() << true << true << "1766394001.5"
                                       << QByteArray("1766394001.5,t,1.5\r\n");
}

void Form1CommandTest::doubleMeansKeepTheirDigitsOnScreenAndInTheFile() {
  QFETCH(QLocale, locale);
  QFETCH(bool, wide);
  QFETCH(bool, keepText);
  QFETCH(QString, shown);
  QFETCH(QByteArray, saved);
  // As in the other locale test, only the screen follows the locale: the saved bytes have a full
  // stop in every row of the data.
  QLocale::setDefault(locale);
  const QString source = Write("epoch.csv", "1766394000.5,t,1\r\n1766394002.5,u,2\r\n");
  Open(source);
  auto* doubleMeans = form_->findChild<QAction*>("double_means");
  QVERIFY(!doubleMeans->isChecked());
  // Double precision is off at the start, as checked just above, so a single trigger turns it on.
  if (wide) doubleMeans->trigger();
  QCOMPARE(doubleMeans->isChecked(), wide);
  form_->findChild<QCheckBox*>("KeepTextCheck")->setChecked(keepText);
  Thin(QStringLiteral("2"), true);
  QCOMPARE(Grid2()->TextMatrix(0, 0), shown);
  QCOMPARE(Status().contains(QStringLiteral("倍精度で平均")), wide);
  const QString out = dir_->filePath("out.csv");
  SaveAs(out);
  QCOMPARE(ReadBytes(out), saved);
  StreamOptions batch;
  batch.thinning.interval = 2;
  batch.thinning.mode = ThinMode::Average;
  batch.thinning.keepText = keepText;
  batch.thinning.precision = wide ? Precision::Double : Precision::Single;
  // The batch core has to give the same bytes when it is set to the same precision, so the menu
  // entry and the option mean the same thing.
  QCOMPARE(ReadBytes(out), BatchOf(source, batch));
}

// Makes a main() that creates the application and runs the slots. The class with Q_OBJECT is
// defined in a .cpp file, so its generated moc code has to be included after it.
QTEST_MAIN(Form1CommandTest)
#include "Form1CommandTest.moc"
