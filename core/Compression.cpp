// gzip through zlib, zstd through libzstd. Each decompressor is one step
// function over the bytes at hand, driven by the streaming reader and by the
// whole-text function alike; both treat an input that ends anywhere but at
// the end of a gzip member or zstd frame as truncated.
#include "Compression.h"

#include <unistd.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

#include "FileIO.h"

namespace zerbilo {

namespace {

constexpr unsigned char kGzipMagic[] = {0x1f, 0x8b};
constexpr unsigned char kZstdMagic[] = {0x28, 0xb5, 0x2f, 0xfd};
constexpr std::size_t kHeadBytes = sizeof kZstdMagic;  // enough to tell every kind
constexpr std::size_t kInputBytes = std::size_t(256) << 10;

bool StartsWith(std::string_view head, const unsigned char* magic, std::size_t n) {
  return head.size() >= n && std::memcmp(head.data(), magic, n) == 0;
}

// zlib counts in uInt.
uInt Clamp(std::size_t n) { return uInt(std::min<std::size_t>(n, UINT_MAX)); }

ssize_t ReadSome(int fd, char* dst, std::size_t n) {
  for (;;) {
    const ssize_t r = ::read(fd, dst, n);
    if (r >= 0 || errno != EINTR) return r;
  }
}

}  // namespace

Compression DetectCompression(std::string_view head) noexcept {
  if (StartsWith(head, kGzipMagic, sizeof kGzipMagic)) return Compression::Gzip;
  if (StartsWith(head, kZstdMagic, sizeof kZstdMagic)) return Compression::Zstd;
  // A skippable frame (50..5F 2A 4D 18) before the frames, as pzstd writes.
  if (head.size() >= 4 && (static_cast<unsigned char>(head[0]) & 0xf0) == 0x50 && head.substr(1, 3) == "\x2a\x4d\x18")
    return Compression::Zstd;
  return Compression::None;
}

const char* CompressionName(Compression c) noexcept {
  switch (c) {
    case Compression::Gzip: return "gzip";
    case Compression::Zstd: return "zstd";
    case Compression::None: break;
  }
  return "none";
}

namespace detail {

// One decompressor. Step decompresses from in[0, inLen) into out[0, outLen)
// and says how much it took and gave; it fails only with CorruptData.
// AtEnd: the data taken so far ends where a member or frame ends, so that
// the input may end there.
class Codec {
 public:
  virtual ~Codec() = default;
  virtual Status Step(const char* in, std::size_t inLen, char* out, std::size_t outLen, std::size_t& took,
                      std::size_t& gave) = 0;
  virtual bool AtEnd() const noexcept = 0;
};

namespace {

// gzip, one member after another (`cat a.gz b.gz` is one text). Zero bytes
// after the last member are padding (as a tape block pads it, and as gzip
// -dc reads it); any other bytes after a member that do not start another
// one are corrupt data.
class GzipCodec final : public Codec {
 public:
  GzipCodec() {
    if (inflateInit2(&z_, 16 + MAX_WBITS) != Z_OK) throw std::bad_alloc();
  }
  ~GzipCodec() override { inflateEnd(&z_); }

  Status Step(const char* in, std::size_t inLen, char* out, std::size_t outLen, std::size_t& took,
              std::size_t& gave) override {
    took = gave = 0;
    if (ended_) {
      if (inLen == 0) return Status::Ok;
      // Padding goes on to the end: only zero bytes.
      if (padding_ || in[0] == '\0') {
        padding_ = true;
        while (took < inLen && in[took] == '\0') ++took;
        return took < inLen ? Status::CorruptData : Status::Ok;
      }
      // Another member follows, or bytes that are none.
      if (static_cast<unsigned char>(in[0]) != kGzipMagic[0]) return Status::CorruptData;
      inflateReset(&z_);
      ended_ = false;
    }
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
    z_.avail_in = Clamp(inLen);
    z_.next_out = reinterpret_cast<Bytef*>(out);
    z_.avail_out = Clamp(outLen);
    const uInt inBefore = z_.avail_in, outBefore = z_.avail_out;
    const int r = inflate(&z_, Z_NO_FLUSH);
    took = inBefore - z_.avail_in;
    gave = outBefore - z_.avail_out;
    switch (r) {
      case Z_STREAM_END: ended_ = true; return Status::Ok;
      case Z_OK:
      case Z_BUF_ERROR:  // no progress possible now: more input is needed
        return Status::Ok;
      case Z_MEM_ERROR: throw std::bad_alloc();
      default: return Status::CorruptData;  // a bad header, data or check value
    }
  }
  bool AtEnd() const noexcept override { return ended_; }

 private:
  z_stream z_{};
  bool ended_ = false;
  bool padding_ = false;  // zero bytes after the last member
};

// zstd: frames one after another, skippable frames included. A frame made
// for a window larger than zstd's default limit (128 MiB, as the zstd tool
// has it) is refused: its window would not fit the batch tool's memory.
class ZstdCodec final : public Codec {
 public:
  ZstdCodec() : d_(ZSTD_createDStream()) {
    if (!d_) throw std::bad_alloc();
  }
  ~ZstdCodec() override { ZSTD_freeDStream(d_); }

  Status Step(const char* in, std::size_t inLen, char* out, std::size_t outLen, std::size_t& took,
              std::size_t& gave) override {
    // After a frame, another one (or a skippable frame, 50..5F 2A 4D 18), or
    // bytes that are none.
    if (ended_ && inLen > 0) {
      const auto first = static_cast<unsigned char>(in[0]);
      if (first != kZstdMagic[0] && (first & 0xf0) != 0x50) return Status::CorruptData;
    }
    ZSTD_inBuffer i{in, inLen, 0};
    ZSTD_outBuffer o{out, outLen, 0};
    const std::size_t r = ZSTD_decompressStream(d_, &o, &i);
    took = i.pos;
    gave = o.pos;
    if (ZSTD_isError(r)) {
      if (ZSTD_getErrorCode(r) == ZSTD_error_memory_allocation) throw std::bad_alloc();
      if (ZSTD_getErrorCode(r) == ZSTD_error_frameParameter_windowTooLarge) return Status::WindowTooLarge;
      return Status::CorruptData;
    }
    // 0: a frame is decoded and flushed whole.
    if (took > 0 || gave > 0) ended_ = r == 0;
    return Status::Ok;
  }
  bool AtEnd() const noexcept override { return ended_; }

 private:
  ZSTD_DStream* d_;
  bool ended_ = false;
};

std::unique_ptr<Codec> MakeCodec(Compression c) {
  if (c == Compression::Gzip) return std::make_unique<GzipCodec>();
  return std::make_unique<ZstdCodec>();
}

}  // namespace
}  // namespace detail

DecodingReader::DecodingReader(int fd, Compression c, std::string_view head) : fd_(fd), compression_(c) {
  if (c != Compression::None) codec_ = detail::MakeCodec(c);
  inCap_ = c == Compression::None ? std::max<std::size_t>(head.size(), 1) : kInputBytes;
  in_ = std::make_unique_for_overwrite<char[]>(inCap_);
  if (!head.empty()) std::memcpy(in_.get(), head.data(), head.size());
  inLen_ = head.size();
}

DecodingReader::~DecodingReader() = default;

int DecodingReader::Open(int fd, std::unique_ptr<DecodingReader>& out) {
  out.reset();
  char head[kHeadBytes];
  std::size_t got = 0;
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at >= 0) {
    // Looked at in place: the offset stays where it is.
    while (got < sizeof head) {
      const ssize_t r = ::pread(fd, head + got, sizeof head - got, at + off_t(got));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return errno;
      if (r == 0) break;
      got += std::size_t(r);
    }
    const Compression c = DetectCompression({head, got});
    if (c != Compression::None) {
      out.reset(new DecodingReader(fd, c, {}));
      // A regular file is read to the size it has now.
      const std::uint64_t size = RegularFileSize(fd);
      if (size != kNotRegular && size > std::uint64_t(at)) out->left_ = size - std::uint64_t(at);
    }
    return 0;
  }
  // A pipe: its first bytes are read here and handed out again first.
  while (got < sizeof head) {
    const ssize_t r = ReadSome(fd, head + got, sizeof head - got);
    if (r < 0) return errno;
    if (r == 0) break;
    got += std::size_t(r);
  }
  out.reset(new DecodingReader(fd, DetectCompression({head, got}), {head, got}));
  return 0;
}

ssize_t DecodingReader::Fail(Status fault) {
  fault_ = fault;
  errno = EBADMSG;
  return -1;
}

ssize_t DecodingReader::Read(char* dst, std::size_t n) {
  if (!ok(fault_)) return Fail(fault_);
  if (!codec_) {
    if (inPos_ < inLen_) {
      const std::size_t k = std::min(n, inLen_ - inPos_);
      std::memcpy(dst, in_.get() + inPos_, k);
      inPos_ += k;
      return ssize_t(k);
    }
    return ReadSome(fd_, dst, n);
  }
  for (;;) {
    if (inPos_ == inLen_ && !eof_) {
      const ssize_t r = ReadSome(fd_, in_.get(), std::size_t(std::min<std::uint64_t>(inCap_, left_)));
      if (r < 0) return -1;
      if (r == 0 && left_ != kNoEnd && left_ > 0) {
        errno = kFileShrank;  // fewer bytes than the file had
        return -1;
      }
      if (left_ != kNoEnd) left_ -= std::uint64_t(r);
      inPos_ = 0;
      inLen_ = std::size_t(r);
      eof_ = r == 0;
    }
    const bool drained = inPos_ == inLen_;
    std::size_t took = 0, gave = 0;
    try {
      if (const Status s = codec_->Step(in_.get() + inPos_, inLen_ - inPos_, dst, n, took, gave); !ok(s))
        return Fail(s);
    } catch (const std::bad_alloc&) {
      errno = ENOMEM;
      return -1;
    }
    inPos_ += took;
    if (gave > 0 || n == 0) return ssize_t(gave);
    if (drained && eof_) return codec_->AtEnd() ? 0 : Fail(Status::TruncatedData);
    if (!drained && took == 0) return Fail(Status::CorruptData);  // no way forward
  }
}

namespace {

// What the data says of its decompressed size, to size the buffer once: the
// last member's length modulo 2^32 for gzip, the first frame's for zstd
// (when its writer recorded it). Only a first guess.
std::uint64_t SizeHint(Compression c, std::string_view data) {
  if (c == Compression::Gzip && data.size() >= 18) {
    const auto* p = reinterpret_cast<const unsigned char*>(data.data() + data.size() - 4);
    return std::uint64_t(p[0]) | std::uint64_t(p[1]) << 8 | std::uint64_t(p[2]) << 16 | std::uint64_t(p[3]) << 24;
  }
  if (c == Compression::Zstd) {
    const unsigned long long size = ZSTD_getFrameContentSize(data.data(), data.size());
    if (size != ZSTD_CONTENTSIZE_UNKNOWN && size != ZSTD_CONTENTSIZE_ERROR) return size;
  }
  return 0;
}

}  // namespace

Status DecompressHeld(std::shared_ptr<ByteBuffer>& bytes, std::uint64_t maxBytes, const StopFlag* stop) {
  const std::string_view in = bytes->view();
  const Compression c = DetectCompression(in);
  if (c == Compression::None) return Status::Ok;
  const std::uint64_t limit = std::min<std::uint64_t>(maxBytes, SIZE_MAX / 2);
  // Each step makes at most this much, so that a stop is heard soon.
  constexpr std::size_t kStepBytes = std::size_t(16) << 20;
  try {
    const std::unique_ptr<detail::Codec> codec = detail::MakeCodec(c);
    // One spare byte, so that a right guess needs no second buffer.
    std::uint64_t guess = std::max<std::uint64_t>(SizeHint(c, in), std::uint64_t(in.size()) * 4);
    guess = std::clamp<std::uint64_t>(guess, std::uint64_t(1) << 16, limit) + 1;
    std::shared_ptr<ByteBuffer> out = ByteBuffer::Allocate(std::size_t(guess));
    std::size_t used = 0, pos = 0;
    for (;;) {
      if (StopAsked(stop)) return Status::Stopped;
      if (used == out->size()) {
        if (used > limit) return Status::TooLarge;
        out->Grow(std::size_t(std::min<std::uint64_t>(std::uint64_t(used) * 2, limit + 1)));
      }
      std::size_t took = 0, gave = 0;
      const std::size_t room = std::min(kStepBytes, out->size() - used);
      const Status s = codec->Step(in.data() + pos, in.size() - pos, out->MutableData() + used, room, took, gave);
      if (!ok(s)) return s;
      pos += took;
      used += gave;
      if (used > limit) return Status::TooLarge;
      if (gave == 0 && pos == in.size()) break;
      if (gave == 0 && took == 0) return Status::CorruptData;  // no way forward
    }
    if (!codec->AtEnd()) return Status::TruncatedData;
    out->Shrink(used);
    bytes = std::move(out);
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory;
  }
  return Status::Ok;
}

namespace detail {

// One compressor, writing into the inner sink as its output buffer fills.
class Encoder {
 public:
  virtual ~Encoder() = default;
  // Compresses data[0, n); `finish` ends the stream.
  virtual void Feed(const char* data, std::size_t n, bool finish, ByteSink& inner) = 0;

 protected:
  static constexpr std::size_t kOut = std::size_t(256) << 10;
  std::unique_ptr<char[]> out_ = std::make_unique_for_overwrite<char[]>(kOut);
};

namespace {

class GzipEncoder final : public Encoder {
 public:
  GzipEncoder() {
    if (deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw std::bad_alloc();
    }
  }
  ~GzipEncoder() override { deflateEnd(&z_); }
  void Feed(const char* data, std::size_t n, bool finish, ByteSink& inner) override {
    for (;;) {
      const uInt part = Clamp(n);
      z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
      z_.avail_in = part;
      const bool last = part == n;
      int r;
      do {
        z_.next_out = reinterpret_cast<Bytef*>(out_.get());
        z_.avail_out = uInt(kOut);
        r = deflate(&z_, finish && last ? Z_FINISH : Z_NO_FLUSH);
        if (r == Z_STREAM_ERROR) throw std::bad_alloc();
        inner.Append(out_.get(), kOut - z_.avail_out);
      } while (z_.avail_out == 0 || (finish && last && r != Z_STREAM_END));
      if (last) return;
      data += part;
      n -= part;
    }
  }

 private:
  z_stream z_{};
};

class ZstdEncoder final : public Encoder {
 public:
  ZstdEncoder() : c_(ZSTD_createCCtx()) {
    if (!c_) throw std::bad_alloc();
    // A checksum, as the zstd tool writes it: damage is found on reading.
    ZSTD_CCtx_setParameter(c_, ZSTD_c_checksumFlag, 1);
  }
  ~ZstdEncoder() override { ZSTD_freeCCtx(c_); }
  void Feed(const char* data, std::size_t n, bool finish, ByteSink& inner) override {
    ZSTD_inBuffer in{data, n, 0};
    for (;;) {
      ZSTD_outBuffer out{out_.get(), kOut, 0};
      const std::size_t left = ZSTD_compressStream2(c_, &out, &in, finish ? ZSTD_e_end : ZSTD_e_continue);
      if (ZSTD_isError(left)) throw std::bad_alloc();
      inner.Append(out_.get(), out.pos);
      if (finish ? left == 0 : in.pos == in.size) return;
    }
  }

 private:
  ZSTD_CCtx* c_;
};

}  // namespace
}  // namespace detail

CompressingSink::CompressingSink(ByteSink& inner, Compression c) : inner_(inner) {
  if (c == Compression::Gzip) {
    encoder_ = std::make_unique<detail::GzipEncoder>();
  } else {
    encoder_ = std::make_unique<detail::ZstdEncoder>();
  }
}

CompressingSink::~CompressingSink() = default;

int CompressingSink::Drain(const char* data, std::size_t n) {
  encoder_->Feed(data, n, false, inner_);
  return inner_.Error();
}

bool CompressingSink::Finish() {
  Flush();
  if (Good()) encoder_->Feed(nullptr, 0, true, inner_);
  return Good() && inner_.Good();
}

}  // namespace zerbilo
