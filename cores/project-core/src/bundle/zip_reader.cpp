/*
 * Reads ZIP archives from a random-access source and trusts no length or offset before checking it
 * against the archive's bounds. Opening finds the end record, settles it with its ZIP64
 * counterpart and parses the whole central directory once; next_entry then walks the same records
 * again through a cached window. For an entry from that walk, open_entry checks the local header
 * against the directory and returns the data offset that read_entry needs to expand the bytes.
 * Structural faults come back as ZipError, while failures in entry data are reported as IoError.
 */
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "bundle/zip_format.hpp"
#include "pcm-core/numeric.hpp"
#include "project-core/bundle/zip_archive.hpp"

namespace project_core {

namespace {

constexpr std::size_t kReadPiece = 65536;

// The operands often come from the archive, so a sum could wrap to a small number and pass a range
// check. Callers treat an empty result like an end out of range.
std::optional<std::uint64_t> add(std::uint64_t a, std::uint64_t b) {
  return pcm_core::checked_add(a, b);
}

// The ZIP64 extra field of a record, applied to the fields saturated in its fixed part.
// A central record lists only the saturated fields, in order; a local header carries both
// sizes whenever either is saturated.
struct Zip64Needs {
  // A flag is set when the matching fixed field was saturated. In a central record the values are
  // taken in this order: size, compressed, offset, disk.
  bool size = false;
  bool compressed = false;
  bool offset = false;
  bool disk = false;
  bool any() const { return size || compressed || offset || disk; }
};

// The output arguments arrive holding the narrow values and are overwritten only where the ZIP64
// field supplies a wide one. The whole extra area is walked even if nothing is needed, so a broken
// list is refused in either case. After an error some outputs may already have changed.
std::expected<void, ZipError> apply_zip64(std::span<const std::uint8_t> extra, Zip64Needs need,
                                          bool local, std::uint64_t& size,
                                          std::uint64_t& compressed, std::uint64_t& offset,
                                          std::uint32_t& disk) {
  bool found = false;
  std::size_t pos = 0;
  while (pos < extra.size()) {
    // Each extra field starts with a 2-byte id and a 2-byte length, so one to three leftover bytes
    // cannot be a field.
    if (extra.size() - pos < 4) return std::unexpected(ZipError::malformed("truncated extra field"));
    const std::uint16_t id = zip_format::get16(extra, pos);
    const std::uint16_t len = zip_format::get16(extra, pos + 2);
    pos += 4;
    // pos is at most extra.size() here, so the subtraction cannot wrap.
    if (extra.size() - pos < len) {
      return std::unexpected(ZipError::malformed("extra field runs past its record"));
    }
    const auto data = extra.subspan(pos, len);
    pos += len;
    if (id != zip_format::kZip64ExtraId) continue;
    if (found) return std::unexpected(ZipError::malformed("repeated ZIP64 extra field"));
    found = true;
    // A ZIP64 field that no saturated value asks for is accepted and ignored, but it still counts
    // towards the check for repeats.
    if (!need.any()) continue;
    std::size_t p = 0;
    auto take64 = [&](std::uint64_t& out) {
      // p moves only after a successful read and so stays within data. With 20 bytes, two values
      // fit and a third fails, as only 4 bytes remain.
      if (data.size() - p < 8) return false;
      out = zip_format::get64(data, p);
      p += 8;
      return true;
    };
    // Both sizes are replaced even if only one was saturated; offset and disk stay as they were.
    if (local) {
      if (!take64(size) || !take64(compressed)) {
        return std::unexpected(ZipError::malformed("ZIP64 extra field is too short"));
      }
      continue;
    }
    // The short-circuit keeps the position right, since a field that is not needed takes up no
    // bytes. If only the offset is saturated, it is read from bytes 0 to 7 of the data.
    if ((need.size && !take64(size)) || (need.compressed && !take64(compressed)) ||
        (need.offset && !take64(offset))) {
      return std::unexpected(ZipError::malformed("ZIP64 extra field is too short"));
    }
    if (need.disk) {
      if (data.size() - p < 4) {
        return std::unexpected(ZipError::malformed("ZIP64 extra field is too short"));
      }
      disk = zip_format::get32(data, p);
    }
  }
  // A size of exactly 0xFFFFFFFF is therefore accepted only with a ZIP64 field that states it.
  if (need.any() && !found) {
    return std::unexpected(ZipError::malformed("missing ZIP64 extra field"));
  }
  return {};
}

// A 16- or 32-bit end-record field and its ZIP64 counterpart: the wide value where the
// narrow one is saturated, else both must agree.
template <class Narrow>
std::expected<std::uint64_t, ZipError> pick(Narrow narrow, std::uint64_t wide) {
  // With a 16-bit count, 0xFFFF beside a wide 70000 gives 70000, while 12 beside 13 is an error.
  if (narrow == std::numeric_limits<Narrow>::max()) return wide;
  if (narrow != wide) {
    return std::unexpected(ZipError::malformed("end records disagree with each other"));
  }
  return wide;
}

IoError data_error(std::string text) { return io_error(IoErrorKind::Other, std::move(text)); }

}  // namespace

ZipError ZipError::malformed(std::string detail) {
  return {ZipErrorKind::Malformed, std::move(detail), {}};
}

ZipError ZipError::unsupported(std::string detail) {
  return {ZipErrorKind::Unsupported, std::move(detail), {}};
}

// Here detail holds the raw entry name alone; display() escapes it and builds the sentence around
// it.
ZipError ZipError::encrypted(std::string_view entry) {
  return {ZipErrorKind::Encrypted, std::string(entry), {}};
}

ZipError ZipError::from_io(IoError io) { return {ZipErrorKind::Io, {}, std::move(io)}; }

// Makes a name fit for a one-line message: control bytes become \x and two hex digits, so a
// newline shows as \x0a. Backslashes are doubled to keep a literal "\x0a" in a name distinct from
// an escaped newline. Bytes from 0x80 up pass unchanged, which leaves UTF-8 intact.
std::string printable_entry_name(std::string_view name) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(name.size());
  for (const char c : name) {
    // Where char is signed, bytes from 0x80 up would be negative and count as control characters
    // without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += c;
    }
  }
  return out;
}

std::string ZipError::display() const {
  switch (kind) {
    case ZipErrorKind::Malformed: return "invalid ZIP archive: " + detail;
    case ZipErrorKind::Encrypted: return "ZIP entry '" + printable_entry_name(detail) + "' is encrypted";
    case ZipErrorKind::Unsupported: return detail;
    case ZipErrorKind::Io: return io.display();
  }
  return detail;
}

// Fills all of out or fails without writing to it; a range that ends exactly at the last byte is
// allowed.
std::expected<void, IoError> MemoryZipSource::read_at(std::uint64_t offset,
                                                      std::span<std::uint8_t> out) {
  const auto end = add(offset, out.size());
  if (!end || *end > bytes_.size()) return std::unexpected(data_error("read past the end of the archive"));
  // An empty span may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!out.empty()) std::memcpy(out.data(), bytes_.data() + offset, out.size());
  return {};
}

// Checks the range against size_, then reads until out is full. pread takes its offset explicitly,
// so the descriptor's file position neither matters nor moves. Unlike the memory source, a failure
// midway can leave out partly written.
std::expected<void, IoError> FileZipSource::read_at(std::uint64_t offset,
                                                    std::span<std::uint8_t> out) {
  const auto end = add(offset, out.size());
  if (!end || *end > size_) return std::unexpected(data_error("read past the end of the archive"));
  std::size_t done = 0;
  while (done < out.size()) {
    // pread may deliver fewer bytes than asked, so each turn continues at offset + done.
    const ssize_t got = ::pread(fd_, out.data() + done, out.size() - done,
                                static_cast<off_t>(offset + done));
    if (got < 0) {
      // A signal interrupted the call before it read anything, so the same read is tried again.
      if (errno == EINTR) continue;
      return std::unexpected(io_error_from_errno(errno));
    }
    // The range passed the check against size_, so end of file here means that the file is shorter
    // than that size.
    if (got == 0) return std::unexpected(data_error("the archive ended early; was it truncated?"));
    done += static_cast<std::size_t>(got);
  }
  return {};
}

std::expected<ZipReader, ZipError> ZipReader::open(ZipSource& source) {
  ZipReader reader(source);
  const std::uint64_t size = source.size();
  if (size < zip_format::kEndSize)
    return std::unexpected(ZipError::malformed("too short to be a ZIP archive"));

  // The end record sits at the end, behind a comment of at most 65535 bytes. Archives
  // without a comment (ours) need only its 22 bytes.
  std::vector<std::uint8_t> tail;
  std::optional<std::size_t> at;
  // The second attempt reads up to 22 + 65535 = 65557 bytes, the furthest back an end record can
  // start.
  for (const std::uint64_t want : {std::uint64_t{zip_format::kEndSize},
                                   std::uint64_t{zip_format::kEndSize + zip_format::kMaxComment}}) {
    const std::uint64_t tail_len = std::min(size, want);
    tail.resize(static_cast<std::size_t>(tail_len));
    if (auto r = source.read_at(size - tail_len, tail); !r) {
      return std::unexpected(ZipError::from_io(r.error()));
    }
    // Starts at the last position with room for 22 bytes and goes down to 0 inclusive, since the
    // test uses i before the decrement. The first attempt has one candidate, i = 0.
    for (std::size_t i = tail.size() - zip_format::kEndSize + 1; i-- > 0;) {
      // The signature may also occur inside a comment, so the comment length must reach exactly to
      // the end of the file. In a 32-byte tail, a record at 5 must state a comment of 32 - 5 - 22
      // = 5 bytes.
      if (zip_format::get32(tail, i) == zip_format::kEndSignature &&
          zip_format::get16(tail, i + 20) == tail.size() - i - zip_format::kEndSize) {
        at = i;
        break;
      }
    }
    // Once the tail covers the whole file, a longer read would find nothing new.
    if (at || tail_len == size) break;
  }
  const std::uint64_t tail_len = tail.size();
  if (!at) {
    return std::unexpected(ZipError::malformed("end of central directory record not found"));
  }
  // Turns the tail index into an archive offset: a 1000-byte archive with a 22-byte tail and index
  // 0 gives 978.
  const std::uint64_t end_pos = size - tail_len + *at;
  const auto end = std::span<const std::uint8_t>(tail).subspan(*at, zip_format::kEndSize);
  const std::uint16_t disk = zip_format::get16(end, 4);
  const std::uint16_t cd_disk = zip_format::get16(end, 6);
  const std::uint16_t on_disk = zip_format::get16(end, 8);
  const std::uint16_t total = zip_format::get16(end, 10);
  const std::uint32_t cd_size32 = zip_format::get32(end, 12);
  const std::uint32_t cd_offset32 = zip_format::get32(end, 16);

  // These start with the narrow values and are replaced when a ZIP64 record is present. cd_end is
  // where the directory has to stop: at the end record, or at the ZIP64 record that precedes it.
  std::uint64_t count = total;
  std::uint64_t cd_size = cd_size32;
  std::uint64_t cd_offset = cd_offset32;
  std::uint64_t cd_end = end_pos;
  const ZipError several_disks = ZipError::unsupported("ZIP archives on several disks are not supported");

  std::array<std::uint8_t, zip_format::kZip64LocatorSize> locator{};
  bool zip64 = false;
  if (end_pos >= zip_format::kZip64LocatorSize) {
    if (auto r = source.read_at(end_pos - zip_format::kZip64LocatorSize, locator); !r) {
      return std::unexpected(ZipError::from_io(r.error()));
    }
    // The locator stands directly before the end record. Without its signature the narrow values
    // are taken literally, so a count of 0xFFFF then means 65535 entries.
    zip64 = zip_format::get32(locator, 0) == zip_format::kZip64LocatorSignature;
  }
  if (zip64) {
    const std::uint64_t locator_pos = end_pos - zip_format::kZip64LocatorSize;
    if (zip_format::get32(locator, 4) != 0 || zip_format::get32(locator, 16) > 1)
      return std::unexpected(several_disks);
    const std::uint64_t record_pos = zip_format::get64(locator, 8);
    // The fixed 56 bytes must end at or before the locator, which also rules out overflow in
    // record_pos + 12 below.
    const auto record_end = add(record_pos, zip_format::kZip64EndSize);
    if (!record_end || *record_end > locator_pos) {
      return std::unexpected(ZipError::malformed("ZIP64 end record lies outside the archive"));
    }
    std::array<std::uint8_t, zip_format::kZip64EndSize> rec{};
    if (auto r = source.read_at(record_pos, rec); !r) {
      return std::unexpected(ZipError::from_io(r.error()));
    }
    // This size leaves out the record's first 12 bytes, so the minimum is 56 - 12 = 44. A longer
    // record is accepted, provided it ends exactly where the locator starts.
    const std::uint64_t rec_size = zip_format::get64(rec, 4);
    const auto rec_stop = add(record_pos + 12, rec_size);
    if (zip_format::get32(rec, 0) != zip_format::kZip64EndSignature ||
        rec_size < zip_format::kZip64EndSize - 12 || !rec_stop || *rec_stop != locator_pos) {
      return std::unexpected(ZipError::malformed("bad ZIP64 end of central directory record"));
    }
    // The entry count for this disk must equal the total count, as the whole directory has to be
    // in this one file.
    if (zip_format::get32(rec, 16) != 0 || zip_format::get32(rec, 20) != 0 ||
        zip_format::get64(rec, 24) != zip_format::get64(rec, 32)) {
      return std::unexpected(several_disks);
    }
    // Each narrow field must be saturated or equal to its wide counterpart; otherwise two readers
    // could see different directories in the same archive.
    auto c = pick(total, zip_format::get64(rec, 32));
    auto s = pick(cd_size32, zip_format::get64(rec, 40));
    auto o = pick(cd_offset32, zip_format::get64(rec, 48));
    auto d = pick(on_disk, zip_format::get64(rec, 24));
    if (!c || !s || !o || !d) return std::unexpected(ZipError::malformed("end records disagree with each other"));
    if ((disk != 0 && disk != zip_format::kSaturated16) ||
        (cd_disk != 0 && cd_disk != zip_format::kSaturated16)) {
      return std::unexpected(several_disks);
    }
    count = *c;
    cd_size = *s;
    cd_offset = *o;
    cd_end = record_pos;
  } else if (disk != 0 || cd_disk != 0 || on_disk != total) {
    return std::unexpected(several_disks);
  }

  // Offsets count from the first byte of the source, so an archive with data put in front of it
  // and offsets left unadjusted is refused. With the end record at 978 and a directory of 100
  // bytes, the offset must be 878.
  const auto cd_stop = add(cd_offset, cd_size);
  if (!cd_stop || *cd_stop != cd_end) {
    return std::unexpected(
        ZipError::malformed("central directory does not end where the end record starts"));
  }
  // A record takes at least 46 bytes, so 138 bytes can hold three entries at most. This ties the
  // loop below to the real directory size rather than to a claimed count.
  if (count > cd_size / zip_format::kCentralSize) {
    return std::unexpected(ZipError::malformed("central directory is too small for its entries"));
  }
  // read_record measures against cd_end_, so these fields must be set before the first record is
  // parsed.
  reader.count_ = count;
  reader.cd_offset_ = cd_offset;
  reader.cd_end_ = cd_end;

  // Every record must parse and the last must end exactly at the directory's end.
  std::uint64_t cursor = cd_offset;
  // The parsed entries are dropped, so memory use does not grow with the count. The loop advances
  // a local cursor, not the cursor_ that next_entry uses.
  for (std::uint64_t i = 0; i < count; ++i) {
    if (auto e = reader.read_record(cursor); !e) return std::unexpected(e.error());
  }
  if (cursor != cd_end) {
    return std::unexpected(ZipError::malformed("central directory holds more than its entries"));
  }
  reader.rewind();
  return reader;
}

// Copies directory bytes out of a window of usually 64 KiB, so that walking many small records
// does not cost a source read for each. A miss refills the window starting at offset. The
// requested range must end by cd_end_, or the shortened window would hold fewer bytes than the
// copy takes.
std::expected<void, ZipError> ZipReader::read_directory(std::uint64_t offset,
                                                        std::span<std::uint8_t> out) {
  // Callers stay within [cd_offset_, cd_end_).
  const bool inside = offset >= window_start_ && offset - window_start_ <= window_.size() &&
                      window_.size() - (offset - window_start_) >= out.size();
  if (!inside) {
    // Reads at least what is asked for and never past the directory: with 200 bytes left, the
    // window is 200 bytes long.
    const std::uint64_t len =
        std::min<std::uint64_t>(cd_end_ - offset, std::max<std::size_t>(kReadPiece, out.size()));
    window_.resize(static_cast<std::size_t>(len));
    window_start_ = offset;
    if (auto r = source_->read_at(offset, window_); !r) {
      // window_start_ has already moved, so bytes kept after a failed read would pass for
      // directory contents at the new offset.
      window_.clear();
      return std::unexpected(ZipError::from_io(r.error()));
    }
  }
  if (!out.empty()) {
    std::memcpy(out.data(), window_.data() + (offset - window_start_), out.size());
  }
  return {};
}

// Parses the record at cursor and moves cursor past it only on success. The cursor must not exceed
// cd_end_ on entry, or the first subtraction would wrap.
std::expected<ZipEntry, ZipError> ZipReader::read_record(std::uint64_t& cursor) {
  if (cd_end_ - cursor < zip_format::kCentralSize) {
    return std::unexpected(ZipError::malformed("central directory record is truncated"));
  }
  std::array<std::uint8_t, zip_format::kCentralSize> fixed{};
  if (auto r = read_directory(cursor, fixed); !r) return std::unexpected(r.error());
  if (zip_format::get32(fixed, 0) != zip_format::kCentralSignature) {
    return std::unexpected(ZipError::malformed("bad central directory record signature"));
  }
  const std::uint16_t name_len = zip_format::get16(fixed, 28);
  const std::uint16_t extra_len = zip_format::get16(fixed, 30);
  const std::uint16_t comment_len = zip_format::get16(fixed, 32);
  // Summed in 64 bits; the largest record is 46 + 3 * 65535 = 196651 bytes. The comment counts
  // towards the step to the next record but is not read.
  const std::uint64_t total =
      zip_format::kCentralSize + std::uint64_t{name_len} + extra_len + comment_len;
  if (cd_end_ - cursor < total) {
    return std::unexpected(ZipError::malformed("central directory record is truncated"));
  }
  std::vector<std::uint8_t> var(std::size_t{name_len} + extra_len);
  if (auto r = read_directory(cursor + zip_format::kCentralSize, var); !r)
    return std::unexpected(r.error());

  ZipEntry e;
  e.version_made_by = zip_format::get16(fixed, 4);
  e.flags = zip_format::get16(fixed, 8);
  e.method = zip_format::get16(fixed, 10);
  e.dos_time = zip_format::get16(fixed, 12);
  e.dos_date = zip_format::get16(fixed, 14);
  e.crc32 = zip_format::get32(fixed, 16);
  const std::uint32_t compressed32 = zip_format::get32(fixed, 20);
  const std::uint32_t size32 = zip_format::get32(fixed, 24);
  const std::uint16_t disk16 = zip_format::get16(fixed, 34);
  e.external_attributes = zip_format::get32(fixed, 38);
  const std::uint32_t offset32 = zip_format::get32(fixed, 42);
  e.name.assign(var.begin(), var.begin() + name_len);
  // The sizes and the offset hold the narrow values for now; apply_zip64 replaces the saturated
  // ones.
  e.compressed_size = compressed32;
  e.size = size32;
  e.local_header_offset = offset32;
  std::uint32_t disk = disk16;

  Zip64Needs need;
  need.size = size32 == zip_format::kSaturated32;
  need.compressed = compressed32 == zip_format::kSaturated32;
  need.offset = offset32 == zip_format::kSaturated32;
  need.disk = disk16 == zip_format::kSaturated16;
  const auto extra = std::span<const std::uint8_t>(var).subspan(name_len);
  if (auto r = apply_zip64(extra, need, false, e.size, e.compressed_size, e.local_header_offset,
                           disk);
      !r) {
    return std::unexpected(r.error());
  }
  // Tested after apply_zip64, because a saturated 16-bit disk number may still stand for disk 0.
  if (disk != 0) {
    return std::unexpected(ZipError::unsupported("ZIP archives on several disks are not supported"));
  }
  cursor += total;
  return e;
}

// An empty optional marks the end of the directory, an error a failed read or parse. Although
// open() checked every record, the source is read again here and can still fail. A failed call
// leaves index_ and cursor_ in place.
std::expected<std::optional<ZipEntry>, ZipError> ZipReader::next_entry() {
  if (index_ >= count_) return std::optional<ZipEntry>{};
  auto e = read_record(cursor_);
  if (!e) return std::unexpected(e.error());
  ++index_;
  return std::optional<ZipEntry>(std::move(*e));
}

// Returns the archive offset of the entry's first data byte, to be passed to read_entry. Only the
// header is checked here; read_entry checks that the data ends before the directory.
std::expected<std::uint64_t, ZipError> ZipReader::open_entry(const ZipEntry& entry) {
  if (entry.encrypted()) return std::unexpected(ZipError::encrypted(entry.name));
  const std::uint64_t off = entry.local_header_offset;
  auto outside = [&] {
    return ZipError::malformed("local header of '" + printable_entry_name(entry.name) + "' lies outside the archive");
  };
  // A local header must fit wholly before the central directory. Testing off first keeps the
  // subtraction from wrapping.
  if (off > cd_offset_ || cd_offset_ - off < zip_format::kLocalSize)
    return std::unexpected(outside());
  std::array<std::uint8_t, zip_format::kLocalSize> fixed{};
  if (auto r = source_->read_at(off, fixed); !r) return std::unexpected(ZipError::from_io(r.error()));
  if (zip_format::get32(fixed, 0) != zip_format::kLocalSignature) {
    return std::unexpected(ZipError::malformed("bad local header signature for '" + printable_entry_name(entry.name) + "'"));
  }
  const std::uint16_t flags = zip_format::get16(fixed, 6);
  const std::uint16_t method = zip_format::get16(fixed, 8);
  const std::uint32_t crc = zip_format::get32(fixed, 14);
  const std::uint32_t compressed32 = zip_format::get32(fixed, 18);
  const std::uint32_t size32 = zip_format::get32(fixed, 22);
  const std::uint16_t name_len = zip_format::get16(fixed, 26);
  const std::uint16_t extra_len = zip_format::get16(fixed, 28);
  // Uses the lengths from the local header, as its extra field may differ in length from the one
  // in the directory.
  const std::uint64_t header_end = off + zip_format::kLocalSize + name_len + extra_len;
  if (header_end > cd_offset_) return std::unexpected(outside());
  std::vector<std::uint8_t> var(std::size_t{name_len} + extra_len);
  if (auto r = source_->read_at(off + zip_format::kLocalSize, var); !r) {
    return std::unexpected(ZipError::from_io(r.error()));
  }
  const auto disagree = [&] {
    return ZipError::malformed("local header of '" + printable_entry_name(entry.name) +
                               "' disagrees with the central directory");
  };
  // Names must match byte for byte. Of the flags only bits 0 and 6 are compared, so a difference
  // in another bit, such as the data descriptor flag, is tolerated.
  if (std::string_view(reinterpret_cast<const char*>(var.data()), name_len) != entry.name ||
      method != entry.method || (flags & 0x0041U) != (entry.flags & 0x0041U)) {
    return std::unexpected(disagree());
  }
  // With a data descriptor the local sizes may be zero; the directory's values hold.
  if ((flags & zip_format::kFlagDataDescriptor) == 0) {
    std::uint64_t size = size32;
    std::uint64_t compressed = compressed32;
    std::uint64_t unused_offset = 0;
    std::uint32_t unused_disk = 0;
    Zip64Needs need;
    // One saturated size makes both needed, since the local ZIP64 field carries the pair.
    need.size = need.compressed =
        size32 == zip_format::kSaturated32 || compressed32 == zip_format::kSaturated32;
    if (auto r = apply_zip64(std::span<const std::uint8_t>(var).subspan(name_len), need, true,
                             size, compressed, unused_offset, unused_disk);
        !r) {
      return std::unexpected(r.error());
    }
    if (crc != entry.crc32 || size != entry.size || compressed != entry.compressed_size) {
      return std::unexpected(disagree());
    }
  }
  // Stored data is copied as it is, so two different sizes could not both be true.
  if (entry.method == kZipMethodStored && entry.compressed_size != entry.size) {
    return std::unexpected(ZipError::malformed("stored entry '" + printable_entry_name(entry.name) +
                                               "' has different compressed and expanded sizes"));
  }
  return header_end;
}

// Expands at most limit bytes, starting at the offset that open_entry returned. Hitting the limit
// is not an error: the shortened output is returned, and the caller has to compare its length with
// entry.size.
std::expected<std::vector<std::uint8_t>, IoError> ZipReader::read_entry(const ZipEntry& entry,
                                                                        std::uint64_t data_offset,
                                                                        std::uint64_t limit) {
  if (entry.method != kZipMethodStored && entry.method != kZipMethodDeflate) {
    return std::unexpected(data_error("the entry's compression method cannot be expanded"));
  }
  const auto data_end = add(data_offset, entry.compressed_size);
  if (!data_end || *data_end > cd_offset_) {
    return std::unexpected(data_error("ZIP entry data lies outside the archive"));
  }
  std::vector<std::uint8_t> out;
  // entry.size is only the archive's claim, so no more than 64 KiB is reserved ahead and the rest
  // grows with data actually read.
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>({entry.size, limit, kReadPiece})));
  bool complete = false;

  if (entry.method == kZipMethodStored) {
    // For 100000 stored bytes and a limit of 70000, the loop reads 65536 and then 4464 bytes;
    // complete stays false and the CRC is not checked.
    const std::uint64_t want = std::min(entry.compressed_size, limit);
    while (out.size() < want) {
      const std::size_t piece =
          static_cast<std::size_t>(std::min<std::uint64_t>(kReadPiece, want - out.size()));
      const std::size_t old = out.size();
      out.resize(old + piece);
      if (auto r = source_->read_at(data_offset + old, std::span(out).subspan(old)); !r) {
        return std::unexpected(r.error());
      }
    }
    complete = want == entry.compressed_size;
  } else {
    z_stream zs{};
    // Negative window bits select raw deflate, since ZIP data has no zlib header or trailer.
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return std::unexpected(data_error("cannot start inflating"));
    // Frees the inflate state on every way out below, including the early error returns. It is set
    // up only after inflateInit2 has succeeded.
    struct Guard {
      z_stream* zs;
      ~Guard() { inflateEnd(zs); }
    } guard{&zs};
    std::vector<std::uint8_t> in(
        static_cast<std::size_t>(std::min<std::uint64_t>(kReadPiece, entry.compressed_size)));
    std::uint64_t fed = 0;
    for (;;) {
      // Refills only when inflate has used up the previous piece, because the read overwrites the
      // buffer from its start.
      if (zs.avail_in == 0 && fed < entry.compressed_size) {
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(in.size(), entry.compressed_size - fed));
        if (auto r = source_->read_at(data_offset + fed, std::span(in).first(piece)); !r) {
          return std::unexpected(r.error());
        }
        fed += piece;
        zs.next_in = in.data();
        zs.avail_in = static_cast<uInt>(piece);
      }
      if (out.size() >= limit) break;  // the caller sees more than it allowed
      // Capping the room at the remaining limit means that a small input which expands enormously
      // cannot grow the output past limit.
      const std::size_t room =
          static_cast<std::size_t>(std::min<std::uint64_t>(kReadPiece, limit - out.size()));
      const std::size_t old = out.size();
      out.resize(old + room);
      // Set anew on each turn, since the resize may have moved the buffer.
      zs.next_out = out.data() + old;
      zs.avail_out = static_cast<uInt>(room);
      const int ret = inflate(&zs, Z_NO_FLUSH);
      // Drops the bytes that inflate left unwritten, so out.size() is again the exact count of
      // expanded bytes.
      out.resize(old + room - zs.avail_out);
      if (ret == Z_STREAM_END) {
        // The stream must end exactly with the entry's last compressed byte, neither inside the
        // current piece nor before a later one.
        if (zs.avail_in != 0 || fed != entry.compressed_size) {
          return std::unexpected(data_error("compressed data is followed by stray bytes"));
        }
        complete = true;
        break;
      }
      if (ret == Z_OK) continue;
      // Z_BUF_ERROR means that inflate could make no progress. With all input fed, the stream's
      // end is missing; otherwise the loop goes round again to supply more.
      if (ret == Z_BUF_ERROR && zs.avail_in == 0 && fed == entry.compressed_size) {
        return std::unexpected(data_error("compressed data is truncated"));
      }
      if (ret == Z_MEM_ERROR) return std::unexpected(data_error("out of memory while inflating"));
      if (ret != Z_BUF_ERROR) return std::unexpected(data_error("compressed data is corrupt"));
    }
  }
  // The checksum covers the whole expanded entry, so it can be compared only when the data was
  // read to its end and has the stated size.
  if (complete && out.size() == entry.size && zip_crc32(out) != entry.crc32) {
    return std::unexpected(data_error("CRC-32 mismatch"));
  }
  return out;
}

// Passing an earlier result as crc continues a checksum over data that arrives in parts; empty
// input returns crc unchanged.
std::uint32_t zip_crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
  uLong c = crc;
  while (!bytes.empty()) {
    // zlib takes the length as uInt, which may be narrower than size_t, so longer input goes in
    // pieces of 1 GiB.
    const std::size_t piece = std::min<std::size_t>(bytes.size(), std::size_t{1} << 30);
    c = ::crc32(c, bytes.data(), static_cast<uInt>(piece));
    bytes = bytes.subspan(piece);
  }
  return static_cast<std::uint32_t>(c);
}

}  // namespace project_core
