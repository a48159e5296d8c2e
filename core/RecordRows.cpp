// The record index: its groups made entry by entry, or side by side.
#include "RecordRows.h"

#include <algorithm>
#include <cstring>

namespace zerbilo {

// Tries the byte form first. Steps already written when a longer one turns up do no harm, since a
// head with kFull set makes the readers go to full_ instead.
void RecordIndex::SetGroup(std::size_t g, const std::uint64_t* o, std::size_t m) {
  std::uint8_t* steps = steps_.data() + g * kGroup;
  steps[0] = 0;
  for (std::size_t k = 1; k < m; ++k) {
    const std::uint64_t step = o[k] - o[k - 1];
    if (step > 0xFF) {
      heads_[g] = kFull | full_.size();
      full_.insert(full_.end(), o, o + m);
      // Padded to kGroup slots even for a short last group, so that push_back can later store
      // entry k in place.
      full_.resize(full_.size() + kGroup - m);
      return;
    }
    steps[k] = std::uint8_t(step);
  }
  heads_[g] = o[0];
}

// Must run before the new entry is counted in size_: with 37 entries, group 1 has m = 5 to move.
// They are read through the old head, so that head is replaced only afterwards.
void RecordIndex::MakeFull(std::size_t g) {
  std::uint64_t o[kGroup];
  const std::size_t m = std::min(kGroup, size_ - g * kGroup);
  for (std::size_t k = 0; k < m; ++k) o[k] = (*this)[g * kGroup + k];
  heads_[g] = kFull | full_.size();
  full_.insert(full_.end(), o, o + m);
  full_.resize(full_.size() + kGroup - m);
}

void RecordIndex::push_back(std::uint64_t offset) {
  const std::size_t g = size_ / kGroup, k = size_ % kGroup;
  if (k == 0) {
    // Room is made for the group's steps before anything changes.
    steps_.resize((g + 1) * kGroup);
    heads_.push_back(offset);
    steps_[g * kGroup] = 0;
  } else {
    const std::uint64_t step = offset - last_;
    // From 1000 to 1300 the step is 300, too long for a byte; MakeFull changes the head, so the
    // test below sees the group as full.
    if (!(heads_[g] & kFull) && step > 0xFF) MakeFull(g);
    if (heads_[g] & kFull) {
      full_[std::size_t(heads_[g] & ~kFull) + k] = offset;
      steps_[size_] = 0;
    } else {
      steps_[size_] = std::uint8_t(step);
    }
  }
  ++size_;
  last_ = offset;
}

void RecordIndex::pop_back() noexcept {
  --size_;
  if (size_ % kGroup == 0) {
    const std::uint64_t head = heads_.back();
    heads_.pop_back();
    steps_.resize(heads_.size() * kGroup);
    // A group kept in full is the last in full_ only when it was made last.
    if ((head & kFull) && std::size_t(head & ~kFull) + kGroup == full_.size()) full_.resize(full_.size() - kGroup);
  }
  // The next push_back measures its step from here.
  last_ = size_ > 0 ? (*this)[size_ - 1] : 0;
}

RecordIndex::Filler::Filler(RecordIndex& index, std::size_t n) : index_(index) {
  index_ = RecordIndex();
  // Sized once up front, so that fills on several threads write to their own groups and no vector
  // moves under them.
  index_.heads_.resize(Groups(n));
  index_.steps_.resize(Groups(n) * kGroup);
  index_.size_ = n;
}

RecordIndex::Filler::~Filler() { index_.last_ = index_.size_ > 0 ? index_[index_.size_ - 1] : 0; }

// With 100 entries, first = 20 and count = 50 give entries 20 to 31 as a part, group 1 whole, and
// 64 to 69 as a part.
void RecordIndex::Filler::Fill(std::size_t first, std::uint64_t base, const std::uint32_t* rel, std::size_t count) {
  std::uint64_t o[kGroup];
  const std::size_t end = first + count;
  for (std::size_t i = first; i < end;) {
    const std::size_t g = i / kGroup, from = g * kGroup, to = std::min(from + kGroup, index_.size_);
    const std::size_t upto = std::min(to, end);
    for (std::size_t j = i; j < upto; ++j) o[j - from] = base + rel[j - first];
    if (i == from && upto == to) {
      // A group this fill gives whole: in full_ only when a step needs it.
      bool fits = true;
      for (std::size_t k = 1; k < to - from && fits; ++k) fits = o[k] - o[k - 1] <= 0xFF;
      if (fits) {
        index_.SetGroup(g, o, to - from);
      } else {
        // A group kept in full grows full_, which all threads share.
        const std::lock_guard<std::mutex> hold(lock_);
        index_.SetGroup(g, o, to - from);
      }
    } else {
      const std::lock_guard<std::mutex> hold(lock_);
      auto it = std::find_if(partial_.begin(), partial_.end(), [g](const Partial& p) { return p.group == g; });
      if (it == partial_.end()) {
        partial_.emplace_back();
        it = partial_.end() - 1;
        it->group = g;
      }
      std::memcpy(it->offsets + (i - from), o + (i - from), (upto - i) * sizeof(std::uint64_t));
      it->given += upto - i;
      // Counts entries without noting which, so an entry given twice would complete the group too
      // early.
      if (it->given == to - from) {
        index_.SetGroup(g, it->offsets, to - from);
        partial_.erase(it);
      }
    }
    i = upto;
  }
}

}  // namespace zerbilo
