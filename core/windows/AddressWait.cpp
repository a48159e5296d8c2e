/*
 * Lets threads sleep on a 32-bit word until its value changes, then wakes them.
 */
#include "AddressWait.h"

#include <windows.h>

namespace zerbilo {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

void WaitWhileEqual(const std::atomic<std::uint32_t>& word, std::uint32_t value) noexcept {
  // WaitOnAddress may return with the word unchanged, so it is loaded again.
  while (word.load(std::memory_order_acquire) == value) {
    ::WaitOnAddress(const_cast<std::atomic<std::uint32_t>*>(&word), &value, sizeof value, INFINITE);
  }
}

void WakeAllWaiting(std::atomic<std::uint32_t>& word) noexcept { ::WakeByAddressAll(&word); }

}  // namespace zerbilo
