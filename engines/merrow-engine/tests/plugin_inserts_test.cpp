/*
 * Runs audio through track inserts and checks the conversions around them, the live path, the
 * export path and the reset between renders. The plug-in tests start from Attached, which lays out
 * a bundle in a scratch directory, discovers it in process and opens it on one track. Live renders
 * then go through the registry shared with the services, while export renders go through captures
 * taken from that registry beforehand. The tests hold the registry mutex when they read an entry
 * directly, and copy handles out so that it is free again before a thread waits.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <limits>
#include <numbers>
#include <thread>

#include "fixture_notes.hpp"
#include "merrow-engine/infrastructure/plugins/plugin_inserts.hpp"
#include "merrow-engine/infrastructure/plugins/plugin_services.hpp"
#include "scratch-dir/scratch_dir.hpp"
#include "vst3-host-core/companion.hpp"
#include "test_paths.hpp"

namespace merrow_engine {
namespace {

namespace fs = std::filesystem;

// The sample count is not checked against the layout, which is what lets the tests pass incomplete
// frames and an empty buffer.
pcm_core::AudioBuffer buffer(pcm_core::ChannelLayout layout, std::vector<float> samples,
                             std::uint32_t rate = 48000, bool planar = false) {
  pcm_core::AudioBuffer b;
  b.layout = layout;
  b.samples = std::move(samples);
  b.sample_rate = rate;
  b.planar = planar;
  return b;
}

TEST(PluginInserts, PlanarStereoConversions) {
  struct Case {
    const char* what;
    pcm_core::AudioBuffer in;
    std::vector<float> left, right;
  };
  // In the five-channel case twelve samples make two whole frames, starting at values 1 and 6.
  // Left and right are taken from offsets 0 and 1 of each, and the leftover 11 and 12 are dropped.
  const Case cases[] = {
      {"mono feeds both", buffer(pcm_core::ChannelLayout::mono(), {1, 2, 3}), {1, 2, 3}, {1, 2, 3}},
      {"interleaved, odd sample dropped",
       buffer(pcm_core::ChannelLayout::stereo(), {1, 2, 3, 4, 5}),
       {1, 3},
       {2, 4}},
      {"planar halves",
       buffer(pcm_core::ChannelLayout::stereo(), {1, 2, 3, 4}, 48000, true),
       {1, 2},
       {3, 4}},
      {"five channels: the first two of each whole frame",
       buffer(pcm_core::ChannelLayout::channels(5), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
       {1, 6},
       {2, 7}},
  };
  for (const auto& c : cases) {
    auto p = to_planar_stereo(c.in);
    EXPECT_EQ(p.left, c.left) << c.what;
    EXPECT_EQ(p.right, c.right) << c.what;
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The shorter channel sets the length and non-finite samples become 0. Frame 0 is 1 and -inf,
  // giving 1, 0; frame 1 is nan and 5, giving 0, 5; the left channel's 3 has no partner and is
  // dropped.
  auto out = from_planar_stereo(44100, {1, nan, 3}, {-inf, 5});
  EXPECT_EQ(out.sample_rate, 44100u);
  EXPECT_EQ(out.layout, pcm_core::ChannelLayout::stereo());
  EXPECT_EQ(out.samples, (std::vector<float>{1, 0, 0, 5}));
}

// Services with a companion module (the built one unless said) attached to one track.
struct Attached {
  // Declared before the services, so it is destroyed after them: the directory outlives the object
  // that loaded a module from it.
  scratch_dir::ScratchDir dir{"merrow-inserts"};
  std::unique_ptr<PluginServices> services;
  TrackId track{};
  // The setenv call overwrites a process-wide variable, so the Attached built last decides its
  // value. It runs before discovery, ahead of any loading of the module.
  explicit Attached(const fs::path& module = fs::path(TESSARYNTH_MODULE)) {
    ::setenv("TESSARYNTH_DATA_HOME", (dir / "data").c_str(), 1);
    fs::path bundle = dir / "lib/tessarynth/plugins/Tessarynth.vst3";
    fs::create_directories(bundle / "Contents/x86_64-linux");
    fs::create_directories(bundle / "Contents/Resources");
    fs::copy_file(module, bundle / "Contents/x86_64-linux/Tessarynth.so");
    std::ofstream(bundle / "Contents/Resources/build.json")
        << R"({"schema":"ostrel.vst3-bundle.v1","product":"tessarynth"})";
    auto identity = vst3_host_core::module_image_identity(bundle / "Contents/x86_64-linux/Tessarynth.so");
    // The streamed error() is evaluated only when the check fails, so it is not called on a good
    // result. EXPECT is used because the ASSERT macros return from the function and cannot stand
    // in a constructor.
    EXPECT_TRUE(identity.has_value()) << identity.error();
    PluginServicesConfig config;
    config.companion = vst3_host_core::CompanionLocation{bundle, identity.value_or(vst3_host_core::CompanionIdentity{})};
    services = std::make_unique<PluginServices>(config);
    // The config names no scanner program, so discovery runs in process and is finished when this
    // returns. The open call below depends on that.
    services->start_companion_discovery();
    track.uuid.bytes[0] = 7;
    auto opened = services->open_companion_for_track(track, std::nullopt);
    EXPECT_TRUE(opened.has_value()) << opened.error();
  }
  TrackPluginRegistry& registry() { return *services->plugin_registry_handle(); }
  // Takes the registry mutex but not the cell's own, so the tests call it after the render has
  // returned. at() throws if the track has no entry.
  std::uint32_t prepared_rate() {
    std::lock_guard lock(registry().mutex);
    return registry().entries.at(track).render_cell->sample_rate;
  }
};

// Writes the same 440 Hz tone, peak 0.5, to both interleaved channels. With rate 0 the division
// gives NaN or infinity and the samples all become NaN, so such a buffer serves only for the
// checks that refuse it.
pcm_core::AudioBuffer sine(std::uint32_t rate, std::size_t frames) {
  std::vector<float> s(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    s[2 * i] = s[2 * i + 1] = 0.5F * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / rate));
  }
  return buffer(pcm_core::ChannelLayout::stereo(), std::move(s), rate);
}

TEST(PluginInserts, LivePathRunsTheTracksInstanceUnlessBypassedOrUnusable) {
  Attached a;
  TrackId other{};
  other.uuid.bytes[0] = 8;
  const pcm_core::AudioBuffer in = sine(48000, 4800);
  EXPECT_TRUE(track_insert_is_active(a.registry(), a.track));
  auto out = process_track_insert(a.registry(), a.track, in);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->frames(), in.frames());
  EXPECT_EQ(out->sample_rate, 48000u);
  for (float v : out->samples) ASSERT_TRUE(std::isfinite(v));

  // A render at another rate prepares the instance again, once.
  ASSERT_TRUE(process_track_insert(a.registry(), a.track, sine(44100, 441)).has_value());
  EXPECT_EQ(a.prepared_rate(), 44100u);
  ASSERT_TRUE(process_track_insert(a.registry(), a.track, sine(44100, 441)).has_value());
  EXPECT_EQ(a.prepared_rate(), 44100u);

  // A fresh render does not hear the tail of the one before: the same input, the same output.
  // (The first render after a new set-up also ramps its output level in, so compare later ones.)
  ASSERT_TRUE(process_track_insert(a.registry(), a.track, in).has_value());
  // The discarded render above moved the instance from 44100 back to 48000, so it took the new
  // set-up. These two both run at a rate that is already prepared and can be compared exactly.
  auto second = process_track_insert(a.registry(), a.track, in);
  auto third = process_track_insert(a.registry(), a.track, in);
  ASSERT_TRUE(second && third);
  EXPECT_EQ(second->samples, third->samples);

  // Refusal is an empty optional, not a copy of the input: for a track without an insert, a buffer
  // without frames, and a sample rate of 0.
  EXPECT_FALSE(process_track_insert(a.registry(), other, in).has_value());
  EXPECT_FALSE(process_track_insert(a.registry(), a.track,
                                    buffer(pcm_core::ChannelLayout::stereo(), {}, 48000))
                   .has_value());
  EXPECT_FALSE(process_track_insert(a.registry(), a.track, sine(0, 16)).has_value());
  a.services->set_track_insert_bypass(a.track, true);
  EXPECT_FALSE(track_insert_is_active(a.registry(), a.track));
  EXPECT_FALSE(process_track_insert(a.registry(), a.track, in).has_value());
}

TEST(PluginInserts, ExportRunsAnOfflineCopyAndEveryOutputFindsTheCapture) {
  Attached a;
  TrackId other{};
  other.uuid.bytes[0] = 9;
  auto captures = capture_inserts_for_export(a.registry(), {other, a.track});
  ASSERT_TRUE(captures.has_value()) << captures.error().display();
  // The track without an insert is left out of the captures and does not make the capture fail.
  ASSERT_EQ(captures->size(), 1u);
  const pcm_core::AudioBuffer in = sine(48000, 3000);
  for (int output = 0; output < 2; ++output) {
    // The result has two levels: the outer one tells whether processing failed, the inner one
    // whether an insert produced audio. Both must be checked before the buffer is read.
    auto out = process_track_insert_for_export(*captures, a.track, in);
    ASSERT_TRUE(out.has_value()) << out.error().display();
    ASSERT_TRUE(out->has_value()) << output;
    EXPECT_EQ((*out)->frames(), in.frames());
  }
  auto none = process_track_insert_for_export(*captures, other, in);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  auto empty = process_track_insert_for_export(*captures, a.track, sine(0, 4));
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->has_value());

  // A bypassed insert is not in the export, as it is not in a playback render.
  a.services->set_track_insert_bypass(a.track, true);
  auto bypassed = capture_inserts_for_export(a.registry(), {other, a.track});
  ASSERT_TRUE(bypassed.has_value()) << bypassed.error().display();
  EXPECT_TRUE(bypassed->empty());
}

// The host's delay fixture takes any state back and reports each state read.
TEST(PluginInserts, EveryExportOutputStartsFromTheStateCapturedOnce) {
  Attached a(fs::path(VST3_FIXTURE_DIR) / "fixture-delay.so");
  auto captures = capture_inserts_for_export(a.registry(), {a.track});
  ASSERT_TRUE(captures.has_value()) << captures.error().display();
  const vst3_host_core::Bytes state{1, 2, 3};
  // Puts bytes in the capture that did not come from the instance. If an output wrote a freshly
  // read state back into the capture, the comparison at the end would fail.
  captures->at(a.track).source.state.component = state;
  // Counted after the capture, so reads made while capturing are not charged to the outputs.
  const int reads = fixture_notes::count("get-state");
  const pcm_core::AudioBuffer in = sine(48000, 256);
  for (int output = 0; output < 3; ++output) {
    auto out = process_track_insert_for_export(*captures, a.track, in);
    ASSERT_TRUE(out.has_value()) << out.error().display();
    ASSERT_TRUE(out->has_value()) << output;
    EXPECT_EQ((*out)->frames(), in.frames());
  }
  EXPECT_EQ(fixture_notes::count("get-state"), reads);  // no state is read again per output
  EXPECT_EQ(captures->at(a.track).source.state.component, state);
}

// The delay fixture holds its last 64 input frames: a render that does not reset it starts
// with the tail of the one before.
TEST(PluginInserts, RenderResetsTheInstanceEvenWhileTheUserInterfaceHoldsIt) {
  Attached a(fs::path(VST3_FIXTURE_DIR) / "fixture-delay.so");
  const pcm_core::AudioBuffer in = sine(48000, 512);
  ASSERT_TRUE(process_track_insert(a.registry(), a.track, in).has_value());
  // The handle is copied out and the lock ends with the lambda. Keeping the registry mutex here
  // would block the render thread, which needs it to find the entry.
  SharedInsertInstance instance = [&] {
    std::lock_guard lock(a.registry().mutex);
    return a.registry().entries.at(a.track).instance;
  }();
  std::shared_ptr<RenderCell> cell = [&] {
    std::lock_guard lock(a.registry().mutex);
    return a.registry().entries.at(a.track).render_cell;
  }();

  // The first latch tells the test that the other thread is inside the instance; the second keeps
  // it there until the render is on its way.
  std::latch held(1);
  std::latch release(1);
  std::thread gui([&] {
    instance.with_instance([&](vst3_host_core::HostedPlugin&) {
      held.count_down();
      release.wait();
      return 0;
    });
  });
  held.wait();
  std::optional<pcm_core::AudioBuffer> second;
  std::thread render([&] { second = process_track_insert(a.registry(), a.track, in); });
  // The render holds its cell once it is past its own checks and at the instance.
  while (cell->mutex.try_lock()) {
    // A successful try_lock means the render has not taken its cell yet, so the lock is given back
    // at once for the render to take.
    cell->mutex.unlock();
    std::this_thread::yield();
  }
  // The yields make it likely, not certain, that the render is already waiting for the instance.
  // The result must be the same either way.
  for (int i = 0; i < 100; ++i) std::this_thread::yield();
  release.count_down();
  // Joining first makes it valid to read second, which the render thread writes. There is no
  // ASSERT between starting the threads and the joins, since an early return would destroy a
  // joinable thread and end the process.
  render.join();
  gui.join();
  ASSERT_TRUE(second.has_value());
  // The fixture's 64-sample delay is taken out, so the output is the input itself: neither
  // delayed nor carrying the first render's tail.
  ASSERT_EQ(second->samples.size(), in.samples.size());
  for (std::size_t i = 0; i < in.samples.size(); ++i) ASSERT_EQ(second->samples[i], in.samples[i]) << "sample " << i;
}

}  // namespace
}  // namespace merrow_engine
