#include "ErrorReasons.h"

#include <cerrno>

#include "FileIO.h"

namespace zerbilo::ui {

QString ErrorReason(int error) {
  switch (error) {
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
    default: return QString::fromLocal8Bit(ErrorText(error));
  }
}

QString FailureReason(int error, Status status) {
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
    default: return QString::fromLatin1(Describe(status));
  }
}

}  // namespace zerbilo::ui
