/*
 * Reads a file's first 12 bytes to tell its container and, for AIFF and WAV, walks the chunks to
 * learn how many sample frames are declared. inspect_header() picks the walk from the tags, and
 * both walks seek and read through the one SnapshotCursor and write into the same
 * HeaderInspection. They differ in strictness: walk_aiff() turns a bad structure into an error,
 * while walk_wav() just returns and leaves wav_pcm_frames empty. container_kind() touches no
 * cursor and needs only header bytes that were read before.
 */
#include "container_inspect.hpp"

#include <cstdio>
#include <cstring>
#include <span>
#include <string>

namespace codec_core::detail {

namespace {

// The array parameter admits only four-character literals plus their terminator; the terminator is
// not compared. p must have four readable bytes.
bool tag_is(const std::uint8_t* p, const char (&tag)[5]) noexcept {
  return std::memcmp(p, tag, 4) == 0;
}

std::uint32_t be32(const std::uint8_t* p) noexcept {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

std::uint32_t le32(const std::uint8_t* p) noexcept {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

std::uint16_t le16(const std::uint8_t* p) noexcept {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint64_t le64(const std::uint8_t* p) noexcept {
  return std::uint64_t{le32(p)} | (std::uint64_t{le32(p + 4)} << 32);
}

DecodeError aiff_error() { return DecodeError::decode(std::string(kAiffChunkText)); }

// The cursor takes a signed offset, so a value above INT64_MAX is refused here instead of turning
// negative in the cast.
std::expected<void, DecodeError> seek_to(SnapshotCursor& cursor, std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) {
    return std::unexpected(
        DecodeError::io(IoErrorKind::InvalidInput, std::string(kSeekOutsideText)));
  }
  auto r = cursor.seek(static_cast<std::int64_t>(offset), SEEK_SET);
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

// The AIFF/AIFF-C chunk walk. Every structural fault is the one AIFF text.
std::expected<void, DecodeError> walk_aiff(SnapshotCursor& cursor, HeaderInspection& out) {
  const std::uint64_t form_size = be32(out.header.data() + 4);
  // form_size leaves out the 8 bytes of tag and size before it, hence the + 8 for the end of the
  // form. A file shorter than its form is rejected before any chunk is read.
  if (cursor.length() < form_size + 8 || form_size < 12) return std::unexpected(aiff_error());
  const std::uint64_t form_end = form_size + 8;

  std::uint64_t offset = 12;
  bool comm_seen = false;
  std::uint64_t comm_frames = 0;
  // offset <= form_size is the same as offset + 8 <= form_end, so a whole chunk header still fits
  // inside the form.
  while (offset <= form_size) {
    if (auto s = seek_to(cursor, offset); !s) return s;
    std::uint8_t chunk[8];
    if (auto r = cursor.read_exact(chunk); !r) return r;
    const std::uint64_t size = be32(chunk + 4);
    // The sum is 64-bit, so a 32-bit size near its maximum cannot wrap round and pass the check.
    if (offset + 8 + size > form_end) return std::unexpected(aiff_error());
    if (tag_is(chunk, "COMM") && size >= 18) {
      std::uint8_t comm[6];
      if (auto r = cursor.read_exact(comm); !r) return r;
      // The frame count follows the two-byte channel count. A COMM under 18 bytes is passed over,
      // so a later SSND fails for want of it.
      comm_frames = be32(comm + 2);
      comm_seen = true;
    } else if (tag_is(chunk, "SSND")) {
      if (size < 8 || !comm_seen) return std::unexpected(aiff_error());
      SnapshotPatch patch;
      // The patch covers the four size bytes after the tag, big-endian like the rest of AIFF. A
      // size of 4008 becomes 4000, stored as 00 00 0F A0; the size < 8 check above keeps the
      // subtraction from wrapping.
      patch.position = offset + 4;
      const auto value = static_cast<std::uint32_t>(size - 8);
      patch.bytes = {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                     static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
      out.aiff_ssnd_patch = patch;
      out.aiff_frames = comm_frames;
      return {};
    }
    // Chunks start on even offsets, but the pad byte is not part of size: a size of 5 moves on by
    // 14.
    offset += 8 + size + (size & 1);
  }
  return std::unexpected(aiff_error());
}

bool pcm_format_tag(std::uint16_t tag) noexcept {
  // Integer PCM, IEEE float, A-law, mu-law: one block per frame.
  return tag == 1 || tag == 3 || tag == 6 || tag == 7;
}

// The frame count a PCM WAV's data chunk states. FFmpeg drops a data size that runs past the
// end of the file, so a truncated WAV would otherwise declare nothing at all.
void walk_wav(SnapshotCursor& cursor, HeaderInspection& out) {
  const bool rf64 = tag_is(out.header.data(), "RF64");
  std::uint64_t ds64_data = 0;
  bool have_ds64 = false;
  std::uint16_t format = 0;
  std::uint16_t block_align = 0;
  bool fmt_seen = false;
  std::uint64_t offset = 12;
  // Real files have a handful of chunks before "data"; give up on anything stranger.
  for (int chunks = 0; chunks < 4096 && offset + 8 <= cursor.length(); ++chunks) {
    if (!seek_to(cursor, offset)) return;
    std::uint8_t chunk[8];
    if (!cursor.read_exact(chunk)) return;
    const std::uint64_t size = le32(chunk + 4);
    if (tag_is(chunk, "ds64") && rf64 && size >= 24) {
      std::uint8_t ds64[24];
      if (!cursor.read_exact(ds64)) return;
      // Bytes 8 to 15 of ds64 hold the 64-bit data size; the 8 bytes before them are the size of
      // the whole RIFF.
      ds64_data = le64(ds64 + 8);
      have_ds64 = true;
    } else if (tag_is(chunk, "fmt ") && size >= 16) {
      std::uint8_t fmt[26] = {};
      // Byte 24, where the sub-format starts, is read only if the chunk reaches it; a plain
      // 16-byte fmt leaves the rest of the buffer zero.
      const std::size_t want = size >= 26 ? 26 : 16;
      if (!cursor.read_exact(std::span<std::uint8_t>(fmt, want))) return;
      format = le16(fmt);
      block_align = le16(fmt + 12);
      if (format == 0xFFFE && want >= 26) format = le16(fmt + 24);  // sub-format
      fmt_seen = true;
    } else if (tag_is(chunk, "data")) {
      std::uint64_t data = size;
      // An RF64 file marks its 32-bit data size as unusable with 0xFFFFFFFF, and the ds64 value
      // takes over. Without an earlier ds64 nothing is declared.
      if (rf64 && size == 0xFFFFFFFFu) {
        if (!have_ds64) return;
        data = ds64_data;
      } else if (size == 0 || size == 0xFFFFFFFFu) {
        return;  // a streamed file: "until the end"
      }
      if (fmt_seen && block_align > 0 && pcm_format_tag(format)) {
        // Integer division drops a partial last frame: 1003 bytes at a block align of 4 give 250
        // frames. This needs a fmt chunk ahead of data, because the walk ends at data.
        out.wav_pcm_frames = data / block_align;
      }
      return;
    }
    offset += 8 + size + (size & 1);
  }
}

}  // namespace

std::expected<HeaderInspection, DecodeError> inspect_header(SnapshotCursor& cursor) {
  HeaderInspection out;
  if (auto s = seek_to(cursor, 0); !s) return std::unexpected(std::move(s.error()));
  if (auto r = cursor.read_exact(out.header); !r) return std::unexpected(std::move(r.error()));
  const std::uint8_t* h = out.header.data();
  // RIFX is not walked, though container_kind() counts it as WAV: it is the big-endian form, and
  // walk_wav() reads little-endian sizes.
  if (tag_is(h, "FORM") && (tag_is(h + 8, "AIFF") || tag_is(h + 8, "AIFC"))) {
    if (auto r = walk_aiff(cursor, out); !r) return std::unexpected(std::move(r.error()));
  } else if ((tag_is(h, "RIFF") || tag_is(h, "RF64")) && tag_is(h + 8, "WAVE")) {
    walk_wav(cursor, out);
  }
  return out;
}

ContainerKind container_kind(const std::array<std::uint8_t, 12>& header,
                             std::string_view codec_name) noexcept {
  const std::uint8_t* h = header.data();
  if ((tag_is(h, "RIFF") || tag_is(h, "RIFX") || tag_is(h, "RF64")) && tag_is(h + 8, "WAVE")) {
    return ContainerKind::Wav;
  }
  if (tag_is(h, "fLaC")) return ContainerKind::Flac;
  if (tag_is(h, "FORM") && (tag_is(h + 8, "AIFF") || tag_is(h + 8, "AIFC"))) {
    return ContainerKind::Aiff;
  }
  if (tag_is(h, "OggS")) return ContainerKind::Ogg;
  // MP3 has no tag among those tested, so the codec name decides it, and only after the header has
  // matched nothing else.
  return codec_name == "mp3" ? ContainerKind::Mp3 : ContainerKind::Other;
}

}  // namespace codec_core::detail
