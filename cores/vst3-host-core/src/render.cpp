// Rendering through a prepared instance: the chunk loop, the process context, the stereo
// entry points, the offline bounce and the capture of a replacement source.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "vst3-abi/vst3_abi.hpp"
#include "vst3-host-core/host_events.hpp"
#include "vst3-host-core/hosted_plugin.hpp"
#include "vst3-host-core/module_registry.hpp"

namespace vst3_host_core {

namespace {

// Restart requests that invalidate an offline render: status_check refuses to go on once one is
// raised, and the guard in bounce_offline tests the same bits. A realtime instance ignores them in
// status_check and relies on the io generation alone.
constexpr std::uint32_t kRestartMask =
    static_cast<std::uint32_t>(vst3_abi::kReloadComponent | vst3_abi::kIoChanged | vst3_abi::kLatencyChanged);

bool usable_rate(double r) { return std::isfinite(r) && r > 0.0; }

// Asks the callback for the clock of the chunk at offset and validates it before any plug-in sees
// it. The callback may cover fewer frames than asked, which shortens the chunk: with offset 1024
// and length 512, a clock of 200 frames makes the chunk end at 1224. Covering more than length is
// an error of its own, and an error from the callback is passed on unchanged.
std::expected<ChunkClock, HostError> callback_chunk(const ClockCallback& cb, std::size_t offset,
                                                    std::size_t length) {
  auto clock = cb(offset, length);
  if (!clock) return clock;
  if (clock->frames > length)
    return std::unexpected(
        HostError::with_counts(HostErrorKind::ClockFrameOverrun, clock->frames, offset, length));
  const ChunkClock& c = *clock;
  bool ok = std::isfinite(c.position_quarters) && c.numerator > 0 && c.denominator > 0 &&
            std::isfinite(c.tempo) && c.tempo > 0.0;
  // The bar start may equal the current position but not lie after it.
  if (ok && c.bar_position)
    ok = std::isfinite(*c.bar_position) && *c.bar_position <= c.position_quarters;
  // An empty or reversed cycle is refused, so process_chunk can mark the cycle valid and active
  // without testing it again.
  if (ok && c.cycle)
    ok = std::isfinite(c.cycle->first) && std::isfinite(c.cycle->second) && c.cycle->first < c.cycle->second;
  // A clock that covers no frame would never let the render advance.
  if (!ok || c.frames == 0)
    return std::unexpected(HostError::with_counts(HostErrorKind::InvalidClockPosition, offset));
  return clock;
}

}  // namespace

// Derives the clock of one chunk from a transport that describes frame 0 of the render. It never
// fails: unusable values are replaced, so the result needs no check like the one in
// callback_chunk. At 120 quarters per minute and a rate of 48000, offset 24000 adds 2.0 * 0.5 = 1
// quarter.
ChunkClock fixed_chunk_clock(const Transport& transport, double instance_rate, std::size_t offset,
                             std::size_t length) noexcept {
  ChunkClock c;
  // NaN needs its own branch because std::clamp would hand it back unchanged; infinities are
  // caught by the clamp and become 20 or 400.
  c.tempo = std::isnan(transport.tempo) ? 120.0 : std::clamp(transport.tempo, 20.0, 400.0);
  c.numerator = std::max(transport.numerator, 1);
  c.denominator = std::max(transport.denominator, 1);
  c.playing = transport.playing;
  std::int64_t pos = transport.position_samples;
  // The offset is capped to the signed range and the sum saturates at INT64_MAX, as signed
  // overflow would be undefined. Since add is never negative, the subtraction in the test cannot
  // overflow, even for a negative position.
  const auto add = static_cast<std::int64_t>(std::min<std::size_t>(offset, INT64_MAX));
  c.position_samples = pos > INT64_MAX - add ? INT64_MAX : pos + add;
  // The instance rate wins over the transport's own. If neither is finite and positive, the rate
  // is 0 and the quarter position stays where the transport put it, which avoids a division by
  // zero.
  const double rate = usable_rate(instance_rate) ? instance_rate
                      : usable_rate(transport.sample_rate) ? transport.sample_rate
                                                           : 0.0;
  c.position_quarters = transport.position_quarters;
  if (rate > 0.0) c.position_quarters += (c.tempo / 60.0) * (static_cast<double>(offset) / rate);
  c.frames = length;
  return c;
}

// Decides whether the prepared instance may still process. It runs before the render starts and on
// both sides of each process call, because the plug-in can raise restart flags or change its buses
// at any of those points.
std::expected<void, HostError> HostedPlugin::status_check() const {
  const std::uint32_t flags = component_handler_restart_flags(handler_);
  if (config_.offline && (flags & kRestartMask) != 0)
    return std::unexpected(HostError::simple(HostErrorKind::BounceLayoutChanged));
  if (!processing_) return std::unexpected(HostError::simple(HostErrorKind::SharedProcessorUnavailable));
  // An unchanged generation means the buffers and bus records still match the plug-in. Otherwise
  // the error names what has to be prepared again, with event inputs reported ahead of event
  // outputs, and the audio layout as the remaining case.
  if (component_handler_io_generation(handler_) == prepared_io_generation_) return {};
  if (selection_) return std::unexpected(HostError::simple(HostErrorKind::EventInputsNeedPreparation));
  if (capture_ && capture_->captures_events())
    return std::unexpected(HostError::simple(HostErrorKind::EventOutputsNeedPreparation));
  return std::unexpected(HostError::simple(HostErrorKind::AudioLayoutNeedsPreparation));
}

// Checks that the first input and first output bus can carry the stereo pair (one or two channels
// each) and returns the channel count of the sidechain bus. A result of 0 with no error covers the
// instance without a sidechain bus.
std::expected<std::size_t, HostError> HostedPlugin::stereo_layout_check() const {
  if (!std::holds_alternative<InsertLayout>(config_.layout))
    return std::unexpected(HostError::simple(HostErrorKind::PlanarEntryPointRequired));
  if (component_handler_io_generation(handler_) != prepared_io_generation_)
    return std::unexpected(HostError::simple(HostErrorKind::AudioLayoutNeedsPreparation));
  auto pair_ok = [](const std::vector<Bus>& buses) {
    return !buses.empty() && (buses[0].channels.size() == 1 || buses[0].channels.size() == 2);
  };
  if (!pair_ok(inputs_) || !pair_ok(outputs_))
    return std::unexpected(HostError::simple(HostErrorKind::NoMainStereoPair));
  return sidechain_bus_ ? inputs_[*sidechain_bus_].channels.size() : 0;
}

// Convenience entry that renders in place over the shorter of the two spans, so frames beyond that
// length stay untouched. Unlike render_stereo_checked, it does not treat different lengths as an
// error.
std::expected<void, HostError> HostedPlugin::render_stereo(std::span<float> left, std::span<float> right,
                                                           std::span<const NoteEvent> notes,
                                                           std::span<const RoutedEvent> events,
                                                           ProcessClock clock) {
  if (!std::holds_alternative<InsertLayout>(config_.layout))
    return std::unexpected(HostError::simple(HostErrorKind::PlanarEntryPointRequired));
  const std::size_t n = std::min(left.size(), right.size());
  RenderRequest request;
  request.notes = notes;
  request.events = events;
  request.clock = std::move(clock);
  return render_block(n, request, left.first(n), right.first(n));
}

// Renders in place after strict size checks. A sidechain must match the bus width and the main
// length exactly, since assemble_buses later takes subspans of it without checking. check_layout
// matters only when there is no sidechain, because a sidechain forces the layout check anyway.
std::expected<void, HostError> HostedPlugin::render_stereo_checked(std::span<float> left,
                                                                   std::span<float> right,
                                                                   const RenderRequest& request,
                                                                   bool check_layout) {
  if (left.size() != right.size())
    return std::unexpected(
        HostError::with_counts(HostErrorKind::StereoInputLengthMismatch, left.size(), right.size()));
  if (request.sidechain) {
    auto expected = stereo_layout_check();
    if (!expected) return std::unexpected(expected.error());
    const StereoSidechain& sc = *request.sidechain;
    if (sc.channels() != *expected)
      return std::unexpected(
          HostError::with_counts(HostErrorKind::SidechainChannelCount, sc.channels(), *expected));
    // For the frame count errors, the first number is the sidechain channel at fault: 0 for left,
    // 1 for right.
    if (sc.left.size() != left.size())
      return std::unexpected(
          HostError::with_counts(HostErrorKind::SidechainFrameCount, 0, sc.left.size(), left.size()));
    if (sc.channels() == 2 && sc.right.size() != left.size())
      return std::unexpected(
          HostError::with_counts(HostErrorKind::SidechainFrameCount, 1, sc.right.size(), left.size()));
  } else if (check_layout) {
    if (auto r = stereo_layout_check(); !r) return std::unexpected(r.error());
  }
  if (!std::holds_alternative<InsertLayout>(config_.layout))
    return std::unexpected(HostError::simple(HostErrorKind::PlanarEntryPointRequired));
  return render_block(left.size(), request, left, right);
}

// Shared core of the stereo entry points. It validates the whole request, then cuts n frames into
// chunks and, for each one, fills the parameter and event lists, copies audio in, calls the
// plug-in and copies audio out. Output replaces the input chunk by chunk, so if a later chunk
// fails, the earlier ones have already been overwritten.
std::expected<void, HostError> HostedPlugin::render_block(std::size_t n, const RenderRequest& request,
                                                          std::span<float> left, std::span<float> right) {
  // Reset before the first check, so a refused render does not leave the previous block's captured
  // events looking current.
  if (capture_) capture_->reset();
  if (auto r = status_check(); !r) return r;
  if (auto r = check_automation(request.automation, n, kAutomationLaneLimit); !r) return r;
  if (auto r = check_event_input(request, n); !r) return r;
  if (auto r = map_controller_events(request, n); !r) return r;
  // An empty render still goes through the checks above but leaves the pending edits alone, so
  // they wait for a render that has a frame to carry them.
  if (n == 0) return {};
  static const std::vector<MappedChange> kNoChanges;
  const std::vector<MappedChange>& mapped = request.mapped != nullptr ? *request.mapped : kNoChanges;

  // Edits from the component handler move into the member queue, which never takes more than
  // kQueuedEditLimit in total. If the render fails before the first chunk merges them, they stay
  // there for the next one.
  edit_scratch_.clear();
  component_handler_try_take_edits(handler_, edit_scratch_, kQueuedEditLimit - queued_edits_.size());
  for (const PendingEdit& e : edit_scratch_) queued_edits_.push_back({e.value, e.id, 0});

  const auto* callback = std::get_if<ClockCallback>(&request.clock);
  NotePositionFn note_position;
  // With a callback clock, a note's musical position is looked up by asking for a single frame at
  // that note's offset. For other clocks the function stays empty.
  if (callback != nullptr)
    note_position = [callback](std::size_t p) -> std::expected<double, HostError> {
      auto c = (*callback)(p, 1);
      if (!c) return std::unexpected(c.error());
      return c->position_quarters;
    };
  const std::size_t queue_limit = parameter_changes_capacity(input_changes_);

  // The loop sits in a lambda so that an early return still reaches the clean-up of lists and
  // capture below it.
  auto result = [&]() -> std::expected<void, HostError> {
    for (std::size_t start = 0; start < n;) {
      // A chunk never exceeds the prepared block size, and automation or mapped changes can end it
      // sooner. With a prepared block of 512 and n = 1200, and nothing cutting in, the chunks are
      // 512, 512 and 176 frames.
      std::size_t end = start + std::min(prepared_block_, n - start);
      end = automation_chunk_end(request.automation, start, end);
      end = mapped_chunk_end(mapped, start, end);
      // The chunk rules always leave at least one frame; refuse rather than spin if not.
      if (end <= start) return std::unexpected(HostError::automation({}));

      ChunkClock clock;
      if (callback != nullptr) {
        auto c = callback_chunk(*callback, start, end - start);
        if (!c) return std::unexpected(c.error());
        clock = *c;
      } else if (const auto* fixed = std::get_if<Transport>(&request.clock)) {
        clock = fixed_chunk_clock(*fixed, prepared_rate_, start, end - start);
      } else {
        // Without a clock in the request, a default transport runs at the prepared rate.
        Transport standard;
        standard.sample_rate = prepared_rate_;
        clock = fixed_chunk_clock(standard, prepared_rate_, start, end - start);
      }
      // The callback may have shortened the chunk, so the end is settled here, before any queue is
      // filled. Filling with the earlier end would deliver changes that belong to the next chunk.
      end = start + clock.frames;

      clear_parameter_changes(input_changes_);
      if (auto r = add_automation_queues(input_changes_, request.automation, start, end); !r) return r;
      if (auto r = add_mapped_queues(input_changes_, mapped, start, end); !r) return r;
      // Pending edits go out with the first chunk only. Explicit automation of the same parameter
      // replaces an edit, and so does a mapped change at offset 0; a mapped change further on does
      // not, so the edit holds until then.
      if (start == 0) {
        for (const QueuedEdit& e : queued_edits_) {
          if (find_lane(request.automation, e.id) != nullptr) continue;
          if (const MappedChange* m = find_mapped(mapped, e.id); m != nullptr && m->offset == 0) continue;
          // Keeps the offset inside this chunk: with end = 64, an offset of 100 becomes 63 and a
          // negative one becomes 0.
          const auto at = std::min<std::int64_t>(std::max(e.offset, 0), static_cast<std::int64_t>(end - 1));
          merge_pending_edit(input_changes_, e.value, e.id, static_cast<std::int32_t>(at), queue_limit);
        }
        queued_edits_.clear();
      }
      if (auto r = add_note_events(input_events_, request.notes, n, start, end, note_position); !r) return r;
      // Mapped changes were worked out from the mapping taken at preparation. If the plug-in has
      // since announced a new one, they could reach the wrong parameters, so the render stops
      // before processing.
      if (mapping_ && mapping_->generation != component_handler_midi_generation(handler_))
        return std::unexpected(HostError::simple(HostErrorKind::MidiMappingChanged));
      if (!request.events.empty())
        if (auto r = add_routed_events(input_events_, request.events, start, end); !r) return r;

      assemble_buses(left, right, request.sidechain, start, end - start);
      if (auto r = process_chunk(start, end, clock); !r) return r;
      read_back(left, right, start, end - start);
      if (!request.events.empty()) clear_event_list(input_events_);
      // Tested again because the plug-in may change its mapping during process. This chunk's audio
      // has already been read back by then.
      if (mapping_ && mapping_->generation != component_handler_midi_generation(handler_))
        return std::unexpected(HostError::simple(HostErrorKind::MidiMappingChanged));
      start = end;
    }
    return {};
  }();
  clear_event_list(input_events_);
  clear_parameter_changes(input_changes_);
  // Captured output is completed only for a render that succeeded in full, with n as the length of
  // the whole block rather than of the last chunk. If completing it fails, that error becomes the
  // result of the render.
  if (capture_) {
    if (!result) capture_->reset();
    else if (auto r = capture_->end_chunk(n); !r) return r;
  }
  return result;
}

// Loads the bus buffers for one chunk and rebuilds the records handed to the plug-in. Buses
// without a source are zeroed, since the buffers are reused and would otherwise still hold an
// earlier chunk.
void HostedPlugin::assemble_buses(std::span<const float> left, std::span<const float> right,
                                  const std::optional<StereoSidechain>& sidechain, std::size_t start,
                                  std::size_t frames) {
  auto fill_pair = [&](Bus& bus, std::span<const float> l, std::span<const float> r) {
    const std::size_t channels = bus.channels.size();
    if (channels == 0) return;
    // A mono bus gets the average of both sides, so 0.5 and 0.25 become 0.375, and two full-scale
    // inputs stay at full scale.
    if (channels == 1) {
      for (std::size_t i = 0; i < frames; ++i) bus.channels[0][i] = (l[i] + r[i]) * 0.5f;
      return;
    }
    std::copy_n(l.begin(), frames, bus.channels[0].begin());
    std::copy_n(r.begin(), frames, bus.channels[1].begin());
    for (std::size_t ch = 2; ch < channels; ++ch) std::fill_n(bus.channels[ch].begin(), frames, 0.0f);
  };
  auto zero = [&](Bus& bus) {
    for (auto& ch : bus.channels) std::fill_n(ch.begin(), frames, 0.0f);
  };
  const auto main_l = left.subspan(start, frames), main_r = right.subspan(start, frames);
  for (std::size_t b = 0; b < inputs_.size(); ++b) {
    if (b == 0) {
      fill_pair(inputs_[b], main_l, main_r);
    } else if (sidechain_bus_ && b == *sidechain_bus_ && sidechain) {
      const auto sl = sidechain->left.subspan(start, frames);
      if (sidechain->channels() == 2) {
        fill_pair(inputs_[b], sl, sidechain->right.subspan(start, frames));
      } else {
        // A mono sidechain goes to the first channel alone. Zeroing the bus first keeps old
        // samples out of its other channels.
        zero(inputs_[b]);
        if (!inputs_[b].channels.empty()) std::copy_n(sl.begin(), frames, inputs_[b].channels[0].begin());
      }
    } else {
      zero(inputs_[b]);
    }
  }
  for (std::size_t b = 0; b < outputs_.size(); ++b) {
    // The main output starts out holding the input, so a plug-in that leaves its output buffer
    // untouched passes the signal through instead of replaying an old chunk.
    if (b == 0) fill_pair(outputs_[b], main_l, main_r);
    else zero(outputs_[b]);
  }
  // One flat array holds the input records first and the output records right behind them.
  // process_chunk finds the outputs by adding inputs_.size(), so both functions must keep this
  // order.
  auto* records = reinterpret_cast<vst3_abi::AudioBusBuffers*>(bus_records_.data());
  std::size_t k = 0;
  for (auto* buses : {&inputs_, &outputs_}) {
    for (std::size_t b = 0; b < buses->size(); ++b, ++k) {
      Bus& bus = (*buses)[b];
      const std::size_t channels = bus.channels.size();
      // One silence bit per channel: two channels give (1 << 2) - 1 = 3. From 64 channels on, all
      // bits are set directly, because shifting a 64-bit value by 64 is undefined.
      const std::uint64_t all = channels >= 64 ? ~0ull : (1ull << channels) - 1;
      bool silent = !bus.active;
      // A sidechain bus that got no signal in this request is flagged silent, matching the zeros
      // written to it above.
      if (buses == &inputs_ && sidechain_bus_ && b == *sidechain_bus_ && !sidechain) silent = true;
      // Records are reset for each chunk, as a plug-in may have changed the silence flags of its
      // outputs in the last call.
      records[k] = {};
      records[k].numChannels = static_cast<std::int32_t>(channels);
      records[k].silenceFlags = silent ? all : 0;
      records[k].channelBuffers32 = bus.pointers.data();
    }
  }
}

// Copies the main output over the caller's spans. A mono output feeds both sides, and NaN or
// infinite samples become 0 so they cannot spread to whatever follows. Without a main output
// channel the caller's audio stays as it was.
void HostedPlugin::read_back(std::span<float> left, std::span<float> right, std::size_t start,
                             std::size_t frames) const {
  if (outputs_.empty() || outputs_[0].channels.empty()) return;
  const auto& out = outputs_[0].channels;
  for (std::size_t i = 0; i < frames; ++i) {
    float l = out[0][i];
    float r = out.size() > 1 ? out[1][i] : l;
    left[start + i] = std::isfinite(l) ? l : 0.0f;
    right[start + i] = std::isfinite(r) ? r : 0.0f;
  }
}

// Makes one process call from the state that render_block and assemble_buses have set up, so the
// buses and input lists must be filled before it runs. Any status other than kResultOk is an
// error.
std::expected<void, HostError> HostedPlugin::process_chunk(std::size_t start, std::size_t end,
                                                           const ChunkClock& clock) {
  if (auto r = status_check(); !r) return r;
  vst3_abi::ProcessContext context{};
  // Tempo, time signature and musical position are filled for every clock. The optional fields
  // below set their valid bit only when the clock has them, so the plug-in is not told to read a
  // zero as a real value.
  context.state = vst3_abi::kTempoValid | vst3_abi::kTimeSigValid | vst3_abi::kProjectTimeMusicValid;
  if (clock.playing) context.state |= vst3_abi::kPlaying;
  if (clock.bar_position) {
    context.state |= vst3_abi::kBarPositionValid;
    context.barPositionMusic = *clock.bar_position;
  }
  if (clock.cycle) {
    context.state |= vst3_abi::kCycleValid | vst3_abi::kCycleActive;
    context.cycleStartMusic = clock.cycle->first;
    context.cycleEndMusic = clock.cycle->second;
  }
  if (clock.continuous_samples) {
    context.state |= vst3_abi::kContTimeValid;
    context.continousTimeSamples = *clock.continuous_samples;
  }
  context.sampleRate = prepared_rate_;
  context.projectTimeSamples = clock.position_samples;
  context.projectTimeMusic = clock.position_quarters;
  context.tempo = clock.tempo;
  context.timeSigNumerator = clock.numerator;
  context.timeSigDenominator = clock.denominator;

  auto* records = reinterpret_cast<vst3_abi::AudioBusBuffers*>(bus_records_.data());
  vst3_abi::ProcessData data{};
  data.processMode = config_.offline ? vst3_abi::kOffline : vst3_abi::kRealtime;
  data.symbolicSampleSize = vst3_abi::kSample32;
  data.numSamples = static_cast<std::int32_t>(end - start);
  data.numInputs = static_cast<std::int32_t>(inputs_.size());
  data.numOutputs = static_cast<std::int32_t>(outputs_.size());
  data.inputs = inputs_.empty() ? nullptr : records;
  data.outputs = outputs_.empty() ? nullptr : records + inputs_.size();
  data.inputParameterChanges = static_cast<vst3_abi::IParameterChanges*>(changes_for_process(input_changes_));
  data.inputEvents = static_cast<vst3_abi::IEventList*>(events_for_process(input_events_));
  // Plug-ins may count on an output list being there (some assert it on every block): where
  // nothing captures parameters they get an empty one that takes no queue, made with the
  // instance, so nothing is allocated here.
  data.outputParameterChanges = static_cast<vst3_abi::IParameterChanges*>(output_changes_);
  // With capture on, the event output is supplied for this range of the block. Parameter output is
  // replaced only if the capture offers an object for it; otherwise the empty list set above
  // stays.
  if (capture_) {
    auto objects = capture_->begin_chunk(start, end - start);
    if (!objects) return std::unexpected(objects.error());
    data.outputEvents = static_cast<vst3_abi::IEventList*>(objects->events);
    if (objects->parameters != nullptr)
      data.outputParameterChanges = static_cast<vst3_abi::IParameterChanges*>(objects->parameters);
  }
  // The context and the process data live on this stack frame, so the pointers in them are valid
  // only during the call.
  data.processContext = &context;
  vst3_abi::tresult status = vst3_abi::table_of<vst3_abi::IAudioProcessorVtbl>(processor_).process(processor_, &data);
  if (status != vst3_abi::kResultOk) return std::unexpected(HostError::abi_call("IAudioProcessor::process", status));
  // A restart or bus change raised inside process turns this chunk into an error before read_back
  // uses its output.
  return status_check();
}

// Renders the input, then feeds silence for latency plus tail, and drops the first latency frames
// so the result lines up with the input. With 1000 input frames, latency 100 and a tail of 50, the
// first pass keeps 900 frames and 150 silent ones follow, giving 1050. A latency or layout change
// along the way ends the bounce, because the trimming depends on both staying fixed.
std::expected<BounceResult, HostError> HostedPlugin::bounce_offline(std::vector<float> left,
                                                                    std::vector<float> right,
                                                                    const RenderRequest& request,
                                                                    std::size_t max_tail) {
  if (!config_.offline) return std::unexpected(HostError::simple(HostErrorKind::OfflineModeRequired));
  if (auto r = stereo_layout_check(); !r) return std::unexpected(r.error());
  if (left.size() != right.size())
    return std::unexpected(
        HostError::with_counts(HostErrorKind::StereoInputLengthMismatch, left.size(), right.size()));
  auto refreshed = refresh_after_restart();
  if (!refreshed) return std::unexpected(refreshed.error());
  const std::uint32_t latency = *refreshed;
  const auto& a = vst3_abi::table_of<vst3_abi::IAudioProcessorVtbl>(processor_);
  const std::size_t length = left.size();
  BounceResult result;
  result.latency = latency;
  // An empty input still has its request checked and its tail reported, but no tail is rendered.
  // The kinds are 0 for no tail, 1 for a finite one and 2 for an infinite one.
  if (length == 0) {
    if (auto r = render_stereo_checked(left, right, request, false); !r) return std::unexpected(r.error());
    result.reported_tail = a.getTailSamples(processor_);
    result.tail_kind = result.reported_tail == 0 ? 0 : result.reported_tail == vst3_abi::kInfiniteTail ? 2 : 1;
    return result;
  }
  // The latency is compared as well as the flags, so a plug-in that changes it without announcing
  // a restart is caught too.
  auto guard = [&]() -> std::expected<void, HostError> {
    if ((component_handler_restart_flags(handler_) & kRestartMask) != 0 ||
        a.getLatencySamples(processor_) != latency)
      return std::unexpected(HostError::simple(HostErrorKind::BounceLayoutChanged));
    return {};
  };
  if (auto g = guard(); !g) return std::unexpected(g.error());
  // Earlier renders leave nothing behind.
  if (vst3_abi::tresult r = a.setProcessing(processor_, 0);
      r != vst3_abi::kResultOk && r != vst3_abi::kNotImplemented) {
    deactivate();
    return std::unexpected(HostError::abi_call("setProcessing(0)", r));
  }
  processing_ = false;
  if (vst3_abi::tresult r = a.setProcessing(processor_, 1);
      r != vst3_abi::kResultOk && r != vst3_abi::kNotImplemented) {
    deactivate();
    return std::unexpected(HostError::abi_call("setProcessing(1)", r));
  }
  processing_ = true;
  if (auto g = guard(); !g) return std::unexpected(g.error());
  RenderRequest main = request;
  main.sidechain.reset();
  if (auto done = render_stereo_checked(left, right, main, false); !done) return std::unexpected(done.error());
  if (auto g = guard(); !g) return std::unexpected(g.error());

  // The tail is read after the main render. max_tail limits a finite tail and stands in as the
  // length of an infinite one.
  result.reported_tail = a.getTailSamples(processor_);
  if (result.reported_tail == 0) {
    result.tail_kind = 0;
  } else if (result.reported_tail == vst3_abi::kInfiniteTail) {
    result.tail_kind = 2;
    result.tail_frames = max_tail;
  } else {
    result.tail_kind = 1;
    result.tail_frames = std::min<std::size_t>(result.reported_tail, max_tail);
  }
  std::size_t total = 0, grown = 0;
  // Both sums are checked before use, as a wrapped total would yield a far too short bounce.
  if (__builtin_add_overflow(std::size_t{latency}, result.tail_frames, &total) ||
      __builtin_add_overflow(length, total, &grown))
    return std::unexpected(HostError::simple(HostErrorKind::BounceCapacity));
  // If the latency exceeds the input length, the whole first pass is dropped here and the loop
  // below skips the rest.
  const std::size_t skip_front = std::min<std::size_t>(length, latency);
  left.erase(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(skip_front));
  right.erase(right.begin(), right.begin() + static_cast<std::ptrdiff_t>(skip_front));
  try {
    // length + tail_frames is the exact final size, so the inserts in the loop need no further
    // allocation.
    left.reserve(length + result.tail_frames);
    right.reserve(length + result.tail_frames);
  } catch (const std::exception&) {
    return std::unexpected(HostError::simple(HostErrorKind::BounceCapacity));
  }
  const std::size_t chunk = std::min(prepared_block_, total);
  std::vector<float> scratch_l(chunk), scratch_r(chunk);
  for (std::size_t position = length, remaining = total; remaining > 0;) {
    const std::size_t m = std::min(chunk, remaining);
    std::fill_n(scratch_l.begin(), m, 0.0f);
    std::fill_n(scratch_r.begin(), m, 0.0f);
    // A fresh request carries no notes, events or automation, so the plug-in just rings out on
    // silence.
    RenderRequest tail;
    if (const auto* cb = std::get_if<ClockCallback>(&request.clock)) {
      // Each tail render counts its offsets from 0, so position is added to keep the callback on
      // the timeline of the main render.
      tail.clock = ClockCallback([cb, position](std::size_t o, std::size_t len) { return (*cb)(position + o, len); });
    } else {
      Transport t;
      if (const auto* fixed = std::get_if<Transport>(&request.clock)) t = *fixed;
      else t.sample_rate = 48000.0;
      // Moves the transport to the start of this tail chunk. render_block adds only the offset
      // within the chunk, so without this step each chunk would fall back to the original start
      // position.
      const ChunkClock c = fixed_chunk_clock(t, prepared_rate_, position, m);
      t.tempo = c.tempo;
      t.position_samples = c.position_samples;
      t.position_quarters = c.position_quarters;
      tail.clock = t;
    }
    if (auto done = render_stereo_checked(std::span(scratch_l).first(m), std::span(scratch_r).first(m), tail, false);
        !done)
      return std::unexpected(done.error());
    if (auto g = guard(); !g) return std::unexpected(g.error());
    // Latency frames left over from a short input: with length 1000, latency 1500 and chunks of
    // 512, the first tail chunk skips 500 frames and keeps 12, and later chunks are kept whole.
    const std::size_t skip = position >= latency ? 0 : std::min(m, std::size_t{latency} - position);
    left.insert(left.end(), scratch_l.begin() + static_cast<std::ptrdiff_t>(skip),
                scratch_l.begin() + static_cast<std::ptrdiff_t>(m));
    right.insert(right.end(), scratch_r.begin() + static_cast<std::ptrdiff_t>(skip),
                 scratch_r.begin() + static_cast<std::ptrdiff_t>(m));
    remaining -= m;
    position += m;
  }
  result.left = std::move(left);
  result.right = std::move(right);
  return result;
}

// Returns the capture's last completed block stamped with the prepared rate, so its frame offsets
// can be turned into time. After a failed render the capture has been reset.
std::expected<CompletedEventBlock, HostError> HostedPlugin::completed_event_block() const {
  if (!capture_) return std::unexpected(HostError::simple(HostErrorKind::NoCompletedEventOutputBlock));
  auto block = capture_->completed_event_block();
  if (block) block->sample_rate = prepared_rate_;
  return block;
}

// Collects what describes this instance so another can be set up in its place: class, layout,
// event selection, capture and mapping configuration, module and state. Any failure returns an
// error rather than a partly filled source.
std::expected<ReplacementSource, HostError> HostedPlugin::capture_replacement_source() {
  vst3_abi::char16 name[128] = {};
  if (vst3_abi::tresult r = vst3_abi::table_of<vst3_abi::IHostApplicationVtbl>(host_app_).getName(host_app_, name);
      r != vst3_abi::kResultOk)
    return std::unexpected(HostError::abi_call("IHostApplication::getName", r));
  ReplacementSource source;
  source.host_name = utf16_string_field(name, 128);
  source.cls = class_;
  source.layout = config_.layout;
  source.event_inputs = selection_;
  if (capture_) source.capture = capture_->config();
  if (mapping_) source.midi_mapping = mapping_->config;
  source.module = module_;
  // The controller is passed only when it is an object separate from the component; otherwise null
  // is passed in its place.
  auto blocks = capture_state_blocks(component_, separate_ ? controller_ : nullptr);
  if (!blocks) return std::unexpected(blocks.error());
  source.state = std::move(*blocks);
  return source;
}

}  // namespace vst3_host_core
