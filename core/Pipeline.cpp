// The window's path: whole file in, table out; table in, whole file out.
#include "Pipeline.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "Compression.h"
#include "FieldSeparator.h"
#include "KeptLines.h"
#include "LineEnds.h"
#include "Module3.h"
#include "OutputNames.h"
#include "RecordReader.h"
#include "Utf16.h"

namespace zerbilo {

namespace {

// The memory this process may have: the machine's, or less under a limit.
std::uint64_t MemoryLimit() {
  std::uint64_t limit = UINT64_MAX;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages > 0 && pageSize > 0) limit = std::uint64_t(pages) * std::uint64_t(pageSize);
  for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    struct rlimit rl {};
    if (::getrlimit(resource, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
      limit = std::min<std::uint64_t>(limit, rl.rlim_cur);
  }
  return limit;
}

}  // namespace

std::uint64_t TextBudget() {
  const std::uint64_t limit = MemoryLimit();
  return limit == UINT64_MAX ? limit : limit / 4 * 3;
}

std::uint64_t RecordBudget(std::uint64_t reservedBytes) {
  const std::uint64_t limit = MemoryLimit();
  if (limit == UINT64_MAX) return UINT64_MAX;
  const std::uint64_t left = limit > reservedBytes ? limit - reservedBytes : 0;
  return left / 10 * 9 / sizeof(std::uint32_t);  // one index entry a record
}

namespace {

// The first `count` records of `text` as kept lines (each without its
// separator); `text` is left at the record after them. A quote left open in
// the last of them is noted in `facts`.
std::vector<std::string_view> TakeKeptLines(std::string_view& text, const Syntax& syn, std::uint32_t count,
                                            TextFacts& facts) {
  std::vector<std::string_view> kept;
  std::string scratch;
  std::size_t pos = 0;
  while (kept.size() < count && pos < text.size()) {
    const std::size_t start = pos;
    std::size_t fields = 0;
    OpenQuoteSink skip;
    ReadRecord(text.data(), text.size(), pos, syn, true, scratch, skip, fields);
    if (skip.openLines > 0) {
      facts.openQuoteRecord = kept.size() + 1;
      facts.openQuoteLines = skip.openLines;
    }
    const std::string_view record = text.substr(start, pos - start);
    kept.push_back(WithoutRecordEnd(record, syn.record));
  }
  text.remove_prefix(pos);
  return kept;
}

}  // namespace

Status SplitText(const std::shared_ptr<const ByteBuffer>& bytes, CellTable& table, const LoadOptions& options) {
  bool hadBom = false;
  std::string_view text = StripBom(bytes->view(), hadBom);
  Syntax syn{',', '"', ChooseRecordSeparator(text)};
  Thinning form = options.thinning;
  form.keepLines = options.keepLines;
  form.keepLinesAuto = false;
  SettleTextForm(form, text, true, syn.record);
  syn.field = form.field;
  TextFacts keptFacts;
  std::vector<std::string_view> kept = TakeKeptLines(text, syn, options.keepLines, keptFacts);
  ReaderLimits limits = options.limits;
  if (limits.maxRows == INT32_MAX) {
    limits.maxRows = std::int64_t(std::min<std::uint64_t>(INT32_MAX, RecordBudget(bytes->size())));
  }
  CellTable fresh;
  ProgressFn progress;
  if (options.progress) {
    const std::uint64_t total = text.size();
    progress = [&options, total](std::uint64_t done, std::uint64_t) { options.progress(total + done, 2 * total); };
  }
  TextFacts facts;
  if (text.empty() && !kept.empty()) {
    fresh.SizeEmpty(1, 1);
    fresh.SetStores({bytes, nullptr});
  } else {
    const Status s =
        SplitDelimitedText(bytes, text, fresh, syn.field, syn.record, syn.quote, nullptr, limits, progress, &facts);
    if (!ok(s)) return s;
  }
  if (options.facts) {
    // The reading looked at the data's bytes; the kept lines are looked at here.
    for (const std::string_view line : kept) facts.utf8 = facts.utf8 && IsValidUtf8(line);
    facts.bom = hadBom;
    facts.form = FormOf(form);
    facts.utf16 = options.utf16;
    facts.crlf = syn.record == kCrLf;
    facts.kept = kept.size();
    if (facts.openQuoteRecord > 0) {
      facts.openQuoteRecord += kept.size();  // counted from the text's start
    } else if (keptFacts.openQuoteRecord > 0) {
      facts.openQuoteRecord = keptFacts.openQuoteRecord;
      facts.openQuoteLines = keptFacts.openQuoteLines;
    }
    *options.facts = facts;
  }
  fresh.hasBom = hadBom;
  fresh.form = FormOf(form);
  fresh.utf16 = options.utf16;
  fresh.keptLines = std::move(kept);
  table.Replace(std::move(fresh));
  return Status::Ok;
}

std::uint32_t RecordsAboveData(const ByteBuffer& bytes, char decimalMark, char field) {
  bool hadBom = false;
  const std::string_view text = StripBom(bytes.view(), hadBom);
  return FindKeptLines(text, Syntax{field, '"', ChooseRecordSeparator(text)}, decimalMark);
}

LoadOutcome LoadTable(const std::string& path, CellTable& table, const LoadOptions& options) {
  LoadOutcome out;
  std::shared_ptr<ByteBuffer> bytes;
  ProgressFn progress;
  if (options.progress) {
    progress = [&options](std::uint64_t done, std::uint64_t total) { options.progress(done, 2 * total); };
  }
  // A file, a decompressed text and a stream have the same bound.
  const std::uint64_t maxBytes = options.maxTextBytes > 0 ? options.maxTextBytes : TextBudget();
  // A held text that a file's bytes give unchanged (not compressed, not
  // UTF-16) is shared when the file holds those bytes: each step below would
  // make the same of them.
  const std::shared_ptr<const ByteBuffer>& held = options.held;
  if (held && held->size() > 0 && DetectCompression(held->view()) == Compression::None &&
      Utf16Mark(held->view()) == Utf16::None) {
    bool same = false;
    static_cast<Outcome&>(out) = ReadWholeFileUnlessHeld(path, *held, bytes, same, maxBytes, progress,
                                                         options.limits.threads, options.limits.stop);
    if (out.error != 0 || !ok(out.status)) return out;
    if (same) {
      if ((out.looks = DetectNotText(held->view())) != NotText::None) {
        out.status = Status::NotText;
        return out;
      }
      LoadOptions plain = options;
      plain.utf16 = Utf16::None;
      out.status = SplitText(held, table, plain);
      return out;
    }
  } else {
    static_cast<Outcome&>(out) =
        ReadWholeFile(path, bytes, maxBytes, progress, options.limits.threads, options.limits.stop);
    if (out.error != 0 || !ok(out.status)) return out;
  }
  // A compressed file: its text is what the table holds.
  out.status = DecompressHeld(bytes, maxBytes, options.limits.stop);
  if (!ok(out.status)) return out;
  if ((out.looks = DetectNotText(bytes->view())) != NotText::None) {
    out.status = Status::NotText;
    return out;
  }
  // UTF-16 text: the table holds its UTF-8.
  LoadOptions decoded = options;
  decoded.utf16 = Utf16Mark(bytes->view());
  if (decoded.utf16 != Utf16::None) {
    out.status = DecodeUtf16Held(bytes, decoded.utf16, maxBytes, options.limits.stop);
    if (!ok(out.status)) return out;
  }
  out.status = SplitText(bytes, table, decoded);
  return out;
}

Status WriteTable(const CellTable& table, ByteSink& sink, const ProgressFn& progress, unsigned threads,
                  const StopFlag* stop) {
  sink.QuoteLeadingBomCell(table.form.field);
  return JoinSavedText(table, sink, progress, threads, stop);
}

Outcome SaveTable(const std::string& path, const CellTable& table, const ProgressFn& progress, unsigned threads,
                  const StopFlag* stop) {
  if (!table.IsSized()) return {Status::OutOfRange, 0};
  const Compression packed = CompressionForName(path);
  // The text in UTF-16 when it was read so, then compressed when asked.
  auto write = [&](ByteSink& sink) {
    if (table.utf16 == Utf16::None) return WriteTable(table, sink, progress, threads, stop);
    Utf16Sink encoding(sink, table.utf16);
    const Status written = WriteTable(table, encoding, progress, threads, stop);
    if (ok(written) && !encoding.Finish()) return Status::IoError;
    return written;
  };
  return SaveFileSafely(path, [&](ByteSink& sink) {
    if (packed == Compression::None) return write(sink);
    CompressingSink compressing(sink, packed);
    const Status written = write(compressing);
    if (ok(written) && !compressing.Finish()) return Status::IoError;
    return written;
  });
}

}  // namespace zerbilo
