// Outcome of every core operation that can fail. Table operations, the reader
// and the writer all report through this one type, so a caller running in
// continue-on-error style skips a step by testing `ok()` and nothing else.
#pragma once

#include <atomic>
#include <cstdint>

namespace zerbilo {

enum class Status : std::uint8_t {
  Ok = 0,
  OutOfRange,          // access outside a table's bounds, or on a never-sized table
  NoRecord,            // the text held no record
  TooLarge,            // a count beyond the index range or the memory budget
  OutOfMemory,         // an allocation failed; the table kept its previous state
  IoError,             // reading or writing a file failed (the errno travels beside)
  CorruptData,         // compressed data that does not decompress
  TruncatedData,       // compressed data that ends before its end
  WindowTooLarge,      // zstd data made for a larger window than the decoder allows (zstd --long)
  DictionaryTooLarge,  // xz data whose decoder needs more memory than it is allowed
  Stopped,             // the user stopped the command; nothing it would have changed did
  NotText,             // the file is plainly not text (a workbook, an archive, an image; NotText.h)
  BrokenUtf16,         // UTF-16 text with a lone surrogate or an odd byte at its end (Utf16.h)
};

[[nodiscard]] constexpr bool ok(Status s) noexcept { return s == Status::Ok; }

// What a command on files did (a load, a save, a stream): its status, and
// the system's error number of the step that failed (0 when none did).
struct Outcome {
  Status status = Status::Ok;
  int error = 0;
  bool ok() const noexcept { return zerbilo::ok(status) && error == 0; }
};

// A long command's way to be stopped from another thread: the work looks at
// it now and then and ends with Status::Stopped once it is set. Null: the
// command cannot be stopped.
using StopFlag = std::atomic<bool>;
inline bool StopAsked(const StopFlag* stop) noexcept { return stop && stop->load(std::memory_order_relaxed); }

// A short English description, for messages and test output.
const char* Describe(Status s) noexcept;

}  // namespace zerbilo
