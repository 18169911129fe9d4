/*
 * Opens an audio stream from a ByteSource through FFmpeg and hands out decoded frames one at a
 * time. open() probes and reads the container and fills track_, create_decoder() then sets up the
 * codec, and next_frame() pulls packets and frames until the end; they have to be called in that
 * order. FFmpeg gets its bytes through read_packet() and seek_packet(), which work on the cursor
 * inside Handles. Handles also owns the FFmpeg objects, so an early return at any step leaves the
 * cleanup to its destructor.
 */
#include "ffmpeg_stream.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace codec_core::detail {

namespace {

// Demuxer names as FFmpeg spells them; an entry matches any name of a multi-name demuxer
// ("mov,mp4,m4a,3gp,3g2,mj2", "matroska,webm"). RF64 is read by the "wav" demuxer.
constexpr char kFormatWhitelist[] = "wav,aiff,flac,mp3,aac,ogg,matroska,webm,mov,mp4,m4a,caf";

// Decoder names: PCM (with A-law and mu-law), the common ADPCM flavours of WAV, AIFF-C and
// CAF, and ALAC, FLAC, MP3, AAC and Vorbis.
constexpr char kCodecWhitelist[] =
    "pcm_u8,pcm_s8,pcm_s16le,pcm_s16be,pcm_u16le,pcm_u16be,pcm_s24le,pcm_s24be,pcm_u24le,"
    "pcm_u24be,pcm_s32le,pcm_s32be,pcm_u32le,pcm_u32be,pcm_f32le,pcm_f32be,pcm_f64le,"
    "pcm_f64be,pcm_alaw,pcm_mulaw,pcm_s8_planar,pcm_s16le_planar,pcm_s16be_planar,"
    "pcm_s24le_planar,pcm_s32le_planar,adpcm_ima_wav,adpcm_ima_qt,adpcm_ms,adpcm_yamaha,"
    "adpcm_g726,adpcm_g726le,adpcm_swf,adpcm_ima_dk3,adpcm_ima_dk4,alac,flac,mp3float,mp3,"
    "aac,aac_fixed,vorbis";

constexpr int kIoBufferSize = 65536;
// flac_stream_info() reads up to p[33], the last MD5 byte, so a shorter block is refused.
constexpr int kStreamInfoSize = 34;

// FFmpeg's log level and callback are global to the process, so this also silences other users of
// the library in it. call_once keeps concurrent open() calls from setting them twice.
void silence_ffmpeg_log() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_QUIET);
    av_log_set_callback([](void*, int, const char*, va_list) {});
  });
}

std::string av_text(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  // av_strerror returns a negative value when it has no description for the code; the number is
  // then shown instead.
  if (av_strerror(err, buf, sizeof buf) < 0) return "error " + std::to_string(err);
  return buf;
}

DecodeError probe_failed(std::string text) { return DecodeError::decode("Probe failed: " + text); }

}  // namespace

// Outside the anonymous namespace: FfmpegStream::Handles holds one.
struct IoState {
  // FFmpeg keeps the address of this object as its opaque pointer, so it must stay in place as
  // long as the AVIOContext exists. Handles holds it by value and itself sits on the heap.
  explicit IoState(ByteSource& source) noexcept : cursor(source) {}
  SnapshotCursor cursor;
};

namespace {

// FFmpeg's read callback. Only a number can go back through it, so the text of a cursor error is
// lost: its os_error survives as an AVERROR code, and an error without one becomes EIO.
int read_packet(void* opaque, std::uint8_t* buf, int size) {
  auto* io = static_cast<IoState*>(opaque);
  if (size <= 0) return AVERROR(EINVAL);
  auto got = io->cursor.read(std::span<std::uint8_t>(buf, static_cast<std::size_t>(size)));
  if (!got) return got.error().os_error != 0 ? AVERROR(got.error().os_error) : AVERROR(EIO);
  // FFmpeg expects AVERROR_EOF at the end of the data; 0 is not a valid way to say so.
  if (*got == 0) return AVERROR_EOF;
  return static_cast<int>(*got);
}

std::int64_t seek_packet(void* opaque, std::int64_t offset, int whence) {
  auto* io = static_cast<IoState*>(opaque);
  // With AVSEEK_SIZE FFmpeg asks for the total length and the position must not move, so this is
  // answered before any seek.
  if (whence & AVSEEK_SIZE) {
    const std::uint64_t length = io->cursor.length();
    return length > static_cast<std::uint64_t>(INT64_MAX) ? AVERROR(EINVAL)
                                                          : static_cast<std::int64_t>(length);
  }
  // AVSEEK_FORCE is a flag FFmpeg may add to whence; it is masked off to leave the plain SEEK_
  // value for the cursor.
  auto pos = io->cursor.seek(offset, whence & ~AVSEEK_FORCE);
  if (!pos) return AVERROR(EINVAL);
  return static_cast<std::int64_t>(*pos);
}

// A container that names another resource (a playlist, a reference movie) gets nothing.
int refuse_io_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

// Folds planar formats into their packed twins, so FLTP and FLT both give F32; next_frame()
// reports the layout separately in view.planar. A format outside the list gives nothing, which
// next_frame() turns into an error.
std::optional<SampleFormat> sample_format(int format) {
  switch (av_get_packed_sample_fmt(static_cast<AVSampleFormat>(format))) {
    case AV_SAMPLE_FMT_U8:
      return SampleFormat::U8;
    case AV_SAMPLE_FMT_S16:
      return SampleFormat::S16;
    case AV_SAMPLE_FMT_S32:
      return SampleFormat::S32;
    case AV_SAMPLE_FMT_S64:
      return SampleFormat::S64;
    case AV_SAMPLE_FMT_FLT:
      return SampleFormat::F32;
    case AV_SAMPLE_FMT_DBL:
      return SampleFormat::F64;
    default:
      return std::nullopt;
  }
}

void copy_tags(const AVDictionary* dict, std::map<std::string, std::string>& out) {
  const AVDictionaryEntry* e = nullptr;
  // Passing the previous entry back in makes av_dict_get continue after it.
  while ((e = av_dict_get(dict, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
    // A key already in the map is overwritten. open() copies the container's tags first and the
    // stream's second, so with title "A" in the container and "B" on the stream, "B" remains.
    out[e->key] = e->value != nullptr ? e->value : "";
  }
}

}  // namespace

struct FfmpegStream::Handles {
  explicit Handles(ByteSource& source) noexcept : io(source) {}
  // Runs on half-built objects too: the FFmpeg free calls accept null pointers. The format context
  // goes before the AVIOContext it reads through, and the buffer is taken from avio->buffer
  // because FFmpeg may have replaced the one allocated in open().
  ~Handles() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);  // leaves our custom AVIOContext alone
    if (avio != nullptr) {
      av_freep(&avio->buffer);
      avio_context_free(&avio);
    }
  }

  IoState io;
  AVIOContext* avio = nullptr;
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream_index = -1;
  int pcm_block_align = 0;  // > 0 for PCM codecs: packets are cut to whole frames
  // Set once the end of the file has been passed on to the decoder, so that the drain is started a
  // single time.
  bool flushed = false;
};

// Defined here because destroying the unique_ptr needs the complete Handles type, which the header
// only declares.
FfmpegStream::~FfmpegStream() = default;

// Allocates the I/O layer, sets the whitelists, probes the format, opens the container, picks the
// track and records its parameters. The source must outlive the returned stream, whose cursor goes
// on reading from it. No decoder exists yet afterwards; create_decoder() makes it.
std::expected<std::unique_ptr<FfmpegStream>, DecodeError> FfmpegStream::open(
    ByteSource& source, std::string_view hint, const StreamOptions& options) {
  silence_ffmpeg_log();
  std::unique_ptr<FfmpegStream> self(new FfmpegStream());
  self->options_ = options;
  self->h_ = std::make_unique<Handles>(source);
  Handles& h = *self->h_;

  // The buffer has to come from av_malloc, since FFmpeg may free or replace it.
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
  if (buffer == nullptr) return std::unexpected(probe_failed(av_text(AVERROR(ENOMEM))));
  h.avio = avio_alloc_context(buffer, kIoBufferSize, 0, &h.io, read_packet, nullptr, seek_packet);
  if (h.avio == nullptr) {
    // Until avio_alloc_context succeeds nothing owns the buffer, so this one path frees it by
    // hand.
    av_free(buffer);
    return std::unexpected(probe_failed(av_text(AVERROR(ENOMEM))));
  }
  h.format = avformat_alloc_context();
  if (h.format == nullptr) return std::unexpected(probe_failed(av_text(AVERROR(ENOMEM))));
  h.format->pb = h.avio;
  h.format->flags |= AVFMT_FLAG_CUSTOM_IO;
  // The lists are duplicated because the format context frees them itself. They must be in place
  // before avformat_open_input, which checks them.
  h.format->format_whitelist = av_strdup(kFormatWhitelist);
  h.format->codec_whitelist = av_strdup(kCodecWhitelist);
  h.format->protocol_whitelist = av_strdup("");
  h.format->io_open = refuse_io_open;
  if (h.format->format_whitelist == nullptr || h.format->codec_whitelist == nullptr ||
      h.format->protocol_whitelist == nullptr) {
    return std::unexpected(probe_failed(av_text(AVERROR(ENOMEM))));
  }

  // The name only carries the extension hint for the probe; nothing is ever opened by it.
  const std::string name = hint.empty() ? std::string("input") : "input." + std::string(hint);
  const AVInputFormat* input_format = nullptr;
  // The probe puts the bytes it consumed back into avio, so the open below starts at the beginning
  // again.
  int r = av_probe_input_buffer2(h.avio, &input_format, name.c_str(), h.format, 0, 0);
  if (r < 0) return std::unexpected(probe_failed(av_text(r)));
  // Checking here as well as through format_whitelist lets the message name the format: an AVI
  // file gives "Probe failed: format 'avi' is not enabled".
  if (input_format == nullptr || av_match_list(input_format->name, kFormatWhitelist, ',') <= 0) {
    return std::unexpected(probe_failed(
        "format '" + std::string(input_format ? input_format->name : "?") + "' is not enabled"));
  }

  AVDictionary* format_options = nullptr;
  // The MOV/MP4 demuxer applies edit lists, which can cut encoder delay, so they are ignored when
  // the caller wants the untrimmed samples. Demuxers that don't know the option leave it in the
  // dictionary, which is freed below either way.
  if (!options.gapless) av_dict_set(&format_options, "ignore_editlist", "1", 0);
  r = avformat_open_input(&h.format, name.c_str(), input_format, &format_options);
  av_dict_free(&format_options);
  if (r < 0) return std::unexpected(probe_failed(av_text(r)));  // h.format is freed and null

  // What the header itself declares, before stream analysis fills in estimates.
  std::vector<std::int64_t> header_duration(h.format->nb_streams);
  for (unsigned i = 0; i < h.format->nb_streams; ++i) {
    header_duration[i] = h.format->streams[i]->duration;
  }

  r = avformat_find_stream_info(h.format, nullptr);
  if (r < 0) return std::unexpected(probe_failed(av_text(r)));

  const int index = av_find_best_stream(h.format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (index < 0) return std::unexpected(DecodeError::decode("No default track"));
  h.stream_index = index;
  for (unsigned i = 0; i < h.format->nb_streams; ++i) {
    // Lets the demuxer skip the other streams. next_frame() still checks the index of each packet,
    // as some may come through regardless.
    if (static_cast<int>(i) != index) h.format->streams[i]->discard = AVDISCARD_ALL;
  }

  const AVStream* stream = h.format->streams[index];
  const AVCodecParameters* par = stream->codecpar;
  TrackParams& t = self->track_;
  if (par->sample_rate > 0) t.sample_rate = static_cast<std::uint32_t>(par->sample_rate);
  if (par->ch_layout.nb_channels > 0) {
    t.channels = static_cast<std::uint64_t>(par->ch_layout.nb_channels);
  }
  t.is_flac = par->codec_id == AV_CODEC_ID_FLAC;
  // Stream analysis can add streams the header did not list; those have no saved duration and
  // count as undeclared.
  const std::int64_t duration = static_cast<std::size_t>(index) < header_duration.size()
                                    ? header_duration[static_cast<std::size_t>(index)]
                                    : AV_NOPTS_VALUE;
  if (duration != AV_NOPTS_VALUE && duration >= 0 && t.sample_rate && stream->time_base.num > 0 &&
      stream->time_base.den > 0) {
    const AVRational frame_base{1,
                                static_cast<int>(std::min<std::uint32_t>(*t.sample_rate, INT_MAX))};
    // Converts from the stream's time base to sample frames: a duration of 5000 in units of 1/1000
    // s at 44100 Hz gives 220500.
    const std::int64_t frames = av_rescale_q(duration, stream->time_base, frame_base);
    // A FLAC STREAMINFO total of 0 means "unknown", not "no samples".
    if (frames >= 0 && !(t.is_flac && frames == 0))
      t.total_frames = static_cast<std::uint64_t>(frames);
  }
  if (par->frame_size > 0) t.max_frames_per_packet = static_cast<std::uint64_t>(par->frame_size);
  // The raw size is the real precision of the samples, such as 24 for 24-bit FLAC decoded into
  // 32-bit integers; the coded size is only the fallback.
  if (par->bits_per_raw_sample > 0) {
    t.bits_per_sample = static_cast<std::uint32_t>(par->bits_per_raw_sample);
  } else if (par->bits_per_coded_sample > 0) {
    t.bits_per_sample = static_cast<std::uint32_t>(par->bits_per_coded_sample);
  }
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(par->codec_id);
  t.codec_name =
      descriptor != nullptr && descriptor->name != nullptr ? descriptor->name : "unknown";
  if (options.collect_tags) {
    copy_tags(h.format->metadata, t.tags);
    copy_tags(stream->metadata, t.tags);
  }
  // FFmpeg returns 0 for codecs without a fixed sample size, such as FLAC or AAC, and 16 for
  // pcm_s16le.
  t.block_coded = av_get_exact_bits_per_sample(par->codec_id) == 0;
  if (av_get_exact_bits_per_sample(par->codec_id) > 0 && par->block_align > 0 &&
      options.trim_partial_frames) {
    h.pcm_block_align = par->block_align;
  }
  return self;
}

std::optional<FlacStreamInfo> FfmpegStream::flac_stream_info() const {
  if (!track_.is_flac || h_ == nullptr || h_->format == nullptr) return std::nullopt;
  const AVCodecParameters* par = h_->format->streams[h_->stream_index]->codecpar;
  const std::uint8_t* p = par->extradata;
  int size = par->extradata_size;
  if (p == nullptr) return std::nullopt;
  // The extradata is either the bare STREAMINFO or a whole file start, where the 4-byte "fLaC"
  // marker and a 4-byte block header come first.
  if (size >= 8 + kStreamInfoSize && std::memcmp(p, "fLaC", 4) == 0) {
    p += 8;
    size -= 8;
  }
  if (size < kStreamInfoSize) return std::nullopt;
  // Bytes 10..17: rate (20 bits), channels - 1 (3), bits - 1 (5), total samples (36).
  std::uint64_t packed = 0;
  for (int i = 10; i < 18; ++i) packed = (packed << 8) | p[i];
  FlacStreamInfo info;
  // The low 36 bits are the sample total, so the 5-bit size field sits just above them. It is
  // stored less one: 15 means 16 bits, 23 means 24.
  info.bits_per_sample = static_cast<std::uint32_t>((packed >> 36) & 0x1F) + 1;
  info.total_samples = packed & 0xFFFFFFFFFull;
  std::memcpy(info.md5.data(), p + 18, 16);
  return info;
}

// Call it once after open(), because it assigns over h.codec, h.packet and h.frame. Go on to
// next_frame() only if it succeeds: h.codec is already set before avcodec_open2 runs, so a
// non-null pointer does not prove a working decoder.
std::expected<void, DecodeError> FfmpegStream::create_decoder() {
  Handles& h = *h_;
  const AVStream* stream = h.format->streams[h.stream_index];
  const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
  if (decoder == nullptr) {
    return std::unexpected(
        DecodeError::decode("Decoder creation failed: no decoder for codec " + track_.codec_name));
  }
  // The lookup goes by codec id and may return any decoder built into FFmpeg for it, so the chosen
  // decoder's own name is checked too.
  if (av_match_list(decoder->name, kCodecWhitelist, ',') <= 0) {
    return std::unexpected(DecodeError::decode("Decoder creation failed: codec '" +
                                               std::string(decoder->name) + "' is not enabled"));
  }
  h.codec = avcodec_alloc_context3(decoder);
  h.packet = av_packet_alloc();
  h.frame = av_frame_alloc();
  if (h.codec == nullptr || h.packet == nullptr || h.frame == nullptr) {
    return std::unexpected(
        DecodeError::decode("Decoder creation failed: " + av_text(AVERROR(ENOMEM))));
  }
  int r = avcodec_parameters_to_context(h.codec, stream->codecpar);
  if (r < 0) return std::unexpected(DecodeError::decode("Decoder creation failed: " + av_text(r)));
  // The decoder needs the packet time base to move timestamps along when it trims samples.
  h.codec->pkt_timebase = stream->time_base;
  // One thread keeps decoding on the caller's thread and avoids the frame delay of frame
  // threading.
  h.codec->thread_count = 1;
  h.codec->codec_whitelist = av_strdup(kCodecWhitelist);
  if (options_.verify) h.codec->err_recognition |= AV_EF_CRCCHECK;
  // Without gapless trimming the decoder hands encoder delay and padding through.
  if (!options_.gapless) h.codec->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
  r = avcodec_open2(h.codec, decoder, nullptr);
  if (r < 0) return std::unexpected(DecodeError::decode("Decoder creation failed: " + av_text(r)));
  return {};
}

// Asks the decoder for a frame first and reads another packet only when it answers EAGAIN, since
// one packet can yield several frames or none. At the end of the file a null packet starts the
// drain, and the loop goes on handing out buffered frames until the decoder reports EOF.
std::expected<std::optional<FrameView>, DecodeError> FfmpegStream::next_frame() {
  Handles& h = *h_;
  if (h.codec == nullptr) return std::unexpected(DecodeError::decode("Decode error: no decoder"));
  for (;;) {
    // This call releases the previous contents of h.frame, which is why an earlier FrameView is no
    // longer valid.
    int r = avcodec_receive_frame(h.codec, h.frame);
    if (r == 0) {
      const auto format = sample_format(h.frame->format);
      if (!format) {
        return std::unexpected(DecodeError::decode("Decode error: unsupported sample format"));
      }
      FrameView view;
      view.format = *format;
      view.planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(h.frame->format)) != 0;
      // Negative counts become 0 before the cast, which would otherwise make them huge.
      view.channels = static_cast<std::uint64_t>(std::max(h.frame->ch_layout.nb_channels, 0));
      view.frames = static_cast<std::uint64_t>(std::max(h.frame->nb_samples, 0));
      view.capacity = view.frames;
      view.sample_rate = static_cast<std::uint32_t>(std::max(h.frame->sample_rate, 0));
      // extended_data rather than data, because data has room for only eight planes and planar
      // audio with more channels needs the longer array.
      view.planes = h.frame->extended_data;
      return view;
    }
    if (r == AVERROR_EOF) return std::nullopt;
    if (r != AVERROR(EAGAIN)) {
      if (options_.skip_undecodable && r == AVERROR_INVALIDDATA) continue;
      return std::unexpected(DecodeError::decode("Decode error: " + av_text(r)));
    }
    if (h.flushed) return std::nullopt;

    r = av_read_frame(h.format, h.packet);
    if (r == AVERROR_EOF) {
      h.flushed = true;
      avcodec_send_packet(h.codec, nullptr);  // drain
      continue;
    }
    if (r < 0) return std::unexpected(DecodeError::decode("Packet error: " + av_text(r)));
    // Packets of other streams must not reach the decoder of this one.
    if (h.packet->stream_index != h.stream_index) {
      av_packet_unref(h.packet);
      continue;
    }
    if (h.pcm_block_align > 0 && h.packet->size % h.pcm_block_align != 0) {
      // A truncated PCM file ends inside a frame: the partial frame is not audio, and the
      // frame-count check reports the shortfall.
      h.packet->size -= h.packet->size % h.pcm_block_align;
      // FFmpeg rejects a packet that has a data pointer but no bytes, which would end the decode
      // with an error, so it is dropped here.
      if (h.packet->size == 0) {
        av_packet_unref(h.packet);
        continue;
      }
    }
    r = avcodec_send_packet(h.codec, h.packet);
    // The decoder holds its own reference to what it accepted, so the packet can be released at
    // once and reused for the next read.
    av_packet_unref(h.packet);
    if (r < 0 && r != AVERROR(EAGAIN)) {
      if (options_.skip_undecodable && r == AVERROR_INVALIDDATA) continue;
      return std::unexpected(DecodeError::decode("Decode error: " + av_text(r)));
    }
  }
}

}  // namespace codec_core::detail
