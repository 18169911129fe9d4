/*
 * Drives the three source readers, one that collects PCM, one that counts frames and one that
 * feeds waveform levels, with a scripted decoder, and checks what they accept, refuse and how soon
 * they stop. A table of packet streams goes through all three readers, which must agree on frame
 * counts and on the exact error text. Separate tests cover the byte limit and buffer reservation
 * of the collecting reader, cancellation between packets, and levels fed packet by packet against
 * levels from one whole buffer. The decoder's request counter shows how far each reader got.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "fake_source.hpp"
#include "merrow-engine/service/source_reading.hpp"
#include "sync-core/cancel_token.hpp"

namespace merrow_engine {
namespace {

// Both ends of the range are inclusive: the table accepts 8000 and 192000 Hz and refuses 7999 and
// 192001.
constexpr const char* kFormatError =
    "invalid input: source must be mono or stereo at 8000 to 192000 Hz";
// One text covers each bad packet in the table: a wrong start frame, a gap, an overlap, no
// samples, a partial stereo frame, and a NaN or infinite sample.
constexpr const char* kPacket =
    "invalid input: source decoder produced an invalid or discontinuous PCM packet";
constexpr const char* kNoFrames = "invalid input: source has no audio frames";

// Takes the packets by value, so each row damages its own copy. The index is not checked and must
// name an existing packet.
std::vector<test_support::FakePacket> with(std::vector<test_support::FakePacket> packets,
                                           std::size_t index, auto change) {
  change(packets[index]);
  return packets;
}

// One scripted stream and the single outcome expected from all three readers. A null error marks
// an accepted stream; otherwise the frame count is not looked at.
struct SourceReadingCase {
  const char* what;
  std::uint64_t channels;
  std::uint32_t rate;
  std::vector<test_support::FakePacket> packets;
  // Counted per channel: stereo packets of 64 and 32 samples make 96 / 2 = 48 frames.
  std::uint64_t frames;     // expected frame count when accepted
  const char* error;        // expected text, or nullptr
  // An accepted stream needs one request more than it has packets, the last one finding the end:
  // two packets allow 3. A refused format allows 0, so it must fail before any packet is read, and
  // a bad packet allows its own position, so nothing after it is requested.
  std::size_t max_calls;    // next_packet requests allowed
};

std::vector<SourceReadingCase> source_reading_cases() {
  // The lambdas below capture these locals by reference, which holds because with() runs each
  // lambda before it returns.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  return {
      {"mono", 1, 44100, test_support::counted_packets({64, 32}, 1), 96, nullptr, 3},
      {"stereo", 2, 48000, test_support::counted_packets({64, 32}, 2), 48, nullptr, 3},
      {"no channels", 0, 44100, test_support::counted_packets({64}, 1), 0, kFormatError, 0},
      {"three channels", 3, 44100, test_support::counted_packets({63}, 3), 0, kFormatError, 0},
      {"7999 Hz", 1, 7999, test_support::counted_packets({64}, 1), 0, kFormatError, 0},
      {"8000 Hz", 1, 8000, test_support::counted_packets({64}, 1), 64, nullptr, 2},
      {"192000 Hz", 2, 192000, test_support::counted_packets({64}, 2), 32, nullptr, 2},
      {"192001 Hz", 1, 192001, test_support::counted_packets({64}, 1), 0, kFormatError, 0},
      {"first packet not at frame 0", 1, 44100,
       with(test_support::counted_packets({8}, 1), 0,
            [](test_support::FakePacket& p) { p.first_frame = 1; }),
       0, kPacket, 1},
      {"gap of one frame", 2, 44100,
       with(test_support::counted_packets({8, 8}, 2), 1,
            [](test_support::FakePacket& p) { p.first_frame += 1; }),
       0, kPacket, 2},
      {"overlap", 1, 44100,
       with(test_support::counted_packets({8, 8}, 1), 1,
            [](test_support::FakePacket& p) { p.first_frame -= 1; }),
       0, kPacket, 2},
      {"empty packet", 1, 44100, test_support::counted_packets({8, 0, 8}, 1), 0, kPacket, 2},
      {"odd stereo count", 2, 44100, test_support::counted_packets({8, 7}, 2), 0, kPacket, 2},
      {"NaN sample", 1, 44100,
       with(test_support::counted_packets({8}, 1), 0,
            [&](test_support::FakePacket& p) { p.samples[3] = nan; }),
       0, kPacket, 1},
      {"infinite sample", 2, 44100,
       with(test_support::counted_packets({8}, 2), 0,
            [&](test_support::FakePacket& p) { p.samples[7] = -inf; }),
       0, kPacket, 1},
      {"no packets", 1, 44100, {}, 0, kNoFrames, 1},
      {"decoder error", 1, 44100,
       with(test_support::counted_packets({8, 8}, 1), 1,
            [](test_support::FakePacket& p) {
              // The decoder's own failure must reach the caller as a decode error with its message
              // kept, not as the invalid packet text.
              p.error = codec_core::DecodeError::decode("bad frame header");
            }),
       0, "decode failed: bad frame header", 2},
  };
}

// Every reader applies the same checks; each row runs through all three.
TEST(SourceReading, ChecksOfEveryReader) {
  for (const SourceReadingCase& c : source_reading_cases()) {
    const auto cancel = sync_core::cancel_token_new();
    const auto info = test_support::fake_description(c.channels, c.rate);

    // Each reader gets a fresh decoder, so its request count belongs to that reader alone.
    test_support::FakeDecoder for_decode(info, c.packets);
    auto decoded = decode_source_pcm(for_decode, 1u << 20, cancel);
    test_support::FakeDecoder for_count(info, c.packets);
    auto counted = count_source_frames(for_count, cancel);
    test_support::FakeDecoder for_levels(info, c.packets);
    // The levels need a channel count even for rows with 0 or 3 channels; those get 1, and the
    // refusal must come from the reader's format check.
    auto levels = pcm_core::waveform_levels_new(1024, 16, c.channels == 2 ? 2 : 1);
    auto fed = feed_source_levels(for_levels, cancel, levels);

    for (const test_support::FakeDecoder* d : {&for_decode, &for_count, &for_levels}) {
      EXPECT_LE(d->calls, c.max_calls) << c.what;
    }
    if (c.error != nullptr) {
      ASSERT_FALSE(decoded.has_value()) << c.what;
      ASSERT_FALSE(counted.has_value()) << c.what;
      ASSERT_FALSE(fed.has_value()) << c.what;
      EXPECT_EQ(decoded.error().display(), c.error) << c.what;
      EXPECT_EQ(counted.error().display(), c.error) << c.what;
      EXPECT_EQ(fed.error().display(), c.error) << c.what;
      // A refused row has no result values, so the checks below would read from empty results.
      continue;
    }
    ASSERT_TRUE(decoded.has_value()) << c.what << ": " << decoded.error().display();
    ASSERT_TRUE(counted.has_value()) << c.what;
    ASSERT_TRUE(fed.has_value()) << c.what;
    EXPECT_EQ(counted->frames, c.frames) << c.what;
    EXPECT_EQ(fed->frames, c.frames) << c.what;
    EXPECT_EQ(counted->codec, "pcm_f32le") << c.what;
    EXPECT_EQ(counted->container, codec_core::ContainerKind::Wav) << c.what;

    const pcm_core::AudioBuffer& audio = decoded->audio;
    EXPECT_EQ(audio.layout, c.channels == 1 ? pcm_core::ChannelLayout::mono()
                                            : pcm_core::ChannelLayout::stereo())
        << c.what;
    EXPECT_FALSE(audio.planar) << c.what;
    EXPECT_EQ(audio.sample_rate, c.rate) << c.what;
    EXPECT_EQ(audio.frames(), c.frames) << c.what;
    // The expected buffer is the packets' samples joined in order, still interleaved, so a lost,
    // repeated or reordered sample shows.
    std::vector<float> all;
    for (const test_support::FakePacket& p : c.packets)
      all.insert(all.end(), p.samples.begin(), p.samples.end());
    EXPECT_EQ(audio.samples, all) << c.what;
    EXPECT_EQ(decoded->description.sample_rate, c.rate) << c.what;
  }
}

TEST(SourceReading, CollectingStopsAtTheImportLimit) {
  const auto cancel = sync_core::cancel_token_new();
  const auto info = test_support::fake_description(1, 44100);
  // The limit is in bytes: 1000 float samples of 4 bytes each.
  constexpr std::uint64_t kLimit = 4 * 1000;

  // 1000 samples in packets of 100: accepted, and the buffer never grew past the limit.
  test_support::FakeDecoder fits(
      info, test_support::counted_packets(std::vector<std::size_t>(10, 100), 1));
  auto ok = decode_source_pcm(fits, kLimit, cancel);
  ASSERT_TRUE(ok.has_value()) << ok.error().display();
  EXPECT_EQ(ok->audio.samples.size(), 1000u);
  // Checks the growth, not only the final size: a buffer doubling from 100 samples would go 200,
  // 400, 800, then 1600 and pass the limit while holding only 1000.
  EXPECT_LE(ok->audio.samples.capacity(), 1000u);

  // 1001 samples: refused on the packet that crosses the limit.
  auto sizes = std::vector<std::size_t>(10, 100);
  // One more sample makes 1001 * 4 = 4004 bytes, the figure the error must report.
  sizes.push_back(1);
  test_support::FakeDecoder over(info, test_support::counted_packets(sizes, 1));
  auto refused = decode_source_pcm(over, kLimit, cancel);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, EngineErrorKind::ImportLimit);
  EXPECT_EQ(refused.error().display(),
            "decoded audio needs 4004 PCM bytes, configured import limit is 4000");

  // A limit below one sample refuses the first packet; counting has no limit.
  test_support::FakeDecoder tiny(info, test_support::counted_packets({1}, 1));
  auto none = decode_source_pcm(tiny, 3, cancel);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().display(), "decoded audio needs 4 PCM bytes, configured import limit is 3");
}

// A declared length is reserved once, capped at the limit; a stream that runs past its
// declaration (or declares nothing) still reads whole.
TEST(SourceReading, CollectingReservesTheDeclaredLength) {
  const auto cancel = sync_core::cancel_token_new();
  struct Reserve {
    const char* what;
    std::optional<std::uint64_t> declared;
    std::uint64_t limit_bytes;
    std::size_t packets;  // of 100 stereo samples
    std::size_t capacity;  // expected exactly, 0: not checked
  };
  // Declarations are in frames, capacities in samples. 500 stereo frames give exactly 1000. 1 <<
  // 30 frames would need 8 GiB, so the 4000 byte limit caps the reservation at 1000 samples. The
  // last two rows must grow as they read, so only their size is checked.
  const Reserve cases[] = {
      {"exact declaration", 500, 1u << 20, 10, 1000},
      {"declaration past the limit", 1u << 30, 4 * 1000, 10, 1000},
      {"stream longer than declared", 100, 1u << 20, 10, 0},
      {"nothing declared", std::nullopt, 1u << 20, 10, 0},
  };
  for (const Reserve& c : cases) {
    auto info = test_support::fake_description(2, 44100);
    info.declared_frames = c.declared;
    test_support::FakeDecoder decoder(
        info, test_support::counted_packets(std::vector<std::size_t>(c.packets, 100), 2));
    auto got = decode_source_pcm(decoder, c.limit_bytes, cancel);
    ASSERT_TRUE(got.has_value()) << c.what << ": " << got.error().display();
    EXPECT_EQ(got->audio.samples.size(), c.packets * 100) << c.what;
    if (c.capacity != 0) {
      EXPECT_EQ(got->audio.samples.capacity(), c.capacity) << c.what;
    }
  }
}

TEST(SourceReading, CancellationStopsBeforeTheNextPacket) {
  const auto info = test_support::fake_description(2, 44100);
  {
    const auto cancel = sync_core::cancel_token_new();
    sync_core::cancel(cancel);
    test_support::FakeDecoder decoder(info, test_support::counted_packets({8, 8}, 2));
    auto result = count_source_frames(decoder, cancel);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(), "operation cancelled");
    // A token cancelled beforehand must stop the reader before its first request.
    EXPECT_EQ(decoder.calls, 0u);
  }
  for (int reader = 0; reader < 3; ++reader) {
    // A new token each turn, since the one from the previous turn has already been cancelled.
    const auto cancel = sync_core::cancel_token_new();
    test_support::FakeDecoder decoder(info, test_support::counted_packets({8, 8, 8}, 2));
    decoder.on_packet = [&](std::size_t call) {
      // Requests are numbered from 1, so this cancels while the first packet is being fetched; two
      // more are waiting, and the count of 1 below proves they were not requested.
      if (call == 1) sync_core::cancel(cancel);
    };
    auto levels = pcm_core::waveform_levels_new(12, 4, 2);
    // Only the chosen branch is evaluated, so a single reader uses this decoder.
    const EngineError error =
        reader == 0   ? decode_source_pcm(decoder, 1u << 20, cancel).error()
        : reader == 1 ? count_source_frames(decoder, cancel).error()
                      : feed_source_levels(decoder, cancel, levels).error();
    EXPECT_EQ(error.kind, EngineErrorKind::Cancelled) << reader;
    EXPECT_EQ(decoder.calls, 1u) << reader;
  }
}

TEST(SourceReading, LevelsMatchTheWholeBuffer) {
  const auto cancel = sync_core::cancel_token_new();
  // In stereo these are 50, 30 and 120 frames, 200 in total; the uneven packets end at frames 50
  // and 80, neither a multiple of the 7 passed below.
  const auto packets = test_support::counted_packets({100, 60, 240}, 2);
  test_support::FakeDecoder decoder(test_support::fake_description(2, 22050), packets);
  auto fed_levels = pcm_core::waveform_levels_new(200, 7, 2);
  auto fed = feed_source_levels(decoder, cancel, fed_levels);
  ASSERT_TRUE(fed.has_value());
  EXPECT_EQ(fed->frames, 200u);

  std::vector<float> all;
  for (const test_support::FakePacket& p : packets)
    all.insert(all.end(), p.samples.begin(), p.samples.end());
  auto whole = pcm_core::waveform_levels_new(200, 7, 2);
  pcm_core::waveform_levels_push(whole, all);
  // Finishing takes over the builder, so it comes after all samples have been pushed.
  const auto a = pcm_core::waveform_levels_finish(std::move(fed_levels));
  const auto b = pcm_core::waveform_levels_finish(std::move(whole));
  // Fatal size checks here and per level keep the indexing of b within range.
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t l = 0; l < a.size(); ++l) {
    ASSERT_EQ(a[l].size(), b[l].size());
    for (std::size_t i = 0; i < a[l].size(); ++i) {
      EXPECT_EQ(a[l][i].start_frame, b[l][i].start_frame);
      EXPECT_EQ(a[l][i].end_frame, b[l][i].end_frame);
      // Compared exactly, without a tolerance: splitting the stream into packets must not change
      // even the rounding of peak and rms.
      EXPECT_EQ(a[l][i].peak, b[l][i].peak);
      EXPECT_EQ(a[l][i].rms, b[l][i].rms);
    }
  }
}

}  // namespace
}  // namespace merrow_engine
