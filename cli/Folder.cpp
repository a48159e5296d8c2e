#include "Folder.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>

#include "Command.h"
#include "FileIO.h"
#include "FileNames.h"
#include "NamedFiles.h"
#include "ThinFile.h"
#include "Threads.h"

namespace zerbilo::cli {
namespace {

struct Job {
  std::string input, output;
  std::string refusal;  // why it is not run, when it is not
};

// The folder that holds `path`.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of(kFolderSeparators);
  if (slash == std::string::npos) return ".";
  // The root, of the drive too ("/", "C:\\", "C:").
  if (slash == 0 || path[slash] == ':' || path[slash - 1] == ':') return path.substr(0, slash + 1);
  return path.substr(0, slash);
}

// Every input's output, and the inputs that must not run: one whose result
// would replace an input file (its own or another's, through a link too),
// or the result of an earlier input, or a file that already lies beside the
// input under the result's name (data.csv beside data.csv.gz is most likely
// the data itself, not an earlier result).
std::vector<Job> Plan(const std::string& dir, const std::vector<std::string>& inputs, Compression packed) {
  std::vector<Job> jobs;
  std::vector<FileIdentity> inputFiles;
  for (const std::string& input : inputs) {
    FileIdentity id;
    if (IdentifyNamed(input, id) == 0) inputFiles.push_back(id);
  }
  FileIdentity into;
  const bool intoKnown = IdentifyNamed(dir, into) == 0;
  auto besideInput = [&](const std::string& input) {
    FileIdentity folder;
    return intoKnown && IdentifyNamed(FolderOf(input), folder) == 0 && folder == into;
  };
  std::map<std::string, std::string> firstFor;  // output -> the input that makes it
  for (const std::string& input : inputs) {
    Job job{input, InFolder(dir, ResultName(input, packed)), {}};
    const auto [earlier, fresh] = firstFor.emplace(job.output, input);
    FileIdentity out;
    if (!fresh) {
      job.refusal = "its result '" + job.output + "' is also that of '" + earlier->second + "'";
    } else if (IdentifyNamed(job.output, out) == 0 &&
               std::find(inputFiles.begin(), inputFiles.end(), out) != inputFiles.end()) {
      job.refusal = "its result '" + job.output + "' would replace an input file";
    } else if (ExistsNamed(job.output) && besideInput(input)) {
      job.refusal = "its result '" + job.output +
                    "' would replace a file that lies beside it (thin into another folder, or remove that file)";
    }
    jobs.push_back(std::move(job));
  }
  return jobs;
}

// Makes `dir` and the folders above it that are missing, as mkdir -p does;
// 0, or the errno of the one that could not be made.
int MakeFolders(const std::string& dir) {
  std::error_code error;
  // The name as UTF-8, whatever the system's own encoding of names.
  std::filesystem::create_directories(std::filesystem::path(std::u8string(dir.begin(), dir.end())), error);
  return error ? error.default_error_condition().value() : 0;
}

}  // namespace

ThreadShare ShareThreads(unsigned budget, std::size_t files) noexcept {
  ThreadShare share;
  budget = std::max(budget, 1u);
  share.filesAtOnce = unsigned(std::clamp<std::size_t>(files, 1, std::min(budget, kMaxFilesAtOnce)));
  share.threadsEach = std::max(1u, budget / share.filesAtOnce);
  return share;
}

int ThinIntoFolder(const std::string& dir, const std::vector<std::string>& inputs, const StreamOptions& options,
                   std::optional<Compression> compress, const std::function<void(const Message&)>& say) {
  struct stat st {};
  bool found = StatNamed(dir, st) == 0;
  if (!found) {
    if (const int error = MakeFolders(dir); error != 0) {
      say({Said::Error, "cannot make the folder '" + dir + "': " + ErrorText(error)});
      return kExitFile;
    }
    found = StatNamed(dir, st) == 0;
  }
  if (!found || !S_ISDIR(st.st_mode)) {
    const int error = found ? ENOTDIR : errno;
    say({Said::Error, "cannot write into '" + dir + "': " + ErrorText(error)});
    return kExitFile;
  }
  const std::vector<Job> jobs = Plan(dir, inputs, compress.value_or(Compression::None));
  const ThreadShare share = ShareThreads(options.threads, jobs.size());
  StreamOptions each = options;
  each.threads = share.threadsEach;

  std::mutex sayMu;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  auto report = [&](const FileReport& r) {
    if (r.exit != kExitOk) failed = true;
    std::lock_guard<std::mutex> lock(sayMu);
    for (const Message& line : r.lines) say(line);
  };
  RunShares(share.filesAtOnce, [&](std::size_t) {
    for (std::size_t i; (i = next++) < jobs.size();) {
      const Job& job = jobs[i];
      FileReport r;
      if (!job.refusal.empty()) {
        r.exit = kExitFile;
        r.lines.push_back({Said::Error, "not thinned " + Shown(job.input) + ": " + job.refusal});
      } else {
        try {
          r = ThinFile(job.input, job.output, each, compress.value_or(Compression::None));
        } catch (const std::bad_alloc&) {
          r.exit = kExitFile;
          r.lines.assign({{Said::Error, "cannot thin " + Shown(job.input) + ": out of memory"}});
        }
      }
      report(r);
    }
  });
  return failed ? kExitFile : kExitOk;
}

}  // namespace zerbilo::cli
