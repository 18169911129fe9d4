/*
 * Runs project exports into a folder on disk and checks what lands there, byte for byte where it
 * can. Expected bytes come from calling the render, convert and write steps directly on the same
 * project, so these tests show how export_project combines the steps, not that the steps
 * themselves are right. One fixture, with an analysed take and a one-clip project, is built on
 * first use and shared by the tests. They also share its output folder, and several check the
 * exact list of files in it, so each test removes what it wrote.
 */
#include "merrow-engine/api/delivery.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <fstream>
#include <set>

#include "analysis_fixture.hpp"
#include "merrow-engine/api/session_api.hpp"
#include "merrow-engine/service/analysis_artifacts.hpp"
#include "merrow-engine/service/midi_render.hpp"
#include "resample-core/resample/convert.hpp"
#include "wav_probe.hpp"

namespace merrow_engine {
namespace {

namespace fs = std::filesystem;

// The sung take analysed with YIN and a one-clip project over it, corrected a semitone up
// so that the corrected render differs from the recording. Views are built by hand.
struct DeliveryFixture {
  // Uses EXPECT, as a fatal ASSERT returns from its function and cannot be used in a constructor.
  // The analysis is stored through the session first and then looked up by asset id, so the
  // fixture holds the stored result. Exports go to a subfolder because the recording, take.wav,
  // lies in the folder above and would otherwise show up in files().
  DeliveryFixture() {
    auto stored = analyse_and_store(*f.engine, *f.session, f.asset.id,
                                    {headless_detection_settings(), DetectorKind::Yin}, {}, {});
    EXPECT_TRUE(stored.has_value());
    analysis = find_asset_analysis(session_view(*f.session), f.asset.id);
    project = *new_project("Song", 44100);
    project.assets.push_back(f.asset);
    Track track = new_track("Lead");
    track.clips.push_back(new_clip(f.asset, "Take", 0));
    project.tracks.push_back(std::move(track));
    project.correction.shift_semitones = 1.0f;
    out = f.dir.path() / "out";
    fs::create_directory(out);
  }

  // Copies the project into the view, so a test can pass an altered one, and later changes to that
  // project do not reach the view.
  SessionView view(const Project& p) const {
    SessionView v;
    v.status.project = std::make_shared<const Project>(p);
    v.analyses = std::make_shared<const AnalysisMap>(AnalysisMap{{f.asset.id, analysis}});
    return v;
  }
  SessionView view() const { return view(project); }

  // Directory order is unspecified, so the names go into a set. Just the direct entries are
  // listed, by name without folder.
  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(out)) names.insert(entry.path().filename().string());
    return names;
  }

  test_support::AnalysisFixture f;
  std::shared_ptr<const AnalysisResult> analysis;
  Project project;
  fs::path out;
};

// Built on the first call and kept for the rest of the run, so the take is analysed once. Tests
// must leave the folder empty and the project as they found it; one that needs another project
// alters a copy.
DeliveryFixture& fixture() {
  static DeliveryFixture fx;
  return fx;
}

// Leaves the request at its default, which exports the whole project; tests that want a selection
// set request.range afterwards.
ExportOutput audio_output(fs::path path, codec_core::AudioExportFormat format,
                          std::uint32_t rate = 44100, codec_core::Dither dither = {}) {
  ExportOutput o;
  o.settings = ExportSettings{rate, ExportFormat::audio(format), dither};
  o.path = std::move(path);
  return o;
}

// The sample rate is checked for MIDI too, as a case below shows with 200000, so it has to be a
// valid one here.
ExportOutput midi_output(fs::path path) {
  ExportOutput o;
  o.settings = ExportSettings{44100, ExportFormat::midi(), {}};
  o.path = std::move(path);
  return o;
}

std::string invalid_text(std::string_view text) { return "invalid input: " + std::string(text); }
// Runs the message through the error types themselves, so the tests do not spell out what these
// add to it; errno_text does the same for system errors.
std::string project_text(std::string_view text) {
  return EngineError::from(ProjectError::invalid(std::string(text))).display();
}
std::string errno_text(int error) { return EngineError::from(project_core::io_error_from_errno(error)).display(); }

// Each case must fail with its own text and leave the folder untouched. Outputs are checked before
// the first is written: where exists.wav comes second, the valid a.wav before it still must not
// appear. The last three cases set replace, which takes the plain check for an existing file out
// of the way, so the rule that an export may not overwrite its own sources has to refuse them.
TEST(ExportDelivery, RefusesBeforeAnythingIsWritten) {
  DeliveryFixture& fx = fixture();
  const fs::path& out = fx.out;
  std::ofstream(out / "exists.wav") << "mine";

  Project with_guide = fx.project;
  const fs::path guide = out / "guide.mid";
  std::ofstream(guide) << "MThd";
  ReferenceTrack reference;
  reference.source = MidiReference{guide, std::nullopt, {}};
  with_guide.tracks[0].clips[0].reference = reference;

  const auto wav = codec_core::AudioExportFormat::Wav24;
  ExportOutput empty_range = audio_output(out / "a.wav", wav);
  empty_range.request.range = FrameSpan64{100, 100};
  // One more than the limit. The copies share one path, yet the count message is expected, so the
  // count is checked before the paths are compared.
  const std::vector<ExportOutput> too_many(129, audio_output(out / "a.wav", wav));

  struct Case {
    const char* name;
    std::vector<ExportOutput> outputs;
    bool replace;
    const Project* project;
    std::string text;
  };
  // out/sub/ ends in a separator, so its file name is empty. out/./a.wav names the same file as
  // out/a.wav, so comparing the paths as plain strings would not be enough.
  const Case cases[] = {
      {"no outputs", {}, false, &fx.project, invalid_text(kExportCountText)},
      {"129 outputs", too_many, false, &fx.project, invalid_text(kExportCountText)},
      {"dither on float", {audio_output(out / "a.wav", codec_core::AudioExportFormat::WavFloat, 44100,
                                        codec_core::Dither::triangular(1))},
       false, &fx.project, project_text(kDitherText)},
      {"rate below range", {audio_output(out / "a.wav", wav, 7999)}, false, &fx.project,
       project_text(kSampleRateText)},
      {"MIDI settings checked too", {[&] {
         ExportOutput m = midi_output(out / "m.mid");
         m.settings->sample_rate = 200000;
         return m;
       }()},
       false, &fx.project, project_text(kSampleRateText)},
      {"empty range", {empty_range}, false, &fx.project, invalid_text(kExportEmptySelectionText)},
      {"folder path", {audio_output(out / "sub" / "", wav)}, false, &fx.project,
       invalid_text(kExportNoFileNameText)},
      {"parent reference", {audio_output(out / "..", wav)}, false, &fx.project,
       invalid_text(kExportNoFileNameText)},
      {"missing folder", {audio_output(out / "missing" / "a.wav", wav)}, false, &fx.project,
       errno_text(ENOENT)},
      {"same file twice", {audio_output(out / "a.wav", wav), audio_output(out / "." / "a.wav", wav)},
       false, &fx.project, invalid_text(kExportPathsDistinctText)},
      {"existing, later output", {audio_output(out / "a.wav", wav), audio_output(out / "exists.wav", wav)},
       false, &fx.project, "export destination already exists: " + (out / "exists.wav").string()},
      {"replacing the recording", {audio_output(out / "a.wav", wav), audio_output(fx.f.take_path, wav)},
       true, &fx.project, invalid_text(kExportReplacesAssetText)},
      {"replacing the recording through a dot", {audio_output(fx.f.dir.path() / "." / "take.wav", wav)},
       true, &fx.project, invalid_text(kExportReplacesAssetText)},
      {"replacing the MIDI guide", {midi_output(guide)}, true, &with_guide,
       invalid_text(kExportReplacesMidiReferenceText)},
  };
  for (const Case& c : cases) {
    auto result = export_project(*fx.f.engine, fx.view(*c.project), c.outputs, std::nullopt, c.replace,
                                 sync_core::cancel_token_new());
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().display(), c.text) << c.name;
    EXPECT_EQ(fx.files(), (std::set<std::string>{"exists.wav", "guide.mid"})) << c.name;
  }
  // The four bytes of "mine" are still there, so the refused export did not truncate the file.
  EXPECT_EQ(test_support::read_bytes(out / "exists.wav").size(), 4u);
  fs::remove(out / "exists.wav");
  fs::remove(guide);
}

// The accepting side of the limit whose refusing side is the 129-output case. The names m0.mid to
// m127.mid differ, because a repeated path would be refused for another reason.
TEST(ExportDelivery, AcceptsOneHundredTwentyEightOutputs) {
  DeliveryFixture& fx = fixture();
  std::vector<ExportOutput> outputs;
  for (int i = 0; i < 128; ++i) outputs.push_back(midi_output(fx.out / std::string("m").append(std::to_string(i)).append(".mid")));
  // A set token stops the export right after the validation pass: what it reports shows
  // that validation passed, and nothing is written.
  const sync_core::CancelToken cancel = sync_core::cancel_token_new();
  sync_core::cancel(cancel);
  auto result = export_project(*fx.f.engine, fx.view(), outputs, std::nullopt, false, cancel);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, EngineErrorKind::Cancelled);
  EXPECT_TRUE(fx.files().empty());
}

TEST(ExportDelivery, WritesAudioAndMelodyAndReplacesOnlyWhenAsked) {
  DeliveryFixture& fx = fixture();
  const fs::path wav = fx.out / "take.wav";
  const fs::path mid = fx.out / "melody.mid";
  const ExportOutput outputs[] = {audio_output(wav, codec_core::AudioExportFormat::Wav24), midi_output(mid)};
  const auto cancel = sync_core::cancel_token_new();

  auto written = export_project(*fx.f.engine, fx.view(), outputs, std::nullopt, false, cancel);
  ASSERT_TRUE(written.has_value()) << written.error().display();
  EXPECT_EQ(*written, (std::vector<fs::path>{wav, mid}));

  auto mix = render_project_simple(*fx.f.engine, fx.view(), {}, cancel);
  ASSERT_TRUE(mix.has_value());
  const auto wav_bytes = test_support::read_bytes(wav);
  const auto probe = test_support::probe_wav(wav_bytes);
  ASSERT_TRUE(probe.has_value());
  EXPECT_EQ(probe->format, 1);
  EXPECT_EQ(probe->channels, 2);
  EXPECT_EQ(probe->bits, 24);
  EXPECT_EQ(probe->rate, 44100u);
  EXPECT_EQ(probe->frames(), mix->mix.frames());

  // The settings are given by hand and have to match those export_project uses, or the bytes would
  // differ.
  auto melody = export_midi(fx.view(), {}, MidiExportSettings{500000, 960}, cancel);
  ASSERT_TRUE(melody.has_value());
  EXPECT_EQ(test_support::read_bytes(mid), *melody);

  // Again without the flag: refused at the first output; with it: both written again.
  auto refused = export_project(*fx.f.engine, fx.view(), outputs, std::nullopt, false, cancel);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, EngineErrorKind::Io);
  EXPECT_EQ(refused.error().wrapped<project_core::IoError>()->kind, project_core::IoErrorKind::AlreadyExists);
  // One destination is now missing and the other holds three bytes, so the run with replace has to
  // create one file and overwrite the other. Equal bytes at the end also show that rendering gives
  // the same result twice.
  fs::remove(mid);
  std::ofstream(wav, std::ios::trunc) << "old";
  auto replaced = export_project(*fx.f.engine, fx.view(), outputs, std::nullopt, true, cancel);
  ASSERT_TRUE(replaced.has_value()) << replaced.error().display();
  EXPECT_EQ(test_support::read_bytes(wav), wav_bytes);
  EXPECT_EQ(test_support::read_bytes(mid), *melody);
  fs::remove(wav);
  fs::remove(mid);
}

TEST(ExportDelivery, FolderHoldsOnlyTheExportsWithTheUsualMode) {
  DeliveryFixture& fx = fixture();
  const fs::path folder = fx.out / "shared";
  fs::create_directory(folder);
  const ExportOutput outputs[] = {audio_output(folder / "take.wav", codec_core::AudioExportFormat::Wav16),
                                  audio_output(folder / "take.flac", codec_core::AudioExportFormat::Flac24),
                                  midi_output(folder / "melody.mid")};
  // The umask belongs to the whole process, so it is set just around the export and restored
  // before the first ASSERT, which could return early. With 027, a mode of 0666 becomes 0640: the
  // group loses write and others lose everything.
  const mode_t old = ::umask(027);
  auto written = export_project(*fx.f.engine, fx.view(), outputs, std::nullopt, false, sync_core::cancel_token_new());
  ::umask(old);
  ASSERT_TRUE(written.has_value()) << written.error().display();
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
    struct stat st {};
    ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << entry.path() << ": 0666 less the umask, not 0600";
  }
  // An exact match, so a leftover temporary file would fail it.
  EXPECT_EQ(names, (std::set<std::string>{"take.wav", "take.flac", "melody.mid"}));
  fs::remove_all(folder);
}

// The writer's dither seed advances with the output's first frame, so exports of adjacent
// selections do not repeat one noise sequence.
TEST(ExportDelivery, DitherSeedFollowsTheSelectionStart) {
  DeliveryFixture& fx = fixture();
  const auto cancel = sync_core::cancel_token_new();
  const std::uint64_t seed = 0x1234;
  struct Case {
    FrameSpan64 range;
    std::uint64_t expected_seed;
  };
  // The seed moves by one stride per sample, not per frame: a start at frame 20000 in a
  // two-channel mix is 40000 samples in. A start at 0 leaves the seed as given.
  const Case cases[] = {
      {{0, 20000}, seed},
      {{20000, 40000}, seed + kDitherSeedStride * 40000},
  };
  for (const Case& c : cases) {
    ExportOutput o = audio_output(fx.out / "dither.wav", codec_core::AudioExportFormat::Wav16, 44100,
                                  codec_core::Dither::triangular(seed));
    o.request.range = c.range;
    const ExportOutput outputs[] = {o};
    ASSERT_TRUE(export_project(*fx.f.engine, fx.view(), outputs, std::nullopt, false, cancel));

    ProjectRenderRequest request;
    request.range = c.range;
    auto mix = render_project_simple(*fx.f.engine, fx.view(), request, cancel);
    ASSERT_TRUE(mix.has_value());
    codec_core::AudioExportRequest direct;
    direct.destination = fx.out / "direct.wav";
    direct.format = codec_core::AudioExportFormat::Wav16;
    direct.dither = codec_core::Dither::triangular(c.expected_seed);
    ASSERT_TRUE(codec_core::write_audio_file_atomic(direct, mix->mix, false, cancel));
    EXPECT_EQ(test_support::read_bytes(fx.out / "dither.wav"), test_support::read_bytes(direct.destination))
        << c.range.start;
    // Both names are used again in the next round, and replace is false, so the files must go
    // first.
    fs::remove(fx.out / "dither.wav");
    fs::remove(direct.destination);
  }
  // Unsigned arithmetic wraps, so the largest seed plus two strides comes to two strides less one.
  EXPECT_EQ(export_dither_seed(~std::uint64_t{0}, 2, 1), ~std::uint64_t{0} + 2 * kDitherSeedStride);
}

TEST(ExportDelivery, AnotherRateConvertsTheSelectionOrTheWholeMix) {
  DeliveryFixture& fx = fixture();
  const auto cancel = sync_core::cancel_token_new();
  auto full = render_project_simple(*fx.f.engine, fx.view(), {}, cancel);
  ASSERT_TRUE(full.has_value());
  auto whole = resample_core::convert_sample_rate(full->mix, 48000);
  ASSERT_TRUE(whole.has_value());

  // A selection: rendered with the converter's support around it, then cut to its frames,
  // which are the frames a conversion of the whole mix gives there.
  ProjectRenderRequest request;
  request.range = FrameSpan64{30000, 90000};
  auto delivered = deliver_selection(*fx.f.engine, fx.view(), request, 44100, 48000, std::nullopt, cancel);
  ASSERT_TRUE(delivered.has_value()) << delivered.error().display();
  // 30000 * 48000 / 44100 is about 32653.06 and 90000 * 48000 / 44100 about 97959.18, so 65306
  // frames lie between them once both are rounded the same way. The start and end of the result
  // stay in project frames.
  const std::uint64_t from = *convert_position_to_rate(30000, 44100, 48000);
  const std::uint64_t to = *convert_position_to_rate(90000, 44100, 48000);
  EXPECT_EQ(delivered->start, 30000u);
  EXPECT_EQ(delivered->end, 90000u);
  EXPECT_EQ(delivered->mix.sample_rate, 48000u);
  ASSERT_EQ(delivered->mix.frames(), to - from);
  // Samples are interleaved stereo, so a frame index is doubled to reach its first sample.
  const std::vector<float> expected(whole->samples.begin() + static_cast<std::ptrdiff_t>(from * 2),
                                    whole->samples.begin() + static_cast<std::ptrdiff_t>(to * 2));
  EXPECT_EQ(delivered->mix.samples, expected);

  // Exported: the selection at 48 kHz; without a range the writer converts the whole mix.
  ExportOutput selection = audio_output(fx.out / "sel.wav", codec_core::AudioExportFormat::WavFloat, 48000);
  selection.request = request;
  const ExportOutput all = audio_output(fx.out / "all.wav", codec_core::AudioExportFormat::WavFloat, 48000);
  const ExportOutput outputs[] = {selection, all};
  ASSERT_TRUE(export_project(*fx.f.engine, fx.view(), outputs, std::nullopt, false, cancel));
  const auto sel_bytes = test_support::read_bytes(fx.out / "sel.wav");
  const auto all_bytes = test_support::read_bytes(fx.out / "all.wav");
  const auto sel = test_support::probe_wav(sel_bytes);
  const auto whole_file = test_support::probe_wav(all_bytes);
  ASSERT_TRUE(sel && whole_file);
  EXPECT_EQ(sel->rate, 48000u);
  EXPECT_EQ(sel->frames(), to - from);
  EXPECT_EQ(whole_file->frames(), whole->frames());
  // Compares bits, so the float file must hold the converted samples unchanged.
  EXPECT_EQ(std::memcmp(sel->data.data(), expected.data(), sel->data.size()), 0);
  fs::remove(fx.out / "sel.wav");
  fs::remove(fx.out / "all.wav");
}

// Calls export_audio_output directly, without going through export_project, so this step has to
// refuse 192001 by itself. Its message is kExportRateText, where a bad rate in the settings gives
// kSampleRateText.
TEST(ExportDelivery, OutputRateOutsideTheRangeIsRefused) {
  DeliveryFixture& fx = fixture();
  OutputDescription description;
  description.path = fx.out / "x.wav";
  description.sample_rate = 192001;
  auto result = export_audio_output(*fx.f.engine, fx.view(), {}, description, std::nullopt, false,
                                    sync_core::cancel_token_new());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), invalid_text(kExportRateText));
  EXPECT_TRUE(fx.files().empty());
}

}  // namespace
}  // namespace merrow_engine
