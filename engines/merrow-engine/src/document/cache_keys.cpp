// Key texts are fed to SHA-256 token by token. Scalars are formatted on the stack; a
// document value is written by its own writer one item at a time, so only the largest item
// is ever held, never the whole text.
#include "merrow-engine/document/cache_keys.hpp"

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>

#include "merrow-engine/document/note_analysis_json.hpp"
#include "merrow-engine/document/pitch_analysis_result.hpp"
#include "merrow-engine/document/voices_json.hpp"
#include "project-core/files/sha256.hpp"
#include "project-core/json/json_write.hpp"

namespace merrow_engine {

using project_core::JsonError;
using project_core::JsonStyle;
using project_core::JsonWriter;

namespace {

class KeyStream {
 public:
  // Opens the array with the tag.
  explicit KeyStream(std::string_view tag) {
    raw("[");
    string(tag);
  }

  // The separator before each element after the tag.
  void next() { raw(","); }

  void raw(std::string_view text) {
    if (failed_ || text.empty()) return;
    sha_.update({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  }

  void null() { raw("null"); }
  void boolean(bool value) { raw(value ? "true" : "false"); }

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
    if (!project_core::is_valid_utf8(text)) {
      fail(JsonError::message(project_core::kJsonInvalidUtf8Text));
      return;
    }
    raw("\"");
    project_core::json_escape(text, [this](std::string_view piece) { raw(piece); });
    raw("\"");
  }

  void digest(const CacheKey& bytes) {
    raw("[");
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (i != 0) raw(",");
      integer(bytes[i]);
    }
    raw("]");
  }

  void optional_digest(const std::optional<CacheKey>& bytes) {
    if (bytes) {
      digest(*bytes);
    } else {
      null();
    }
  }

  void range(const FrameRange& r) {
    raw("[");
    integer(r.start);
    raw(",");
    integer(r.end);
    raw("]");
  }

  void analysis(const AnalysisDigests& d) {
    raw("{\"pitch\":");
    digest(d.pitch);
    raw(",\"notes\":");
    digest(d.notes);
    raw("}");
  }

  void engine_quality(RenderEngine engine, RenderQuality quality) {
    raw("[");
    element(engine);
    raw(",");
    element(quality);
    raw("]");
  }

  // A value in its document writer's compact form.
  template <class T>
  void element(const T& value) {
    if (failed_) return;
    auto text = to_json_text(value, JsonStyle::Compact);
    if (!text) {
      fail(std::move(text.error()));
      return;
    }
    raw(*text);
  }

  // A list written item by item, each by its document writer.
  template <class T>
  void list(std::span<const T> items) {
    raw("[");
    for (std::size_t i = 0; i < items.size() && !failed_; ++i) {
      if (i != 0) raw(",");
      element(items[i]);
    }
    raw("]");
  }

  void time_map(const resample_core::TimeMap& map) { list(map.markers()); }

  // `whole`, an object holding the list `items`: the writer writes the object with that
  // list empty (`header`), and the items are fed in its place one by one, so the object's
  // own keys and order stay the writer's.
  template <class Header, class T>
  void object_with_list(const Header& whole, const Header& header, std::string_view list_key,
                        std::span<const T> items) {
    if (failed_) return;
    auto text = to_json_text(header, JsonStyle::Compact);
    if (!text) {
      fail(std::move(text.error()));
      return;
    }
    // `"key":[]`; the header's other values are numbers and names, never this text.
    std::string marker;
    marker.reserve(list_key.size() + 5);
    marker.append("\"").append(list_key).append("\":[]");
    const std::size_t at = text->find(marker);
    if (at == std::string::npos) {
      // A writer that stopped writing the empty list: correct, only not streamed.
      assert(false && "the header writes its list");
      element(whole);
      return;
    }
    const std::size_t close = at + marker.size() - 1;
    raw(std::string_view(*text).substr(0, close));
    for (std::size_t i = 0; i < items.size() && !failed_; ++i) {
      if (i != 0) raw(",");
      element(items[i]);
    }
    raw(std::string_view(*text).substr(close));
  }

  void fail(JsonError error) {
    if (failed_) return;
    failed_ = true;
    error_ = std::move(error);
  }

  KeyResult finish() && {
    raw("]");
    return finish_value();
  }

  // For a digest, which is an object rather than a key array: no closing bracket.
  KeyResult finish_value() {
    if (failed_) return std::unexpected(std::move(error_));
    auto digest = sha_.finish();
    if (!digest) return std::unexpected(JsonError::message(digest.error().display()));
    return *digest;
  }

  // A stream without the opening bracket and tag (content digests).
  KeyStream() = default;

 private:
  project_core::Sha256 sha_;
  bool failed_ = false;
  JsonError error_;
};

void write_detection_settings(KeyStream& k, const pitch_core::PitchDetectionSettings& s) {
  k.raw("{\"min_hz\":");
  k.number(s.min_hz);
  k.raw(",\"max_hz\":");
  k.number(s.max_hz);
  k.raw(",\"confidence_threshold\":");
  k.number(s.confidence_threshold);
  k.raw(",\"min_level_dbfs\":");
  k.number(s.min_level_dbfs);
  k.raw(",\"repair_isolated_errors\":");
  k.boolean(s.repair_isolated_errors);
  k.raw("}");
}

void write_segmentation_settings(KeyStream& k, const pitch_core::NoteSegmentationSettings& s) {
  k.raw("{\"min_note_frames\":");
  k.integer(s.min_note_frames);
  k.raw(",\"change_cents\":");
  k.number(s.change_cents);
  k.raw(",\"reattack_db\":");
  k.number(s.reattack_db);
  k.raw("}");
}

void write_correction(KeyStream& k, const ClipCorrection& c) {
  k.raw("{\"global\":");
  k.element(c.global);
  k.raw(",\"track\":");
  k.element(c.track);
  k.raw(",\"notes\":");
  k.list(c.notes);
  k.raw(",\"selections\":");
  k.list(c.selections);
  k.raw("}");
}

void write_curve(KeyStream& k, const pitch_core::PitchContour& curve) {
  k.raw("{\"rate\":");
  k.integer(curve.source_rate);
  k.raw(",\"frames\":");
  k.integer(curve.source_frames);
  k.raw(",\"points\":[");
  for (std::size_t i = 0; i < curve.points.size(); ++i) {
    if (i != 0) k.raw(",");
    const pitch_core::ContourPoint& p = curve.points[i];
    k.element(pitch_core::PitchPoint{p.source_position, p.pitch});
  }
  k.raw("]}");
}

}  // namespace

KeyResult hash_decode_key(std::string_view tag, const AssetFingerprint& fingerprint,
                          std::uint32_t sample_rate, std::uint8_t channels,
                          std::uint64_t source_frames) {
  KeyStream k(tag);
  k.next();
  k.element(fingerprint);
  k.next();
  k.integer(sample_rate);
  k.next();
  k.integer(channels);
  k.next();
  k.integer(source_frames);
  return std::move(k).finish();
}

KeyResult hash_pitch_key(std::string_view tag, const AssetFingerprint& fingerprint,
                         std::uint32_t sample_rate, pitch_core::DetectorId detector,
                         const pitch_core::PitchDetectionSettings& settings) {
  KeyStream k(tag);
  k.next();
  k.element(fingerprint);
  k.next();
  k.integer(sample_rate);
  k.next();
  k.element(detector);
  k.next();
  write_detection_settings(k, settings);
  return std::move(k).finish();
}

KeyResult hash_notes_key(std::string_view tag, const CacheKey& pitch_key,
                         const pitch_core::NoteSegmentationSettings& settings) {
  KeyStream k(tag);
  k.next();
  k.digest(pitch_key);
  k.next();
  write_segmentation_settings(k, settings);
  return std::move(k).finish();
}

KeyResult hash_spectrum_key(std::string_view tag, const CacheKey& pitch_key) {
  KeyStream k(tag);
  k.next();
  k.digest(pitch_key);
  return std::move(k).finish();
}

KeyResult hash_prepared_key(std::string_view tag, const AssetFingerprint& fingerprint,
                            const CacheKey& pitch_digest, std::optional<FrameRange> range) {
  KeyStream k(tag);
  k.next();
  k.element(fingerprint);
  k.next();
  k.digest(pitch_digest);
  k.next();
  if (range) {
    k.range(*range);
  } else {
    k.null();
  }
  return std::move(k).finish();
}

KeyResult hash_lead_attacks_key(std::string_view tag, const ClipId& clip,
                                const AssetFingerprint& fingerprint,
                                const std::optional<CacheKey>& pitch_digest, RenderEngine engine,
                                RenderQuality quality) {
  KeyStream k(tag);
  k.next();
  k.element(clip);
  k.next();
  k.element(fingerprint);
  k.next();
  k.optional_digest(pitch_digest);
  k.next();
  k.engine_quality(engine, quality);
  return std::move(k).finish();
}

KeyResult hash_note_region_key(std::string_view tag, const AssetFingerprint& fingerprint,
                               const CacheKey& pitch_digest, FrameRange region,
                               const pitch_core::NoteSegmentationSettings& settings) {
  KeyStream k(tag);
  k.next();
  k.element(fingerprint);
  k.next();
  k.digest(pitch_digest);
  k.next();
  k.range(region);
  k.next();
  write_segmentation_settings(k, settings);
  return std::move(k).finish();
}

KeyResult hash_lead_key(std::string_view tag, const LeadKeyInputs& in) {
  KeyStream k(tag);
  k.next();
  k.element(in.fingerprint);
  k.next();
  k.time_map(in.time_map);
  k.next();
  k.element(in.warp_transients);
  k.next();
  k.optional_digest(in.clip_notes);
  k.next();
  k.list(in.note_formants);
  k.next();
  k.list(in.target_regions);
  k.next();
  write_correction(k, in.correction);
  k.next();
  if (in.analysis) {
    k.analysis(*in.analysis);
  } else {
    k.null();
  }
  k.next();
  k.element(in.formant);
  k.next();
  k.element(in.render);
  k.next();
  k.element(in.tuning);
  k.next();
  k.string(in.source == RenderSource::Corrected ? "corrected" : "original");
  k.next();
  k.range(in.window);
  return std::move(k).finish();
}

KeyResult hash_voice_request_key(std::string_view tag, const AssetFingerprint& fingerprint,
                                 const ClipId& clip, const AnalysisDigests& digests,
                                 const pitch_core::VoiceSpec& voice, RenderEngine engine,
                                 RenderQuality quality, double concert_pitch_hz) {
  // Placement and level are applied after the voice is rendered, so they stay out.
  pitch_core::VoiceSettings settings = voice.settings;
  settings.offset_frames = 0;
  settings.mix = mix_core::StemMix{1.0f, 0.0f, false, false};

  KeyStream k(tag);
  k.next();
  k.element(fingerprint);
  k.next();
  k.element(clip);
  k.next();
  k.analysis(digests);
  k.next();
  k.raw("[");
  k.integer(voice.id);
  k.raw(",");
  k.element(voice.mode);
  k.raw(",");
  k.element(settings);
  k.raw("]");
  k.next();
  k.engine_quality(engine, quality);
  k.next();
  k.number(concert_pitch_hz);
  return std::move(k).finish();
}

KeyResult hash_voice_input_key(std::string_view tag, const AssetFingerprint& fingerprint,
                               const CacheKey& pitch_digest, RenderEngine engine,
                               RenderQuality quality, const pitch_core::PitchContour& curve,
                               float formant_semitones,
                               std::optional<std::span<const FrameRange>> guide_spans,
                               const resample_core::TimeMap& timing) {
  KeyStream k(tag);
  k.next();
  k.element(fingerprint);
  k.next();
  k.digest(pitch_digest);
  k.next();
  k.engine_quality(engine, quality);
  k.next();
  write_curve(k, curve);
  k.next();
  k.number(formant_semitones);
  k.next();
  if (guide_spans) {
    k.raw("[");
    for (std::size_t i = 0; i < guide_spans->size(); ++i) {
      if (i != 0) k.raw(",");
      k.range((*guide_spans)[i]);
    }
    k.raw("]");
  } else {
    k.null();
  }
  k.next();
  k.time_map(timing);
  return std::move(k).finish();
}

KeyResult hash_voice_origin_key(std::string_view tag, const AssetFingerprint& fingerprint,
                                const CacheKey& pitch_digest, RenderEngine engine,
                                RenderQuality quality, const ClipId& clip,
                                std::uint64_t voice_id) {
  KeyStream k(tag);
  k.next();
  k.element(fingerprint);
  k.next();
  k.digest(pitch_digest);
  k.next();
  k.engine_quality(engine, quality);
  k.next();
  k.element(clip);
  k.next();
  k.integer(voice_id);
  return std::move(k).finish();
}

KeyResult hash_attacks_key(std::string_view tag, const AssetFingerprint& fingerprint,
                           std::uint32_t sample_rate, std::uint64_t frame_count) {
  KeyStream k(tag);
  k.next();
  k.element(fingerprint);
  k.next();
  k.integer(sample_rate);
  k.next();
  k.integer(frame_count);
  return std::move(k).finish();
}

KeyResult hash_voice_key(std::string_view tag, const CacheKey& voice_input_key,
                         const resample_core::TimeMap& time_map, WarpTransients transients,
                         std::uint32_t sample_rate, FrameRange range) {
  KeyStream k(tag);
  k.next();
  k.digest(voice_input_key);
  k.next();
  k.time_map(time_map);
  k.next();
  k.element(transients);
  k.next();
  k.integer(sample_rate);
  k.next();
  k.range(range);
  return std::move(k).finish();
}

KeyResult hash_voice_attacks_key(std::string_view tag, const CacheKey& voice_input_key,
                                 bool warped) {
  KeyStream k(tag);
  k.next();
  k.digest(voice_input_key);
  k.next();
  k.boolean(warped);
  return std::move(k).finish();
}

KeyResult hash_voice_silenced_key(std::string_view tag, const CacheKey& voice_input_key,
                                  std::span<const FrameRange> silenced) {
  KeyStream k(tag);
  k.next();
  k.digest(voice_input_key);
  k.next();
  k.raw("[");
  for (std::size_t i = 0; i < silenced.size(); ++i) {
    if (i != 0) k.raw(",");
    k.range(silenced[i]);
  }
  k.raw("]");
  return std::move(k).finish();
}

KeyResult digest_note_sequence(const pitch_core::NoteSequence& sequence) {
  pitch_core::NoteSequence header;
  header.rate = sequence.rate;
  header.source_frames = sequence.source_frames;
  header.next_id = sequence.next_id;
  KeyStream k;
  k.object_with_list(sequence, header, "notes", std::span<const pitch_core::Note>(sequence.notes));
  return k.finish_value();
}

KeyResult digest_pitch_track(const pitch_core::PitchTrack& track) {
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
