// Sections:
//   helpers and the folder
//   checks
//   the run
//   stems and choices
//   waveforms
//   bytes

#include "merrow-app/export.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "app_fixtures.hpp"
#include "codec-core/audio_export.hpp"
#include "merrow-engine/api/project_render.hpp"
#include "merrow-engine/api/session_api.hpp"
#include "merrow-engine/document/project_error.hpp"
#include "merrow-engine/document/project_settings.hpp"
#include "merrow-app/edit_application.hpp"

namespace merrow {
namespace {

namespace fs = std::filesystem;
namespace me = merrow_engine;

// ---- helpers and the folder ----

std::string invalid_input(std::string_view text) { return "invalid input: " + std::string(text); }

// Reads the file as raw bytes. A file that cannot be opened gives an empty vector, the same as an
// empty file, so where two files are compared for equality a size check beside it keeps two failed
// reads from passing.
std::vector<std::uint8_t> bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A set, so comparisons do not depend on the order in which the folder is listed. Subfolders are
// named too, but not what is inside them.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// Reads the sample rate from bytes 24 to 27 of a WAV header, lowest byte first: 48000 is stored as
// 0x80 0xBB 0x00 0x00, and 128 + 187 × 256 gives 48000. A file too short to hold the field gives
// 0, which matches none of the expected rates.
std::uint32_t wav_rate(const fs::path& path) {
  const auto bytes = bytes_of(path);
  if (bytes.size() < 28) return 0;
  return std::uint32_t{bytes[24]} | std::uint32_t{bytes[25]} << 8 | std::uint32_t{bytes[26]} << 16 |
         std::uint32_t{bytes[27]} << 24;
}

// A rate of 0 asks for the project's own. The target's request keeps its default value, which
// stands for the full mix; stem targets carry a request of their own.
ExportTarget audio_target(fs::path path, codec_core::AudioExportFormat format,
                          std::uint32_t rate = 0, codec_core::Dither dither = {}) {
  ExportTarget target;
  target.settings = me::ExportSettings{rate, me::ExportFormat::audio(format), dither};
  target.path = std::move(path);
  return target;
}

ExportTarget midi_target(fs::path path) {
  ExportTarget target;
  target.settings = me::ExportSettings{0, me::ExportFormat::midi(), {}};
  target.path = std::move(path);
  return target;
}

// A fresh folder per test under the shared take's scratch folder.
struct Folder {
  // Removes what an earlier run left under the same name, because several tests check the folder's
  // exact contents.
  explicit Folder(std::string_view name) : path(test_support::imported_take().dir / std::string(name)) {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  fs::path operator/(const fs::path& name) const { return path / name; }
  fs::path path;
};

// Exports from the shared imported take. Overwriting is allowed by default, so a test about
// existing files has to pass false itself.
ExportResult export_all(std::span<const ExportTarget> targets, bool allow_overwrite = true,
                        const sync_core::CancelToken& cancel = {}, const ExportProgress& progress = {}) {
  auto& take = test_support::imported_take();
  return run_export(*take.engine, take.view(), targets, std::nullopt, allow_overwrite, cancel, progress);
}

// A result without an error gives a fixed text, so comparing it with an expected message fails
// readably instead of reading an error that is not there.
std::string error_text(const ExportResult& result) {
  return result ? std::string("<no error>") : result.error().display();
}

// ---- checks ----

TEST(ExportChecks, TargetCountMustBeOneTo128BeforeAnyOtherCheck) {
  Folder out("count");
  // Every target would fail its own check too: the count is looked at first.
  std::vector<ExportTarget> many(129, audio_target("/", codec_core::AudioExportFormat::Wav16));
  EXPECT_EQ(error_text(export_all({})), invalid_input(me::kExportCountText));
  // Each of the 129 targets is a root path, which on its own gives the missing-file-name error.
  // Getting the count error instead shows which check comes first.
  EXPECT_EQ(error_text(export_all(many)), invalid_input(me::kExportCountText));
  EXPECT_TRUE(names_in(out.path).empty());
}

TEST(ExportChecks, PathsAreCheckedBeforeAnythingIsWritten) {
  Folder out("paths");
  fs::create_directories(out / "sub");
  // The first case needs relative paths: x.wav and sub/../x.wav differ as text but name one file,
  // so they have to be resolved before they are compared.
  const fs::path relative = fs::relative(out.path, fs::current_path());
  struct Case {
    std::string name;
    std::vector<ExportTarget> targets;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"one file through two relative folders",
       {audio_target(relative / "x.wav", codec_core::AudioExportFormat::Wav16),
        audio_target(relative / "sub" / ".." / "x.wav", codec_core::AudioExportFormat::Wav16)},
       invalid_input(me::kExportPathsDistinctText)},
      {"a root",
       {audio_target("/", codec_core::AudioExportFormat::Wav16)},
       invalid_input(me::kExportNoFileNameText)},
      {"a last component ..",
       {audio_target(out / "sub" / "..", codec_core::AudioExportFormat::Wav16)},
       invalid_input(me::kExportNoFileNameText)},
      {"a later bad target stops the earlier good one",
       {audio_target(out / "good.wav", codec_core::AudioExportFormat::Wav16),
        audio_target(out / ".", codec_core::AudioExportFormat::Wav16)},
       invalid_input(me::kExportNoFileNameText)},
      {"a missing folder",
       {audio_target(out / "none" / "x.wav", codec_core::AudioExportFormat::Wav16)},
       "No such file or directory"},
  };
  for (const Case& c : cases) {
    const std::string text = error_text(export_all(c.targets));
    // Searches for the text instead of comparing it whole, since the missing folder is reported
    // with the system's wording inside a longer message.
    EXPECT_NE(text.find(c.error), std::string::npos) << c.name << ": " << text;
  }
  // One case puts good.wav ahead of a bad target. Finding only "sub" here shows that all targets
  // are checked before the first file is written.
  EXPECT_EQ(names_in(out.path), std::set<std::string>{"sub"});
  EXPECT_TRUE(names_in(out / "sub").empty());
}

TEST(ExportChecks, TrailingSeparatorNamesTheLastComponent) {
  Folder out("trailing");
  const std::vector<ExportTarget> targets = {
      audio_target(out.path.string() + "/b/", codec_core::AudioExportFormat::Wav16)};
  auto written = export_all(targets);
  ASSERT_TRUE(written.has_value()) << error_text(written);
  // The returned path has no trailing slash; the file is "b" and no folder of that name is made.
  EXPECT_EQ(*written, std::vector<fs::path>{out / "b"});
  EXPECT_TRUE(fs::is_regular_file(out / "b"));
  EXPECT_EQ(without_trailing_separators("a/b//"), fs::path("a/b"));
  // For a root the separator is the whole path, so it has to stay; stripping it would leave an
  // empty path.
  EXPECT_EQ(without_trailing_separators("/"), fs::path("/"));
}

TEST(ExportChecks, SampleRateZeroIsTheProjectsAnd7999IsRefused) {
  Folder out("rates");
  // The 48000 expected below is this project's rate, so it is checked first; a different fixture
  // would otherwise look like an export error.
  ASSERT_EQ(test_support::imported_take().project().render.sample_rate, 48000u);
  const std::vector<ExportTarget> project_rate = {
      audio_target(out / "zero.wav", codec_core::AudioExportFormat::Wav16, 0)};
  ASSERT_TRUE(export_all(project_rate).has_value());
  EXPECT_EQ(wav_rate(out / "zero.wav"), 48000u);

  const std::vector<ExportTarget> too_low = {
      audio_target(out / "low.wav", codec_core::AudioExportFormat::Wav16, 7999)};
  auto refused = export_all(too_low);
  ASSERT_FALSE(refused.has_value());
  // The rate is refused as a project error, not as the invalid-input kind that the path and count
  // checks give.
  EXPECT_EQ(refused.error().kind, me::EngineErrorKind::Project);
  EXPECT_NE(error_text(refused).find(me::kSampleRateText), std::string::npos) << error_text(refused);
  EXPECT_FALSE(fs::exists(out / "low.wav"));

  const std::vector<ExportTarget> other = {
      audio_target(out / "22k.wav", codec_core::AudioExportFormat::Wav16, 22050)};
  ASSERT_TRUE(export_all(other).has_value());
  // Differs from the project's 48000, so the rate in the header must come from the target's own
  // setting.
  EXPECT_EQ(wav_rate(out / "22k.wav"), 22050u);
}

// ---- the run ----

TEST(ExportRun, CancelBetweenTargetsKeepsEarlierFilesAndNoPartialOne) {
  Folder out("cancel");
  const std::vector<ExportTarget> targets = {
      audio_target(out / "one.wav", codec_core::AudioExportFormat::Wav16),
      audio_target(out / "two.flac", codec_core::AudioExportFormat::Flac16),
      midi_target(out / "three.mid")};
  // Cancelling from inside the progress callback ties the moment to a known point of the run, so
  // the test does not depend on timing.
  sync_core::CancelToken cancel = sync_core::cancel_token_new();
  std::vector<float> reported;
  std::vector<fs::path> written;
  auto& take = test_support::imported_take();
  auto result = run_export(
      *take.engine, take.view(), targets, std::nullopt, true, cancel,
      [&](float fraction) {
        // With three targets the first file ends at 1/3, about 0.3333. The window from just below
        // that to 0.34 catches this report and leaves out the first one at 0.1.
        reported.push_back(fraction);
        // The report after the first file.
        if (fraction >= 1.0f / 3.0f - 1e-6f && fraction < 0.34f) sync_core::cancel(cancel);
      },
      &written);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, me::EngineErrorKind::Cancelled);
  EXPECT_EQ(result.error().display(), "operation cancelled");
  // The finished WAV stays, while the FLAC that was next has left neither a file nor a temporary
  // one.
  EXPECT_EQ(names_in(out.path), std::set<std::string>{"one.wav"});
  ASSERT_GE(reported.size(), 2u);
  // The first report comes before any file is done: 0.1 is 0.3 of the first target's third, just
  // as two targets start at 0.15 in the progress test.
  EXPECT_FLOAT_EQ(reported.front(), 0.1f);
  // The failure names what is on disk already.
  ASSERT_EQ(written.size(), 1u);
  // The list holds resolved paths, so the expected one is made canonical before comparing.
  EXPECT_EQ(written[0], fs::canonical(out / "one.wav"));
  EXPECT_EQ(export_failure_text(result.error(), written),
            "operation cancelled; files already written: " + written[0].string());
  // With nothing written yet the message is the plain error, without the part about files.
  EXPECT_EQ(export_failure_text(result.error(), {}), "operation cancelled");
}

TEST(ExportRun, CancelWhileEncodingLeavesNoFile) {
  Folder out("cancel-encoding");
  const std::vector<ExportTarget> targets = {
      audio_target(out / "one.flac", codec_core::AudioExportFormat::Flac24)};
  sync_core::CancelToken cancel = sync_core::cancel_token_new();
  int reports = 0;
  // The first report comes before the render; the encoder's come from within the file.
  auto result = export_all(targets, true, cancel, [&](float) {
    // Counting reports makes the cancel land after the render has begun, at the first report that
    // follows the opening one.
    if (++reports == 2) sync_core::cancel(cancel);
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, me::EngineErrorKind::Cancelled);
  // Makes sure the cancel really came from the second report; a run that stopped earlier would
  // leave the folder empty too and prove nothing about encoding.
  EXPECT_GT(reports, 1);
  EXPECT_TRUE(names_in(out.path).empty());
}

TEST(ExportRun, ProgressRunsFromTheFirstTargetToOne) {
  Folder out("progress");
  const std::vector<ExportTarget> targets = {
      audio_target(out / "a.wav", codec_core::AudioExportFormat::Wav16),
      midi_target(out / "b.mid")};
  std::vector<float> reported;
  auto written = export_all(targets, true, {}, [&](float f) { reported.push_back(f); });
  ASSERT_TRUE(written.has_value()) << error_text(written);
  EXPECT_EQ(*written, (std::vector<fs::path>{out / "a.wav", out / "b.mid"}));
  ASSERT_FALSE(reported.empty());
  // Two targets take half of the range each, and the first report is 0.3 of the first half.
  EXPECT_FLOAT_EQ(reported.front(), 0.15f);
  EXPECT_FLOAT_EQ(reported.back(), 1.0f);
  // Progress may pause but not step back, including at the change from the audio file to the MIDI
  // file.
  for (std::size_t i = 1; i < reported.size(); ++i) EXPECT_GE(reported[i], reported[i - 1]);
  // The MIDI file is a Standard MIDI File.
  const auto midi = bytes_of(out / "b.mid");
  ASSERT_GE(midi.size(), 4u);
  EXPECT_EQ(std::string(midi.begin(), midi.begin() + 4), "MThd");
}

TEST(ExportRun, NeverReplacesTheProjectsOwnRecording) {
  auto& take = test_support::imported_take();
  // Kept to show at the end that three refused exports onto the recording left its bytes alone.
  const auto before = bytes_of(take.take);
  const std::vector<ExportTarget> targets = {
      audio_target(take.take, codec_core::AudioExportFormat::Wav24)};
  // Permission to overwrite does not reach as far as the recording the project is built on:
  // replacing it would destroy the source of the render.
  EXPECT_EQ(error_text(export_all(targets, true)), invalid_input(me::kExportReplacesAssetText));
  // Without overwriting it is simply an existing file.
  EXPECT_EQ(error_text(export_all(targets, false)),
            std::string(me::kExportExistsPrefix) + take.take.string());
  // Bouncing a single target is another way in, so it has to refuse the recording as well, even
  // with overwriting allowed.
  auto bounced = bounce_audio_target(*take.engine, take.view(), targets.front(), std::nullopt,
                                     std::nullopt, true, {}, {});
  ASSERT_FALSE(bounced.has_value());
  EXPECT_EQ(bounced.error().display(), invalid_input(me::kExportReplacesAssetText));
  EXPECT_EQ(bytes_of(take.take), before);
}

TEST(ExportRun, OverwriteReplacesAnEarlierExport) {
  Folder out("overwrite");
  std::ofstream(out / "mix.wav") << "old";
  const std::vector<ExportTarget> targets = {
      audio_target(out / "mix.wav", codec_core::AudioExportFormat::Wav16)};
  EXPECT_EQ(error_text(export_all(targets, false)),
            std::string(me::kExportExistsPrefix) + (out / "mix.wav").string());
  // Still the three bytes of "old": the refused export did not truncate the file before giving up.
  EXPECT_EQ(bytes_of(out / "mix.wav").size(), 3u);
  ASSERT_TRUE(export_all(targets, true).has_value());
  // A plain WAV header takes 44 bytes, so anything above that means samples were written.
  EXPECT_GT(bytes_of(out / "mix.wav").size(), 44u);
}

// ---- stems and choices ----

// The take's clip with two harmony voices, as a view of its own.
me::SessionView with_two_voices(std::string name) {
  auto& take = test_support::imported_take();
  // A copy, because the imported take is shared between tests and must keep its clip without
  // voices.
  me::Project project = take.project();
  project.name = std::move(name);
  me::Clip& clip = project.tracks.front().clips.front();
  for (std::uint64_t id : {11u, 12u}) {
    pitch_core::VoiceSpec voice;
    voice.id = id;
    // Both voices sing from the clip's own recording, so no second asset is needed.
    voice.asset.bytes = clip.asset.uuid.bytes;
    // Id 11 is set 4 above the lead and id 12 is set 5 below, so that the lead and the two voices
    // differ in sound.
    voice.mode = pitch_core::FixedHarmony{static_cast<std::int8_t>(id == 11 ? 4 : -5)};
    voice.settings.seed = id;
    clip.voices.push_back(voice);
  }
  me::SessionView view = take.view();
  // Replaces the project in this view only; the rest still comes from the shared take's session.
  view.status.project = std::make_shared<const me::Project>(std::move(project));
  return view;
}

TEST(ExportStems, LeadThenEachVoiceInClipOrder) {
  Folder out("stems");
  auto& take = test_support::imported_take();
  const me::SessionView view = with_two_voices("Song");
  const me::ExportSettings settings{
      0, me::ExportFormat::audio(codec_core::AudioExportFormat::Wav16), {}};
  auto targets = stem_export_targets(*view.status.project, take.loaded->clip, out.path, settings);
  ASSERT_TRUE(targets.has_value()) << targets.error().display();
  // Overwriting is off, which works here because the folder is fresh; the same call further down
  // has to fail for that reason.
  auto written = run_export(*take.engine, view, *targets, std::nullopt, false, {}, {});
  ASSERT_TRUE(written.has_value()) << error_text(written);
  EXPECT_EQ(*written, (std::vector<fs::path>{out / "Song-lead.wav", out / "Song-harmony-1.wav",
                                             out / "Song-harmony-2.wav"}));
  // Three different renders: the lead, a third above, a fourth below.
  const auto lead = bytes_of(out / "Song-lead.wav");
  // Different bytes show that each target renders its own voice. Three copies of the full mix
  // would have passed the check on names.
  EXPECT_NE(lead, bytes_of(out / "Song-harmony-1.wav"));
  EXPECT_NE(bytes_of(out / "Song-harmony-1.wav"), bytes_of(out / "Song-harmony-2.wav"));

  // A second stems export into the folder refuses the existing lead and writes nothing.
  auto again = run_export(*take.engine, view, *targets, std::nullopt, false, {}, {});
  // The lead is the first target and already exists, so it is the one named.
  EXPECT_EQ(error_text(again), std::string(me::kExportExistsPrefix) + (out / "Song-lead.wav").string());
  EXPECT_EQ(bytes_of(out / "Song-lead.wav"), lead);
}

TEST(ExportStems, ProjectNameCannotLeaveTheChosenFolder) {
  Folder out("escape");
  fs::create_directories(out / "chosen");
  auto& take = test_support::imported_take();
  const me::SessionView view = with_two_voices("../../x");
  const me::ExportSettings settings{
      0, me::ExportFormat::audio(codec_core::AudioExportFormat::Flac16), {}};
  auto targets = stem_export_targets(*view.status.project, take.loaded->clip, out / "chosen", settings);
  ASSERT_TRUE(targets.has_value()) << targets.error().display();
  ASSERT_TRUE(run_export(*take.engine, view, *targets, std::nullopt, false, {}, {}).has_value());
  // With the name used as it stands, "../../x" would put the files above the chosen folder. Its
  // slashes become underscores and its leading dots go, giving "_.._x", so only "chosen" is found
  // here.
  EXPECT_EQ(names_in(out.path), std::set<std::string>{"chosen"});
  EXPECT_EQ(names_in(out / "chosen"),
            (std::set<std::string>{"_.._x-lead.flac", "_.._x-harmony-1.flac", "_.._x-harmony-2.flac"}));
}

TEST(ExportStems, ProjectNameBecomesOneFileNameComponent) {
  // 199 letters followed by é, which takes two bytes in UTF-8. A cut at 200 bytes would split it,
  // so the whole character is dropped and 199 letters remain.
  const std::string long_name = std::string(199, 'a') + "\xc3\xa9" + "tail";  // é across byte 200
  struct Case {
    std::string name;
    std::string stem;
  };
  const std::vector<Case> cases = {
      {"Song", "Song"},
      {"../../x", "_.._x"},
      {"a/b\tc", "a_b_c"},
      {std::string("nul\0byte", 8), "nul_byte"},
      {" . .hidden", "hidden"},
      {"", "Untitled"},
      {".", "Untitled"},
      {"..", "Untitled"},
      {"  ", "Untitled"},
      {"Stücke für Stimme", "Stücke für Stimme"},
      {long_name, std::string(199, 'a')},
      {std::string(250, 'b'), std::string(200, 'b')},
  };
  // Separators and control characters turn into underscores, leading dots and spaces are removed,
  // and a name with nothing left becomes "Untitled". The case of 250 letters shows the plain cut
  // at 200 bytes.
  for (const Case& c : cases) EXPECT_EQ(file_stem_for_project(c.name), c.stem) << c.name;
}

TEST(ExportChoicesTest, EncodingGivesExtensionFormatAndDither) {
  struct Case {
    std::uint8_t encoding;
    bool dither;
    std::string_view extension;
    codec_core::AudioExportFormat format;
    bool dithered;
  };
  // Float output stays undithered even when dither is asked for, as the case for encoding 2 shows,
  // and encoding 1 shows that an integer format is not dithered unless asked.
  const std::vector<Case> cases = {{0, true, "wav", codec_core::AudioExportFormat::Wav16, true},
                                   {1, false, "wav", codec_core::AudioExportFormat::Wav24, false},
                                   {2, true, "wav", codec_core::AudioExportFormat::WavFloat, false},
                                   {3, true, "flac", codec_core::AudioExportFormat::Flac16, true},
                                   {4, true, "flac", codec_core::AudioExportFormat::Flac24, true}};
  for (const Case& c : cases) {
    const ExportChoices choices{0, c.dither, 2, c.encoding};
    EXPECT_EQ(export_extension(c.encoding), c.extension);
    const me::ExportSettings settings = export_settings_for(choices);
    EXPECT_EQ(settings.format, me::ExportFormat::audio(c.format)) << int{c.encoding};
    // The seed is a constant, so exporting the same project twice with the same choices asks for
    // the same dither.
    EXPECT_EQ(settings.dither, c.dithered ? codec_core::Dither::triangular(kExportDitherSeed) : codec_core::Dither{})
        << int{c.encoding};
    // A sample rate choice of 0 ends up as the 0 that means the project's rate.
    EXPECT_EQ(settings.sample_rate, 0u);
  }
}

// ---- waveforms ----

// The standard provider, counting its opens; it can hide the container's frame count and
// report another rate from its second open on.
class TestProvider final : public me::SourceProvider {
 public:
  // The two switches work independently, so a test can combine a hidden count with a changing rate
  // or use either alone.
  TestProvider(bool hide_count, bool change_later) : hide_count_(hide_count), change_later_(change_later) {}

  class Decoder final : public me::SourceDecoder {
   public:
    // Takes over the real decoder together with a description that may have been altered, and
    // hands out that description in place of the inner one.
    Decoder(std::unique_ptr<me::SourceDecoder> inner, me::SourceDescription info)
        : inner_(std::move(inner)), info_(std::move(info)) {}
    const me::SourceDescription& info() const noexcept override { return info_; }
    // Packets pass through untouched: only what the source says about itself changes, not its
    // audio.
    std::expected<std::optional<me::SourcePacket>, codec_core::DecodeError> next_packet() override {
      return inner_->next_packet();
    }

   private:
    std::unique_ptr<me::SourceDecoder> inner_;
    me::SourceDescription info_;
  };

  std::expected<std::unique_ptr<me::SourceDecoder>, me::EngineError> open_source(
      const fs::path& path, const me::Engine& engine) const override {
    auto inner = standard_->open_source(path, engine);
    // A source that fails to open returns here and is not counted in opens.
    if (!inner) return std::unexpected(std::move(inner.error()));
    me::SourceDescription info = (*inner)->info();
    if (hide_count_) info.declared_frames.reset();
    // Looked at before the counter goes up: the first open sees 0 and keeps the true rate, and
    // each later one reports 22050.
    if (change_later_ && opens.load() > 0) info.sample_rate = 22050;
    opens.fetch_add(1);
    return std::make_unique<Decoder>(std::move(*inner), std::move(info));
  }

  // Mutable because open_source is const, and atomic so that the count holds if the engine opens
  // sources on another thread.
  mutable std::atomic<int> opens{0};

 private:
  std::shared_ptr<const me::SourceProvider> standard_ = me::standard_source_provider();
  bool hide_count_;
  bool change_later_;
};

std::unique_ptr<me::Engine> engine_over(std::shared_ptr<const me::SourceProvider> provider) {
  auto engine = me::new_engine_with_provider(me::default_engine_settings(), std::move(provider));
  // EXPECT rather than ASSERT, since ASSERT can be used only in a function that returns void.
  EXPECT_TRUE(engine.has_value());
  return std::move(*engine);
}

// Compares exactly, without a tolerance: both ways of reading must give the very same bins. The
// sizes are compared first, so the inner loops can index both sides.
bool same_levels(const me::Waveform& a, const me::Waveform& b) {
  if (a.frames != b.frames || a.rate != b.rate || a.levels.size() != b.levels.size()) return false;
  for (std::size_t l = 0; l < a.levels.size(); ++l) {
    if (a.levels[l].size() != b.levels[l].size()) return false;
    for (std::size_t i = 0; i < a.levels[l].size(); ++i) {
      const auto& x = a.levels[l][i];
      const auto& y = b.levels[l][i];
      if (x.start_frame != y.start_frame || x.end_frame != y.end_frame || x.peak != y.peak || x.rms != y.rms) {
        return false;
      }
    }
  }
  return true;
}

TEST(ExportWaveforms, SourceIsReadOnceWhenItDeclaresItsFrames) {
  const fs::path take = test_support::imported_take().take;
  // The engine's own waveform of the same file serves as the expected result for both cases.
  auto reference = me::source_waveform(*test_support::imported_take().engine, take, kImportWaveformBins, {});
  ASSERT_TRUE(reference.has_value());
  for (bool hide_count : {false, true}) {
    auto provider = std::make_shared<TestProvider>(hide_count, false);
    auto engine = engine_over(provider);
    auto levels = merrow::source_waveform(*engine, take, kImportWaveformBins, {});
    ASSERT_TRUE(levels.has_value()) << levels.error().display();
    // Without a declared count the file must be read once to learn its length before a second read
    // can sort the frames into bins, hence two opens. With the count known, one is enough.
    EXPECT_EQ(provider->opens.load(), hide_count ? 2 : 1);
    EXPECT_EQ(levels->levels.front().size(), kImportWaveformBins);
    EXPECT_TRUE(same_levels(*levels, *reference)) << hide_count;
  }
}

TEST(ExportWaveforms, BinsAndChangingSourcesFailWithTheirTexts) {
  const fs::path take = test_support::imported_take().take;
  // One value below and one above the allowed range, both refused with the same text.
  for (std::uint64_t bins : {0u, 65537u}) {
    auto levels = merrow::source_waveform(*test_support::imported_take().engine, take, bins, {});
    ASSERT_FALSE(levels.has_value());
    EXPECT_EQ(levels.error().display(), invalid_input(me::kWaveformBinsText));
  }
  // With the count hidden the source is opened twice, and the second open reports 22050. The two
  // reads no longer describe the same file, so the result must be an error and not a mixture.
  auto engine = engine_over(std::make_shared<TestProvider>(true, true));
  auto levels = merrow::source_waveform(*engine, take, kImportWaveformBins, {});
  ASSERT_FALSE(levels.has_value());
  EXPECT_EQ(levels.error().display(), invalid_input(me::kWaveformChangedText));
  // With a declared count there is no second read to disagree with.
  auto once = engine_over(std::make_shared<TestProvider>(false, true));
  EXPECT_TRUE(merrow::source_waveform(*once, take, kImportWaveformBins, {}).has_value());

  // Cancelled before the call, so the result does not depend on how fast the file is read.
  const sync_core::CancelToken cancel = sync_core::cancel_token_new();
  sync_core::cancel(cancel);
  auto cancelled = merrow::source_waveform(*test_support::imported_take().engine, take, kImportWaveformBins, cancel);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().kind, me::EngineErrorKind::Cancelled);
}

// ---- bytes ----

TEST(ExportBytes, DitherSeedAdvancesByTheTargetsSamples) {
  EXPECT_EQ(target_dither_seed(7, 2, 1000), 2507927082782345255ull);
  // With no frames there are no samples to advance by, so the seed comes back as it was.
  EXPECT_EQ(target_dither_seed(7, 1, 0), 7u);
  // Wrapping, not saturating.
  EXPECT_EQ(target_dither_seed(0, 2, 1ull << 63), 0u);
}

// The reference: the engine's mix written by the codec with the same settings.
std::vector<std::uint8_t> reference_bytes(const fs::path& path,
                                          codec_core::AudioExportFormat format,
                                          codec_core::Dither dither) {
  auto& take = test_support::imported_take();
  auto mix = me::render_project_mix(*take.engine, take.view(), {}, std::nullopt, {}, {});
  EXPECT_TRUE(mix.has_value());
  // EXPECT does not end the function, so a failed render returns empty bytes here; the caller's
  // comparison then fails too, as its own file is larger than 44 bytes.
  if (!mix) return {};
  if (dither.tpdf) {
    // The export advances a dither seed by the size of the mix before it writes, so the reference
    // has to do the same. dither is a by-value parameter, so the caller's table keeps its seed.
    dither.seed = target_dither_seed(dither.seed, mix->mix.layout.channel_count(), mix->mix.frames());
  }
  codec_core::AudioExportRequest request{path, format, dither};
  EXPECT_TRUE(codec_core::export_audio_to_path(request, mix->mix, true, {}, {}).has_value());
  return bytes_of(path);
}

TEST(ExportBytes, WavEqualsTheEnginesMixWrittenByTheCodec) {
  Folder out("bytes");
  struct Case {
    const char* name;
    codec_core::AudioExportFormat format;
    codec_core::Dither dither;
  };
  const std::vector<Case> cases = {
      {"plain.wav", codec_core::AudioExportFormat::Wav16, {}},
      {"dithered.wav", codec_core::AudioExportFormat::Wav24, codec_core::Dither::triangular(7)},
      {"float.wav", codec_core::AudioExportFormat::WavFloat, {}}};
  for (const Case& c : cases) {
    // Rate 0 keeps the mix at the project's rate, so it can be compared byte for byte with the
    // engine's mix, which is not resampled here either.
    const std::vector<ExportTarget> targets = {audio_target(out / c.name, c.format, 0, c.dither)};
    auto written = export_all(targets);
    ASSERT_TRUE(written.has_value()) << c.name << ": " << error_text(written);
    const auto ours = bytes_of(out / c.name);
    EXPECT_GT(ours.size(), 44u);
    EXPECT_EQ(ours, reference_bytes(out / (std::string("reference-") + c.name), c.format, c.dither)) << c.name;
  }
  // The seed matters: seed 7 unadvanced gives other samples.
  auto& take = test_support::imported_take();
  auto mix = me::render_project_mix(*take.engine, take.view(), {}, std::nullopt, {}, {});
  ASSERT_TRUE(mix.has_value());
  // Rules out a silent or very short mix, where equal bytes would mean little: the peak must pass
  // 0.05 and the length 96000 frames, two seconds at 48000.
  EXPECT_GT(mix->peak, 0.05);
  EXPECT_GT(mix->mix.frames(), 48000u * 2);
  codec_core::AudioExportRequest plain_seed{out / "seed7.wav", codec_core::AudioExportFormat::Wav24,
                                            codec_core::Dither::triangular(7)};
  ASSERT_TRUE(codec_core::export_audio_to_path(plain_seed, mix->mix, true, {}, {}).has_value());
  // If this file matched dithered.wav, the test above could not tell an advanced seed from a plain
  // one.
  EXPECT_NE(bytes_of(out / "seed7.wav"), bytes_of(out / "dithered.wav"));
}

TEST(ExportBytes, FlacTargetsPassTheFlacTool) {
  // The shell returns a non-zero status when the program is missing, and the test is then skipped
  // instead of failed.
  if (std::system("flac --version > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "the flac command-line tool is not installed (scripts/setup.sh installs it)";
  }
  Folder out("flac");
  const std::vector<ExportTarget> targets = {
      audio_target(out / "a16.flac", codec_core::AudioExportFormat::Flac16),
      audio_target(out / "a24.flac", codec_core::AudioExportFormat::Flac24, 44100,
                   codec_core::Dither::triangular(7))};
  auto written = export_all(targets);
  ASSERT_TRUE(written.has_value()) << error_text(written);
  for (const fs::path& path : *written) {
    // -t decodes the file and checks it without writing output, and -s keeps the tool quiet unless
    // there is an error. The quotes keep a path with spaces in one piece.
    const std::string command = "flac -t -s '" + path.string() + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << path;
  }
}

// ---- headroom ----

// A lead sung to a peak of -6 dBFS with each harmony recipe as it comes: the mix stays below
// full scale. The peak is read off the rendered samples.
TEST(MixHeadroom, NoRecipesDefaultGainsPushANormalLeadPastFullScale) {
  scratch_dir::ScratchDir dir("merrow-headroom");
  // Sixteen seconds of long sung notes over an octave, so the voices' peaks have time to meet.
  sung_voice::VoiceStyle style;
  style.rate = 44100;
  const auto sung = sung_voice::sing({{{261.63, 329.63, 392.0, 440.0, 392.0, 329.63, 293.66, 261.63}, 1.0, 0.3},
                                      {{293.66, 349.23, 440.0, 523.25, 493.88, 392.0, 349.23}, 1.0, 0.3}},
                                     style);
  pcm_core::AudioBuffer lead;
  lead.sample_rate = style.rate;
  lead.samples = sung.samples;
  float peak = 0.0f;
  for (const float v : lead.samples) peak = std::max(peak, std::abs(v));
  // Guards the division in the next step: a silent lead has no peak to scale by.
  ASSERT_GT(peak, 0.0f);
  // Scales the loudest sample to 0.5, and 20 × log10(0.5) is about -6.02 dBFS. A lead that peaks
  // at 0.8 is multiplied by 0.625.
  for (float& v : lead.samples) v *= 0.5f / peak;
  const fs::path take = dir / "lead.wav";
  // Float samples keep the scaled peak as it is, without rounding to integer steps.
  codec_core::AudioExportRequest request{take, codec_core::AudioExportFormat::WavFloat, {}};
  ASSERT_TRUE(codec_core::write_audio_file_atomic(request, lead, true, {}).has_value());
  const auto engine = test_support::yin_engine();
  for (std::uint8_t recipe = 0; recipe < 4; ++recipe) {
    SCOPED_TRACE(static_cast<int>(recipe));
    // Imported afresh for each recipe; in a reused session the voices of the earlier recipes would
    // add to the level.
    auto loaded = import_audio_project(*engine, take, {}, JobProgress{});
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    ASSERT_EQ(add_harmony_recipe(loaded->session, loaded->clip, recipe).kind, EditOutcome::Kind::Changed);
    auto mix = me::render_project_mix(*engine, me::session_view(loaded->session), {}, std::nullopt, {}, {});
    ASSERT_TRUE(mix.has_value()) << mix.error().display();
    float mixed = 0.0f;
    // Looks at the samples of all channels together, so one loud channel is enough to fail.
    for (const float v : mix->mix.samples) mixed = std::max(mixed, std::abs(v));
    EXPECT_LT(mixed, 1.0f) << 20.0 * std::log10(mixed) << " dBFS";
  }
}

// ---- harmony timing ----

namespace harmony_timing {

// RMS of 10 ms windows at every millisecond.
std::vector<double> envelope(const pcm_core::AudioBuffer& pcm) {
  const std::size_t rate = pcm.sample_rate;
  const std::size_t channels = pcm.channel_count();
  const std::size_t window = rate / 100;
  // Whole-number division: at 48000 the hop is 48 samples and the window 480. At 44100 the hop is
  // 44, slightly less than a millisecond.
  const std::size_t hop = rate / 1000;
  std::vector<double> out;
  // Only full windows are measured, so a buffer shorter than 10 ms gives an empty envelope.
  for (std::size_t at = 0; at + window <= pcm.frames(); at += hop) {
    double power = 0.0;
    for (std::size_t n = at; n < at + window; ++n) {
      for (std::size_t c = 0; c < channels; ++c) {
        const double x = pcm.samples[pcm.index(c, n)];
        power += x * x;
      }
    }
    // Divided by the channel count as well as the window, so envelopes of mono and stereo buffers
    // have the same scale.
    out.push_back(std::sqrt(power / static_cast<double>(window * channels)));
  }
  return out;
}

// The lag in milliseconds (positive: `late` comes after `early`) at which the two envelopes,
// each without its mean, correlate best, searched over +-40 ms.
int envelope_lag_ms(const pcm_core::AudioBuffer& early, const pcm_core::AudioBuffer& late) {
  std::vector<double> a = envelope(early);
  std::vector<double> b = envelope(late);
  const std::size_t n = std::min(a.size(), b.size());
  // Both are cut to the shorter length, so one index range is valid for the two of them.
  a.resize(n);
  b.resize(n);
  for (std::vector<double>* v : {&a, &b}) {
    double mean = 0.0;
    for (const double x : *v) mean += x;
    mean /= static_cast<double>(n);
    // With the mean left in, each product would be positive, and the lag with the most overlap, 0,
    // would be favoured whatever the timing.
    for (double& x : *v) x -= mean;
  }
  int best = 0;
  // Lower than any sum expected here, so the first lag tried becomes the first best.
  double best_sum = -1e300;
  for (int lag = -40; lag <= 40; ++lag) {
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      // Signed, because a negative lag can reach before the start; pairs outside the range are
      // skipped. A peak at index 100 in `a` and 112 in `b` meets at lag 12, meaning `late` comes
      // 12 ms after `early`.
      const auto j = static_cast<std::ptrdiff_t>(i) + lag;
      if (j < 0 || j >= static_cast<std::ptrdiff_t>(n)) continue;
      sum += a[i] * b[static_cast<std::size_t>(j)];
    }
    if (sum > best_sum) {
      best_sum = sum;
      best = lag;
    }
  }
  return best;
}

}  // namespace harmony_timing

// Each recipe's voices sound with the lead: rendered as the stems export renders them, every
// voice's envelope lines up with the lead's within a millisecond (10 ms RMS envelopes,
// cross-correlated), and the lead stem, every voice stem and the full mix are exactly as long
// as the take. A voice laid late would lengthen the stems, the mix and the transport by its
// delay.
TEST(HarmonyTiming, RecipeVoicesStartWithTheirLeadAndNothingOutlastsTheTake) {
  scratch_dir::ScratchDir dir("merrow-harmony-timing");
  sung_voice::VoiceStyle style;
  style.rate = 44100;
  const auto sung = sung_voice::sing({{{261.63, 293.66, 329.63, 392.0}, 0.5, 0.35},
                                      {{440.0, 392.0, 329.63}, 0.45, 0.3}},
                                     style);
  pcm_core::AudioBuffer lead;
  lead.sample_rate = style.rate;
  lead.samples = sung.samples;
  const fs::path take = dir / "lead.wav";
  codec_core::AudioExportRequest request{take, codec_core::AudioExportFormat::WavFloat, {}};
  ASSERT_TRUE(codec_core::write_audio_file_atomic(request, lead, true, {}).has_value());
  // The length that each stem and the full mix must match to the frame.
  const std::uint64_t take_frames = lead.frames();
  const auto engine = test_support::yin_engine();
  for (std::uint8_t recipe = 0; recipe < 4; ++recipe) {
    SCOPED_TRACE(static_cast<int>(recipe));
    auto loaded = import_audio_project(*engine, take, {}, JobProgress{});
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    ASSERT_EQ(add_harmony_recipe(loaded->session, loaded->clip, recipe).kind, EditOutcome::Kind::Changed);
    const me::SessionView view = me::session_view(loaded->session);
    const me::ExportSettings settings{
        0, me::ExportFormat::audio(codec_core::AudioExportFormat::WavFloat), {}};
    auto targets = stem_export_targets(*view.status.project, loaded->clip, dir.path(), settings);
    ASSERT_TRUE(targets.has_value()) << targets.error().display();
    // The lead and at least one voice; otherwise the lag loop below would compare nothing and
    // still pass.
    ASSERT_GE(targets->size(), 2u);
    std::vector<pcm_core::AudioBuffer> stems;
    for (const ExportTarget& target : *targets) {
      // Renders each target's request straight to a buffer, so the frame count and the envelope
      // come from the render itself, without writing and reading files.
      auto stem = me::render_project_mix(*engine, view, target.request, std::nullopt, {}, {});
      ASSERT_TRUE(stem.has_value()) << stem.error().display();
      EXPECT_EQ(stem->mix.frames(), take_frames) << target.path;
      stems.push_back(std::move(stem->mix));
    }
    // The lead is the first stem, so the voices start at index 1 and are each measured against
    // stems[0].
    for (std::size_t v = 1; v < stems.size(); ++v) {
      const int lag = harmony_timing::envelope_lag_ms(stems[0], stems[v]);
      // Prints the measured lag also when it is within the limit, so a drift inside the
      // one-millisecond tolerance can be seen in the test's output.
      std::printf("recipe %d voice %zu: %+d ms\n", recipe, v, lag);
      EXPECT_LE(std::abs(lag), 1) << (*targets)[v].path;
    }
    // An empty request renders the lead and the voices together; a voice that ran past the end
    // would lengthen this mix.
    auto mix = me::render_project_mix(*engine, view, {}, std::nullopt, {}, {});
    ASSERT_TRUE(mix.has_value()) << mix.error().display();
    EXPECT_EQ(mix->mix.frames(), take_frames);
  }
}

}  // namespace
}  // namespace merrow
