// Where written text goes: a large buffer in front of a drain (a string, a
// file descriptor). Writers append small pieces; the drain sees big blocks.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "LineEnds.h"

namespace zerbilo {

class ByteSink {
 public:
  explicit ByteSink(std::size_t capacity = std::size_t(1) << 20)
      : buf_(std::make_unique_for_overwrite<char[]>(capacity)), cap_(capacity) {}
  virtual ~ByteSink() = default;
  ByteSink(const ByteSink&) = delete;
  ByteSink& operator=(const ByteSink&) = delete;

  void Append(const char* data, std::size_t n) {
    if (n == 0) return;  // an empty text's pointer may be null
    if (guardFirstCell_) [[unlikely]] {
      if (AppendFirstCell(data, n)) return;
    }
    // A large piece goes to the drain as it is (after what is buffered)
    // rather than copied: half the buffer or more, as one piece it is
    // already a large block.
    if (n <= cap_ - used_ && n < cap_ / 2) {
      std::memcpy(buf_.get() + used_, data, n);
      used_ += n;
      return;
    }
    Flush();
    if (n >= cap_ / 2) {
      Pass(data, n);
    } else {
      std::memcpy(buf_.get(), data, n);
      used_ = n;
    }
  }
  void Append(std::string_view s) { Append(s.data(), s.size()); }
  void Append(char c) {
    guardFirstCell_ = false;  // one byte is no byte-order mark
    if (used_ == cap_) Flush();
    buf_[used_++] = c;
  }
  // Hands everything buffered to the drain.
  void Flush() {
    if (used_ > 0) Pass(buf_.get(), used_);
    used_ = 0;
  }
  // Bytes that go before the first byte appended, and only once one is: an
  // output that stays empty gets none of them. Called before any Append.
  void StartWith(std::string_view prefix) { prefix_ = prefix; }
  // For saved text: a first cell that starts with the bytes of a UTF-8
  // byte-order mark, with no mark written before it, would read back without
  // them. The first Append holds that cell whole (a cell on its own, or whole
  // lines); when it starts with those bytes it is enclosed in quotes (it holds
  // no field separator (`field`), quote or line end, or it would be quoted
  // already). Called before any Append.
  void QuoteLeadingBomCell(char field = ',') {
    guardFirstCell_ = true;
    field_ = field;
  }
  // Bytes handed to this sink so far (a prefix counts once it is written).
  std::size_t Total() const noexcept { return drained_ + used_; }
  // False once the drain has failed; later bytes are dropped.
  bool Good() const noexcept { return error_ == 0; }
  int Error() const noexcept { return error_; }

 protected:
  // Takes a block of bytes; returns 0 or an errno value.
  virtual int Drain(const char* data, std::size_t n) = 0;

 private:
  void Pass(const char* data, std::size_t n) {
    if (!prefix_.empty()) {
      const std::string_view prefix = prefix_;
      prefix_ = {};
      Pass(prefix.data(), prefix.size());
    }
    drained_ += n;
    if (error_ == 0) error_ = Drain(data, n);
  }
  std::unique_ptr<char[]> buf_;
  std::size_t cap_;
  std::size_t used_ = 0;
  std::size_t drained_ = 0;
  int error_ = 0;
  std::string_view prefix_;  // a constant text, still to go before the first byte
  bool guardFirstCell_ = false;
  char field_ = ',';  // the separator that ends that first cell

  // The first Append under QuoteLeadingBomCell; true when it wrote the data.
  bool AppendFirstCell(const char* data, std::size_t n) {
    guardFirstCell_ = false;
    if (!prefix_.empty() || n < 3 || std::memcmp(data, kUtf8Bom.data(), kUtf8Bom.size()) != 0) return false;
    std::size_t end = 3;
    while (end < n && data[end] != field_ && data[end] != '\r') ++end;
    Append('"');
    Append(data, end);
    Append('"');
    Append(data + end, n - end);
    return true;
  }
};

class StringSink final : public ByteSink {
 public:
  explicit StringSink(std::string& out) : ByteSink(std::size_t(1) << 16), out_(out) {}
  ~StringSink() override { Flush(); }

 protected:
  int Drain(const char* data, std::size_t n) override {
    out_.append(data, n);
    return 0;
  }

 private:
  std::string& out_;
};

}  // namespace zerbilo
