#include "NotText.h"

#include <cstring>

#include "Utf16.h"

namespace zerbilo {
namespace {

constexpr std::string_view kZipEntry("PK\x03\x04", 4);
constexpr std::string_view kOdsType = "application/vnd.oasis.opendocument.spreadsheet";

struct Signature {
  std::string_view bytes;
  NotText kind;
};

// Every signature holds bytes that no CSV text starts with (control bytes,
// or bytes that are neither UTF-8 nor Shift_JIS), or is long enough that a
// text would not start with it.
constexpr Signature kSignatures[] = {
    {kZipEntry, NotText::Zip},
    {std::string_view("PK\x05\x06", 4), NotText::Zip},  // an empty archive
    {std::string_view("PK\x07\x08", 4), NotText::Zip},  // a spanned one
    {std::string_view("\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", 8), NotText::Xls},
    {std::string_view("7z\xbc\xaf\x27\x1c", 6), NotText::SevenZip},
    {std::string_view("Rar!\x1a\x07", 6), NotText::Rar},
    {std::string_view("\x89PNG\r\n\x1a\n", 8), NotText::Png},
    {std::string_view("\xff\xd8\xff", 3), NotText::Jpeg},
    {std::string_view("GIF87a", 6), NotText::Gif},
    {std::string_view("GIF89a", 6), NotText::Gif},
};

unsigned Le16(std::string_view s, std::size_t at) {
  return unsigned(static_cast<unsigned char>(s[at])) | unsigned(static_cast<unsigned char>(s[at + 1])) << 8;
}

// A zip archive is a workbook when one of its entries in `head` is an
// Office Open XML workbook's (xl/...) or the mimetype of an OpenDocument
// spreadsheet. Each entry starts with a local header: its name's length at
// 26, the extra field's at 28, the name at 30.
NotText ZipKind(std::string_view head) {
  for (std::size_t at = head.find(kZipEntry); at != std::string_view::npos; at = head.find(kZipEntry, at + 4)) {
    if (at + 30 > head.size()) break;
    const std::size_t nameLength = Le16(head, at + 26), extraLength = Le16(head, at + 28);
    const std::string_view name = head.substr(at + 30, nameLength);
    if (name.starts_with("xl/")) return NotText::Xlsx;
    if (name == "mimetype" && head.substr(at + 30 + nameLength + extraLength).starts_with(kOdsType))
      return NotText::Ods;
  }
  return NotText::Zip;
}

}  // namespace

std::size_t NotTextWants(std::string_view) noexcept {
  static_assert(kNotTextZipHead >= kUtf16LookBytes);
  return kNotTextZipHead;
}

NotText DetectNotText(std::string_view head) noexcept {
  for (const Signature& s : kSignatures) {
    if (!head.starts_with(s.bytes)) continue;
    return s.kind == NotText::Zip ? ZipKind(head) : s.kind;
  }
  // "%PDF-" and the version's first digit.
  if (head.size() >= 6 && head.starts_with("%PDF-") && head[5] >= '1' && head[5] <= '9') return NotText::Pdf;
  if (LooksLikeUtf16(head)) return NotText::Utf16WithoutMark;
  return NotText::None;
}

const char* NotTextName(NotText kind) noexcept {
  switch (kind) {
    case NotText::Zip: return "a zip archive";
    case NotText::Xlsx: return "an Excel workbook (.xlsx)";
    case NotText::Ods: return "an OpenDocument spreadsheet (.ods)";
    case NotText::Xls: return "an Excel 97-2003 workbook (.xls)";
    case NotText::Pdf: return "a PDF document";
    case NotText::SevenZip: return "a 7z archive";
    case NotText::Rar: return "a RAR archive";
    case NotText::Png: return "a PNG image";
    case NotText::Jpeg: return "a JPEG image";
    case NotText::Gif: return "a GIF image";
    case NotText::Utf16WithoutMark: return "UTF-16 text without a byte order mark";
    case NotText::None: break;
  }
  return "text";
}

bool IsWorkbook(NotText kind) noexcept { return kind == NotText::Xlsx || kind == NotText::Ods || kind == NotText::Xls; }

}  // namespace zerbilo
