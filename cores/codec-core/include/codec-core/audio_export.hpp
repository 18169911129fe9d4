// Writing rendered audio to a file atomically: WAV or FLAC encoded into a temporary file
// beside the destination, published by one rename (project-core's atomic output files).
// A failed or cancelled write leaves the destination as it was and no temporary file.
// Audio is the user's to share: a published file gets the mode a new file normally gets
// (0666 less the umask), not the temporary's 0600.
//
// `write_audio_file_atomic` serves the engine's exports, recordings and the demo take;
// `export_audio_to_path` serves the application's export jobs and also reports progress.
// Both write the same bytes for the same request and buffer.
//
// Threads: runs on the caller's worker thread; the cancel token may be set from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "codec-core/decode_error.hpp"
#include "codec-core/encode_progress.hpp"
#include "codec-core/pcm_quantize.hpp"
#include "pcm-core/audio_buffer.hpp"
#include "project-core/files/atomic_output.hpp"
#include "sync-core/cancel_token.hpp"

namespace codec_core {

// The export's audio encoding, in this order.
enum class AudioExportFormat : std::uint8_t {
  Wav16 = 0,     // "wav16"
  Wav24 = 1,     // "wav24"
  WavFloat = 2,  // "wav-float"
  Flac16 = 3,    // "flac16"
  Flac24 = 4,    // "flac24"
};

// Destination, encoding and dither of one audio file.
struct AudioExportRequest {
  std::filesystem::path destination;
  AudioExportFormat format = AudioExportFormat::WavFloat;
  Dither dither;
};

enum class ExportErrorKind : std::uint8_t {
  Io = 0,         // creating, flushing or publishing the file: the I/O error's own text
  Codec = 1,      // the encoder failed: the DecodeError's text unchanged
  Cancelled = 2,  // "operation cancelled"
};

inline constexpr std::string_view kExportCancelledText = "operation cancelled";

// The error of the atomic audio writers; the engine maps it onto its own I/O, codec and
// cancelled kinds with the same texts.
struct ExportError {
  ExportErrorKind kind = ExportErrorKind::Io;
  project_core::IoError io;  // Io
  DecodeError codec;         // Codec

  std::string display() const;
};

// Cancelled before anything is created; create the temporary file (Io); encode through an
// 8 KiB buffer with the format's encoder and the request's dither (a failure is Codec);
// flush (Io); cancelled now: Cancelled and the temporary file is removed; publish (Io).
std::expected<void, ExportError> write_audio_file_atomic(const AudioExportRequest& request,
                                                         const pcm_core::AudioBuffer& buffer,
                                                         bool replace_existing,
                                                         const sync_core::CancelToken& cancel);

// As above for the export jobs, reporting through `progress`; a cancel seen after encoding is
// Cancelled whatever the encoder returned, and only then is an encoder failure Codec.
std::expected<void, ExportError> export_audio_to_path(const AudioExportRequest& request,
                                                      const pcm_core::AudioBuffer& buffer,
                                                      bool replace_existing,
                                                      const sync_core::CancelToken& cancel,
                                                      const EncodeProgress& progress);

}  // namespace codec_core
