/*
 * Holds the rules for a valid project, and the lookups that find tracks, clips and assets in it,
 * to exact results and error texts. Most tests are tables whose rows change a fresh fixture
 * project, run validate_project and compare the text that comes back. Some rows break two rules at
 * once, so the tables also fix which rule is reported first. The lookup test builds a project that
 * validation would refuse, in order to show which of two clips with the same id is found.
 */
#include "merrow-engine/domain/project_checks.hpp"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "merrow-engine/document/project_lookup.hpp"
#include "session_fixtures.hpp"

namespace merrow_engine {
namespace {

// Folds a result into one string, either "ok" or the error text, so a table needs a single
// expected value for passing and failing rows.
std::string project_checks_failure(const std::expected<void, ProjectError>& result) {
  return result ? std::string("ok") : result.error().display();
}

TEST(NewProject, NamesAndRates) {
  struct Case {
    std::string name;
    std::uint32_t rate;
    std::string expected;
  };
  // Both ends of the rate range are allowed: 8000 and 192000 pass, 7999 and 192001 fail. Names are
  // measured in bytes, so 255 pass and 256 fail. A name of spaces and one holding a control
  // character are refused with the same text as an empty one.
  const std::vector<Case> cases = {
      {"Song", 48000, "ok"},
      {"Song", 8000, "ok"},
      {"Song", 192000, "ok"},
      {"Song", 7999, "invalid project: project sample rate must be between 8000 and 192000 Hz"},
      {"Song", 192001, "invalid project: project sample rate must be between 8000 and 192000 Hz"},
      {"", 48000, "invalid project: name must contain 1 to 255 UTF-8 bytes"},
      {"   ", 48000, "invalid project: name must contain 1 to 255 UTF-8 bytes"},
      {std::string(255, 'x'), 48000, "ok"},
      {std::string(256, 'x'), 48000, "invalid project: name must contain 1 to 255 UTF-8 bytes"},
      {"a\x01", 48000, "invalid project: name must contain 1 to 255 UTF-8 bytes"},
  };
  for (const auto& c : cases) {
    auto project = new_project(c.name, c.rate);
    EXPECT_EQ(project ? std::string("ok") : project.error().display(), c.expected)
        << c.name.size() << " bytes, " << c.rate << " Hz";
  }
}

TEST(NewProject, Defaults) {
  auto project = new_project("Song", 44100);
  ASSERT_TRUE(project);
  EXPECT_FALSE(project->id.is_nil());
  // The single rate argument sets both the render rate and the export rate.
  EXPECT_EQ(project->render.sample_rate, 44100u);
  EXPECT_EQ(project->render.quality, RenderQuality::Final);
  EXPECT_EQ(project->render.engine, RenderEngine::Natural);
  EXPECT_EQ(project->export_settings.sample_rate, 44100u);
  EXPECT_EQ(project->export_settings.format,
            ExportFormat::audio(codec_core::AudioExportFormat::WavFloat));
  // Dither must start out off: the default export is float WAV, and validation refuses dither on
  // that format.
  EXPECT_FALSE(project->export_settings.dither.tpdf);
  EXPECT_EQ(project->correction.limit_cents, 2400.0f);
  EXPECT_EQ(project->tuning.concert_pitch.hz(), 440.0);
  EXPECT_TRUE(project->tuning.automatic);
  EXPECT_FALSE(project->tuning.rules);
  // The id is made anew on each call, so the same name and rate still give a different project.
  EXPECT_NE(new_project("Song", 44100)->id, project->id);
}

TEST(ValidateProject, TrackGainPanAndIdentity) {
  struct Case {
    float gain;
    float pan;
    bool nil_id;
    bool ok;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The limits themselves pass: 24 and -120 dB, pan -1 and 1. NaN needs its own rows because it
  // compares false with every bound, so a check for "below or above" would let it through.
  const std::vector<Case> cases = {
      {24.0f, -1.0f, false, true},   {-120.0f, 1.0f, false, true}, {24.5f, 0.0f, false, false},
      {-120.5f, 0.0f, false, false}, {0.0f, 1.01f, false, false},  {0.0f, -1.01f, false, false},
      {nan, 0.0f, false, false},     {0.0f, nan, false, false},    {0.0f, 0.0f, true, false},
  };
  for (const auto& c : cases) {
    Project project = test_support::fixture_project();
    project.tracks[0].gain_db = c.gain;
    project.tracks[0].pan = c.pan;
    // A default-built TrackId is nil. Gain and pan are in range in that row, so the id alone
    // causes the refusal.
    if (c.nil_id) project.tracks[0].id = TrackId{};
    EXPECT_EQ(project_checks_failure(validate_project(project)),
              c.ok ? "ok" : "invalid project: invalid track identity, gain or pan")
        << c.gain << " dB, pan " << c.pan << (c.nil_id ? ", nil id" : "");
  }
}

TEST(ValidateProject, PluginSlotTextsMustBeUtf8) {
  // The byte 0xFF cannot occur in valid UTF-8, whatever stands around it.
  const std::string bad = "Vox\xff";
  // The first row changes nothing and proves that the plain slot passes; the others spoil one text
  // field each. The lambdas hold the bad string by reference, so it has to outlive the table.
  const std::vector<std::pair<std::string, std::function<void(VocalPluginSlot&)>>> cases = {
      {"ok", [](VocalPluginSlot&) {}},
      {"product id", [&](VocalPluginSlot& s) { s.product_id = bad; }},
      {"plug-in id", [&](VocalPluginSlot& s) { s.plugin_uid = bad; }},
      {"plug-in name", [&](VocalPluginSlot& s) { s.plugin_name = bad; }},
      {"preset name", [&](VocalPluginSlot& s) { s.preset_name = bad; }},
      {"state", [&](VocalPluginSlot& s) { s.state_b64 = bad; }},
  };
  for (const auto& [field, change] : cases) {
    Project project = test_support::fixture_project();
    VocalPluginSlot slot{"com.example.vox", "uid", "Vox", false, "Warm", false, "AAEC"};
    change(slot);
    project.tracks[0].vocal_plugin = slot;
    EXPECT_EQ(project_checks_failure(validate_project(project)),
              field == "ok" ? "ok" : "invalid project: string is not valid UTF-8")
        << field;
  }
}

TEST(ValidateProject, DitherAgainstExportFormat) {
  using F = codec_core::AudioExportFormat;
  struct Case {
    ExportFormat format;
    bool tpdf;
    bool ok;
  };
  // Triangular dither is accepted for the 16 and 24 bit formats and refused for float WAV and
  // MIDI. The last two rows show that those formats pass once dither is off, so the format by
  // itself is no fault.
  const std::vector<Case> cases = {
      {ExportFormat::audio(F::Wav16), true, true},     {ExportFormat::audio(F::Wav24), true, true},
      {ExportFormat::audio(F::Flac16), true, true},    {ExportFormat::audio(F::Flac24), true, true},
      {ExportFormat::audio(F::WavFloat), true, false}, {ExportFormat::midi(), true, false},
      {ExportFormat::audio(F::WavFloat), false, true}, {ExportFormat::midi(), false, true},
  };
  for (const auto& c : cases) {
    Project project = test_support::fixture_project();
    project.export_settings.format = c.format;
    project.export_settings.dither =
        c.tpdf ? codec_core::Dither::triangular(7) : codec_core::Dither::none();
    EXPECT_EQ(project_checks_failure(validate_project(project)),
              c.ok ? "ok" : "invalid project: dither applies to integer PCM exports")
        << static_cast<int>(c.format.kind) << "/" << static_cast<int>(c.format.encoding);
  }
  Project project = test_support::fixture_project();
  // The export rate is held to the same lower limit as the project rate and is reported with the
  // same text.
  project.export_settings.sample_rate = 7999;
  EXPECT_EQ(project_checks_failure(validate_project(project)),
            "invalid project: project sample rate must be between 8000 and 192000 Hz");
}

// Each row must yield the text of the rule named in it, even where the changed project would break
// a later rule too.
TEST(ValidateProject, IdentityRulesInOrder) {
  struct Case {
    std::string what;
    std::function<void(Project&)> change;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"duplicate assets before the asset check",
       [](Project& p) {
         AudioAsset broken = p.assets[0];
         // The copy shares its id with the first asset and also has a rate of zero. Getting the
         // duplicate text proves that ids are compared before single assets are checked.
         broken.sample_rate = 0;
         p.assets.push_back(broken);
       },
       "invalid project: duplicate asset identifiers"},
      {"broken asset",
       [](Project& p) { p.assets[0].channels = 3; },
       "invalid project: invalid audio asset identity, path or sample geometry"},
      {"duplicate tracks",
       [](Project& p) {
         Track copy = p.tracks[0];
         // Without this the copied track would repeat the clip ids as well, and the row would no
         // longer test track ids alone.
         copy.clips.clear();
         p.tracks.push_back(copy);
       },
       "invalid project: duplicate track identifiers"},
      {"duplicate clips on different tracks",
       [](Project& p) {
         Track other = new_track("Double");
         // The new track has its own id, so just the clip id is repeated. Clip ids must be unique
         // over the whole project, not merely within a track.
         other.clips.push_back(p.tracks[0].clips[0]);
         p.tracks.push_back(other);
       },
       "invalid project: duplicate clip identifiers"},
      {"clip whose asset was removed",
       [](Project& p) { p.assets.clear(); },
       "project object does not exist: "},
      {"nil clip id",
       [](Project& p) { p.tracks[0].clips[0].id = ClipId{}; },
       "invalid project: clip identity or warp does not match its recording"},
      {"time map shorter than the asset",
       [](Project& p) { p.tracks[0].clips[0].time_map = resample_core::time_map_identity(10); },
       "invalid project: clip identity or warp does not match its recording"},
      {"blank clip name",
       [](Project& p) { p.tracks[0].clips[0].name = ""; },
       "invalid project: name must contain 1 to 255 UTF-8 bytes"},
      {"alignment without notes",
       [](Project& p) { p.tracks[0].clips[0].reference_alignment = pitch_core::SavedAlignment{}; },
       "invalid project: an applied reference needs clip notes"},
      {"clip notes on another clock",
       [](Project& p) {
         pitch_core::NoteSequence notes;
         // The frame count is that of the fixture's recording, so the rate of 44100 is the part
         // that does not fit.
         notes.rate = 44100;
         notes.source_frames = 96000;
         p.tracks[0].clips[0].notes = notes;
       },
       "invalid project: clip notes use a different source clock"},
      {"clip placed past the clock",
       [](Project& p) { p.tracks[0].clips[0].position = std::numeric_limits<std::uint64_t>::max(); },
       "invalid project: clip placement overflows the render clock"},
  };
  for (const auto& c : cases) {
    Project project = test_support::fixture_project();
    c.change(project);
    const std::string text = project_checks_failure(validate_project(project));
    // Comparing a prefix lets rows with an open ending match; for a full message it still catches
    // any change within the expected text.
    EXPECT_EQ(text.substr(0, c.expected.size()), c.expected) << c.what << ": " << text;
  }
}

TEST(ValidateProject, MissingAssetNamesItsId) {
  Project project = test_support::fixture_project();
  const AssetId gone = project.assets[0].id;
  project.assets.clear();
  auto result = validate_project(project);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ProjectErrorKind::Missing);
  // For a missing asset the error text is the bare id, without a word such as "clip" or "track"
  // before it.
  EXPECT_EQ(result.error().text, uuid_text(gone.uuid));
}

TEST(ProjectLookups, FindAndResolve) {
  Project project = test_support::fixture_project();
  // This is a copy, not a reference: adding a track below can move the tracks in memory and leave
  // a reference dangling.
  const Clip clip = project.tracks[0].clips[0];
  Track second = new_track("Second");
  // Two tracks now hold a clip with the same id. validate_project would refuse that, but the
  // lookups do not validate, and the differing names tell which one was found.
  Clip same_id = clip;
  same_id.name = "Later";
  second.clips.push_back(same_id);
  project.tracks.push_back(second);

  ASSERT_NE(find_clip(project, clip.id), nullptr);
  EXPECT_EQ(find_clip(project, clip.id)->name, "Take");  // the earlier track wins
  EXPECT_EQ(find_clip(project, new_clip_id()), nullptr);
  // The lookups return pointers into the project itself, so they hold only as long as its vectors
  // are not changed.
  EXPECT_EQ(find_asset(project, clip.asset), &project.assets[0]);
  EXPECT_EQ(find_track(project, second.id), &project.tracks[1]);
  EXPECT_EQ(find_track(project, new_track_id()), nullptr);
  const ClipOnTrack on_track = find_clip_on_track(project, clip.id);
  EXPECT_EQ(on_track.track, &project.tracks[0]);
  EXPECT_EQ(on_track.clip, &project.tracks[0].clips[0]);
  const ClipOnTrack none = find_clip_on_track(project, new_clip_id());
  EXPECT_EQ(none.track, nullptr);
  EXPECT_EQ(none.clip, nullptr);

  const TrackId unknown_track = new_track_id();
  // The clip exists, but the track is unknown, so the error names the track.
  auto no_track = resolve_track_clip(project, unknown_track, clip.id);
  ASSERT_FALSE(no_track);
  EXPECT_EQ(no_track.error().display(),
            "project object does not exist: track TrackId(" + uuid_text(unknown_track.uuid) + ")");
  const ClipId unknown_clip = new_clip_id();
  auto no_clip = resolve_track_clip(project, second.id, unknown_clip);
  ASSERT_FALSE(no_clip);
  EXPECT_EQ(no_clip.error().display(),
            "project object does not exist: clip ClipId(" + uuid_text(unknown_clip.uuid) + ")");
  // The search stays within the given track, so it finds "Later", where find_clip returned "Take"
  // for the same id.
  auto found = resolve_track_clip(project, second.id, clip.id);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->clip->name, "Later");

  EXPECT_EQ(check_asset_sample_rate(0).error().display(),
            "invalid project: invalid asset sample rate");
  // Zero is refused, but 7 passes: this check does not apply the 8000 Hz floor that project rates
  // have.
  EXPECT_EQ(check_asset_sample_rate(7).value(), 7u);
}

}  // namespace
}  // namespace merrow_engine
