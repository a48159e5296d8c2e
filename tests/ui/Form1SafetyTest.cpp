// What keeps the window from losing a file or a column unseen, and what it
// tells: Save As refusing the raw file under any of its names, the name it
// proposes, compressed saves, the kept lines' count on Open, the notice, the
// status line, readable kept lines and cut cells, error reasons, the interval
// error window's place and input held back while a command runs.
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <cerrno>
#include <thread>

#include "Compression.h"
#include "ErrorReasons.h"
#include "FakeServices.h"
#include "FlexGrid.h"
#include "Form1.h"
#include "Labels.h"
#include "PlsValue.h"
#include "WorkFeedback.h"

using namespace zerbilo;
using namespace zerbilo::ui;
using namespace zerbilo::ui::testing;

namespace {

// A logger file: three lines about the instrument above a header-less table
// of a time stamp and two numbers (the third line has one field more than
// the first), so read without kept lines it opens with the first line's
// column count and most records lose fields.
const QByteArray kLogger =
    "\"Instrument\",\"DL-200\"\r\n"
    "\"Rate\",\"1 s\"\r\n"
    "\"Start\",\"2024/01/01\",\"00:00:00\"\r\n"
    "2024/01/01 00:00:00,10.5,0.5\r\n2024/01/01 00:00:01,11,0.6\r\n2024/01/01 00:00:02,12,0.9\r\n"
    "2024/01/01 00:00:03,14.5,0.7\r\n2024/01/01 00:00:04,9,0.4\r\n2024/01/01 00:00:05,9,0.4\r\n";

// The same table without the lines above it.
const QByteArray kPlain =
    "2024/01/01 00:00:00,10.5,0.5\r\n2024/01/01 00:00:01,11,0.6\r\n2024/01/01 00:00:02,12,0.9\r\n"
    "2024/01/01 00:00:03,14.5,0.7\r\n";

// Gives a text no fixture holds when the file can't be opened, so a missing output fails a
// comparison instead of passing for an empty file.
QByteArray ReadBytes(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return "<unreadable>";
  return f.readAll();
}

}  // namespace

// Drives a real Form1 through its own widgets, looked up by object name, while the file dialogs
// and message boxes come from world_. QtTest runs init() and cleanup() around each data row, so a
// row starts with a new window and an empty folder. The helpers return once the command they
// trigger has run, which is why the tests read labels and files right after them.
class Form1SafetyTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void saveAsNeverReplacesTheSource_data();
  void saveAsNeverReplacesTheSource();
  void theResultsSourceIsRefusedAfterALaterOpen();
  void proposedNameIsTheResultsOwn_data();
  void proposedNameIsTheResultsOwn();
  void aNameChosenBeforeIsKept();
  void compressedNamesSaveCompressed_data();
  void compressedNamesSaveCompressed();
  void keptLinesStartAtZeroOnEveryOpen();
  void noticeSaysWhatWouldBeLostUnseen_data();
  void noticeSaysWhatWouldBeLostUnseen();
  void noticeStaysAfterThinWhileItApplies();
  void statusLineFitsAndKeepsTheWholeTextInItsTooltip_data();
  void statusLineFitsAndKeepsTheWholeTextInItsTooltip();
  void sheetIntervalSaysWhatItDid_data();
  void sheetIntervalSaysWhatItDid();
  void keptLinesReadAtAContrastOfFourAndAHalf_data();
  void keptLinesReadAtAContrastOfFourAndAHalf();
  void aNumberCutAtTheGridsEdgeEndsInAnEllipsis();
  void sizeNumbersKeepClearOfTheCross_data();
  void sizeNumbersKeepClearOfTheCross();
  void errorReasonsAreJapanese_data();
  void errorReasonsAreJapanese();
  void intervalErrorWindowOpensOverTheMainWindow();
  void noMaximizeButton();
  void severalDroppedFilesOpenTheFirstAndSaySo();
  void inputHeldBackWhileACommandRunsIsTold_data();
  void inputHeldBackWhileACommandRunsIsTold();

 private:
  QString Write(const QString& name, const QByteArray& bytes);
  void Open(const QString& path);
  void Thin(const QString& interval, const char* option = "Option1");
  void SaveAs(const std::optional<QString>& answer);
  // Reads the tool tip and not the label's text, because the text may have been shortened to the
  // room on the line.
  QString Status() const { return form_->findChild<QLabel*>("StatusBar1Panel")->toolTip(); }
  // Asks isVisibleTo() the form because most tests leave the window hidden, and isVisible() would
  // then be false for a notice the user would see. A hidden notice counts as an empty one,
  // whatever text it still holds.
  QString Notice() const {
    auto* notice = form_->findChild<QLabel*>("Notice");
    return notice->isVisibleTo(form_.get()) ? notice->text() : QString();
  }
  // `label` is the object name of a QLabel that has to exist in the window, since the lookup
  // result is used unchecked.
  QString Text(const char* label) const { return form_->findChild<QLabel*>(label)->text(); }

  // Declared before form_, so the folder and the fake services are still there when the window is
  // destroyed.
  std::unique_ptr<QTemporaryDir> dir_;
  FakeWorld world_;
  std::unique_ptr<Form1> form_;
};

// The locale is reset before the window is built, so that the number formats expected here don't
// depend on the machine. If the folder can't be made, QVERIFY leaves init() early and no window
// exists.
void Form1SafetyTest::init() {
  QLocale::setDefault(QLocale::c());
  dir_ = std::make_unique<QTemporaryDir>();
  QVERIFY(dir_->isValid());
  form_ = std::make_unique<Form1>(world_.Services(dir_->path()));
}

void Form1SafetyTest::cleanup() {
  // The window goes before the checks below, so that whatever its destruction undoes has been
  // undone.
  form_.reset();
  QLocale::setDefault(QLocale::c());
  // A command that sets a busy cursor has to take it back on success, on failure and on cancel; a
  // cursor left behind by the test just run shows up here.
  QCOMPARE(QApplication::overrideCursor(), nullptr);
}

// Returns the full path of the new file. `name` may hold a subfolder, which must exist already.
// The QFile closes as the function returns, so the bytes are on disk before a command reads them.
// A fixture that can't be written ends the whole run.
QString Form1SafetyTest::Write(const QString& name, const QByteArray& bytes) {
  const QString path = dir_->filePath(name);
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
    qFatal("cannot write fixture %s", qPrintable(path));
  }
  return path;
}

void Form1SafetyTest::Open(const QString& path) {
  // The answer is queued first because trigger() runs the command, dialog included, before it
  // returns.
  world_.picker->answers.push_back(path);
  form_->findChild<QAction*>("open")->trigger();
}

// `option` is the radio button's object name: Option1 is simple thinning, Option2 the average and
// Option3 minimum and maximum. Mode and interval are set before the button is pressed, as the
// command works with what they hold at that moment.
void Form1SafetyTest::Thin(const QString& interval, const char* option) {
  form_->findChild<QRadioButton*>(option)->click();
  form_->findChild<QLineEdit*>("Text1")->setText(interval);
  form_->findChild<QPushButton*>("Command1")->click();
}

// std::nullopt stands for a dialog that was cancelled; the request is recorded all the same, so a
// test can look at the name that was proposed.
void Form1SafetyTest::SaveAs(const std::optional<QString>& answer) {
  world_.picker->answers.push_back(answer);
  form_->findChild<QAction*>("n_save")->trigger();
}

void Form1SafetyTest::saveAsNeverReplacesTheSource_data() {
  QTest::addColumn<QString>("how");
  QTest::newRow("its own path") << "path";
  QTest::newRow("a path with dot folders") << "dots";
  QTest::newRow("a symbolic link") << "symlink";
  QTest::newRow("a hard link") << "hardlink";
  QTest::newRow("a link to its folder") << "folderlink";
}

void Form1SafetyTest::saveAsNeverReplacesTheSource() {
  QFETCH(QString, how);
  // The raw file gets a folder of its own, so that a listing of it shows leftovers of a save
  // without the links made next to it.
  QVERIFY(QDir(dir_->path()).mkdir("data"));
  const QString raw = Write("data/raw.csv", kPlain);
  QString target = raw;
  if (how == "dots") target = dir_->filePath("data/../data/./raw.csv");
  if (how == "symlink") {
    target = dir_->filePath("link.csv");
    QVERIFY(QFile::link(raw, target));
  }
  if (how == "hardlink") {
    target = dir_->filePath("hard.csv");
    // A hard link has a path of its own that resolves to nothing else. Comparing cleaned or
    // canonical paths can't reveal it; the two names share just the file's identity on disk.
    QCOMPARE(::link(QFile::encodeName(raw).constData(), QFile::encodeName(target).constData()), 0);
  }
  if (how == "folderlink") {
    // Here the last part of the path is an ordinary file name and the link is one level up, so
    // checking whether the target itself is a link isn't enough.
    QVERIFY(QFile::link(dir_->filePath("data"), dir_->filePath("alias")));
    target = dir_->filePath("alias/raw.csv");
  }
  Open(raw);
  Thin("2");
  // Listed after Open and Thin, so a difference later can come from Save As alone. Hidden entries
  // are included to catch temporary files as well.
  const QStringList before = QDir(dir_->filePath("data")).entryList(QDir::AllEntries | QDir::Hidden);
  SaveAs(target);
  // A message that names the file and asks for another; nothing written.
  QCOMPARE(world_.messages->texts.size(), 1);
  QVERIFY2(world_.messages->texts[0].contains(target), qPrintable(world_.messages->texts[0]));
  QVERIFY(world_.messages->texts[0].contains(QStringLiteral("別の名前")));
  QCOMPARE(ReadBytes(raw), kPlain);
  QCOMPARE(QDir(dir_->filePath("data")).entryList(QDir::AllEntries | QDir::Hidden), before);
  QVERIFY(!Status().startsWith(QStringLiteral("保存しました")));
  // Another name is written at once.
  const QString out = dir_->filePath("out.csv");
  SaveAs(out);
  // Interval 2 keeps records 1 and 3 of the four, 00:00:00 and 00:00:02, with their text
  // unchanged.
  QCOMPARE(ReadBytes(out), QByteArray("2024/01/01 00:00:00,10.5,0.5\r\n2024/01/01 00:00:02,12,0.9\r\n"));
}

// The result outlives the next Open, so the refusal has to go by the file the result was made from
// and not by the file open now. The second file has eight records against four, so an overwritten
// first.csv would differ from its fixture.
void Form1SafetyTest::theResultsSourceIsRefusedAfterALaterOpen() {
  const QString first = Write("first.csv", kPlain);
  const QString second = Write("second.csv", kPlain + kPlain);
  Open(first);
  Thin("2");
  Open(second);
  SaveAs(first);  // the raw file of the result still held
  QCOMPARE(world_.messages->texts.size(), 1);
  QCOMPARE(ReadBytes(first), kPlain);
}

// The expected name is the source's name without its .csv ending, an underscore, the mode's word,
// the interval and .csv.
void Form1SafetyTest::proposedNameIsTheResultsOwn_data() {
  QTest::addColumn<QString>("source");
  QTest::addColumn<QString>("option");
  QTest::addColumn<QString>("interval");
  QTest::addColumn<QString>("proposed");
  QTest::newRow("average") << "logger.csv"
                           << "Option2"
                           << "10"
                           << "logger_平均10.csv";
  QTest::newRow("simple") << "logger.csv"
                          << "Option1"
                          << "2"
                          << "logger_単純2.csv";
  QTest::newRow("minmax") << "logger.csv"
                          << "Option3"
                          << "3"
                          << "logger_最大最小3.csv";
  // The ending is recognised in capitals too, and the new one is written in small letters.
  QTest::newRow("upper-case ending") << "LOG.CSV"
                                     << "Option1"
                                     << "2"
                                     << "LOG_単純2.csv";
  // Both endings go, .gz and the .csv under it, and the proposal is an uncompressed file.
  QTest::newRow("compressed") << "day1.csv.gz"
                              << "Option2"
                              << "4"
                              << "day1_平均4.csv";
  // An ending other than .csv stays as part of the name, so data.txt gives data.txt_単純2.csv.
  QTest::newRow("text file") << "data.txt"
                             << "Option1"
                             << "2"
                             << "data.txt_単純2.csv";
  QTest::newRow("no ending") << "測定"
                             << "Option1"
                             << "2"
                             << "測定_単純2.csv";
}

void Form1SafetyTest::proposedNameIsTheResultsOwn() {
  QFETCH(QString, source);
  QFETCH(QString, option);
  QFETCH(QString, interval);
  QFETCH(QString, proposed);
  QByteArray bytes = kPlain;
  // A source named .gz has to hold real gzip data, or Open would have nothing to thin.
  if (source.endsWith(".gz")) {
    std::string packed;
    {
      StringSink sink(packed);
      CompressingSink gz(sink, Compression::Gzip);
      gz.Append(kPlain.constData(), std::size_t(kPlain.size()));
      // Finish() writes the end of the compressed stream, and the sinks leave their scope before
      // `packed` is used.
      QVERIFY(gz.Finish());
    }
    bytes = QByteArray::fromStdString(packed);
  }
  const QString path = Write(source, bytes);
  Open(path);
  Thin(interval, option.toLatin1().constData());
  SaveAs(std::nullopt);
  // The proposal is a full path in the source's folder, not a bare file name.
  QCOMPARE(world_.picker->requests.back().fileName, dir_->filePath(proposed));
  // A cancel leaves the dialog's name as it was: Open starts from the source.
  world_.picker->answers.push_back(std::nullopt);
  form_->findChild<QAction*>("open")->trigger();
  QCOMPARE(world_.picker->requests.back().fileName, path);
}

// Once the user has saved under a name, the next Save As starts from it: mine.csv is proposed
// again and not logger_単純2.csv.
void Form1SafetyTest::aNameChosenBeforeIsKept() {
  Open(Write("logger.csv", kPlain));
  Thin("2");
  const QString chosen = dir_->filePath("mine.csv");
  SaveAs(chosen);
  QCOMPARE(ReadBytes(chosen).isEmpty(), false);
  SaveAs(std::nullopt);
  QCOMPARE(world_.picker->requests.back().fileName, chosen);
}

void Form1SafetyTest::compressedNamesSaveCompressed_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<int>("packed");
  QTest::newRow("gzip") << "out.csv.gz" << int(Compression::Gzip);
  QTest::newRow("zstd") << "out.csv.zst" << int(Compression::Zstd);
  QTest::newRow("plain") << "out.csv" << int(Compression::None);
}

void Form1SafetyTest::compressedNamesSaveCompressed() {
  QFETCH(QString, name);
  QFETCH(int, packed);
  Open(Write("logger.csv", kPlain));
  Thin("2");
  const QString out = dir_->filePath(name);
  SaveAs(out);
  QVERIFY(world_.messages->texts.isEmpty());
  const QByteArray bytes = ReadBytes(out);
  // Looks at the bytes written and not at the name, so a file that merely carries the ending .gz
  // or .zst fails.
  QCOMPARE(int(DetectCompression(std::string_view(bytes.constData(), std::size_t(bytes.size())))), packed);
  // It opens back as the result.
  Open(out);
  // Four records at interval 2 leave two. The grid's second row is the third source record,
  // 00:00:02, which shows that it is the thinned result that was saved.
  QCOMPARE(Text("Label8"), QStringLiteral("2"));
  QCOMPARE(form_->findChild<FlexGrid*>("MSFlexGrid1")->TextMatrix(1, 0), QStringLiteral("2024/01/01 00:00:02"));
}

void Form1SafetyTest::keptLinesStartAtZeroOnEveryOpen() {
  Open(Write("logger.csv", kLogger));
  form_->findChild<QPushButton*>("KeepLinesAuto")->click();
  auto* box = form_->findChild<QSpinBox*>("KeepLinesBox");
  // The logger file has nine lines; the automatic choice keeps the three about the instrument and
  // leaves six records.
  QCOMPARE(box->value(), 3);
  QCOMPARE(Text("Label8"), QStringLiteral("6"));
  // The next file has no lines above its data: none of its rows is kept.
  Open(Write("plain.csv", kPlain));
  // Were the count of 3 carried over to this file, three of its four records would be taken for
  // lines above the data and drop out of the thinning.
  QCOMPARE(box->value(), 0);
  QCOMPARE(Text("Label8"), QStringLiteral("4"));
  auto* grid = form_->findChild<FlexGrid*>("MSFlexGrid1");
  QCOMPARE(grid->TextMatrix(0, 0), QStringLiteral("2024/01/01 00:00:00"));
  QVERIFY(!grid->Muted(0, 0));
  QTest::qWait(400);  // the box's pause would have split the text again
  QCOMPARE(Text("Label8"), QStringLiteral("4"));
  // A failed Open keeps the file open before, and its count.
  form_->findChild<QPushButton*>("KeepLinesAuto")->click();
  Open(Write("logger2.csv", kLogger));
  form_->findChild<QPushButton*>("KeepLinesAuto")->click();
  // The count has to be put back to 0 only once the new file has opened. A reset before that would
  // leave logger2.csv showing nine records here.
  Open(dir_->filePath("missing.csv"));
  QCOMPARE(box->value(), 3);
  QCOMPARE(Text("Label8"), QStringLiteral("6"));
}

void Form1SafetyTest::noticeSaysWhatWouldBeLostUnseen_data() {
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<QStringList>("says");
  // The first line has two fields, so the table opens with two columns. The third line and the six
  // data records have three fields each, which makes the 7 records that lose one.
  QTest::newRow("lines above the data, records losing fields")
      << kLogger << QStringList{QStringLiteral("先頭の 3 行"), QStringLiteral("「自動」"), QStringLiteral("7 件")};
  QTest::newRow("only records losing fields")
      << QByteArray("1,2\r\n3,4,5\r\n6,7\r\n") << QStringList{QStringLiteral("1 件"), QStringLiteral("2 行目")};
  QTest::newRow("nothing lost") << kPlain << QStringList{};
}

void Form1SafetyTest::noticeSaysWhatWouldBeLostUnseen() {
  QFETCH(QByteArray, bytes);
  QFETCH(QStringList, says);
  Open(Write("in.csv", bytes));
  const QString notice = Notice();
  // Checks both directions: a file that loses nothing must show no notice at all.
  QCOMPARE(notice.isEmpty(), says.isEmpty());
  for (const QString& part : says) QVERIFY2(notice.contains(part), qPrintable(notice));
  // The notice sits in the window, whole, over nothing else.
  auto* label = form_->findChild<QLabel*>("Notice");
  const QRect inside = form_->centralWidget()->rect();
  QVERIFY(inside.contains(label->geometry()));
  // heightForWidth() is the height the wrapped text needs at the label's present width; a smaller
  // label would cut off its last lines.
  if (!notice.isEmpty()) QVERIFY(label->heightForWidth(label->width()) <= label->height());
}

// Follows one file through changes of the kept lines, the mode and the check box, because the
// notice depends on all three together.
void Form1SafetyTest::noticeStaysAfterThinWhileItApplies() {
  Open(Write("logger.csv", kLogger));
  const QString opened = Notice();
  QVERIFY(opened.contains(QStringLiteral("先頭の 3 行")));
  // Simple thinning alters neither the column count nor the records cut short by it, so the
  // warning from Open still holds word for word.
  Thin("2");
  QCOMPARE(Notice(), opened);
  // 自動 keeps the lines: nothing is lost any more, and an average of the
  // time stamps says they became 0, naming the check box.
  form_->findChild<QPushButton*>("KeepLinesAuto")->click();
  QCOMPARE(Notice(), QString());
  Thin("2", "Option2");
  QVERIFY2(Notice().contains(QStringLiteral("列 1 ")) && Notice().contains(QStringLiteral("文字列は先頭の値")),
           qPrintable(Notice()));
  // Rows 0 to 2 of the result are the kept lines, so row 3 is the first averaged one; its time
  // stamp is text and has no mean.
  QCOMPARE(form_->findChild<FlexGrid*>("MSFlexGrid2")->TextMatrix(3, 0), QStringLiteral("0"));
  // With the check box, or in the other modes, the texts stay.
  form_->findChild<QCheckBox*>("KeepTextCheck")->setChecked(true);
  Thin("2", "Option2");
  QCOMPARE(Notice(), QString());
  form_->findChild<QCheckBox*>("KeepTextCheck")->setChecked(false);
  Thin("2", "Option3");
  QCOMPARE(Notice(), QString());
}

void Form1SafetyTest::statusLineFitsAndKeepsTheWholeTextInItsTooltip_data() {
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<QString>("name");
  QTest::newRow("a long status") << kLogger << "logger.csv";
  QTest::newRow("a short status") << kPlain << "p.csv";
}

void Form1SafetyTest::statusLineFitsAndKeepsTheWholeTextInItsTooltip() {
  QFETCH(QByteArray, bytes);
  QFETCH(QString, name);
  // The window is shown because the shortening depends on the width the line really gets in the
  // layout.
  form_->show();
  QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  Open(Write(name, bytes));
  auto* line = form_->findChild<StatusLine*>("StatusBar1Panel");
  const QString whole = line->toolTip();
  QVERIFY(whole.startsWith(QStringLiteral("読み込み: ")));
  const QString shown = line->text();
  const int room = line->contentsRect().width();
  QVERIFY2(line->fontMetrics().horizontalAdvance(shown) <= room, qPrintable(shown));
  QVERIFY(line->geometry().right() <= form_->centralWidget()->width());
  // Which of the two cases applies depends on the machine's font, so it is measured here and not
  // fixed in the data rows.
  if (line->fontMetrics().horizontalAdvance(whole) <= room) {
    QCOMPARE(shown, whole);
  } else {
    // Without its last character, the ellipsis, the shown text must be a true beginning of the
    // whole one.
    QVERIFY2(shown.endsWith(u'…') && whole.startsWith(shown.chopped(1)), qPrintable(shown));
  }
  QCOMPARE(line->font(), form_->font());
}

void Form1SafetyTest::sheetIntervalSaysWhatItDid_data() {
  QTest::addColumn<int>("records");
  QTest::addColumn<QString>("interval");
  QTest::addColumn<QString>("says");
  // Ten records fit a sheet as they are. The box still gets 2, the smallest interval the program
  // takes, and the status line says that thinning isn't needed.
  QTest::newRow("fits already") << 10 << "2" << QStringLiteral("間引かなくても");
  // 2,100,000 / 3 = 700,000 rows. Interval 2 would leave 1,050,000, so the expected 3 says that
  // this is still too many for one sheet.
  QTest::newRow("needs thinning") << 2100000 << "3"
                                  << QStringLiteral("最小の間引き間隔 3 を入れました（結果 700,000 行）");
}

void Form1SafetyTest::sheetIntervalSaysWhatItDid() {
  QFETCH(int, records);
  QFETCH(QString, interval);
  QFETCH(QString, says);
  QByteArray bytes;
  // Two bytes a record, "1" and the line feed, reserved at once because the larger row appends 2.1
  // million times.
  bytes.reserve(records * 2);
  for (int i = 0; i < records; ++i) bytes += "1\n";
  Open(Write("big.csv", bytes));
  form_->findChild<QAction*>("sheet_interval")->trigger();
  QCOMPARE(form_->findChild<QLineEdit*>("Text1")->text(), interval);
  QVERIFY2(Status().contains(says), qPrintable(Status()));
  QVERIFY(world_.messages->texts.isEmpty());
}

void Form1SafetyTest::keptLinesReadAtAContrastOfFourAndAHalf_data() {
  QTest::addColumn<QColor>("text");
  QTest::addColumn<QColor>("base");
  // Invalid colours tell the test to open a file and take the pair from the grid itself.
  QTest::newRow("the grid's own") << QColor() << QColor();
  QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white);
  QTest::newRow("light on dark") << QColor(0xEE, 0xEE, 0xEE) << QColor(0x20, 0x20, 0x20);
}

void Form1SafetyTest::keptLinesReadAtAContrastOfFourAndAHalf() {
  QFETCH(QColor, text);
  QFETCH(QColor, base);
  auto* grid = form_->findChild<FlexGrid*>("MSFlexGrid1");
  if (!text.isValid()) {
    Open(Write("logger.csv", kLogger));
    form_->findChild<QPushButton*>("KeepLinesAuto")->click();
    QVERIFY(grid->Muted(0, 0));
    text = grid->item(0, 0)->foreground().color();
    base = grid->palette().color(QPalette::Base);
    QVERIFY(text != grid->palette().color(QPalette::Text));  // still told apart from the data
  } else {
    // Checks the colour rule on a given pair without opening a file, so that dark themes are
    // covered whatever palette the test runs under.
    text = FlexGrid::MutedColour(text, base);
  }
  QVERIFY2(FlexGrid::Contrast(text, base) >= 4.5, qPrintable(QString::number(FlexGrid::Contrast(text, base))));
}

void Form1SafetyTest::aNumberCutAtTheGridsEdgeEndsInAnEllipsis() {
  form_->show();
  QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  // Four wide columns: the fourth reaches past the grid's right edge.
  Open(Write("wide.csv", "-1.234567890123E+20,-1.234567890123E+20,-1.234567890123E+20,-1.234567890123E+20\r\n"));
  auto* grid = form_->findChild<FlexGrid*>("MSFlexGrid1");
  const QString whole = grid->TextMatrix(0, 0);
  int cut = -1;
  for (int c = 0; c < FlexGrid::kCols; ++c) {
    const QRect cell = grid->visualRect(grid->model()->index(0, c));
    // The cut cell starts inside the viewport and ends outside it. It is searched for because
    // column and window widths may differ between machines.
    if (cell.left() < grid->viewport()->width() && cell.right() >= grid->viewport()->width()) cut = c;
  }
  QVERIFY(cut >= 0);
  QCOMPARE(grid->ShownText(0, 0), whole);
  const QString shown = grid->ShownText(0, cut);
  QVERIFY2(shown.endsWith(u'…') && whole.startsWith(shown.chopped(1)), qPrintable(shown));
  // The tool tip gives the number in full where the cell can't.
  QCOMPARE(grid->item(0, cut)->toolTip(), whole);
}

void Form1SafetyTest::sizeNumbersKeepClearOfTheCross_data() {
  QTest::addColumn<int>("columns");
  QTest::newRow("7") << 7;
  QTest::newRow("200") << 200;
  QTest::newRow("9999") << 9999;
}

void Form1SafetyTest::sizeNumbersKeepClearOfTheCross() {
  QFETCH(int, columns);
  form_->show();
  QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  QByteArray row;
  // Puts a comma before each field but the first, giving `columns` fields of "1".
  for (int c = 0; c < columns; ++c) row += c ? ",1" : "1";
  Open(Write("cols.csv", row + "\r\n" + row + "\r\n" + row + "\r\n" + row + "\r\n"));
  Thin("2");
  // Thinning keeps the columns, so the source's and the result's label both show the same number,
  // each with its own cross to the right.
  for (const auto& [number, cross] : {std::pair{"Label7", "Label9"}, std::pair{"Label10", "Label13"}}) {
    auto* label = form_->findChild<NumberLabel*>(number);
    QCOMPARE(label->text(), QString::number(columns));
    auto* x = form_->findChild<QLabel*>(cross);
    // The ink of "×" starts where its glyph's left bearing puts it.
    const int crossInk = x->x() + x->contentsRect().left() + QFontMetrics(x->font()).leftBearing(u'×');
    const int numberEnd = label->x() + label->NumberRect().right();
    // At least three pixels have to lie between the number's right edge and the cross, also for
    // the four digits of 9999.
    QVERIFY2(numberEnd + 3 <= crossInk,
             qPrintable(QStringLiteral("%1: number to %2, × from %3").arg(number).arg(numberEnd).arg(crossInk)));
  }
}

void Form1SafetyTest::errorReasonsAreJapanese_data() {
  QTest::addColumn<int>("error");
  QTest::addColumn<QString>("reason");
  QTest::newRow("missing file") << ENOENT << QStringLiteral("ファイルまたはフォルダがありません。");
  QTest::newRow("folder") << EISDIR << QStringLiteral("フォルダです。ファイルを指定してください。");
  QTest::newRow("no permission") << EACCES << QStringLiteral("アクセスする権限がありません。");
  // EACCES and EPERM share one text, since the user can do the same about either.
  QTest::newRow("not permitted") << EPERM << QStringLiteral("アクセスする権限がありません。");
  QTest::newRow("full disk") << ENOSPC << QStringLiteral("ディスクがいっぱいです。");
  QTest::newRow("read-only file system") << EROFS << QStringLiteral("読み取り専用のファイルシステムです。");
  QTest::newRow("I/O error") << EIO << QStringLiteral("入出力エラーが起きました。");
  QTest::newRow("name too long") << ENAMETOOLONG << QStringLiteral("ファイル名が長すぎます。");
  QTest::newRow("file too large") << EFBIG << QStringLiteral("ファイルが大きすぎます。");
  // A code without a text of its own falls back to strerror(), converted from the system's 8-bit
  // encoding.
  QTest::newRow("others: the system's text") << EXDEV << QString::fromLocal8Bit(strerror(EXDEV));
}

void Form1SafetyTest::errorReasonsAreJapanese() {
  QFETCH(int, error);
  QFETCH(QString, reason);
  QCOMPARE(ErrorReason(error), reason);
  if (error == ENOENT || error == EISDIR) {
    // As the Open command's message shows it.
    const QString path = error == ENOENT ? dir_->filePath("missing.csv") : dir_->path();
    Open(path);
    QCOMPARE(world_.messages->texts.size(), 1);
    QVERIFY2(world_.messages->texts[0].endsWith(reason), qPrintable(world_.messages->texts[0]));
  }
  if (error == ENOENT) {
    // And Save As's, into a folder that is not there.
    Open(Write("a.csv", kPlain));
    Thin("2");
    SaveAs(dir_->filePath("no/such/out.csv"));
    // back(), because the message from the failed Open above is still first in the list.
    QVERIFY2(world_.messages->texts.back().endsWith(reason), qPrintable(world_.messages->texts.back()));
  }
}

void Form1SafetyTest::intervalErrorWindowOpensOverTheMainWindow() {
  // Moved away from the screen's corner, so the error window has to follow the main window to
  // pass.
  form_->move(200, 150);
  form_->show();
  QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  // 1 lies just below the accepted range of 2 to 32767.
  Thin("1");
  PlsValue* error = form_->ErrorWindow();
  QVERIFY(error && error->isVisible());
  // Tests the error window's centre and not its whole frame, so it may stick out at an edge of the
  // main window.
  QVERIFY2(form_->frameGeometry().contains(error->geometry().center()),
           qPrintable(QStringLiteral("%1,%2").arg(error->x()).arg(error->y())));
  QVERIFY(Status().contains(QStringLiteral("2〜32767")));
  error->close();
}

void Form1SafetyTest::noMaximizeButton() {
  // The main window can still be minimized, so the flags are checked one by one.
  QVERIFY(!(form_->windowFlags() & Qt::WindowMaximizeButtonHint));
  QVERIFY(form_->windowFlags() & Qt::WindowMinimizeButtonHint);
}

void Form1SafetyTest::severalDroppedFilesOpenTheFirstAndSaySo() {
  const QString first = Write("first.csv", kPlain);
  const QString second = Write("second.csv", kLogger);
  QMimeData data;
  // Three URLs, so two files stay unopened; the repeated path counts once for each time it was
  // dropped.
  data.setUrls({QUrl::fromLocalFile(first), QUrl::fromLocalFile(second), QUrl::fromLocalFile(second)});
  const QPoint at = form_->centralWidget()->geometry().center();
  // Sent before the drop, as a real drag does, and it must be accepted for the drop to be offered
  // at all.
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(form_.get(), &enter);
  QVERIFY(enter.isAccepted());
  QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(form_.get(), &drop);
  // Polled, so the file may be opened after the drop event has returned.
  QTRY_COMPARE(Text("Label5"), first);
  QVERIFY2(Status().contains(QStringLiteral("ほかの 2 個のファイルは開いていません")) &&
               Status().contains(QStringLiteral("zerbilo-thin -O")),
           qPrintable(Status()));
}

void Form1SafetyTest::inputHeldBackWhileACommandRunsIsTold_data() {
  QTest::addColumn<int>("kind");
  QTest::newRow("a key") << int(QEvent::KeyPress);
  QTest::newRow("a click") << int(QEvent::MouseButtonPress);
  QTest::newRow("a file dragged in") << int(QEvent::DragEnter);
  // QEvent::None marks the Esc row, where no input counts as held back and the work is asked to
  // stop.
  QTest::newRow("Esc stops instead") << int(QEvent::None);
}

void Form1SafetyTest::inputHeldBackWhileACommandRunsIsTold() {
  QFETCH(int, kind);
  QProgressBar bar;
  QPushButton stop;
  QWidget target;
  target.setAcceptDrops(true);
  // Made after the bar, the button and the target, so it is destroyed before the widgets it works
  // with.
  LongWork work(&bar, &stop);
  int told = 0;
  work.OnHeldInput([&] { ++told; });
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(dir_->filePath("x.csv"))});
  bool stopped = false;
  // Written by the timer's handler and read by the work function, which run on different threads.
  std::atomic<bool> sent{false};
  // Fires once Run() processes events. The work function below waits for `sent`, so Run() must
  // execute it off this thread, or the two would wait for each other for good.
  QTimer::singleShot(0, [&] {
    if (kind == QEvent::KeyPress) {
      QKeyEvent key(QEvent::KeyPress, Qt::Key_O, Qt::ControlModifier);
      QApplication::sendEvent(&target, &key);
    } else if (kind == QEvent::MouseButtonPress) {
      QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::LeftButton,
                        Qt::NoModifier);
      QApplication::sendEvent(&target, &press);
    } else if (kind == QEvent::DragEnter) {
      QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(&target, &enter);
    } else {
      QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QApplication::sendEvent(&target, &esc);
    }
    sent = true;
  });
  work.Run([&](const ProgressFn&, const StopFlag* flag) {
    while (!sent) std::this_thread::yield();
    // In the Esc row the work ends by the stop flag alone; were Esc not passed on, this loop would
    // hang instead of finishing early.
    if (kind == QEvent::None) {
      while (!*flag) std::this_thread::yield();
      stopped = true;
    }
  });
  // One event gives exactly one report, and Esc gives none because it is carried out and not held
  // back.
  QCOMPARE(told, kind == QEvent::None ? 0 : 1);
  QCOMPARE(stopped, kind == QEvent::None);
}

// Defines main() with a QApplication around the tests. The .moc file is included below because the
// Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_MAIN(Form1SafetyTest)
#include "Form1SafetyTest.moc"
