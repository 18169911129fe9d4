// The lock-free parameter store: sanitising, generations across the 32-bit wrap, whole-rack
// snapshots against later automation, and the meter seqlock.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "tessarynth-engine/domain/parameter_address.hpp"
#include "tessarynth/plugin/parameter_store.hpp"

namespace parameter_store_test {
namespace {

namespace te = tessarynth_engine;

// The address must map to a parameter id, because the lookup's result is dereferenced directly.
// The same holds for the guard helper below.
std::uint32_t switch_id(te::ModuleKind kind) { return *te::parameter_id_of_address(te::enabled_address(kind)); }
std::uint32_t guard_id(fx_core::GuardField f) { return *te::parameter_id_of_address(te::guard_address(f)); }

// Builds the audio side's state for tests that pull from a store. The rack is filled first because
// the chain is prepared from it, so the two agree before the first snapshot is taken.
tessarynth::InstanceEngine engine_at_default() {
  tessarynth::InstanceEngine engine;
  engine.rack = te::default_rack_state();
  engine.chain = te::prepare_engine_chain(48000, engine.rack);
  return engine;
}

TEST(ParameterStore, SanitisesByAddressKind) {
  tessarynth::ParameterStore store(48000);
  const std::uint32_t sw = switch_id(te::ModuleKind::Comp);
  const std::uint32_t level = *te::parameter_id_of_address({te::AddressKind::MasterLevel});
  const std::uint32_t ceiling = guard_id(fx_core::GuardField::Ceiling);
  struct Case {
    std::uint32_t id;
    float in;
    float out;
  };
  // Switches snap to 0 or 1 (0.7 becomes 1, 0.49 becomes 0), while continuous values are clamped
  // to 0..1. NaN depends on the address: the master level falls to 0, but the guard ceiling
  // returns to its own default.
  const Case cases[] = {{sw, 0.7F, 1.0F},
                        {sw, 0.49F, 0.0F},
                        {level, 1.5F, 1.0F},
                        {level, std::numeric_limits<float>::quiet_NaN(), 0.0F},
                        {ceiling, std::numeric_limits<float>::quiet_NaN(), te::parameter_default_normalized(ceiling)},
                        {ceiling, -2.0F, 0.0F}};
  for (const Case& c : cases) {
    store.store_parameter_value(c.id, c.in);
    EXPECT_EQ(store.slot(c.id).first, c.out) << c.id;
  }
  // A choice parameter lands exactly on a choice.
  for (std::uint32_t id = 0; id < te::kParameterCount; ++id) {
    const auto a = te::decode_parameter_address(id);
    if (a.kind != te::AddressKind::ModuleParameter) continue;
    const auto& spec = te::module_descriptor(a.module).params[a.index];
    // The first choice parameter with three or more options is enough, and the break below ends
    // the search there. Comparing the plain value with its rounded self shows that 0.49 was moved
    // onto a whole choice when stored.
    if (spec.scale != te::ScaleKind::Choice || spec.options.size() < 3) continue;
    store.store_parameter_value(id, 0.49F);
    const float plain = te::spec_plain_from_normalized(spec, store.slot(id).first);
    EXPECT_EQ(plain, std::round(plain)) << id;
    break;
  }
  store.store_parameter_value(te::kParameterCount, 0.5F);  // ignored, no crash
}

TEST(ParameterStore, GenerationsSkipZeroWhenTheCounterWraps) {
  // The second argument seeds the counter, and next_generation returns the value after its step.
  // From 0xFFFFFFFE the steps give 0xFFFFFFFF, then 1 where plain unsigned arithmetic would give
  // 0, then 2.
  tessarynth::ParameterStore store(48000, 0xFFFFFFFEu);
  EXPECT_EQ(store.next_generation(), 0xFFFFFFFFu);
  EXPECT_EQ(store.next_generation(), 1u);
  EXPECT_EQ(store.next_generation(), 2u);
}

// After hours of dense automation the counter passes half its range and wraps; a slot
// untouched since construction (generation 1) must still take every new write.
TEST(ParameterStore, WritesLandAcrossTheWrapAndAfterLongQuiet) {
  const std::uint32_t level = *te::parameter_id_of_address({te::AddressKind::MasterLevel});
  // The starts sit where a signed 32-bit difference misleads. From 0x80000005 the next generation
  // is 0x80000006, which is 0x80000005 ahead of the untouched slot's 1; read as a signed number
  // that is negative, so the new write would look older and be dropped.
  for (std::uint32_t start : {0x80000005u, 0xFFFFFFF0u, 0x7FFFFFFFu}) {
    tessarynth::ParameterStore store(48000, start);
    float value = 0.1F;
    for (int i = 0; i < 40; ++i) {  // crosses 0xFFFFFFFF -> 1 for the second start
      // The values climb from 0.1 to 0.88, so clamping leaves them alone, and each differs from
      // the one before, so a dropped write shows up at once as a stale value.
      value = 0.1F + 0.02F * static_cast<float>(i);
      store.store_parameter_value(level, value);
      ASSERT_EQ(store.slot(level).first, value) << std::hex << start << " write " << i;
    }
    // The host reads what it wrote, and so does the whole-rack view.
    EXPECT_EQ(store.read_parameter_normalized(level), value);
    // The equality is exact, so the normalized value has to survive the way into the rack state
    // and back without a rounding difference.
    EXPECT_EQ(te::parameter_normalized_value(level, store.current_rack_state()), value);
    // And the audio side applies it.
    tessarynth::InstanceEngine engine = engine_at_default();
    // No whole-rack change was made here, so this also shows that the call carries single slot
    // writes over to the engine.
    store.take_pending_engine_snapshot(engine);
    EXPECT_EQ(te::parameter_normalized_value(level, engine.rack), value);
  }
}

TEST(ParameterStore, AWriteOfAnOlderGenerationNeverOverwritesANewerOne) {
  for (std::uint32_t start : {5u, 0xFFFFFFFDu}) {  // the second pair straddles the wrap
    tessarynth::ParameterStore store(48000, start);
    // Both generations are drawn before either write, which plays out two writers that finish in
    // the opposite order. The generation decides which value stays, not the time of arrival.
    const std::uint32_t older = store.next_generation();
    const std::uint32_t newer = store.next_generation();
    EXPECT_TRUE(store.write_slot(3, 0.75F, newer));
    EXPECT_FALSE(store.write_slot(3, 0.25F, older));  // late arrival of the older write
    EXPECT_EQ(store.slot(3).first, 0.75F);
    // A refused write must not block the slot for later ones. From 0xFFFFFFFD the three
    // generations are 0xFFFFFFFE, 0xFFFFFFFF and 1, so this write has the smallest number and
    // still has to count as the newest.
    EXPECT_TRUE(store.write_slot(3, 0.5F, store.next_generation()));
  }
}

TEST(ParameterStore, WholeRackChangeThenAutomationInTheSameBlock) {
  tessarynth::ParameterStore store(48000);
  tessarynth::InstanceEngine engine = engine_at_default();
  const std::uint32_t level = *te::parameter_id_of_address({te::AddressKind::MasterLevel});
  te::RackState rack = te::default_rack_state();
  rack.master.level_db = -12.0F;
  store.apply_rack_change(rack);
  EXPECT_TRUE(store.snapshot_pending());
  // Normalized 1.0 is the top of the level's range, +12 dB, far from the rack's -12 dB, so the
  // result tells which of the two was applied last.
  store.store_parameter_value(level, 1.0F);  // automation after the rack change
  store.take_pending_engine_snapshot(engine);
  EXPECT_FALSE(store.snapshot_pending());
  // The snapshot applied first, then the newer automation value on top.
  EXPECT_EQ(engine.rack.master.level_db, 12.0F);
  EXPECT_EQ(store.applied_generation(), store.slot(0).second);
}

TEST(ParameterStore, AutomationOlderThanARackChangeIsDropped) {
  tessarynth::ParameterStore store(48000);
  tessarynth::InstanceEngine engine = engine_at_default();
  const std::uint32_t level = *te::parameter_id_of_address({te::AddressKind::MasterLevel});
  // The same two changes as in the test before, in reverse order: now the rack's -12 dB is the
  // newer one and must replace the automation's +12 dB, both in the engine and in the store's own
  // view.
  store.store_parameter_value(level, 1.0F);
  te::RackState rack = te::default_rack_state();
  rack.master.level_db = -12.0F;
  store.apply_rack_change(rack);
  store.take_pending_engine_snapshot(engine);
  EXPECT_EQ(engine.rack.master.level_db, -12.0F);
  EXPECT_EQ(store.current_rack_state().master.level_db, -12.0F);
}

TEST(ParameterStore, RackChangeReportsGuardModeChangesAndTailUnits) {
  tessarynth::ParameterStore store(48000);
  te::RackState rack = te::default_rack_state();
  // The return value tells whether the guard mode differs from the one held before. The default
  // rack changes nothing, TruePeak does, and applying the same rack again does not.
  EXPECT_FALSE(store.apply_rack_change(rack));
  rack.master.guard.mode = fx_core::GuardMode::TruePeak;
  EXPECT_TRUE(store.apply_rack_change(rack));
  EXPECT_FALSE(store.apply_rack_change(rack));
  te::rack_remove_module(rack, te::ModuleKind::Delay);
  store.apply_rack_change(rack);
  // The mask is refreshed by the rack change: with Delay removed, bit 0 must be clear.
  EXPECT_EQ(store.tail_mask() & 1u, 0u);  // Delay is the first tail unit
  EXPECT_EQ(store.current_rack_state().master.guard.mode, fx_core::GuardMode::TruePeak);
}

TEST(ParameterStore, EnableSwitchesReadFromTheCurrentRack) {
  tessarynth::ParameterStore store(48000);
  const std::uint32_t sw = switch_id(te::ModuleKind::Comp);
  store.store_parameter_value(sw, 0.7F);
  // The host reads back the snapped switch state, not the 0.7 it sent. An id one past the last
  // parameter reads as 0.
  EXPECT_EQ(store.read_parameter_normalized(sw), 1.0F);
  store.store_parameter_value(sw, 0.1F);
  EXPECT_EQ(store.read_parameter_normalized(sw), 0.0F);
  EXPECT_EQ(store.read_parameter_normalized(te::kParameterCount), 0.0F);
}

TEST(ParameterStore, MetersStartAtTheFloorAndFollowTheChain) {
  tessarynth::ParameterStore store(44100);
  const auto snap = store.editor_snapshot();
  EXPECT_EQ(snap.meters.input_db, -60.0F);
  EXPECT_EQ(snap.sample_rate, 44100u);
  tessarynth::InstanceEngine engine = engine_at_default();
  std::vector<float> l(512), r(512);
  // A sine with a peak of 0.5, about -6 dB, lies well above the -60 dB floor, so the input meter
  // has to move.
  for (std::size_t i = 0; i < l.size(); ++i) l[i] = r[i] = 0.5F * std::sin(0.05F * static_cast<float>(i));
  te::process_prepared_chain(engine.chain, l, r);
  // Processing updates only the engine's own meters. The editor's snapshot sees them after this
  // call has copied them into the store.
  store.publish_meters(engine);
  EXPECT_GT(store.editor_snapshot().meters.input_db, -60.0F);
}

// Every module's readings and the frame count cross whole, also while the audio side keeps
// publishing: a snapshot never mixes two publications.
TEST(ParameterStore, ModuleMetersCrossTheSeqlockWhole) {
  tessarynth::ParameterStore store(48000);
  tessarynth::InstanceEngine engine;
  // No chain is prepared in this test, so the meter record that publish_meters reads has to be
  // created by hand.
  engine.chain.meters = std::make_shared<te::MeterReadouts>();
  // Derives each field it writes from k, so a reader can work out the whole record from
  // frames_total alone. For k = 7 the values are 7, 7.5 and 7.25, and has_analysis is true because
  // 7 is odd. The quarters and halves stay exact in a float at these sizes, so the checks can use
  // plain equality.
  const auto fill = [&](std::uint64_t k) {
    te::MeterReadouts& m = *engine.chain.meters;
    m.frames_total = k;
    const auto v = static_cast<float>(k);
    m.input_db = v;
    for (te::ModuleMeter& module : m.modules) {
      module.input_db = v;
      module.reduction_db = v + 0.5F;
      module.analysis.fill(v + 0.25F);
      module.has_analysis = (k & 1u) != 0;
    }
  };
  fill(7);
  engine.chain.meters->modules[20].analysis[7] = -42.0F;  // the last float of the record
  store.publish_meters(engine);
  const te::MeterReadouts got = store.editor_snapshot().meters;
  EXPECT_EQ(got.frames_total, 7U);
  EXPECT_EQ(got.modules[0].input_db, 7.0F);
  EXPECT_EQ(got.modules[20].reduction_db, 7.5F);
  EXPECT_EQ(got.modules[20].analysis[7], -42.0F);
  EXPECT_TRUE(got.modules[20].has_analysis);

  // Puts 7.25 back over the -42 marker and publishes it before the reader starts. Otherwise the
  // first snapshots would fail the analysis check and be counted as torn.
  fill(7);
  store.publish_meters(engine);
  constexpr std::uint64_t kPublications = 20000;
  std::atomic<bool> done{false};
  // From here until the join only this thread touches the engine; the main thread reads through
  // the store alone.
  std::thread audio([&] {
    for (std::uint64_t k = 8; k < kPublications; ++k) {
      fill(k);
      store.publish_meters(engine);
    }
    done = true;
  });
  std::uint64_t last = 0;
  std::size_t torn = 0;
  while (!done.load()) {
    const te::MeterReadouts m = store.editor_snapshot().meters;
    // The expected values come from the frame count in the same snapshot, so any field left over
    // from another publication shows as a mismatch.
    const auto v = static_cast<float>(m.frames_total);
    for (const te::ModuleMeter& module : m.modules) {
      if (module.input_db != v || module.reduction_db != v + 0.5F || module.analysis[7] != v + 0.25F ||
          module.has_analysis != ((m.frames_total & 1u) != 0)) {
        ++torn;
      }
    }
    // Publications only count upwards, so a smaller frame count than last time means an older
    // record came back.
    if (m.frames_total < last) ++torn;
    last = m.frames_total;
  }
  // The join comes before the checks because the thread holds references to locals of this test.
  // The last k published is 19999, which the final snapshot must show.
  audio.join();
  EXPECT_EQ(torn, 0U);
  EXPECT_EQ(store.editor_snapshot().meters.frames_total, kPublications - 1);
}

}  // namespace
}  // namespace parameter_store_test
