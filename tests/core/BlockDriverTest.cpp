// The block driver: however a path hands records over (one by one, passing
// a first-record rule's records unread, knowing the blocks complete or not,
// handing the block under way to another driver at any record, detaching
// before the bytes change), the rows are those of every complete block and
// of no other.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "BlockDriver.h"
#include "TestSupport.h"

namespace zerbilo {
// A mode in a test's name and failures: its word.
void PrintTo(const ModeName& mode, std::ostream* os) { *os << mode.word; }
}  // namespace zerbilo

namespace zerbilo::test {
namespace {

// Records "i,t,-i" (t a text, so that minmax and keep-text hold cells).
std::vector<std::string> Records(int count) {
  std::vector<std::string> records;
  for (int i = 0; i < count; ++i) {
    records.push_back(std::to_string(i % 7) + ",t" + std::to_string(i) + "," + std::to_string(-i * 3));
  }
  return records;
}

PlainLine Line(const std::string& record) { return PlainLine{record.data(), record.data() + record.size(), ','}; }

RuleSetup SetupOf(ThinMode mode, int interval, bool keepText) {
  RuleSetup setup;
  setup.thinning.mode = mode;
  setup.thinning.interval = std::int16_t(interval);
  setup.thinning.keepText = keepText;
  setup.columns = 3;
  return setup;
}

// What the rule makes of every complete block, called by hand.
template <class Rule>
std::string Expected(const RuleSetup& setup, const std::vector<std::string>& records) {
  std::string text;
  LineOut out(text);
  const std::size_t n = std::size_t(setup.thinning.interval);
  for (std::size_t b = 0; b + n <= records.size(); b += n) {
    Rule rule(setup);
    if constexpr (Rule::kFirstRecordOnly) {
      rule.Finish(Line(records[b]), out);
    } else {
      rule.Start();
      for (std::size_t r = b; r < b + n; ++r) rule.Add(Line(records[r]));
      rule.Finish(out);
    }
  }
  return text;
}

// Hands records [from, to) to `driver`, as a path does: the records a
// first-record rule need not read are passed over unread.
template <class Rule>
void Feed(BlockDriver<Rule>& driver, const std::vector<std::string>& records, std::uint64_t to, LineOut& out) {
  while (driver.Next() < to) {
    if constexpr (Rule::kFirstRecordOnly) {
      if (const std::uint64_t k = driver.Skippable()) {
        driver.Skip(std::min(k, to - driver.Next()), out);
        continue;
      }
    }
    driver.Record(Line(records[driver.Next()]), out);
  }
}

struct HandOverCase {
  const char* name;
  int interval, records;
};

const HandOverCase kHandOverCases[] = {
    {"NoRecord", 2, 0},       {"FewerThanABlock", 3, 2}, {"OneBlock", 3, 3},
    {"TrailingRecord", 2, 5}, {"ManyBlocks", 4, 23},     {"LongBlocks", 9, 40},
};

class BlockDriverModes : public ::testing::TestWithParam<ModeName> {};

TEST_P(BlockDriverModes, RowsOfCompleteBlocksHoweverTheRecordsAreHandedOver) {
  for (const HandOverCase& c : kHandOverCases) {
    for (const bool keepText : {false, true}) {
      const RuleSetup setup = SetupOf(GetParam().mode, c.interval, keepText);
      const std::vector<std::string> records = Records(c.records);
      const std::uint64_t count = records.size();
      WithRule(setup.thinning.mode, [&]<class Rule>(std::type_identity<Rule>) {
        const std::string expected = Expected<Rule>(setup, records);
        for (const bool known : {false, true}) {
          // In one go, the blocks known complete or not.
          std::string text;
          LineOut out(text);
          BlockDriver<Rule> driver(setup);
          if (known) driver.KnowUpTo(count - count % std::uint64_t(c.interval));
          Feed(driver, records, count, out);
          EXPECT_EQ(Escape(text), Escape(expected)) << c.name << (known ? " known" : "");
          EXPECT_EQ(out.rows, std::uint64_t(c.records / c.interval * Rule::kRowsPerBlock)) << c.name;
        }
        // Handed on at every record: the driver itself for a rule that
        // reads every record (its sums go with it), the state alone for a
        // first-record rule (its row goes with it).
        for (std::uint64_t cut = 0; cut <= count; ++cut) {
          std::string text;
          LineOut out(text);
          std::optional<BlockDriver<Rule>> first(std::in_place, setup);
          Feed(*first, records, cut, out);
          first->Detach();
          std::optional<BlockDriver<Rule>> second;
          if constexpr (Rule::kFirstRecordOnly) {
            second.emplace(setup);
            second->State() = first->State();
          } else {
            second = std::move(first);
          }
          first.reset();
          Feed(*second, records, count, out);
          EXPECT_EQ(Escape(text), Escape(expected)) << c.name << " handed on at record " << cut;
        }
      });
    }
  }
}

TEST_P(BlockDriverModes, DetachedCellsOutliveTheirBytes) {
  // The records' bytes are written over after every record, as a buffer
  // read again would be: what the rule keeps of them must be its own.
  const RuleSetup setup = SetupOf(GetParam().mode, 3, true);
  const std::vector<std::string> records = Records(12);
  WithRule(setup.thinning.mode, [&]<class Rule>(std::type_identity<Rule>) {
    const std::string expected = Expected<Rule>(setup, records);
    std::string text;
    LineOut out(text);
    BlockDriver<Rule> driver(setup);
    std::string buffer;
    while (driver.Next() < records.size()) {
      if constexpr (Rule::kFirstRecordOnly) {
        if (const std::uint64_t k = driver.Skippable()) {
          driver.Skip(k, out);
          continue;
        }
      }
      buffer = records[driver.Next()];
      driver.Record(Line(buffer), out);
      driver.Detach();
      buffer.assign(buffer.size(), 'X');
    }
    EXPECT_EQ(Escape(text), Escape(expected));
  });
}

TEST(BlockDriver, SkipCountsRecordsWithoutTheRule) {
  // A path that hands whole blocks to others (the batch tool's workers)
  // only counts: blocks end where they should, a trailing one is under way.
  BlockDriver<AverageRule> counter(SetupOf(ThinMode::Average, 4, false));
  EXPECT_EQ(counter.ToBlockEnd(), 4u);
  EXPECT_FALSE(counter.Skip(3));
  EXPECT_EQ(counter.ToBlockEnd(), 1u);
  EXPECT_TRUE(counter.Skip(1));
  EXPECT_FALSE(counter.UnderWay());
  EXPECT_FALSE(counter.Skip(2));
  EXPECT_TRUE(counter.UnderWay());
  EXPECT_EQ(counter.State().BlockFirst(4), 4u);
  EXPECT_EQ(counter.Next(), 6u);
}

TEST(BlockDriver, HeldRowsGoAfterTheRowsBefore) {
  // A first-record rule's rows held until their blocks turn out complete,
  // short and longer than all the output holds so far, each after the text
  // already there: a long one may move into an output with none.
  const RuleSetup setup = SetupOf(ThinMode::Simple, 2, false);
  std::vector<std::string> records;
  for (int i = 0; i < 9; ++i) {
    records.push_back(std::to_string(i) + ",t" + std::string(i % 4 == 2 ? 200 : 3, char('a' + i)) + ",1");
  }
  const std::string expected = Expected<SimpleRule>(setup, records);
  for (const bool fresh : {false, true}) {
    // The output one string all along, or an empty one for every block.
    std::string text, all;
    LineOut out(text);
    BlockDriver<SimpleRule> driver(setup);
    for (std::uint64_t end = 2; end <= records.size(); end += 2) {
      std::optional<LineOut> own;
      if (fresh) own.emplace(text);
      Feed(driver, records, end, fresh ? *own : out);
      if (fresh) {
        all += text;
        text.clear();
      }
    }
    EXPECT_EQ(Escape(fresh ? all : text), Escape(expected)) << (fresh ? "fresh" : "one string");
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, BlockDriverModes, ::testing::ValuesIn(kModes),
                         [](const auto& p) { return std::string(p.param.word); });

}  // namespace
}  // namespace zerbilo::test
