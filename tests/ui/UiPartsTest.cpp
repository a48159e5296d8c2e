// The window's building blocks on their own: the display text of the file's
// bytes, the file dialog layer, the help file's name and its viewer, the grid
// layer, the status bar's progress and the command line.
#include <QDir>
#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <chrono>
#include <thread>

#include "CommandLine.h"
#include "CommonDialog.h"
#include "DisplayText.h"
#include "FakeServices.h"
#include "FlexGrid.h"
#include "Fonts.h"
#include "GridShows.h"
#include "Help.h"
#include "IntervalBox.h"
#include "Labels.h"
#include "Parts.h"
#include "Version.h"
#include "WorkFeedback.h"

using namespace zerbilo;
using namespace zerbilo::ui;
using namespace zerbilo::ui::testing;

namespace {

// Writes the whole file or ends the test program: qFatal aborts, so callers can use the returned
// path without a check. A short write counts as a failure as well. The bytes are flushed when f
// closes on return, before a caller reads the file.
QString WriteFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) qFatal("cannot write %s", qPrintable(path));
  return path;
}

}  // namespace

// Qt Test runs the private slots in the order declared here. One named with _data is not a test
// itself: it fills a table, and the slot of the same name without the suffix then runs once per
// row, taking the columns with QFETCH by name and type. The slots share no members, but QLocale's
// default belongs to the process, so the tests that change it go back to the C locale.
class UiPartsTest : public QObject {
  Q_OBJECT

 private slots:
  void utf8Validation_data();
  void utf8Validation();
  void cellsDecodeByTheFilesEncoding_data();
  void cellsDecodeByTheFilesEncoding();
  void floatCellsUseTheLocaleDecimalMark();
  void previewShortensOnlyHugeTexts();
  void nameFiltersInQtForm_data();
  void nameFiltersInQtForm();
  void dialogKeepsTheNameBetweenUsesAndACancelKeepsIt();
  void helpPathBesideTheProgram_data();
  void helpPathBesideTheProgram();
  void helpFileMustBeAnOrdinaryFile_data();
  void helpFileMustBeAnOrdinaryFile();
  void helpViewerShowsTheShippedFileAtItsContents();
  void helpViewerLooksUpABareNameInItsDataFolder();
  void helpViewerSaysWhenTheFileIsMissing();
  void shippedHelpLinksResolveAndCoverEveryCommand();
  void gridOperations();
  void gridColumnsFitTheirTexts_data();
  void gridColumnsFitTheirTexts();
  void typedTextReadsFullWidthFormsAsAscii_data();
  void typedTextReadsFullWidthFormsAsAscii();
  void longWorkShowsItsProgressOnlyWhenItLastsAndStopsWhenAsked();
  void commandLine_data();
  void commandLine();
  void usageErrorsEndBeforeAnyWindow_data();
  void usageErrorsEndBeforeAnyWindow();
};

void UiPartsTest::utf8Validation_data() {
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<bool>("valid");
  QTest::newRow("empty") << QByteArray() << true;
  QTest::newRow("ascii") << QByteArray("a,b\r\n1,2\r\n") << true;
  QTest::newRow("japanese") << QByteArray("\xE6\x97\xA5\xE6\x9C\xAC") << true;
  QTest::newRow("four bytes") << QByteArray("\xF0\x9F\x98\x80") << true;
  // The literal is split in two because a hex escape takes as many hex digits as follow: in one
  // piece, \xBFa would be read as a single number.
  QTest::newRow("bom") << QByteArray(
                              "\xEF\xBB\xBF"
                              "a")
                       << true;
  // 16 ASCII bytes come before the two-byte character and 8 after it, so a check that steps over
  // ASCII several bytes at a time must still find the start of C3 A9.
  QTest::newRow("long ascii then multibyte") << QByteArray("abcdefghijklmnop\xC3\xA9qrstuvwx") << true;
  // 0x93, and 0xB6 in the next row, have the bit pattern 10xxxxxx, which can continue a character
  // but not begin one, so the first byte already decides.
  QTest::newRow("shift_jis") << QByteArray("\x93\xFA\x96\x7B") << false;
  QTest::newRow("half-width kana in shift_jis") << QByteArray("\xB6\xC5") << false;
  // E6 announces three bytes but two are left, so the end of the text must be tested before the
  // last continuation byte is read.
  QTest::newRow("truncated at the end") << QByteArray("abc\xE6\x97") << false;
  // C0 AF carries the bits of 0x2F, the slash, in two bytes, and E0 80 AF below carries them in
  // three. UTF-8 allows just the shortest form.
  QTest::newRow("overlong slash") << QByteArray("\xC0\xAF") << false;
  QTest::newRow("overlong three bytes") << QByteArray("\xE0\x80\xAF") << false;
  // ED A0 80 would decode to U+D800, the first surrogate, and F4 90 80 80 to U+110000, one past
  // the last code point. Their bit patterns are well formed, so it takes a range check to refuse
  // them.
  QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << false;
  QTest::newRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << false;
  QTest::newRow("stray continuation after ascii run") << QByteArray("abcdefgh\x80") << false;
}

void UiPartsTest::utf8Validation() {
  QFETCH(QByteArray, bytes);
  QFETCH(bool, valid);
  QCOMPARE(IsValidUtf8(std::string_view(bytes.constData(), std::size_t(bytes.size()))), valid);
}

// Both rows hold the same three cells, so the two encodings must show the same strings. In the
// third cell the doubled quote stands for a single one.
void UiPartsTest::cellsDecodeByTheFilesEncoding_data() {
  QTest::addColumn<QByteArray>("text");
  QTest::addColumn<QStringList>("cells");
  // The ASCII cell of a Shift_JIS file and the quoted cell (unescaped into the
  // side store) are decoded by the file's encoding as well.
  QTest::newRow("utf-8") << QByteArray("\xE8\xA1\xA8,abc,\"\xE2\x80\x9C\"\"\"\r\n")
                         << QStringList({"表", "abc", "“\""});
  // The second byte of 表 in Shift_JIS is 0x5C, the ASCII backslash, so the cell has to be decoded
  // by byte pairs and not byte by byte.
  QTest::newRow("shift_jis") << QByteArray("\x95\x5C,abc,\"\x81\x67\"\"\"\r\n") << QStringList({"表", "abc", "“\""});
}

void UiPartsTest::cellsDecodeByTheFilesEncoding() {
  QFETCH(QByteArray, text);
  QFETCH(QStringList, cells);
  CellTable table;
  QVERIFY(
      ok(SplitDelimitedText(std::string_view(text.constData(), std::size_t(text.size())), table, ',', "\r\n", '"')));
  // The encoding is found once, from the split table, and then used for its cells, so the table
  // must already hold the text.
  CellDecoder decoder(DetectEncoding(table));
  QStringList shown;
  // Rows and columns count from 1, and ColumnUpper is the last column, not one past it: here c
  // runs over 1, 2 and 3.
  for (int c = 1; c <= table.ColumnUpper(); ++c) {
    CellValue v;
    QVERIFY(ok(table.ReadCell(c, 1, v)));
    shown << decoder.CellText(table, v);
  }
  QCOMPARE(shown, cells);
}

// The decoder is made before the locale changes and still shows a comma, later a full stop: the
// mark comes from QLocale's default at the time of the call, not from the one at construction.
void UiPartsTest::floatCellsUseTheLocaleDecimalMark() {
  CellTable table;
  CellDecoder decoder;
  QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
  // 0.25 and 2.5 have exact binary forms, so no rounding digits can get into the expected text.
  QCOMPARE(decoder.CellText(table, CellValue::Float(0.25f)), QStringLiteral("0,25"));
  QCOMPARE(decoder.CellText(table, CellValue::Float(1e7f)), QStringLiteral("1E+07"));
  QCOMPARE(LocaleDecimalMark(), ',');
  // Going back to C is part of the check and also cleans up, as the default would otherwise stay
  // French for the tests that follow.
  QLocale::setDefault(QLocale::c());
  QCOMPARE(decoder.CellText(table, CellValue::Float(-2.5f)), QStringLiteral("-2.5"));
  // A default-made value is an empty cell and shows as no text, not as 0.
  QCOMPARE(decoder.CellText(table, CellValue()), QString());
  QCOMPARE(LocaleDecimalMark(), '.');
}

void UiPartsTest::previewShortensOnlyHugeTexts() {
  const QByteArray fits(CellDecoder::kPreviewBytes, 'a');
  // The first cell is kPreviewBytes + 1 bytes long, because the a in front of the comma joins it:
  // the smallest length that has to be shortened.
  const QByteArray text = fits + "a,b\r\n";
  CellTable table;
  QVERIFY(
      ok(SplitDelimitedText(std::string_view(text.constData(), std::size_t(text.size())), table, ',', "\r\n", '"')));
  CellDecoder decoder;
  CellValue huge, small;
  QVERIFY(ok(table.ReadCell(1, 1, huge)));
  QVERIFY(ok(table.ReadCell(2, 1, small)));
  // The preview keeps the first kPreviewBytes bytes and adds the ellipsis, while CellText below
  // returns the cell uncut. The text is ASCII, so byte and character counts agree.
  QCOMPARE(decoder.PreviewText(table, huge), QString::fromLatin1(fits) + QStringLiteral("…"));
  QCOMPARE(decoder.CellText(table, huge).size(), fits.size() + 1);
  QCOMPARE(decoder.PreviewText(table, small), QStringLiteral("b"));
}

void UiPartsTest::nameFiltersInQtForm_data() {
  QTest::addColumn<QString>("filter");
  QTest::addColumn<QStringList>("qt");
  // The input alternates descriptions and patterns, parted by |. A description that already ends
  // in its pattern does not get it twice. *.* becomes *, since in Qt's wildcard matching *.* asks
  // for a dot and would leave out names such as README.
  QTest::newRow("the window's filter") << "CSV File (*.csv)|*.csv|Text (*.txt)|*.txt|All Files (*.*)|*.*"
                                       << QStringList({"CSV File (*.csv)", "Text (*.txt)", "All Files (*)"});
  // The semicolon between patterns becomes the space Qt expects, and the missing parentheses are
  // added.
  QTest::newRow("several patterns, no parentheses") << "Tables|*.csv;*.tsv" << QStringList({"Tables (*.csv *.tsv)"});
  QTest::newRow("description without pattern is dropped") << "CSV|*.csv|Orphan" << QStringList({"CSV (*.csv)"});
  QTest::newRow("empty") << "" << QStringList();
}

void UiPartsTest::nameFiltersInQtForm() {
  QFETCH(QString, filter);
  QFETCH(QStringList, qt);
  QCOMPARE(QtNameFilters(filter), qt);
}

void UiPartsTest::dialogKeepsTheNameBetweenUsesAndACancelKeepsIt() {
  auto picker = std::make_unique<FakePicker>();
  // The dialog takes ownership of the picker. The raw pointer is kept to set the answers and read
  // the requests, and is used only while dialog lives.
  FakePicker* fake = picker.get();
  CommonDialog dialog(std::move(picker), nullptr);
  QCOMPARE(dialog.objectName(), QStringLiteral("CommonDialog2"));
  QCOMPARE(dialog.FileName(), QStringLiteral("*.csv"));
  QCOMPARE(dialog.DefaultExt(), QStringLiteral("csv"));

  // One answer for each of the three calls below, in order; nullopt stands for a cancel.
  fake->answers = {QStringLiteral("/data/a.csv"), std::nullopt, QStringLiteral("/data/b.txt")};
  QVERIFY(dialog.ShowOpen());
  QCOMPARE(dialog.FileName(), QStringLiteral("/data/a.csv"));
  QVERIFY(!dialog.ShowSave());
  QCOMPARE(dialog.FileName(), QStringLiteral("/data/a.csv"));
  QVERIFY(dialog.ShowSave());
  QCOMPARE(dialog.FileName(), QStringLiteral("/data/b.txt"));

  QCOMPARE(fake->requests.size(), std::size_t(3));
  // A request carries the name the dialog held at the time: first the initial *.csv, then a.csv
  // twice, since the cancelled save changed nothing.
  QCOMPARE(fake->requests[0].fileName, QStringLiteral("*.csv"));
  QCOMPARE(fake->requests[1].fileName, QStringLiteral("/data/a.csv"));
  QCOMPARE(fake->requests[2].fileName, QStringLiteral("/data/a.csv"));
  QCOMPARE(fake->requests[0].mode, FileDialogMode::Open);
  QCOMPARE(fake->requests[2].mode, FileDialogMode::Save);
}

// Neither the root nor a trailing separator may lead to a double slash.
void UiPartsTest::helpPathBesideTheProgram_data() {
  QTest::addColumn<QString>("dir");
  QTest::addColumn<QString>("path");
  QTest::newRow("root") << "/"
                        << "/zerbilo.hlp";
  QTest::newRow("folder") << "/opt/zerbilo/bin"
                          << "/opt/zerbilo/bin/zerbilo.hlp";
  QTest::newRow("trailing separator") << "/opt/bin/"
                                      << "/opt/bin/zerbilo.hlp";
}

void UiPartsTest::helpPathBesideTheProgram() {
  QFETCH(QString, dir);
  QFETCH(QString, path);
  QCOMPARE(HelpPathBeside(dir), path);
}

void UiPartsTest::helpFileMustBeAnOrdinaryFile_data() {
  QTest::addColumn<QString>("kind");
  QTest::addColumn<bool>("found");
  QTest::newRow("file") << "file" << true;
  QTest::newRow("read-only file") << "read-only" << true;
  QTest::newRow("none") << "none" << false;
  QTest::newRow("directory") << "directory" << false;
}

// FindHelpFile gives the full path when the file is there and otherwise the bare name, which
// leaves the search to the viewer's own folders, as helpViewerLooksUpABareNameInItsDataFolder
// shows.
void UiPartsTest::helpFileMustBeAnOrdinaryFile() {
  QFETCH(QString, kind);
  QFETCH(bool, found);
  QTemporaryDir dir;
  const QString beside = dir.filePath("zerbilo.hlp");
  if (kind == QLatin1String("file") || kind == QLatin1String("read-only")) WriteFile(beside, "<html></html>");
  if (kind == QLatin1String("read-only")) QFile::setPermissions(beside, QFile::ReadOwner);
  if (kind == QLatin1String("directory")) QVERIFY(QDir().mkdir(beside));
  QCOMPARE(FindHelpFile(dir.path()), found ? beside : QStringLiteral("zerbilo.hlp"));
  // Asked before the file exists and again after. The second answer shows that a dot file is
  // refused for being hidden, since by then it is a regular file with content.
  QVERIFY(!IsOrdinaryFile(dir.filePath(".hidden")));
  WriteFile(dir.filePath(".hidden"), "x");
  QVERIFY(!IsOrdinaryFile(dir.filePath(".hidden")));
}

void UiPartsTest::helpViewerShowsTheShippedFileAtItsContents() {
  // The search folder does not exist, so what the window shows must come from the path given to
  // Show.
  QtHelpViewer viewer({QStringLiteral("/nonexistent")});
  viewer.Show(nullptr, QStringLiteral(ZERBILO_HELP_SOURCE));
  HelpWindow* window = viewer.Window();
  QVERIFY(window);
  QVERIFY(window->isVisible());
  // With this attribute set, an open help window would keep the application running after the main
  // window is closed.
  QVERIFY(!window->testAttribute(Qt::WA_QuitOnClose));
  QTextBrowser* browser = window->Browser();
  QVERIFY(!browser->openExternalLinks());
  // With openLinks off the browser does not follow a click by itself: it emits anchorClicked and
  // leaves the move to the window. That is why emitting the signal can stand for a click below.
  QVERIFY(!browser->openLinks());
  const QString text = browser->toPlainText();
  QVERIFY(text.contains(QStringLiteral("目次")));
  QVERIFY(text.contains(QStringLiteral("単純間引き")));
  // The position is recorded and not taken to be 0, as the contents need not be at the top of the
  // file. It is the mark for the jump and for the second Show.
  const int atContents = browser->verticalScrollBar()->value();

  // A jump inside the file moves the view; a link elsewhere does nothing.
  emit browser->anchorClicked(QUrl(QStringLiteral("#write")));
  QVERIFY(browser->verticalScrollBar()->value() > atContents);
  // The whole document is compared, so loading the target or putting an error page in its place
  // would both be noticed.
  const QString before = browser->toHtml();
  emit browser->anchorClicked(QUrl(QStringLiteral("https://example.invalid/")));
  emit browser->anchorClicked(QUrl(QStringLiteral("file:///etc/passwd")));
  QCOMPARE(browser->toHtml(), before);

  // A second Show reuses the one window and opens it at the contents again.
  viewer.Show(nullptr, QStringLiteral(ZERBILO_HELP_SOURCE));
  QCOMPARE(viewer.Window(), window);
  QCOMPARE(browser->verticalScrollBar()->value(), atContents);
}

// A bare name is searched for in the folders: installed is empty, so the copy in beside is found.
// A name with a path comes back as given, although no file is there.
void UiPartsTest::helpViewerLooksUpABareNameInItsDataFolder() {
  QTemporaryDir installed, beside;
  WriteFile(beside.filePath("zerbilo.hlp"), "<html><body><a name=\"contents\"></a><p>installed help</p></body></html>");
  const QStringList dirs{installed.path(), beside.path()};
  QCOMPARE(ResolveHelpFile(QStringLiteral("zerbilo.hlp"), dirs), beside.filePath("zerbilo.hlp"));
  QCOMPARE(ResolveHelpFile(QStringLiteral("/x/zerbilo.hlp"), dirs), QStringLiteral("/x/zerbilo.hlp"));
  QtHelpViewer viewer(dirs);
  viewer.Show(nullptr, QStringLiteral("zerbilo.hlp"));
  QVERIFY(viewer.Window()->Browser()->toPlainText().contains(QStringLiteral("installed help")));

  // Where no folder holds it, the window names the first place it looked.
  QVERIFY(QFile::remove(beside.filePath("zerbilo.hlp")));
  QCOMPARE(ResolveHelpFile(QStringLiteral("zerbilo.hlp"), dirs), installed.filePath("zerbilo.hlp"));
}

// The window opens even without a file, and its text gives the message and the full path that was
// tried, built from the data folder and the bare name.
void UiPartsTest::helpViewerSaysWhenTheFileIsMissing() {
  QTemporaryDir data;
  QVERIFY(QDir().mkdir(data.filePath("zerbilo.hlp")));  // a folder of that name is no help file
  QtHelpViewer viewer({data.path()});
  viewer.Show(nullptr, QStringLiteral("zerbilo.hlp"));
  const QString text = viewer.Window()->Browser()->toPlainText();
  QVERIFY(text.contains(QStringLiteral("見つかりません")));
  QVERIFY(text.contains(data.filePath("zerbilo.hlp")));
}

// Reads the help source with regular expressions, so the markup has to keep their form: a target
// counts only when name is the first attribute of its a tag, and both name and href need double
// quotes.
void UiPartsTest::shippedHelpLinksResolveAndCoverEveryCommand() {
  QFile f(QStringLiteral(ZERBILO_HELP_SOURCE));
  QVERIFY(f.open(QIODevice::ReadOnly));
  const QString html = QString::fromUtf8(f.readAll());
  QSet<QString> anchors;
  for (const auto& m : QRegularExpression(QStringLiteral("<a name=\"([^\"]+)\"")).globalMatch(html))
    anchors << m.captured(1);
  QVERIFY(anchors.contains(QStringLiteral("contents")));
  int links = 0;
  // The pattern also matches an empty href, which then fails the # check. For #write, mid(1) gives
  // write, which must be among the anchors gathered above.
  for (const auto& m : QRegularExpression(QStringLiteral("href=\"([^\"]*)\"")).globalMatch(html)) {
    const QString href = m.captured(1);
    QVERIFY2(href.startsWith(u'#'), qPrintable(href));  // nothing outside the file
    QVERIFY2(anchors.contains(href.mid(1)), qPrintable(href));
    ++links;
  }
  // Without this, markup that the pattern no longer matches would let the loop pass with nothing
  // checked.
  QVERIFY(links > 0);
  // The topics are matched as plain text anywhere in the file, markup included: this shows that a
  // word occurs, not that it has a section of its own.
  for (const char* topic : {"開く", "間引くボタン", "名前をつけて保存", "単純間引き", "平均間引き", "終了",
                            "バージョン情報", "Shift_JIS", "UTF-8", "BOM", "CR LF", "ダブルクォート", "グラフ",
                            "画像として保存", "表計算に収まる間隔", "倍精度で平均", "ドラッグ＆ドロップ", "F1"}) {
    QVERIFY2(html.contains(QString::fromUtf8(topic)), topic);
  }
  // The build fills in the version; nothing is left to fill.
  QVERIFY(html.contains(QStringLiteral("Zerbilo Version ") + QString::fromLatin1(kVersion.data())));
  // An @ is taken as a placeholder that was not replaced, so the help text cannot use the
  // character for anything else, such as a mail address.
  QVERIFY(!html.contains(u'@'));
}

// SetRow and SetCol move a cursor that SetText writes through, while TextMatrix reads a cell by
// its indices. A new grid has 50 rows and 5 columns counted from 0, so (49, 4) and (0, 0) are
// opposite corners.
void UiPartsTest::gridOperations() {
  FlexGrid grid;
  grid.SetRow(49);
  grid.SetCol(4);
  grid.SetText(QStringLiteral("last"));
  grid.SetRow(0);
  grid.SetCol(0);
  grid.SetText(QStringLiteral("first"));
  QCOMPARE(grid.TextMatrix(49, 4), QStringLiteral("last"));
  QCOMPARE(grid.TextMatrix(0, 0), QStringLiteral("first"));
  QCOMPARE(grid.currentRow(), -1);  // the grid's cursor is not the selection
  // 50 is one past the last row. The grid must not grow to take the text, hence the row count
  // below.
  grid.SetRow(50);
  grid.SetText(QStringLiteral("outside"));  // no such cell: nothing happens
  QCOMPARE(grid.rowCount(), 50);
  grid.ClearTexts();
  QCOMPARE(grid.TextMatrix(49, 4), QString());
  QCOMPARE(grid.TextMatrix(0, 0), QString());
  QCOMPARE(grid.rowCount(), 50);
  QCOMPARE(grid.columnCount(), 5);
}

void UiPartsTest::gridColumnsFitTheirTexts_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QLocale>("locale");
  QTest::addColumn<bool>("whole");  // else its start, in a column as wide as the grid shows
  const QLocale c = QLocale::c(), german(QLocale::German, QLocale::Germany);
  const QString longNumber = QStringLiteral("-123456789012345678901234567890.123456789E+07");
  const struct {
    const char* name;
    const char16_t* text;
    bool whole;
  } rows[] = {
      {"one digit", u"0", true},
      {"exponent", u"1.234568E+07", true},
      {"negative exponent", u"-1.234568E+07", true},
      {"small exponent", u"1.24E-05", true},
      {"small negative", u"-0.001234568", true},
      {"timestamp", u"2024/01/02 03:04:05.678", true},
      {"japanese", u"観測データ_2024年_サンプル", true},
      {"100 characters",
       u"The logger restarted after a power cut at the north station; readings until 09:00 are estimates..", false},
  };
  for (const auto& row : rows) QTest::newRow(row.name) << QString::fromUtf16(row.text) << c << row.whole;
  // A number is never cut: it widens its column past what the grid shows.
  QTest::newRow("number wider than the grid") << longNumber << c << true;
  // The default locale decides whether a text is a number. The same digits with a comma are a
  // number in German and widen the column, but plain text in C, where the column stops at the cap.
  QTest::newRow("comma number in a comma locale") << QString(longNumber).replace(u'.', u',') << german << true;
  QTest::newRow("comma number in a full-stop locale") << QString(longNumber).replace(u'.', u',') << c << false;
}

void UiPartsTest::gridColumnsFitTheirTexts() {
  QFETCH(QString, text);
  QFETCH(QLocale, locale);
  QFETCH(bool, whole);
  // The row's locale has to be set before the text is put in and measured. C comes back after
  // Refresh and before the width checks, so that a mismatch there does not leave the locale to the
  // next row.
  QLocale::setDefault(locale);
  FlexGrid grid;
  grid.setFont(ArialFont(11.25));
  // That is 225 by 233 pixels. The cap checked below is the viewport's width, without frame and
  // scroll bar, and it is settled once the grid is laid out and shown.
  grid.setGeometry(0, 0, 3375 / 15, 3495 / 15);  // MSFlexGrid1's design size at 96 DPI
  grid.show();
  QVERIFY(QTest::qWaitForWindowExposed(&grid));
  QCOMPARE(grid.ColumnCap(), grid.viewport()->width());
  // The widest of all 50 rows counts, the last one too.
  grid.SetRow(0);
  grid.SetCol(2);
  grid.SetText(QStringLiteral("0"));
  grid.SetRow(49);
  grid.SetText(text);
  grid.Refresh();
  QLocale::setDefault(QLocale::c());
  QCOMPARE(grid.TextMatrix(49, 2), text);
  // The tooltip carries the full text even when the cell shows just its start, and a cell without
  // text has none.
  QCOMPARE(grid.item(49, 2)->toolTip(), text);
  QCOMPARE(grid.item(0, 2)->toolTip(), QStringLiteral("0"));
  QCOMPARE(grid.item(0, 1)->toolTip(), QString());
  QCOMPARE(ShowsWhole(grid, 49, 2), whole);
  QCOMPARE(ShowsWhole(grid, 0, 2), true);
  // A widened column may leave at most one pixel beyond the text's own width. Columns at the
  // default width are left out, since a short text such as 0 has room to spare there.
  const int advance = QFontMetrics(grid.font()).horizontalAdvance(text);
  if (whole && grid.columnWidth(2) > FlexGrid::kColumnWidth) {
    QVERIFY2(TextRoom(grid, 49, 2) <= advance + 1, "wider than the text needs");
  }
  if (!whole) {
    QCOMPARE(grid.columnWidth(2), grid.ColumnCap());
    QCOMPARE(grid.textElideMode(), Qt::ElideRight);  // its start, then "…"
  }
  // The long text in column 2 must not change the width of its neighbours.
  for (int c : {0, 1, 3, 4}) QCOMPARE(grid.columnWidth(c), FlexGrid::kColumnWidth);
  // A column as wide as the grid shows, or wider, scrolls into view.
  grid.scrollTo(grid.model()->index(49, 4));
  // visualRect is in viewport coordinates, so overlapping the viewport's own rectangle means that
  // part of the cell can be seen.
  QVERIFY(grid.viewport()->rect().intersects(grid.visualRect(grid.model()->index(49, 4))));

  // Clearing has to take back the width and the tooltip as well, or the next texts would start in
  // a column fitted to the old ones.
  grid.ClearTexts();
  QCOMPARE(grid.columnWidth(2), FlexGrid::kColumnWidth);
  QCOMPARE(grid.item(49, 2)->toolTip(), QString());
}

// Full-width forms lie a fixed 0xFEE0 above their ASCII characters: ５ is U+FF15, and U+FF15 less
// 0xFEE0 is U+0035, the digit 5. The ideographic space U+3000 is outside that range and needs its
// own rule. Spaces are turned into ASCII ones but not trimmed.
void UiPartsTest::typedTextReadsFullWidthFormsAsAscii_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("read");
  const struct {
    const char* name;
    const char16_t* typed;
    const char16_t* read;
  } rows[] = {
      {"ascii stays", u"2", u"2"},
      {"one digit", u"５", u"5"},
      {"two digits", u"１０", u"10"},
      {"every digit", u"０１２３４５６７８９", u"0123456789"},
      {"plus", u"＋４", u"+4"},
      {"minus", u"－４", u"-4"},
      {"full stop", u"３．０", u"3.0"},
      {"exponent", u"２Ｅ１", u"2E1"},
      {"ideographic spaces", u"\u3000５\u3000", u" 5 "},
      {"mixed widths", u"3２7６7", u"32767"},
      {"letters", u"ａｂｃ", u"abc"},
      // Only the full-width forms of ASCII: other digits and marks stay.
      {"kanji numeral", u"五", u"五"},
      {"circled digit", u"①", u"①"},
      {"arabic-indic digit", u"\u0665", u"\u0665"},
      {"prolonged sound mark", u"ー４", u"ー4"},
      {"half-width katakana", u"ｱ", u"ｱ"},
      {"empty", u"", u""},
  };
  for (const auto& row : rows) QTest::newRow(row.name) << QString::fromUtf16(row.typed) << QString::fromUtf16(row.read);
}

// The result is still text: letters and 2E1 come through as typed, and whether they make a usable
// number is left to the caller. ー, U+30FC, resembles a minus but stays, so ー4 does not turn into
// -4.
void UiPartsTest::typedTextReadsFullWidthFormsAsAscii() {
  QFETCH(QString, typed);
  QFETCH(QString, read);
  QCOMPARE(AsciiForms(typed), read);
}

// The work must run on another thread while Run keeps handling events on this one: untilStopped
// sleeps in a loop and handles none, so the timers below, and the click and key they send, could
// not arrive otherwise. Run returns when the work has ended, so a stop that is not passed on shows
// as a hang, not as a failed comparison.
void UiPartsTest::longWorkShowsItsProgressOnlyWhenItLastsAndStopsWhenAsked() {
  QWidget holder;
  auto* bar = new QProgressBar(&holder);
  auto* stop = new QPushButton(&holder);
  // Hidden before the parent is shown, because holder.show() would otherwise bring up its children
  // too. holder itself has to be visible, as isVisible is false for a child of a hidden window.
  bar->hide();
  stop->hide();
  holder.show();
  LongWork work(bar, stop);
  // Work that ends at once shows nothing.
  work.Run([](const ProgressFn& progress, const StopFlag*) { progress(1, 2); });
  QVERIFY(!bar->isVisible() && !stop->isVisible());
  // Work that lasts until it is stopped: the bar and the button show, and
  // the button, then Esc, stop it.
  const auto untilStopped = [](const ProgressFn& progress, const StopFlag* s) {
    progress(1, 4);
    while (!StopAsked(s)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  bool shown = false;
  int value = -1;
  // Fires 300 ms after the bar is due. What it sees is stored and compared after Run, since a
  // failing QCOMPARE in here would return from the lambda alone, and without the click the work
  // would go on.
  QTimer::singleShot(LongWork::kShowAfterMs + 300, &holder, [&] {
    shown = bar->isVisible() && stop->isVisible();
    value = bar->value();
    QTest::mouseClick(stop, Qt::LeftButton);
  });
  work.Run(untilStopped);
  QVERIFY(shown);
  // progress(1, 4) reports one part of four, shown as 25 percent.
  QCOMPARE(value, 25);
  QVERIFY(!bar->isVisible() && !stop->isVisible());
  // Esc is sent to the holder, not to the button, so the key has to work from the window. The same
  // LongWork is used again after a stopped run.
  QTimer::singleShot(100, &holder, [&] { QTest::keyClick(&holder, Qt::Key_Escape); });
  work.Run(untilStopped);
  QVERIFY(!work.Running());
}

void UiPartsTest::commandLine_data() {
  using Action = StartRequest::Action;
  QTest::addColumn<QStringList>("arguments");  // after the program's name
  QTest::addColumn<int>("action");
  QTest::addColumn<QString>("file");  // relative to the current folder
  QTest::addColumn<QString>("text");  // a part of what is printed
  QTest::newRow("nothing") << QStringList{} << int(Action::Start) << QString() << QString();
  QTest::newRow("a file") << QStringList{"data.csv"} << int(Action::Start) << "data.csv" << QString();
  QTest::newRow("a file in a folder") << QStringList{"sub/データ.csv"} << int(Action::Start) << "sub/データ.csv"
                                      << QString();
  QTest::newRow("an absolute path") << QStringList{"/srv/logs/a.csv"} << int(Action::Start) << "/srv/logs/a.csv"
                                    << QString();
  // A lone -- ends the options, so what follows is a file even with a leading dash.
  QTest::newRow("a file named like an option")
      << QStringList{"--", "-a.csv"} << int(Action::Start) << "-a.csv" << QString();
  QTest::newRow("help") << QStringList{"--help"} << int(Action::Help) << QString() << "Usage:";
  QTest::newRow("short help") << QStringList{"-h"} << int(Action::Help) << QString() << "[FILE]";
  QTest::newRow("help names the version option")
      << QStringList{"--help"} << int(Action::Help) << QString() << "--version";
  QTest::newRow("version") << QStringList{"--version"} << int(Action::Version) << QString() << "zerbilo (Zerbilo) ";
  // They win over what else is given, Qt's own options among it.
  QTest::newRow("help after a file") << QStringList{"a.csv", "--help"} << int(Action::Help) << QString() << "Usage:";
  // fusion is the value of -style and must not be counted as a file.
  QTest::newRow("version among Qt's options")
      << QStringList{"-style", "fusion", "--version"} << int(Action::Version) << QString() << "zerbilo (Zerbilo) ";
  // The message of an error has to name what was wrong: here the option, in the next row the
  // number of files.
  QTest::newRow("unknown option") << QStringList{"--fast"} << int(Action::Error) << QString() << "fast";
  QTest::newRow("two files") << QStringList{"a.csv", "b.csv"} << int(Action::Error) << QString() << "one FILE";
}

void UiPartsTest::commandLine() {
  QFETCH(QStringList, arguments);
  QFETCH(int, action);
  QFETCH(QString, file);
  QFETCH(QString, text);
  // The list has the form of argv, with the program's name first and the arguments from index 1.
  const StartRequest request = ReadCommandLine(QStringList{"zerbilo"} + arguments);
  QCOMPARE(int(request.action), action);
  // A relative name is made absolute against the current folder, and an absolute one stays as it
  // is: in /home, data.csv becomes /home/data.csv, while /srv/logs/a.csv is unchanged.
  QCOMPARE(request.file, file.isEmpty() ? QString() : QDir::current().absoluteFilePath(file));
  QVERIFY2(request.text.contains(text), qPrintable(request.text));
  // An error has a text too but does not count as printing only; that is kept for help and
  // version.
  QCOMPARE(request.PrintsOnly(),
           action == int(StartRequest::Action::Help) || action == int(StartRequest::Action::Version));
  // The table checks just the start of the version line. Here the whole text is compared, down to
  // the single newline at its end.
  if (request.action == StartRequest::Action::Version) {
    QCOMPARE(request.text, QStringLiteral("zerbilo (Zerbilo) ") + QString::fromLatin1(kVersion.data()) + u'\n');
  }
}

void UiPartsTest::usageErrorsEndBeforeAnyWindow_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<bool>("endsEarly");
  QTest::newRow("unknown option") << QStringList{"--fast"} << true;
  QTest::newRow("two files") << QStringList{"a.csv", "b.csv"} << true;
  // After -- even -style is a file name, so these are two files and known to be wrong at once.
  QTest::newRow("a file named like Qt's option") << QStringList{"--", "-style", "b.csv"} << true;
  // Qt takes its own options out once the application is made: only then
  // is the rest known to be wrong.
  QTest::newRow("Qt's option with its value") << QStringList{"-style", "fusion", "a.csv"} << false;
  // Qt takes its options with one or two dashes, and a value after = as well, so this spelling has
  // to be recognised as Qt's too.
  QTest::newRow("Qt's option, two dashes, =value") << QStringList{"--platform=offscreen", "a.csv"} << false;
  QTest::newRow("a file") << QStringList{"a.csv"} << false;
  // No error, but it prints and ends without a window, so it belongs to the same group.
  QTest::newRow("version") << QStringList{"--version"} << true;
}

void UiPartsTest::usageErrorsEndBeforeAnyWindow() {
  QFETCH(QStringList, arguments);
  QFETCH(bool, endsEarly);
  QCOMPARE(ReadCommandLine(QStringList{"zerbilo"} + arguments).EndsBeforeAnyWindow(), endsEarly);
}

// Supplies main() with the application object the widgets need. The moc output is included below
// it because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(UiPartsTest)
#include "UiPartsTest.moc"
