// Key texts are fed to SHA-256 token by token. Scalars are formatted on the stack; a
// document value is written by its own writer one item at a time, so only the largest item
// is ever held, never the whole text.
#include "merrow-engine/document/cache_keys.hpp"

#include <cassert>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "merrow-engine/document/note_analysis_json.hpp"
#include "merrow-engine/document/pitch_analysis_result.hpp"
#include "merrow-engine/document/voices_json.hpp"
#include "project-core/files/sha256.hpp"
#include "project-core/json/json_write.hpp"

namespace merrow_engine {

namespace {

// Turns the inputs of a cached result into a SHA-256 key by hashing a compact JSON text as it is
// produced. KeyStream receives the pieces and remembers the first failure, after which it ignores
// further input and reports that error at the end. hash_key opens an array with a tag, sends each
// argument through the key_item overload for its type and closes the array; the public hash
// functions only choose the arguments and their order. The two digest functions instead hash one
// document object without a tag. Any change in order or text form gives different keys.
class KeyStream {
 public:
  // Opens the array with the tag.
  explicit KeyStream(std::string_view tag) {
    // The bracket stays open until finish() adds the closing one, so a tagged stream must end
    // there and not in finish_value().
    raw("[");
    string(tag);
  }

  // The separator before each element after the tag.
  void next() { raw(","); }

  // All text reaches the hash through here, so this one check of failed_ stops everything after a
  // failure. Empty pieces are dropped, which lets callers pass "" where no separator is due.
  void raw(std::string_view text) {
    if (failed_ || text.empty()) return;
    sha_.update({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  }

  void null() { raw("null"); }
  void boolean(bool value) { raw(value ? "true" : "false"); }

  // Widens to 64 bits by signedness first, so a std::uint8_t is written as a number such as 2 and
  // not as a character. Equal values give the same text whatever the width of their type.
  template <class I>
  void integer(I value) {
    if constexpr (std::is_signed_v<I>) {
      raw(project_core::json_integer_text(static_cast<std::int64_t>(value)).view());
    } else {
      raw(project_core::json_integer_text(static_cast<std::uint64_t>(value)).view());
    }
  }

  // The document writer's float form, without its allocation.
  template <class F>
  void number(F value) {
    raw(project_core::json_float_text(value).view());
  }

  // A JSON string literal, escaped as project-core's writer escapes.
  void string(std::string_view text) {
    if (failed_) return;
    // Checked before the opening quote, so invalid text makes the whole key fail and is never
    // hashed in part.
    if (!project_core::is_valid_utf8(text)) {
      fail(project_core::JsonError::message(project_core::kJsonInvalidUtf8Text));
      return;
    }
    raw("\"");
    // Escaped pieces go straight to the hash as they come, so no escaped copy of the string is
    // built.
    project_core::json_escape(text, [this](std::string_view piece) { raw(piece); });
    raw("\"");
  }

  // Writes the bytes as decimal numbers, so a key that begins with the bytes 1 and 255 starts as
  // [1,255.
  void digest(const CacheKey& bytes) {
    raw("[");
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (i != 0) raw(",");
      integer(bytes[i]);
    }
    raw("]");
  }

  // Both bounds are written as plain numbers, so a range from 0 to 480 is [0,480].
  void range(const FrameRange& r) {
    raw("[");
    integer(r.start);
    raw(",");
    integer(r.end);
    raw("]");
  }

  // A value in its document writer's compact form.
  template <class T>
  void element(const T& value) {
    // Returns early because raw() would drop the text anyway, which saves serializing the value.
    if (failed_) return;
    // Holds the complete text of this one value, so large lists should be fed item by item and not
    // passed here whole.
    auto text = to_json_text(value, project_core::JsonStyle::Compact);
    if (!text) {
      fail(std::move(text.error()));
      return;
    }
    raw(*text);
  }

  // `whole`, an object holding the list `items`: the writer writes the object with that
  // list empty (`header`), and the items are fed in its place one by one, so the object's
  // own keys and order stay the writer's.
  template <class Header, class T>
  void object_with_list(const Header& whole, const Header& header, std::string_view list_key,
                        std::span<const T> items) {
    if (failed_) return;
    auto text = to_json_text(header, project_core::JsonStyle::Compact);
    if (!text) {
      fail(std::move(text.error()));
      return;
    }
    // `"key":[]`; the header's other values are numbers and names, never this text.
    std::string marker;
    // The key plus five characters: two quotes, a colon and the two brackets.
    marker.reserve(list_key.size() + 5);
    marker.append("\"").append(list_key).append("\":[]");
    const std::size_t at = text->find(marker);
    if (at == std::string::npos) {
      // A writer that stopped writing the empty list: correct, only not streamed.
      assert(false && "the header writes its list");
      element(whole);
      return;
    }
    // The position of the list's closing bracket. In {"a":1,"notes":[],"b":2} the marker starts at
    // 7 and is 10 long, so close is 16: the text before it ends with the opening bracket, and the
    // text from it on is ],"b":2}.
    const std::size_t close = at + marker.size() - 1;
    raw(std::string_view(*text).substr(0, close));
    // Puts the items between the two halves, so the hash sees the same text as if the list had
    // been written in place. The loop ends at the first item that fails.
    for (std::size_t i = 0; i < items.size() && !failed_; ++i) {
      if (i != 0) raw(",");
      element(items[i]);
    }
    // The rest of the header, starting with the closing bracket. After a failed item this adds
    // nothing.
    raw(std::string_view(*text).substr(close));
  }

  // Keeps the first error only; a later one never replaces it.
  void fail(project_core::JsonError error) {
    if (failed_) return;
    failed_ = true;
    error_ = std::move(error);
  }

  // Callable only on an rvalue, because it uses the stream up: the hash is finished and a stored
  // error is moved out.
  KeyResult finish() && {
    raw("]");
    return finish_value();
  }

  // For a digest, which is an object rather than a key array: no closing bracket.
  KeyResult finish_value() {
    // A stored error is returned before the hash is finished, so a key of incomplete text never
    // gets out.
    if (failed_) return std::unexpected(std::move(error_));
    auto digest = sha_.finish();
    // A failure of the hash itself is converted to a JsonError, so callers deal with one error
    // type.
    if (!digest) return std::unexpected(project_core::JsonError::message(digest.error().display()));
    return *digest;
  }

  // A stream without the opening bracket and tag (content digests).
  KeyStream() = default;

 private:
  project_core::Sha256 sha_;
  bool failed_ = false;
  project_core::JsonError error_;
};

// Each value a key holds is written by `key_item` in the form its type takes in keys:
// digests as 32 numbers, ranges as [start, end], time maps as their marker list, an absent
// optional as null, spans as arrays of their items, settings objects field by field, and
// any other document value in its writer's compact form.

// {"name":value,...} with the fields in the order given.
template <class T>
struct KeyField {
  std::string_view name;
  const T& value;
};
// Deduces T and keeps a reference, so the result must be used within the same full expression when
// the value is a temporary, as the key_object calls here do.
template <class T>
KeyField<T> field(std::string_view name, const T& value) {
  return {name, value};
}

// [a,b,...]: a nested array in a key.
template <class... Items>
struct KeyArray {
  std::tuple<const Items&...> items;
};
// Groups values by reference without copying them; like field(), it has to be consumed in the same
// expression if it refers to temporaries.
template <class... Items>
KeyArray<Items...> array_of(const Items&... items) {
  return {{items...}};
}

// The points of a contour as PitchPoint objects.
struct ContourPoints {
  std::span<const pitch_core::ContourPoint> points;
};

// The non-template overloads win over the general template when the type matches exactly. A type
// that merely converts to one of them, such as std::string to std::string_view, goes to the
// template instead.
void key_item(KeyStream& k, const CacheKey& digest);
void key_item(KeyStream& k, const FrameRange& range);
void key_item(KeyStream& k, const AnalysisDigests& digests);
void key_item(KeyStream& k, const resample_core::TimeMap& map);
void key_item(KeyStream& k, std::string_view text);
void key_item(KeyStream& k, const ContourPoints& curve);
void key_item(KeyStream& k, const pitch_core::PitchDetectionSettings& s);
void key_item(KeyStream& k, const pitch_core::NoteSegmentationSettings& s);
void key_item(KeyStream& k, const ClipCorrection& c);
void key_item(KeyStream& k, const pitch_core::PitchContour& curve);
template <class T>
void key_item(KeyStream& k, const std::optional<T>& value);
template <class T>
void key_item(KeyStream& k, const std::span<const T>& items);
template <class... Items>
void key_item(KeyStream& k, const KeyArray<Items...>& array);
template <class... Fields>
void key_object(KeyStream& k, const KeyField<Fields>&... fields);

// The fallback for types without their own overload. bool is tested first because it is also an
// integral type and would otherwise be written as 1 or 0. Enums are not integral here, so they
// reach element() and are written by their document writer.
template <class T>
void key_item(KeyStream& k, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    k.boolean(value);
  } else if constexpr (std::is_integral_v<T>) {
    k.integer(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    k.number(value);
  } else {
    k.element(value);
  }
}

// Absence is written as null and not left out, so a key array keeps its length and later items
// keep their positions. An absent span gives null and an empty one gives [], so the two lead to
// different keys.
template <class T>
void key_item(KeyStream& k, const std::optional<T>& value) {
  if (value) {
    key_item(k, *value);
  } else {
    k.null();
  }
}

// Each item goes back through key_item, so items take the form of their own type.
template <class T>
void key_item(KeyStream& k, const std::span<const T>& items) {
  k.raw("[");
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) k.raw(",");
    key_item(k, items[i]);
  }
  k.raw("]");
}

// The fold runs left to right, so the items keep their order; the first gets an empty separator
// and the others a comma.
template <class... Items>
void key_item(KeyStream& k, const KeyArray<Items...>& array) {
  k.raw("[");
  std::apply(
      [&k](const auto&... items) {
        bool first = true;
        ((k.raw(first ? "" : ","), first = false, key_item(k, items)), ...);
      },
      array.items);
  k.raw("]");
}

// Needs at least one field, because the opening brace is written together with the first name.
// Names are inserted without escaping, so they must be plain text that needs none.
template <class... Fields>
void key_object(KeyStream& k, const KeyField<Fields>&... fields) {
  bool first = true;
  const auto write = [&](std::string_view name, const auto& value) {
    // For fields a and b this gives {"a":1,"b":2}: the first call writes the brace and later ones
    // a comma.
    k.raw(first ? "{\"" : ",\"");
    first = false;
    k.raw(name);
    k.raw("\":");
    key_item(k, value);
  };
  (write(fields.name, fields.value), ...);
  k.raw("}");
}

void key_item(KeyStream& k, const CacheKey& digest) { k.digest(digest); }
void key_item(KeyStream& k, const FrameRange& range) { k.range(range); }
// Keeps the two digests apart by name, so exchanging them changes the key.
void key_item(KeyStream& k, const AnalysisDigests& digests) {
  key_object(k, field("pitch", digests.pitch), field("notes", digests.notes));
}
void key_item(KeyStream& k, const resample_core::TimeMap& map) { key_item(k, map.markers()); }
void key_item(KeyStream& k, std::string_view text) { k.string(text); }

// Builds one PitchPoint at a time, so the curve is never copied as a whole. Only the source
// position and the pitch of a point count.
void key_item(KeyStream& k, const ContourPoints& curve) {
  k.raw("[");
  for (std::size_t i = 0; i < curve.points.size(); ++i) {
    if (i != 0) k.raw(",");
    const pitch_core::ContourPoint& p = curve.points[i];
    k.element(pitch_core::PitchPoint{p.source_position, p.pitch});
  }
  k.raw("]");
}

// The fields are listed by hand: a setting added to the struct does not affect keys until it is
// added here, and results that depend on it would share a key.
void key_item(KeyStream& k, const pitch_core::PitchDetectionSettings& s) {
  key_object(k, field("min_hz", s.min_hz), field("max_hz", s.max_hz),
             field("confidence_threshold", s.confidence_threshold),
             field("min_level_dbfs", s.min_level_dbfs),
             field("repair_isolated_errors", s.repair_isolated_errors));
}

void key_item(KeyStream& k, const pitch_core::NoteSegmentationSettings& s) {
  key_object(k, field("min_note_frames", s.min_note_frames),
             field("change_cents", s.change_cents), field("reattack_db", s.reattack_db));
}

// The four layers stay under separate names, so the same values in another layer give a different
// key.
void key_item(KeyStream& k, const ClipCorrection& c) {
  key_object(k, field("global", c.global), field("track", c.track), field("notes", c.notes),
             field("selections", c.selections));
}

// The points are wrapped in ContourPoints to pick the overload that reduces each one to position
// and pitch.
void key_item(KeyStream& k, const pitch_core::PitchContour& curve) {
  key_object(k, field("rate", curve.source_rate), field("frames", curve.source_frames),
             field("points", ContourPoints{curve.points}));
}

// The key array: the tag, then each item in order.
template <class... Items>
KeyResult hash_key(std::string_view tag, const Items&... items) {
  // The tag comes first, so equal arguments under different tags still hash different texts.
  KeyStream k(tag);
  ((k.next(), key_item(k, items)), ...);
  return std::move(k).finish();
}

}  // namespace

// The argument order here and in the functions below is part of the key: swapping two arguments
// changes every key made by that function.
KeyResult hash_decode_key(std::string_view tag, const AssetFingerprint& fingerprint,
                          std::uint32_t sample_rate, std::uint8_t channels,
                          std::uint64_t source_frames) {
  return hash_key(tag, fingerprint, sample_rate, channels, source_frames);
}

KeyResult hash_pitch_key(std::string_view tag, const AssetFingerprint& fingerprint,
                         std::uint32_t sample_rate, pitch_core::DetectorId detector,
                         const pitch_core::PitchDetectionSettings& settings) {
  return hash_key(tag, fingerprint, sample_rate, detector, settings);
}

// Takes a key in place of the inputs behind it, so whatever changes the pitch key changes this one
// too.
KeyResult hash_notes_key(std::string_view tag, const CacheKey& pitch_key,
                         const pitch_core::NoteSegmentationSettings& settings) {
  return hash_key(tag, pitch_key, settings);
}

KeyResult hash_spectrum_key(std::string_view tag, const CacheKey& pitch_key) {
  return hash_key(tag, pitch_key);
}

// An absent range is the final null in the array, distinct from any given range.
KeyResult hash_prepared_key(std::string_view tag, const AssetFingerprint& fingerprint,
                            const CacheKey& pitch_digest, std::optional<FrameRange> range) {
  return hash_key(tag, fingerprint, pitch_digest, range);
}

// Engine and quality are nested as one array inside the key, not as two separate elements.
KeyResult hash_lead_attacks_key(std::string_view tag, const ClipId& clip,
                                const AssetFingerprint& fingerprint,
                                const std::optional<CacheKey>& pitch_digest, RenderEngine engine,
                                RenderQuality quality) {
  return hash_key(tag, clip, fingerprint, pitch_digest, array_of(engine, quality));
}

KeyResult hash_note_region_key(std::string_view tag, const AssetFingerprint& fingerprint,
                               const CacheKey& pitch_digest, FrameRange region,
                               const pitch_core::NoteSegmentationSettings& settings) {
  return hash_key(tag, fingerprint, pitch_digest, region, settings);
}

KeyResult hash_lead_key(std::string_view tag, const LeadKeyInputs& in) {
  // Any source other than Corrected is written as "original".
  const std::string_view source = in.source == RenderSource::Corrected ? "corrected" : "original";
  return hash_key(tag, in.fingerprint, in.time_map, in.warp_transients, in.clip_notes,
                  in.note_formants, in.target_regions, in.correction, in.analysis, in.formant,
                  in.render, in.tuning, source, in.window);
}

KeyResult hash_voice_request_key(std::string_view tag, const AssetFingerprint& fingerprint,
                                 const ClipId& clip, const AnalysisDigests& digests,
                                 const pitch_core::VoiceSpec& voice, RenderEngine engine,
                                 RenderQuality quality, double concert_pitch_hz) {
  // Placement and level are applied after the voice is rendered, so they stay out.
  pitch_core::VoiceSettings settings = voice.settings;
  // Works on a copy of the voice settings with these fields fixed, so two voices that differ only
  // in offset or mix get the same key and can share a rendered result.
  settings.offset_frames = 0;
  settings.mix = mix_core::StemMix{1.0f, 0.0f, false, false};
  return hash_key(tag, fingerprint, clip, digests, array_of(voice.id, voice.mode, settings),
                  array_of(engine, quality), concert_pitch_hz);
}

// Starts from the key of the notes and adds only target regions, correction and tuning.
KeyResult hash_voice_lead_key(std::string_view tag, const CacheKey& notes,
                              std::span<const harmony_core::TargetRegion> target_regions,
                              ClipCorrection correction, const TuningSettings& tuning) {
  return hash_key(tag, notes, target_regions, correction, tuning);
}

// The guide spans may be absent, which is hashed as null and so differs from an empty list.
KeyResult hash_voice_input_key(std::string_view tag, const AssetFingerprint& fingerprint,
                               const CacheKey& pitch_digest, RenderEngine engine,
                               RenderQuality quality, const pitch_core::PitchContour& curve,
                               float formant_semitones,
                               std::optional<std::span<const FrameRange>> guide_spans,
                               const resample_core::TimeMap& timing) {
  return hash_key(tag, fingerprint, pitch_digest, array_of(engine, quality), curve,
                  formant_semitones, guide_spans, timing);
}

KeyResult hash_voice_origin_key(std::string_view tag, const AssetFingerprint& fingerprint,
                                const CacheKey& pitch_digest, RenderEngine engine,
                                RenderQuality quality, const ClipId& clip,
                                std::uint64_t voice_id) {
  return hash_key(tag, fingerprint, pitch_digest, array_of(engine, quality), clip, voice_id);
}

KeyResult hash_attacks_key(std::string_view tag, const AssetFingerprint& fingerprint,
                           std::uint32_t sample_rate, std::uint64_t frame_count) {
  return hash_key(tag, fingerprint, sample_rate, frame_count);
}

// Adds timing, transients, rate and range on top of the voice input key.
KeyResult hash_voice_key(std::string_view tag, const CacheKey& voice_input_key,
                         const resample_core::TimeMap& time_map, WarpTransients transients,
                         std::uint32_t sample_rate, FrameRange range) {
  return hash_key(tag, voice_input_key, time_map, transients, sample_rate, range);
}

KeyResult hash_voice_attacks_key(std::string_view tag, const CacheKey& voice_input_key,
                                 bool warped) {
  return hash_key(tag, voice_input_key, warped);
}

// The spans are hashed in the order given, so the same spans in another order give another key.
KeyResult hash_voice_silenced_key(std::string_view tag, const CacheKey& voice_input_key,
                                  std::span<const FrameRange> silenced) {
  return hash_key(tag, voice_input_key, silenced);
}

KeyResult digest_note_sequence(const pitch_core::NoteSequence& sequence) {
  // Copies every value except the notes, which stay an empty list. A member added to NoteSequence
  // has to be copied here too, or its default would be hashed in place of the real value.
  pitch_core::NoteSequence header;
  header.rate = sequence.rate;
  header.source_frames = sequence.source_frames;
  header.next_id = sequence.next_id;
  KeyStream k;
  // The full sequence is passed only for the fallback; normally the header and the notes alone are
  // written.
  k.object_with_list(sequence, header, "notes", std::span<const pitch_core::Note>(sequence.notes));
  return k.finish_value();
}

KeyResult digest_pitch_track(const pitch_core::PitchTrack& track) {
  // The same arrangement with "frames" as the streamed list: all other members must be copied into
  // the header for the digest to reflect them.
  pitch_core::PitchTrack header;
  header.detector = track.detector;
  header.source_rate = track.source_rate;
  header.analysis_rate = track.analysis_rate;
  header.source_frames = track.source_frames;
  header.analysis_hop = track.analysis_hop;
  KeyStream k;
  k.object_with_list(track, header, "frames",
                     std::span<const pitch_core::PitchFrame>(track.frames));
  return k.finish_value();
}

}  // namespace merrow_engine
