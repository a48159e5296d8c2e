// gzip through ISA-L's inflate (where the build has it) or zlib, zstd through
// libzstd, xz through liblzma, bzip2 through libbz2. Each decompressor is one
// step function over the bytes at hand, driven by the streaming reader and by
// the whole-text function alike; both treat an input that ends anywhere but
// at the end of a gzip member, zstd frame, xz stream or bzip2 stream as
// truncated.
#include "Compression.h"

#include <bzlib.h>
#include <lzma.h>
#include <unistd.h>
#include <zlib.h>
// The frame header's reader is among libzstd's advanced functions.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#ifndef ZERBILO_HAVE_ISAL
#define ZERBILO_HAVE_ISAL 0  // gzip through zlib alone
#endif
#if ZERBILO_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "FileIO.h"
#include "NotText.h"

namespace zerbilo {

namespace {

constexpr unsigned char kGzipMagic[] = {0x1f, 0x8b};
constexpr unsigned char kZstdMagic[] = {0x28, 0xb5, 0x2f, 0xfd};
constexpr unsigned char kXzMagic[] = {0xfd, '7', 'z', 'X', 'Z', 0x00};
// "BZh", the block size 1 to 9, then the magic of a first block (the digits
// of pi) or of the stream's end (those of the square root of pi): ten bytes,
// so that a text that starts with "BZh1" is not taken for bzip2.
constexpr unsigned char kBzipBlock[] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
constexpr unsigned char kBzipEnd[] = {0x17, 0x72, 0x45, 0x38, 0x50, 0x90};
constexpr std::size_t kBzipHead = 4 + sizeof kBzipBlock;
constexpr std::size_t kHeadBytes = kBzipHead;  // enough to tell every kind
// xz's decoder may use this much memory, as zstd's window may be this large.
constexpr std::uint64_t kXzMemory = std::uint64_t(128) << 20;
constexpr std::size_t kInputBytes = std::size_t(256) << 10;

bool StartsWith(std::string_view head, const unsigned char* magic, std::size_t n) {
  return head.size() >= n && std::memcmp(head.data(), magic, n) == 0;
}

// zlib counts in uInt.
uInt Clamp(std::size_t n) { return uInt(std::min<std::size_t>(n, UINT_MAX)); }

bool IsBzip2(std::string_view head) {
  if (head.size() < kBzipHead || head.substr(0, 3) != "BZh" || head[3] < '1' || head[3] > '9') return false;
  return std::memcmp(head.data() + 4, kBzipBlock, sizeof kBzipBlock) == 0 ||
         std::memcmp(head.data() + 4, kBzipEnd, sizeof kBzipEnd) == 0;
}

#if ZERBILO_HAVE_ISAL
std::atomic<Inflater> gInflater{Inflater::Isal};
#else
std::atomic<Inflater> gInflater{Inflater::Zlib};
#endif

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
  if (StartsWith(head, kXzMagic, sizeof kXzMagic)) return Compression::Xz;
  if (IsBzip2(head)) return Compression::Bzip2;
  return Compression::None;
}

bool HaveIsal() noexcept { return ZERBILO_HAVE_ISAL + 0 != 0; }

void UseInflater(Inflater inflater) noexcept {
  gInflater.store(HaveIsal() ? inflater : Inflater::Zlib, std::memory_order_relaxed);
}

Inflater CurrentInflater() noexcept { return gInflater.load(std::memory_order_relaxed); }

const char* CompressionName(Compression c) noexcept {
  switch (c) {
    case Compression::Gzip: return "gzip";
    case Compression::Zstd: return "zstd";
    case Compression::Xz: return "xz";
    case Compression::Bzip2: return "bzip2";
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
// What follows the end of a gzip member, in `in`: zero bytes are padding
// to the end (as gzip -dc reads them; `padding` remembers it across steps),
// anything else must start another member. Nothing when one starts there,
// else the step's status (`took` past the padding).
std::optional<Status> AfterGzipMember(const char* in, std::size_t inLen, bool& padding, std::size_t& took) noexcept {
  if (inLen == 0) return Status::Ok;
  if (padding || in[0] == '\0') {
    padding = true;
    while (took < inLen && in[took] == '\0') ++took;
    return took < inLen ? Status::CorruptData : Status::Ok;
  }
  if (static_cast<unsigned char>(in[0]) != kGzipMagic[0]) return Status::CorruptData;
  return std::nullopt;
}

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
      if (const std::optional<Status> after = AfterGzipMember(in, inLen, padding_, took)) return *after;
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
    if (ended_ && inLen > 0) {
      headLen_ = 0;
      size_ = ZSTD_CONTENTSIZE_UNKNOWN;
      frameOut_ = 0;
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
    ReadHeader(in, took);
    frameOut_ += gave;
    // 0: a frame is decoded and flushed whole. libzstd's streaming decoder,
    // given less room than the frame's size, lets a frame end short of the
    // size its header states (the one-shot decoder and the zstd tool refuse
    // it): the size is checked here.
    if (size_ != ZSTD_CONTENTSIZE_UNKNOWN && (frameOut_ > size_ || (r == 0 && frameOut_ != size_)))
      return Status::CorruptData;
    if (took > 0 || gave > 0) ended_ = r == 0;
    return Status::Ok;
  }
  bool AtEnd() const noexcept override { return ended_; }

 private:
  // Gathers the current frame's header from the bytes the decoder took, and
  // reads the content size it states once it is whole.
  void ReadHeader(const char* in, std::size_t took) noexcept {
    if (headLen_ == sizeof head_) return;  // read already
    const std::size_t k = std::min(took, sizeof head_ - headLen_);
    std::memcpy(head_ + headLen_, in, k);
    headLen_ += k;
    ZSTD_frameHeader h{};
    const std::size_t r = ZSTD_getFrameHeader(&h, head_, headLen_);
    if (r != 0 && !ZSTD_isError(r)) return;  // more of the header to come
    if (r == 0 && h.frameType == ZSTD_frame) size_ = h.frameContentSize;
    headLen_ = sizeof head_;
  }

  ZSTD_DStream* d_;
  bool ended_ = false;
  // The current frame: its header's first bytes, the content size it states
  // (if any), and the bytes it gave so far.
  char head_[ZSTD_FRAMEHEADERSIZE_MAX] = {};
  std::size_t headLen_ = 0;
  unsigned long long size_ = ZSTD_CONTENTSIZE_UNKNOWN;
  std::uint64_t frameOut_ = 0;
};

#if ZERBILO_HAVE_ISAL
// gzip through ISA-L, read as GzipCodec reads it: members one after another,
// then only zero bytes. Each member's header is read here, byte by byte as it
// comes, with zlib's checks (the magic, deflate, no reserved flag, the
// header's CRC when it has one); ISA-L inflates the deflate data and checks
// the CRC and the length after it.
class IsalGzipCodec final : public Codec {
 public:
  IsalGzipCodec() { Start(); }

  Status Step(const char* in, std::size_t inLen, char* out, std::size_t outLen, std::size_t& took,
              std::size_t& gave) override {
    took = gave = 0;
    if (ended_) {
      if (const std::optional<Status> after = AfterGzipMember(in, inLen, padding_, took)) return *after;
      Start();
    }
    while (header_ != Header::Done && took < inLen) {
      if (!HeaderByte(static_cast<unsigned char>(in[took++]))) return Status::CorruptData;
    }
    if (header_ != Header::Done) return Status::Ok;
    s_.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(in + took));
    s_.avail_in = Clamp(inLen - took);
    s_.next_out = reinterpret_cast<std::uint8_t*>(out);
    s_.avail_out = Clamp(outLen);
    const std::uint32_t inBefore = s_.avail_in, outBefore = s_.avail_out;
    const int r = isal_inflate(&s_);
    took += inBefore - s_.avail_in;
    gave = outBefore - s_.avail_out;
    // Bad data or check values (a dictionary is never asked of gzip).
    if (r < 0 || r == ISAL_NEED_DICT) return Status::CorruptData;
    if (s_.block_state == ISAL_BLOCK_FINISH) ended_ = true;
    return Status::Ok;
  }
  bool AtEnd() const noexcept override { return ended_; }

 private:
  enum class Header : std::uint8_t { Fixed, ExtraLength, Extra, Name, Comment, Crc, Done };
  enum : unsigned { kHcrc = 0x02, kExtra = 0x04, kName = 0x08, kComment = 0x10, kReserved = 0xe0 };

  void Start() {
    isal_inflate_init(&s_);
    s_.crc_flag = ISAL_GZIP_NO_HDR_VER;
    ended_ = false;
    header_ = Header::Fixed;
    seen_ = 0;
    crc_ = crc32(0, nullptr, 0);
  }

  // The header stage after the fixed ten bytes or a field, by the flags.
  Header After(Header done) const noexcept {
    if (done < Header::ExtraLength && (flags_ & kExtra)) return Header::ExtraLength;
    if (done < Header::Name && (flags_ & kName)) return Header::Name;
    if (done < Header::Comment && (flags_ & kComment)) return Header::Comment;
    if (done < Header::Crc && (flags_ & kHcrc)) return Header::Crc;
    return Header::Done;
  }

  // Takes the header's next byte; false when the header is bad.
  bool HeaderByte(unsigned char b) {
    if (header_ != Header::Crc) crc_ = crc32(crc_, &b, 1);
    const std::size_t i = seen_++;
    switch (header_) {
      case Header::Fixed:
        if ((i == 0 && b != kGzipMagic[0]) || (i == 1 && b != kGzipMagic[1]) || (i == 2 && b != Z_DEFLATED))
          return false;
        if (i == 3) {
          if (b & kReserved) return false;
          flags_ = b;
        }
        if (seen_ == 10) header_ = After(Header::Fixed), seen_ = 0;
        return true;
      case Header::ExtraLength:
        extra_ = i == 0 ? b : extra_ | std::size_t(b) << 8;
        if (seen_ == 2) header_ = extra_ > 0 ? Header::Extra : After(Header::Extra), seen_ = 0;
        return true;
      case Header::Extra:
        if (seen_ == extra_) header_ = After(Header::Extra), seen_ = 0;
        return true;
      case Header::Name:
      case Header::Comment:
        if (b == 0) header_ = After(header_), seen_ = 0;
        return true;
      case Header::Crc:
        if (b != ((crc_ >> (8 * i)) & 0xff)) return false;
        if (seen_ == 2) header_ = Header::Done;
        return true;
      case Header::Done: break;
    }
    return true;
  }

  inflate_state s_{};
  Header header_ = Header::Fixed;
  std::size_t seen_ = 0;   // bytes of the current header stage taken
  std::size_t extra_ = 0;  // the extra field's length
  unsigned flags_ = 0;
  uLong crc_ = 0;  // of the header so far, for its own CRC
  bool ended_ = false;
  bool padding_ = false;
};
#endif

// xz: streams one after another, with stream padding (zero bytes, four at a
// time) between and after them, as xz -dc reads them. A stream whose
// decoder would need more than kXzMemory is refused (DictionaryTooLarge).
class XzCodec final : public Codec {
 public:
  XzCodec() { Start(); }
  ~XzCodec() override { lzma_end(&s_); }

  Status Step(const char* in, std::size_t inLen, char* out, std::size_t outLen, std::size_t& took,
              std::size_t& gave) override {
    took = gave = 0;
    if (ended_) {
      while (took < inLen && in[took] == '\0') ++took, ++padding_;
      if (took == inLen) return Status::Ok;
      // Another stream, after padding of whole four-byte groups.
      if (static_cast<unsigned char>(in[took]) != kXzMagic[0] || padding_ % 4 != 0) return Status::CorruptData;
      lzma_end(&s_);
      s_ = LZMA_STREAM_INIT;
      Start();
      in += took;
      inLen -= took;
    }
    const std::size_t skipped = took;
    s_.next_in = reinterpret_cast<const std::uint8_t*>(in);
    s_.avail_in = inLen;
    s_.next_out = reinterpret_cast<std::uint8_t*>(out);
    s_.avail_out = outLen;
    const lzma_ret r = lzma_code(&s_, LZMA_RUN);
    took = skipped + (inLen - s_.avail_in);
    gave = outLen - s_.avail_out;
    switch (r) {
      case LZMA_STREAM_END: ended_ = true; return Status::Ok;
      case LZMA_OK:
      case LZMA_BUF_ERROR:  // no progress possible now: more input is needed
        return Status::Ok;
      case LZMA_MEM_ERROR: throw std::bad_alloc();
      case LZMA_MEMLIMIT_ERROR: return Status::DictionaryTooLarge;
      default: return Status::CorruptData;  // a bad header, data or check value
    }
  }
  bool AtEnd() const noexcept override { return ended_ && padding_ % 4 == 0; }

 private:
  void Start() {
    if (lzma_stream_decoder(&s_, kXzMemory, 0) != LZMA_OK) throw std::bad_alloc();
    ended_ = false;
    padding_ = 0;
  }

  lzma_stream s_ = LZMA_STREAM_INIT;
  bool ended_ = false;
  std::uint64_t padding_ = 0;  // zero bytes after the last stream
};

// bzip2: streams one after another (pbzip2 writes many), as bzip2 -dc reads
// them; any other bytes after a stream are corrupt data.
class Bzip2Codec final : public Codec {
 public:
  Bzip2Codec() { Start(); }
  ~Bzip2Codec() override { BZ2_bzDecompressEnd(&s_); }

  Status Step(const char* in, std::size_t inLen, char* out, std::size_t outLen, std::size_t& took,
              std::size_t& gave) override {
    took = gave = 0;
    if (ended_) {
      if (inLen == 0) return Status::Ok;
      if (in[0] != 'B') return Status::CorruptData;
      BZ2_bzDecompressEnd(&s_);
      s_ = bz_stream{};
      Start();
    }
    s_.next_in = const_cast<char*>(in);
    s_.avail_in = Clamp(inLen);
    s_.next_out = out;
    s_.avail_out = Clamp(outLen);
    const unsigned inBefore = s_.avail_in, outBefore = s_.avail_out;
    const int r = BZ2_bzDecompress(&s_);
    took = inBefore - s_.avail_in;
    gave = outBefore - s_.avail_out;
    switch (r) {
      case BZ_STREAM_END: ended_ = true; return Status::Ok;
      case BZ_OK: return Status::Ok;
      case BZ_MEM_ERROR: throw std::bad_alloc();
      default: return Status::CorruptData;  // a bad header, block or check value
    }
  }
  bool AtEnd() const noexcept override { return ended_; }

 private:
  void Start() {
    if (BZ2_bzDecompressInit(&s_, 0, 0) != BZ_OK) throw std::bad_alloc();
    ended_ = false;
  }

  bz_stream s_{};
  bool ended_ = false;
};

std::unique_ptr<Codec> MakeCodec(Compression c) {
  switch (c) {
    case Compression::Gzip:
#if ZERBILO_HAVE_ISAL
      if (CurrentInflater() == Inflater::Isal) return std::make_unique<IsalGzipCodec>();
#endif
      return std::make_unique<GzipCodec>();
    case Compression::Xz: return std::make_unique<XzCodec>();
    case Compression::Bzip2: return std::make_unique<Bzip2Codec>();
    case Compression::Zstd:
    case Compression::None: break;
  }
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

int DecodingReader::Open(int fd, std::unique_ptr<DecodingReader>& out, NotText* looks) {
  out.reset();
  if (looks) *looks = NotText::None;
  std::string head;
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  // The first `want` bytes: a file that can seek is looked at in place (its
  // offset stays where it is); a pipe's are read here and handed out again
  // first.
  auto look = [&](std::size_t want) {
    char buf[4096];
    while (head.size() < want) {
      const std::size_t ask = std::min(sizeof buf, want - head.size());
      const ssize_t r = at >= 0 ? ::pread(fd, buf, ask, at + off_t(head.size())) : ::read(fd, buf, ask);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return errno;
      if (r == 0) break;
      head.append(buf, std::size_t(r));
    }
    return 0;
  };
  if (const int e = look(std::max(kHeadBytes, kNotTextHead)); e != 0) return e;
  const Compression c = DetectCompression(head);
  // A regular file is read to the size it has now.
  auto toSize = [&] {
    const std::uint64_t size = RegularFileSize(fd);
    if (size != kNotRegular && size > std::uint64_t(at)) out->left_ = size - std::uint64_t(at);
  };
  if (c == Compression::None) {
    if (looks) {
      if (const int e = look(NotTextWants(head)); e != 0) return e;
      *looks = DetectNotText(head);
    }
    const Utf16 order = Utf16Mark(head);
    if (at < 0) {
      out.reset(new DecodingReader(fd, c, head));
    } else if (order != Utf16::None) {
      out.reset(new DecodingReader(fd, c, {}));
      toSize();
    }
    if (out) out->StartUtf16(order);
    return 0;
  }
  if (at >= 0) {
    out.reset(new DecodingReader(fd, c, {}));
    toSize();
  } else {
    out.reset(new DecodingReader(fd, c, head));
  }
  NotText seen = NotText::None;
  if (const int e = out->LookAtText(seen); e != 0) return e;
  if (looks) *looks = seen;
  out->StartUtf16(Utf16Mark(out->text_));
  return 0;
}

void DecodingReader::StartUtf16(Utf16 order) {
  utf16_ = order;
  if (order != Utf16::None) units_ = std::make_unique_for_overwrite<char[]>(kInputBytes);
}

int DecodingReader::LookAtText(NotText& looks) {
  for (std::size_t want = kNotTextHead;;) {
    bool ended = false;
    while (text_.size() < want) {
      const std::size_t had = text_.size();
      text_.resize(want);
      const ssize_t r = Decode(text_.data() + had, want - had);
      text_.resize(had + std::size_t(std::max<ssize_t>(r, 0)));
      if (r < 0 && ok(fault_)) return errno;
      if (r <= 0) {
        ended = true;  // at the end, or damaged data that Read tells of
        break;
      }
    }
    const std::size_t more = NotTextWants(text_);
    if (ended || more <= want) break;
    want = more;
  }
  looks = DetectNotText(text_);
  return 0;
}

ssize_t DecodingReader::Fail(Status fault) {
  fault_ = fault;
  errno = EBADMSG;
  return -1;
}

ssize_t DecodingReader::Read(char* dst, std::size_t n) {
  if (utf16_ == Utf16::None) return ReadText(dst, n);
  if (spillPos_ < spillLen_) {
    const std::size_t k = std::min(n, spillLen_ - spillPos_);
    std::memcpy(dst, spill_ + spillPos_, k);
    spillPos_ += k;
    return ssize_t(k);
  }
  if (!ok(fault_)) return Fail(fault_);
  if (n == 0) return 0;
  for (;;) {
    // A read too short for a whole character gets it through spill_.
    const bool spill = n < sizeof spill_;
    const Utf16Step s = DecodeUtf16(utf16_, units_.get() + unitsPos_, unitsLen_ - unitsPos_, spill ? spill_ : dst,
                                    spill ? sizeof spill_ : n);
    unitsPos_ += s.took;
    decoded_ += s.took;
    if (s.broken) return Fail(Status::BrokenUtf16);
    if (s.gave > 0) {
      if (!spill) return ssize_t(s.gave);
      spillLen_ = s.gave;
      spillPos_ = std::min(n, s.gave);
      std::memcpy(dst, spill_, spillPos_);
      return ssize_t(spillPos_);
    }
    // Nothing decoded: more of the text is needed, unless it ended there,
    // with a character it cut.
    const std::size_t left = unitsLen_ - unitsPos_;
    if (unitsEnd_) return left == 0 ? 0 : Fail(Status::BrokenUtf16);
    std::memmove(units_.get(), units_.get() + unitsPos_, left);
    unitsPos_ = 0;
    unitsLen_ = left;
    const ssize_t r = ReadText(units_.get() + left, kInputBytes - left);
    if (r < 0) return -1;
    unitsEnd_ = r == 0;
    unitsLen_ += std::size_t(r);
  }
}

ssize_t DecodingReader::ReadText(char* dst, std::size_t n) {
  if (textPos_ < text_.size()) {
    const std::size_t k = std::min(n, text_.size() - textPos_);
    std::memcpy(dst, text_.data() + textPos_, k);
    textPos_ += k;
    if (textPos_ == text_.size()) std::string().swap(text_), textPos_ = 0;
    return ssize_t(k);
  }
  return Decode(dst, n);
}

ssize_t DecodingReader::Decode(char* dst, std::size_t n) {
  if (!ok(fault_)) return Fail(fault_);
  if (!codec_) {
    if (inPos_ < inLen_) {
      const std::size_t k = std::min(n, inLen_ - inPos_);
      std::memcpy(dst, in_.get() + inPos_, k);
      inPos_ += k;
      return ssize_t(k);
    }
    if (left_ == kNoEnd) return ReadSome(fd_, dst, n);
    if (left_ == 0 || n == 0) return 0;
    const ssize_t r = ReadSome(fd_, dst, std::size_t(std::min<std::uint64_t>(n, left_)));
    if (r == 0) {
      errno = kFileShrank;  // fewer bytes than the file had
      return -1;
    }
    if (r > 0) left_ -= std::uint64_t(r);
    return r;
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

// xz at its default level (6), with a CRC64 check as the xz tool writes it.
class XzEncoder final : public Encoder {
 public:
  XzEncoder() {
    if (lzma_easy_encoder(&s_, LZMA_PRESET_DEFAULT, LZMA_CHECK_CRC64) != LZMA_OK) throw std::bad_alloc();
  }
  ~XzEncoder() override { lzma_end(&s_); }
  void Feed(const char* data, std::size_t n, bool finish, ByteSink& inner) override {
    s_.next_in = reinterpret_cast<const std::uint8_t*>(data);
    s_.avail_in = n;
    for (;;) {
      s_.next_out = reinterpret_cast<std::uint8_t*>(out_.get());
      s_.avail_out = kOut;
      const lzma_ret r = lzma_code(&s_, finish ? LZMA_FINISH : LZMA_RUN);
      if (r != LZMA_OK && r != LZMA_STREAM_END) throw std::bad_alloc();
      inner.Append(out_.get(), kOut - s_.avail_out);
      if (finish ? r == LZMA_STREAM_END : s_.avail_in == 0 && s_.avail_out > 0) return;
    }
  }

 private:
  lzma_stream s_ = LZMA_STREAM_INIT;
};

// bzip2 with 900 kB blocks, as the bzip2 tool writes it by default.
class Bzip2Encoder final : public Encoder {
 public:
  Bzip2Encoder() {
    if (BZ2_bzCompressInit(&s_, 9, 0, 0) != BZ_OK) throw std::bad_alloc();
  }
  ~Bzip2Encoder() override { BZ2_bzCompressEnd(&s_); }
  void Feed(const char* data, std::size_t n, bool finish, ByteSink& inner) override {
    for (;;) {
      const unsigned part = Clamp(n);
      s_.next_in = const_cast<char*>(data);
      s_.avail_in = part;
      const bool last = part == n;
      int r;
      do {
        s_.next_out = out_.get();
        s_.avail_out = unsigned(kOut);
        r = BZ2_bzCompress(&s_, finish && last ? BZ_FINISH : BZ_RUN);
        if (r < 0) throw std::bad_alloc();
        inner.Append(out_.get(), kOut - s_.avail_out);
      } while (finish && last ? r != BZ_STREAM_END : s_.avail_in > 0);
      if (last) return;
      data += part;
      n -= part;
    }
  }

 private:
  bz_stream s_{};
};

}  // namespace
}  // namespace detail

CompressingSink::CompressingSink(ByteSink& inner, Compression c) : inner_(inner) {
  switch (c) {
    case Compression::Gzip: encoder_ = std::make_unique<detail::GzipEncoder>(); break;
    case Compression::Xz: encoder_ = std::make_unique<detail::XzEncoder>(); break;
    case Compression::Bzip2: encoder_ = std::make_unique<detail::Bzip2Encoder>(); break;
    case Compression::Zstd:
    case Compression::None: encoder_ = std::make_unique<detail::ZstdEncoder>(); break;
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
