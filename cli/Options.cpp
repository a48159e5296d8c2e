/*
 * Builds the usage text and turns argv into an Options, with a refusal returned as one line of
 * text instead of printed. Parsing runs in two stages: a getopt_long loop that checks most values
 * as they come, some through small readers that write into the Thinning, and then the checks that
 * need the whole command line, such as the interval and how outputs and inputs go together.
 * getopt's state is global, so two parses must not run at the same time.
 */
#include "Options.h"

#include <getopt.h>

#include <charconv>
#include <cstring>

#include "FileNames.h"
#include "Module2.h"

namespace zerbilo::cli {

namespace {

// The modes' lines of the usage text, from the list of modes.
std::string ModeLines() {
  // Words wrapped at the usage text's width, under its second column.
  constexpr std::size_t kColumn = 24, kWidth = 76;
  // These 24 characters fill the first column exactly, so the first mode's text starts where the
  // wrapped lines are indented to, and `at` can start from kColumn for it too.
  std::string lines = "  -m, --mode MODE       ";
  bool first = true;
  for (const ModeName& m : kModes) {
    std::string text = std::string(m.word) + (first ? " (the default): " : ": ") + std::string(m.help) +
                       (&m == &kModes[std::size(kModes) - 1] ? "\n" : ";\n");
    if (!first) lines += std::string(kColumn, ' ');
    first = false;
    std::size_t at = kColumn;
    for (std::size_t p = 0; p < text.size();) {
      std::size_t q = text.find(' ', p);
      if (q == std::string::npos) q = text.size();
      const std::string word = text.substr(p, q - p);
      // A word at the start of a line is let through whatever its length, so one too long for the
      // width overruns it instead of leaving an empty line. With at = 70, a word of 5 still fits
      // (70 + 1 + 5 = 76) and one of 6 wraps. The last word of a mode carries its newline, which
      // counts as one column here.
      if (at > kColumn && at + 1 + word.size() > kWidth) {
        lines += "\n" + std::string(kColumn, ' ');
        at = kColumn;
      } else if (at > kColumn) {
        lines += ' ';
        ++at;
      }
      lines += word;
      at += word.size();
      p = q + 1;
    }
  }
  return lines;
}

}  // namespace

const std::string& Usage() {
  // Built at the first call and kept until the program ends, so the reference handed out stays
  // valid.
  static const std::string usage =
      "Usage: zerbilo-thin -n N [OPTION]... [INPUT]\n"
      "  or:  zerbilo-thin -n N [OPTION]... -O DIR INPUT...\n"
      "Thins the rows of a CSV file: every complete block of N rows becomes one row.\n"
      "\n"
      "  -n, --interval N      rows per block, a whole number from " +
      std::to_string(kMinInterval) + " to " + std::to_string(kMaxInterval) + "\n" + ModeLines() +
      "  -k, --keep-lines K    copy the first K records as they are (default 0);\n"
      "                        auto: the records above the data\n"
      "      --keep-text       average: a column whose block starts with text\n"
      "                        keeps that text\n"
      "      --precision P     average: single (the default) sums in 32-bit floats\n"
      "                        and writes 7 digits; double sums in 64-bit floats\n"
      "                        and writes the shortest text that reads back as\n"
      "                        the same double (1766394000.5 stays whole)\n"
      "  -d, --delimiter SEP   the field separator: , ; tab, or auto (the default):\n"
      "                        the one of these the first 100 records (after\n"
      "                        the K kept) read best with\n"
      "      --decimal-comma[=WHEN]\n"
      "                        with a separator other than the comma, read\n"
      "                        numbers with a decimal comma (23,5) and write the\n"
      "                        means with one; WHEN is always (no WHEN), never,\n"
      "                        or auto (the default): when more of the numbers of\n"
      "                        the first 100 records have a comma than a full stop\n"
      "  -o, --output FILE     where to write (default or \"-\": standard output);\n"
      "                        a FILE ending in " +
      CompressedEndings() +
      "\n"
      "                        is compressed; a FILE that is the INPUT (by any\n"
      "                        name) is refused\n"
      "  -O, --output-dir DIR  write the result of each INPUT as DIR/NAME.csv,\n"
      "                        making DIR when it is missing\n"
      "      --compress FORMAT\n"
      "                        compress every output with FORMAT (" +
      CompressedWords() +
      "),\n"
      "                        standard output too, whatever the names say;\n"
      "                        with -O, each NAME.csv gets FORMAT's ending\n"
      "  -q, --quiet           tell only errors on standard error: no progress\n"
      "                        line and no warnings (such as a quote that never\n"
      "                        closes; a warning leaves the exit status 0)\n"
      "  -v, --verbose         tell on standard error what was read and written\n"
      "                        (always done on a terminal unless -q is given);\n"
      "                        of -q and -v the one given last counts\n"
      "  -h, --help            show this text and exit\n"
      "      --version         show the version and exit\n"
      "\n"
      "With no INPUT, or INPUT \"-\", standard input is read. An INPUT compressed\n"
      "with gzip, zstd, xz or bzip2 is decompressed; one that is not text (a\n"
      "workbook, an archive, a PDF, an image) is refused. NAME is the INPUT's\n"
      "file name without the ending of a compression (" +
      CompressedEndings() +
      ")\n"
      "and then without .csv. With -O the INPUTs are thinned side by side, and one\n"
      "that fails does not stop the others; none replaces an INPUT, nor a file that\n"
      "lies beside its INPUT under its NAME. A regular INPUT is read to the size it\n"
      "had when the run started; one that becomes shorter meanwhile is an error.\n"
      "Records end in CR LF, or in LF when the first LF of the input has no CR\n"
      "before it (a CR before a later LF then goes with it); a trailing block of\n"
      "fewer than N\n"
      "rows is dropped. The output ends every line in CR LF and keeps the\n"
      "input's bytes and field separator unchanged; a cell that holds that\n"
      "separator, a quote or a line end is written between quotes, its quotes\n"
      "doubled. Records that seem to\n"
      "lie above the data (as -k auto finds them) but are thinned, and records\n"
      "with more fields than the first, are warned of on standard error.\n"
      "\n"
      "An INPUT that starts with a UTF-16 byte order mark (as Excel's \"Unicode\n"
      "text\" does) is read as its UTF-8 text and its output written in UTF-16\n"
      "with the same mark; UTF-16 without a mark, and broken UTF-16, are refused.\n"
      "\n"
      "Exit status: 0 done, 1 a file could not be read or written, 2 bad usage.\n";
  return usage;
}

namespace {

// Long options without a letter start at 256, above any character code, so that in the switch and
// in Known they cannot be mistaken for a short option.
enum LongOnly : int { kKeepText = 256, kVersion, kCompress, kPrecision, kDecimalComma };

// The leading colon makes getopt return ':' for a missing value and '?' for an unknown option;
// without it both would be '?'. A colon after a letter means the option takes a value.
constexpr const char* kShort = ":n:m:k:d:o:O:qvh";
// Options that have a letter share its value, so both spellings reach the same case. The row of
// nulls ends the table for getopt_long and for the loops in Known and Refused.
const option kLong[] = {
    {"interval", required_argument, nullptr, 'n'},
    {"mode", required_argument, nullptr, 'm'},
    {"keep-lines", required_argument, nullptr, 'k'},
    {"keep-text", no_argument, nullptr, kKeepText},
    {"precision", required_argument, nullptr, kPrecision},
    {"delimiter", required_argument, nullptr, 'd'},
    {"decimal-comma", optional_argument, nullptr, kDecimalComma},
    {"output", required_argument, nullptr, 'o'},
    {"output-dir", required_argument, nullptr, 'O'},
    {"compress", required_argument, nullptr, kCompress},
    {"quiet", no_argument, nullptr, 'q'},
    {"verbose", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// The option word as typed ("--mode" of "--mode=x"), or "-c" for a short one.
std::string Spelled(std::string_view word, int shortName) {
  // Without a '=' find gives npos and the whole word is kept. A short option is rebuilt from its
  // letter, because its word may hold several: "-qn" without a value is reported as '-n'.
  if (word.substr(0, 2) == "--") return std::string(word.substr(0, word.find('=')));
  return std::string("-") + char(shortName);
}

// Tells a long option's value from an unknown letter: after "--quiet=1" optopt is 'q', which is in
// the table, while after "-x" it is 'x', which is not.
bool Known(int value) {
  for (const option* o = kLong; o->name; ++o) {
    if (o->val == value) return true;
  }
  return false;
}

// Why getopt_long refused an option: `value` is 0 for a long name it does not
// know (or that is short for several), an option's own value for a long one
// given a value it takes none of, else the unknown short option. A long
// option's word is always the one just passed.
std::string Refused(std::string_view word, int value) {
  if (value != 0 && !Known(value)) return "unknown option '-" + std::string(1, char(value)) + "'";
  const std::string name = Spelled(word, value);
  if (value != 0) return "option '" + name + "' takes no value";
  std::string matches;
  int count = 0;
  for (const option* o = kLong; o->name; ++o) {
    // Repeats getopt_long's prefix match to tell an ambiguous name from an unknown one: "--d"
    // begins both delimiter and decimal-comma, so both are listed. The first two characters are
    // the dashes, which the table's names lack.
    if (std::strncmp(o->name, name.c_str() + 2, name.size() - 2) != 0) continue;
    matches += std::string(count++ ? " or " : "") + "--" + o->name;
  }
  if (count > 1) return "ambiguous option '" + name + "' (" + matches + ")";
  return "unknown option '" + name + "'";
}

// The mode words, for a message: "simple, average or minmax".
std::string ModeWords() {
  std::string words;
  for (std::size_t i = 0; i < std::size(kModes); ++i) {
    if (i > 0) words += i + 1 == std::size(kModes) ? " or " : ", ";
    words += kModes[i].word;
  }
  return words;
}

// The precision words, for a message: "single or double".
std::string PrecisionWords() {
  std::string words;
  for (std::size_t i = 0; i < std::size(kPrecisions); ++i) {
    if (i > 0) words += i + 1 == std::size(kPrecisions) ? " or " : ", ";
    words += kPrecisions[i].word;
  }
  return words;
}

// K: a whole number of digits only, or the word "auto".
bool ReadKeepLines(std::string_view text, Thinning& thinning) {
  if (text == "auto") {
    // The count is cleared so that a number from an earlier -k does not linger beside auto; a
    // later number switches auto off again in turn, so the last -k counts.
    thinning.keepLinesAuto = true;
    thinning.keepLines = 0;
    return true;
  }
  std::uint32_t k = 0;
  const char* end = text.data() + text.size();
  if (text.empty() || text.front() < '0' || text.front() > '9') return false;
  const auto [stop, error] = std::from_chars(text.data(), end, k);
  // "12x" stops at the x, short of the end, and 4294967296 is out of range for 32 bits; both are
  // refused before `thinning` is touched.
  if (error != std::errc() || stop != end) return false;
  thinning.keepLinesAuto = false;
  thinning.keepLines = k;
  return true;
}

// SEP: a separator's word, or auto.
bool ReadDelimiter(std::string_view text, Thinning& thinning) {
  if (text == "auto") {
    thinning.fieldAuto = true;
    return true;
  }
  const SeparatorName* named = FindSeparatorWord(text);
  if (!named) return false;
  thinning.field = named->field;
  thinning.fieldAuto = false;
  return true;
}

// WHEN of --decimal-comma, or none (always).
bool ReadDecimalComma(const char* text, Thinning& thinning) {
  // getopt_long gives an optional value only when it is joined with '=', so optarg is null for a
  // bare --decimal-comma. In "--decimal-comma never" the word never is an operand and the option
  // means always.
  const std::string_view when = text ? text : "always";
  if (when == "always") {
    thinning.decimalComma = DecimalComma::Always;
  } else if (when == "never") {
    thinning.decimalComma = DecimalComma::Never;
  } else if (when == "auto") {
    thinning.decimalComma = DecimalComma::Auto;
  } else {
    return false;
  }
  return true;
}

}  // namespace

// On a refusal `options` keeps what was read up to then, so use it only after an empty result.
// Inputs are appended, so a second parse needs a fresh Options.
std::string ParseOptions(int argc, char** argv, Options& options, char decimalMark) {
  optind = 0;  // a full restart of getopt, so that the parser can run again
  opterr = 0;  // the messages are ours
  const char* interval = nullptr;
  bool outputGiven = false;
  for (;;) {
    // As it goes, getopt_long moves the operands behind the options in argv, which is why they can
    // be read from optind on once it returns -1.
    const int c = getopt_long(argc, argv, kShort, kLong, nullptr);
    if (c == -1) break;
    // A missing value or a refused long option: the word just passed.
    const std::string_view word = optind > 0 && optind <= argc ? argv[optind - 1] : "";
    switch (c) {
      // Only the text is kept: the interval is read after the loop, so the last -n counts and a
      // --help behind a bad one is still reached.
      case 'n': interval = optarg; break;
      case 'm':
        if (const ModeName* mode = FindMode(optarg)) {
          options.thinning.mode = mode->mode;
        } else {
          return "unknown mode '" + std::string(optarg) + "' (" + ModeWords() + ")";
        }
        break;
      case 'k':
        if (!ReadKeepLines(optarg, options.thinning)) {
          return "the records to keep (-k) must be a whole number from 0 to 4294967295, or auto, not '" +
                 std::string(optarg) + "'";
        }
        break;
      case kKeepText: options.thinning.keepText = true; break;
      case 'd':
        if (!ReadDelimiter(optarg, options.thinning)) {
          return "unknown field separator '" + std::string(optarg) + "' (, ; tab or auto)";
        }
        break;
      case kDecimalComma:
        if (!ReadDecimalComma(optarg, options.thinning)) {
          return "--decimal-comma takes always, never or auto, not '" + std::string(optarg) + "'";
        }
        break;
      case kPrecision:
        if (const PrecisionName* precision = FindPrecision(optarg)) {
          options.thinning.precision = precision->precision;
        } else {
          return "unknown precision '" + std::string(optarg) + "' (" + PrecisionWords() + ")";
        }
        break;
      case 'o':
        if (!*optarg) return "empty output file name";
        options.output = optarg;
        // `output` starts as "-", so its value alone cannot tell "-o -" from no -o; the check
        // against -O needs this flag.
        outputGiven = true;
        break;
      case 'O':
        // An empty outputDir stands for no -O, so an empty name let through would drop the option
        // silently.
        if (!*optarg) return "empty output folder name";
        options.outputDir = optarg;
        break;
      case kCompress:
        if (const CompressedName* named = FindCompressedName(optarg)) {
          options.compress = named->compression;
        } else {
          return "unknown compression '" + std::string(optarg) + "' (" + CompressedWords() + ")";
        }
        break;
      case 'q': options.telling = Options::Telling::Quiet; break;
      case 'v': options.telling = Options::Telling::Verbose; break;
      // Returns before the checks below, so --help and --version work without -n. A mistake
      // earlier on the line has been reported already, and one later is not looked at.
      case 'h': options.help = true; return {};
      case kVersion: options.version = true; return {};
      case ':': return "option '" + Spelled(word, optopt) + "' needs a value";
      default: return Refused(word, optopt);
    }
  }
  for (int i = optind; i < argc; ++i) options.inputs.emplace_back(argv[i]);

  if (!interval) return "the interval -n N is missing";
  options.thinning.decimalMark = decimalMark;
  if (!ReadInterval(interval, options.thinning.interval, decimalMark)) {
    return "the interval must be a whole number from " + std::to_string(kMinInterval) + " to " +
           std::to_string(kMaxInterval) + ", not '" + interval + "'";
  }
  // Without -O at most one input is taken, and an empty list is allowed, as it stands for standard
  // input.
  if (options.outputDir.empty()) {
    if (options.inputs.size() > 1) return "more than one input file given (several need -O DIR)";
    return {};
  }
  if (outputGiven) return "-o and -O cannot be used together";
  if (options.inputs.empty()) return "-O DIR needs input files";
  for (const std::string& input : options.inputs) {
    // Only the exact word "-" is refused; a file of that name can be given as "./-".
    if (input == "-") return "-O DIR takes files, not standard input";
  }
  return {};
}

}  // namespace zerbilo::cli
