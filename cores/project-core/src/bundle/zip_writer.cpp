/*
 * Streams a ZIP archive front to back into a ZipSink without ever seeking: each local header goes
 * out with its sizes and CRC already filled in, the entry's data follows in pieces, and the
 * central directory and end records close the archive. Callers run start_entry, then write_data
 * until the declared compressed size is reached, then the next start_entry or finish, both of
 * which refuse to go on while data is missing. offset_ advances only after the sink has accepted
 * bytes, and supplies the positions stored in the directory. Because the compressed length must be
 * known up front, zip_deflate works on a whole buffer before the entry starts.
 */
#include <zlib.h>

#include <algorithm>
#include <ctime>
#include <new>

#include "bundle/zip_format.hpp"
#include "pcm-core/numeric.hpp"
#include "project-core/bundle/zip_archive.hpp"

namespace project_core {

namespace {

constexpr std::uint16_t kVersion20 = 20;
constexpr std::uint16_t kVersion45 = 45;  // ZIP64
// The high byte names the host system, which tells readers to take the upper half of the external
// attributes as a Unix mode; the low byte is left free for the version.
constexpr std::uint16_t kMadeByUnix = static_cast<std::uint16_t>(kZipSystemUnix) << 8;

// A saturated field sends the reader to the ZIP64 value. Without saturation the caller must know
// that v fits, as the cast drops the high bits.
std::uint32_t narrow32(std::uint64_t v, bool saturate) {
  return saturate ? zip_format::kSaturated32 : static_cast<std::uint32_t>(v);
}

}  // namespace

std::expected<void, IoError> MemoryZipSink::write(std::span<const std::uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return {};
}

// Only the sink's address is kept, so the sink must outlive the writer.
ZipWriter::ZipWriter(ZipSink& sink, ZipWriteOptions options) : sink_(&sink), options_(options) {}

std::expected<void, ZipError> ZipWriter::put(std::span<const std::uint8_t> bytes) {
  // Checked before writing, so an overflow is refused with nothing sent and offset_ unchanged.
  const auto next = pcm_core::checked_add<std::uint64_t>(offset_, bytes.size());
  if (!next) return std::unexpected(ZipError::malformed("archive is larger than 2^64 bytes"));
  if (auto r = sink_->write(bytes); !r) return std::unexpected(ZipError::from_io(r.error()));
  offset_ = *next;
  return {};
}

// A short entry stays open after the error, so start_entry and finish keep failing until the
// remaining bytes arrive.
std::expected<void, ZipError> ZipWriter::close_entry() {
  if (!in_entry_) return {};
  const ZipEntryHeader& h = entries_.back().header;
  if (data_written_ != h.compressed_size) {
    return std::unexpected(ZipError::malformed(
        "entry '" + h.name + "' was given " + std::to_string(data_written_) + " of its " +
        std::to_string(h.compressed_size) + " data bytes"));
  }
  in_entry_ = false;
  return {};
}

std::expected<void, ZipError> ZipWriter::start_entry(const ZipEntryHeader& h) {
  if (auto r = close_entry(); !r) return r;
  if (h.name.size() > 0xFFFF) return std::unexpected(ZipError::malformed("entry name is too long"));
  // A size equal to kSaturated32 needs ZIP64 too, since that value in the field is the marker
  // itself.
  const bool zip64 = options_.force_zip64 || h.size >= zip_format::kSaturated32 ||
                     h.compressed_size >= zip_format::kSaturated32;
  std::vector<std::uint8_t> rec;
  rec.reserve(zip_format::kLocalSize + h.name.size() + 20);
  zip_format::put32(rec, zip_format::kLocalSignature);
  zip_format::put16(rec, zip64 ? kVersion45 : kVersion20);
  zip_format::put16(rec, zip_format::kFlagUtf8);
  zip_format::put16(rec, h.method);
  zip_format::put16(rec, h.dos_time);
  zip_format::put16(rec, h.dos_date);
  zip_format::put32(rec, h.crc32);
  zip_format::put32(rec, narrow32(h.compressed_size, zip64));
  zip_format::put32(rec, narrow32(h.size, zip64));
  zip_format::put16(rec, static_cast<std::uint16_t>(h.name.size()));
  zip_format::put16(rec, zip64 ? 20 : 0);
  rec.insert(rec.end(), h.name.begin(), h.name.end());
  // The local ZIP64 extra carries both sizes even when only one is large, uncompressed first. Its
  // length of 16 leaves out the 4 bytes of id and length, hence 20 in the header.
  if (zip64) {
    zip_format::put16(rec, zip_format::kZip64ExtraId);
    zip_format::put16(rec, 16);
    zip_format::put64(rec, h.size);
    zip_format::put64(rec, h.compressed_size);
  }
  // Taken before put moves offset_: the directory must point at the start of the local header.
  const std::uint64_t at = offset_;
  if (auto r = put(rec); !r) return r;
  entries_.push_back({h, at});
  in_entry_ = true;
  data_written_ = 0;
  return {};
}

std::expected<void, IoError> ZipWriter::write_data(std::span<const std::uint8_t> bytes) {
  if (!in_entry_) return std::unexpected(io_error(IoErrorKind::InvalidInput, "no ZIP entry is open"));
  const std::uint64_t declared = entries_.back().header.compressed_size;
  // Subtracting cannot wrap because data_written_ never exceeds the declared size. With 100
  // declared and 60 written, 40 more bytes pass and 41 are refused whole.
  if (bytes.size() > declared - data_written_) {
    return std::unexpected(
        io_error(IoErrorKind::InvalidInput, "more data than the ZIP entry declares"));
  }
  if (auto r = sink_->write(bytes); !r) return r;
  offset_ += bytes.size();  // bounded by the declared size, which fit when the header went out
  data_written_ += bytes.size();
  return {};
}

std::expected<void, ZipError> ZipWriter::finish() {
  if (auto r = close_entry(); !r) return r;
  const std::uint64_t cd_start = offset_;
  const bool force = options_.force_zip64;
  for (const Written& w : entries_) {
    const ZipEntryHeader& h = w.header;
    // Unlike in the local header, each field is judged alone and only the oversized ones move to
    // the extra. A large offset by itself gives 4 + 8 = 12 bytes, all three give 28.
    const bool big_size = force || h.size >= zip_format::kSaturated32;
    const bool big_compressed = force || h.compressed_size >= zip_format::kSaturated32;
    const bool big_offset = force || w.offset >= zip_format::kSaturated32;
    const std::uint16_t extra_len = static_cast<std::uint16_t>(
        (big_size || big_compressed || big_offset ? 4 : 0) + 8 * (big_size + big_compressed + big_offset));
    const std::uint16_t version = extra_len != 0 ? kVersion45 : kVersion20;
    std::vector<std::uint8_t> rec;
    rec.reserve(zip_format::kCentralSize + h.name.size() + extra_len);
    zip_format::put32(rec, zip_format::kCentralSignature);
    zip_format::put16(rec, static_cast<std::uint16_t>(kMadeByUnix | version));
    zip_format::put16(rec, version);
    zip_format::put16(rec, zip_format::kFlagUtf8);
    zip_format::put16(rec, h.method);
    zip_format::put16(rec, h.dos_time);
    zip_format::put16(rec, h.dos_date);
    zip_format::put32(rec, h.crc32);
    zip_format::put32(rec, narrow32(h.compressed_size, big_compressed));
    zip_format::put32(rec, narrow32(h.size, big_size));
    zip_format::put16(rec, static_cast<std::uint16_t>(h.name.size()));
    zip_format::put16(rec, extra_len);
    zip_format::put16(rec, 0);  // comment
    zip_format::put16(rec, 0);  // disk
    zip_format::put16(rec, 0);  // internal attributes
    // The mode sits in the upper 16 bits: octal 100644 becomes 0x81A40000.
    zip_format::put32(rec, static_cast<std::uint32_t>(h.unix_mode) << 16);
    zip_format::put32(rec, narrow32(w.offset, big_offset));
    rec.insert(rec.end(), h.name.begin(), h.name.end());
    if (extra_len != 0) {
      zip_format::put16(rec, zip_format::kZip64ExtraId);
      zip_format::put16(rec, static_cast<std::uint16_t>(extra_len - 4));
      // This order is fixed; readers tell which values are present from the saturated fields
      // above.
      if (big_size) zip_format::put64(rec, h.size);
      if (big_compressed) zip_format::put64(rec, h.compressed_size);
      if (big_offset) zip_format::put64(rec, w.offset);
    }
    if (auto r = put(rec); !r) return r;
  }
  const std::uint64_t cd_size = offset_ - cd_start;
  const std::uint64_t count = entries_.size();
  const bool many = force || count >= zip_format::kSaturated16;
  const bool big_cd = force || cd_size >= zip_format::kSaturated32;
  const bool far_cd = force || cd_start >= zip_format::kSaturated32;

  std::vector<std::uint8_t> tail;
  if (many || big_cd || far_cd) {
    // The tail is still unsent, so offset_ is where the ZIP64 end record will start; the locator
    // below repeats it.
    const std::uint64_t record_at = offset_;
    zip_format::put32(tail, zip_format::kZip64EndSignature);
    // The stored size excludes the 4-byte signature and this 8-byte field.
    zip_format::put64(tail, zip_format::kZip64EndSize - 12);
    zip_format::put16(tail, static_cast<std::uint16_t>(kMadeByUnix | kVersion45));
    zip_format::put16(tail, kVersion45);
    zip_format::put32(tail, 0);
    zip_format::put32(tail, 0);
    zip_format::put64(tail, count);
    zip_format::put64(tail, count);
    zip_format::put64(tail, cd_size);
    zip_format::put64(tail, cd_start);
    zip_format::put32(tail, zip_format::kZip64LocatorSignature);
    zip_format::put32(tail, 0);
    zip_format::put64(tail, record_at);
    zip_format::put32(tail, 1);
  }
  // Written in either case; saturated fields here lead readers back to the ZIP64 record.
  zip_format::put32(tail, zip_format::kEndSignature);
  zip_format::put16(tail, 0);
  zip_format::put16(tail, 0);
  const std::uint16_t count16 = many ? zip_format::kSaturated16 : static_cast<std::uint16_t>(count);
  zip_format::put16(tail, count16);
  zip_format::put16(tail, count16);
  zip_format::put32(tail, narrow32(cd_size, big_cd));
  zip_format::put32(tail, narrow32(cd_start, far_cd));
  zip_format::put16(tail, 0);
  return put(tail);
}

std::expected<std::vector<std::uint8_t>, ZipError> zip_deflate(std::span<const std::uint8_t> bytes) {
  z_stream zs{};
  // Negative window bits select raw Deflate, without the zlib header and checksum that ZIP does
  // not expect.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::unexpected(ZipError::unsupported("cannot start the Deflate compressor"));
  }
  // Ends the stream on every exit, including an exception from growing the vector.
  struct Guard {
    z_stream* zs;
    ~Guard() { deflateEnd(zs); }
  } guard{&zs};
  std::vector<std::uint8_t> out;
  constexpr std::size_t kDeflatePiece = 65536;
  std::size_t fed = 0;
  int ret = Z_OK;
  do {
    if (zs.avail_in == 0 && fed < bytes.size()) {
      // avail_in is narrower than size_t, so large inputs go in at most 1 GiB at a time.
      const std::size_t piece = std::min<std::size_t>(bytes.size() - fed, std::size_t{1} << 30);
      zs.next_in = const_cast<Bytef*>(bytes.data() + fed);  // zlib's input is not written
      zs.avail_in = static_cast<uInt>(piece);
      fed += piece;
    }
    // Empty input starts with Z_FINISH at once and still yields a valid stream.
    const int flush = fed == bytes.size() ? Z_FINISH : Z_NO_FLUSH;
    const std::size_t old = out.size();
    out.resize(old + kDeflatePiece);
    zs.next_out = out.data() + old;
    zs.avail_out = static_cast<uInt>(kDeflatePiece);
    ret = deflate(&zs, flush);
    out.resize(old + kDeflatePiece - zs.avail_out);
    if (ret == Z_STREAM_ERROR) return std::unexpected(ZipError::unsupported("Deflate compression failed"));
  } while (ret != Z_STREAM_END);
  return out;
}

ZipDosTime zip_dos_time(std::time_t utc) {
  std::tm tm{};
  // tm_year counts from 1900, so 80 to 207 means 1980 to 2107, the span of the 7-bit year; other
  // times give a default ZipDosTime.
  if (::gmtime_r(&utc, &tm) == nullptr || tm.tm_year < 80 || tm.tm_year > 207) return {};
  ZipDosTime t;
  // Seconds are stored halved, with a leap second clamped to 59: 13:45:31 gives 26624 + 1440 + 15
  // = 28079.
  t.time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (std::min(tm.tm_sec, 59) / 2));
  t.date = static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  return t;
}

}  // namespace project_core
