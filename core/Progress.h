// How a long command tells how far it has come.
#pragma once

#include <cstdint>
#include <functional>

namespace zerbilo {

// Called now and then with the work done so far and the work in all (bytes
// or rows, as the command says; a total of 0 when it is not known).
using ProgressFn = std::function<void(std::uint64_t done, std::uint64_t total)>;

}  // namespace zerbilo
