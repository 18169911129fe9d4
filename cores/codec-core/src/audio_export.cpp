/*
 * Encodes an audio buffer as FLAC or WAV and places it at its destination through an atomic
 * output. Both entry points follow one path: check for cancellation, create the output, encode
 * into a buffered sink over its descriptor, flush the sink, then persist. Persisting comes last,
 * so a failure or a noticed cancel returns before it. Errors along the way become one ExportError,
 * whose kind tells which payload is filled.
 */
#include "codec-core/audio_export.hpp"

#include <utility>

#include "codec-core/byte_sink.hpp"
#include "codec-core/flac_encoder.hpp"
#include "codec-core/wav_writer.hpp"

namespace codec_core {

namespace {

constexpr std::size_t kWriteBuffer = 8192;

ExportError cancelled() { return ExportError{ExportErrorKind::Cancelled, {}, {}}; }

ExportError io_failure(project_core::IoError io) {
  return ExportError{ExportErrorKind::Io, std::move(io), {}};
}

// A sink failure while flushing, as the atomic writers' I/O error.
ExportError io_failure(const DecodeError& e) {
  // A non-zero os_error is rebuilt into an I/O error from that errno; with zero there is no code
  // to convert, so the text is carried over under Other.
  if (e.os_error != 0) return io_failure(project_core::io_error_from_errno(e.os_error));
  return io_failure(project_core::io_error(project_core::IoErrorKind::Other, e.text));
}

ExportError codec_failure(DecodeError e) {
  return ExportError{ExportErrorKind::Codec, {}, std::move(e)};
}

std::expected<void, DecodeError> encode_by_format(ByteSink& sink, const AudioExportRequest& request,
                                                  const pcm_core::AudioBuffer& buffer,
                                                  const sync_core::CancelToken& cancel,
                                                  const EncodeProgress* progress) {
  switch (request.format) {
    case AudioExportFormat::Flac16:
      return encode_flac(sink, buffer, 16, request.dither, cancel, progress);
    case AudioExportFormat::Flac24:
      return encode_flac(sink, buffer, 24, request.dither, cancel, progress);
    case AudioExportFormat::Wav16:
    case AudioExportFormat::Wav24:
    case AudioExportFormat::WavFloat:
      break;
  }
  // The enumerator's numeric value is used as the WAV encoding code, so the values of
  // AudioExportFormat must stay in step with what wav_encoding_from_code expects.
  return encode_wav(sink, buffer, wav_encoding_from_code(static_cast<std::uint8_t>(request.format)),
                    request.dither, cancel, progress);
}

}  // namespace

std::string ExportError::display() const {
  switch (kind) {
    case ExportErrorKind::Io:
      return io.display();
    case ExportErrorKind::Codec:
      return codec.display();
    case ExportErrorKind::Cancelled:
      return std::string(kExportCancelledText);
  }
  return io.display();
}

std::expected<void, ExportError> write_audio_file_atomic(const AudioExportRequest& request,
                                                         const pcm_core::AudioBuffer& buffer,
                                                         bool replace_existing,
                                                         const sync_core::CancelToken& cancel) {
  if (sync_core::is_cancelled(cancel)) return std::unexpected(cancelled());
  auto output = project_core::create_atomic_output(request.destination, replace_existing,
                                                     project_core::OutputAccess::Shared);
  if (!output) return std::unexpected(io_failure(std::move(output.error())));
  FileSink sink(output->fd(), kWriteBuffer);
  // An encoder error returns before the token is looked at again, so a failed encode is reported
  // as Codec here even if a cancel was requested meanwhile.
  if (auto r = encode_by_format(sink, request, buffer, cancel, nullptr); !r) {
    return std::unexpected(codec_failure(std::move(r.error())));
  }
  // Up to kWriteBuffer bytes can still sit in the sink; persisting without this flush could
  // publish a file with its tail missing.
  if (auto r = sink.flush(); !r) return std::unexpected(io_failure(r.error()));
  if (sync_core::is_cancelled(cancel)) return std::unexpected(cancelled());
  if (auto r = project_core::persist_atomic_output(std::move(*output)); !r) {
    return std::unexpected(io_failure(std::move(r.error())));
  }
  return {};
}

std::expected<void, ExportError> export_audio_to_path(const AudioExportRequest& request,
                                                      const pcm_core::AudioBuffer& buffer,
                                                      bool replace_existing,
                                                      const sync_core::CancelToken& cancel,
                                                      const EncodeProgress& progress) {
  if (sync_core::is_cancelled(cancel)) return std::unexpected(cancelled());
  auto output = project_core::create_atomic_output(request.destination, replace_existing,
                                                     project_core::OutputAccess::Shared);
  if (!output) return std::unexpected(io_failure(std::move(output.error())));
  FileSink sink(output->fd(), kWriteBuffer);
  auto encoded = encode_by_format(sink, request, buffer, cancel, &progress);
  // The token is tested before the result, so whatever the encoder returned, even success, becomes
  // Cancelled once a cancel is set. A cancel that arrives later, during the flush, is not looked
  // at and the file is still persisted.
  if (sync_core::is_cancelled(cancel)) return std::unexpected(cancelled());
  if (!encoded) return std::unexpected(codec_failure(std::move(encoded.error())));
  if (auto r = sink.flush(); !r) return std::unexpected(io_failure(r.error()));
  // The sink writes to the descriptor held by output, so it must not be used once output is moved
  // away.
  if (auto r = project_core::persist_atomic_output(std::move(*output)); !r) {
    return std::unexpected(io_failure(std::move(r.error())));
  }
  return {};
}

}  // namespace codec_core
