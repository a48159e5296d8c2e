// Sleeping until an atomic word changes, for the threads' barriers: on
// Linux std::atomic's wait and notify (a futex); on Windows WaitOnAddress
// and WakeByAddressAll, as MinGW-w64's C++ library makes atomic waits of a
// mutex and condition variable that can miss a wakeup and sleep for ever.
#pragma once

#include <atomic>
#include <cstdint>

namespace zerbilo {

// Returns once `word` no longer holds `value` (at once when it does not).
void WaitWhileEqual(const std::atomic<std::uint32_t>& word, std::uint32_t value) noexcept;

// Wakes every thread waiting on `word`; called after `word` changed.
void WakeAllWaiting(std::atomic<std::uint32_t>& word) noexcept;

}  // namespace zerbilo
