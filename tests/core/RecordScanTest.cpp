// The two-state scan against the tokenizer itself: a text cut into stretches
// anywhere (inside quoted values, between a CR and its LF, right after a
// closing quote), each stretch scanned on its own and the states chained,
// must give exactly the record ends that ReadRecord finds from the start.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "RecordScan.h"

namespace zerbilo {
namespace {

// Where the tokenizer ends each record of `text` that a separator ends.
std::vector<std::size_t> TokenizerEnds(const std::string& text, const Syntax& syn) {
  std::vector<std::size_t> ends;
  std::string scratch;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t fields = 0;
    NullSink none;
    const ScanResult r = ReadRecord(text.data(), text.size(), pos, syn, false, scratch, none, fields);
    if (r != ScanResult::Done) break;  // the final record has no separator
    ends.push_back(pos);
  }
  return ends;
}

// The same through stretches cut at `cuts` (ascending, inside the text).
std::vector<std::size_t> ScannedEnds(const std::string& text, const std::vector<std::size_t>& cuts, const Syntax& syn) {
  std::vector<std::size_t> starts{0};
  starts.insert(starts.end(), cuts.begin(), cuts.end());
  std::vector<StretchScan> scans(starts.size());
  std::vector<std::string_view> bytes;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::size_t b = starts[i], e = i + 1 < starts.size() ? starts[i + 1] : text.size();
    const bool afterCr = b > 0 && text[b - 1] == '\r';
    scans[i].Scan(text.data() + b, e - b, i == 0, afterCr, syn);
    bytes.emplace_back(text.data() + b, e - b);
  }
  std::vector<LineState> entries;
  std::string scratch;
  ChainStates(scans, bytes, syn, entries, scratch);
  std::vector<std::size_t> ends;
  for (std::size_t i = 0; i < scans.size(); ++i) {
    if (!scans[i].HasLineStart()) continue;
    const RecordEnds& e = scans[i].Ends(entries[i]);
    std::uint64_t count = 0;
    for (RecordEnds::Cursor c(e, 0);;) {
      const std::size_t at = c.Next();
      if (at == RecordEnds::npos) break;
      ends.push_back(starts[i] + at);
      ++count;
    }
    EXPECT_EQ(count, scans[i].Count(entries[i])) << "stretch " << i;
    EXPECT_EQ(count, e.Count()) << "stretch " << i;
  }
  return ends;
}

// Texts of the bytes that matter to records, many of them quotes.
std::string RandomText(std::mt19937& rng, std::size_t size) {
  static const char kBytes[] = {'"', '"', '"', ',', ',', '\r', '\n', '\n', 'a', 'b', ' '};
  std::string text(size, 'a');
  for (char& c : text) c = kBytes[rng() % sizeof kBytes];
  // Now and then a long quote-free stretch, so that the bulk marking runs.
  if (rng() % 3 == 0) {
    std::string plain;
    for (int i = 0; i < 40; ++i) plain += "12,34\r\n5,6\n";
    text.insert(rng() % (text.size() + 1), plain);
  }
  return text;
}

TEST(RecordScan, StretchesAgreeWithTheTokenizer) {
  std::mt19937 rng(14);
  for (int round = 0; round < 20000; ++round) {
    const std::string text = RandomText(rng, 1 + rng() % 400);
    for (std::string_view sep : {std::string_view("\r\n"), std::string_view("\n")}) {
      Syntax syn;
      syn.record = sep;
      std::vector<std::size_t> cuts;
      const std::size_t pieces = rng() % 8;
      for (std::size_t i = 0; i < pieces; ++i) cuts.push_back(1 + rng() % text.size());
      std::sort(cuts.begin(), cuts.end());
      cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
      if (!cuts.empty() && cuts.back() >= text.size()) cuts.pop_back();
      ASSERT_EQ(ScannedEnds(text, cuts, syn), TokenizerEnds(text, syn))
          << "separator " << ::testing::PrintToString(std::string(sep)) << " cuts " << ::testing::PrintToString(cuts)
          << " in " << ::testing::PrintToString(text);
    }
  }
}

TEST(RecordScan, EveryCutOfTheQuotingRules) {
  // A record for each quoting rule of the tokenizer, cut at every byte.
  const std::string text =
      "\"ab\"\r\n\"ab\"x\r\n\"ab\",\r\n\"ab\",c\r\n\"a\"\"b\"\r\n\"a\"bc\"d\"\r\n\"open\r\nline\r\n\",1\r\n"
      "x\"y,\"z\"\r\n\"\"\"\",\"\r\n\"\r\n,\"a\r\n\"\"\r\n\"\r\nend\r\n\"a\"\"\r\nb\",x\r\n\"open\r\nto the end\r\n";
  Syntax syn;
  const std::vector<std::size_t> expected = TokenizerEnds(text, syn);
  // A doubled quote that ends a line keeps its value going; the last quote
  // never closes: no separator ends it.
  ASSERT_EQ(expected.size(), 12u);
  for (std::size_t a = 1; a < text.size(); ++a) {
    ASSERT_EQ(ScannedEnds(text, {a}, syn), expected) << "cut at " << a;
    for (std::size_t b = a + 1; b < text.size(); b += 3) {
      ASSERT_EQ(ScannedEnds(text, {a, b}, syn), expected) << "cuts at " << a << ", " << b;
    }
  }
}

TEST(RecordScan, KeepDropsTheLaterEnds) {
  const std::string text = "1\r\n\"2\r\n\"\r\n3\r\n4\r\n";
  StretchScan scan;
  scan.Scan(text.data(), text.size(), true, false, Syntax{});
  ASSERT_EQ(scan.Count(LineState::RecordStart), 4u);
  scan.Keep(LineState::RecordStart, 2);
  EXPECT_EQ(scan.Count(LineState::RecordStart), 2u);
  EXPECT_EQ(scan.Ends(LineState::RecordStart).Last(), 10u);
  EXPECT_EQ(scan.Ends(LineState::RecordStart).Select(0), 3u);
}

}  // namespace
}  // namespace zerbilo
