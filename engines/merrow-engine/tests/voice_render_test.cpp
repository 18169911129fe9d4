/*
 * Renders a harmony voice from an analysed take and checks the stem: when it comes from the cache,
 * how gain and pan are split, which requests are refused, and whether the audio keeps its level
 * and its exact samples. VoiceFixture supplies an engine, the stored analysis and a base request
 * with its extent; tests vary these and pass them to the voice render functions. A new fixture has
 * no voice cached, so the order of renders inside a test matters. Cache hits are seen from
 * outside, through a synthesis counter and a cache query that renders nothing.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <future>
#include <thread>
#include <limits>
#include <cmath>
#include <utility>
#include <vector>

#include "analysis_fixture.hpp"
#include "band-spectrum/sub_audio.hpp"
#include "merrow-engine/service/render/voice_render.hpp"
#include "merrow-engine/service/source_decode.hpp"
#include "resample-core/stretch/time_map.hpp"

namespace merrow_engine {
namespace {

// The id and the seed are fixed, so two fixtures build the same voice and their renders can be
// compared bit for bit.
pitch_core::VoiceSpec third_above(const AudioAsset& asset) {
  pitch_core::VoiceSpec voice;
  voice.id = 7;
  voice.asset.bytes = asset.id.uuid.bytes;
  voice.mode = pitch_core::FixedHarmony{4};
  voice.settings.seed = 3;
  return voice;
}

// A clip of the analysed take, its voice and the request that renders it.
struct VoiceFixture : test_support::AnalysisFixture {
  VoiceFixture() {
    // The analysis has to be stored in the session before find_analysis can return it; the request
    // and the tests that edit notes both rely on that result.
    EXPECT_TRUE(analyse_and_store(*engine, *session, asset.id,
                                  {headless_detection_settings(), DetectorKind::Yin}, {}, {}));
    analysis = find_analysis(*session, asset.id);
    audio = *decode_source(*engine, session_view(*session), asset, {});
    request.asset = asset;
    request.source = audio;
    // The clip is shared as const. A test that needs another clip takes clip_copy(), changes the
    // copy and puts a new pointer into the request.
    request.clip = std::make_shared<const Clip>(new_clip(asset, "Lead", 0));
    request.analysis = analysis;
    request.render = RenderSettings{44100, RenderQuality::Preview, RenderEngine::Natural};
    extent.voice = third_above(asset);
    extent.from = 0;
    extent.to = 44100;
    // The position in the mix differs from the window start of 0, so a test can tell which of the
    // two reaches the stem.
    extent.at = 1000;
  }

  std::expected<mix_core::MixStem, EngineError> render(const VoiceRenderRequest& r,
                                                       const VoiceExtent& e,
                                                       TrackStemMix track = {},
                                                       sync_core::CancelToken cancel = {}) {
    return render_clip_voices(*engine, r, e, track, cancel);
  }
  // The counter takes no engine and keeps running across renders, so only the difference around
  // one render has a meaning. Zero means that the stem came entirely from the cache.
  std::uint64_t syntheses_of(const VoiceRenderRequest& r, const VoiceExtent& e) {
    const std::uint64_t before = voice_synthesis_count();
    auto stem = render(r, e);
    EXPECT_TRUE(stem.has_value()) << (stem ? "" : stem.error().display());
    return voice_synthesis_count() - before;
  }
  // Looks the window up without rendering it, so asking does not fill the cache. An error fails
  // the expectation and then counts as not cached.
  bool cached(const VoiceRenderRequest& r, const VoiceExtent& e) {
    auto answer = voice_render_is_cached(engine->artifacts, r.asset, r, r.analysis, e.voice,
                                         e.from, e.to);
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(false);
  }
  Clip clip_copy() const { return *request.clip; }

  std::shared_ptr<const AnalysisResult> analysis;
  std::shared_ptr<const pcm_core::AudioBuffer> audio;
  VoiceRenderRequest request;
  VoiceExtent extent;
};

double peak(const pcm_core::AudioBuffer& b) {
  double p = 0.0;
  for (float s : b.samples) p = std::max(p, static_cast<double>(std::abs(s)));
  return p;
}

TEST(VoiceRender, ASecondRenderOfTheSameWindowSynthesisesNothing) {
  VoiceFixture f;
  EXPECT_FALSE(f.cached(f.request, f.extent));
  EXPECT_GT(f.syntheses_of(f.request, f.extent), 0u);
  EXPECT_TRUE(f.cached(f.request, f.extent));
  EXPECT_EQ(f.syntheses_of(f.request, f.extent), 0u);

  // This third render is served from the cache as well, and still has to deliver a complete stem:
  // to - from = 44100 frames, placed at the extent's position 1000.
  auto stem = f.render(f.request, f.extent);
  ASSERT_TRUE(stem.has_value());
  EXPECT_EQ(stem->buffer->frames(), 44100u);
  EXPECT_EQ(stem->buffer->sample_rate, 44100u);
  EXPECT_EQ(stem->start_frame, 1000);
  EXPECT_GT(peak(*stem->buffer), 0.01);  // the voice sounds
}

TEST(VoiceRender, EachKeyedInputMissesWhenChanged) {
  VoiceFixture f;
  // Fills the cache with the base window. The cases below only query, so none of them can store an
  // entry that would turn a later case into a hit.
  ASSERT_TRUE(f.render(f.request, f.extent).has_value());

  struct Case {
    const char* name;
    std::function<void(VoiceRenderRequest&, VoiceExtent&)> change;
    bool misses;
  };
  // The last row is the counterpart to the others: gain, offset and mix position do not belong to
  // the cached audio, so changing them must still find the stored window.
  const std::vector<Case> cases = {
      {"note edit",
       [&](VoiceRenderRequest& r, VoiceExtent&) {
         Clip clip = f.clip_copy();
         pitch_core::NoteSequence notes = f.analysis->notes;
         notes.notes.pop_back();
         clip.notes = notes;
         r.clip = std::make_shared<const Clip>(std::move(clip));
       },
       true},
      {"lead note moved by the pitch edit",
       [&](VoiceRenderRequest& r, VoiceExtent&) {
         pitch_core::NoteEdit edit;
         edit.id = f.analysis->notes.notes.front().id;
         edit.manual_cents = 200.0f;
         r.correction.note_edits.push_back(edit);
       },
       true},
      {"analysis",
       [&](VoiceRenderRequest& r, VoiceExtent&) {
         // The analysis result is shared with the fixture, so the note is removed from a copy and
         // the base request stays valid for the following cases.
         auto other = std::make_shared<AnalysisResult>(*f.analysis);
         other->notes.notes.pop_back();
         r.analysis = other;
       },
       true},
      {"quality", [](VoiceRenderRequest& r, VoiceExtent&) { r.render.quality = RenderQuality::Final; },
       true},
      {"engine", [](VoiceRenderRequest& r, VoiceExtent&) { r.render.engine = RenderEngine::Classic; },
       true},
      {"render rate", [](VoiceRenderRequest& r, VoiceExtent&) { r.render.sample_rate = 48000; },
       true},
      {"source transients",
       [&](VoiceRenderRequest& r, VoiceExtent&) {
         Clip clip = f.clip_copy();
         clip.voice_warp_transients = WarpTransients::Corrected;
         r.clip = std::make_shared<const Clip>(std::move(clip));
       },
       true},
      {"window", [](VoiceRenderRequest&, VoiceExtent& e) { e.to += 1; }, true},
      {"voice interval",
       [](VoiceRenderRequest&, VoiceExtent& e) { e.voice.mode = pitch_core::FixedHarmony{3}; },
       true},
      {"mix and offset only",
       [](VoiceRenderRequest&, VoiceExtent& e) {
         e.voice.settings.mix.gain = 0.5f;
         e.voice.settings.offset_frames = 500;
         e.at = 2000;
       },
       false},
  };
  for (const Case& c : cases) {
    // Fresh copies for each case keep the changes from adding up; a miss is then due to that one
    // change.
    VoiceRenderRequest r = f.request;
    VoiceExtent e = f.extent;
    c.change(r, e);
    EXPECT_EQ(f.cached(r, e), !c.misses) << c.name;
  }
  // A changed input really renders again, and then is cached under its own key.
  VoiceExtent e = f.extent;
  e.voice.mode = pitch_core::FixedHarmony{3};
  EXPECT_GT(f.syntheses_of(f.request, e), 0u);
  EXPECT_TRUE(f.cached(f.request, e));
  // Storing the changed voice must not displace the first one: both keys stay in the cache side by
  // side.
  EXPECT_TRUE(f.cached(f.request, f.extent));
}

TEST(VoiceRender, ARenderFinishedAfterCancelIsReturnedButNotStored) {
  VoiceFixture f;
  sync_core::CancelToken token = sync_core::cancel_token_new();
  // The hook cancels while the render is under way, at a point where the audio can still be
  // returned. The result is good for the caller, but a cancelled render must leave no cache entry.
  f.engine->hooks.voice_rendered = [&] { sync_core::cancel(token); };
  auto stem = f.render(f.request, f.extent, {}, token);
  ASSERT_TRUE(stem.has_value());
  EXPECT_EQ(stem->buffer->frames(), 44100u);
  f.engine->hooks.voice_rendered = nullptr;
  EXPECT_FALSE(f.cached(f.request, f.extent));

  // Cancelled before it starts: Cancelled, nothing synthesised.
  const std::uint64_t before = voice_synthesis_count();
  // The token stays cancelled, so the same request is now refused at the start; the unchanged
  // counter shows that no work was done.
  auto cancelled = f.render(f.request, f.extent, {}, token);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().kind, EngineErrorKind::Cancelled);
  EXPECT_EQ(voice_synthesis_count(), before);
}

TEST(VoiceRender, StemMixFollowsVoiceAndTrack) {
  VoiceFixture f;
  auto plain = f.render(f.request, f.extent);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->mix, (mix_core::StemMix{1.0f, 0.0f, false, false}));

  VoiceExtent loud = f.extent;
  loud.voice.settings.mix.gain = 4.0f;
  loud.voice.settings.mix.pan = 0.8f;
  auto stem = f.render(f.request, loud, TrackStemMix{8.0f, 0.5f});
  ASSERT_TRUE(stem.has_value());
  // The voice gain 4 times the track gain 8 makes 32, but the stem gain stops at 16. The remaining
  // factor 2 goes into the samples, so 16 * 2 still gives 32. The pans add up to 0.8 + 0.5 = 1.3
  // and are limited to 1.
  EXPECT_EQ(stem->mix.gain, 16.0f);
  EXPECT_EQ(stem->mix.pan, 1.0f);
  ASSERT_EQ(stem->buffer->samples.size(), plain->buffer->samples.size());
  // Every 97th sample is enough, because one factor applies to the whole buffer. Doubling a float
  // is exact, so the comparison needs no tolerance.
  for (std::size_t i = 0; i < stem->buffer->samples.size(); i += 97) {
    EXPECT_EQ(stem->buffer->samples[i], plain->buffer->samples[i] * 2.0f);
  }

  // A gain of 0.5 fits the stem gain and leaves nothing to multiply into the samples, so the
  // cached buffer itself can be handed out. The pan of -1.5 is limited to -1.
  auto quiet = f.render(f.request, f.extent, TrackStemMix{0.5f, -1.5f});
  ASSERT_TRUE(quiet.has_value());
  EXPECT_EQ(quiet->mix.gain, 0.5f);
  EXPECT_EQ(quiet->mix.pan, -1.0f);
  EXPECT_EQ(quiet->buffer, plain->buffer);  // shared, not copied
}

TEST(VoiceRender, RefusalsCarryTheirTexts) {
  VoiceFixture f;
  VoiceRenderRequest unanalysed = f.request;
  unanalysed.analysis = nullptr;
  auto a = f.render(unanalysed, f.extent);
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error().display(), "invalid input: analyze the clip asset before rendering harmonies");

  VoiceExtent far = f.extent;
  // One past the largest signed 64-bit value: it fits the unsigned extent but not the signed start
  // frame of a stem. The addition is done unsigned, since it would overflow as a signed one.
  far.at = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
  auto b = f.render(f.request, far);
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error().display(), "invalid input: mix position exceeds its signed frame range");
}

TEST(VoiceRender, StemListStopsAtTheMemoryCeiling) {
  VoiceFixture f;
  // The same window twice: the memory count adds both stems even though the second repeats the
  // first, giving 2 * 4 * 44100 = 352800 bytes.
  const VoiceExtent extents[] = {f.extent, f.extent};
  std::vector<mix_core::MixStem> stems;
  std::uint64_t running = 0;
  auto all = render_clip_voice_stems(*f.engine, f.request, extents, {}, stems, running,
                                     1u << 30, {});
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(stems.size(), 2u);
  EXPECT_EQ(running, 2u * 4u * 44100u);

  stems.clear();
  // The running total is carried in and out by the caller, so it has to be reset together with the
  // list.
  running = 0;
  // The ceiling is 176403 bytes, three more than one stem of 176400. The first stem fits and stays
  // in the list; the second would bring the total to 352800 and is refused.
  auto capped = render_clip_voice_stems(*f.engine, f.request, extents, {}, stems, running,
                                        4u * 44100u + 3u, {});
  ASSERT_FALSE(capped.has_value());
  EXPECT_EQ(capped.error().kind, EngineErrorKind::ImportLimit);
  EXPECT_EQ(stems.size(), 1u);
}

// Warped maps, a formant shift and another render rate: every stage of the window runs.
TEST(VoiceRender, WarpedVoiceIsTheSameOnOneAndSixPoolThreads) {
  VoiceFixture f;
  Clip clip = f.clip_copy();
  const std::uint64_t n = f.asset.source_frames;
  // The first half gains 4410 frames, and the second half loses 2205 of them again, so one render
  // covers both a stretched and a compressed part.
  auto map = resample_core::time_map_from_markers(
      {{0, 0}, {n / 2, n / 2 + 4410}, {n, n + 2205}});
  ASSERT_TRUE(map.has_value());
  clip.time_map = *map;
  f.request.clip = std::make_shared<const Clip>(std::move(clip));
  f.extent.voice.settings.formant_semitones = 2.0f;
  f.extent.voice.settings.timing_jitter_frames = 300;

  // Plan and prepared source are made once and used for both renders, which leaves the pool as the
  // only difference between them.
  auto plan = prepare_voice_plan(f.request, *f.analysis, f.extent.voice, {});
  ASSERT_TRUE(plan.has_value());
  auto prepared = prepare_source(*f.engine, f.audio, f.asset, f.analysis, std::nullopt, {});
  ASSERT_TRUE(prepared.has_value());
  RenderPool one(1u << 30, 1);
  RenderPool six(1u << 30, 6);
  auto a = render_voice_stem_window(one, f.request, **prepared, *plan, 1000, 60000, {});
  auto b = render_voice_stem_window(six, f.request, **prepared, *plan, 1000, 60000, {});
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(b.has_value());
  ASSERT_EQ(a->samples.size(), b->samples.size());
  // Comparing bytes is stricter than comparing floats: even 0.0 against -0.0 would fail.
  EXPECT_EQ(0, std::memcmp(a->samples.data(), b->samples.data(), a->samples.size() * 4));

  // The whole warped window renders, at the asset rate and converted.
  f.extent.from = 20000;
  f.extent.to = 90000;
  auto warped = f.render(f.request, f.extent);
  ASSERT_TRUE(warped.has_value()) << warped.error().display();
  EXPECT_EQ(warped->buffer->frames(), 70000u);
  EXPECT_GT(peak(*warped->buffer), 0.01);
  f.request.render.sample_rate = 48000;
  auto converted = f.render(f.request, f.extent);
  ASSERT_TRUE(converted.has_value()) << converted.error().display();
  // The extent counts frames at the render rate. At 48000 the window still has 70000 frames, but
  // they last about 1.46 s instead of 1.59 s.
  EXPECT_EQ(converted->buffer->frames(), 70000u);
  EXPECT_EQ(converted->buffer->sample_rate, 48000u);
}

// The whole window (formant blocks, both stretches) split on the pool equals one pass on
// the caller: a second engine renders while another thread holds its pool.
TEST(VoiceRender, WarpedWindowOnThePoolEqualsASequentialRender) {
  // Applied to both fixtures, so the two engines get equal input and differ only in whether their
  // pool is free.
  const auto warp = [](VoiceFixture& f) {
    Clip clip = f.clip_copy();
    const std::uint64_t n = f.asset.source_frames;
    clip.time_map = *resample_core::time_map_from_markers(
        {{0, 0}, {n / 2, n / 2 + 6000}, {n, n + 3000}});
    clip.voice_warp_transients = WarpTransients::Corrected;
    f.request.clip = std::make_shared<const Clip>(std::move(clip));
    f.extent.voice.settings.formant_semitones = -2.0f;
    f.extent.voice.settings.timing_jitter_frames = 500;
    f.extent.from = 0;
    f.extent.to = n;
  };
  VoiceFixture pooled;
  warp(pooled);
  auto a = pooled.render(pooled.request, pooled.extent);
  ASSERT_TRUE(a.has_value()) << a.error().display();

  VoiceFixture sequential;
  warp(sequential);
  std::promise<void> held;
  std::promise<void> done;
  // The holder takes the pool, reports it through held, and keeps it until done is set, because
  // the access object lives to the end of the lambda.
  std::thread holder([&] {
    auto access = merrow_engine::acquire_render_pool(sequential.engine->render_pool);
    held.set_value();
    done.get_future().wait();
  });
  // Without this wait the render could reach the pool before the holder and run on it after all.
  held.get_future().wait();
  auto b = sequential.render(sequential.request, sequential.extent);
  // The holder must be released before the join, or the join would never return. The result is
  // asserted only after both: a failing ASSERT leaves the test, and destroying a thread that is
  // still joinable ends the process.
  done.set_value();
  holder.join();
  ASSERT_TRUE(b.has_value()) << b.error().display();
  ASSERT_EQ(a->buffer->samples.size(), b->buffer->samples.size());
  EXPECT_EQ(0, std::memcmp(a->buffer->samples.data(), b->buffer->samples.data(),
                           a->buffer->samples.size() * sizeof(float)));
}

TEST(VoiceRender, RecordingTransientsNeverComputeVoiceAttacks) {
  VoiceFixture f;
  Clip clip = f.clip_copy();
  const std::uint64_t n = f.asset.source_frames;
  clip.time_map = *resample_core::time_map_from_markers({{0, 0}, {n / 2, n / 2 + 4410}, {n, n + 4410}});
  clip.voice_warp_transients = WarpTransients::Recording;
  f.request.clip = std::make_shared<const Clip>(std::move(clip));
  ASSERT_TRUE(f.render(f.request, f.extent).has_value());
  EXPECT_EQ(f.engine->artifacts.voice_attacks.entry_count(), 0u);

  // The copy comes from the request's current clip, so it keeps the warped map set above. With the
  // same map, the transient mode alone decides whether an attack list is stored.
  Clip corrected = f.clip_copy();
  corrected.voice_warp_transients = WarpTransients::Corrected;
  f.request.clip = std::make_shared<const Clip>(std::move(corrected));
  ASSERT_TRUE(f.render(f.request, f.extent).has_value());
  EXPECT_EQ(f.engine->artifacts.voice_attacks.entry_count(), 1u);
}

// A harmony voice moved far from the sung pitch once carried an offset of -75 dBFS; the
// whole rendered voice stays below -90 dBFS whatever the engine and the voice's settings.
TEST(VoiceRender, AVoiceAddsNoOffset) {
  VoiceFixture f;
  struct Case {
    const char* name;
    RenderEngine engine;
    float formant;
    float pitch_jitter;
    std::uint32_t timing_jitter;
  };
  const Case cases[] = {
      {"natural", RenderEngine::Natural, 0.0f, 0.0f, 0},
      {"natural, formant and jitter", RenderEngine::Natural, 0.3f, 5.0f, 396},
      {"classic, formant and jitter", RenderEngine::Classic, 0.3f, 5.0f, 396},
  };
  for (const Case& c : cases) {
    VoiceRenderRequest r = f.request;
    r.render.engine = c.engine;
    VoiceExtent e = f.extent;
    e.to = f.audio->frames();
    e.voice.settings.formant_semitones = c.formant;
    e.voice.settings.pitch_jitter_cents = c.pitch_jitter;
    e.voice.settings.timing_jitter_frames = c.timing_jitter;
    auto stem = f.render(r, e);
    ASSERT_TRUE(stem.has_value()) << c.name << ": " << stem.error().display();
    // Summed in double, because a mean this small could drown in the rounding of a float sum over
    // the whole take.
    double sum = 0.0;
    for (float x : stem->buffer->samples) sum += x;
    const double mean = sum / static_cast<double>(stem->buffer->samples.size());
    // -90 dB corresponds to a mean of about 0.00003. The tiny addend keeps the logarithm finite
    // when the mean is exactly zero. The peak check that follows stops a silent voice from
    // passing.
    EXPECT_LT(20.0 * std::log10(std::abs(mean) + 1e-30), -90.0) << c.name << ": " << mean;
    EXPECT_GT(peak(*stem->buffer), 0.05) << c.name;
  }
}

// The 50 ms level at each 10 ms step inside [first, last) at 44.1 kHz, by the sound checks'
// own meter.
std::vector<double> meter_db(const std::vector<float>& x, std::size_t first, std::size_t last) {
  return band_spectrum::short_term_level_db(x, first, last, 44100);
}

// A harmony voice sounds at its set gain times the lead's level, whatever its interval,
// and carries no offset of its own: the RMS of the rendered voice (times its stem gain)
// over the middle halves of the take's sung notes stays within 0.5 dB of the recording's
// RMS there times the voice's gain, both without their content below 20 Hz (an offset must
// not pass for level); each note's middle keeps its mean 40 dB below its RMS; and with the
// natural method the voice's 50 ms level follows the lead's within 1 dB there. Measured
// with the test's own filter and arithmetic on the take's known note times.
TEST(VoiceRender, AVoiceSoundsAtItsGainTimesTheLeadsLevel) {
  VoiceFixture f;
  std::vector<band_spectrum::Span> middles;
  const double rate = 44100.0;
  // Keeps the middle half of each note, away from its onset and end. For the first note, 0.45 s
  // long, that is 0.1125 s to 0.3375 s.
  const auto note_middles = [&](double at, int notes, double length) {
    for (int i = 0; i < notes; ++i) {
      const double start = at + length * i;
      middles.push_back({static_cast<std::size_t>((start + 0.25 * length) * rate),
                         static_cast<std::size_t>((start + 0.75 * length) * rate)});
    }
  };
  note_middles(0.0, 3, 0.45);
  // The second group starts after three notes of 0.45 s and a gap of 0.3 s, at 1.65 s.
  note_middles(3 * 0.45 + 0.3, 4, 0.4);
  // Filters the whole signal before picking the spans, then sums squares without dividing by a
  // count. Lead and voice are summed over the same spans, so the ratio of the sums equals the
  // ratio of their mean powers.
  const auto power = [&](const std::vector<float>& x) {
    const std::vector<float> y = band_spectrum::without_sub_audio(x, 44100);
    double sum = 0.0;
    for (const band_spectrum::Span& m : middles) {
      for (std::size_t n = m.first; n < m.last && n < y.size(); ++n) {
        sum += static_cast<double>(y[n]) * y[n];
      }
    }
    return sum;
  };
  const double lead = power(f.audio->samples);
  // The lead's power is a divisor further down, so a silent take has to stop the test here.
  ASSERT_GT(lead, 0.0);

  constexpr float kGain = 0.5f;
  for (const RenderEngine engine : {RenderEngine::Natural, RenderEngine::Classic}) {
    const char* name = engine == RenderEngine::Natural ? "natural" : "classic";
    for (const int semitones : {-12, -7, -4, -3, 3, 4, 7, 12}) {
      VoiceRenderRequest r = f.request;
      r.render.engine = engine;
      VoiceExtent e = f.extent;
      e.from = 0;
      e.to = f.audio->frames();
      e.at = 0;
      e.voice.mode = pitch_core::FixedHarmony{static_cast<std::int8_t>(semitones)};
      e.voice.settings.mix.gain = kGain;
      auto stem = f.render(r, e);
      ASSERT_TRUE(stem.has_value()) << stem.error().display();
      // The buffer does not contain the stem gain, so it is applied here, squared because this is
      // a power. The target is the lead's power times 0.25, and 0 dB means an exact match.
      const double voice = power(stem->buffer->samples) * stem->mix.gain * stem->mix.gain;
      const double db = 10.0 * std::log10(voice / (lead * kGain * kGain));
      EXPECT_LE(std::abs(db), 0.5) << name << ", " << semitones << " semitones";
      double worst_offset = -300.0;
      for (const band_spectrum::Span& m : middles) {
        worst_offset = std::max(worst_offset, band_spectrum::offset_db(stem->buffer->samples, m.first, m.last));
      }
      EXPECT_LE(worst_offset, -40.0) << name << ", " << semitones << " semitones";
      // Moment by moment too: the natural method's 50 ms level follows the lead's in every
      // note's middle, so no stretch of a held note falls into a hole.
      if (engine != RenderEngine::Natural) continue;
      double worst_step = 0.0;
      for (const band_spectrum::Span& m : middles) {
        const std::vector<double> in = meter_db(f.audio->samples, m.first, m.last);
        const std::vector<double> out = meter_db(stem->buffer->samples, m.first, m.last);
        for (std::size_t i = 0; i < std::min(in.size(), out.size()); ++i) {
          // Adds the stem gain and takes the voice's set gain off again, so the level compares
          // directly with the lead's. When the stem gain is 0.5, the correction is 0 dB.
          const double voice_db = out[i] + 20.0 * std::log10(stem->mix.gain / kGain);
          worst_step = std::max(worst_step, std::abs(voice_db - in[i]));
        }
      }
      EXPECT_LE(worst_step, 1.0) << name << ", " << semitones << " semitones, 50 ms level";
    }
  }
}

}  // namespace
}  // namespace merrow_engine

