/*
 * Checks the audio decoder from the outside, by feeding it fixture files, altered copies of them
 * and headers built by hand. Files go through decode_file, or through decode_snapshot_pcm and
 * read_source_snapshot where a test has to act between opening and reading; snapshot_from_bytes
 * covers whole buffers in memory. The results are compared as samples, source information and
 * error text. Many messages are matched word for word, so rewording one in the decoder means
 * changing it here as well. Altered and generated files are written to a scratch folder, which
 * leaves the fixtures untouched.
 */
#include "codec-core/audio_decode.hpp"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <numeric>

#include "codec_test_support.hpp"

namespace codec_core::test {
namespace {

// ---- The fixture matrix ----------------------------------------------------------------

struct LosslessCase {
  const char* file;
  unsigned bits;  // the integer signal it carries: 16 or 24
  ContainerKind kind;
  // When false, only the check of the declared count is skipped; the decoded length must still
  // match.
  bool declares_frames;
};

// Samples are compared without a tolerance. That works because a 16- or 24-bit integer divided by
// a power of two fits a float exactly: 16000 / 32768 is 0.48828125 with no rounding.
TEST(DecodeFixtures, LosslessFilesDecodeSampleExact) {
  CODEC_REQUIRE_FIXTURES();
  const LosslessCase cases[] = {
      {"pcm16.wav", 16, ContainerKind::Wav, true},
      {"pcm24.wav", 24, ContainerKind::Wav, true},
      {"float32.wav", 16, ContainerKind::Wav, true},
      {"rf64.wav", 16, ContainerKind::Wav, true},
      {"sox.aiff", 16, ContainerKind::Aiff, true},
      {"sox.aifc", 16, ContainerKind::Aiff, true},
      {"flac16.flac", 16, ContainerKind::Flac, true},
      {"flac24.flac", 24, ContainerKind::Flac, true},
      {"alac.m4a", 16, ContainerKind::Other, true},
      {"pcm16.caf", 16, ContainerKind::Other, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Decoded d = decode_file(fixture(c.file));
    // A failed ASSERT leaves the whole test, so the files after this one in the table are not
    // tried.
    ASSERT_FALSE(d.error) << error_text(d.error);
    EXPECT_EQ(d.info.kind, c.kind);
    EXPECT_EQ(d.info.channels, 2u);
    EXPECT_EQ(d.info.sample_rate, kFixtureRate);
    if (c.declares_frames) {
      EXPECT_EQ(d.info.declared_frames, std::optional<std::uint64_t>(kFixtureFrames));
    }
    // Has to be an ASSERT, since the loop below indexes the samples by kFixtureFrames.
    ASSERT_EQ(d.frames(), kFixtureFrames);
    const double scale = c.bits == 16 ? 32768.0 : 8388608.0;
    std::size_t mismatches = 0;
    for (std::uint64_t n = 0; n < kFixtureFrames; ++n) {
      for (unsigned ch = 0; ch < 2; ++ch) {
        const double want = (c.bits == 16 ? signal16(n, ch) : signal24(n, ch)) / scale;
        // The counter is only touched on a mismatch. It counts them all, but just the first three
        // are printed, which keeps a badly wrong file from flooding the log.
        if (d.samples[n * 2 + ch] != static_cast<float>(want) && mismatches++ < 3) {
          ADD_FAILURE() << "frame " << n << " channel " << ch << ": " << d.samples[n * 2 + ch]
                        << " != " << want;
        }
      }
    }
    EXPECT_EQ(mismatches, 0u);
  }
}

TEST(DecodeFixtures, LossyAndCompandedFilesDecode) {
  CODEC_REQUIRE_FIXTURES();
  struct Case {
    const char* file;
    ContainerKind kind;
    const char* codec;
    // Where false, the length only has to fall in a window, because codec delay and padding can
    // change the number of frames that come out.
    bool exact_length;  // WAV block and companding codecs end on the declared count
  };
  const Case cases[] = {
      {"alaw.wav", ContainerKind::Wav, "pcm_alaw", true},
      {"mulaw.wav", ContainerKind::Wav, "pcm_mulaw", true},
      {"ima_adpcm.wav", ContainerKind::Wav, "adpcm_ima_wav", true},
      {"mp3.mp3", ContainerKind::Mp3, "mp3", false},
      {"adts.aac", ContainerKind::Other, "aac", false},
      {"aac.m4a", ContainerKind::Other, "aac", false},
      {"vorbis.ogg", ContainerKind::Ogg, "vorbis", false},
      {"vorbis.webm", ContainerKind::Other, "vorbis", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Decoded d = decode_file(fixture(c.file));
    ASSERT_FALSE(d.error) << error_text(d.error);
    EXPECT_EQ(d.info.kind, c.kind);
    EXPECT_EQ(d.info.codec, c.codec);
    EXPECT_EQ(d.info.channels, 2u);
    EXPECT_EQ(d.info.sample_rate, kFixtureRate);
    if (c.exact_length) {
      EXPECT_EQ(d.frames(), kFixtureFrames);
    } else {
      // With 22050 fixture frames the accepted range is 20898 to 24098.
      EXPECT_GE(d.frames(), kFixtureFrames - 1152);
      EXPECT_LE(d.frames(), kFixtureFrames + 2048);
    }
    // The signal itself comes through: its loudest sample is 16000 / 32768.
    const float peak = std::accumulate(d.samples.begin(), d.samples.end(), 0.0f,
                                       [](float m, float s) { return std::max(m, std::fabs(s)); });
    // The expected peak is about 0.488. The lower bound leaves room for coding loss, and the upper
    // one catches samples that were not scaled to the range of -1 to 1.
    EXPECT_GT(peak, 0.4f);
    EXPECT_LT(peak, 1.0f);
  }
}

TEST(DecodeFixtures, Mp3LengthMismatchIsAccepted) {
  CODEC_REQUIRE_FIXTURES();
  // The Xing header counts whole frames; gapless trimming decodes fewer. Only WAV, AIFF and
  // FLAC hold their declared count to account.
  const Decoded d = decode_file(fixture("mp3.mp3"));
  ASSERT_FALSE(d.error) << error_text(d.error);
  // An ASSERT, because the next line dereferences the optional.
  ASSERT_TRUE(d.info.declared_frames.has_value());
  EXPECT_NE(*d.info.declared_frames, d.frames());
}

// ---- Integrity at the end of the stream --------------------------------------------------

std::size_t find_tag(const std::vector<std::uint8_t>& bytes, const char* tag) {
  // Written as i + 4 <= size so that a buffer shorter than the tag ends the loop at once, where
  // size - 4 would wrap around.
  for (std::size_t i = 0; i + 4 <= bytes.size(); ++i) {
    if (std::memcmp(bytes.data() + i, tag, 4) == 0) return i;
  }
  // The buffer's size stands for "not found".
  return bytes.size();
}

TEST(DecodeIntegrity, TruncatedWavReportsDeclaredAgainstDecoded) {
  CODEC_REQUIRE_FIXTURES();
  scratch_dir::ScratchDir dir;
  std::vector<std::uint8_t> bytes = read_bytes(fixture("pcm16.wav"));
  // Skips the tag and its 4-byte size, so data is the offset of the first sample. A 16-bit stereo
  // frame takes 4 bytes, which makes 4000 bytes 1000 frames.
  const std::size_t data = find_tag(bytes, "data") + 8;
  // 1000 whole frames and half of the next: the partial frame is not audio.
  for (std::size_t keep : {data + 4000, data + 4002}) {
    SCOPED_TRACE(keep - data);
    // The second pass grows the vector already cut by the first, so its two extra bytes are zeros
    // and not the file's own. Only the length matters to this test.
    bytes.resize(keep);
    write_bytes(dir / "cut.wav", bytes);
    const Decoded d = decode_file(dir / "cut.wav");
    // The short file still opens; the missing frames are reported once the stream has ended.
    EXPECT_TRUE(d.opened);
    EXPECT_EQ(d.frames(), 1000u);
    EXPECT_EQ(error_text(d.error), "decode failed: audio declares 22050 frames but decoded 1000");
  }
}

TEST(DecodeIntegrity, FlacSignatureMismatchFailsAfterTheLastPacket) {
  CODEC_REQUIRE_FIXTURES();
  scratch_dir::ScratchDir dir;
  std::vector<std::uint8_t> bytes = read_bytes(fixture("flac16.flac"));
  // The STREAMINFO body starts at byte 8, after the 4-byte marker and the 4-byte block header, and
  // its MD5 starts 18 bytes in. XOR changes the byte whatever its value is.
  bytes[8 + 18] ^= 0x01;  // first MD5 byte of STREAMINFO
  write_bytes(dir / "md5.flac", bytes);
  const Decoded d = decode_file(dir / "md5.flac");
  EXPECT_EQ(d.frames(), kFixtureFrames) << "every packet comes out before the check";
  EXPECT_EQ(error_text(d.error), "decode failed: audio integrity check failed");
}

// An unknown total must come out as an absent count, not as 0, and must not be held against the
// decoded length. The samples and their MD5 are left as they were.
TEST(DecodeIntegrity, FlacWithUnknownTotalDecodes) {
  CODEC_REQUIRE_FIXTURES();
  scratch_dir::ScratchDir dir;
  std::vector<std::uint8_t> bytes = read_bytes(fixture("flac24.flac"));
  // Total samples: the low 4 bits of STREAMINFO byte 13 and bytes 14..17.
  bytes[8 + 13] &= 0xF0;
  // Together with the masked nibble this clears all 36 bits of the total. The upper half of byte
  // 13 belongs to the bit depth and has to survive.
  std::memset(bytes.data() + 8 + 14, 0, 4);
  write_bytes(dir / "unknown.flac", bytes);
  const Decoded d = decode_file(dir / "unknown.flac");
  ASSERT_FALSE(d.error) << error_text(d.error);
  EXPECT_FALSE(d.info.declared_frames.has_value());
  EXPECT_EQ(d.frames(), kFixtureFrames);
}

// ADTS is a plain run of frames with no total in front, so a decoder that followed the growing
// file would simply return more audio.
TEST(DecodeIntegrity, BytesAppendedAfterOpeningAreNeverRead) {
  CODEC_REQUIRE_FIXTURES();
  scratch_dir::ScratchDir dir;
  const std::vector<std::uint8_t> adts = read_bytes(fixture("adts.aac"));
  write_bytes(dir / "grow.aac", adts);
  // The reference count, taken before the file grows.
  const std::uint64_t alone = decode_file(dir / "grow.aac").frames();

  // The decoder has to be open before the append below; otherwise the added bytes would be part of
  // what it opened.
  auto decoder = decode_snapshot_pcm(dir / "grow.aac", engine_limits(), 65536);
  ASSERT_TRUE(decoder.has_value()) << decoder.error().display();
  {
    // The enclosing scope closes the stream, so the added bytes have reached the file before the
    // first packet is read.
    std::ofstream more(dir / "grow.aac", std::ios::binary | std::ios::app);
    more.write(reinterpret_cast<const char*>(adts.data()),
               static_cast<std::streamsize>(adts.size()));
  }
  std::uint64_t frames = 0;
  for (;;) {
    auto packet = read_source_snapshot(*decoder);
    ASSERT_TRUE(packet.has_value()) << packet.error().display();
    // An empty optional is the normal end of the stream; errors arrive through the expected around
    // it.
    if (!*packet) break;
    // The fixture is stereo, so two samples make one frame.
    frames += (*packet)->samples.size() / 2;
  }
  EXPECT_EQ(frames, alone);
}

// ---- Opening: header, file kind, limits ---------------------------------------------------

TEST(DecodeOpen, HeaderOfElevenBytesIsIncompleteAndTwelveReachTheProbe) {
  scratch_dir::ScratchDir dir;
  // A complete RIFF and WAVE header with no chunk behind it: enough to be probed, but not a usable
  // file.
  const std::vector<std::uint8_t> riff = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  // Drops the final E, which leaves 11 bytes.
  write_bytes(dir / "short.wav", std::vector<std::uint8_t>(riff.begin(), riff.end() - 1));
  write_bytes(dir / "twelve.wav", riff);
  EXPECT_EQ(error_text(decode_file(dir / "short.wav").error),
            "decode failed: audio container header is incomplete");
  // Only the start is compared, because the rest of the message is the probe's own reason.
  EXPECT_TRUE(error_text(decode_file(dir / "twelve.wav").error)
                  .starts_with("decode failed: Probe failed: "));
}

TEST(DecodeOpen, NonRegularFilesAreRefusedWithoutBlocking) {
  scratch_dir::ScratchDir dir;
  const fs::path fifo = dir / "pipe.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(dir / "folder.wav");
  // A FIFO without a writer would block a plain open forever.
  auto pending = std::async(std::launch::async, [&] { return decode_file(fifo); });
  // The time limit turns a blocked open into a test failure instead of a hung test run.
  if (pending.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    // Opening the write end releases a reader stuck in open; without it the wait below would never
    // return. With O_NONBLOCK the call fails if no reader is there, hence the check before close.
    const int unblock = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ADD_FAILURE() << "opening a FIFO blocked";
    pending.wait();
    if (unblock >= 0) ::close(unblock);
    return;
  }
  const Decoded from_fifo = pending.get();
  ASSERT_TRUE(from_fifo.error);
  EXPECT_EQ(from_fifo.error->kind, DecodeErrorKind::NotRegularFile);
  EXPECT_EQ(error_text(from_fifo.error),
            "invalid input: audio source '" + fifo.string() + "' is not a regular file");
  EXPECT_EQ(
      error_text(decode_file(dir / "folder.wav").error),
      "invalid input: audio source '" + (dir / "folder.wav").string() + "' is not a regular file");
  // A missing path is an I/O error that carries the system's error number, distinct from a path
  // that exists but is not a regular file.
  const Decoded missing = decode_file(dir / "missing.wav");
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(missing.error->kind, DecodeErrorKind::IoError);
  EXPECT_EQ(missing.error->os_error, ENOENT);
}

// A playlist renamed .wav must be refused without the decoder opening what it names. The
// named files sit in a folder watched with inotify: any open of them would show up there.
TEST(DecodeOpen, PlaylistsNeverOpenTheFilesTheyName) {
  CODEC_REQUIRE_FIXTURES();
  scratch_dir::ScratchDir dir;
  const fs::path media = dir / "media";
  fs::create_directory(media);
  fs::copy_file(fixture("pcm16.wav"), media / "segment.wav");
  // The FIFO is a second trap: a decoder that followed the playlist could block on it, which the
  // time limit below would show.
  ASSERT_EQ(::mkfifo((media / "pipe.wav").c_str(), 0600), 0);
  const std::string seg = (media / "segment.wav").string();
  const std::string pipe = (media / "pipe.wav").string();
  const std::pair<const char*, std::string> playlists[] = {
      {"hls", "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXTINF:0.5,\n" + seg +
                  "\n#EXTINF:0.5,\n" + pipe + "\n#EXT-X-ENDLIST\n"},
      {"hls-url",
       "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:0.5,\nfile://" + seg + "\n#EXT-X-ENDLIST\n"},
      {"ffconcat", "ffconcat version 1.0\nfile '" + seg + "'\nfile '" + pipe + "'\n"},
      {"m3u", "#EXTM3U\n#EXTINF:1,segment\n" + seg + "\n"},
      {"plain", seg + "\n"},
  };

  // Non-blocking, so that reading an empty queue returns -1 at once instead of waiting for an
  // event.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // Added after the files are in place, so creating and copying them leaves no events behind.
  // Watching the folder also reports opens of the files inside it.
  ASSERT_GE(::inotify_add_watch(watch, media.c_str(), IN_OPEN | IN_ACCESS), 0);
  for (const auto& [name, text] : playlists) {
    SCOPED_TRACE(name);
    // The playlist lies outside the watched folder, so the decoder may open it without raising an
    // event.
    const fs::path list = dir / "x.wav";
    write_bytes(list, std::vector<std::uint8_t>(text.begin(), text.end()));
    auto pending = std::async(std::launch::async, [&] { return decode_file(list); });
    if (pending.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      // Frees a decoder thread blocked on the FIFO, so that the wait below can end and the next
      // playlist gets its turn.
      const int unblock = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
      ADD_FAILURE() << "the decoder opened the FIFO the playlist names";
      pending.wait();
      if (unblock >= 0) ::close(unblock);
      continue;
    }
    const Decoded d = pending.get();
    ASSERT_TRUE(d.error);
    // The refusal has to come from the probe. An I/O error would mean that the decoder had stopped
    // for some other reason.
    EXPECT_EQ(d.error->kind, DecodeErrorKind::DecodeError) << d.error->display();
    EXPECT_TRUE(d.error->display().starts_with("decode failed: Probe failed: "))
        << d.error->display();
    char events[4096];
    // A negative result means that no event was queued, so neither named file was touched.
    EXPECT_LT(::read(watch, events, sizeof events), 0) << "a named file was opened or read";
  }
  // The watch itself works: our own open of the segment is seen.
  { std::ifstream probe(seg); }
  char events[4096];
  EXPECT_GT(::read(watch, events, sizeof events), 0);
  ::close(watch);
}

// Most limits are set one step short of what the fixture holds, 22050 stereo frames at 44100 Hz,
// so that each check is tested right at its border.
TEST(DecodeOpen, LimitsAreCheckedBeforeDecoding) {
  CODEC_REQUIRE_FIXTURES();
  const fs::path wav = fixture("pcm16.wav");
  const std::uint64_t bytes = fs::file_size(wav);
  struct Case {
    const char* what;
    DecodeLimits limits;
    // The fewest frames a caller will accept as a packet's capacity, from the caller's side an
    // upper bound; it is passed separately from DecodeLimits.
    std::uint64_t packet_limit;
    std::string open_error;    // empty: opens
    std::string packet_error;  // the first read's error when it opens
  };
  const DecodeLimits ok = engine_limits();
  // Changes a copy of the working limits, so a case differs from them only in what it sets and the
  // other limits cannot cause its error.
  auto with = [&](auto change) {
    DecodeLimits l = ok;
    change(l);
    return l;
  };
  const std::string bad_limits =
      "invalid input: audio decode limits must be non-zero and have an ordered sample-rate range";
  // Samples are counted over both channels: 22050 * 2 = 44100, which is one more than the 44099
  // allowed in that case. The packet capacity case is the one that opens and fails at its first
  // read.
  const Case cases[] = {
      {"zero min rate", with([](DecodeLimits& l) { l.min_sample_rate = 0; }), 65536, bad_limits,
       ""},
      {"min above max", with([](DecodeLimits& l) {
         l.min_sample_rate = 48001;
         l.max_sample_rate = 48000;
       }),
       65536, bad_limits, ""},
      {"zero field", with([](DecodeLimits& l) { l.max_samples = 0; }), 65536, bad_limits, ""},
      {"packet limit", ok, 0, "invalid input: packet frame limit must be positive", ""},
      {"bytes", with([&](DecodeLimits& l) { l.max_encoded_bytes = bytes - 1; }), 65536,
       "audio encoded byte count exceeds its limit (" + std::to_string(bytes) + " > " +
           std::to_string(bytes - 1) + ")",
       ""},
      {"rate", with([](DecodeLimits& l) {
         l.min_sample_rate = 48000;
         l.max_sample_rate = 96000;
       }),
       65536, "invalid input: decoded sample rate 44100 Hz is outside 48000..=96000 Hz", ""},
      {"channels", with([](DecodeLimits& l) { l.max_channels = 1; }), 65536,
       "audio decoded channel count exceeds its limit (2 > 1)", ""},
      {"frames", with([](DecodeLimits& l) { l.max_frames = 22049; }), 65536,
       "audio decoded frame count exceeds its limit (22050 > 22049)", ""},
      {"samples", with([](DecodeLimits& l) { l.max_samples = 44099; }), 65536,
       "audio decoded sample count exceeds its limit (44100 > 44099)", ""},
      {"packet capacity", ok, 512, "",
       "audio packet frame capacity exceeds its limit (1024 > 512)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto decoder = decode_snapshot_pcm(wav, c.limits, c.packet_limit);
    if (!c.open_error.empty()) {
      ASSERT_FALSE(decoder.has_value());
      EXPECT_EQ(decoder.error().display(), c.open_error);
      // A decoder that did not open has no packets to read.
      continue;
    }
    ASSERT_TRUE(decoder.has_value()) << decoder.error().display();
    auto packet = read_source_snapshot(*decoder);
    if (c.packet_error.empty()) {
      EXPECT_TRUE(packet.has_value() && packet->has_value());
    } else {
      ASSERT_FALSE(packet.has_value());
      EXPECT_EQ(packet.error().display(), c.packet_error);
      // After an error, another read must report the normal end of the stream and not the error
      // again.
      auto after = read_source_snapshot(*decoder);
      EXPECT_TRUE(after.has_value() && !after->has_value()) << "an error finishes the decoder";
    }
  }
}

// Headers that claim more than the limits allow are refused at open, whatever the file
// really holds: nothing is decoded or allocated for them.
TEST(DecodeOpen, DeclaredSizesAreRefusedAtOpen) {
  scratch_dir::ScratchDir dir;
  struct Case {
    const char* what;
    std::vector<std::uint8_t> header;
    DecodeLimits limits;
    std::string error;
  };
  DecodeLimits small = engine_limits();
  // 2^20 is 1048576, the limit quoted in the expected message.
  small.max_frames = 1u << 20;
  DecodeLimits one_second = engine_limits();
  one_second.max_duration_seconds = 1;
  // 0xF0000000 bytes at 4 bytes per stereo frame are 1006632960 frames. The mono case claims 44101
  // frames at 44100 Hz, a single frame more than the one second allowed.
  const Case cases[] = {
      {"six channels", wav_header(6, 44100, 16, 1200), engine_limits(),
       "audio decoded channel count exceeds its limit (6 > 2)"},
      {"huge data chunk", wav_header(2, 44100, 16, 0xF0000000u), small,
       "audio decoded frame count exceeds its limit (1006632960 > 1048576)"},
      {"too long", wav_header(1, 44100, 16, 2 * 44101), one_second,
       "audio decoded duration frame count exceeds its limit (44101 > 44100)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> bytes = c.header;
    // The file really holds 1200 bytes of samples, far less than two of the headers claim, so the
    // error must come from the claim itself.
    bytes.resize(bytes.size() + 1200, 0);  // a little real data
    write_bytes(dir / "claim.wav", bytes);
    EXPECT_EQ(error_text(decode_file(dir / "claim.wav", c.limits).error), c.error);
  }
}

// ---- AIFF header inspection ---------------------------------------------------------------

std::vector<std::uint8_t> aiff_file(const std::vector<std::vector<std::uint8_t>>& chunks,
                                    std::optional<std::uint32_t> form_size = std::nullopt) {
  // The FORM size includes the 4 bytes of the AIFF type but not the FORM tag and size field before
  // it.
  std::uint32_t body = 4;
  for (const auto& c : chunks) body += static_cast<std::uint32_t>(c.size());
  // A given form_size replaces the true one, which is how a test makes the header disagree with
  // the contents.
  const std::uint32_t size = form_size.value_or(body);
  std::vector<std::uint8_t> out = {'F',
                                   'O',
                                   'R',
                                   'M',
                                   static_cast<std::uint8_t>(size >> 24),
                                   static_cast<std::uint8_t>(size >> 16),
                                   static_cast<std::uint8_t>(size >> 8),
                                   static_cast<std::uint8_t>(size),
                                   'A',
                                   'I',
                                   'F',
                                   'F'};
  for (const auto& c : chunks) out.insert(out.end(), c.begin(), c.end());
  return out;
}

std::vector<std::uint8_t> chunk(const char* id, std::vector<std::uint8_t> body,
                                std::optional<std::uint32_t> stated = std::nullopt) {
  // A stated size goes into the header in place of the real one, while the body stays as it is.
  const std::uint32_t size = stated.value_or(static_cast<std::uint32_t>(body.size()));
  std::vector<std::uint8_t> out(id, id + 4);
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(size >> s));
  out.insert(out.end(), body.begin(), body.end());
  // IFF chunks start at even offsets, and the pad byte is not part of the chunk's own size. A
  // 3-byte NAME body gives 8 + 3 + 1 = 12 bytes, all of which aiff_file counts in the FORM size.
  if (body.size() % 2) out.push_back(0);
  return out;
}

// COMM: 1 channel, `frames` frames, 16 bits, 44100 Hz (80-bit extended).
std::vector<std::uint8_t> comm(std::uint32_t frames, std::size_t size = 18) {
  // The rate's exponent 0x400E less the bias 0x3FFF is 15, so the top 16 bits of the mantissa,
  // 0xAC44, read directly as 44100.
  std::vector<std::uint8_t> b = {0,
                                 1,
                                 static_cast<std::uint8_t>(frames >> 24),
                                 static_cast<std::uint8_t>(frames >> 16),
                                 static_cast<std::uint8_t>(frames >> 8),
                                 static_cast<std::uint8_t>(frames),
                                 0,
                                 16,
                                 0x40,
                                 0x0E,
                                 0xAC,
                                 0x44,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0};
  // A size of 16 cuts the last two bytes off the rate and yields a COMM chunk that is too short.
  b.resize(size);
  return chunk("COMM", b);
}

std::vector<std::uint8_t> ssnd(std::uint32_t frames) {
  // The first 8 bytes are SSND's offset and block size fields, both left at 0; 2 bytes per mono
  // frame follow.
  std::vector<std::uint8_t> b(8 + 2 * frames);
  for (std::uint32_t i = 0; i < frames; ++i)
    b[8 + 2 * i] = static_cast<std::uint8_t>(i);  // big-endian i * 256
  return chunk("SSND", b);
}

TEST(DecodeAiff, ChunkWalk) {
  scratch_dir::ScratchDir dir;
  const std::string bad = "decode failed: invalid or truncated AIFF chunk";
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::string error;  // empty: decodes 100 frames
  };
  const auto good = aiff_file({comm(100), ssnd(100)});
  auto cut = good;
  // The whole file has 254 bytes and a FORM size of 246. Cutting 10 leaves 244, so the FORM chunk
  // runs past the end of the file.
  cut.resize(good.size() - 10);
  // The bad cases break one rule each: chunk order, chunk length, FORM length or a chunk that has
  // to be there. The last case is well formed but holds zero frames, and so gets a message of its
  // own.
  const Case cases[] = {
      {"well formed", good, ""},
      {"other chunk first", aiff_file({chunk("NAME", {'a', 'b', 'c'}), comm(100), ssnd(100)}), ""},
      {"SSND before COMM", aiff_file({ssnd(100), comm(100)}), bad},
      {"short COMM only", aiff_file({comm(100, 16), ssnd(100)}), bad},
      {"chunk past FORM",
       aiff_file({comm(100), chunk("SSND", std::vector<std::uint8_t>(208), 400)}), bad},
      {"FORM past file", cut, bad},
      {"FORM size below 12", aiff_file({comm(100), ssnd(100)}, 8), bad},
      {"no SSND", aiff_file({comm(100)}), bad},
      {"no samples", aiff_file({comm(0), ssnd(0)}), "decode failed: audio has no samples"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_bytes(dir / "t.aiff", c.bytes);
    const Decoded d = decode_file(dir / "t.aiff");
    if (c.error.empty()) {
      ASSERT_FALSE(d.error) << error_text(d.error);
      EXPECT_EQ(d.info.kind, ContainerKind::Aiff);
      ASSERT_EQ(d.frames(), 100u);
      // Frame 3 was written as 3 * 256 = 768, which is 0.0234375 of full scale. Bytes read in the
      // wrong order would give 3 instead.
      EXPECT_EQ(d.samples[3], 3.0f * 256 / 32768);
    } else {
      EXPECT_EQ(error_text(d.error), c.error);
    }
  }
}

// ---- Source information ------------------------------------------------------------------

TEST(DecodeInfo, DescribesTheSource) {
  CODEC_REQUIRE_FIXTURES();
  auto decoder = decode_snapshot_pcm(fixture("flac24.flac"), engine_limits(), 65536);
  ASSERT_TRUE(decoder.has_value()) << decoder.error().display();
  const SourceInfo& info = source_info(*decoder);
  EXPECT_EQ(info.codec, "flac");
  EXPECT_EQ(info.bits_per_sample, std::optional<std::uint32_t>(24));
  // Counts the whole file, headers included, and not just the coded audio.
  EXPECT_EQ(info.encoded_bytes, fs::file_size(fixture("flac24.flac")));
  EXPECT_EQ(info.kind, ContainerKind::Flac);
  EXPECT_EQ(info.declared_frames, std::optional<std::uint64_t>(kFixtureFrames));
}

// ---- Whole-buffer decoding ----------------------------------------------------------------

TEST(DecodeBytes, DecodesAWholeStream) {
  CODEC_REQUIRE_FIXTURES();
  const std::vector<std::uint8_t> bytes = read_bytes(fixture("flac24.flac"));
  auto buffer = snapshot_from_bytes(bytes);
  ASSERT_TRUE(buffer.has_value()) << buffer.error().display();
  EXPECT_EQ(buffer->layout, pcm_core::ChannelLayout::stereo());
  EXPECT_EQ(buffer->sample_rate, kFixtureRate);
  EXPECT_FALSE(buffer->planar);
  // Guards the fixed index in the next check.
  ASSERT_EQ(buffer->frames(), kFixtureFrames);
  // Frame 1234 of the second channel is sample 2469 in interleaved order. A value from the middle
  // of one channel would reveal swapped channels or a shifted start.
  EXPECT_EQ(buffer->samples[2 * 1234 + 1], static_cast<float>(signal24(1234, 1) / 8388608.0));
}

// The same damaged file is decoded in two ways: streaming has to stop with an error, while
// whole-buffer decoding drops the bad packet and carries on.
TEST(DecodeBytes, SkipsACorruptPacketWhereStreamingFails) {
  CODEC_REQUIRE_FIXTURES();
  scratch_dir::ScratchDir dir;
  std::vector<std::uint8_t> bytes = read_bytes(fixture("adts.aac"));
  // Garble the payload of the sixth ADTS frame.
  std::size_t frame = 0;
  std::size_t at = 0;
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
    // Matches the 12 sync bits and the two layer bits, which are 0 in ADTS, and ignores the
    // version and CRC flags, so 0xFF 0xF1 passes. The counter only moves on a match, which makes 5
    // the sixth frame.
    if (bytes[i] == 0xFF && (bytes[i + 1] & 0xF6) == 0xF0 && frame++ == 5) {
      at = i;
      break;
    }
  }
  // Stays 0 if fewer than six frames were found, and the loop below would then damage the start of
  // the file.
  ASSERT_GT(at, 0u);
  // An ADTS header has 7 bytes, or 9 with a CRC. Starting at 9 leaves it intact, so the next frame
  // is still found and only this payload fails to decode.
  for (std::size_t k = at + 9; k < at + 60; ++k) bytes[k] ^= 0xA5;
  write_bytes(dir / "bad.aac", bytes);

  const Decoded streamed = decode_file(dir / "bad.aac");
  EXPECT_TRUE(error_text(streamed.error).starts_with("decode failed: Decode error: "))
      << error_text(streamed.error);

  const auto whole = snapshot_from_bytes(read_bytes(fixture("adts.aac")));
  auto skipped = snapshot_from_bytes(bytes);
  ASSERT_TRUE(whole.has_value() && skipped.has_value());
  // An AAC frame holds 1024 samples per channel, so exactly one packet may be missing.
  EXPECT_EQ(skipped->frames() + 1024, whole->frames());
}

// A header with an empty data chunk is no error for whole-buffer decoding; the format still comes
// from the header. The empty AIFF file above, read through decode_file, is refused instead.
TEST(DecodeBytes, StreamWithoutPacketsGivesAnEmptyBufferAtTheDeclaredFormat) {
  std::vector<std::uint8_t> header = wav_header(1, 48000, 16, 0);
  auto buffer = snapshot_from_bytes(header);
  ASSERT_TRUE(buffer.has_value()) << buffer.error().display();
  EXPECT_TRUE(buffer->samples.empty());
  EXPECT_EQ(buffer->sample_rate, 48000u);
  EXPECT_EQ(buffer->layout, pcm_core::ChannelLayout::mono());
}

TEST(DecodeBytes, RefusesWhatIsNotAudio) {
  const std::string text =
      "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n/etc/passwd\n#EXT-X-ENDLIST\n";
  auto r = snapshot_from_bytes(std::vector<std::uint8_t>(text.begin(), text.end()));
  ASSERT_FALSE(r.has_value());
  // The playlist is recognised as such and then refused because its format is switched off, so the
  // path it names plays no part in the result.
  EXPECT_EQ(r.error().display(), "decode failed: Probe failed: format 'hls' is not enabled");
  // An empty input has to give an error too, unlike a valid header without samples.
  EXPECT_FALSE(snapshot_from_bytes({}).has_value());
}

}  // namespace
}  // namespace codec_core::test
