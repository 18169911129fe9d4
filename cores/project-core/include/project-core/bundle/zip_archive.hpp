// ZIP archives for project bundles: our own reader and writer over zlib.
//
// Only stored (method 0) and Deflate (method 8) entries are written or expanded; other
// methods are reported as they are for the caller to refuse. ZIP64 end records and
// extra fields are read and written wherever a count, size or offset needs them (and
// everywhere when a writer is told to force them). Nothing read from an archive is trusted:
// every offset and length is checked against the archive's bounds in 64-bit arithmetic
// before it is used, and no allocation is sized by a number from the archive.
//
// Reading is in two steps. ZipReader::open reads the end records and walks the central
// directory once to check its structure, keeping nothing per entry, so opening costs no
// memory however many entries the directory claims. next_entry() then gives the records
// one at a time; open_entry() checks an entry's local header against its record (a
// mismatch, an encrypted entry or a bad header is a ZipError); read_entry() expands it.
//
// Threads: a reader or writer belongs to one thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "project-core/files/io_error.hpp"

namespace project_core {

enum class ZipErrorKind : std::uint8_t {
  Malformed,    // the archive's structure is broken: detail says how
  Encrypted,    // an encrypted entry
  Unsupported,  // a feature bundles never use (several disks, an unknown method to expand)
  Io,           // reading or writing the underlying file failed: io
};

struct ZipError {
  ZipErrorKind kind = ZipErrorKind::Malformed;
  std::string detail;
  IoError io;

  static ZipError malformed(std::string detail);
  static ZipError unsupported(std::string detail);
  static ZipError encrypted(std::string_view entry);
  static ZipError from_io(IoError io);

  // "invalid ZIP archive: <detail>", "ZIP entry '<name>' is encrypted", the detail of an
  // unsupported feature, or the I/O error's own text.
  std::string display() const;
};

// An entry name as an error text shows it: control bytes (below 0x20, and 0x7F) as "\xNN"
// and a backslash doubled, so a name from an archive cannot drive the terminal or the
// notice it is printed in; every other byte stands as it is.
std::string printable_entry_name(std::string_view name);

inline constexpr std::uint16_t kZipMethodStored = 0;
inline constexpr std::uint16_t kZipMethodDeflate = 8;
// The creator systems whose external attributes carry a file type.
inline constexpr std::uint8_t kZipSystemMsDos = 0;
inline constexpr std::uint8_t kZipSystemUnix = 3;

// Random-access bytes of an archive.
class ZipSource {
 public:
  virtual ~ZipSource() = default;
  virtual std::uint64_t size() const = 0;
  // Fills `out` from `offset`; a range past the end, or a short read, is an error.
  virtual std::expected<void, IoError> read_at(std::uint64_t offset,
                                               std::span<std::uint8_t> out) = 0;
};

class MemoryZipSource final : public ZipSource {
 public:
  explicit MemoryZipSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::expected<void, IoError> read_at(std::uint64_t offset,
                                       std::span<std::uint8_t> out) override;

 private:
  std::span<const std::uint8_t> bytes_;
};

// An open file read with pread; the descriptor stays the caller's.
class FileZipSource final : public ZipSource {
 public:
  FileZipSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  std::uint64_t size() const override { return size_; }
  std::expected<void, IoError> read_at(std::uint64_t offset,
                                       std::span<std::uint8_t> out) override;

 private:
  int fd_;
  std::uint64_t size_;
};

// One central directory record, with ZIP64 values already applied.
struct ZipEntry {
  std::string name;  // the raw bytes of the name
  std::uint16_t version_made_by = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;
  std::uint64_t local_header_offset = 0;
  std::uint32_t external_attributes = 0;

  std::uint8_t creator_system() const noexcept {
    return static_cast<std::uint8_t>(version_made_by >> 8);
  }
  // Traditional or strong encryption, or the AES method marker.
  bool encrypted() const noexcept { return (flags & 0x0041U) != 0 || method == 99; }
};

class ZipReader {
 public:
  // Reads the end of central directory (and its ZIP64 record) and checks that the central
  // directory holds exactly the records it claims, each within its bounds.
  static std::expected<ZipReader, ZipError> open(ZipSource& source);

  std::uint64_t entry_count() const noexcept { return count_; }

  // The directory records in order, then nothing; rewind() starts over.
  std::expected<std::optional<ZipEntry>, ZipError> next_entry();
  void rewind() noexcept {
    cursor_ = cd_offset_;
    index_ = 0;
  }

  // Checks the entry's local header against its record and gives where its data starts.
  std::expected<std::uint64_t, ZipError> open_entry(const ZipEntry& entry);

  // Expands the entry whose data starts at `data_offset`, stopping after `limit` bytes.
  // The result holds fewer or more bytes than entry.size when the data disagrees with the
  // record; the CRC-32 is checked when exactly entry.size bytes came out. Corrupt or
  // truncated data and a CRC mismatch are I/O errors, as for any unreadable file.
  std::expected<std::vector<std::uint8_t>, IoError> read_entry(const ZipEntry& entry,
                                                               std::uint64_t data_offset,
                                                               std::uint64_t limit);

 private:
  explicit ZipReader(ZipSource& source) : source_(&source) {}
  std::expected<ZipEntry, ZipError> read_record(std::uint64_t& cursor);
  // Directory bytes through a window of at least 64 KiB, so a walk costs few reads.
  std::expected<void, ZipError> read_directory(std::uint64_t offset, std::span<std::uint8_t> out);

  ZipSource* source_;
  std::vector<std::uint8_t> window_;
  std::uint64_t window_start_ = 0;
  std::uint64_t count_ = 0;
  std::uint64_t cd_offset_ = 0;
  std::uint64_t cd_end_ = 0;
  std::uint64_t cursor_ = 0;
  std::uint64_t index_ = 0;
};

// Where a writer's bytes go.
class ZipSink {
 public:
  virtual ~ZipSink() = default;
  virtual std::expected<void, IoError> write(std::span<const std::uint8_t> bytes) = 0;
};

class MemoryZipSink final : public ZipSink {
 public:
  std::expected<void, IoError> write(std::span<const std::uint8_t> bytes) override;
  const std::vector<std::uint8_t>& bytes() const noexcept { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

struct ZipWriteOptions {
  // Writes ZIP64 extra fields for every entry and the ZIP64 end records even where the
  // values fit in 32 bits, with the 32-bit fields saturated (exercises readers).
  bool force_zip64 = false;
};

// An entry about to be written. Its data is given already compressed; the sizes and the
// CRC-32 of the expanded bytes are known before the data, so no data descriptor is used.
struct ZipEntryHeader {
  std::string name;
  std::uint16_t method = kZipMethodStored;
  std::uint32_t crc32 = 0;
  std::uint64_t size = 0;             // expanded
  std::uint64_t compressed_size = 0;  // bytes that follow the header
  std::uint16_t unix_mode = 0100600;  // recorded as a regular file of the Unix system
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = 0x21;  // 1980-01-01
};

class ZipWriter {
 public:
  explicit ZipWriter(ZipSink& sink, ZipWriteOptions options = {});

  // Writes the entry's local header. The previous entry must have had all its data.
  std::expected<void, ZipError> start_entry(const ZipEntryHeader& header);
  // Appends data to the current entry, never more than its compressed size.
  std::expected<void, IoError> write_data(std::span<const std::uint8_t> bytes);
  // Writes the central directory and the end records.
  std::expected<void, ZipError> finish();

 private:
  struct Written {
    ZipEntryHeader header;
    std::uint64_t offset;
  };
  std::expected<void, ZipError> close_entry();
  std::expected<void, ZipError> put(std::span<const std::uint8_t> bytes);

  ZipSink* sink_;
  ZipWriteOptions options_;
  std::vector<Written> entries_;
  std::uint64_t offset_ = 0;
  std::uint64_t data_written_ = 0;
  bool in_entry_ = false;
};

// CRC-32 (the ZIP checksum), continued from `crc`.
std::uint32_t zip_crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);

// Raw Deflate of a whole buffer: the one compressor and level bundles use, so a trial
// compression measures exactly what the real write produces.
std::expected<std::vector<std::uint8_t>, ZipError> zip_deflate(std::span<const std::uint8_t> bytes);

// MS-DOS date and time of a UTC time; 1980-01-01 00:00:00 where it cannot be represented.
struct ZipDosTime {
  std::uint16_t time = 0;
  std::uint16_t date = 0x21;
};
ZipDosTime zip_dos_time(std::time_t utc);

}  // namespace project_core
