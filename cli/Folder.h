// zerbilo-thin -O DIR FILE...: every input thinned into a file of its own in
// DIR, several side by side. A file that fails is reported and the others
// still run.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "StreamThin.h"
#include "ThinFile.h"

namespace zerbilo::cli {

// How a budget of threads is shared by inputs thinned side by side: as many
// files at once as there are threads (at most kMaxFilesAtOnce, and at least
// one), each with an equal share.
struct ThreadShare {
  unsigned filesAtOnce = 1;
  unsigned threadsEach = 1;
};
inline constexpr unsigned kMaxFilesAtOnce = 16;
ThreadShare ShareThreads(unsigned budget, std::size_t files) noexcept;

// Thins every input into DIR/<ResultName(input, compress)>, compressed so
// when `compress` is given, sharing options.threads among the files run at
// once. DIR is made first when it is missing, with the folders above it.
// `say` shows one message line (called from one thread at a time). Returns
// the exit status: 1 when DIR cannot be made or any file failed.
int ThinIntoFolder(const std::string& dir, const std::vector<std::string>& inputs, const StreamOptions& options,
                   std::optional<Compression> compress, const std::function<void(const Message&)>& say);

}  // namespace zerbilo::cli
