/*
 * Plays project tracks through one player in which each track has two sources, its original and
 * its edited preview, and the gains decide which of them is heard. The Audition holds the
 * authoritative transport: functions change that copy and publish it whole, while seeks, cue tones
 * and live replacements go to the player by their own calls. start_audition must succeed first,
 * because it creates the player and learns the device rate in which lengths, loops and seeks are
 * then kept. Replacements check the new audio, hand it over, and update the Audition after that. A
 * reference tone can also sound through a separate player in a ToneSlot, without an Audition.
 */
#include "merrow-engine/api/audition.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_set>

#include "merrow-engine/api/meter.hpp"
#include "pcm-core/numeric.hpp"
#include "resample-core/resample/convert.hpp"

namespace merrow_engine {

namespace {

// A player source over a shared buffer, without copying it.
class SharedBufferSource final : public playback_core::PcmSource {
 public:
  // `buffer` must not be null, since buffer() dereferences it without a check.
  explicit SharedBufferSource(std::shared_ptr<const pcm_core::AudioBuffer> buffer)
      : buffer_(std::move(buffer)) {}
  const pcm_core::AudioBuffer& buffer() const noexcept override { return *buffer_; }

 private:
  // Shared ownership keeps the samples alive for as long as the player holds this source, even
  // after the Audition has moved on to a newer version.
  std::shared_ptr<const pcm_core::AudioBuffer> buffer_;
};

// A single cell is played as the whole buffer it is.
std::shared_ptr<const playback_core::PcmSource> share_source(std::shared_ptr<const pcm_core::CellAudio> cells) {
  // Expects non-null cells, which both callers have checked by now. Copying the cell's pointer is
  // enough here; the CellAudio around it need not outlive the call.
  if (cells->cells.size() == 1) return std::make_shared<const SharedBufferSource>(cells->cells.front());
  return playback_core::make_cell_source(std::move(cells));
}

// The checks a track's audio passes before it is played.
std::expected<void, EngineError> audition_check_cells(const pcm_core::CellAudio& cells) {
  for (const auto& cell : cells.cells) {
    if (!cell) return std::unexpected(EngineError::invalid_input(std::string(kAuditionPcmText)));
    // Each cell must be valid by itself; the check after the loop covers how several cells fit
    // together, which a single cell does not need.
    if (auto ok = pcm_core::validate_pcm(*cell); !ok) return std::unexpected(EngineError::from(ok.error()));
  }
  if (cells.cells.size() > 1 && !pcm_core::validate_cells(cells)) {
    return std::unexpected(EngineError::invalid_input(std::string(kAuditionPcmText)));
  }
  return {};
}

EngineError audition_invalid(std::string_view text) {
  return EngineError::invalid_input(std::string(text));
}

// Accepts 0 to 4, where 4 is about +12 dB. NaN fails both comparisons and is refused without a
// separate test.
bool gain_valid(float gain) noexcept { return gain >= 0.0f && gain <= 4.0f; }

// Mute wins over solo: a track that is both muted and soloed gives 0. Once some track is soloed,
// those without solo give 0 as well, whatever their own gain.
float effective_gain(const AuditionMix& m, bool solo_active) noexcept {
  if (m.mute || (solo_active && !m.solo)) return 0.0f;
  return m.gain;
}

// Sends the complete command, so a change of one field also repeats the current play state, loop
// and gains. The Audition keeps its own copy as the base for the next change. The player must
// exist.
void publish(Audition& audition) {
  playback_core::TransportCommand command = audition.transport;  // the gains list copied
  playback_core::send_transport_command(audition.player->player, std::move(command));
}

// The rate is a request. The device may run at another, so start_audition reads the actual rate
// back from the player.
playback_core::OutputRequest output_request(const std::optional<std::string>& device,
                                            std::uint32_t rate) {
  playback_core::OutputRequest request;
  request.device_name = device;
  request.rate_mode = 1;
  request.sample_rate = rate;
  request.buffer_frames = kAuditionBufferFrames;
  request.watch_clock = true;
  return request;
}

// One version of the live track replaced: the cells not already playing are checked, a mix
// at another rate than the device's is played from a converted copy, and the track goes to
// the audio thread through `handle`. The cells as published.
std::expected<std::shared_ptr<const pcm_core::CellAudio>, EngineError> publish_live_cells(
    playback_core::LiveTrackHandle& handle, const std::shared_ptr<const pcm_core::CellAudio>& playing,
    std::shared_ptr<const pcm_core::CellAudio> cells, std::uint32_t device_rate) {
  if (!cells || cells->cells.empty()) return std::unexpected(audition_invalid(kReplacementPcmText));
  // Cells shared with the version playing now were checked when it came: only the new ones
  // are scanned (an edit of a long take changes a few of hundreds).
  std::unordered_set<const pcm_core::AudioBuffer*> checked;
  // Compares by address. That is sound because `playing` keeps its cells alive during the call, so
  // a new cell cannot sit at an old cell's address. If the version playing was converted to the
  // device rate, it holds one new buffer, and the incoming cells are all scanned.
  if (playing) {
    for (const auto& cell : playing->cells) checked.insert(cell.get());
  }
  for (const auto& cell : cells->cells) {
    if (!cell) return std::unexpected(audition_invalid(kReplacementPcmText));
    if (checked.contains(cell.get())) continue;
    if (auto ok = pcm_core::validate_pcm(*cell); !ok) return std::unexpected(EngineError::from(ok.error()));
  }
  // The samples have been covered by the loop above, so the layout check is enough for several
  // cells. A single cell skips it.
  if (cells->frames == 0 || cells->sample_rate < 8000 || cells->sample_rate > 192000 ||
      (cells->cells.size() > 1 && !pcm_core::validate_cell_layout(*cells))) {
    return std::unexpected(audition_invalid(kReplacementPcmText));
  }
  // Conversion works on one continuous buffer, so several cells are joined first and the result
  // becomes a single cell. A mix at 44100 Hz on a 48000 Hz device takes this path; at equal rates
  // the cells are shared without copying.
  if (cells->sample_rate != device_rate) {
    const pcm_core::AudioBuffer whole =
        cells->cells.size() == 1 ? *cells->cells.front() : pcm_core::flatten_cells(*cells);
    auto converted = resample_core::convert_sample_rate(whole, device_rate);
    if (!converted) return std::unexpected(EngineError::from(std::move(converted.error())));
    cells = pcm_core::single_cell(std::make_shared<const pcm_core::AudioBuffer>(std::move(*converted)));
  }
  // The handover is the last step that can fail. Callers store the returned cells and their length
  // only after it, so a refused replacement leaves the Audition describing what still plays.
  if (auto published = playback_core::replace_live_track(handle, share_source(cells)); !published) {
    return std::unexpected(EngineError::from(std::move(published.error())));
  }
  return cells;
}

// A loop that reaches past the playable end after a replacement is dropped.
void drop_loop_past_end(Audition& audition) {
  // Must run after the new length is stored. With a loop of 48000 to 96000 and a playable end that
  // shrinks to 90000, the loop is removed, not shortened; a loop ending exactly at the playable
  // end stays. A longer version of another track can keep the loop valid.
  if (audition.transport.loop_region && audition.transport.loop_region->end > audition_playable_end(audition)) {
    audition.transport.loop_region.reset();
    publish(audition);
  }
}

}  // namespace

// Two gains per track, original then preview, in the order start_audition adds the sources. For
// tracks with gains 1.0 and 0.5 and the preview selected, the list is 0, 1.0, 0, 0.5. The version
// not selected keeps its place with gain 0, so indexes do not shift.
std::vector<float> audition_track_gains(std::span<const AuditionMix> mix, AuditionSource source) {
  const bool solo_active = std::any_of(mix.begin(), mix.end(), [](const auto& m) { return m.solo; });
  std::vector<float> gains;
  gains.reserve(mix.size() * 2);
  for (const AuditionMix& m : mix) {
    const float g = effective_gain(m, solo_active);
    gains.push_back(source == AuditionSource::Original ? g : 0.0f);
    gains.push_back(source == AuditionSource::Preview ? g : 0.0f);
  }
  return gains;
}

// Converts a frame position between rates, rounded to the nearest frame by adding half of `from`
// before dividing. Frame 100 at 44100 Hz is 108.84 at 48000 Hz: (4800000 + 22050) / 44100 gives
// 109. The product is formed in 128 bits, so it cannot wrap; a result beyond 64 bits or a zero
// `from` is refused.
std::expected<std::uint64_t, EngineError> audition_clock_to_frames(std::uint32_t from,
                                                                   std::uint64_t position,
                                                                   std::uint32_t to) {
  if (from == 0) return std::unexpected(audition_invalid(kDeviceClockText));
  const pcm_core::u128 frames =
      (static_cast<pcm_core::u128>(position) * to + from / 2) / from;
  if (frames > UINT64_MAX) return std::unexpected(audition_invalid(kDeviceClockText));
  return static_cast<std::uint64_t>(frames);
}

// The longest of all versions, muted or unselected ones included, so switching between original
// and preview does not move the end. The result is in device frames once start_audition has
// converted the lengths, and 0 without tracks.
std::uint64_t audition_playable_end(const Audition& audition) noexcept {
  std::uint64_t end = 0;
  for (const auto& [original, preview] : audition.lengths) end = std::max({end, original, preview});
  return end;
}

std::expected<Audition, EngineError> start_audition(std::vector<AuditionTrack> tracks,
                                                    AuditionOptions options) {
  // The bound on live_track is what lets the replacement functions index the track lists without a
  // check of their own.
  if (tracks.empty() || tracks.size() > kMaxAuditionTracks || options.live_track >= tracks.size()) {
    return std::unexpected(audition_invalid(kAuditionTracksText));
  }
  // Read before the loop, which moves the buffers out of the tracks. Cells take precedence over a
  // plain buffer, as they do in the loop. The first track's original sets the rate for the whole
  // audition.
  const std::uint32_t source_rate = tracks[0].original_cells ? tracks[0].original_cells->sample_rate
                                    : tracks[0].original    ? tracks[0].original->sample_rate
                                                            : 0;
  Audition audition;
  playback_core::TrackSources sources;
  for (AuditionTrack& track : tracks) {
    if (!gain_valid(track.gain)) return std::unexpected(audition_invalid(kPreviewGainText));
    if (!track.original_cells) track.original_cells = pcm_core::single_cell(std::move(track.original));
    if (!track.preview_cells) track.preview_cells = pcm_core::single_cell(std::move(track.preview));
    // The order matters: track i fills sources 2i and 2i + 1. The gains list and the two live
    // indexes passed to the player rely on it; live track 1 has its original at 2 and its preview
    // at 3.
    for (const auto* cells : {&track.original_cells, &track.preview_cells}) {
      if (!*cells) return std::unexpected(audition_invalid(kAuditionPcmText));
      if (auto ok = audition_check_cells(**cells); !ok) return std::unexpected(std::move(ok.error()));
      // A version at another rate than the first original's is refused here, not converted, and so
      // is one without frames.
      if ((*cells)->sample_rate != source_rate || (*cells)->frames == 0) {
        return std::unexpected(audition_invalid(kAuditionPcmText));
      }
      sources.push_back({track.name, share_source(*cells)});
    }
    audition.mix.push_back({track.gain, track.mute, track.solo});
    // Still in source frames at this point; the device rate is unknown until the player has
    // started.
    audition.lengths.emplace_back(track.original_cells->frames, track.preview_cells->frames);
    audition.originals.push_back(std::move(track.original_cells));
    audition.previews.push_back(std::move(track.preview_cells));
  }
  if (source_rate == 0) return std::unexpected(audition_invalid(kZeroSourceRateAuditionText));

  audition.transport = playback_core::TransportCommand::audition(
      audition_track_gains(audition.mix, options.source));
  // The live track's two versions both take replacements: its original may come while the
  // edited mix plays.
  auto started = playback_core::start_audition_player(
      output_request(options.device, source_rate), std::move(sources), audition.transport,
      2 * options.live_track + 1, 0.0, std::move(options.environment), 2 * options.live_track);
  if (!started) return std::unexpected(EngineError::from(std::move(started.error())));
  audition.player = std::make_unique<playback_core::AuditionPlayer>(std::move(*started));
  // From here a failure drops `audition`, which stops the player again.
  audition.device_rate = audition.player->player.info().sample_rate;
  // Checked before the conversions below, which would turn lengths into 0 at a zero rate.
  if (audition.device_rate == 0) return std::unexpected(audition_invalid(kZeroDeviceRateText));
  // Rewrites the lengths in place, from source frames to device frames. From here on they compare
  // directly with seek targets and loop ends.
  for (auto& [original, preview] : audition.lengths) {
    auto o = audition_clock_to_frames(source_rate, original, audition.device_rate);
    if (!o) return std::unexpected(std::move(o.error()));
    auto p = audition_clock_to_frames(source_rate, preview, audition.device_rate);
    if (!p) return std::unexpected(std::move(p.error()));
    original = *o;
    preview = *p;
  }
  audition.live_track = options.live_track;
  audition.revision = options.revision;
  audition.source = options.source;
  return audition;
}

void audition_play(Audition& audition) {
  audition.transport.playing = 1;
  publish(audition);
}

void audition_pause(Audition& audition) {
  audition.transport.playing = 0;
  publish(audition);
}

// `position` counts frames at `rate`, which need not be the device's: frame 44100 at 44100 Hz
// becomes 48000 on a 48000 Hz device. A target equal to the playable end is accepted, one past it
// refused. The seek is a separate request and not part of the stored transport, so a later publish
// does not repeat it.
std::expected<void, EngineError> audition_seek(Audition& audition, std::uint64_t position,
                                               std::uint32_t rate) {
  auto frame = audition_clock_to_frames(rate, position, audition.device_rate);
  if (!frame) return std::unexpected(std::move(frame.error()));
  if (*frame > audition_playable_end(audition)) {
    return std::unexpected(audition_invalid(kAuditionSeekText));
  }
  playback_core::request_seek(audition.player->player, *frame);
  return {};
}

// Sets the loop from bounds counted at `rate`, or clears it when none is given. A refused loop
// leaves the earlier one in force, since the transport is changed last.
std::expected<void, EngineError> audition_set_loop(
    Audition& audition, std::optional<std::pair<std::uint64_t, std::uint64_t>> loop,
    std::uint32_t rate) {
  if (!loop) {
    audition.transport.loop_region.reset();
    publish(audition);
    return {};
  }
  auto start = audition_clock_to_frames(rate, loop->first, audition.device_rate);
  if (!start) return std::unexpected(std::move(start.error()));
  auto end = audition_clock_to_frames(rate, loop->second, audition.device_rate);
  if (!end) return std::unexpected(std::move(end.error()));
  // Tested after conversion, because rounding can close a short loop: 0 to 10 at 192000 Hz becomes
  // 0 to 0 at 8000 Hz and is refused. The end may equal the playable end.
  if (!(*start < *end && *end <= audition_playable_end(audition))) {
    return std::unexpected(audition_invalid(kAuditionLoopText));
  }
  audition.transport.loop_region = playback_core::FrameRange{*start, *end};
  publish(audition);
  return {};
}

// Both versions are already in the player, so the switch is a change of gains and no source is
// exchanged. The stored source also tells audition_poll which version to meter.
void audition_select_source(Audition& audition, AuditionSource source) {
  audition.source = source;
  audition.transport.track_gains = audition_track_gains(audition.mix, source);
  publish(audition);
}

std::expected<void, EngineError> replace_audition_pcm(
    Audition& audition, std::shared_ptr<const pcm_core::AudioBuffer> preview,
    std::uint64_t revision) {
  // Tested before the null check, so an outdated call is reported as superseded even when it
  // brings no audio. The cells version repeats the test for its direct callers.
  if (revision < audition.revision) {
    return std::unexpected(audition_invalid(kPreviewSupersededText));
  }
  if (!preview) return std::unexpected(audition_invalid(kReplacementPcmText));
  return replace_audition_cells(audition, pcm_core::single_cell(std::move(preview)), revision);
}

std::expected<void, EngineError> replace_audition_cells(
    Audition& audition, std::shared_ptr<const pcm_core::CellAudio> preview, std::uint64_t revision) {
  // An older revision than the current one is refused, so a slow render cannot overwrite a newer
  // result. An equal one passes: after 5, another 5 is taken and 4 is not.
  if (revision < audition.revision) {
    return std::unexpected(audition_invalid(kPreviewSupersededText));
  }
  const auto track_index = static_cast<std::size_t>(audition.live_track);
  auto published = publish_live_cells(audition.player->live, audition.previews[track_index], std::move(preview),
                                      audition.device_rate);
  if (!published) return std::unexpected(std::move(published.error()));
  // Published cells are at the device rate, converted if needed, so their frame count fits the
  // device-frame lengths without another conversion.
  audition.lengths[track_index].second = (*published)->frames;
  audition.previews[track_index] = std::move(*published);
  audition.revision = revision;
  drop_loop_past_end(audition);
  return {};
}

// Replaces the original of the live track. It takes no revision and leaves the stored one alone,
// so it does not affect which previews are accepted. It needs the player's second live handle and
// fails without one.
std::expected<void, EngineError> replace_audition_original(Audition& audition,
                                                           std::shared_ptr<const pcm_core::CellAudio> original) {
  if (!audition.player->second_live) return std::unexpected(audition_invalid(kReplacementPcmText));
  const auto track_index = static_cast<std::size_t>(audition.live_track);
  auto published = publish_live_cells(*audition.player->second_live, audition.originals[track_index],
                                      std::move(original), audition.device_rate);
  if (!published) return std::unexpected(std::move(published.error()));
  audition.lengths[track_index].first = (*published)->frames;
  audition.originals[track_index] = std::move(*published);
  drop_loop_past_end(audition);
  return {};
}

// Builds a mono tone of 170 ms with three partials and a linear fade at both ends. MIDI pitch 69
// sounds at `concert_pitch`, and 12 steps double it: 81 at 440 Hz gives 880 Hz. Non-finite
// pitches, a concert pitch of 0 or below and rates under 8000 Hz are refused.
std::expected<pcm_core::AudioBuffer, EngineError> reference_tone_pcm(std::uint32_t rate,
                                                                     float midi_pitch,
                                                                     float concert_pitch) {
  if (!std::isfinite(midi_pitch) || !std::isfinite(concert_pitch) || concert_pitch <= 0.0f ||
      rate < 8000) {
    return std::unexpected(audition_invalid(kToneFrequencyText));
  }
  // Widened to 64 bits before multiplying, so no rate can overflow the product. At 48000 Hz this
  // gives 8160 frames.
  const std::uint64_t n = static_cast<std::uint64_t>(rate) * 170 / 1000;
  // Pitches outside 24 to 108 are moved to the nearer limit, not refused.
  const double pitch = std::clamp(static_cast<double>(midi_pitch), 24.0, 108.0);
  const double f = static_cast<double>(concert_pitch) * std::exp2((pitch - 69.0) / 12.0);
  // At 48000 Hz the fade-in takes 576 frames and the fade-out 3120, together less than the 8160
  // frames of the tone, so it holds full level from frame 576 to 5040.
  const double attack = std::max(1.0, 0.012 * rate);
  const double release = std::max(1.0, 0.065 * rate);
  const double two_pi = 2.0 * std::numbers::pi;
  pcm_core::AudioBuffer tone;
  tone.layout = pcm_core::ChannelLayout::mono();
  tone.sample_rate = rate;
  tone.samples.resize(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    // The partial weights add up to 1, so with the final factor no sample exceeds 0.22 in
    // magnitude.
    const double wave = 0.72 * std::sin(two_pi * f * t) + 0.2 * std::sin(2.0 * two_pi * f * t) +
                        0.08 * std::sin(3.0 * two_pi * f * t);
    // The first sample is exactly 0 and the last is scaled by 1 / release, so the tone starts and
    // ends without a step.
    const double envelope = std::min(1.0, static_cast<double>(i) / attack) *
                            std::min(1.0, static_cast<double>(n - i) / release);
    tone.samples[i] = static_cast<float>(wave * envelope * 0.22);
  }
  return tone;
}

// The tone is made at the device's rate and goes in as the cue source; transport, loop and track
// gains are not touched.
std::expected<void, EngineError> audition_play_tone(Audition& audition, float midi_pitch,
                                                    float concert_pitch) {
  auto tone = reference_tone_pcm(audition.device_rate, midi_pitch, concert_pitch);
  if (!tone) return std::unexpected(std::move(tone.error()));
  auto cued = playback_core::replace_cue_source(audition.player->cue,
                                                playback_core::make_pcm_source(std::move(*tone)));
  if (!cued) return std::unexpected(EngineError::from(std::move(cued.error())));
  return {};
}

// Besides reading the status, it reclaims the sources that replacements have retired, on both live
// handles when there are two. It therefore changes the player and has to keep being called while
// replacements arrive.
AuditionStatus audition_poll(Audition& audition) {
  playback_core::reclaim_retired(audition.player->live);
  if (audition.player->second_live) playback_core::reclaim_retired(*audition.player->second_live);
  const playback_core::PlayerStatus status = playback_core::player_status(audition.player->player);
  AuditionStatus out;
  out.position = status.position;
  out.playing = status.playing;
  out.ended = status.ended;
  // Paused or ended playback leaves the levels at their defaults and skips the metering.
  if (status.playing && !status.ended) {
    const auto& buffers =
        audition.source == AuditionSource::Preview ? audition.previews : audition.originals;
    const bool solo_active =
        std::any_of(audition.mix.begin(), audition.mix.end(), [](const auto& m) { return m.solo; });
    // One gain per track, matching the one buffer per track chosen above. The transport's own list
    // has two entries per track and would not line up.
    std::vector<float> gains;
    gains.reserve(audition.mix.size());
    for (const AuditionMix& m : audition.mix) gains.push_back(effective_gain(m, solo_active));
    const MeterLevels levels = audition_meter(buffers, gains, audition.device_rate,
                                                    status.position, audition.transport.master_gain);
    out.level_left = levels.left;
    out.level_right = levels.right;
  }
  if (auto text = playback_core::stream_error_text(audition.player->player)) {
    out.stream_error = std::string(*text);
  }
  out.revision = audition.revision;
  out.device_rate = audition.device_rate;
  out.source = audition.source;
  return out;
}

// Takes the Audition by value, so the caller gives it up by moving it in. The cue is cleared
// before the player is destroyed, and a failure to clear it does not hold up the stop. An Audition
// without a player is accepted.
void audition_stop(Audition audition) {
  if (audition.player) {
    (void)playback_core::clear_cue_source(audition.player->cue);
    audition.player.reset();  // stops the stream and joins the audio-owner thread
  }
}

ToneSlot tone_slot_empty() { return ToneSlot{}; }

std::expected<void, EngineError> play_reference_tone(ToneSlot& slot, float midi_pitch,
                                                     float concert_pitch) {
  // The old tone stops before the new one is built, so a failure below leaves the slot silent and
  // empty.
  slot.player.reset();
  auto tone = reference_tone_pcm(kToneRate, midi_pitch, concert_pitch);
  if (!tone) return std::unexpected(std::move(tone.error()));
  playback_core::TrackSources tracks;
  tracks.push_back({std::string(kReferenceToneTrackName),
                    playback_core::make_pcm_source(std::move(*tone))});
  playback_core::TransportCommand transport = playback_core::TransportCommand::tone();
  // Opened without a device name and at the fixed tone rate, so it does not depend on a running
  // audition. The slot's environment is not moved out, since the slot can be played again.
  auto player = playback_core::start_tone_player(output_request(std::nullopt, kToneRate),
                                                 std::move(tracks), std::move(transport), 0,
                                                 slot.environment);
  if (!player) return std::unexpected(EngineError::from(std::move(player.error())));
  slot.player.emplace(std::move(*player));
  return {};
}

// Harmless on an empty slot, and the slot can be used again afterwards.
void stop_reference_tone(ToneSlot& slot) { slot.player.reset(); }

}  // namespace merrow_engine
