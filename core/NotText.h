// Files that are plainly not text: workbooks, archives, PDFs and images,
// told by their first bytes (never by the file's name). Both programs refuse
// them before anything is written and say what they look like.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zerbilo {

// Utf16WithoutMark: text that looks like UTF-16 (Utf16.h) but starts with no
// byte-order mark to tell its byte order, so it cannot be read as text.
enum class NotText : std::uint8_t { None, Zip, Xlsx, Ods, Xls, Pdf, SevenZip, Rar, Png, Jpeg, Gif, Utf16WithoutMark };

// How many of the first bytes DetectNotText looks at: enough to tell
// whether a zip archive is a workbook, and whether a text is UTF-16 without
// a mark; the first few of them tell the signatures.
constexpr std::size_t kNotTextHead = 16;
constexpr std::size_t kNotTextZipHead = std::size_t(64) << 10;
std::size_t NotTextWants(std::string_view head) noexcept;

// What the first bytes of a text show it to be: None for text (and for any
// bytes that merely start like a signature, such as a line "PK,1,2").
NotText DetectNotText(std::string_view head) noexcept;

// What it looks like, for messages: "an Excel workbook (.xlsx)".
const char* NotTextName(NotText kind) noexcept;

// A spreadsheet's own file, which its program can save as CSV.
bool IsWorkbook(NotText kind) noexcept;

}  // namespace zerbilo
