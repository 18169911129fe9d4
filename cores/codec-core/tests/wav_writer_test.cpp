/*
 * Pins down the sample quantiser and the WAV encoder by exact comparison: integers, file bytes,
 * error texts and progress values. Encoder tests build a buffer, encode it into a memory sink and
 * compare the bytes with a file assembled field by field, with a second encoding or with what the
 * decoder reads back. Dithered expectations depend on order, since a generator state advances with
 * each sample, so both sides must start from the same seed and visit samples in interleaved order.
 * The last tests use the progress callback to observe, and to interrupt, the encoder's block loop.
 */
#include "codec-core/wav_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "codec-core/pcm_quantize.hpp"
#include "codec_test_support.hpp"
#include "writer_test_support.hpp"

namespace codec_core::test {
namespace {

// ---- Quantisation --------------------------------------------------------------------------

TEST(Quantize, ScalesRoundsAndClips) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The positive end clips one step early: 1.0 x 32768 = 32768 does not fit 16 bits and becomes
  // 32767, while -1.0 gives -32768 exactly. Halves round away from zero on both sides, so half a
  // step gives 1 or -1, and NaN maps to 0.
  const struct {
    unsigned bits;
    float sample;
    std::int32_t want;
  } cases[] = {
      {16, 1.0f, 32767},     {16, -1.0f, -32768},     {16, 0.5f, 16384},
      {16, 0.5f / 32768, 1}, {16, -0.5f / 32768, -1}, {16, 0.49f / 32768, 0},
      {16, 2.0f, 32767},     {16, -3.0f, -32768},     {16, nan, 0},
      {16, inf, 32767},      {16, -inf, -32768},      {24, 1.0f, 8388607},
      {24, -1.0f, -8388608}, {24, 0.5f / 8388608, 1}, {24, 0.25f, 2097152},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.sample);
    DitherState none = DitherState::from(Dither::none());
    EXPECT_EQ(quantize_sample(c.bits, none, c.sample), c.want);
  }
}

TEST(Quantize, TriangularDitherFollowsTheSeededGenerator) {
  // SplitMix64 from state 0: its first two outputs are 0xe220a8397b1dcdaf and
  // 0x6e789e6aa1b965f4, so the first dither value is about -0.4518 of a step.
  DitherState a = DitherState::from(Dither::triangular(0));
  // As fractions of 2^64 the two outputs are about 0.8833 and 0.4315, and the second minus the
  // first is the -0.4518 above.
  EXPECT_EQ(quantize_sample(16, a, 0.9f / 32768), 0);  // 0.9 - 0.45 rounds down
  // Each dithered sample takes two generator outputs, and each output adds gamma to the state. The
  // product wraps modulo 2^64, just as the state does.
  EXPECT_EQ(a.state, 2 * 0x9e3779b97f4a7c15ull) << "one step of 2 gamma per sample";
  DitherState b = DitherState::from(Dither::triangular(0));
  EXPECT_EQ(quantize_sample(16, b, 1.0f / 32768), 1);  // 1.0 - 0.45 rounds up

  // Silence dithers to -1..=1 only, and not always to 0.
  DitherState s = DitherState::from(Dither::triangular(42));
  int nonzero = 0;
  for (int i = 0; i < 10000; ++i) {
    const std::int32_t q = quantize_sample(24, s, 0.0f);
    ASSERT_GE(q, -1);
    ASSERT_LE(q, 1);
    nonzero += q != 0;
  }
  // The difference of two uniform values lies at least half a step from zero a quarter of the
  // time, so about 2500 nonzero results are expected. The limit of 1000 leaves wide slack, and the
  // fixed seed makes the count repeatable.
  EXPECT_GT(nonzero, 1000);
}

// The block form against the per-sample one: rounding boundaries on both sides of every
// half step, clipping, NaN and infinities, in both formats, with and without dither (the
// generator state must come out the same too).
TEST(Quantize, BlockMatchesSampleBySample) {
  std::vector<float> in = {0.0f, -0.0f, 1.0f, -1.0f, 2.0f, -2.0f, 1e30f, -1e30f,
                           std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::denorm_min(), 32767.5f / 32768,
                           -32768.5f / 32768, 8388607.5f / 8388608};
  for (const float step : {1.0f / 32768, 1.0f / 8388608}) {
    // Covers the half steps from -5.5 to 6.5 of both formats. No half is zero, so moving towards 0
    // and towards 2 x half gives the neighbouring floats on its inner and outer side, whatever its
    // sign.
    for (int k = -6; k <= 6; ++k) {
      const float half = (static_cast<float>(k) + 0.5f) * step;
      in.push_back(half);
      in.push_back(std::nextafter(half, 0.0f));
      in.push_back(std::nextafter(half, 2.0f * half));
    }
  }
  std::uint64_t x = 99;
  for (int i = 0; i < 2000; ++i) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    // The top 53 bits scaled by 2^-52 lie in [0, 2), so the value runs from -1.1 to about 1.1 and
    // some samples clip. The fixed start value 99 repeats the same inputs on every run.
    in.push_back(static_cast<float>(static_cast<double>(x >> 11) * 0x1.0p-52 - 1.0) * 1.1f);
  }
  for (const unsigned bits : {16u, 24u}) {
    for (const Dither dither : {Dither::none(), Dither::triangular(7)}) {
      SCOPED_TRACE(testing::Message() << bits << " bits, dither " << dither.tpdf);
      // Two states from one seed: the block call advances its own over the whole input, the loop
      // below advances the other one sample at a time.
      DitherState one = DitherState::from(dither);
      DitherState block = DitherState::from(dither);
      std::vector<std::int32_t> got(in.size());
      quantize_samples(bits, block, in, got);
      for (std::size_t i = 0; i < in.size(); ++i) {
        ASSERT_EQ(got[i], quantize_sample(bits, one, in[i])) << "sample " << i << ": " << in[i];
      }
      // Without this check, a wrong number of draws after the last sample would go unnoticed and
      // only show up in the next block.
      EXPECT_EQ(block.state, one.state);
    }
  }
}

// ---- WAV bytes -------------------------------------------------------------------------------

std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Copies exactly four characters and no terminator, so shorter names need their padding, as in
// "fmt ".
std::vector<std::uint8_t> tag(const char* t) { return std::vector<std::uint8_t>(t, t + 4); }

// The 14 bytes that follow the two-byte format code in both extensible headers below; they are the
// same for integer (1) and float (3) samples.
const std::vector<std::uint8_t> kPcmGuidTail = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

std::vector<std::uint8_t> wav_writer_encode(const pcm_core::AudioBuffer& b, WavEncoding e,
                                 const Dither& d = Dither::none()) {
  MemorySink sink;
  auto r = encode_wav(sink, b, e, d, kNeverCancelled);
  // A failure here does not stop the caller: the test goes on with whatever bytes reached the
  // sink. The error is only read when the check fails, when there is one to read.
  EXPECT_TRUE(r.has_value()) << r.error().display();
  return sink.bytes();
}

TEST(WavHeader, SixteenBitMonoIsPlainPcm) {
  const auto bytes = wav_writer_encode(make_buffer(1, 48000, {0.5f, -1.0f, 1.0f}), WavEncoding::Int16);
  // The RIFF size leaves out its own tag and size field: 44 header bytes + 6 data bytes - 8 = 42.
  // The byte rate is 48000 x 2 = 96000.
  const auto want = concat({tag("RIFF"), le_bytes(42, 4), tag("WAVE"), tag("fmt "), le_bytes(16, 4),
                            le_bytes(1, 2), le_bytes(1, 2), le_bytes(48000, 4), le_bytes(96000, 4),
                            le_bytes(2, 2), le_bytes(16, 2), tag("data"), le_bytes(6, 4),
                            le_bytes(16384, 2), le_bytes(0x8000, 2), le_bytes(32767, 2)});
  EXPECT_EQ(bytes, want);
}

TEST(WavHeader, TwentyFourBitIsExtensible) {
  const auto bytes = wav_writer_encode(make_buffer(2, 44100, {0.25f, -0.25f, 0.0f, 1.0f}), WavEncoding::Int24);
  // The longer format chunk makes the header 68 bytes, so the RIFF size is 68 + 12 - 8 = 72. A
  // frame takes 2 x 3 = 6 bytes, giving 44100 x 6 = 264600 bytes per second. The sample -0.25 is
  // -0x200000, whose low three bytes in two's complement are 0xE00000.
  const auto want = concat(
      {tag("RIFF"),         le_bytes(72, 4),      tag("WAVE"),           tag("fmt "),
       le_bytes(40, 4),     le_bytes(0xFFFE, 2),  le_bytes(2, 2),        le_bytes(44100, 4),
       le_bytes(264600, 4), le_bytes(6, 2),       le_bytes(24, 2),       le_bytes(22, 2),
       le_bytes(24, 2),     le_bytes(0x3, 4),     le_bytes(1, 2),        kPcmGuidTail,
       tag("data"),         le_bytes(12, 4),      le_bytes(0x200000, 3), le_bytes(0xE00000, 3),
       le_bytes(0, 3),      le_bytes(0x7FFFFF, 3)});
  EXPECT_EQ(bytes, want);
}

TEST(WavHeader, FloatIsExtensibleAndStoresSamplesUnchanged) {
  const auto bytes = wav_writer_encode(make_buffer(1, 8000, {1.5f}), WavEncoding::Float32);
  // 1.5 lies past full scale yet keeps its bit pattern 0x3FC00000, so the float path neither clips
  // nor scales.
  const auto want =
      concat({tag("RIFF"), le_bytes(64, 4), tag("WAVE"), tag("fmt "), le_bytes(40, 4),
              le_bytes(0xFFFE, 2), le_bytes(1, 2), le_bytes(8000, 4), le_bytes(32000, 4),
              le_bytes(4, 2), le_bytes(32, 2), le_bytes(22, 2), le_bytes(32, 2), le_bytes(0x1, 4),
              le_bytes(3, 2), kPcmGuidTail, tag("data"), le_bytes(4, 4), le_bytes(0x3FC00000, 4)});
  EXPECT_EQ(bytes, want);
}

TEST(WavHeader, OddPayloadHasNoPadByteAndEmptyBufferGivesAHeader) {
  const auto odd = wav_writer_encode(make_buffer(1, 44100, {0.1f, 0.2f, 0.3f}), WavEncoding::Int24);
  // Three 3-byte samples make 9 data bytes, and the RIFF size is 68 + 9 - 8 = 69. A pad byte would
  // change the length to 78.
  EXPECT_EQ(odd.size(), 68u + 9);
  EXPECT_EQ(std::vector<std::uint8_t>(odd.begin() + 4, odd.begin() + 8), le_bytes(69, 4));
  EXPECT_EQ(std::vector<std::uint8_t>(odd.begin() + 64, odd.begin() + 68), le_bytes(9, 4));

  const auto empty = wav_writer_encode(make_buffer(2, 44100, {}), WavEncoding::Int16);
  EXPECT_EQ(empty.size(), 44u);
  // Comparing from offset 40 to the end checks the zero data size and also that nothing follows
  // it.
  EXPECT_EQ(std::vector<std::uint8_t>(empty.begin() + 40, empty.end()), le_bytes(0, 4));
}

TEST(WavWriter, PlanarAndInterleavedBuffersWriteTheSameBytes) {
  const auto signal = test_signal(5000);
  for (WavEncoding e : {WavEncoding::Int16, WavEncoding::Int24, WavEncoding::Float32}) {
    // Float output refuses dither, so only the integer formats get a seed. With dither on, the
    // planar buffer must be drawn for in interleaved order, or its bytes would differ. 5000 frames
    // also cross the encoder's 4096-frame block boundary.
    const Dither d = e == WavEncoding::Float32 ? Dither::none() : Dither::triangular(7);
    EXPECT_EQ(wav_writer_encode(signal, e, d), wav_writer_encode(to_planar(signal), e, d));
  }
}

TEST(WavWriter, SeedDecidesTheDitheredSamplesOnly) {
  const auto signal = test_signal(3000);
  const auto a = wav_writer_encode(signal, WavEncoding::Int16, Dither::triangular(1));
  const auto b = wav_writer_encode(signal, WavEncoding::Int16, Dither::triangular(1));
  const auto c = wav_writer_encode(signal, WavEncoding::Int16, Dither::triangular(2));
  EXPECT_EQ(a, b);
  // Must hold before the header comparison, which reads 44 bytes from both files.
  ASSERT_EQ(a.size(), c.size());
  EXPECT_TRUE(std::equal(a.begin(), a.begin() + 44, c.begin())) << "same header";
  EXPECT_NE(a, c);
}

// What we write decodes back to exactly the integers we quantised.
TEST(WavWriter, DecodingWhatWeWroteGivesTheQuantisedIntegers) {
  scratch_dir::ScratchDir dir;
  const auto signal = test_signal(9000);
  const struct {
    WavEncoding encoding;
    Dither dither;
  } cases[] = {{WavEncoding::Int16, Dither::none()},
               {WavEncoding::Int16, Dither::triangular(99)},
               {WavEncoding::Int24, Dither::triangular(5)},
               {WavEncoding::Float32, Dither::none()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.encoding));
    write_bytes(dir / "w.wav", wav_writer_encode(signal, c.encoding, c.dither));
    const Decoded d = decode_file(dir / "w.wav");
    ASSERT_FALSE(d.error) << error_text(d.error);
    ASSERT_EQ(d.samples.size(), signal.samples.size());
    if (c.encoding == WavEncoding::Float32) {
      // The test signal peaks near 1.1, so equality also shows that float samples past full scale
      // survive the round trip.
      EXPECT_EQ(d.samples, signal.samples);
      continue;
    }
    const unsigned bits = c.encoding == WavEncoding::Int16 ? 16 : 24;
    // Restarts the generator from the case's seed and walks the interleaved samples, which
    // reproduces the draws the encoder made.
    const auto ints = quantized(signal, bits, c.dither);
    const double scale = bits == 16 ? 32768.0 : 8388608.0;
    for (std::size_t i = 0; i < ints.size(); ++i) {
      // The division is by a power of two and a 24-bit integer fits a float's significand, so the
      // expected value is exact and needs no tolerance; 16384 / 32768 is 0.5.
      ASSERT_EQ(d.samples[i], static_cast<float>(ints[i] / scale)) << "sample " << i;
    }
  }
}

TEST(WavWriter, RefusesBeforeWritingAnything) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  pcm_core::AudioBuffer three = make_buffer(2, 44100, {0, 0, 0});
  // Three samples form one complete three-channel frame, so the channel count alone causes the
  // refusal. The layout is replaced by hand because make_buffer only builds mono or stereo.
  three.layout = pcm_core::ChannelLayout::channels(3);
  const std::string format =
      "invalid input: PCM needs a sample rate and complete mono or stereo frames";
  // Each row breaks one rule. In "byte rate" the payload is only 8 bytes, but 4294967295 x 8 bytes
  // per second does not fit the header's 32-bit field.
  const struct {
    const char* what;
    pcm_core::AudioBuffer buffer;
    WavEncoding encoding;
    Dither dither;
    std::string error;
  } cases[] = {
      {"no rate", make_buffer(1, 0, {0.0f}), WavEncoding::Int16, Dither::none(), format},
      {"odd stereo", make_buffer(2, 44100, {0.0f, 0.0f, 0.0f}), WavEncoding::Int16, Dither::none(),
       format},
      {"three channels", three, WavEncoding::Int24, Dither::none(), format},
      {"nan", make_buffer(1, 44100, {0.0f, nan}), WavEncoding::Float32, Dither::none(),
       "invalid input: PCM contains a nonfinite sample"},
      {"float with dither", make_buffer(1, 44100, {0.0f}), WavEncoding::Float32,
       Dither::triangular(1), "invalid input: dither is only defined for integer PCM"},
      {"byte rate", make_buffer(2, 4294967295u, {0.0f, 0.0f}), WavEncoding::Float32, Dither::none(),
       "invalid input: PCM payload or rate exceeds RIFF limits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemorySink sink;
    auto r = encode_wav(sink, c.buffer, c.encoding, c.dither, kNeverCancelled);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), c.error);
    // Not even a header may be written, so the samples have to be checked for NaN before output
    // begins.
    EXPECT_TRUE(sink.bytes().empty());
  }
}

// ---- Cancellation and progress -------------------------------------------------------------

TEST(WavWriter, CancelTakesEffectWithin4096Frames) {
  const auto signal = test_signal(10000);
  // A token of its own: cancelling the shared kNeverCancelled would stop the other encodes that
  // use it.
  const sync_core::CancelToken token = sync_core::cancel_token_new();
  std::vector<double> reports;
  const EncodeProgress progress = EncodeProgress::single_file([&](std::uint32_t, double f) {
    reports.push_back(f);
    sync_core::cancel(token);  // the user presses cancel as soon as the export starts
  });
  MemorySink sink;
  auto r = encode_wav(sink, signal, WavEncoding::Int16, Dither::none(), token, &progress);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "io error: operation interrupted");
  EXPECT_EQ(r.error().io_kind, IoErrorKind::Interrupted);
  // The cancel arrives during the first report, after that check has passed. The next check, 4096
  // frames later, sees it and stops before reporting again.
  EXPECT_EQ(reports, std::vector<double>{0.0});
  // Stereo 16-bit frames take 4 bytes, so 44 + 16384 = 16428 bytes stay in the sink; cancelling
  // does not take back what was written.
  EXPECT_EQ(sink.bytes().size(), 44u + 4096 * 4) << "one block written, then stopped";
}

TEST(WavWriter, ReportsProgressAtEveryCheck) {
  // Checks fall at frame 0, after each 4096 frames and at the end, so 10000 frames report at 0,
  // 4096, 8192 and 10000. An empty file has no ratio to form and reports 0.5 once. With several
  // files the value stays the same through a file's blocks.
  const struct {
    const char* what;
    std::size_t frames;
    bool multi;
    std::vector<double> want;
  } cases[] = {
      {"single file", 10000, false, {0.0, 0.4096, 0.8192, 1.0}},
      {"empty single file", 0, false, {0.5}},
      {"second of four files", 5000, true, {0.325, 0.325, 0.325}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<double> got;
    std::vector<std::uint32_t> stages;
    auto sink_fn = [&](std::uint32_t stage, double f) {
      stages.push_back(stage);
      got.push_back(f);
    };
    const EncodeProgress progress =
        c.multi ? EncodeProgress::multi_file(sink_fn, 1, 4) : EncodeProgress::single_file(sink_fn);
    MemorySink sink;
    ASSERT_TRUE(encode_wav(sink, test_signal(c.frames), WavEncoding::Int16, Dither::none(),
                           kNeverCancelled, &progress));
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(stages, std::vector<std::uint32_t>(c.want.size(), 4u));
  }
  // An index past the file count gives 1.0, and a count of zero gives 0.3 rather than a division
  // by zero.
  EXPECT_EQ(EncodeProgress::multi_file({}, 7, 4).fraction(0, 10), 1.0);
  EXPECT_EQ(EncodeProgress::multi_file({}, 0, 0).fraction(0, 10), 0.3);
}

}  // namespace
}  // namespace codec_core::test
