/*
 * Sleeps on the atomic word itself; the acquire loads make writes released before its change
 * visible to the waiter.
 */
#include "AddressWait.h"

namespace zerbilo {

void WaitWhileEqual(const std::atomic<std::uint32_t>& word, std::uint32_t value) noexcept {
  while (word.load(std::memory_order_acquire) == value) word.wait(value, std::memory_order_acquire);
}

void WakeAllWaiting(std::atomic<std::uint32_t>& word) noexcept { word.notify_all(); }

}  // namespace zerbilo
