// The artefact cache: everything the engine derives from a source (decoded PCM, pitch
// tracks, notes, spectra, prepared sources, renders, attack analyses) kept in memory under
// its versioned 32-byte key (document/cache_keys.hpp), so a repeated analysis or render
// with the same inputs costs one lookup.
//
// A section holds one kind of value: at most 256 entries and a byte budget, least recently
// used first out. The caller estimates each value's size with the charge functions below;
// a value of size 0 or larger than the whole budget is not kept (the caller still uses
// it). A get refreshes the entry's recency; a put under an existing key replaces it.
//
// Threads: every section and the digest memo has its own mutex, held only for the lookup
// or the bookkeeping of a put, never while a value is computed, and never two at once.
// Values are immutable once shared; an evicted value lives on while a reader holds it.
// Get and put never fail: a put that cannot allocate its entry drops the value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "merrow-engine/document/cache_keys.hpp"
#include "merrow-engine/document/pitch_analysis_result.hpp"
#include "merrow-engine/domain/engine_error.hpp"
#include "pcm-core/audio_buffer.hpp"
#include "pitch-core/contour/pitch_track.hpp"
#include "pitch-core/notes/note_sequence.hpp"
#include "pitch-core/notes/note_spectrum.hpp"
#include "resample-core/stretch/time_map.hpp"

namespace merrow_engine {

using ArtifactKey = CacheKey;

inline constexpr std::size_t kSectionEntryLimit = 256;
inline constexpr std::size_t kDigestMemoEntryLimit = 128;

// The attack positions of a decoded source (resample-core's list: positions, length, rate).
using AttackList = resample_core::AttackList;

// Values defined by the render parts; the cache only holds references to them.
struct PreparedSource;
struct LeadAttacks;
struct TimedVoicePlan;
struct VoiceAttacks;
struct VoiceInputDigests;
struct MixCell;

// One section, untyped: the bookkeeping shared by every typed section.
class SectionStore {
 public:
  explicit SectionStore(std::uint64_t budget_bytes) noexcept : budget_bytes_(budget_bytes) {}
  SectionStore(const SectionStore&) = delete;
  SectionStore& operator=(const SectionStore&) = delete;

  std::shared_ptr<const void> get(const ArtifactKey& key);
  void put(const ArtifactKey& key, std::shared_ptr<const void> value, std::uint64_t size);

  std::uint64_t budget_bytes() const noexcept { return budget_bytes_; }
  std::uint64_t used_bytes() const;
  std::size_t entry_count() const;

 private:
  struct Entry {
    std::shared_ptr<const void> value;
    ArtifactKey key;
    std::uint64_t size;
  };
  const std::uint64_t budget_bytes_;
  mutable std::mutex mutex_;
  std::deque<Entry> entries_;  // least recently used first
  std::uint64_t used_bytes_ = 0;
};

template <class T>
class ArtifactSection {
 public:
  explicit ArtifactSection(std::uint64_t budget_bytes) noexcept : store_(budget_bytes) {}

  std::shared_ptr<const T> get(const ArtifactKey& key) {
    return std::static_pointer_cast<const T>(store_.get(key));
  }
  void put(const ArtifactKey& key, std::shared_ptr<const T> value, std::uint64_t size) {
    store_.put(key, std::static_pointer_cast<const void>(std::move(value)), size);
  }

  std::uint64_t budget_bytes() const noexcept { return store_.budget_bytes(); }
  std::uint64_t used_bytes() const { return store_.used_bytes(); }
  std::size_t entry_count() const { return store_.entry_count(); }

 private:
  SectionStore store_;
};

// The digests of shared analyses, remembered while the analysis lives. An entry is keyed by
// the identity of the analysis' shared ownership (its control block), which the entry's weak
// reference keeps alive: an address reused by a later analysis can never match an old
// entry, whichever way the analyses were allocated.
class DigestMemo {
 public:
  std::expected<AnalysisDigests, EngineError> digests_of(
      const std::shared_ptr<const AnalysisResult>& analysis);

  std::size_t entry_count() const;
  // How many times digests were computed (a miss); for tests and benchmarks.
  std::uint64_t computed_count() const;

 private:
  struct Entry {
    std::weak_ptr<const AnalysisResult> analysis;
    AnalysisDigests digests;
  };
  mutable std::mutex mutex_;
  std::deque<Entry> entries_;  // oldest first
  std::uint64_t computed_ = 0;
};

// Values handed out that may outlive their section's entry or never fit its budget (the
// cells of a mix a player holds, the decoded source such a mix keeps alive): found again by
// key for as long as anyone else holds them, at no charge to any budget. Entries whose value
// is gone are dropped at the next put.
class LiveRecall {
 public:
  std::shared_ptr<const void> get(const ArtifactKey& key);
  void put(const ArtifactKey& key, const std::shared_ptr<const void>& value);
  std::size_t entry_count() const;

 private:
  struct Entry {
    ArtifactKey key;
    std::weak_ptr<const void> value;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

// The budgets of the eight sections for the bytes A given to the cache. The project mix's
// cells (mix_cells) get a budget of their own equal to rendered_pcm's: they hold the same
// audio once more, summed.
struct ArtifactBudgets {
  std::uint64_t decoded_pcm, rendered_pcm, prepared_sources, lead_attacks, voice_attacks,
      voice_plans, source_attacks, voice_inputs;
};
ArtifactBudgets artifact_budgets(std::uint64_t bytes) noexcept;

struct ArtifactCache {
  explicit ArtifactCache(std::uint64_t bytes) : ArtifactCache(artifact_budgets(bytes)) {}
  explicit ArtifactCache(const ArtifactBudgets& b)
      : decoded_pcm(b.decoded_pcm),
        rendered_pcm(b.rendered_pcm),
        prepared_sources(b.prepared_sources),
        lead_attacks(b.lead_attacks),
        voice_attacks(b.voice_attacks),
        voice_plans(b.voice_plans),
        source_attacks(b.source_attacks),
        voice_inputs(b.voice_inputs),
        mix_cells(b.rendered_pcm) {}

  ArtifactSection<pcm_core::AudioBuffer> decoded_pcm;
  ArtifactSection<pcm_core::AudioBuffer> rendered_pcm;
  ArtifactSection<PreparedSource> prepared_sources;
  ArtifactSection<LeadAttacks> lead_attacks;
  ArtifactSection<VoiceAttacks> voice_attacks;
  ArtifactSection<TimedVoicePlan> voice_plans;
  ArtifactSection<AttackList> source_attacks;
  ArtifactSection<VoiceInputDigests> voice_inputs;
  ArtifactSection<MixCell> mix_cells;  // "merrow/mix-cell-v1"
  DigestMemo digest_memo;
  LiveRecall live_mix_cells;
  LiveRecall live_sources;  // decoded sources, "merrow/decode-v1"
};

// The three analysis sections the engine keeps beside the cache, T/20 bytes each.
struct AnalysisSections {
  explicit AnalysisSections(std::uint64_t budget_each)
      : pitch_tracks(budget_each), note_sequences(budget_each), spectra(budget_each) {}
  ArtifactSection<pitch_core::PitchTrack> pitch_tracks;
  ArtifactSection<pitch_core::NoteSequence> note_sequences;
  ArtifactSection<pitch_core::NoteSpectrum> spectra;
};

// Bytes charged per value (allocated capacity times element size, saturating).
std::uint64_t pcm_charge(const pcm_core::AudioBuffer& buffer) noexcept;
std::uint64_t pitch_track_charge(const pitch_core::PitchTrack& track) noexcept;
std::uint64_t note_sequence_charge(const pitch_core::NoteSequence& notes) noexcept;
std::uint64_t note_spectrum_charge(const pitch_core::NoteSpectrum& spectrum) noexcept;
std::uint64_t attack_list_charge(const AttackList& attacks) noexcept;

// Stores a decoded source under its "merrow/decode-v1" key with the PCM charge.
void cache_decoded_source(ArtifactSection<pcm_core::AudioBuffer>& section, const ArtifactKey& key,
                          std::shared_ptr<const pcm_core::AudioBuffer> buffer);

// The digests of a shared analysis, from the memo when it knows the analysis. A digest
// writer's failure is the Json error and stores nothing.
std::expected<AnalysisDigests, EngineError> memoized_input_digest(
    ArtifactCache& cache, const std::shared_ptr<const AnalysisResult>& analysis);

// The named get/put pairs, one per value type; the section passed decides the budget. The
// render sections' value types are only declared here; a get hands back the shared value a
// put stored.
#define MERROW_ARTIFACT_PAIR(name, T)                                                      \
  inline std::shared_ptr<const T> artifact_cache_get_##name(ArtifactSection<T>& section,    \
                                                            const ArtifactKey& key) {       \
    return section.get(key);                                                                \
  }                                                                                         \
  inline void artifact_cache_put_##name(ArtifactSection<T>& section, const ArtifactKey& key, \
                                        std::shared_ptr<const T> value, std::uint64_t size) { \
    section.put(key, std::move(value), size);                                               \
  }
MERROW_ARTIFACT_PAIR(pcm, pcm_core::AudioBuffer)
MERROW_ARTIFACT_PAIR(pitch, pitch_core::PitchTrack)
MERROW_ARTIFACT_PAIR(notes, pitch_core::NoteSequence)
MERROW_ARTIFACT_PAIR(spectrum, pitch_core::NoteSpectrum)
MERROW_ARTIFACT_PAIR(prepared, PreparedSource)
MERROW_ARTIFACT_PAIR(lead_attacks, LeadAttacks)
MERROW_ARTIFACT_PAIR(voice_attacks, VoiceAttacks)
MERROW_ARTIFACT_PAIR(voice_plan, TimedVoicePlan)
MERROW_ARTIFACT_PAIR(source_attacks, AttackList)
MERROW_ARTIFACT_PAIR(voice_inputs, VoiceInputDigests)
#undef MERROW_ARTIFACT_PAIR

}  // namespace merrow_engine
