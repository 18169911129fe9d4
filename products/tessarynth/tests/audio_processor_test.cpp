// The component and audio processor through their tables: bus answers, setup checks,
// activation and latency, and the process validation table with the boundary's mends
// (silence without a usable input, blocks longer than 8192 frames, aliasing inputs).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "host_doubles.hpp"
#include "tessarynth-engine/domain/factory_voices.hpp"
#include "tessarynth-engine/domain/parameter_address.hpp"
#include "tessarynth-engine/service/module_processor.hpp"
#include "tessarynth/plugin/state_chunk.hpp"

namespace {

namespace te = tessarynth_engine;
namespace v = vst3_abi;

v::ProcessSetup setup(std::int32_t max_block, double rate, std::int32_t size = v::kSample32) {
  return v::ProcessSetup{0, size, max_block, rate};
}

struct Block {
  std::vector<float> in_l, in_r, out_l, out_r;
  float* in_ptrs[2];
  float* out_ptrs[2];
  v::AudioBusBuffers in{}, out{};
  v::ProcessData data{};

  explicit Block(std::size_t n, float level = 0.25F) : in_l(n), in_r(n), out_l(n, 9.0F), out_r(n, 9.0F) {
    for (std::size_t i = 0; i < n; ++i) {
      in_l[i] = level * std::sin(0.031F * static_cast<float>(i));
      in_r[i] = level * std::sin(0.017F * static_cast<float>(i));
    }
    in_ptrs[0] = in_l.data();
    in_ptrs[1] = in_r.data();
    out_ptrs[0] = out_l.data();
    out_ptrs[1] = out_r.data();
    in.numChannels = 2;
    in.channelBuffers32 = in_ptrs;
    out.numChannels = 2;
    out.channelBuffers32 = out_ptrs;
    data.symbolicSampleSize = v::kSample32;
    data.numSamples = static_cast<std::int32_t>(n);
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &in;
    data.outputs = &out;
  }
};

// An instance set up, active and processing at 48 kHz with the given largest block.
struct Running : host_doubles::Plugin {
  explicit Running(std::int32_t max_block = 1024) {
    comp().initialize(component, nullptr);
    v::ProcessSetup s = setup(max_block, 48000.0);
    EXPECT_EQ(proc().setupProcessing(processor(), &s), v::kResultOk);
    EXPECT_EQ(comp().setActive(component, 1), v::kResultOk);
    EXPECT_EQ(proc().setProcessing(processor(), 1), v::kResultOk);
  }
  v::tresult run(Block& b) { return proc().process(processor(), &b.data); }
};

TEST(AudioProcessor, BusesAreOneStereoPairAndNothingElse) {
  host_doubles::Plugin p;
  EXPECT_EQ(p.comp().getBusCount(p.component, v::kAudio, v::kInput), 1);
  EXPECT_EQ(p.comp().getBusCount(p.component, v::kEvent, v::kInput), 0);
  v::BusInfo info;
  ASSERT_EQ(p.comp().getBusInfo(p.component, v::kAudio, v::kOutput, 0, &info), v::kResultOk);
  EXPECT_EQ(info.channelCount, 2);
  EXPECT_EQ(host_doubles::utf8(info.name), "Stereo");
  EXPECT_EQ(info.flags, v::kDefaultActive);
  EXPECT_EQ(p.comp().getBusInfo(p.component, v::kAudio, v::kOutput, 1, &info), v::kInvalidArgument);
  EXPECT_EQ(p.comp().getBusInfo(p.component, v::kEvent, v::kInput, 0, &info), v::kInvalidArgument);
  EXPECT_EQ(p.comp().activateBus(p.component, v::kAudio, v::kInput, 0, 0), v::kResultOk);
  EXPECT_EQ(p.comp().activateBus(p.component, v::kEvent, v::kInput, 0, 1), v::kInvalidArgument);
  EXPECT_EQ(p.comp().getRoutingInfo(p.component, nullptr, nullptr), v::kNotImplemented);

  std::uint64_t stereo = v::kStereo;
  EXPECT_EQ(p.proc().setBusArrangements(p.processor(), &stereo, 1, &stereo, 1), v::kResultOk);
  EXPECT_EQ(p.proc().setBusArrangements(p.processor(), nullptr, 0, &stereo, 1), v::kResultFalse);
  std::uint64_t arr = 0;
  EXPECT_EQ(p.proc().getBusArrangement(p.processor(), v::kInput, 0, &arr), v::kResultOk);
  EXPECT_EQ(arr, v::kStereo);
  EXPECT_EQ(p.proc().getBusArrangement(p.processor(), 2, 0, &arr), v::kInvalidArgument);
  EXPECT_EQ(p.proc().canProcessSampleSize(p.processor(), v::kSample32), v::kResultOk);
  EXPECT_EQ(p.proc().canProcessSampleSize(p.processor(), v::kSample64), v::kResultFalse);
}

// The three layouts hosts ask for are taken and the buses then say so; a stereo input into a
// mono output, or any other speaker set, is refused and leaves the buses as they were.
TEST(AudioProcessor, BusArrangementsStereoMonoInAndMonoAreTaken) {
  struct Case {
    std::uint64_t in, out;
    v::tresult result;
    std::uint64_t in_after, out_after;
  };
  const Case cases[] = {
      {v::kStereo, v::kStereo, v::kResultOk, v::kStereo, v::kStereo},
      {v::kMono, v::kStereo, v::kResultOk, v::kMono, v::kStereo},
      {v::kMono, v::kMono, v::kResultOk, v::kMono, v::kMono},
      {v::kStereo, v::kMono, v::kResultFalse, v::kStereo, v::kStereo},
      {v::kSpeakerC, v::kStereo, v::kResultFalse, v::kStereo, v::kStereo},
      {v::kMono, v::kSpeakerC, v::kResultFalse, v::kStereo, v::kStereo},
  };
  for (const Case& c : cases) {
    host_doubles::Plugin p;
    std::uint64_t in = c.in, out = c.out;
    EXPECT_EQ(p.proc().setBusArrangements(p.processor(), &in, 1, &out, 1), c.result) << c.in << " " << c.out;
    for (const auto& [dir, want] : {std::pair{v::kInput, c.in_after}, std::pair{v::kOutput, c.out_after}}) {
      std::uint64_t arr = 0;
      ASSERT_EQ(p.proc().getBusArrangement(p.processor(), dir, 0, &arr), v::kResultOk);
      EXPECT_EQ(arr, want) << c.in << " " << c.out << " dir " << dir;
      v::BusInfo info;
      ASSERT_EQ(p.comp().getBusInfo(p.component, v::kAudio, dir, 0, &info), v::kResultOk);
      EXPECT_EQ(info.channelCount, want == v::kMono ? 1 : 2);
      EXPECT_EQ(host_doubles::utf8(info.name), want == v::kMono ? "Mono" : "Stereo");
    }
  }
}

TEST(AudioProcessor, SetupProcessingIsCheckedWholeBeforeAnythingChanges) {
  host_doubles::Plugin p;
  struct Case {
    v::ProcessSetup s;
    v::tresult expected;
  };
  const Case cases[] = {
      {setup(512, 48000.0, v::kSample64), v::kResultFalse},
      {setup(0, 48000.0), v::kInvalidArgument},
      {setup(-5, 48000.0), v::kInvalidArgument},
      {setup(512, 7999.0), v::kInvalidArgument},
      {setup(512, 384001.0), v::kInvalidArgument},
      {setup(512, std::numeric_limits<double>::quiet_NaN()), v::kInvalidArgument},
      {setup(1, 8000.0), v::kResultOk},
      {setup(65536, 96000.0), v::kResultOk},  // larger blocks are accepted and cut into pieces
  };
  for (Case c : cases) EXPECT_EQ(p.proc().setupProcessing(p.processor(), &c.s), c.expected);
  EXPECT_EQ(p.proc().setupProcessing(p.processor(), nullptr), v::kInvalidArgument);

  // A refused setup leaves the last good block size in force.
  v::ProcessSetup good = setup(256, 48000.0);
  ASSERT_EQ(p.proc().setupProcessing(p.processor(), &good), v::kResultOk);
  v::ProcessSetup bad_rate = setup(4096, 1.0);
  EXPECT_EQ(p.proc().setupProcessing(p.processor(), &bad_rate), v::kInvalidArgument);
  p.comp().setActive(p.component, 1);
  p.proc().setProcessing(p.processor(), 1);
  Block b(512);
  EXPECT_EQ(p.proc().process(p.processor(), &b.data), v::kInvalidArgument);  // 512 > 256
  v::ProcessSetup while_active = setup(512, 48000.0);
  EXPECT_EQ(p.proc().setupProcessing(p.processor(), &while_active), v::kInvalidArgument);
}

TEST(AudioProcessor, ProcessValidationTable) {
  Running p(1024);
  struct Case {
    const char* what;
    void (*mutate)(Block&);
    v::tresult expected;
  };
  static float misaligned_storage[300];
  const Case cases[] = {
      {"negative frames", [](Block& b) { b.data.numSamples = -1; }, v::kInvalidArgument},
      {"64-bit samples", [](Block& b) { b.data.symbolicSampleSize = v::kSample64; }, v::kInvalidArgument},
      {"above the block size", [](Block& b) { b.data.numSamples = 1025; }, v::kInvalidArgument},
      {"no output bus", [](Block& b) { b.data.numOutputs = 0; }, v::kInvalidArgument},
      {"two output buses", [](Block& b) { b.data.numOutputs = 2; }, v::kInvalidArgument},
      {"null outputs", [](Block& b) { b.data.outputs = nullptr; }, v::kInvalidArgument},
      {"mono output", [](Block& b) { b.out.numChannels = 1; }, v::kInvalidArgument},
      {"null channel array", [](Block& b) { b.out.channelBuffers32 = nullptr; }, v::kInvalidArgument},
      {"null right channel", [](Block& b) { b.out_ptrs[1] = nullptr; }, v::kInvalidArgument},
      {"misaligned channel",
       [](Block& b) {
         b.out_ptrs[1] = reinterpret_cast<float*>(reinterpret_cast<char*>(misaligned_storage) + 1);
         b.data.numSamples = 256;
       },
       v::kInvalidArgument},
      {"overlapping outputs", [](Block& b) { b.out_ptrs[1] = b.out_ptrs[0] + 10; }, v::kInvalidArgument},
      {"range wraps the address space",
       [](Block& b) { b.out_ptrs[1] = reinterpret_cast<float*>(std::uintptr_t{0} - 64); }, v::kInvalidArgument},
      {"valid", [](Block&) {}, v::kResultOk},
      {"no input bus", [](Block& b) { b.data.numInputs = 0; }, v::kResultOk},
      {"zero frames without buffers",
       [](Block& b) {
         b.data.numSamples = 0;
         b.data.outputs = nullptr;
         b.data.numOutputs = 0;
       },
       v::kResultOk},
  };
  for (const Case& c : cases) {
    // Buffers long enough for every length a case declares: a refused block is cleared.
    Block b(1025);
    b.data.numSamples = 512;
    c.mutate(b);
    EXPECT_EQ(p.run(b), c.expected) << c.what;
  }
  EXPECT_EQ(p.proc().process(p.processor(), nullptr), v::kInvalidArgument);
}

bool all_zero(const std::vector<float>& x) {
  for (float s : x) {
    if (s != 0.0F) return false;
  }
  return true;
}

// A refused block leaves no host garbage: every output channel the plug-in can reach is
// zero; a channel it cannot reach (null, misaligned, overlapping one already cleared) and
// buffers of a sample size it never accepted are not written.
TEST(AudioProcessor, RefusedBlocksLeaveReachableOutputsZeroed) {
  static float misaligned_storage[600];
  struct Case {
    const char* what;
    void (*mutate)(Block&);
    bool left_zero;
    bool right_zero;
  };
  const Case cases[] = {
      {"above the block size", [](Block& b) { b.data.numSamples = 1025; }, true, true},
      {"two output buses", [](Block& b) { b.data.numOutputs = 2; }, true, true},
      {"mono output", [](Block& b) { b.out.numChannels = 1; }, true, false},
      {"null right channel", [](Block& b) { b.out_ptrs[1] = nullptr; }, true, false},
      {"misaligned right channel",
       [](Block& b) { b.out_ptrs[1] = reinterpret_cast<float*>(reinterpret_cast<char*>(misaligned_storage) + 1); },
       true, false},
      {"overlapping outputs", [](Block& b) { b.out_ptrs[1] = b.out_ptrs[0] + 10; }, true, false},
      {"64-bit samples", [](Block& b) { b.data.symbolicSampleSize = v::kSample64; }, false, false},
  };
  Running p(1024);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Block b(1025);
    b.data.numSamples = 512;
    std::fill(b.out_l.begin(), b.out_l.end(), std::numeric_limits<float>::quiet_NaN());
    std::fill(b.out_r.begin(), b.out_r.end(), 9.0F);
    c.mutate(b);
    EXPECT_EQ(p.run(b), v::kInvalidArgument);
    const auto frames = static_cast<std::size_t>(b.data.numSamples);
    const auto zero_for = [frames](const std::vector<float>& x) {
      return std::all_of(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(frames), [](float s) { return s == 0.0F; });
    };
    EXPECT_EQ(zero_for(b.out_l), c.left_zero);
    EXPECT_EQ(zero_for(b.out_r), c.right_zero);
    if (c.left_zero) {
      EXPECT_NE(b.out.silenceFlags & 1u, 0u);
    }
  }
}

TEST(AudioProcessor, NoUsableInputProcessesSilenceNotTheHostsLeftovers) {
  struct Case {
    const char* what;
    void (*mutate)(Block&);
  };
  const Case cases[] = {{"no input bus", [](Block& b) { b.data.numInputs = 0; }},
                        {"null input array", [](Block& b) { b.data.inputs = nullptr; }},
                        {"no channels", [](Block& b) { b.in.numChannels = 0; }},
                        {"null first channel", [](Block& b) { b.in_ptrs[0] = nullptr; }}};
  for (const Case& c : cases) {
    Running p;
    Block b(256);  // outputs hold 9.0 from the host
    c.mutate(b);
    ASSERT_EQ(p.run(b), v::kResultOk) << c.what;
    for (float s : b.out_l) ASSERT_LT(std::fabs(s), 1e-3F) << c.what;
    for (float s : b.out_r) ASSERT_LT(std::fabs(s), 1e-3F) << c.what;
  }
}

TEST(AudioProcessor, NotActiveOrNotProcessingWritesSilenceAndStillTakesParameters) {
  host_doubles::Plugin p;
  v::ProcessSetup s = setup(512, 48000.0);
  p.proc().setupProcessing(p.processor(), &s);
  const std::uint32_t level = *te::parameter_id_of_address({te::AddressKind::MasterLevel});
  host_doubles::ParameterChanges changes;
  changes.set(level, {{0, 0.1}, {100, 0.25}});  // the last point wins
  Block b(256);
  b.data.inputParameterChanges = changes.as_interface();
  ASSERT_EQ(p.proc().process(p.processor(), &b.data), v::kResultOk);
  EXPECT_TRUE(all_zero(b.out_l));
  EXPECT_TRUE(all_zero(b.out_r));
  EXPECT_EQ(b.out.silenceFlags, 3u);
  EXPECT_EQ(p.ctrl().getParamNormalized(p.controller(), level), 0.25);
}

TEST(AudioProcessor, ParameterFlushAppliesChanges) {
  Running p;
  const std::uint32_t level = *te::parameter_id_of_address({te::AddressKind::MasterLevel});
  host_doubles::ParameterChanges changes;
  changes.set(level, {{0, 0.5}});
  changes.set(te::kParameterCount + 3, {{0, 1.0}});  // an unknown id is skipped
  v::ProcessData flush{};
  flush.symbolicSampleSize = v::kSample32;
  flush.inputParameterChanges = changes.as_interface();
  ASSERT_EQ(p.proc().process(p.processor(), &flush), v::kResultOk);
  EXPECT_EQ(p.ctrl().getParamNormalized(p.controller(), level), 0.5);
  EXPECT_EQ(te::parameter_normalized_value(level, tessarynth::decode_state_chunk(p.state_chunk(), te::default_rack_state()).value()),
            0.5F);
}

// Where the outputs start as copies of the inputs, the plug-in is a function of its input:
// the same block gives the same output whichever way the host lays out its buffers.
TEST(AudioProcessor, InPlaceAndAliasedBuffersGiveTheSameAudio) {
  const std::size_t n = 512;
  Running reference;
  Block plain(n);
  ASSERT_EQ(reference.run(plain), v::kResultOk);

  {  // in place: the outputs are the inputs
    Running p;
    Block b(n);
    b.out_ptrs[0] = b.in_l.data();
    b.out_ptrs[1] = b.in_r.data();
    ASSERT_EQ(p.run(b), v::kResultOk);
    EXPECT_EQ(b.in_l, plain.out_l);
    EXPECT_EQ(b.in_r, plain.out_r);
  }
  {  // crossed: input left is output right and input right is output left
    Running p;
    Block b(n);
    std::vector<float> x = b.in_l, y = b.in_r;  // x is the left input, y the right
    b.in_ptrs[0] = x.data();
    b.in_ptrs[1] = y.data();
    b.out_ptrs[0] = y.data();
    b.out_ptrs[1] = x.data();
    ASSERT_EQ(p.run(b), v::kResultOk);
    EXPECT_EQ(y, plain.out_l);
    EXPECT_EQ(x, plain.out_r);
  }
}

TEST(AudioProcessor, MonoInputFeedsBothSidesAndSilenceFlagsAreExact) {
  // One channel, or a second channel the host left unusable, is heard as mono on both sides.
  Running mono, broken, duplicated;
  Block one(256), bad(256), twice(256);
  one.in.numChannels = 1;
  bad.in_ptrs[1] = nullptr;
  twice.in_ptrs[1] = twice.in_ptrs[0];
  ASSERT_EQ(mono.run(one), v::kResultOk);
  ASSERT_EQ(broken.run(bad), v::kResultOk);
  ASSERT_EQ(duplicated.run(twice), v::kResultOk);
  EXPECT_EQ(one.out_l, twice.out_l);
  EXPECT_EQ(one.out_r, twice.out_r);
  EXPECT_EQ(bad.out_l, twice.out_l);
  EXPECT_EQ(bad.out_r, twice.out_r);
  EXPECT_EQ(one.out.silenceFlags, 0u);
  // A silent input into a fresh default voice gives silent outputs and both flags.
  Running fresh;
  Block quiet(256, 0.0F);
  ASSERT_EQ(fresh.run(quiet), v::kResultOk);
  EXPECT_TRUE(all_zero(quiet.out_l));
  EXPECT_EQ(quiet.out.silenceFlags, 3u);
}

// A voice whose output differs between the sides, in a running instance of the given layout.
struct Layout : Running {
  Layout(std::uint64_t in, std::uint64_t out) : Running(20000) {
    std::uint64_t i = in, o = out;
    proc().setProcessing(processor(), 0);
    comp().setActive(component, 0);
    EXPECT_EQ(proc().setBusArrangements(processor(), &i, 1, &o, 1), v::kResultOk);
    host_doubles::MemoryStream voice = host_doubles::MemoryStream::framed(
        tessarynth::encode_state_chunk(*te::build_factory_voice("Wide Gospel Stack")));
    EXPECT_EQ(comp().setState(component, &voice), v::kResultOk);
    comp().setActive(component, 1);
    proc().setProcessing(processor(), 1);
  }
};

// Every layout runs the one stereo path: a mono input is that path fed the same signal on
// both sides, and a mono output is the mean of its two sides, however long the block (past
// the staging size) and whether or not the host processes in place.
TEST(AudioProcessor, MonoLayoutsAreTheStereoPathAndItsMonoSum) {
  const std::size_t n = 9000;
  Block reference(n);
  reference.in_r = reference.in_l;
  Layout stereo(v::kStereo, v::kStereo);
  ASSERT_EQ(stereo.run(reference), v::kResultOk);
  ASSERT_NE(reference.out_l, reference.out_r) << "the voice must differ between the sides";
  std::vector<float> sum(n);
  for (std::size_t i = 0; i < n; ++i) sum[i] = 0.5F * (reference.out_l[i] + reference.out_r[i]);

  Layout mono_in(v::kMono, v::kStereo);
  Block one(n);
  one.in.numChannels = 1;
  ASSERT_EQ(mono_in.run(one), v::kResultOk);
  EXPECT_EQ(one.out_l, reference.out_l);
  EXPECT_EQ(one.out_r, reference.out_r);

  for (const bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "in place" : "separate buffers");
    Layout mono(v::kMono, v::kMono);
    Block b(n);
    b.in.numChannels = 1;
    b.out.numChannels = 1;
    if (in_place) {
      b.out_l = b.in_l;
      b.in_ptrs[0] = b.out_ptrs[0];
    }
    ASSERT_EQ(mono.run(b), v::kResultOk);
    EXPECT_EQ(b.out_l, sum);
    EXPECT_EQ(b.out_r, std::vector<float>(n, 9.0F));  // never a channel the host did not give
    EXPECT_EQ(b.out.silenceFlags, 0u);
  }

  // A silent mono block says so with the one flag it has; a one-channel output on a stereo
  // arrangement is still refused.
  Layout quiet(v::kMono, v::kMono);
  Block silence(256, 0.0F);
  silence.in.numChannels = 1;
  silence.out.numChannels = 1;
  ASSERT_EQ(quiet.run(silence), v::kResultOk);
  EXPECT_TRUE(all_zero(silence.out_l));
  EXPECT_EQ(silence.out.silenceFlags, 1u);
  Layout mono_in_only(v::kMono, v::kStereo);
  Block narrow(256);
  narrow.out.numChannels = 1;
  EXPECT_EQ(mono_in_only.run(narrow), v::kInvalidArgument);
}

TEST(AudioProcessor, LongBlocksAreCutIntoPiecesWithTheSameResult) {
  const std::size_t n = 20000;
  Running whole(20000);
  Block big(n);
  ASSERT_EQ(whole.run(big), v::kResultOk);
  Running pieces(20000);
  Block parts(n);
  for (std::size_t at = 0; at < n; at += 1000) {
    Block piece(1000);
    std::copy_n(parts.in_l.begin() + static_cast<std::ptrdiff_t>(at), 1000, piece.in_l.begin());
    std::copy_n(parts.in_r.begin() + static_cast<std::ptrdiff_t>(at), 1000, piece.in_r.begin());
    ASSERT_EQ(pieces.run(piece), v::kResultOk);
    std::copy_n(piece.out_l.begin(), 1000, parts.out_l.begin() + static_cast<std::ptrdiff_t>(at));
    std::copy_n(piece.out_r.begin(), 1000, parts.out_r.begin() + static_cast<std::ptrdiff_t>(at));
  }
  EXPECT_EQ(big.out_l, parts.out_l);
  EXPECT_EQ(big.out_r, parts.out_r);
}

TEST(AudioProcessor, LatencyIsCapturedAtActivation) {
  host_doubles::Plugin p;
  const std::uint32_t none = p.proc().getLatencySamples(p.processor());
  EXPECT_EQ(none, 0u);
  te::RackState rack = te::default_rack_state();
  rack.master.guard.mode = fx_core::GuardMode::TruePeak;
  host_doubles::MemoryStream in = host_doubles::MemoryStream::framed(tessarynth::encode_state_chunk(rack));
  ASSERT_EQ(p.comp().setState(p.component, &in), v::kResultOk);
  EXPECT_EQ(p.proc().getLatencySamples(p.processor()), 384u);
  ASSERT_EQ(p.comp().setActive(p.component, 1), v::kResultOk);
  EXPECT_EQ(p.proc().getLatencySamples(p.processor()), 384u);
  // Switching the guard back while active does not change what the host was told...
  host_doubles::MemoryStream live =
      host_doubles::MemoryStream::framed(tessarynth::encode_state_chunk(te::default_rack_state()));
  ASSERT_EQ(p.comp().setState(p.component, &live), v::kResultOk);
  EXPECT_EQ(p.proc().getLatencySamples(p.processor()), 384u);
  // ...until the host activates again.
  p.comp().setActive(p.component, 0);
  EXPECT_EQ(p.proc().getLatencySamples(p.processor()), 0u);
  p.comp().setActive(p.component, 1);
  EXPECT_EQ(p.proc().getLatencySamples(p.processor()), 0u);
}

// The pitch corrector's delay is part of the latency while it is on; switching it, or a new
// rate that moves it, tells the host to read the latency again.
TEST(AudioProcessor, LatencyCountsThePitchCorrectorAndFollowsTheRate) {
  host_doubles::Plugin p;
  host_doubles::RecordingHandler handler;
  ASSERT_EQ(p.ctrl().setComponentHandler(p.controller(), &handler), v::kResultOk);
  const std::uint32_t pitch_on = *te::parameter_id_of_address(te::enabled_address(te::ModuleKind::Pitch));
  const std::uint32_t at48 = te::pitch_corrector_latency_samples(48000.0F);
  const std::uint32_t at96 = te::pitch_corrector_latency_samples(96000.0F);
  ASSERT_NE(at48, at96);
  v::ProcessSetup s48 = setup(512, 48000.0);
  ASSERT_EQ(p.proc().setupProcessing(p.processor(), &s48), v::kResultOk);

  ASSERT_EQ(p.ctrl().setParamNormalized(p.controller(), pitch_on, 1.0), v::kResultOk);
  EXPECT_EQ(p.proc().getLatencySamples(p.processor()), at48);
  ASSERT_EQ(p.comp().setActive(p.component, 1), v::kResultOk);
  EXPECT_EQ(p.proc().getLatencySamples(p.processor()), at48);

  // Off while active: the host hears of it (from its timer, never inside its own call) and
  // keeps the activation's figure until it activates again.
  handler.calls.clear();
  ASSERT_EQ(p.ctrl().setParamNormalized(p.controller(), pitch_on, 0.0), v::kResultOk);
  EXPECT_TRUE(handler.calls.empty());
  p.deliver();
  EXPECT_EQ(handler.calls, std::vector<std::string>{"restart 8"});
  EXPECT_EQ(p.proc().getLatencySamples(p.processor()), at48);
  p.comp().setActive(p.component, 0);
  EXPECT_EQ(p.proc().getLatencySamples(p.processor()), 0u);
  p.comp().setActive(p.component, 1);
  EXPECT_EQ(p.proc().getLatencySamples(p.processor()), 0u);
  // On while active after an activation without it: counted at once, since a host that
  // only asks again (Ardour restoring a session after it activated the plug-in) must hear it.
  handler.calls.clear();
  ASSERT_EQ(p.ctrl().setParamNormalized(p.controller(), pitch_on, 1.0), v::kResultOk);
  p.deliver();
  EXPECT_EQ(handler.calls, std::vector<std::string>{"restart 8"});
  EXPECT_EQ(p.proc().getLatencySamples(p.processor()), at48);
  p.comp().setActive(p.component, 0);
  p.comp().setActive(p.component, 1);
  EXPECT_EQ(p.proc().getLatencySamples(p.processor()), at48);

  // A new rate gives a new delay in samples: reported as a change at the activation.
  p.comp().setActive(p.component, 0);
  v::ProcessSetup s96 = setup(512, 96000.0);
  ASSERT_EQ(p.proc().setupProcessing(p.processor(), &s96), v::kResultOk);
  EXPECT_EQ(p.proc().getLatencySamples(p.processor()), at96);
  handler.calls.clear();
  p.comp().setActive(p.component, 1);
  EXPECT_EQ(p.proc().getLatencySamples(p.processor()), at96);
  p.deliver();
  EXPECT_EQ(handler.calls, std::vector<std::string>{"restart 8"});
}

// The corrector switched on while active and off again by a state (a host reopening a
// session picks its remembered program, then restores the state), with no block between,
// a silent one or one with a tone: the audio comes out exactly as late as the latency the
// host then reads, which the host hears of from its timer. A delay the blocks held goes
// there only when it held silence (the transport stopped).
TEST(AudioProcessor, TheCorrectorOnAndOffAgainLeavesTheAudioAsLateAsReported) {
  const std::uint32_t pitch_on = *te::parameter_id_of_address(te::enabled_address(te::ModuleKind::Pitch));
  const std::uint32_t at48 = te::pitch_corrector_latency_samples(48000.0F);
  struct Case {
    const char* what;
    std::optional<float> block_between;  // the level of a block between, if any
    std::uint32_t latency;               // once the state is restored
  };
  for (const Case c : {Case{"no block between", std::nullopt, 0u}, Case{"a silent block between", 0.0F, 0u},
                       Case{"a quiet tone between", 0.01F, at48}}) {
    SCOPED_TRACE(c.what);
    Running p;
    host_doubles::RecordingHandler handler;
    ASSERT_EQ(p.ctrl().setComponentHandler(p.controller(), &handler), v::kResultOk);
    ASSERT_EQ(p.ctrl().setParamNormalized(p.controller(), pitch_on, 1.0), v::kResultOk);
    ASSERT_EQ(p.proc().getLatencySamples(p.processor()), at48);
    if (c.block_between) {
      Block warm(256, *c.block_between);
      ASSERT_EQ(p.run(warm), v::kResultOk);
    }
    host_doubles::MemoryStream off =
        host_doubles::MemoryStream::framed(tessarynth::encode_state_chunk(te::default_rack_state()));
    ASSERT_EQ(p.comp().setState(p.component, &off), v::kResultOk);
    p.deliver();
    EXPECT_EQ(p.proc().getLatencySamples(p.processor()), c.latency);
    if (c.latency == 0u) {
      EXPECT_NE(std::find(handler.calls.begin(), handler.calls.end(), "restart 8"), handler.calls.end())
          << "the host was told of the delay and never hears it is gone";
    }

    Block b(1024, 0.0F);
    b.in_l[0] = b.in_r[0] = 0.5F;
    ASSERT_EQ(p.run(b), v::kResultOk);
    std::size_t first = b.out_l.size();
    for (std::size_t i = 0; i < b.out_l.size() && first == b.out_l.size(); ++i)
      if (std::fabs(b.out_l[i]) > 0.1F) first = i;  // the impulse, not a tone the delay still holds
    const std::uint32_t reported = p.proc().getLatencySamples(p.processor());
    EXPECT_GE(first + 2, reported) << "the impulse comes out " << reported - first << " frames early";
    EXPECT_LE(first, reported + 2) << "the impulse comes out " << first - reported << " frames late";
  }
}

TEST(AudioProcessor, TailIsInfiniteWhileATailUnitIsOn) {
  host_doubles::Plugin p;
  const std::uint32_t delay_on = *te::parameter_id_of_address(te::enabled_address(te::ModuleKind::Delay));
  const std::uint32_t reverb_on = *te::parameter_id_of_address(te::enabled_address(te::ModuleKind::Reverb));
  const std::uint32_t chorus_on = *te::parameter_id_of_address(te::enabled_address(te::ModuleKind::Chorus));
  const std::uint32_t dimension_on = chorus_on;
  for (std::uint32_t id : {delay_on, reverb_on, dimension_on}) p.ctrl().setParamNormalized(p.controller(), id, 0.0);
  EXPECT_EQ(p.proc().getTailSamples(p.processor()), 0u);
  p.ctrl().setParamNormalized(p.controller(), reverb_on, 1.0);
  EXPECT_EQ(p.proc().getTailSamples(p.processor()), v::kInfiniteTail);
}

}  // namespace
