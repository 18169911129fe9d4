#include "merrow-engine/api/demo_vocal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

#include "codec-core/audio_decode.hpp"
#include "codec-core/byte_sink.hpp"
#include "codec-core/wav_writer.hpp"
#include "project-core/files/atomic_output.hpp"
#include "project-core/files/sha256.hpp"
#include "project-core/files/unique_fd.hpp"
#include "sync-core/cancel_token.hpp"

namespace merrow_engine {

namespace {

pcm_core::AudioBuffer demo_silence() {
  pcm_core::AudioBuffer silence;
  silence.layout = pcm_core::ChannelLayout::mono();
  silence.sample_rate = kDemoVocalRate;
  silence.samples.assign(kDemoSilenceFrames, 0.0f);
  return silence;
}

EngineError io_from_errno(int error) { return EngineError::from(project_core::io_error_from_errno(error)); }

// Creates every missing folder of `folder` with mode 0700 (the umask may take more away).
std::expected<void, EngineError> create_private_folders(const std::filesystem::path& folder) {
  std::filesystem::path prefix;
  struct stat st {};
  for (const auto& part : folder) {
    prefix /= part;
    if (::mkdir(prefix.c_str(), 0700) == 0 || errno == EEXIST) continue;
    // An existing folder on a read-only or foreign file system may answer EROFS or EACCES.
    const int error = errno;
    if (::stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::unexpected(io_from_errno(error));
  }
  if (::stat(folder.c_str(), &st) != 0) return std::unexpected(io_from_errno(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(io_from_errno(ENOTDIR));
  return {};
}

// Whether the file at `path` (links not followed) is a regular file holding exactly the
// expected bytes, judged by size and SHA-256. Anything unreadable counts as different.
bool holds_expected_demo(const std::filesystem::path& path, std::uint64_t size,
                         const project_core::Sha256Digest& digest) {
  project_core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (static_cast<std::uint64_t>(st.st_size) != size) return false;
  project_core::Sha256 hasher;
  std::array<std::uint8_t, 65536> piece{};
  std::uint64_t read_total = 0;
  for (;;) {
    const ssize_t n = ::read(fd.get(), piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    read_total += static_cast<std::uint64_t>(n);
    hasher.update(std::span<const std::uint8_t>(piece.data(), static_cast<std::size_t>(n)));
  }
  auto found = hasher.finish();
  return read_total == size && found && *found == digest;
}

}  // namespace

pcm_core::AudioBuffer demo_vocal_pcm() {
  auto decoded = codec_core::snapshot_from_bytes(demo_vocal_flac());
  if (!decoded || decoded->sample_rate == 0) return demo_silence();
  if (decoded->channel_count() < 2) return std::move(*decoded);
  return pcm_core::downmix_to_mono(*decoded);
}

std::expected<std::vector<std::uint8_t>, EngineError> demo_vocal_wav_bytes() {
  codec_core::MemorySink sink;
  const auto cancel = sync_core::cancel_token_new();
  auto encoded = codec_core::encode_wav(sink, demo_vocal_pcm(), codec_core::WavEncoding::Float32,
                                        codec_core::Dither::none(), cancel);
  if (!encoded) return std::unexpected(EngineError::from(std::move(encoded.error())));
  return sink.bytes();
}

std::expected<std::filesystem::path, EngineError> write_demo_vocal(const std::filesystem::path& folder,
                                                                   project_core::OutputAccess access) {
  if (auto made = create_private_folders(folder); !made) return std::unexpected(made.error());
  const std::filesystem::path target = folder / kDemoVocalFileName;

  auto bytes = demo_vocal_wav_bytes();
  if (!bytes) return std::unexpected(bytes.error());
  auto digest = project_core::sha256_digest(*bytes);
  if (!digest) return std::unexpected(EngineError::from(std::move(digest.error())));

  // Written once: a file that is exactly ours is used as it is. Reusing on size alone would
  // hand the analysis whatever someone else put there.
  if (holds_expected_demo(target, bytes->size(), *digest)) return target;

  // Anything else there goes (a link among them, so the rename cannot land elsewhere);
  // a failure to remove shows up in the write below if it matters.
  ::unlink(target.c_str());
  const auto cancel = sync_core::cancel_token_new();
  auto written = project_core::write_bytes_atomic(target, *bytes, true, cancel, access);
  if (!written) return std::unexpected(EngineError::from(std::move(written.error())));
  return target;
}

std::expected<std::filesystem::path, EngineError> demo_folder_for(
    std::optional<std::string_view> xdg_cache_home, std::optional<std::string_view> home) {
  if (xdg_cache_home && !xdg_cache_home->empty() && xdg_cache_home->front() == '/') {
    return std::filesystem::path(*xdg_cache_home) / "merrow" / "demo";
  }
  if (home && !home->empty() && home->front() == '/') {
    return std::filesystem::path(*home) / ".cache" / "merrow" / "demo";
  }
  return std::unexpected(EngineError::invalid_input(std::string(kDemoFolderText)));
}

std::expected<std::filesystem::path, EngineError> default_demo_folder() {
  auto env = [](const char* name) -> std::optional<std::string_view> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string_view(value);
  };
  auto folder = demo_folder_for(env("XDG_CACHE_HOME"), env("HOME"));
  if (!folder) return folder;
  if (auto made = create_private_folders(*folder); !made) return std::unexpected(made.error());

  struct stat st {};
  if (::lstat(folder->c_str(), &st) != 0) return std::unexpected(io_from_errno(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return std::unexpected(EngineError::invalid_input(std::string(kDemoFolderNotPrivateText)));
  }
  if ((st.st_mode & 077) != 0 && ::chmod(folder->c_str(), 0700) != 0) {
    return std::unexpected(io_from_errno(errno));
  }
  return folder;
}

}  // namespace merrow_engine
