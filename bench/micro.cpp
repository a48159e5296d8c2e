// Micro-benchmarks of the core's hot routines on data-logger shaped text.
// Every benchmark checks its own answer, so a fast wrong result fails.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>
#if __has_include(<fast_float/fast_float.h>)
#include <fast_float/fast_float.h>
// Set only where the header is found, so the fast_float benchmark below drops out of the build
// when the library is not installed.
#define ZERBILO_HAVE_FAST_FLOAT 1
#endif

#include "ByteSink.h"
#include "LineEnds.h"
#include "Module1.h"
#include "Module2.h"
#include "Module3.h"
#include "NumberText.h"
#include "Parts.h"
#include "Pipeline.h"

using namespace zerbilo;

namespace {

// Keep it a multiple of 10 and of 2: the checks below expect exactly kRows / 10 = 20000 and kRows
// / 2 = 100000 rows.
constexpr int kRows = 200000;

// A timestamp and eight numbers a row, CR LF.
const std::string& LoggerText() {
  // Built once, on the first call, which each benchmark makes before its timed loop; later calls
  // return the same text. The fixed seed keeps the text the same from run to run.
  static const std::string text = [] {
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> value(-100.0, 1000.0);
    std::string t;
    char buf[64];
    for (int r = 0; r < kRows; ++r) {
      // The row number counts milliseconds: row 61234 gives 17:01:01.234, and the last, 199999,
      // gives 17:03:19.999.
      std::snprintf(buf, sizeof buf, "2026/12/22 17:%02d:%02d.%03d", r / 60000 % 60, r / 1000 % 60, r % 1000);
      t += buf;
      for (int c = 0; c < 8; ++c) {
        // The comma goes before each number, so a row has 1 + 8 = 9 fields and no empty one at its
        // end; the checks for column 9 rest on this.
        std::snprintf(buf, sizeof buf, ",%.3f", value(rng));
        t += buf;
      }
      t += "\r\n";
    }
    return t;
  }();
  return text;
}

// SkipWithError marks the run as failed but does not return from the benchmark, so the statements
// after a failed check still run.
void Check(benchmark::State& state, bool ok, const char* what) {
  if (!ok) state.SkipWithError(what);
}

// The bytes are copied once, outside the timing. The table is new in each pass, so building and
// destroying it are both timed.
void BM_SplitDelimitedText(benchmark::State& state) {
  auto bytes = ByteBuffer::Copy(LoggerText());
  for (auto _ : state) {
    CellTable table;
    std::int32_t rows = 0;
    const Status s = SplitDelimitedText(bytes, bytes->view(), table, ',', kCrLf, '"', &rows);
    Check(state, ok(s) && rows == kRows && table.ColumnUpper() == 9, "wrong table");
    benchmark::DoNotOptimize(table);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(LoggerText().size()));
}
BENCHMARK(BM_SplitDelimitedText)->Unit(benchmark::kMillisecond);

// The benchmark's argument is cast straight to ThinMode, so the Arg numbers at the registration
// must follow that enum's values. The split happens once, before the timing; the rate counts the
// source text's bytes, not the result's.
void BM_ThinRows(benchmark::State& state) {
  const auto mode = static_cast<ThinMode>(state.range(0));
  DocumentState doc;
  Check(state, ok(SplitText(ByteBuffer::Copy(LoggerText()), doc.SourceTable)), "split failed");
  for (auto _ : state) {
    Check(state, ok(ThinRows(doc, "10", {mode})), "thin failed");
    // Expects one result row for each block of 10, so a mode that makes more rows a block would
    // need another count here.
    Check(state, doc.ResultTable.RowUpper() == kRows / 10 && doc.ResultTable.ColumnUpper() == 9, "wrong result");
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(LoggerText().size()));
}
BENCHMARK(BM_ThinRows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Only the join is timed, on a result of 100000 rows made beforehand. The rate counts the bytes of
// text written, unlike the thinning's.
void BM_JoinDelimitedText(benchmark::State& state) {
  const auto mode = static_cast<ThinMode>(state.range(0));
  DocumentState doc;
  Check(state, ok(SplitText(ByteBuffer::Copy(LoggerText()), doc.SourceTable)), "split failed");
  Check(state, ok(ThinRows(doc, "2", {mode})), "thin failed");
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out;
    Check(state, ok(JoinDelimitedText(doc.ResultTable, ",", kCrLf, "", out)), "join failed");
    // Equal counts mean the last row ends in a line end too. This scan of the output lies inside
    // the timed loop and is part of the time.
    Check(state, std::count(out.begin(), out.end(), '\n') == kRows / 2, "wrong line count");
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}
BENCHMARK(BM_JoinDelimitedText)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The two arrays are paired by index, and the 8 in the loop is their length. Values are compared
// exactly, so a result off by one bit fails.
void BM_ReadNumber(benchmark::State& state) {
  const char* texts[] = {"12.345", "-0.0123", "1013.2", "0", "3.5E-03", " 42 ", "987654.321", "-7"};
  const double expected[] = {12.345, -0.0123, 1013.2, 0, 3.5e-3, 42, 987654.321, -7};
  std::size_t bytes = 0;
  for (const char* t : texts) bytes += std::char_traits<char>::length(t);
  for (auto _ : state) {
    for (int i = 0; i < 8; ++i) {
      double v = 0;
      Check(state, ReadNumberFast(texts[i], v, '.') && v == expected[i], "wrong number");
      benchmark::DoNotOptimize(v);
    }
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}
BENCHMARK(BM_ReadNumber);

// Lines of eight numbers in the notations a data logger writes (as
// bench/gen_logger.py makes them): fixed decimals of several lengths, small
// states and counters, exponent forms.
const std::string& NumberLines() {
  static const std::string text = [] {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> temperature(21.5, 3.0), pressure(1013.2, 6.0);
    std::string t;
    char buf[64];
    const auto add = [&](const char* format, double v) {
      std::snprintf(buf, sizeof buf, format, v);
      t += buf;
    };
    for (int r = 0; r < kRows; ++r) {
      add("%.3f,", temperature(rng));
      add("%.4f,", unit(rng) * 0.1 - 0.05);
      add("%.1f,", pressure(rng));
      add("%.0f,", unit(rng) < 0.7 ? 0.0 : std::floor(unit(rng) * 10));
      const double flow = unit(rng);
      if (flow < 0.5) {
        // The factor stays from 1 to below 9.9 and the exponent from -1 to -5, so one digit stands
        // before the point, as in 5.4E-03.
        add("%.1E,", (1.0 + 8.9 * unit(rng)) * std::pow(10.0, -1 - int(unit(rng) * 5)));
      } else {
        // For flow from 0.5 to 0.6 a value below 0.1 is printed without decimals, which gives a
        // plain 0.
        add(flow < 0.6 ? "%.0f," : "%.5f,", unit(rng) * 0.1);
      }
      add("%.4f,", unit(rng) * 5.0);
      add(unit(rng) < 0.15 ? "%.3E," : "%.2f,", unit(rng) < 0.15 ? -1.0 - 8.99 * unit(rng) : unit(rng) * 40 - 20);
      add("%.0f\r\n", std::floor(unit(rng) * 65536));
    }
    return t;
  }();
  return text;
}

// The number reader of the average against the standard library's and
// fast_float's, on the same lines, each number read where it lies in its
// line and ending at a comma or the line's end, as the average reads a line
// without quotes: each must give the values of ReadNumber.
template <class Read>
void TimeNumberReader(benchmark::State& state, Read read) {
  const std::string& text = NumberLines();
  std::vector<std::pair<const char*, const char*>> lines;
  double expected = 0;
  std::size_t numbers = 0;
  for (std::size_t p = 0; p < text.size();) {
    const std::size_t eol = text.find("\r\n", p);
    lines.emplace_back(text.data() + p, text.data() + eol);
    for (std::size_t f = p; f <= eol;) {
      // The next comma may lie in a later line, or be missing, so the line's end caps it. After
      // the last field f becomes eol + 1, which ends the loop.
      const std::size_t next = std::min(text.find(',', f), eol);
      double v = 0;
      if (!ReadNumber({text.data() + f, next - f}, v)) state.SkipWithError("not a number");
      expected += v;
      ++numbers;
      f = next + 1;
    }
    p = eol + 2;
  }
  for (auto _ : state) {
    double sum = 0;
    for (auto [p, e] : lines) {
      while (true) {
        double v = 0;
        const char* q = read(p, e, v);
        // A reader returns where its number ended, or null. Null or a stop at another character
        // abandons the line, and its remaining numbers are then missing from the sum.
        if (!q || (q != e && *q != ',')) break;
        sum += v;
        if (q == e) break;
        p = q + 1;
      }
    }
    // Exact equality can be asked because both sums add the same numbers in the same order,
    // starting from 0.
    Check(state, sum == expected, "wrong values");
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
  state.counters["numbers/s"] =
      benchmark::Counter(double(numbers) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_NumberReader_Ours(benchmark::State& state) {
  TimeNumberReader(state, [](const char* p, const char* e, double& v) { return ParsePlainNumber(p, e, v, '.'); });
}
BENCHMARK(BM_NumberReader_Ours);

void BM_NumberReader_FromChars(benchmark::State& state) {
  TimeNumberReader(state, [](const char* p, const char* e, double& v) {
    // The error code decides, since ptr is not null on failure either.
    const auto r = std::from_chars(p, e, v);
    return r.ec == std::errc() ? r.ptr : nullptr;
  });
}
BENCHMARK(BM_NumberReader_FromChars);

#ifdef ZERBILO_HAVE_FAST_FLOAT
void BM_NumberReader_FastFloat(benchmark::State& state) {
  TimeNumberReader(state, [](const char* p, const char* e, double& v) {
    const auto r = fast_float::from_chars(p, e, v);
    return r.ec == std::errc() ? r.ptr : nullptr;
  });
}
BENCHMARK(BM_NumberReader_FastFloat);
#endif

void BM_FormatFloat(benchmark::State& state) {
  // Covers both notations of %.7G: 1e7f becomes 1E+07 and 1.5e-5f becomes 1.5E-05, while 123456.7f
  // stays in fixed form.
  const float values[] = {2.333333f, 0.3333333f, 4.0f, -0.5f, 1e7f, 1.5e-5f, 1013.25f, 123456.7f, 0.0f};
  char buf[kFloatTextMax];
  char ref[64];
  std::size_t bytes = 0;
  for (float f : values) bytes += std::size_t(std::snprintf(ref, sizeof ref, "%.7G", double(f)));
  for (auto _ : state) {
    for (float f : values) {
      const std::size_t n = FormatFloat(f, buf);
      benchmark::DoNotOptimize(buf);
      if (n == 0) state.SkipWithError("empty text");
    }
  }
  // Compared after the timed loop, so that snprintf is not measured. The text is taken by its
  // length n, without relying on a terminating null.
  for (float f : values) {
    const std::size_t n = FormatFloat(f, buf);
    std::snprintf(ref, sizeof ref, "%.7G", double(f));
    Check(state, std::string(buf, n) == ref, "not the %.7G shape");
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}
BENCHMARK(BM_FormatFloat);

}  // namespace

BENCHMARK_MAIN();
