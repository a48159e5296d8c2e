// Row thinning over the cell table, and the numeric reading. The average is
// computed block by block with one running sum per column, so every column
// sees its additions in row order while the cell array is walked row after
// row.
#include "Module2.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <thread>
#include <vector>

#include "Threads.h"

namespace zerbilo {
namespace {

bool IsBlank(char c) noexcept { return c == ' ' || c == '\t'; }
using detail::IsDigit;

}  // namespace

bool ReadNumber(std::string_view text, double& value, char decimalMark) noexcept {
  std::size_t b = 0, e = text.size();
  while (b < e && IsBlank(text[b])) ++b;
  while (e > b && IsBlank(text[e - 1])) --e;
  const char* s = text.data();
  std::size_t i = b;
  bool negative = false;
  if (i < e && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';

  // Mantissa: digits, at most one decimal mark, at least one digit.
  std::uint64_t mantissa = 0;
  int significant = 0;  // digits gathered in `mantissa`
  int scale = 0;        // power of ten the mantissa's last digit stands for
  bool exact = true;    // mantissa holds every significant digit
  int digits = 0;
  bool seenMark = false;
  const std::size_t mantissaBegin = i;
  for (; i < e; ++i) {
    const char c = s[i];
    if (IsDigit(c)) {
      ++digits;
      if (significant < 19) {
        if (mantissa != 0 || c != '0') ++significant;
        mantissa = mantissa * 10 + std::uint64_t(c - '0');
        if (seenMark) --scale;
      } else {
        exact = false;
        if (!seenMark) ++scale;
      }
    } else if ((c == '.' || c == decimalMark) && !seenMark) {
      seenMark = true;
    } else {
      break;
    }
  }
  if (digits == 0) return false;
  const std::size_t mantissaEnd = i;

  int exponent = 0;
  bool hugeExponent = false;
  if (i < e && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool expNegative = false;
    if (i < e && (s[i] == '+' || s[i] == '-')) expNegative = s[i++] == '-';
    const std::size_t expBegin = i;
    for (; i < e && IsDigit(s[i]); ++i) {
      if (exponent < 100000)
        exponent = exponent * 10 + (s[i] - '0');
      else
        hugeExponent = true;
    }
    if (i == expBegin) return false;
    if (expNegative) exponent = -exponent;
  }
  if (i != e) return false;

  // Exact fast path: a mantissa below 2^53 times a power of ten up to 1e22
  // is one correctly rounded operation.
  const int power = scale + exponent;
  if (exact && !hugeExponent && mantissa < (std::uint64_t(1) << 53) && power >= -22 && power <= 22) {
    double v = double(mantissa);
    v = power >= 0 ? v * detail::kExactPow10[power] : v / detail::kExactPow10[-power];
    value = negative ? -v : v;
    return true;
  }

  // General path: from_chars on a copy with a full stop as the mark.
  char buf[512];
  std::string longer;
  const std::size_t n = e - mantissaBegin;
  char* out = buf;
  if (n > sizeof buf) {
    longer.resize(n);
    out = longer.data();
  }
  for (std::size_t k = 0; k < n; ++k) {
    const char c = s[mantissaBegin + k];
    out[k] = (mantissaBegin + k < mantissaEnd && c == decimalMark) ? '.' : c;
  }
  double v = 0;
  const auto r = std::from_chars(out, out + n, v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Beyond the double range: which end decides infinity or zero. The
    // leading digit's power of ten is the exponent plus the integer digits
    // after leading zeros, or less the fraction's leading zeros.
    std::int64_t lead = exponent;
    std::size_t k = mantissaBegin;
    while (k < mantissaEnd && (s[k] == '0')) ++k;
    if (k < mantissaEnd && IsDigit(s[k])) {
      std::size_t intDigits = 0;
      while (k < mantissaEnd && IsDigit(s[k])) ++k, ++intDigits;
      lead += std::int64_t(intDigits);
    } else if (k < mantissaEnd) {  // at the decimal mark
      ++k;
      std::int64_t zeros = 0;
      while (k < mantissaEnd && s[k] == '0') ++k, ++zeros;
      lead -= zeros;
    }
    v = hugeExponent ? (exponent > 0 ? HUGE_VAL : 0.0) : (lead > 0 ? HUGE_VAL : 0.0);
  } else if (r.ec != std::errc() || r.ptr != out + n) {
    return false;
  }
  value = negative ? -v : v;
  return true;
}

bool ReadInterval(std::string_view text, std::int16_t& interval, char decimalMark) noexcept {
  double v;
  if (!ReadNumber(text, v, decimalMark)) return false;
  if (!(v >= kMinInterval && v <= kMaxInterval) || v != std::floor(v)) return false;
  interval = static_cast<std::int16_t>(v);
  return true;
}

namespace {

// Fills the result's data cells, columns 1..C of rows 1..blocks.
void ThinInto(const CellTable& source, CellTable& result, std::int32_t C, std::int32_t N, std::int32_t blocks,
              ThinMode mode, const ThinHooks& hooks) {
  result.SetStores(source.Stores());
  result.hasBom = source.hasBom;

  if (blocks > 0) {
    // Columns 1..C of rows (k-1)*N+1 .. k*N of the source, by its own bounds.
    const std::int64_t firstCol = 1 - std::int64_t(source.ColumnLower());
    const char mark = hooks.decimalMark;
    // Thins blocks [from, to); `sums` holds one running sum per column.
    auto thin = [&](std::int32_t from, std::int32_t to, float* sums, const ProgressFn* progress, double share) {
      const std::int32_t reportEvery = std::max<std::int32_t>(1, (1 << 20) / N);
      for (std::int32_t k = from; k < to; ++k) {
        const std::int32_t first = (k - 1) * N + 1;
        CellValue* dst = result.RowCells(k) + 1;
        if (mode == ThinMode::Simple) {
          const CellValue* src = source.RowCells(first) + firstCol;
          std::copy(src, src + C, dst);
        } else {
          std::fill(sums, sums + C, 0.0f);
          for (std::int32_t r = first; r < first + N; ++r) {
            const CellValue* src = source.RowCells(r) + firstCol;
            for (std::int32_t c = 0; c < C; ++c) {
              // An empty cell adds 0; a text its number, if it reads as one.
              sums[c] = src[c].IsText() ? AddTextToSum(sums[c], source.TextOf(src[c]), mark) : AddToSum(sums[c], 0.0);
            }
          }
          const float divisor = static_cast<float>(N);
          for (std::int32_t c = 0; c < C; ++c) dst[c] = CellValue::Float(sums[c] / divisor);
        }
        if (progress && (k - from) % reportEvery == 0) {
          (*progress)(std::uint64_t(double(k - from) * share), std::uint64_t(blocks));
        }
      }
    };
    // Averaging reads every number: blocks are independent, so threads
    // share them out; the calling thread takes the first share and reports.
    const std::uint64_t work = std::uint64_t(blocks) * std::uint64_t(N) * std::uint64_t(C);
    unsigned threads = 1;
    if (mode == ThinMode::Average && work >= (1u << 18)) {
      threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
      threads = unsigned(std::min<std::int64_t>(threads, blocks));
    }
    std::vector<float> sums(std::size_t(threads) * (std::size_t(C) + 1));
    const ProgressFn* progress = hooks.progress ? &hooks.progress : nullptr;
    auto bound = [&](std::size_t t) { return std::int32_t(1 + std::int64_t(blocks) * std::int64_t(t) / threads); };
    RunShares(threads, [&](std::size_t t) {
      thin(bound(t), bound(t + 1), sums.data() + t * (std::size_t(C) + 1), t == 0 ? progress : nullptr,
           double(threads));
    });
  }
}
}  // namespace

Status ThinRows(DocumentState& doc, std::string_view interval, ThinMode mode, const ThinHooks& hooks) {
  std::int16_t n16 = 0;
  if (!ReadInterval(interval, n16, hooks.decimalMark)) return Status::OutOfRange;

  const CellTable& source = doc.SourceTable;
  if (source.IsSized()) {
    doc.SourceColumnUpper = source.ColumnUpper();
    doc.SourceRowUpper = source.RowUpper();
  }
  doc.Interval = n16;
  if (hooks.busy) hooks.busy();

  const std::int32_t C = doc.SourceColumnUpper.value_or(0);
  const std::int32_t R = doc.SourceRowUpper.value_or(0);
  const std::int32_t N = n16;
  const std::int32_t blocks = R / N;

  CellTable result;
  if (Status s = result.ResizeDiscard(0, C, 0, blocks); !ok(s)) return s;
  try {
    ThinInto(source, result, C, N, blocks, mode, hooks);
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory;  // the previous result stays
  }
  doc.ResultTable.Replace(std::move(result));
  return Status::Ok;
}

}  // namespace zerbilo
