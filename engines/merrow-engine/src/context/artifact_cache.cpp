/*
 * Keeps computed artifacts in memory within byte and entry limits, and remembers digests of
 * analyses still in use. SectionStore owns its values and evicts the least recently used, with the
 * oldest at the front of the deque and the newest at the back. LiveRecall and DigestMemo hold weak
 * references, so they don't extend a value's life. The charge functions estimate sizes for such a
 * byte budget. Each class guards its list with its own mutex, and a failed allocation while
 * storing loses the entry, not the caller's result.
 */
#include "merrow-engine/context/artifact_cache.hpp"

#include <algorithm>
#include <new>

#include "pcm-core/numeric.hpp"

namespace merrow_engine {

std::shared_ptr<const void> SectionStore::get(const ArtifactKey& key) {
  std::lock_guard lock(mutex_);
  const auto it = std::find_if(entries_.begin(), entries_.end(),
                               [&](const Entry& e) { return e.key == key; });
  if (it == entries_.end()) return nullptr;
  // Moving the hit to the back marks it as most recently used; eviction in put starts at the
  // front.
  Entry hit = std::move(*it);
  entries_.erase(it);
  // Re-inserting what was just erased cannot need more memory than the deque already had
  // for it at the other end, but push_back may still allocate a new block.
  std::shared_ptr<const void> value = hit.value;
  try {
    entries_.push_back(std::move(hit));
  } catch (const std::bad_alloc&) {
    used_bytes_ -= hit.size;  // the entry is gone; keep the books right
  }
  return value;
}

void SectionStore::put(const ArtifactKey& key, std::shared_ptr<const void> value,
                       std::uint64_t size) {
  // A refused value leaves an existing entry under the same key in place. The size check also
  // keeps budget_bytes_ - size below from wrapping.
  if (size == 0 || size > budget_bytes_ || value == nullptr) return;
  std::lock_guard lock(mutex_);
  const auto same = std::find_if(entries_.begin(), entries_.end(),
                                 [&](const Entry& e) { return e.key == key; });
  if (same != entries_.end()) {
    used_bytes_ -= same->size;
    entries_.erase(same);
  }
  // With a budget of 100, 80 used and a new size of 30, entries go from the front until at most 70
  // is used. Subtracting avoids the overflow that used_bytes_ + size could have.
  while (!entries_.empty() &&
         (used_bytes_ > budget_bytes_ - size || entries_.size() >= kSectionEntryLimit)) {
    used_bytes_ -= entries_.front().size;
    entries_.pop_front();
  }
  try {
    entries_.push_back(Entry{std::move(value), key, size});
  } catch (const std::bad_alloc&) {
    return;
  }
  used_bytes_ += size;
}

std::uint64_t SectionStore::used_bytes() const {
  std::lock_guard lock(mutex_);
  return used_bytes_;
}

std::size_t SectionStore::entry_count() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::shared_ptr<const void> LiveRecall::get(const ArtifactKey& key) {
  std::lock_guard lock(mutex_);
  for (const Entry& e : entries_) {
    if (e.key == key) return e.value.lock();
  }
  return nullptr;
}

void LiveRecall::put(const ArtifactKey& key, const std::shared_ptr<const void>& value) {
  if (value == nullptr) return;
  std::lock_guard lock(mutex_);
  // Each put also sweeps out expired entries, since get leaves them in the list.
  std::erase_if(entries_, [&](const Entry& e) { return e.key == key || e.value.expired(); });
  try {
    entries_.push_back(Entry{key, value});
  } catch (const std::bad_alloc&) {
  }
}

std::size_t LiveRecall::entry_count() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

// The shares add up to exactly a, since each rounded part taken from one share is given to
// another. For a = 6144, b is 2048 and the budgets are 2048, 1024, 1404, 512, 64, 1024, 64 and 4
// in the order below.
ArtifactBudgets artifact_budgets(std::uint64_t a) noexcept {
  const std::uint64_t b = a - 2 * (a / 3);
  return ArtifactBudgets{
      .decoded_pcm = a / 3,
      .rendered_pcm = a / 3 - a / 6,
      .prepared_sources = b - b / 16 - b / 4 - b / 512,
      .lead_attacks = b / 4,
      .voice_attacks = b / 16 - b / 32,
      .voice_plans = a / 6,
      .source_attacks = b / 32,
      .voice_inputs = b / 512,
  };
}

// Counts capacity because reserved but unused space is memory too. The product saturates, so a
// huge buffer gets the largest size instead of a small wrapped one.
std::uint64_t pcm_charge(const pcm_core::AudioBuffer& buffer) noexcept {
  return pcm_core::saturating_mul<std::uint64_t>(4, buffer.samples.capacity());
}

std::uint64_t pitch_track_charge(const pitch_core::PitchTrack& track) noexcept {
  return pcm_core::saturating_mul<std::uint64_t>(56, track.frames.capacity());
}

std::uint64_t note_sequence_charge(const pitch_core::NoteSequence& notes) noexcept {
  return pcm_core::saturating_add<std::uint64_t>(48, pitch_core::note_sequence_byte_size(notes));
}

std::uint64_t note_spectrum_charge(const pitch_core::NoteSpectrum& spectrum) noexcept {
  // One byte per frame flag, whatever the vector packs them into.
  return pcm_core::saturating_add<std::uint64_t>(
      spectrum.voiced.size(), pcm_core::saturating_mul<std::uint64_t>(4, spectrum.flux.capacity()));
}

std::uint64_t attack_list_charge(const AttackList& attacks) noexcept {
  return pcm_core::saturating_add<std::uint64_t>(
      40, pcm_core::saturating_mul<std::uint64_t>(8, attacks.positions.capacity()));
}

void cache_decoded_source(ArtifactSection<pcm_core::AudioBuffer>& section, const ArtifactKey& key,
                          std::shared_ptr<const pcm_core::AudioBuffer> buffer) {
  if (buffer == nullptr) return;
  const std::uint64_t size = pcm_charge(*buffer);
  section.put(key, std::move(buffer), size);
}

namespace {

// Compares control blocks, not addresses. A weak reference keeps its control block allocated, so a
// new analysis at a reused address can't match an old entry.
bool same_owner(const std::weak_ptr<const AnalysisResult>& a,
                const std::shared_ptr<const AnalysisResult>& b) noexcept {
  return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

std::expected<AnalysisDigests, EngineError> DigestMemo::digests_of(
    const std::shared_ptr<const AnalysisResult>& analysis) {
  if (analysis == nullptr) return std::unexpected(EngineError::invalid_input("no analysis to digest"));
  {
    std::lock_guard lock(mutex_);
    for (const Entry& e : entries_) {
      if (!e.analysis.expired() && same_owner(e.analysis, analysis)) return e.digests;
    }
  }
  // Digesting runs without the lock so that other lookups aren't held up. Two threads may
  // therefore digest the same analysis; both are counted, and the later entry replaces the
  // earlier.
  auto pitch = digest_pitch_track(analysis->pitch);
  if (!pitch) return std::unexpected(EngineError::from(pitch.error()));
  auto notes = digest_note_sequence(analysis->notes);
  if (!notes) return std::unexpected(EngineError::from(notes.error()));
  const AnalysisDigests digests{*pitch, *notes};

  std::lock_guard lock(mutex_);
  ++computed_;
  std::erase_if(entries_, [&](const Entry& e) {
    return e.analysis.expired() || same_owner(e.analysis, analysis);
  });
  // Hits don't reorder entries, so this drops the one inserted first.
  if (entries_.size() >= kDigestMemoEntryLimit) entries_.pop_front();
  try {
    entries_.push_back(Entry{analysis, digests});
  } catch (const std::bad_alloc&) {
  }
  return digests;
}

std::size_t DigestMemo::entry_count() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::uint64_t DigestMemo::computed_count() const {
  std::lock_guard lock(mutex_);
  return computed_;
}

std::expected<AnalysisDigests, EngineError> memoized_input_digest(
    ArtifactCache& cache, const std::shared_ptr<const AnalysisResult>& analysis) {
  return cache.digest_memo.digests_of(analysis);
}

}  // namespace merrow_engine
