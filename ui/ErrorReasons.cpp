/*
 * Chooses the Japanese sentences that explain a failure. FailureReason is the entry for a failed
 * command and hands over to ErrorReason when there is an error number, while NotTextReason
 * explains content that was recognised as something other than CSV text. Values without a sentence
 * of their own fall back to the text of ErrorText or Describe.
 */
#include "ErrorReasons.h"

#include <cerrno>

#include "FileIO.h"

namespace zerbilo::ui {

QString ErrorReason(int error) {
  switch (error) {
    // This value and kFolderNotWritable share the int with the errno values, so they must differ
    // from every errno listed here, or the switch will not compile.
    case kFileShrank: return QStringLiteral("読み込み中にファイルが短くなりました（ほかのプログラムが変えています）。");
    case kFolderNotWritable:
      return QStringLiteral(
          "フォルダーに書き込めません（保存はファイルを丸ごと置き換えるので、フォルダーへの書き込み権限が要ります）。");
    case ENOENT: return QStringLiteral("ファイルまたはフォルダがありません。");
    case ENOTDIR: return QStringLiteral("パスの途中にフォルダではないものがあります。");
    case EISDIR: return QStringLiteral("フォルダです。ファイルを指定してください。");
    case EACCES:
    case EPERM: return QStringLiteral("アクセスする権限がありません。");
    case ENOSPC:
    case EDQUOT: return QStringLiteral("ディスクがいっぱいです。");
    case EROFS: return QStringLiteral("読み取り専用のファイルシステムです。");
    case EIO: return QStringLiteral("入出力エラーが起きました。");
    case ENAMETOOLONG: return QStringLiteral("ファイル名が長すぎます。");
    case EFBIG: return QStringLiteral("ファイルが大きすぎます。");
    // The system's message comes as bytes in the locale's encoding, hence fromLocal8Bit.
    default: return QString::fromLocal8Bit(ErrorText(error));
  }
}

QString FailureReason(int error, Status status) {
  // The error number wins because it names the cause more closely; `status` is looked at only when
  // it is 0.
  if (error != 0) return ErrorReason(error);
  switch (status) {
    case Status::TooLarge: return QStringLiteral("データが大きすぎます。");
    case Status::OutOfMemory: return QStringLiteral("メモリが足りません。");
    case Status::Stopped: return QStringLiteral("中止しました。");
    case Status::CorruptData: return QStringLiteral("圧縮されたデータが壊れています。");
    case Status::TruncatedData: return QStringLiteral("圧縮されたデータが途中で切れています。");
    case Status::WindowTooLarge:
      return QStringLiteral(
          "zstd のデータが 128 MiB より大きいウィンドウを必要とします（--long で圧縮されています）。");
    case Status::DictionaryTooLarge:
      return QStringLiteral("xz のデータの展開に 128 MiB より多いメモリが要ります（大きな辞書で圧縮されています）。");
    case Status::BrokenUtf16:
      return QStringLiteral(
          "UTF-16 のテキストが壊れています（対になっていないサロゲートか、最後に半端な 1 バイトがあります）。");
    default: return QString::fromLatin1(Describe(status));
  }
}

QString NotTextReason(NotText looks) {
  QString kind;
  switch (looks) {
    case NotText::Zip: kind = QStringLiteral("zip 形式の圧縮ファイルです。"); break;
    case NotText::Xlsx: kind = QStringLiteral("Excel のブック（.xlsx）です。"); break;
    case NotText::Ods: kind = QStringLiteral("OpenDocument のスプレッドシート（.ods）です。"); break;
    case NotText::Xls: kind = QStringLiteral("Excel 97-2003 のブック（.xls）です。"); break;
    case NotText::Pdf: kind = QStringLiteral("PDF の文書です。"); break;
    case NotText::SevenZip: kind = QStringLiteral("7z 形式の圧縮ファイルです。"); break;
    case NotText::Rar: kind = QStringLiteral("RAR 形式の圧縮ファイルです。"); break;
    case NotText::Png: kind = QStringLiteral("PNG の画像です。"); break;
    case NotText::Jpeg: kind = QStringLiteral("JPEG の画像です。"); break;
    case NotText::Gif: kind = QStringLiteral("GIF の画像です。"); break;
    case NotText::Utf16WithoutMark:
      // Returns at once, since the closing sentence below, that this is not CSV text, would not
      // fit: the content is text, only in an encoding that has to be marked.
      return QStringLiteral(
          "BOM（バイト順マーク）のない UTF-16 のテキストのようです（1 バイトおきに NUL があります）。"
          "BOM 付きの UTF-16 か UTF-8 で保存し直してから開いてください。");
    // Leaves `kind` empty, so the answer is the general sentence below without a named format.
    case NotText::None: break;
  }
  // The sentences are joined: a PDF gives "PDF の文書です。" followed by this one. A workbook also gets
  // the advice to save it as CSV.
  kind += QStringLiteral("CSV のテキストではありません。");
  if (IsWorkbook(looks)) kind += QStringLiteral("表計算ソフトで CSV 形式で保存してから開いてください。");
  return kind;
}

}  // namespace zerbilo::ui
