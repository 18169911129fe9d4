/*
 * Plans which source frames a clip render needs, renders that window, and cuts or rebuilds windows
 * from audio that is already rendered. plan_clip_window maps a request onto the clip's render
 * timeline and, when the time map is not the identity, adds the stretch plan and the source range
 * it reads. The resulting ClipWindow goes to render_window_direct together with PCM prepared for
 * that source range; stretching runs first and resampling second. The slicing and region functions
 * work later, on finished buffers. Ranges are unsigned frame pairs with an exclusive end, so their
 * order is checked before bounds are subtracted or used for cutting.
 */
#include "merrow-engine/service/render/window.hpp"

#include <string>

#include "pcm-core/regions.hpp"
#include "resample-core/stretch/stretch_signal.hpp"
#include "resample-core/stretch/wsola_stretch.hpp"

namespace merrow_engine {

// Equal bounds pass, so an empty window is valid here. Only start > end is refused, because a
// later unsigned end - start would wrap to a huge length.
std::expected<void, EngineError> check_ordered_window(std::uint64_t start, std::uint64_t end) {
  // Windows are built in order; a reversed one means the code that built it is broken, and
  // the render stops with an error instead of taking the program down.
  if (start <= end) return {};
  return std::unexpected(EngineError::invalid_input(std::string(kOrderedClipWindowText)));
}

// At equal rates the request is copied as it stands: 100..300 gives render 100..300 and 200
// requested frames. At different rates the render range is the clamped input range of the
// resampling plan, counted in clip frames rather than request frames.
std::expected<ClipWindow, EngineError> map_window_request(std::uint32_t clip_rate,
                                                          const resample_core::TimeMap& map,
                                                          const WindowRequest& request) {
  ClipWindow window;
  if (request.rate == clip_rate) {
    if (auto ordered = check_ordered_window(request.start, request.end); !ordered) {
      return std::unexpected(std::move(ordered.error()));
    }
    window.render_start = request.start;
    window.render_end = request.end;
  } else {
    // The resampler's source is the clip's render timeline, its output the request clock.
    auto plan = resample_core::rescale_window_to_rate(clip_rate,
                                                      resample_core::time_map_render_end(map),
                                                      request.rate, request.start, request.end);
    if (!plan) return std::unexpected(EngineError::from(resample_core::ResampleWindowError(plan.error())));
    window.render_start = plan->clamped_input_start;
    window.render_end = plan->clamped_input_end;
    if (auto ordered = check_ordered_window(window.render_start, window.render_end); !ordered) {
      return std::unexpected(std::move(ordered.error()));
    }
    // Keeping the plan on the window is what tells render_window_direct to resample. It stays
    // unset when the rates match.
    window.resampling = *plan;
  }
  // Without stretching, the source is read at the same frames that are rendered.
  // plan_window_stretch overwrites this pair when the time map bends the timeline.
  window.source_start = window.render_start;
  window.source_end = window.render_end;
  // Counted at the request's rate, so after a rate change it can differ from render_end -
  // render_start.
  window.requested_frames = request.end - request.start;
  return window;
}

// Works out the stretch for the render range that map_window_request has already set, so it must
// run after it. The window is written only once every check has passed; a failed or cancelled call
// leaves it as it was.
std::expected<void, EngineError> plan_window_stretch(ClipWindow& window, std::uint32_t clip_rate,
                                                     const resample_core::TimeMap& map,
                                                     const resample_core::AttackList& attacks,
                                                     const sync_core::CancelToken& cancel) {
  auto settings = resample_core::stretch_fade_curve(clip_rate);
  if (!settings) return std::unexpected(EngineError::from(settings.error()));
  // The attack list and the stretch settings must share one sample rate, because both are used
  // together on the same frame positions. A mismatch ends the plan before any stretch work starts.
  if (attacks.sample_rate != settings->sample_rate) {
    return std::unexpected(
        EngineError::from(resample_core::StretchError::of(resample_core::StretchErrorKind::SourceFormat)));
  }
  if (is_cancelled(cancel)) {
    return std::unexpected(
        EngineError::from(resample_core::StretchError::of(resample_core::StretchErrorKind::Cancelled)));
  }
  auto stop = [&cancel] { return is_cancelled(cancel); };
  auto stretched = resample_core::render_stretch_window(attacks, map, window.render_start,
                                                        window.render_end, *settings, stop);
  if (!stretched) return std::unexpected(EngineError::from(stretched.error()));
  // The support range becomes the new source range, so it has to meet the same ordering rule as a
  // requested window.
  if (auto ordered = check_ordered_window(stretched->support_start, stretched->support_end);
      !ordered) {
    return ordered;
  }
  // From here on the source range and the render range may differ. The PCM handed to
  // render_window_direct must begin at source_start, since that is the origin given to its signal
  // view.
  window.source_start = stretched->support_start;
  window.source_end = stretched->support_end;
  // Both stretch fields are set together, because render_window_direct treats the window as
  // unstretched if either one is absent.
  window.stretch = std::move(*settings);
  window.stretched = std::move(*stretched);
  return {};
}

// An identity map returns right after the mapping step, so attacks are required only when there is
// real stretching to plan.
std::expected<ClipWindow, EngineError> plan_clip_window(std::uint32_t clip_rate,
                                                        const resample_core::TimeMap& map,
                                                        const WindowRequest& request,
                                                        const StretchSource& stretch_source,
                                                        const sync_core::CancelToken& cancel) {
  auto window = map_window_request(clip_rate, map, request);
  if (!window) return window;
  if (resample_core::time_map_is_identity(map)) return window;
  if (!stretch_source.attacks) {
    return std::unexpected(
        EngineError::from(resample_core::StretchError::of(resample_core::StretchErrorKind::SourceFormat)));
  }
  if (auto planned = plan_window_stretch(*window, clip_rate, map, *stretch_source.attacks, cancel);
      !planned) {
    return std::unexpected(std::move(planned.error()));
  }
  // The mark only rises: with 5000 stored, a window ending at source frame 4800 leaves it alone
  // and one ending at 5200 sets it to 5200. Identity maps return earlier and never touch it, and a
  // null pointer means the caller does not track it.
  if (stretch_source.high_water != nullptr && *stretch_source.high_water < window->source_end) {
    *stretch_source.high_water = window->source_end;
  }
  return window;
}

namespace {

// Gives one view of both alternatives without copying. The reference lives no longer than
// `prepared`, and a shared pointer must be non-null, which render_window_direct checks before
// calling.
const pcm_core::AudioBuffer& prepared_ref(const PreparedPcm& prepared) {
  if (const auto* owned = std::get_if<pcm_core::AudioBuffer>(&prepared)) return *owned;
  return *std::get<1>(prepared);
}

// An owned buffer is moved out, so `prepared` must not be read afterwards.
pcm_core::AudioBuffer take_owned(PreparedPcm&& prepared) {
  if (auto* owned = std::get_if<pcm_core::AudioBuffer>(&prepared)) return std::move(*owned);
  return *std::get<1>(prepared);  // a shared buffer is never handed out: copy it
}

// Stretched output in grain blocks: about a quarter second per piece at the clip rate.
std::uint64_t stretch_block_length(const resample_core::WsolaSettings& settings) {
  // The block is a whole number of hops: a hop of 480 gives 11520 frames, which is 0.24 seconds at
  // 48000 Hz.
  return settings.hop == 0 ? 0 : settings.hop * 24;
}

}  // namespace

// Takes the window from plan_clip_window and PCM whose first frame is window.source_start. The
// four cases follow from the optional fields: pass through, resample only, stretch only, or
// stretch and then resample.
std::expected<pcm_core::AudioBuffer, EngineError> render_window_direct(
    const ClipWindow& window, PreparedPcm prepared, const resample_core::TimeMap& map,
    RenderPool& pool, const sync_core::CancelToken& cancel) {
  (void)map;  // the plan already holds what the map said; kept for the caller's symmetry
  if (is_cancelled(cancel)) return std::unexpected(EngineError::cancelled());
  // A null shared buffer has to be caught here, because prepared_ref and take_owned both
  // dereference it without looking.
  if (const auto* shared = std::get_if<1>(&prepared); shared != nullptr && !*shared) {
    return std::unexpected(EngineError::from(pcm_core::PcmError{pcm_core::PcmErrorKind::InvalidFormat}));
  }
  // With neither stretch nor resampling the prepared audio is the result. Nothing is trimmed, so
  // it must already hold exactly the window's frames.
  if (!window.stretch || !window.stretched) {
    if (!window.resampling) return take_owned(std::move(prepared));
    auto out = resample_core::resample_window(*window.resampling, prepared_ref(prepared),
                                              window.render_start, cancel);
    if (!out) return std::unexpected(EngineError::from(out.error()));
    return std::move(*out);
  }
  const auto& settings = *window.stretch;
  const auto& stretched = *window.stretched;
  // This borrows from the by-value parameter, which stays alive until the function returns and so
  // outlasts the block rendering below.
  const pcm_core::AudioBuffer& source_pcm = prepared_ref(prepared);
  auto view = resample_core::make_signal_view(source_pcm, settings.sample_rate, window.source_start);
  if (!view) return std::unexpected(EngineError::from(view.error()));
  auto selection = resample_core::stored_output_selection(stretched);
  if (!selection) return std::unexpected(EngineError::from(selection.error()));
  const resample_core::SignalView signal = *view;
  BlockDriver driver;
  driver.block_length = stretch_block_length(settings);
  driver.channels = source_pcm.channel_count();
  // The closure holds the settings, pieces, selection and signal by reference, so it must not be
  // kept beyond this call. Each block is rendered from the same read-only inputs and depends only
  // on its own s and e.
  driver.render = [&](std::uint64_t s, std::uint64_t e)
      -> std::expected<pcm_core::AudioBuffer, EngineError> {
    // A block must lie inside the selection that the stretch plan stored. An empty block, with s
    // equal to e, passes.
    if (s < selection->start || e > selection->end || s > e) {
      return std::unexpected(EngineError::from(
          resample_core::StretchError::of(resample_core::StretchErrorKind::RenderRange)));
    }
    auto stop = [&cancel] { return is_cancelled(cancel); };
    auto block = resample_core::render_wsola_span(settings, stretched.pieces, s, e, signal, stop);
    if (!block) return std::unexpected(EngineError::from(block.error()));
    return std::move(*block);
  };
  // Blocks cover the render range on the clip's own clock; the request's rate plays no part yet.
  auto stretched_pcm = render_blocks(pool, driver, window.render_start, window.render_end, cancel);
  if (!stretched_pcm) return stretched_pcm;
  if (!window.resampling) return stretched_pcm;
  // The resampling plan takes the render timeline as its input, so it must be fed the stretched
  // audio, whose first frame is render_start, and not the source PCM.
  auto out = resample_core::resample_window(*window.resampling, *stretched_pcm,
                                            window.render_start, cancel);
  if (!out) return std::unexpected(EngineError::from(out.error()));
  return std::move(*out);
}

// Turns timeline frames into offsets inside a buffer that begins at `origin`: 1200..1500 with
// origin 1000 becomes 200..500. A start before the origin is refused because the subtraction would
// wrap. The buffer's length is unknown here, so the upper bound is left to the caller.
std::expected<std::pair<std::uint64_t, std::uint64_t>, EngineError> relative_selection(
    std::uint64_t start, std::uint64_t end, std::uint64_t origin) {
  if (origin <= start && start <= end) return std::pair{start - origin, end - origin};
  return std::unexpected(EngineError::invalid_input(std::string(kSelectionPrecedesSourceText)));
}

// `origin` is the timeline frame of the first frame in `rendered`, while start and end are on that
// same timeline.
std::expected<std::shared_ptr<const pcm_core::AudioBuffer>, EngineError> slice_rendered_window(
    std::shared_ptr<const pcm_core::AudioBuffer> rendered, std::uint64_t origin,
    std::uint64_t start, std::uint64_t end) {
  auto selection = relative_selection(start, end, origin);
  if (!selection) return std::unexpected(std::move(selection.error()));
  if (!rendered) return std::unexpected(EngineError::from(pcm_core::PcmError{pcm_core::PcmErrorKind::InvalidFormat}));
  // A selection that covers the whole buffer returns the same shared pointer, so no samples are
  // copied; any other selection gets a new buffer.
  if (selection->first == 0 && selection->second == rendered->frames()) return rendered;
  auto cut = pcm_core::pcm_region(*rendered, selection->first, selection->second);
  if (!cut) return std::unexpected(EngineError::from(cut.error()));
  return std::make_shared<const pcm_core::AudioBuffer>(std::move(*cut));
}

// Reuses the cached part of a request and prepares only what is missing on either side. For a
// request of 0..1000 and a cache of 200..700 it prepares 0..200, takes the cache whole, prepares
// 700..1000 and joins the three in time order. The cached PCM must hold exactly the frames
// cached.start..cached.end.
std::expected<pcm_core::AudioBuffer, EngineError> render_window_region(
    std::uint64_t start, std::uint64_t end, const CachedWindow& cached,
    const PrepareRange& prepare) {
  if (auto ordered = check_ordered_window(start, end); !ordered) {
    return std::unexpected(std::move(ordered.error()));
  }
  const std::uint64_t overlap_start = std::max(start, cached.start);
  const std::uint64_t overlap_end = std::min(end, cached.end);
  // Ranges that merely touch have no overlap, and an empty request has none either. Both go to
  // `prepare` in full, as does an entry without PCM.
  if (overlap_start >= overlap_end || !cached.pcm) return prepare(start, end);

  std::vector<pcm_core::PcmPiece> pieces;
  pieces.reserve(3);
  if (start < cached.start) {
    auto head = prepare(start, cached.start);
    if (!head) return head;
    pieces.emplace_back(std::move(*head));
  }
  // The cache reaches past the request on at least one side, so only the overlap is cut out. For a
  // request of 300..1000 and a cache of 200..700 the overlap 300..700 becomes offsets 100..500.
  if (cached.start < start || end < cached.end) {
    auto middle = relative_selection(overlap_start, overlap_end, cached.start);
    if (!middle) return std::unexpected(std::move(middle.error()));
    auto cut = pcm_core::pcm_region(*cached.pcm, middle->first, middle->second);
    if (!cut) return std::unexpected(EngineError::from(cut.error()));
    pieces.emplace_back(std::move(*cut));
  } else {
    pieces.emplace_back(*cached.pcm);  // borrowed: copied once by the join
  }
  if (cached.end < end) {
    auto tail = prepare(cached.end, end);
    if (!tail) return tail;
    pieces.emplace_back(std::move(*tail));
  }
  auto joined = pcm_core::region_edit_apply(std::move(pieces));
  if (!joined) return std::unexpected(EngineError::from(joined.error()));
  return std::move(*joined);
}

// Each pair is checked on its own and the list comes back unchanged. Overlaps and the order
// between pairs are not examined; the first reversed pair ends the check with its error.
std::expected<std::vector<std::pair<std::uint64_t, std::uint64_t>>, EngineError>
ordered_window_ranges(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges) {
  for (const auto& [s, e] : ranges) {
    if (auto ordered = check_ordered_window(s, e); !ordered) {
      return std::unexpected(std::move(ordered.error()));
    }
  }
  return ranges;
}

}  // namespace merrow_engine
