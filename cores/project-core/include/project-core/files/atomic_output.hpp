// Atomic output files: every result file is written into a temporary file beside its
// destination and moved onto it by one rename, so a reader never sees a half-written
// file and a failed or cancelled write leaves the destination as it was.
//
// The temporary file is ".output-" + 6 random characters from [A-Za-z0-9] + ".part" in the
// destination's directory, created exclusively. A private output is 0600 whatever the umask;
// a shared one (the user's documents and exports) gets what a new file normally gets, 0666
// less the umask or the folder's default ACL. `AtomicOutputFile` owns the temporary:
// dropping the record without publishing removes it; `persist_atomic_output` fsyncs it,
// checks the destination again, renames it onto the destination (exclusively when
// replacing is not allowed) and fsyncs the directory. After any failure the temporary file
// is gone and the destination is unchanged.
//
// A writer killed mid-write cannot remove its temporary. So that a later output can, the
// writer holds an exclusive flock(2) on the temporary for the record's whole life and tags
// it (extended attribute "user.atomic-output.for") with the destination's file name once
// the lock is held. `remove_abandoned_outputs` removes only tagged temporaries of that
// destination whose lock it can take, so a live writer's file (in this process or another)
// is never touched. Where the file system keeps no extended attributes nothing is tagged
// and nothing is ever removed there.
//
// Threads: an AtomicOutputFile is used by one thread at a time; distinct outputs to the
// same destination never share a temporary name. All calls block on file I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "project-core/files/io_error.hpp"
#include "sync-core/cancel_token.hpp"

namespace project_core {

// Who may read a published output.
enum class OutputAccess {
  Private,  // 0600 exactly: settings, caches, private state
  Shared,   // the mode a new file normally gets: projects, exported audio and MIDI
};

class AtomicOutputFile {
 public:
  AtomicOutputFile(AtomicOutputFile&& other) noexcept;
  AtomicOutputFile& operator=(AtomicOutputFile&& other) noexcept;
  AtomicOutputFile(const AtomicOutputFile&) = delete;
  AtomicOutputFile& operator=(const AtomicOutputFile&) = delete;
  // Closes and removes the temporary file unless it was published.
  ~AtomicOutputFile();

  // The absolute destination (symbolic links not resolved).
  const std::filesystem::path& destination() const noexcept { return destination_; }
  // The temporary file beside the destination.
  const std::filesystem::path& temporary_path() const noexcept { return temporary_; }
  bool replace_existing() const noexcept { return replace_existing_; }

  // The temporary file's descriptor, open for reading and writing at offset 0 when created.
  // Writers may write, seek or pwrite through it; they must not close it.
  int fd() const noexcept { return fd_; }

  // Writes all bytes at the current offset, retrying short and interrupted writes.
  std::expected<void, IoError> write_all(std::span<const std::uint8_t> bytes);
  std::expected<void, IoError> write_all(std::string_view text);

 private:
  AtomicOutputFile(std::filesystem::path destination, std::filesystem::path temporary, int fd,
                   bool replace_existing) noexcept;
  void discard() noexcept;

  std::filesystem::path destination_;
  std::filesystem::path temporary_;
  int fd_ = -1;
  bool replace_existing_ = false;

  friend std::expected<AtomicOutputFile, IoError> create_atomic_output(
      const std::filesystem::path& destination, bool replace_existing, OutputAccess access);
  friend std::expected<void, IoError> persist_atomic_output(AtomicOutputFile&& output);
};

// The check run at creation and again before the rename. With replace_existing: an
// existing destination (links followed) must not be a directory and must have a write
// bit; without: nothing at all may exist there (a dangling link included). A parent
// directory without any write bit is refused with permission-denied.
std::expected<void, IoError> check_output_destination(const std::filesystem::path& destination,
                                                      bool replace_existing);

// Checks the destination, makes it absolute ("cannot make an empty path absolute" for an
// empty path), removes the temporaries earlier outputs to it abandoned and creates the
// temporary file beside it ("too many temporary files exist" when no fresh name is found).
std::expected<AtomicOutputFile, IoError> create_atomic_output(
    const std::filesystem::path& destination, bool replace_existing,
    OutputAccess access = OutputAccess::Private);

// Removes the temporaries that outputs to `destination` left behind when their process died:
// names of the writer's own form in the destination's folder, regular files of this user,
// tagged for this destination's file name and not locked by a live writer. Returns how many
// went; every failure only means a leftover stays.
std::size_t remove_abandoned_outputs(const std::filesystem::path& destination) noexcept;

// Publishes the output: fsync, check again, rename (exclusive unless replacing; link +
// unlink where the file system has no exclusive rename), fsync the directory, close. The
// temporary stays open (and locked) until it has its final name, so no cleaner can take it.
// Consumes the record; on failure the temporary file is removed.
std::expected<void, IoError> persist_atomic_output(AtomicOutputFile&& output);

// Makes a rename onto `file` durable by syncing its folder; a folder that cannot be synced
// is not an error.
void sync_folder_of(const std::filesystem::path& file);

// A write buffer over an output file (8 KiB unless told). Bytes reach the file when the
// buffer fills and on flush(); the destructor does not flush.
class OutputBuffer {
 public:
  explicit OutputBuffer(AtomicOutputFile& output, std::size_t capacity = 8192);
  std::expected<void, IoError> write(std::span<const std::uint8_t> bytes);
  std::expected<void, IoError> write(std::string_view text);
  std::expected<void, IoError> flush();

 private:
  AtomicOutputFile* output_;
  std::vector<std::uint8_t> buffer_;
  std::size_t capacity_;
};

// ---- Writers: cancel check, create, write, flush, cancel check, publish ----

enum class OutputErrorKind {
  Io,         // an IoError, its own text
  Json,       // a failure while serializing (or writing the serialized text), its own text
  Cancelled,  // "operation cancelled"
};

// The error of the writers below; the engine wraps it into its own error unchanged.
struct OutputError {
  OutputErrorKind kind = OutputErrorKind::Io;
  IoError io;           // Io
  std::string message;  // Json

  std::string display() const;
};

// Serializes a JSON value by handing its text, piece by piece, to `emit`. `emit` returns
// false once writing failed; the serializer should then stop and fail (its text is replaced
// by the write failure's). A serializer's own failure text becomes the Json error.
using JsonEmit = std::function<bool(std::string_view)>;
using JsonSerializer = std::function<std::expected<void, std::string>(const JsonEmit& emit)>;

// Writes the compact JSON text followed by one line feed through an 8 KiB buffer, never
// replacing an existing file.
std::expected<void, OutputError> write_json_file_atomic(const std::filesystem::path& path,
                                                        std::string_view json_text,
                                                        const sync_core::CancelToken& cancel,
                                                        OutputAccess access = OutputAccess::Private);
std::expected<void, OutputError> write_json_file_atomic(const std::filesystem::path& path,
                                                        const JsonSerializer& serialize,
                                                        const sync_core::CancelToken& cancel,
                                                        OutputAccess access = OutputAccess::Private);

// Writes the bytes unchanged, replacing an existing file when replace_existing is set.
std::expected<void, OutputError> write_bytes_atomic(const std::filesystem::path& path,
                                                    std::span<const std::uint8_t> bytes,
                                                    bool replace_existing,
                                                    const sync_core::CancelToken& cancel,
                                                    OutputAccess access = OutputAccess::Private);

// A Standard MIDI File's bytes for the user (shared), never replacing an existing file.
std::expected<void, OutputError> write_midi_file_atomic(const std::filesystem::path& path,
                                                        std::span<const std::uint8_t> bytes,
                                                        const sync_core::CancelToken& cancel);

// Exported bytes for the user (shared), replacing an existing file (the user chose to
// overwrite).
std::expected<void, OutputError> write_export_bytes_atomic(const std::filesystem::path& path,
                                                           std::span<const std::uint8_t> bytes,
                                                           const sync_core::CancelToken& cancel);

}  // namespace project_core
