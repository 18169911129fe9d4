// Shared pieces of the seed corpus generator: where seeds go, and ZIP archives rewritten
// with fixed timestamps so that generating the corpus twice gives the same bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace corpus_gen {

using Bytes = std::vector<std::uint8_t>;

// Fuzz target names, as the corpus folders are named.
inline constexpr std::string_view kSmfTarget = "midi-core-smf-fuzz";
inline constexpr std::string_view kZipTarget = "project-core-zip-fuzz";
inline constexpr std::string_view kManifestJsonTarget = "project-core-json-fuzz";
inline constexpr std::string_view kBundleTarget = "merrow-engine-bundle-open-fuzz";
inline constexpr std::string_view kDocumentJsonTarget = "merrow-engine-json-read-fuzz";
inline constexpr std::string_view kUpdateFeedTarget = "update-core-feed-fuzz";
inline constexpr std::string_view kUpdatePrefsTarget = "update-core-prefs-fuzz";
inline constexpr std::string_view kUpdateSemverTarget = "update-core-semver-fuzz";
inline constexpr std::string_view kProbeReplyTarget = "vst3-host-core-probe-reply-fuzz";
inline constexpr std::string_view kPresetJsonTarget = "tessarynth-engine-json-read-fuzz";
inline constexpr std::string_view kStateChunkTarget = "tessarynth-state-chunk-fuzz";

// Seeds of one fuzz target under <root>/<target>/.
class SeedDir {
 public:
  SeedDir(const std::filesystem::path& root, std::string_view target);
  void write(std::string_view name, const Bytes& bytes) const;
  void write(std::string_view name, std::string_view text) const;
  static void write_file(const std::filesystem::path& path, const Bytes& bytes);

 private:
  std::filesystem::path dir_;
};

Bytes bytes_of(std::string_view text);
Bytes read_file(const std::filesystem::path& path);

// How an archive is written back.
struct Rewrite {
  enum class Method { Keep, Stored, Deflate } method = Method::Keep;
  bool force_zip64 = false;
};

// The entries of `archive` (ours, so well formed) written again through the ZIP writer with
// a fixed date, stored, deflated or as they were, ZIP64 records optional. Throws on failure:
// the generator stops with the message.
Bytes rewrite_zip(const Bytes& archive, const Rewrite& how);

// The expanded bytes of one entry of `archive`.
Bytes zip_entry(const Bytes& archive, std::string_view name);

// Whether a reader takes `text` and reads from it what it should.
using Reads = std::function<bool(const std::string& text)>;

// The compact text of the JSON `text` with every object that `reads` also takes as the
// array of its values in field order so written; checked to read back.
std::string all_array_forms(const std::string& text, const Reads& reads);

// Seed writers, one per family.
void write_smf_seeds(const SeedDir& out);
void write_zip_seeds(const SeedDir& out);
// Bundles (for both ZIP targets), the manifests and the documents; `golden` is the
// engine tests' golden "project.json", `scratch` a private folder for the real writer.
void write_project_seeds(const std::filesystem::path& root, const std::filesystem::path& golden,
                         const std::filesystem::path& scratch);
// The self-update targets' feed replies, preferences files and version pairs.
void write_update_seeds(const std::filesystem::path& root);

// Probe child replies of the VST3 host.
void write_probe_seeds(const std::filesystem::path& root);
// The plug-in's preset documents, settings files and voice names (one JSON target), and
// its state chunks.
void write_tessarynth_seeds(const std::filesystem::path& root);

}  // namespace corpus_gen
