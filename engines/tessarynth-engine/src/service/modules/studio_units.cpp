// The five studio units: each runs its unit's single-effect graph built for the rate.
#include <cstdio>
#include <optional>

#include "fx-core/graph/graph_single.hpp"
#include "kernel.hpp"
#include "module_kernels.hpp"

namespace tessarynth_engine::kernel {
namespace {

// Runs one ready-made effect graph behind the kernel operation tables. The constructor picks the
// graph from the kind, and configuring, processing, metering and reset then forward to it. With an
// empty graph these calls do nothing or report zero, so the audio stays as it came in. The factory
// at the end chooses the table that tells whether the unit accepts a single channel.
struct StudioUnit {
  ModuleKind kind;
  // Empty when the graph could not be built: the unit then passes its input.
  std::optional<fx_core::SingleEffectGraph> graph;
  // Used only inside configure for the expander; each call rewrites the slots it hands on.
  std::array<float, kMaxModuleParameters> scratch{};

  StudioUnit(ModuleKind k, float rate) : kind(k) {
    std::expected<fx_core::SingleEffectGraph, fx_core::GraphError> built = [&] {
      switch (k) {
        case ModuleKind::DynamicEq: return fx_core::dynamic_eq_graph_new(rate);
        case ModuleKind::Expander: return fx_core::expander_graph_new(rate);
        case ModuleKind::AcousticRoom: return fx_core::acoustic_room_graph_new(rate);
        case ModuleKind::ResonanceSuppressor: return fx_core::resonance_suppressor_graph_new(rate);
        // Covers StereoDetune and any kind without a case above.
        default: return fx_core::stereo_detune_graph_new(rate);
      }
    }();
    if (built) {
      graph.emplace(std::move(*built));
    } else {
      // The id is printed with an explicit length, so it needs no terminating null.
      std::fprintf(stderr, "tessarynth: the %.*s unit could not be built; it passes its input\n",
                   static_cast<int>(module_id(k).size()), module_id(k).data());
    }
  }

  void configure(ModuleValueSpan v, const ModuleDescriptor& d) noexcept MERROW_NONBLOCKING {
    if (!graph) return;
    // The cap keeps the index inside scratch; v must hold at least this many values as well.
    const std::size_t count = std::min(d.params.size(), kMaxModuleParameters);
    if (kind == ModuleKind::Expander) {
      // The expander reads its values by position with the off-at-default rule.
      for (std::size_t i = 0; i < count; ++i) {
        const ParameterSpec& spec = d.params[i];
        // With off_at_default set and a default of 3, a value of 3 is sent as 0 while 3.5 is sent
        // unchanged.
        scratch[i] = spec.off_at_default && v[i] == spec.default_value ? 0.0F : v[i];
      }
      fx_core::single_effect_set_parameter(*graph, std::span<const float>(scratch.data(), count));
      return;
    }
    fx_core::single_effect_set_parameter(*graph, v.first(count));
  }

  void process_mono(std::span<float> buffer) noexcept MERROW_NONBLOCKING {
    if (graph) fx_core::single_effect_process_mono(*graph, buffer);
  }
  void process_stereo(std::span<float> left, std::span<float> right) noexcept MERROW_NONBLOCKING {
    if (graph) fx_core::single_effect_process(*graph, left, right);
  }

  BandReadout band_readout() const noexcept MERROW_NONBLOCKING {
    BandReadout out{};
    if (!graph || kind != ModuleKind::ResonanceSuppressor) return out;
    const auto meter = fx_core::single_effect_resonance_meter(*graph);
    for (std::size_t i = 0; i < 4; ++i) {
      // A band whose meter shows no positive reduction keeps its default entry.
      if (meter[i].second > 0.0F) out[i] = {meter[i].first, meter[i].second};
    }
    return out;
  }

  float gain_reduction_db() const noexcept MERROW_NONBLOCKING {
    if (!graph) return 0.0F;
    switch (kind) {
      case ModuleKind::DynamicEq:
      case ModuleKind::Expander: return fx_core::single_effect_meter(*graph);
      case ModuleKind::ResonanceSuppressor: {
        float largest = 0.0F;
        // Reports the deepest band, taken from the same readout the bands operation returns, so
        // the two displays agree.
        for (const BandReading& b : band_readout()) largest = std::max(largest, b.reduction_db);
        return largest;
      }
      default: return 0.0F;
    }
  }

  void reset() noexcept MERROW_NONBLOCKING {
    if (graph) fx_core::single_effect_reset(*graph);
  }
};

constexpr ModuleProcessorOps kEitherOps{ModuleLayout::Either,           &configure<StudioUnit>, &mono<StudioUnit>,
                                        &stereo<StudioUnit>,            &reduction<StudioUnit>, &bands<StudioUnit>,
                                        &reset<StudioUnit>,             &destroy<StudioUnit>};
// The mono slot does nothing here, so a unit with this table has to be run through the stereo
// operation.
constexpr ModuleProcessorOps kStereoOps{ModuleLayout::Stereo,           &configure<StudioUnit>, &no_mono,
                                        &stereo<StudioUnit>,            &reduction<StudioUnit>, &bands<StudioUnit>,
                                        &reset<StudioUnit>,             &destroy<StudioUnit>};

}  // namespace

ModuleProcessor make_studio_unit(ModuleKind kind, float rate) {
  const bool stereo_only = kind == ModuleKind::AcousticRoom || kind == ModuleKind::StereoDetune;
  // The state is a plain new; the destroy entry, the same in both tables, deletes it as a
  // StudioUnit.
  return {stereo_only ? &kStereoOps : &kEitherOps, new StudioUnit(kind, rate)};
}

}  // namespace tessarynth_engine::kernel
