// The built-in demo vocal: a sung take of our own (tools/demo-vocal), stored inside the
// program as FLAC, decoded to mono PCM and written once as a WAV file into a folder, so
// the demo take and the acceptance run have a real vocal without any file of the user.
//
// The default folder is private to the user: "merrow/demo" under $XDG_CACHE_HOME (or
// $HOME/.cache), created with mode 0700, never a predictable folder of the shared
// temporary directory. A file already there is used only when it is byte for byte the
// WAV this build would write (same size and SHA-256); anything else is replaced
// atomically.
//
// Threads: any thread. Two processes writing the demo at once each publish a complete
// file by rename; the later one wins with the same bytes.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "merrow-engine/domain/engine_error.hpp"
#include "pcm-core/audio_buffer.hpp"
#include "project-core/files/atomic_output.hpp"

namespace merrow_engine {

inline constexpr std::string_view kDemoVocalFileName = "studio-singing-demo-v5.wav";
inline constexpr std::uint32_t kDemoVocalRate = 44100;
inline constexpr std::uint64_t kDemoVocalFrames = 663705;
// What demo_vocal_pcm gives should the stored stream ever fail to decode.
inline constexpr std::uint64_t kDemoSilenceFrames = 176400;

inline constexpr std::string_view kDemoFolderText =
    "no absolute XDG_CACHE_HOME or HOME to keep the demo vocal in";
inline constexpr std::string_view kDemoFolderNotPrivateText =
    "demo folder is not a directory owned by this user";

// The stored FLAC stream (44100 Hz, mono, 16 bits, 663,705 frames).
std::span<const std::uint8_t> demo_vocal_flac() noexcept;

// The demo as a mono buffer at its decoded rate: the stored stream decoded from memory,
// mixed down to mono if it had more channels; 176,400 frames of silence at 44100 Hz if it
// does not decode. Never fails.
pcm_core::AudioBuffer demo_vocal_pcm();

// The bytes of the demo WAV file (32-bit float, no dither), exactly as write_demo_vocal
// writes them.
std::expected<std::vector<std::uint8_t>, EngineError> demo_vocal_wav_bytes();

// Writes the demo into `folder` (missing folders are created with mode 0700) as
// "studio-singing-demo-v5.wav" and returns its path. An existing regular file with the
// size and SHA-256 of demo_vocal_wav_bytes is returned unchanged; anything else at that
// name is replaced through an atomic output file, owner-only (the demo take's cache) or, with
// `access` Shared, with the mode a new file gets (a copy among the user's outputs).
// Failures: Io (folder, reading the existing file, writing), Cancelled never (the write runs
// with a fresh token).
std::expected<std::filesystem::path, EngineError> write_demo_vocal(
    const std::filesystem::path& folder,
    project_core::OutputAccess access = project_core::OutputAccess::Private);

// The private demo folder for the given environment values: <XDG_CACHE_HOME>/merrow/demo
// when that is an absolute path, else <HOME>/.cache/merrow/demo when HOME is; otherwise
// InvalidInput with kDemoFolderText. Touches nothing on disk.
std::expected<std::filesystem::path, EngineError> demo_folder_for(
    std::optional<std::string_view> xdg_cache_home, std::optional<std::string_view> home);

// The private demo folder of this process's environment, created (mode 0700) when missing.
// It must be a real directory (not a link) owned by this user, else InvalidInput with
// kDemoFolderNotPrivateText; access for group and others is removed when present.
std::expected<std::filesystem::path, EngineError> default_demo_folder();

}  // namespace merrow_engine
