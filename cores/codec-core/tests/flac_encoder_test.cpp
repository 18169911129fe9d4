/*
 * Encodes generated signals into a MemorySink and checks the FLAC stream from three sides: the
 * flac and metaflac command-line tools, this library's own decoder, and the raw header bytes. The
 * rest covers the encoder's contract with its caller: where in the sink the stream starts, which
 * input is refused, and how progress and cancelling behave. The reference tools must be installed
 * for the first test.
 */
#include "codec-core/flac_encoder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <regex>

#include "codec_test_support.hpp"
#include "writer_test_support.hpp"

namespace codec_core::test {
namespace {

std::vector<std::uint8_t> encode(const pcm_core::AudioBuffer& b, std::uint32_t bits,
                                 const Dither& d = Dither::none()) {
  MemorySink sink;
  auto r = encode_flac(sink, b, bits, d, kNeverCancelled);
  // The streamed message is evaluated only when the check fails, so error() is not read on a
  // successful result.
  EXPECT_TRUE(r.has_value()) << r.error().display();
  return sink.bytes();
}

// The reference tools accept the stream, verify its MD5 and see STREAMINFO as its only
// metadata block, with our block sizes and sample count.
TEST(FlacWriter, ReferenceToolsAcceptTheStream) {
  scratch_dir::ScratchDir dir;
  const auto signal = test_signal(10000);
  for (std::uint32_t bits : {16u, 24u}) {
    SCOPED_TRACE(bits);
    const fs::path file = dir / std::string("t").append(std::to_string(bits)).append(".flac");
    write_bytes(file, encode(signal, bits, Dither::triangular(3)));
    const CommandResult test = run_command("flac -t -s '" + file.string() + "'");
    EXPECT_EQ(test.exit_code, 0) << test.output;
    const CommandResult list = run_command("metaflac --list '" + file.string() + "'");
    ASSERT_EQ(list.exit_code, 0) << list.output;
    // metaflac heads each metadata block with a line such as "METADATA block #0", so counting the
    // '#' characters counts the blocks.
    const auto blocks = std::count(list.output.begin(), list.output.end(), '#');
    EXPECT_EQ(blocks, 1) << list.output;
    EXPECT_NE(list.output.find("type: 0 (STREAMINFO)"), std::string::npos) << list.output;
    // 10000 frames end in a short block of 1808, yet the minimum stays 4096 because STREAMINFO
    // leaves the last block out of it.
    EXPECT_NE(list.output.find("minimum blocksize: 4096 samples"), std::string::npos);
    EXPECT_NE(list.output.find("maximum blocksize: 4096 samples"), std::string::npos);
    EXPECT_NE(list.output.find("total samples: 10000"), std::string::npos);
    EXPECT_NE(list.output.find("bits-per-sample: " + std::to_string(bits)), std::string::npos);
    // With an unset signature flac -t has nothing to compare the audio with, so its success above
    // would not prove the MD5.
    EXPECT_EQ(list.output.find("MD5 signature: 00000000000000000000000000000000"),
              std::string::npos);
  }
}

TEST(FlacWriter, DecodingWhatWeWroteGivesTheQuantisedIntegers) {
  scratch_dir::ScratchDir dir;
  // 9001 frames are two full blocks and a partial one of 809, so the short last block is decoded
  // too.
  const auto signal = test_signal(9001);
  for (std::uint32_t bits : {16u, 24u}) {
    for (const Dither& dither : {Dither::none(), Dither::triangular(11)}) {
      for (const bool planar : {false, true}) {
        SCOPED_TRACE(testing::Message()
                     << bits << " bits, tpdf " << dither.tpdf << ", planar " << planar);
        // The planar buffer is compared with integers made from the interleaved one, so the sample
        // layout must not change the output or the dither applied to each sample.
        write_bytes(dir / "r.flac", encode(planar ? to_planar(signal) : signal, bits, dither));
        const Decoded d = decode_file(dir / "r.flac");
        ASSERT_FALSE(d.error) << error_text(d.error);
        EXPECT_EQ(d.info.bits_per_sample, std::optional<std::uint32_t>(bits));
        const auto ints = quantized(signal, bits, dither);
        ASSERT_EQ(d.samples.size(), ints.size());
        // Exact float comparison works because a 24-bit sample fits a float's significand and
        // dividing by a power of two (2^15 or 2^23) loses nothing.
        const double scale = bits == 16 ? 32768.0 : 8388608.0;
        for (std::size_t i = 0; i < ints.size(); ++i) {
          ASSERT_EQ(d.samples[i], static_cast<float>(ints[i] / scale)) << "sample " << i;
        }
      }
    }
  }
}

TEST(FlacWriter, FramesAreFixedBlocksOf4096) {
  scratch_dir::ScratchDir dir;
  // 4097 mono frames are the shortest input that needs a second block, which then holds one frame.
  const auto bytes = encode(make_buffer(1, 48000, std::vector<float>(4097, 0.25f)), 16);
  write_bytes(dir / "f.flac", bytes);
  const Decoded d = decode_file(dir / "f.flac");
  ASSERT_FALSE(d.error) << error_text(d.error);
  EXPECT_EQ(d.packet_frames, (std::vector<std::uint64_t>{4096, 1}));
  // STREAMINFO: block sizes 4096/4096 and frame sizes that bracket the real frames.
  ASSERT_GE(bytes.size(), 42u);
  // The marker, then a block header with the last-block flag and type 0, then a length of 0x22, or
  // 34 bytes. 4 + 4 + 34 gives the 42 bytes after which the frames begin. memcmp is needed because
  // the pattern contains zero bytes.
  EXPECT_EQ(std::memcmp(bytes.data(), "fLaC\x80\x00\x00\x22", 8), 0);
  EXPECT_EQ(bytes[8] << 8 | bytes[9], 4096);
  EXPECT_EQ(bytes[10] << 8 | bytes[11], 4096);
  const std::uint32_t min_frame =
      static_cast<std::uint32_t>(bytes[12] << 16 | bytes[13] << 8 | bytes[14]);
  const std::uint32_t max_frame =
      static_cast<std::uint32_t>(bytes[15] << 16 | bytes[16] << 8 | bytes[17]);
  EXPECT_GT(min_frame, 0u);
  EXPECT_LE(min_frame, max_frame);
  // With exactly two frames one is the smallest and the other the largest, so their sum must be
  // everything after the header. Another frame count would break this check.
  EXPECT_EQ(min_frame + max_frame, bytes.size() - 42) << "two frames after the header";
}

TEST(FlacWriter, StreamStartsAtTheSinkPosition) {
  MemorySink sink;
  // Header fields written at absolute sink offsets would land four bytes too early and make the
  // comparison below fail.
  ASSERT_TRUE(sink.write(std::vector<std::uint8_t>{'J', 'U', 'N', 'K'}));
  ASSERT_TRUE(encode_flac(sink, test_signal(100), 16, Dither::none(), kNeverCancelled));
  const auto alone = encode(test_signal(100), 16);
  ASSERT_EQ(sink.bytes().size(), alone.size() + 4);
  EXPECT_TRUE(std::equal(alone.begin(), alone.end(), sink.bytes().begin() + 4));
}

TEST(FlacWriter, RefusesBeforeWritingAnything) {
  const std::string flac_text =
      "invalid input: FLAC expects nonempty 16- or 24-bit PCM within the sample-count limit";
  const struct {
    const char* what;
    pcm_core::AudioBuffer buffer;
    std::uint32_t bits;
    std::string error;
  } cases[] = {
      {"empty", make_buffer(2, 44100, {}), 16, flac_text},
      {"20 bits", test_signal(10), 20, flac_text},
      {"no rate", make_buffer(1, 0, {0.0f}), 16,
       "invalid input: PCM needs a sample rate and complete mono or stereo frames"},
      {"infinite", make_buffer(1, 44100, {1.0f / 0.0f}), 24,
       "invalid input: PCM contains a nonfinite sample"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemorySink sink;
    auto r = encode_flac(sink, c.buffer, c.bits, Dither::none(), kNeverCancelled);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), c.error);
    // Refusal has to come before the stream marker is written, so even a bad sample must be found
    // before any output.
    EXPECT_TRUE(sink.bytes().empty());
  }
}

TEST(FlacWriter, CancelAndProgress) {
  const auto signal = test_signal(10000);
  std::vector<double> got;
  const EncodeProgress progress =
      EncodeProgress::single_file([&](std::uint32_t, double f) { got.push_back(f); });
  MemorySink sink;
  ASSERT_TRUE(encode_flac(sink, signal, 16, Dither::none(), kNeverCancelled, &progress));
  // One report at the start and one after each of the three blocks: 4096/10000, 8192/10000 and the
  // end.
  EXPECT_EQ(got, (std::vector<double>{0.0, 0.4096, 0.8192, 1.0}));

  const sync_core::CancelToken token = sync_core::cancel_token_new();
  int calls = 0;
  const EncodeProgress cancelling = EncodeProgress::single_file([&](std::uint32_t, double) {
    if (++calls == 2) sync_core::cancel(token);
  });
  MemorySink partial;
  auto r = encode_flac(partial, signal, 24, Dither::none(), token, &cancelling);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "io error: operation interrupted");
  // The cancel came in the report after the first block, and no further report followed, so
  // encoding stopped before another block was reported.
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace codec_core::test
