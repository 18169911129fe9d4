// Project seeds: .merrow bundles written by the real save (the golden document with an
// analysis per asset, a minimal project, an autosave with a recovery section) or stored
// raw (form-1 documents), each checked to open fully with the session's project rules (what
// the bundle target opens with); the same archives stored, deflated
// and with ZIP64 records; and the JSON texts inside them for the JSON targets, with the
// golden document also in the array forms of its records.
#include <fmt/format.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

#include "merrow-engine/document/document_file.hpp"
#include "merrow-engine/document/pitch_analysis_result.hpp"
#include "merrow-engine/document/project_files.hpp"
#include "merrow-engine/document/project_lookup.hpp"
#include "merrow-engine/document/project_settings.hpp"
#include "merrow-engine/domain/project_checks.hpp"
#include "project-core/json/json_read.hpp"
#include "project-core/bundle/project_bundle.hpp"
#include "resample-core/stretch/time_map.hpp"
#include "seed_files.hpp"

namespace corpus_gen {

namespace {

namespace fs = std::filesystem;
using ordered = nlohmann::ordered_json;

template <class T, class E>
T project_must(std::expected<T, E> value, std::string_view what) {
  if (!value) throw std::runtime_error(std::string(what) + ": " + value.error().display());
  return std::move(*value);
}

merrow_engine::Uuid fixed_uuid(std::string_view text) {
  auto id = merrow_engine::parse_uuid(text);
  if (!id) throw std::runtime_error("a fixed UUID: " + id.error());
  return *id;
}

// An analysis that passes the asset check: a pitch track at 16 kHz over the asset's clock,
// voiced and unvoiced frames, and the given notes (or one note) on the asset's clock.
merrow_engine::AnalysisResult analysis_for(const merrow_engine::AudioAsset& asset,
                                           const std::optional<pitch_core::NoteSequence>& notes,
                                           pitch_core::DetectorId detector) {
  merrow_engine::AnalysisResult a;
  a.asset = asset.id;
  a.fingerprint = asset.fingerprint;
  a.pitch.detector = detector;
  a.pitch.source_rate = asset.sample_rate;
  a.pitch.analysis_rate = 16000;
  a.pitch.source_frames = asset.source_frames;
  a.pitch.analysis_hop = 160;
  for (std::uint64_t i = 0; i < 24; ++i) {
    pitch_core::PitchFrame f;
    f.analysis_position = i * 160;
    f.source_position =
        *pitch_core::pitch_source_position(f.analysis_position, asset.sample_rate, 16000);
    if (f.source_position >= asset.source_frames) break;
    const bool voiced = i % 6 != 0;
    f.raw_pitch_hz =
        i % 12 == 0 ? std::nullopt : std::optional<double>(200.0 + 2.5 * static_cast<double>(i));
    f.raw_confidence = voiced ? 0.85f : 0.2f;
    f.confidence = i % 12 == 0 ? 0.0f : f.raw_confidence;
    if (voiced) f.pitch = 200.0f + 2.5f * static_cast<float>(i);
    f.level_dbfs = voiced ? -18.0f : -70.0f;
    a.pitch.frames.push_back(f);
  }
  if (notes && notes->rate == asset.sample_rate && notes->source_frames == asset.source_frames) {
    a.notes = *notes;
  } else {
    a.notes.rate = asset.sample_rate;
    a.notes.source_frames = asset.source_frames;
    pitch_core::Note note;
    note.id = pitch_core::NoteId{1};
    note.range = {0, std::min<std::uint64_t>(asset.source_frames, 4000)};
    note.center = 220.0f;
    note.confidence = 0.8f;
    a.notes.notes.push_back(note);
    a.notes.next_id = 2;
  }
  return a;
}

// The notes some clip of `project` holds for `asset`, if any.
std::optional<pitch_core::NoteSequence> clip_notes(const merrow_engine::Project& project,
                                                   const merrow_engine::AssetId& asset) {
  for (const merrow_engine::Track& t : project.tracks) {
    for (const merrow_engine::Clip& c : t.clips) {
      if (c.asset == asset && c.notes) return c.notes;
    }
  }
  return std::nullopt;
}

// The golden document is the JSON tests' fixture, which the reader takes but the session
// refuses on purpose: an empty selection, a saved alignment made with other settings than
// its clip's guide, a clip whose time map ends before its recording (at the end of the
// project clock). The bundle seeds drop the selection, give the alignment the guide's
// settings and the clip its recording's length at the start, so that the bundle target's
// golden seed opens with the session's rules and reaches past them.
merrow_engine::Project session_accepted(merrow_engine::Project project) {
  for (merrow_engine::Track& track : project.tracks) {
    for (merrow_engine::Clip& clip : track.clips) {
      std::erase_if(clip.selections, [](const pitch_core::SelectionEdit& s) { return s.range.length() == 0; });
      if (clip.reference && clip.reference_alignment) clip.reference_alignment->config = clip.reference->settings;
      const merrow_engine::AudioAsset* asset = merrow_engine::find_asset(project, clip.asset);
      if (asset && resample_core::time_map_source_end(clip.time_map) != asset->source_frames) {
        clip.time_map = resample_core::time_map_identity(asset->source_frames);
        clip.position = 0;
      }
    }
  }
  if (auto valid = merrow_engine::validate_project(project); !valid) {
    throw std::runtime_error("the golden project is not one the session accepts: " + valid.error().display());
  }
  return project;
}

merrow_engine::Project minimal_project() {
  merrow_engine::Project p;
  p.id = fixed_uuid("5d1e9a2c-7b3f-4c8d-9e0a-1b2c3d4e5f60");
  p.name = "Minimal";
  p.render = merrow_engine::new_render_settings(44100);
  p.export_settings = merrow_engine::new_export_settings(44100);
  merrow_engine::AudioAsset asset;
  asset.id = merrow_engine::AssetId{fixed_uuid("0a1b2c3d-4e5f-4061-8273-8495a6b7c8d9")};
  asset.path = "/home/singer/takes/take.wav";
  asset.fingerprint = {88244, std::string(64, 'c')};
  asset.sample_rate = 44100;
  asset.channels = 1;
  asset.source_frames = 44100;
  p.assets.push_back(asset);
  merrow_engine::Track track;
  track.id = merrow_engine::TrackId{fixed_uuid("1f2e3d4c-5b6a-4798-8a6b-5c4d3e2f1a0b")};
  track.name = "Lead";
  merrow_engine::Clip clip = merrow_engine::new_clip(asset, "Take", 0);
  clip.id = merrow_engine::ClipId{fixed_uuid("2a3b4c5d-6e7f-4809-9a1b-2c3d4e5f6a7b")};
  track.clips.push_back(clip);
  p.tracks.push_back(track);
  return p;
}

// ---- bundles ----

struct Seeds {
  SeedDir zip, bundle, manifest_json, document_json;
};

merrow_engine::OpenedProject open_or_throw(const fs::path& path, std::string_view name) {
  auto opened = merrow_engine::open_project_document(path,
                                                     merrow_engine::session_project_rules());
  if (!opened)
    throw std::runtime_error(fmt::format("{} does not open: {}", name, opened.error().display()));
  return std::move(*opened);
}

// Checks that the bundle at `path` opens fully, then adds it (rewritten with a fixed date)
// and its variants to both ZIP targets and its JSON entries to the JSON targets. The
// variants with ZIP64 records and with every entry stored are checked to open too; the one
// with every entry deflated is refused for its analysis entries (which must be stored),
// one step from opening.
void add_bundle(const Seeds& seeds, const fs::path& path, std::string_view name, bool variants) {
  const merrow_engine::OpenedProject opened = open_or_throw(path, name);
  const Bytes written = read_file(path);
  const Bytes bundle = rewrite_zip(written, {});
  struct Variant {
    std::string file;
    Bytes bytes;
    bool opens;
  };
  std::vector<Variant> out = {{fmt::format("{}.merrow", name), bundle, true}};
  if (variants) {
    out.push_back({fmt::format("{}-zip64.merrow", name),
                   rewrite_zip(written, {Rewrite::Method::Keep, true}), true});
    out.push_back({fmt::format("{}-stored.merrow", name),
                   rewrite_zip(written, {Rewrite::Method::Stored, false}), true});
    out.push_back({fmt::format("{}-all-deflated.merrow", name),
                   rewrite_zip(written, {Rewrite::Method::Deflate, false}),
                   opened.state.analyses.empty()});
  }
  std::set<Bytes> seen;
  for (const Variant& v : out) {
    if (!seen.insert(v.bytes).second) continue;  // nothing stored to deflate: the same bytes
    if (v.opens) {
      const fs::path check = path.parent_path() / ("check-" + v.file);
      SeedDir::write_file(check, v.bytes);
      open_or_throw(check, v.file);
    }
    seeds.zip.write(v.file, v.bytes);
    seeds.bundle.write(v.file, v.bytes);
  }
  seeds.manifest_json.write(fmt::format("{}-manifest.json", name),
                            zip_entry(bundle, project_core::kManifestEntry));
  seeds.document_json.write(fmt::format("{}-project.json", name),
                            zip_entry(bundle, project_core::kDocumentEntry));
  for (const auto& [id, analysis] : opened.state.analyses) {
    const std::string entry = "analysis/" + merrow_engine::uuid_text(id.uuid) + ".json";
    seeds.document_json.write(
        fmt::format("{}-analysis-{}.json", name, merrow_engine::uuid_text(id.uuid).substr(0, 8)),
        zip_entry(bundle, entry));
  }
}

void store_raw(const fs::path& path, const ordered& document, std::uint32_t schema) {
  project_core::BundleProfile profile = project_core::project_bundle_profile();
  profile.schema_current = schema;
  profile.schema_minimum = std::min(profile.schema_minimum, schema);
  project_must(project_core::store_project_bundle(profile, path, document, {}),
               "storing a raw bundle");
}

ordered legacy_of(const ordered& form2, std::uint64_t revision) {
  const ordered& p = form2.at("project");
  return ordered{
      {"product", "merrow"},      {"schemaVersion", 1},      {"revision", revision},
      {"id", p.at("id")},         {"name", p.at("name")},    {"sampleRate", 44100},
      {"assets", p.at("assets")}, {"tracks", p.at("tracks")}};
}

}  // namespace

void write_project_seeds(const fs::path& root, const fs::path& golden_path,
                         const fs::path& scratch) {
  const Seeds seeds{SeedDir(root, kZipTarget), SeedDir(root, kBundleTarget),
                    SeedDir(root, kManifestJsonTarget), SeedDir(root, kDocumentJsonTarget)};

  const Bytes golden_bytes = read_file(golden_path);
  const std::string golden_text(golden_bytes.begin(), golden_bytes.end());
  const merrow_engine::Document golden =
      project_must(merrow_engine::document_from_value(
                       project_must(project_core::parse_json_value(golden_text), "golden")),
                   "the golden document");

  // The golden project with a stored analysis per asset, as a project the session accepts.
  merrow_engine::DocumentState state =
      merrow_engine::new_document_state(session_accepted(golden.project));
  for (const merrow_engine::AudioAsset& asset : golden.project.assets) {
    const auto detector = state.analyses.empty() ? pitch_core::DetectorId::SwiftF0
                                                                : pitch_core::DetectorId::Yin;
    state.analyses.emplace(
        asset.id, std::make_shared<const merrow_engine::AnalysisResult>(
                      analysis_for(asset, clip_notes(golden.project, asset.id), detector)));
  }
  auto saved =
      project_must(merrow_engine::write_project_bundle(state, golden.revision,
                                                       scratch / "golden", std::nullopt, true),
                   "golden");
  add_bundle(seeds, saved.path, "golden", true);

  const merrow_engine::DocumentState minimal = merrow_engine::new_document_state(minimal_project());
  saved = project_must(
      merrow_engine::write_project_bundle(minimal, 1, scratch / "minimal", std::nullopt, true),
      "minimal");
  add_bundle(seeds, saved.path, "minimal", true);

  // An autosave: the recovery section names the file it derives from.
  ordered autosave =
      ordered::parse(project_must(merrow_engine::document_state_to_json(minimal, 4), "autosave"));
  autosave["recovery"] = {
      {"base",
       {{"path", "/home/singer/song.merrow"}, {"revision", 3}, {"sha256", std::string(64, 'e')}}}};
  store_raw(scratch / "autosave.merrow", autosave, 2);
  add_bundle(seeds, scratch / "autosave.merrow", "autosave", false);

  // Form 1: the golden tracks and assets, and an empty one.
  const ordered golden_form2 = ordered::parse(project_must(
      merrow_engine::document_state_to_json(state, golden.revision), "golden"));
  const ordered legacy = legacy_of(golden_form2, 17);
  store_raw(scratch / "legacy.merrow", legacy, 1);
  add_bundle(seeds, scratch / "legacy.merrow", "legacy", true);
  ordered legacy_empty = legacy_of(golden_form2, 2);
  legacy_empty["assets"] = ordered::array();
  legacy_empty["tracks"] = ordered::array();
  store_raw(scratch / "legacy-empty.merrow", legacy_empty, 1);
  add_bundle(seeds, scratch / "legacy-empty.merrow", "legacy-empty", false);

  // The documents once more: compact, in array forms, and a form-1 document in array form.
  const std::string golden_doc = project_must(merrow_engine::document_to_json(golden), "golden");
  seeds.document_json.write("golden-document-compact.json", ordered::parse(golden_doc).dump());
  const Reads reads_document = [&](const std::string& text) {
    auto tree = project_core::parse_json_value(text);
    if (!tree) return false;
    auto doc = merrow_engine::document_from_value(*tree);
    return doc && *doc == golden;
  };
  seeds.document_json.write("golden-document-array-forms.json",
                            all_array_forms(golden_doc, reads_document));
  const std::string legacy_text = legacy_empty.dump();
  const auto legacy_read = [](const std::string& text) {
    auto tree = project_core::parse_json_value(text);
    return tree ? merrow_engine::legacy_document_from_value(*tree) : std::unexpected(tree.error());
  };
  const merrow_engine::LegacyDocument legacy_value =
      project_must(legacy_read(legacy_text), "the form-1 document");
  const Reads reads_legacy = [&](const std::string& text) {
    auto doc = legacy_read(text);
    return doc && *doc == legacy_value;
  };
  seeds.document_json.write("legacy-array-form.json", all_array_forms(legacy_text, reads_legacy));
  const merrow_engine::AnalysisResult& analysis = *state.analyses.begin()->second;
  const std::string analysis_text =
      project_must(merrow_engine::analysis_result_to_json(analysis), "analysis");
  const Reads reads_analysis = [&](const std::string& text) {
    auto read = merrow_engine::analysis_result_from_json(text);
    return read && *read == analysis;
  };
  seeds.document_json.write("analysis-array-forms.json",
                            all_array_forms(analysis_text, reads_analysis));
}

}  // namespace corpus_gen
