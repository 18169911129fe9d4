/*
 * Builds a runnable graph from a finished layout and pushes audio through it chunk by chunk. Each
 * node owns its glided parameters, its processor state and a delay line for inputs that need
 * latency compensation; all nodes share two large sample buffers, with one chunk-sized slot per
 * node. For a chunk, nodes run in the compiled order: mix the inputs, glide parameters while the
 * node is marked moving, then process in place. graph_set_target only moves targets and sets that
 * mark, and the audio calls do the rest.
 */
#include "fx-core/graph/graph_runtime.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>

#include "fx-core/graph/sample_bound.hpp"
#include "pcm-core/decibel.hpp"
#include "pcm-core/numeric.hpp"

namespace fx_core {

// Share of the remaining distance covered per sample: 10 ms at 48000 Hz is tau = 480, giving about
// 0.0021. expm1 keeps precision when 1/tau is tiny. Zero, negative or non-finite times return 1,
// so the parameter jumps at once.
double glide_coefficient(double smoothing_ms, float rate) noexcept {
  const double r = std::max(static_cast<double>(rate), 1.0);
  if (!std::isfinite(smoothing_ms) || !std::isfinite(r)) return 1.0;
  const double tau = std::max(smoothing_ms, 0.0) * 0.001 * r;
  if (!(tau > std::numeric_limits<double>::epsilon()) || !std::isfinite(tau)) return 1.0;
  return -std::expm1(-1.0 / tau);
}

namespace {

inline float contained(double v) noexcept { return bounded_sample(v); }

// Compares bytes rather than values, so a NaN equals an identical NaN and is not applied again on
// each step, while 0.0 and -0.0 count as different.
bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The length is not checked here: the vector must hold at least N values.
template <std::size_t N>
std::span<const double, N> first(const std::vector<double>& values) {
  return std::span<const double, N>(values.data(), N);
}

float shaped(float x, const ShaperChannel& c) noexcept {
  const float y = std::clamp(x * c.drive, -3.0F, 3.0F);
  float s = 0.0F;
  switch (c.curve) {
    case 1: s = std::tanh(y); break;
    case 2: s = std::clamp(y, -1.0F, 1.0F); break;
    // Both halves mirror each other: y = 0.5 gives about 0.632 and y = -0.5 gives about -0.632.
    case 3: s = y > 0.0F ? 1.0F - std::exp(-2.0F * y) : std::exp(2.0F * y) - 1.0F; break;
    default: s = y - y * y * y / 3.0F; break;
  }
  return s * c.output_gain;
}

// Stores the values as float because apply_values compares the incoming parameters as float too.
// Drive is in decibels and converted here; the output gain is used as a linear factor.
void shaper_apply(ShaperNode& s, double drive_db, double output_gain) {
  s.drive_db = static_cast<float>(drive_db);
  s.output_gain = static_cast<float>(output_gain);
  const float drive = pcm_core::db_to_gain(s.drive_db);
  for (ShaperChannel& c : s.channel) {
    c.drive = drive;
    c.output_gain = s.output_gain;
  }
}

DelayEngineSettings echo_settings(std::span<const double> p) {
  // The last field is a switch carried as a number, on from 0.5 upwards, so a gliding value flips
  // it halfway.
  return {p[0], p[1], p[2], p[3], p[4], p[5] >= 0.5};
}

// Splits ten parameters into three groups and calls an engine setter only when its group changed.
// The values are recorded at the end, after the comparisons that need the old ones, and a skipped
// non-finite offset is recorded too, so it is not retried on each step.
void echo_update(EchoNode& echo, const std::vector<double>& p) {
  if (!std::equal(p.begin(), p.begin() + 6, echo.applied.begin(), same)) {
    delay_engine_smoothing(echo.engine, echo_settings(p));
  }
  if (!same(p[6], echo.applied[6]) && std::isfinite(p[6])) delay_engine_set_offset(echo.engine, p[6]);
  if (!same(p[7], echo.applied[7]) || !same(p[8], echo.applied[8]) || !same(p[9], echo.applied[9])) {
    delay_engine_set_filters(echo.engine, p[7], p[8], p[9]);
  }
  std::copy(p.begin(), p.begin() + 10, echo.applied.begin());
}

// Works like echo_update on nine values. A change in one of the first four resends that whole
// group, except for decay, level and predelay values that are not finite, which leave the reverb
// at its earlier setting.
void plate_update(PlateNode& plate, const std::vector<double>& p) {
  DattorroReverb& r = plate.reverb;
  if (!std::equal(p.begin(), p.begin() + 4, plate.applied.begin(), same)) {
    if (std::isfinite(p[0])) dattorro_set_decay(r, static_cast<float>(p[0]));
    dattorro_set_damping(r, static_cast<float>(p[1]));
    if (std::isfinite(p[2])) dattorro_set_level(r, static_cast<float>(p[2]));
    if (std::isfinite(p[3])) dattorro_set_predelay(r, static_cast<float>(p[3]));
  }
  if (!same(p[4], plate.applied[4]) || !same(p[5], plate.applied[5])) {
    dattorro_set_diffusion_density(r, static_cast<float>(p[4]), static_cast<float>(p[5]));
  }
  if (!same(p[6], plate.applied[6]) || !same(p[7], plate.applied[7]) || !same(p[8], plate.applied[8])) {
    dattorro_set_wet_filters(r, p[6], p[7], p[8]);
  }
  std::copy(p.begin(), p.begin() + 9, plate.applied.begin());
}

// Stored bytes of the f32 values decide whether anything changed.
template <std::size_t N>
bool take_f32(std::array<float, N>& applied, const std::vector<double>& p) {
  bool changed = false;
  for (std::size_t i = 0; i < N; ++i) {
    const float v = static_cast<float>(p[i]);
    if (std::memcmp(&v, &applied[i], sizeof v) != 0) {
      applied[i] = v;
      changed = true;
    }
  }
  return changed;
}

PeakLimiterSettings bus_settings(const std::array<float, 9>& v) {
  return {v[0] >= 0.5F ? 1U : 0U, v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]};
}

ChorusSettings chorus_settings(const std::array<float, 7>& v) {
  // Negative or NaN voice counts give 0, which the engine raises to 1.
  return {pcm_core::saturate_cast<std::uint64_t>(v[0]), v[1], v[2], v[3], v[4], v[5], v[6]};
}

// The tremolo takes its "Timing division" as beats per cycle, the graph holds the index.
std::array<double, kHarmonicTremoloParameters> tremolo_values(const std::vector<double>& p) {
  std::array<double, kHarmonicTremoloParameters> v{};
  std::copy(p.begin(), p.begin() + kHarmonicTremoloParameters, v.begin());
  // A gliding index switches rows when it reaches the next whole number: truncate first.
  v[4] = harmonic_tremolo_division_beats(std::isfinite(v[4]) && v[4] > 0.0 ? std::floor(v[4]) : 0.0);
  return v;
}

// Both channels get identical settings, and the feedback limit of 0.95 stays below a loop gain of
// 1. The first call after construction passes the early return because applied is then filled with
// NaN.
void phaser_apply(PhaserNode& phaser, const std::vector<double>& p) {
  if (!take_f32(phaser.applied, p)) return;
  for (ModulationPhaser* m : {&phaser.left, &phaser.right}) {
    m->rate = phaser.applied[0];
    m->depth = std::clamp(phaser.applied[1], 0.0F, 1.0F);
    m->feedback = std::clamp(phaser.applied[2], -0.95F, 0.95F);
    m->mix = std::clamp(phaser.applied[3], 0.0F, 1.0F);
  }
}

// Forwards the node's values to the unit named by kind. The get_if results are dereferenced
// without a test, so kind and the alternative held in state must match; construct_unit sets them
// together. A new unit kind needs an entry here, in unit_tick and in construct_unit.
void unit_update(UnitNode& unit, const std::vector<double>& p) {
  switch (unit.kind) {
    case UnitKind::StereoDelay:
      stereo_delay_update(*std::get_if<StereoDelay>(&unit.state), first<kStereoDelayParameters>(p));
      break;
    case UnitKind::PatternDelay: {
      // This unit has no update call here: its parameter block is overwritten directly.
      auto& block = std::get_if<PatternDelay>(&unit.state)->parameters;
      std::copy(p.begin(), p.begin() + kPatternDelayParameters, block.begin());
      break;
    }
    case UnitKind::Room: room_update(*std::get_if<Room>(&unit.state), first<kRoomParameters>(p)); break;
    // Shares the Room state type with the plain room but reads its parameters through a different
    // function, so kind is what tells the two apart.
    case UnitKind::AcousticRoom:
      acoustic_room_update(*std::get_if<Room>(&unit.state), first<kAcousticRoomParameters>(p));
      break;
    case UnitKind::DeEsser: de_esser_update(*std::get_if<DeEsser>(&unit.state), p); break;
    case UnitKind::TransientShaper: transient_shaper_update(*std::get_if<TransientShaper>(&unit.state), p); break;
    case UnitKind::EnvelopeFilter: envelope_filter_update(*std::get_if<EnvelopeFilter>(&unit.state), p); break;
    case UnitKind::Limiter:
      limiter_apply_settings(*std::get_if<TruePeakLimiter>(&unit.state), limiter_settings_from_node(first<8>(p)));
      break;
    case UnitKind::DynamicEq: dynamic_eq_update(*std::get_if<DynamicEq>(&unit.state), p); break;
    case UnitKind::Multiband: multiband_update(*std::get_if<MultibandCompressor>(&unit.state), p); break;
    case UnitKind::Expander: expander_update(*std::get_if<LookaheadExpander>(&unit.state), p); break;
    case UnitKind::StereoMotion:
      stereo_motion_update(*std::get_if<StereoMotion>(&unit.state), first<kStereoMotionParameters>(p));
      break;
    case UnitKind::Flanger: flanger_update(*std::get_if<Flanger>(&unit.state), first<kFlangerParameters>(p)); break;
    case UnitKind::StereoChorus:
      stereo_chorus_update(*std::get_if<StereoChorus>(&unit.state),
                           stereo_chorus_settings_from_node(first<kStereoChorusParameters>(p)));
      break;
    case UnitKind::Saturation:
      saturation_update(*std::get_if<Saturation>(&unit.state), first<kSaturationParameters>(p));
      break;
    case UnitKind::HarmonicDrive:
      harmonic_drive_update(*std::get_if<HarmonicDrive>(&unit.state), first<kHarmonicDriveParameters>(p));
      break;
    case UnitKind::Resonance:
      resonance_update(*std::get_if<ResonanceUnit>(&unit.state), first<kResonanceParameters>(p));
      break;
    case UnitKind::Octave: octave_update(*std::get_if<OctaveGenerator>(&unit.state), first<kOctaveParameters>(p)); break;
    case UnitKind::StereoDetune:
      stereo_detune_update(*std::get_if<StereoDetune>(&unit.state), first<kStereoDetuneParameters>(p));
      break;
    case UnitKind::HarmonicTremolo:
      harmonic_tremolo_update(*std::get_if<HarmonicTremolo>(&unit.state), tremolo_values(p));
      break;
    case UnitKind::RotarySpeaker:
      rotary_speaker_update(*std::get_if<RotarySpeaker>(&unit.state), first<kRotarySpeakerParameters>(p));
      break;
    case UnitKind::StereoPhaser:
      stereo_phaser_update(*std::get_if<StereoPhaser>(&unit.state), first<kStereoPhaserParameters>(p));
      break;
  }
}

// Advances a unit by one stereo frame. The tempo goes to the units whose tick takes it; the stereo
// chorus instead gets it through a setter just before its tick.
std::pair<float, float> unit_tick(UnitNode& unit, float l, float r, double tempo) noexcept {
  switch (unit.kind) {
    case UnitKind::StereoDelay: return stereo_delay_tick(*std::get_if<StereoDelay>(&unit.state), l, r, tempo);
    case UnitKind::PatternDelay: return pattern_delay_tick(*std::get_if<PatternDelay>(&unit.state), l, r, tempo);
    case UnitKind::Room:
    case UnitKind::AcousticRoom: return room_tick(*std::get_if<Room>(&unit.state), l, r);
    case UnitKind::DeEsser: return de_esser_tick(*std::get_if<DeEsser>(&unit.state), l, r);
    case UnitKind::TransientShaper: return transient_shaper_tick(*std::get_if<TransientShaper>(&unit.state), l, r);
    case UnitKind::EnvelopeFilter: return envelope_filter_tick(*std::get_if<EnvelopeFilter>(&unit.state), l, r);
    case UnitKind::Limiter: return limiter_tick(*std::get_if<TruePeakLimiter>(&unit.state), l, r);
    case UnitKind::DynamicEq: return dynamic_eq_tick(*std::get_if<DynamicEq>(&unit.state), l, r);
    case UnitKind::Multiband: return multiband_tick(*std::get_if<MultibandCompressor>(&unit.state), l, r);
    case UnitKind::Expander: return expander_tick(*std::get_if<LookaheadExpander>(&unit.state), l, r);
    case UnitKind::StereoMotion: return stereo_motion_tick(*std::get_if<StereoMotion>(&unit.state), l, r, tempo);
    case UnitKind::Flanger: return flanger_tick(*std::get_if<Flanger>(&unit.state), l, r);
    case UnitKind::StereoChorus: {
      StereoChorus& chorus = *std::get_if<StereoChorus>(&unit.state);
      stereo_chorus_set_tempo(chorus, tempo);
      return stereo_chorus_tick(chorus, true, l, r);
    }
    case UnitKind::Saturation: {
      Saturation& s = *std::get_if<Saturation>(&unit.state);
      // Both channels are processed before the single advance, so left and right of one frame see
      // the same shared state. The braces fix the order, left first.
      const std::pair<float, float> out{saturation_tick(s, 0, l), saturation_tick(s, 1, r)};
      saturation_advance(s);
      return out;
    }
    case UnitKind::HarmonicDrive: return harmonic_drive_tick(*std::get_if<HarmonicDrive>(&unit.state), l, r);
    case UnitKind::Resonance: return resonance_tick(*std::get_if<ResonanceUnit>(&unit.state), l, r);
    case UnitKind::Octave: return octave_tick(*std::get_if<OctaveGenerator>(&unit.state), l, r);
    case UnitKind::StereoDetune: return stereo_detune_tick(*std::get_if<StereoDetune>(&unit.state), l, r);
    case UnitKind::HarmonicTremolo:
      return harmonic_tremolo_tick(*std::get_if<HarmonicTremolo>(&unit.state), l, r, tempo);
    case UnitKind::RotarySpeaker: return rotary_speaker_tick(*std::get_if<RotarySpeaker>(&unit.state), l, r);
    case UnitKind::StereoPhaser: return stereo_phaser_tick(*std::get_if<StereoPhaser>(&unit.state), l, r, tempo);
  }
  // Reached only with a kind outside the cases above; the frame then passes unchanged.
  return {l, r};
}

// Creates the state for the layout's kind with the starting values. Units with delay or room
// storage take their dimensions from the layout, so the matching layout field must be filled; the
// room cases dereference theirs without a test. An unmatched kind or a failed resonance setup
// returns an error instead of a unit.
std::expected<UnitNode, GraphError> construct_unit(const UnitStorageLayout& layout, const std::vector<double>& v,
                                                   float rate) {
  UnitNode unit;
  unit.kind = layout.kind;
  switch (layout.kind) {
    case UnitKind::StereoDelay:
      unit.state = stereo_delay_new(layout.lines, first<kStereoDelayParameters>(v));
      return unit;
    case UnitKind::PatternDelay:
      unit.state = pattern_delay_new(layout.lines, first<kPatternDelayParameters>(v));
      return unit;
    case UnitKind::Room: unit.state = room_new(*layout.room, first<kRoomParameters>(v)); return unit;
    case UnitKind::AcousticRoom:
      unit.state = acoustic_room_new(*layout.room, first<kAcousticRoomParameters>(v));
      return unit;
    case UnitKind::DeEsser: unit.state = de_esser_new(rate, v); return unit;
    case UnitKind::TransientShaper: unit.state = transient_shaper_new(rate, v); return unit;
    case UnitKind::EnvelopeFilter: unit.state = envelope_filter_new(rate, v); return unit;
    case UnitKind::Limiter: unit.state = limiter_new(limiter_settings_from_node(first<8>(v)), rate); return unit;
    case UnitKind::DynamicEq: unit.state = dynamic_eq_new(rate, v); return unit;
    case UnitKind::Multiband: unit.state = multiband_new(v, rate); return unit;
    case UnitKind::Expander: unit.state = expander_new(layout.variant, v, rate); return unit;
    case UnitKind::StereoMotion:
      unit.state = stereo_motion_new(first<kStereoMotionParameters>(v), rate, layout.variant);
      return unit;
    case UnitKind::Flanger: unit.state = flanger_new(layout.lines, first<kFlangerParameters>(v)); return unit;
    case UnitKind::StereoChorus:
      unit.state = stereo_chorus_new(layout.lines, stereo_chorus_settings_from_node(first<kStereoChorusParameters>(v)));
      return unit;
    case UnitKind::Saturation: unit.state = saturation_new(first<kSaturationParameters>(v), rate); return unit;
    case UnitKind::HarmonicDrive: unit.state = harmonic_drive_new(first<kHarmonicDriveParameters>(v), rate); return unit;
    case UnitKind::Resonance: {
      auto resonance = resonance_new(layout.resonance, first<kResonanceParameters>(v));
      if (!resonance) return std::unexpected(GraphError::invalid("resonance analysis could not be prepared"));
      unit.state = std::move(*resonance);
      return unit;
    }
    case UnitKind::Octave: unit.state = octave_new(first<kOctaveParameters>(v), rate); return unit;
    case UnitKind::StereoDetune:
      unit.state = stereo_detune_new(layout.lines, first<kStereoDetuneParameters>(v));
      return unit;
    case UnitKind::HarmonicTremolo:
      unit.state = harmonic_tremolo_new(tremolo_values(v), rate);
      return unit;
    case UnitKind::RotarySpeaker: unit.state = rotary_speaker_new(layout, first<kRotarySpeakerParameters>(v)); return unit;
    case UnitKind::StereoPhaser: unit.state = stereo_phaser_new(first<kStereoPhaserParameters>(v), rate); return unit;
  }
  return std::unexpected(GraphError::storage(LayoutError::InvalidShape));
}

// One glide step of every parameter; returns whether any running value moved.
bool step_parameters(RuntimeNode& node) noexcept {
  bool moved = false;
  for (std::size_t i = 0; i < node.parameters.size(); ++i) {
    NodeParameter& p = node.parameters[i];
    double next = smooth_toward(p.current, p.target, p.coefficient);
    // A one-pole step stalls a few ulps short of its target; land on it instead, so a
    // switch reaches exactly 1 and a glided value exactly what was asked.
    if (same(next, p.current) && std::isfinite(p.target)) next = p.target;
    moved = moved || !same(next, p.current);
    p.current = next;
    // Mirrors the running value into the flat list that apply_values and the processors read.
    node.values[i] = next;
  }
  return moved;
}

// Hands node.values to the processor that the node holds. Level and LevelBalance have no case
// because tick reads their parameters directly.
void apply_values(RuntimeNode& node) noexcept {
  const std::vector<double>& p = node.values;
  switch (node.kind) {
    case ProcessorKind::Filter: {
      BandFilter& f = *std::get_if<BandFilter>(&node.state);
      // Low-pass and high-pass nodes have two parameters, frequency and q, while other shapes have
      // gain between them. So p[1] is q for a pass filter and gain for a bell or shelf.
      const bool pass = f.settings.shape == BandShape::LowPass || f.settings.shape == BandShape::HighPass;
      band_filter_update(f, {p[0], pass ? 0.0 : p[1], pass ? p[1] : p[2], f.settings.shape});
      break;
    }
    case ProcessorKind::Echo: echo_update(*std::get_if<EchoNode>(&node.state), p); break;
    case ProcessorKind::PlateReverb: plate_update(*std::get_if<PlateNode>(&node.state), p); break;
    case ProcessorKind::Compressor: compressor_node_update(*std::get_if<CompressorNode>(&node.state), p); break;
    case ProcessorKind::Shaper: {
      ShaperNode& s = *std::get_if<ShaperNode>(&node.state);
      // Skips the decibel conversion when neither value has changed at float precision.
      if (static_cast<float>(p[0]) != s.drive_db || static_cast<float>(p[1]) != s.output_gain) {
        shaper_apply(s, p[0], p[1]);
      }
      break;
    }
    case ProcessorKind::Unit: unit_update(*std::get_if<UnitNode>(&node.state), p); break;
    case ProcessorKind::Phaser: phaser_apply(*std::get_if<PhaserNode>(&node.state), p); break;
    case ProcessorKind::StereoImager:
      stereo_imager_update(*std::get_if<StereoImager>(&node.state), std::span(p.data(), std::min<std::size_t>(p.size(), 8)));
      break;
    case ProcessorKind::StereoBus: {
      StereoBusNode& bus = *std::get_if<StereoBusNode>(&node.state);
      if (take_f32(bus.applied, p)) peak_limiter_update(bus.limiter, bus_settings(bus.applied));
      break;
    }
    case ProcessorKind::Chorus: {
      ChorusNode& chorus = *std::get_if<ChorusNode>(&node.state);
      // A change smaller than float precision reports nothing, and both channel engines are then
      // left as they are. Otherwise they get the same settings and glide in parallel.
      if (take_f32(chorus.applied, p)) {
        const ChorusSettings settings = chorus_settings(chorus.applied);
        chorus_engine_configure(chorus.left, settings);
        chorus_engine_configure(chorus.right, settings);
      }
      break;
    }
    default: break;
  }
}

// Glides and hands the values to the processor only while something may still change;
// every processor caches what it last applied, so a resting node is left alone.
inline void node_update_parameters(RuntimeNode& node) noexcept {
  if (!node.moving) return;
  if (step_parameters(node)) {
    apply_values(node);
  } else {
    node.moving = false;
  }
}

}  // namespace

LatencyLine delay_line_new(std::size_t frames) {
  LatencyLine line;
  line.frames.assign(frames, {0.0F, 0.0F});
  return line;
}

// Walks document.nodes and layout.nodes in parallel, so both must have the same order and length.
// Each node gets its parameters, then its processor, then its compensation lines, and finally the
// shared buffers are sized. The first storage or unit error returns at once and drops what was
// built so far.
std::expected<GraphRuntime, GraphError> assemble_graph_runtime(const GraphLayout& layout) {
  const GraphDocument& document = layout.document;
  const float rate = layout.sample_rate;
  GraphRuntime runtime;
  runtime.nodes.resize(document.nodes.size());
  for (std::size_t i = 0; i < document.nodes.size(); ++i) {
    const GraphNode& source = document.nodes[i];
    const NodeLayout& nl = layout.nodes[i];
    RuntimeNode& node = runtime.nodes[i];
    node.identity = source.identity;
    std::vector<double> v;
    for (std::size_t k = 0; k < nl.parameters.size(); ++k) {
      const ResolvedParameter& rp = nl.parameters[k];
      // Running values must be finite, so anything else starts at 0. The original goes into
      // parameter.value, where graph_reset checks it before using it.
      const double value = std::isfinite(rp.value) ? rp.value : 0.0;
      NodeParameter parameter;
      parameter.current = value;
      // Starting on the target means a new graph does not glide into its settings.
      parameter.target = value;
      parameter.coefficient = glide_coefficient(nl.smoothing_ms[k], rate);
      parameter.minimum = rp.descriptor.minimum;
      parameter.maximum = rp.descriptor.maximum;
      parameter.id = rp.parameter;
      parameter.integer = rp.descriptor.integral;
      parameter.value = rp.value;
      node.parameters.push_back(parameter);
      v.push_back(value);
    }
    node.values = v;
    switch (source.kind.tag) {
      case NodeTag::Input: node.kind = ProcessorKind::PassThrough; break;
      case NodeTag::LevelBalance: node.kind = ProcessorKind::LevelBalance; break;
      case NodeTag::Level: node.kind = ProcessorKind::Level; break;
      case NodeTag::Filter: {
        node.kind = ProcessorKind::Filter;
        // The raw shape byte is limited before the cast, and anything above 4 is built as a bell:
        // 7 becomes 5 here and then Bell below.
        const auto shape = static_cast<BandShape>(std::min<std::uint8_t>(source.kind.shape, 5));
        const bool pass = shape == BandShape::LowPass || shape == BandShape::HighPass;
        node.state = band_filter_new(rate, {v[0], pass ? 0.0 : v[1], pass ? v[1] : v[2],
                                            source.kind.shape <= 4 ? shape : BandShape::Bell});
        break;
      }
      case NodeTag::Echo: {
        node.kind = ProcessorKind::Echo;
        const auto echo = echo_layout(source.kind.capacity_ms, rate);
        if (!echo) return std::unexpected(GraphError::storage(echo.error()));
        EchoNode e{delay_engine_build(*echo, echo_settings(v)), {}};
        // NaN in the record makes each group of echo_update compare as changed, so the offset and
        // filters, which the build call did not receive, are set now.
        std::fill(e.applied.begin(), e.applied.end(), std::numeric_limits<double>::quiet_NaN());
        echo_update(e, v);
        node.state = std::move(e);
        break;
      }
      case NodeTag::PlateReverb: {
        node.kind = ProcessorKind::PlateReverb;
        const auto plate = dattorro_storage_layout(rate);
        if (!plate) return std::unexpected(GraphError::storage(plate.error()));
        PlateNode p{dattorro_reverb_build(*plate), {}};
        // Same NaN seeding as for the echo: the reverb is built without parameter values, and this
        // first update supplies them.
        std::fill(p.applied.begin(), p.applied.end(), std::numeric_limits<double>::quiet_NaN());
        plate_update(p, v);
        node.state = std::move(p);
        break;
      }
      case NodeTag::Compressor:
        node.kind = ProcessorKind::Compressor;
        node.state = compressor_node_new(v, rate);
        break;
      case NodeTag::Shaper: {
        node.kind = ProcessorKind::Shaper;
        ShaperNode s;
        for (ShaperChannel& c : s.channel) c.curve = source.kind.shape;
        shaper_apply(s, v[0], v[1]);
        node.state = s;
        break;
      }
      case NodeTag::StereoImager:
        node.kind = ProcessorKind::StereoImager;
        node.state = stereo_imager_new(v, rate);
        break;
      case NodeTag::StereoBus: {
        node.kind = ProcessorKind::StereoBus;
        StereoBusNode bus;
        // Called to fill bus.applied; the result is not needed. Since the limiter is built from
        // that same record, the next apply_values with equal values changes nothing.
        take_f32(bus.applied, v);
        bus.limiter = peak_limiter_new(bus_settings(bus.applied), rate);
        node.state = bus;
        break;
      }
      case NodeTag::Chorus: {
        node.kind = ProcessorKind::Chorus;
        ChorusNode chorus;
        take_f32(chorus.applied, v);
        chorus.left = chorus_engine_create(chorus_settings(chorus.applied), rate);
        // The copy gives the right channel its own line and phase with an identical start, so the
        // two sides stay in step.
        chorus.right = chorus.left;
        node.state = std::move(chorus);
        break;
      }
      case NodeTag::Phaser: {
        node.kind = ProcessorKind::Phaser;
        PhaserNode phaser;
        // The four constants are placeholders: phaser_apply replaces them right away, because the
        // NaN record counts as changed.
        phaser.left = modulation_phaser_new(source.kind.stages, 0.3F, 0.8F, 0.5F, 0.6F, rate);
        phaser.right = phaser.left;
        std::fill(phaser.applied.begin(), phaser.applied.end(), std::numeric_limits<float>::quiet_NaN());
        phaser_apply(phaser, v);
        node.state = phaser;
        break;
      }
      default: {
        node.kind = ProcessorKind::Unit;
        if (!nl.unit) return std::unexpected(GraphError::storage(LayoutError::InvalidShape));
        auto unit = construct_unit(*nl.unit, v, rate);
        if (!unit) return std::unexpected(std::move(unit.error()));
        node.state = std::move(*unit);
        break;
      }
    }
    node.lines.resize(source.inputs.size());
    // Line j belongs to input j of this node. Inputs without compensation keep an empty entry,
    // which the mixing loop tests before each swap.
    for (std::size_t j = 0; j < nl.compensation.size() && j < node.lines.size(); ++j) {
      if (nl.compensation[j] > 0) node.lines[j] = delay_line_new(static_cast<std::size_t>(nl.compensation[j]));
    }
  }
  runtime.order = layout.compiled.order;
  runtime.inputs = layout.compiled.inputs;
  runtime.output = layout.compiled.output;
  // Outputs hold one frame per node. In the two buffers node i owns the kGraphChunk samples from i
  // * kGraphChunk on; they are sized here so that processing needs no allocation for them.
  runtime.outputs.assign(runtime.nodes.size(), {0.0F, 0.0F});
  runtime.left.assign(runtime.nodes.size() * kGraphChunk, 0.0F);
  runtime.right.assign(runtime.nodes.size() * kGraphChunk, 0.0F);
  runtime.tempo = 120.0;
  runtime.sample_rate = rate;
  runtime.latency = layout.latency;
  return runtime;
}

namespace {

// The processor of one node over frames [0, n) of its buffers, in place.
std::pair<float, float> tick(RuntimeNode& node, float l, float r, double tempo) noexcept {
  switch (node.kind) {
    case ProcessorKind::PassThrough: return {l, r};
    case ProcessorKind::LevelBalance: {
      const double g = node.parameters[0].current;
      const double b = node.parameters[1].current;
      // Balance lowers one side and never raises the other: b = 0.5 halves the left and leaves the
      // right alone, while b = -0.25 scales the right by 0.75.
      return {contained(l * g * (1.0 - std::max(b, 0.0))), contained(r * g * (1.0 + std::min(b, 0.0)))};
    }
    case ProcessorKind::Level: {
      const double g = node.parameters[0].current;
      return {contained(l * g), contained(r * g)};
    }
    case ProcessorKind::Filter: return band_filter_tick(*std::get_if<BandFilter>(&node.state), l, r);
    case ProcessorKind::Echo:
      // The engine works on spans in place, so the two local samples are passed as blocks of
      // length one and then returned.
      delay_engine_process(std::get_if<EchoNode>(&node.state)->engine, {&l, 1}, {&r, 1});
      return {l, r};
    case ProcessorKind::PlateReverb: return dattorro_tick(std::get_if<PlateNode>(&node.state)->reverb, l, r);
    case ProcessorKind::Compressor: return compressor_node_tick(*std::get_if<CompressorNode>(&node.state), l, r);
    case ProcessorKind::Shaper: {
      const ShaperNode& s = *std::get_if<ShaperNode>(&node.state);
      return {shaped(l, s.channel[0]), shaped(r, s.channel[1])};
    }
    case ProcessorKind::Unit: return unit_tick(*std::get_if<UnitNode>(&node.state), l, r, tempo);
    case ProcessorKind::Phaser: {
      PhaserNode& phaser = *std::get_if<PhaserNode>(&node.state);
      return {modulation_phaser_tick(phaser.left, l), modulation_phaser_tick(phaser.right, r)};
    }
    case ProcessorKind::StereoImager: return stereo_imager_tick(*std::get_if<StereoImager>(&node.state), l, r);
    case ProcessorKind::StereoBus: return peak_limiter_tick(std::get_if<StereoBusNode>(&node.state)->limiter, l, r);
    case ProcessorKind::Chorus: {
      ChorusNode& chorus = *std::get_if<ChorusNode>(&node.state);
      // Each channel has its own engine and gets a one-sample block, which the chorus overwrites
      // with its output.
      chorus_engine_process(chorus.left, {&l, 1});
      chorus_engine_process(chorus.right, {&r, 1});
      return {l, r};
    }
    default: return {l, r};
  }
}

template <typename Tick>
void run_frames(float* left, float* right, std::size_t n, Tick&& step) noexcept {
  for (std::size_t f = 0; f < n; ++f) {
    const auto [l, r] = step(left[f], right[f]);
    left[f] = l;
    right[f] = r;
  }
}

// A resting node: one dispatch, then a loop over the unit's own tick.
void tick_block(RuntimeNode& node, float* left, float* right, std::size_t n, double tempo) noexcept {
  if (node.kind == ProcessorKind::Compressor) {
    compressor_node_process(*std::get_if<CompressorNode>(&node.state), left, right, n);
    return;
  }
  if (node.kind != ProcessorKind::Unit) {
    run_frames(left, right, n, [&](float l, float r) { return tick(node, l, r, tempo); });
    return;
  }
  UnitNode& unit = *std::get_if<UnitNode>(&node.state);
  switch (unit.kind) {
    case UnitKind::DynamicEq: {
      DynamicEq& u = *std::get_if<DynamicEq>(&unit.state);
      run_frames(left, right, n, [&](float l, float r) { return dynamic_eq_tick(u, l, r); });
      return;
    }
    case UnitKind::Expander: {
      LookaheadExpander& u = *std::get_if<LookaheadExpander>(&unit.state);
      run_frames(left, right, n, [&](float l, float r) { return expander_tick(u, l, r); });
      return;
    }
    case UnitKind::Room:
    case UnitKind::AcousticRoom: {
      room_process(*std::get_if<Room>(&unit.state), left, right, n);
      return;
    }
    case UnitKind::HarmonicDrive: {
      harmonic_drive_process(*std::get_if<HarmonicDrive>(&unit.state), left, right, n);
      return;
    }
    case UnitKind::Multiband: {
      MultibandCompressor& u = *std::get_if<MultibandCompressor>(&unit.state);
      run_frames(left, right, n, [&](float l, float r) { return multiband_tick(u, l, r); });
      return;
    }
    case UnitKind::DeEsser: {
      DeEsser& u = *std::get_if<DeEsser>(&unit.state);
      run_frames(left, right, n, [&](float l, float r) { return de_esser_tick(u, l, r); });
      return;
    }
    default:
      run_frames(left, right, n, [&](float l, float r) { return unit_tick(unit, l, r, tempo); });
      return;
  }
}

// Frames [0, n) of the external input through every node; the output node's frames end in
// its buffers.
void process_chunk(GraphRuntime& rt, const float* in_left, const float* in_right, std::size_t n) noexcept {
  for (const std::size_t index : rt.order) {
    RuntimeNode& node = rt.nodes[index];
    float* left = rt.left.data() + index * kGraphChunk;
    float* right = rt.right.data() + index * kGraphChunk;
    // The graph input is the one kind that reads the external samples; it copies them into its
    // slot, so the caller's buffer may be overwritten once the chunk is finished.
    if (node.kind == ProcessorKind::PassThrough) {
      for (std::size_t f = 0; f < n; ++f) {
        left[f] = contained(in_left[f]);
        right[f] = contained(in_right[f]);
      }
    } else {
      const auto& inputs = rt.inputs[index];
      for (std::size_t f = 0; f < n; ++f) {
        // Inputs are summed in double with their gains and bounded once afterwards, so large parts
        // that cancel each other are not cut off early. A node without inputs gets silence.
        double l = 0.0;
        double r = 0.0;
        for (std::size_t j = 0; j < inputs.size(); ++j) {
          const std::size_t source = inputs[j].first * kGraphChunk + f;
          std::pair<float, float> s{rt.left[source], rt.right[source]};
          // Trades the current source frame for one stored earlier. This also advances the line,
          // so it must happen exactly once per frame and input.
          if (node.lines[j]) s = latency_line_swap(*node.lines[j], s);
          l += static_cast<double>(s.first) * inputs[j].second;
          r += static_cast<double>(s.second) * inputs[j].second;
        }
        left[f] = contained(l);
        right[f] = contained(r);
      }
    }
    std::size_t f = 0;
    // Goes frame by frame while the node glides and leaves the rest to the faster block path. With
    // n = 64 and the mark clearing in frame 10, that frame is still ticked here and tick_block
    // gets the remaining 53.
    for (; f < n && node.moving; ++f) {
      node_update_parameters(node);
      const auto [l, r] = tick(node, left[f], right[f], rt.tempo);
      left[f] = l;
      right[f] = r;
    }
    if (f < n) tick_block(node, left + f, right + f, n - f, rt.tempo);
    // Bounds the processor's result too, so nodes further on and the caller read contained samples
    // whatever a unit returned.
    for (std::size_t k = 0; k < n; ++k) {
      left[k] = contained(left[k]);
      right[k] = contained(right[k]);
    }
    rt.outputs[index] = {left[n - 1], right[n - 1]};
  }
}

}  // namespace

std::pair<float, float> graph_process_frame(GraphRuntime& rt, float left, float right) MERROW_NONBLOCKING {
  // Without a compiled order nothing is processed: the stored frame of the output node is
  // returned, or silence if there are no nodes.
  if (rt.order.empty()) return rt.outputs.empty() ? std::pair{0.0F, 0.0F} : rt.outputs[rt.output];
  process_chunk(rt, &left, &right, 1);
  return rt.outputs[rt.output];
}

void graph_process(GraphRuntime& rt, std::span<float> left, std::span<float> right) MERROW_NONBLOCKING {
  // Spans of different length are processed up to the shorter one, and the tail of the longer one
  // keeps its old content.
  const std::size_t total = std::min(left.size(), right.size());
  if (rt.order.empty()) return;
  // These pointers stay valid across chunks because processing never resizes the buffers.
  const float* out_left = rt.left.data() + rt.output * kGraphChunk;
  const float* out_right = rt.right.data() + rt.output * kGraphChunk;
  for (std::size_t at = 0; at < total; at += kGraphChunk) {
    const std::size_t n = std::min(kGraphChunk, total - at);
    // The chunk is read in full before the result is copied over the same samples, which makes
    // in-place processing work. The last chunk may be shorter than kGraphChunk.
    process_chunk(rt, left.data() + at, right.data() + at, n);
    std::copy(out_left, out_left + n, left.data() + at);
    std::copy(out_right, out_right + n, right.data() + at);
  }
}

void graph_process_mono(GraphRuntime& rt, std::span<float> samples) MERROW_NONBLOCKING {
  if (rt.order.empty()) return;
  const float* out_left = rt.left.data() + rt.output * kGraphChunk;
  for (std::size_t at = 0; at < samples.size(); at += kGraphChunk) {
    const std::size_t n = std::min(kGraphChunk, samples.size() - at);
    // The same samples feed both inputs, and only the left result is copied back, so whatever the
    // graph leaves only on the right is not heard.
    process_chunk(rt, samples.data() + at, samples.data() + at, n);
    std::copy(out_left, out_left + n, samples.data() + at);
  }
}

// Takes effect from the next processed frame, since only the target and the moving mark change
// here. Returns false for a non-finite value, an unknown node or parameter, or an unusable range.
bool graph_set_target(GraphRuntime& rt, std::uint32_t identity, ParameterId id, double value) MERROW_NONBLOCKING {
  if (!std::isfinite(value)) return false;
  for (RuntimeNode& node : rt.nodes) {
    if (node.identity != identity) continue;
    for (NodeParameter& p : node.parameters) {
      if (p.id != id) continue;
      // Written as a negation so that NaN limits fail as well as reversed ones; std::clamp
      // requires ordered bounds.
      if (!(p.minimum <= p.maximum)) return false;
      double v = std::clamp(value, p.minimum, p.maximum);
      // Rounding comes after the limit: in a range of 0 to 4, a request of 3.6 becomes 4 and 9
      // becomes 4.
      if (p.integer) v = std::round(v);
      p.target = v;
      node.moving = true;
      return true;
    }
    return false;
  }
  return false;
}

// Clears what the nodes remember of past audio and leaves parameters and their targets alone.
// Kinds without a case, such as Level or Shaper, keep no signal history in this runtime.
void reset_graph_runtime(GraphRuntime& rt) MERROW_NONBLOCKING {
  for (RuntimeNode& node : rt.nodes) {
    for (auto& line : node.lines) {
      if (!line) continue;
      std::fill(line->frames.begin(), line->frames.end(), std::pair{0.0F, 0.0F});
      line->position = 0;
      // The count of non-zero frames has to drop to zero together with the frames it describes.
      line->nonzero = 0;
    }
    switch (node.kind) {
      case ProcessorKind::Filter: clear_filter_state(*std::get_if<BandFilter>(&node.state)); break;
      case ProcessorKind::Echo: delay_engine_reset(std::get_if<EchoNode>(&node.state)->engine); break;
      case ProcessorKind::PlateReverb: dattorro_reset(std::get_if<PlateNode>(&node.state)->reverb); break;
      case ProcessorKind::Compressor: studio_compressor_reset(std::get_if<CompressorNode>(&node.state)->compressor); break;
      case ProcessorKind::Unit: reset_unit_state(*std::get_if<UnitNode>(&node.state)); break;
      case ProcessorKind::Phaser: {
        // Stage buffers clear and the LFO restarts, so the next frame is as after building.
        PhaserNode& phaser = *std::get_if<PhaserNode>(&node.state);
        for (ModulationPhaser* m : {&phaser.left, &phaser.right}) {
          std::fill(std::begin(m->x1), std::end(m->x1), 0.0F);
          std::fill(std::begin(m->x2), std::end(m->x2), 0.0F);
          std::fill(std::begin(m->y1), std::end(m->y1), 0.0F);
          std::fill(std::begin(m->y2), std::end(m->y2), 0.0F);
          m->angle = 0.0F;
        }
        break;
      }
      case ProcessorKind::StereoImager: stereo_imager_reset(*std::get_if<StereoImager>(&node.state)); break;
      case ProcessorKind::StereoBus: peak_limiter_reset(std::get_if<StereoBusNode>(&node.state)->limiter); break;
      case ProcessorKind::Chorus: {
        ChorusNode& chorus = *std::get_if<ChorusNode>(&node.state);
        chorus_engine_reset(chorus.left);
        chorus_engine_reset(chorus.right);
        break;
      }
      default: break;
    }
  }
  std::fill(rt.outputs.begin(), rt.outputs.end(), std::pair{0.0F, 0.0F});
}

// Ends glides by putting the running values on their targets, or on the values from the layout
// when to_initial_values is set, and then clears the signal history.
void graph_reset(GraphRuntime& rt, bool to_initial_values) MERROW_NONBLOCKING {
  for (RuntimeNode& node : rt.nodes) {
    for (std::size_t i = 0; i < node.parameters.size(); ++i) {
      NodeParameter& p = node.parameters[i];
      // Values that were not finite in the layout are skipped, so such a parameter keeps its
      // present target.
      if (to_initial_values && std::isfinite(p.value)) p.target = p.value;
      if (std::isfinite(p.target)) p.current = p.target;
      node.values[i] = p.current;
    }
    apply_values(node);
    // Makes the next frame run one glide step, which finds nothing left to move and puts the node
    // back to rest.
    node.moving = true;
    if (node.kind == ProcessorKind::Echo) {
      // Settings given at a reset land at once, without a glide.
      DelayEngine& e = std::get_if<EchoNode>(&node.state)->engine;
      std::array<double, 6> t{};
      for (std::size_t i = 0; i < 6 && i < node.parameters.size(); ++i) t[i] = node.parameters[i].target;
      delay_engine_smoothing(e, echo_settings(t));
      e.delay = e.delay_target;
      e.feedback = e.feedback_target;
      e.mix = e.mix_target;
    }
    if (node.kind == ProcessorKind::Chorus) {
      ChorusNode& chorus = *std::get_if<ChorusNode>(&node.state);
      // Passing an engine its own settings works because chorus_sanitize takes them by value, so
      // the source is not altered while it is read.
      chorus_engine_apply_now(chorus.left, chorus.left.settings);
      chorus_engine_apply_now(chorus.right, chorus.right.settings);
    }
  }
  // Must follow the loop: apply_values may have started imager ramps towards the new values, and
  // the imager's reset lands them.
  reset_graph_runtime(rt);
}

// Linear search that returns the first match, or null if there is none. The pointer refers into
// rt.nodes and lasts only as long as that vector stays in place.
const RuntimeNode* graph_find_node(const GraphRuntime& rt, std::uint32_t identity) {
  for (const RuntimeNode& node : rt.nodes) {
    if (node.identity == identity) return &node;
  }
  return nullptr;
}

}  // namespace fx_core
