/*
 * Builds renderers for a starter that waits elsewhere, reporting Preparing before the work and
 * Prepared after it. The finished renderer is the return value, while the matching controls and
 * shared state go to the starter through the request's handoff. The two factories treat bad tracks
 * differently: the audition one fails outright, but the player one still returns a stopped mixer
 * and sends the error through the handoff. In both, the handoff is sent and the request destroyed
 * before Prepared is reported.
 */
#include "playback-core/renderer_factory.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "pcm-core/numeric.hpp"

namespace playback_core {
namespace {

constexpr std::size_t kLiveMailboxSlots = 2;
constexpr std::size_t kCueMailboxSlots = 3;

using AuditionResult = std::expected<AuditionRenderer, RendererFactoryError>;

AuditionResult audition_failure(OutputError error) {
  return AuditionResult(std::unexpected(RendererFactoryError(std::move(error))));
}

AuditionResult build_audition(AuditionRendererRequest& request) {
  const std::uint32_t rate = request.output.sample_rate;
  const std::uint64_t start = audition_start_frame(request.start_seconds, rate);
  auto parts = build_track_mixer(std::move(request.tracks), rate, request.initial, start);
  if (!parts) return audition_failure(std::move(parts.error()));
  MixerState& state = parts->state;
  // Tracks can prepare successfully and still hold no frames, which an audition refuses.
  if (state.length == 0) {
    return audition_failure(
        OutputError::invalid_input("the playback tracks contained no playable samples"));
  }
  // The index can be checked only now, against the tracks actually built.
  if (request.live_track >= state.tracks.size()) {
    return audition_failure(OutputError::invalid_input("the live track cannot be configured here"));
  }
  const std::optional<std::uint64_t> second = request.second_live_track;
  // The second live track must be a different one, or two live states would drive the same track.
  if (second && (*second >= state.tracks.size() || *second == request.live_track)) {
    return audition_failure(OutputError::invalid_input("the live track cannot be configured here"));
  }
  auto live = sync_core::mailbox_new<PlayerTrack>(kLiveMailboxSlots);
  auto cue = sync_core::mailbox_new<std::optional<PlayerTrack>>(kCueMailboxSlots);
  std::optional<decltype(live)> second_live;
  if (second) second_live.emplace(sync_core::mailbox_new<PlayerTrack>(kLiveMailboxSlots));
  // second_live has two layers: the outer optional says whether a second track was requested, the
  // inner result whether its mailbox was built.
  if (!live || !cue || (second_live && !*second_live)) {
    // Fixed slot counts in range cannot be refused.
    return audition_failure(OutputError::stream("playback mailboxes could not be built"));
  }
  state.live = LiveTrackState{std::move(live->consumer), request.live_track, std::nullopt,
                              live_crossfade_frames(rate), 0, 0};
  std::optional<LiveTrackHandle> second_handle;
  if (second) {
    state.second_live = LiveTrackState{std::move((*second_live)->consumer), *second, std::nullopt,
                                       live_crossfade_frames(rate), 0, 0};
    second_handle = LiveTrackHandle{std::move((*second_live)->publisher), rate};
  }
  const std::uint64_t fade = cue_fade_frames(rate);
  AuditionRenderer renderer{std::move(state),
                            CueState{std::move(cue->consumer), CueCursor{}, CueCursor{}, fade, fade}};
  // The shared block is taken from renderer because state was moved into it just above. The
  // controls are a separate member of parts and are still intact.
  AuditionReady ready{std::move(parts->controls), renderer.mixer.shared,
                      LiveTrackHandle{std::move(live->publisher), rate},
                      CueHandle{std::move(cue->publisher), rate}, std::move(second_handle)};
  // A failed send means nobody received the controls, so the renderer is abandoned too.
  if (!request.handoff.send(std::move(ready))) {
    return audition_failure(OutputError::stream("playback renderer factory never reported back"));
  }
  return renderer;
}

}  // namespace

std::expected<void, StreamStartError> report_renderer_progress(const ReportSender& sender,
                                                               RendererProgress progress) {
  // An empty sender and one that returns false are treated alike, as a starter that has stopped
  // waiting.
  if (!sender || !sender(progress)) {
    return std::unexpected(StreamStartError::stream("output startup is no longer being awaited"));
  }
  return {};
}

std::uint64_t audition_start_frame(double start_seconds, std::uint32_t rate) noexcept {
  // NaN must be caught first, because std::max with NaN as its first argument returns NaN.
  if (std::isnan(start_seconds)) return 0;
  // Negative times start at frame 0, and 1.5 s at 44100 Hz gives 66150. A start past the end is
  // pulled back later by build_mixer_state.
  const double frames = std::round(std::max(start_seconds, 0.0) * static_cast<double>(rate));
  return pcm_core::saturate_cast<std::uint64_t>(frames);
}

std::expected<AuditionRenderer, RendererFactoryError> build_audition_renderer(
    const ReportSender& report, AuditionRendererRequest request) {
  if (auto sent = report_renderer_progress(report, RendererProgress::Preparing); !sent) {
    return std::unexpected(RendererFactoryError(std::move(sent.error())));
  }
  AuditionResult result = build_audition(request);
  // The request's remaining parts (sources, the handoff's sending end) go before the
  // closing report, so the starter never sees them outlive the factory.
  { AuditionRendererRequest spent = std::move(request); }
  // Prepared means the work is over, not that it succeeded: it is sent for a failed result too. If
  // this report fails, even a good renderer is discarded and the reporting error is returned.
  if (auto sent = report_renderer_progress(report, RendererProgress::Prepared); !sent) {
    return std::unexpected(RendererFactoryError(std::move(sent.error())));
  }
  return result;
}

std::expected<MixerState, StreamStartError> build_player_renderer(const ReportSender& report,
                                                                  TrackRendererRequest request) {
  if (auto sent = report_renderer_progress(report, RendererProgress::Preparing); !sent) {
    return std::unexpected(std::move(sent.error()));
  }
  const std::uint32_t rate = request.output.sample_rate;
  // Starts out as success and is overwritten only if preparing the tracks fails.
  std::expected<void, OutputError> outcome;
  std::vector<PlayerTrack> tracks;
  auto prepared = prepare_player_tracks(std::move(request.tracks), rate);
  if (prepared) {
    tracks = std::move(*prepared);
  } else {
    outcome = std::unexpected(std::move(prepared.error().error));
    // These are the tracks before the failing one, possibly none. Being the front of the list,
    // they still line up with the command's gains by index.
    tracks = std::move(prepared.error().built);
  }
  MixerParts parts = build_mixer_state(rate, std::move(tracks), request.initial, request.start_frames);
  if (!outcome) {
    // The mixer was built from this same command, so replaying it with playing cleared changes
    // only whether it runs.
    TransportCommand silent = request.initial;
    silent.playing = 0;
    apply_transport_command(parts.state, silent);
  }
  // The shared block is copied rather than moved because the returned state needs it as well.
  request.handoff.send(TrackRendererReady{std::move(parts.controls), std::move(outcome),
                                          parts.state.shared, parts.state.length});
  { TrackRendererRequest spent = std::move(request); }
  if (auto sent = report_renderer_progress(report, RendererProgress::Prepared); !sent) {
    return std::unexpected(std::move(sent.error()));
  }
  // A member of a local is not moved implicitly on return, so std::move is needed to avoid a copy.
  return std::move(parts.state);
}

}  // namespace playback_core
