/*
 * Runs the acceptance smoke into real folders and checks what it leaves there: the demo take, the
 * project bundle, the corrected mix, the melody and the JSON report. Most tests read two shared
 * runs that runs() makes on first use, one with six render threads and one with a single thread;
 * comparing the two shows that the output does not depend on the pool size. The second-run test
 * writes into the single-thread folder again, so the other tests rely on that attempt changing
 * nothing. The tests of failing runs use scratch folders of their own, one of them with a replaced
 * detector.
 */
#include "merrow-engine/api/acceptance.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "merrow-engine/api/demo_vocal.hpp"
#include "merrow-engine/api/pitch_analysis.hpp"
#include "merrow-engine/api/session_api.hpp"
#include "merrow-engine/document/project_files_lock.hpp"
#include "midi-core/smf_parse.hpp"
#include "pitch-core/contour/yin_detection.hpp"
#include "project-core/bundle/zip_archive.hpp"
#include "project-core/files/sha256.hpp"
#include "scratch-dir/scratch_dir.hpp"
#include "wav_probe.hpp"

namespace merrow_engine {
namespace {

namespace fs = std::filesystem;

// What one run left behind: the folder it wrote to, the returned report text or its error, and the
// lines it told its caller while running.
struct Run {
  fs::path folder;
  std::expected<std::string, EngineError> text;
  std::vector<std::string> notices;
};

Run run_into(const fs::path& folder, EngineSettings settings) {
  // The expected needs some state before the run has a result, so it starts as a cancelled error
  // that the next statement replaces. The Run must exist first because the callback appends to its
  // notices.
  Run run{folder, std::unexpected(EngineError::cancelled()), {}};
  run.text = acceptance_smoke_with(folder, std::move(settings), {},
                                   [&run](std::string_view line) { run.notices.emplace_back(line); });
  return run;
}

// Only the thread count differs from the defaults, so two runs made this way can differ in nothing
// else that the settings control.
EngineSettings pool_of(std::size_t threads) {
  EngineSettings settings = default_engine_settings();
  settings.render_parallelism = threads;
  return settings;
}

// Runs into fresh folders, made on first use and shared by the tests of one process: one
// with six render threads (its folder made with its parents), one with a single thread.
struct Runs {
  Runs() : dir("acceptance") {}
  const Run& six() {
    // A failed run is stored as well and is not tried again, because the optional is filled
    // whatever the text holds. That is why each test asserts that text has a value before it reads
    // files.
    if (!six_) {
      const fs::path folder = dir.path() / "missing" / "parents" / "out";
      six_.emplace(run_into(folder, pool_of(6)));
    }
    return *six_;
  }
  const Run& one() {
    if (!one_) {
      const fs::path folder = dir.path() / "one";
      one_.emplace(run_into(folder, pool_of(1)));
    }
    return *one_;
  }
  scratch_dir::ScratchDir dir;

 private:
  std::optional<Run> six_;
  std::optional<Run> one_;
};

Runs& runs() {
  // Built at the first call and kept until the program exits, so the scratch folder and both runs
  // outlast each single test, in whatever order the tests run.
  static Runs r;
  return r;
}

// The files of a folder, but for the one save lock of the run's bundle, which the save
// keeps by design; any other file (a temporary, a staged archive, another lock) shows.
std::set<std::string> folder_files(const fs::path& folder) {
  // canonical() throws when the folder does not exist, so this is called only after a run is known
  // to have made it. Just the file name of the lock path is compared with the folder's entries.
  const std::string bundle_lock = save_lock_path(fs::canonical(folder) / "acceptance.merrow").filename().string();
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name != bundle_lock) names.insert(name);
  }
  return names;
}

// A set, because directory_iterator gives its entries in no fixed order. Comparing whole sets
// catches an extra file as well as a missing one.
const std::set<std::string> kRunFiles = {"studio-singing-demo-v5.wav", "acceptance.merrow",
                                         "corrected.wav", "melody.mid", "report.json"};

std::string read_text(const fs::path& path) {
  const auto bytes = test_support::read_bytes(path);
  return {bytes.begin(), bytes.end()};
}

// JSON text without the spaces and line breaks between its tokens (a string keeps its own).
std::string without_whitespace(std::string_view text) {
  std::string out;
  bool in_string = false;
  bool escaped = false;
  // The escape flag keeps a quoted quote from ending the string. In "a\" b" the backslash sets
  // escaped, the quote after it only clears the flag, and the space is still inside the string and
  // is kept. Outside strings just spaces and newlines are dropped, so a tab there would remain and
  // show up as a difference.
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == ' ' || c == '\n') {
      continue;
    }
    out.push_back(c);
  }
  return out;
}

// The value of a number member of a compact JSON object.
std::uint64_t number_member(const std::string& json, std::string_view key) {
  // The marker has no space after the colon, so it matches compact JSON but not the pretty-printed
  // form. stoull stops at the first character that is not a digit: from "noteCount":12, it reads
  // 12.
  const std::string marker = "\"" + std::string(key) + "\":";
  const auto at = json.find(marker);
  // EXPECT does not leave the function, so a missing key is reported here and then gives 0 instead
  // of searching from npos.
  EXPECT_NE(at, std::string::npos) << key;
  return at == std::string::npos ? 0 : std::stoull(json.substr(at + marker.size()));
}

TEST(AcceptanceRun, WritesItsFilesAndTheReport) {
  Runs& r = runs();
  ASSERT_TRUE(r.six().text.has_value()) << r.six().text.error().display();
  const fs::path& out = r.six().folder;

  EXPECT_EQ(folder_files(out), kRunFiles);
  // The outputs are the user's to share: the mode a new file gets, not 0600.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // With a umask of 022 the expected mode is 0666 & ~022 = 0644. Masking st_mode with 07777 drops
  // the file type bits but keeps setuid, setgid and sticky, so those would show too.
  for (const char* name : {"acceptance.merrow", "corrected.wav", "melody.mid", "report.json"}) {
    struct stat st {};
    ASSERT_EQ(::stat((out / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << name;
  }

  // One line of compact JSON; the returned text holds the same, pretty-printed.
  const std::string report = read_text(out / "report.json");
  ASSERT_FALSE(report.empty());
  EXPECT_EQ(report.back(), '\n');
  // Takes off the final newline checked just above, so that any other newline left in the text
  // means the report is not one line.
  const std::string compact = report.substr(0, report.size() - 1);
  EXPECT_EQ(compact.find('\n'), std::string::npos);
  EXPECT_EQ(without_whitespace(compact), compact);  // no space between tokens (a fallback reason has its own)
  EXPECT_EQ(without_whitespace(*r.six().text), compact);
  EXPECT_NE(r.six().text->find("\n  \"schema\": "), std::string::npos);
  EXPECT_NE(r.six().text->back(), '\n');

  // Which detector ran depends on the machine, so the detector and the counts are read back from
  // the report. The expected report is then built from them and serialised, and comparing the
  // whole text catches extra, missing or reordered members. The counts would agree with themselves
  // there, which is why they get checks of their own at the end.
  const std::string detector = compact.find("\"detector\":\"swift-f0\"") != std::string::npos ? "swift-f0" : "yin";
  AcceptanceReport expected;
  expected.detector = detector;
  expected.note_count = number_member(compact, "noteCount");
  expected.rendered_frames = number_member(compact, "renderedFrames");
  expected.sample_rate = 44100;
  expected.outputs = {"studio-singing-demo-v5.wav", "acceptance.merrow", "corrected.wav",
                      "melody.mid", "report.json"};
  // A YIN run says so in exactly one line, and the report gives the same reason; a SwiftF0
  // run says nothing and its report's reason is null.
  if (detector == "yin") {
    ASSERT_EQ(r.six().notices.size(), 1u);
    const std::string& line = r.six().notices[0];
    constexpr std::string_view kHead = "Pitch detection: SwiftF0 is unavailable (";
    constexpr std::string_view kTail = "); using YIN.";
    ASSERT_TRUE(line.starts_with(kHead)) << line;
    ASSERT_TRUE(line.ends_with(kTail)) << line;
    // The reason is what stands between the head and the tail. Without a YIN run detector_fallback
    // stays unset, which the serialiser writes as null.
    expected.detector_fallback = line.substr(kHead.size(), line.size() - kHead.size() - kTail.size());
    EXPECT_FALSE(expected.detector_fallback->empty());
  } else {
    EXPECT_TRUE(r.six().notices.empty());
    EXPECT_NE(compact.find("\"detectorFallback\":null"), std::string::npos) << compact;
  }
  EXPECT_EQ(compact, *acceptance_report_json(expected, false));
  EXPECT_GT(expected.note_count, 0u);
  // The mix runs to the end of the harmony voice, 749 frames after the take's.
  EXPECT_EQ(expected.rendered_frames, kDemoVocalFrames + 749);
}

// Compares with literal text, because the test above builds its expectation with the same
// serialiser and would not notice a changed key, order or indent. The flag selects the form: false
// gives one line, true gives two-space indentation. Both the null and the string form of the
// fallback are covered.
TEST(AcceptanceRun, ReportKeysAndFormsAreFixed) {
  AcceptanceReport report;
  report.detector = "yin";
  report.note_count = 3;
  report.rendered_frames = 10;
  report.sample_rate = 44100;
  report.outputs = {"d.wav", "b"};
  EXPECT_EQ(*acceptance_report_json(report, false),
            R"({"schema":"merrow.acceptance-smoke.v1","product":"merrow","version":"0.1.0",)"
            R"("detector":"yin","detectorFallback":null,"noteCount":3,"renderedFrames":10,)"
            R"("sampleRateHz":44100,"outputs":["d.wav","b"]})");
  report.detector_fallback = "no ONNX Runtime library was found";
  EXPECT_EQ(*acceptance_report_json(report, true),
            "{\n  \"schema\": \"merrow.acceptance-smoke.v1\",\n  \"product\": \"merrow\",\n"
            "  \"version\": \"0.1.0\",\n  \"detector\": \"yin\",\n"
            "  \"detectorFallback\": \"no ONNX Runtime library was found\",\n  \"noteCount\": 3,\n"
            "  \"renderedFrames\": 10,\n  \"sampleRateHz\": 44100,\n  \"outputs\": [\n"
            "    \"d.wav\",\n    \"b\"\n  ]\n}");
}

TEST(AcceptanceRun, CorrectedAudioIsTheWholeMixAndRepeatsExactly) {
  Runs& r = runs();
  ASSERT_TRUE(r.six().text.has_value()) << r.six().text.error().display();
  ASSERT_TRUE(r.one().text.has_value()) << r.one().text.error().display();
  const std::string report = read_text(r.six().folder / "report.json");

  const auto bytes = test_support::read_bytes(r.six().folder / "corrected.wav");
  const auto wav = test_support::probe_wav(bytes);
  ASSERT_TRUE(wav.has_value());
  EXPECT_EQ(wav->format, 1);
  EXPECT_EQ(wav->channels, 2);
  EXPECT_EQ(wav->bits, 24);
  EXPECT_EQ(wav->rate, 44100u);
  EXPECT_EQ(wav->frames(), number_member(report, "renderedFrames"));
  std::int32_t peak = 0;
  // Samples are interleaved, so two channels give frames * 2 values. The absolute value of a
  // 24-bit sample always fits an int32.
  for (std::size_t i = 0; i < wav->frames() * 2; ++i) peak = std::max(peak, std::abs(wav->int24(i)));
  // (1 << 23) / 20 is 419430, a twentieth of full scale or about -26 dBFS.
  EXPECT_GT(peak, (1 << 23) / 20) << "corrected.wav is (nearly) silent";
  // The demo has no offset; neither has the mix (the harmony voice once added -63 dBFS).
  for (std::size_t channel = 0; channel < 2; ++channel) {
    // The mean is taken per channel, so opposite offsets in left and right cannot cancel out. -90
    // dB is about 0.0000316 of full scale, some 265 steps of a 24-bit sample. The added 1e-30
    // keeps log10 away from zero: a mean of exactly 0 gives -600 dB and passes.
    double sum = 0.0;
    for (std::size_t i = 0; i < wav->frames(); ++i) sum += wav->int24(i * 2 + channel);
    const double mean = sum / static_cast<double>(wav->frames()) / double(1 << 23);
    EXPECT_LT(20.0 * std::log10(std::abs(mean) + 1e-30), -90.0) << "channel " << channel << ": " << mean;
  }

  // Another run, another pool size, the same bytes.
  EXPECT_EQ(bytes, test_support::read_bytes(r.one().folder / "corrected.wav"));
  EXPECT_EQ(test_support::read_bytes(r.six().folder / "melody.mid"), test_support::read_bytes(r.one().folder / "melody.mid"));
  // The report lists bare file names and no folder, so runs into two different folders can still
  // give identical text.
  EXPECT_EQ(read_text(r.one().folder / "report.json"), report);
}

TEST(AcceptanceRun, MelodyHoldsTheLeadAndTheHarmonyVoice) {
  Runs& r = runs();
  ASSERT_TRUE(r.six().text.has_value()) << r.six().text.error().display();
  const auto bytes = test_support::read_bytes(r.six().folder / "melody.mid");
  // 14 bytes are the whole MIDI header chunk, so the two format bytes can be read without running
  // past the end.
  ASSERT_GE(bytes.size(), 14u);
  EXPECT_EQ(bytes[8], 0);
  EXPECT_EQ(bytes[9], 1);  // format 1
  auto midi = midi_core::parse_smf(bytes);
  ASSERT_TRUE(midi.has_value());

  std::vector<std::string> named;
  for (const auto& track : midi->tracks) {
    if (track.notes.empty()) continue;
    named.push_back(track.name.value_or("<none>"));
    for (const auto& note : track.notes) EXPECT_EQ(note.velocity, 96);
  }
  // \xC2\xB7 is the middle dot in UTF-8. A hex escape takes in every hex digit that follows, so
  // the space after it is what ends it.
  EXPECT_EQ(named, (std::vector<std::string>{"Lead Vocal \xC2\xB7 Starlight Take",
                                             "Lead Vocal \xC2\xB7 Starlight Take \xC2\xB7 Harmony 1"}));
  const std::uint64_t frames = number_member(read_text(r.six().folder / "report.json"), "renderedFrames");
  // The melody must end where the mix ends. At 500000 microseconds and 960 ticks per quarter a
  // second is 1920 ticks, so 44100 frames come to 1920 ticks.
  auto end = midi_core::frames_to_ticks(midi->tempo, 0, frames, 44100);
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(midi->length_ticks, *end);
  EXPECT_EQ(midi->tempo.ticks_per_quarter, 960);
  ASSERT_EQ(midi->tempo.segments.size(), 1u);
  EXPECT_EQ(midi->tempo.segments[0].tempo, 500000u);
}

TEST(AcceptanceRun, BundleHoldsTheProjectOfTheDemoTake) {
  Runs& r = runs();
  ASSERT_TRUE(r.six().text.has_value()) << r.six().text.error().display();
  const fs::path bundle = r.six().folder / "acceptance.merrow";
  const auto bytes = test_support::read_bytes(bundle);
  project_core::MemoryZipSource source(bytes);
  auto reader = project_core::ZipReader::open(source);
  ASSERT_TRUE(reader.has_value());
  std::vector<std::string> entries;
  std::string project_json;
  while (true) {
    auto entry = reader->next_entry();
    ASSERT_TRUE(entry.has_value());
    // An entry call that succeeds but holds no entry marks the end of the archive; a damaged
    // archive gives an error and fails the assertion before it.
    if (!*entry) break;
    entries.push_back((*entry)->name);
    if ((*entry)->name == "project.json") {
      auto at = reader->open_entry(**entry);
      ASSERT_TRUE(at.has_value());
      auto data = reader->read_entry(**entry, *at, 1 << 24);
      ASSERT_TRUE(data.has_value());
      project_json.assign(data->begin(), data->end());
    }
  }
  // Must be an ASSERT, as the lines below index three entries. The order is part of the check:
  // manifest first, project second, analysis last.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], "manifest.json");
  EXPECT_EQ(entries[1], "project.json");
  EXPECT_TRUE(entries[2].starts_with("analysis/") && entries[2].ends_with(".json")) << entries[2];

  // A second, independent zip reader has to accept the bundle too, so the check does not rest on
  // the project's own ZipReader alone.
  const std::string test = "unzip -tq '" + bundle.string() + "' > /dev/null 2>&1";
  EXPECT_EQ(std::system(test.c_str()), 0) << "unzip -t refused the bundle (is unzip installed?)";

  const fs::path demo = r.six().folder / kDemoVocalFileName;
  // The digest is computed afresh from the demo file on disk, then looked for in the raw project
  // JSON and in the reopened session. Saving and loading must therefore both keep the asset's
  // identity.
  const std::string digest = project_core::sha256_hex(test_support::read_bytes(demo));
  EXPECT_NE(project_json.find(digest), std::string::npos);
  EXPECT_NE(project_json.find(std::to_string(fs::file_size(demo))), std::string::npos);
  auto opened = open_project_session(bundle);
  ASSERT_TRUE(opened.has_value());
  const Project& project = *session_view(*opened).status.project;
  ASSERT_EQ(project.assets.size(), 1u);
  EXPECT_EQ(project.assets[0].path, demo);
  EXPECT_EQ(project.assets[0].fingerprint.encoded_bytes, fs::file_size(demo));
  EXPECT_EQ(project.assets[0].fingerprint.sha256, digest);
  EXPECT_EQ(project.name, "Merrow Acceptance Take");
}

// A second run into the same folder reuses the demo file and replaces nothing the first
// one wrote: it stops at the project bundle, which the run may not overwrite.
TEST(AcceptanceRun, SecondRunIntoTheSameFolderReplacesNothing) {
  Runs& r = runs();
  ASSERT_TRUE(r.one().text.has_value()) << r.one().text.error().display();
  const fs::path& out = r.one().folder;
  // The demo file has to stay first, since names[0] is the file whose inode is compared below.
  const char* const names[] = {"studio-singing-demo-v5.wav", "acceptance.merrow", "corrected.wav",
                               "melody.mid", "report.json"};
  std::vector<std::vector<std::uint8_t>> before;
  for (const char* name : names) before.push_back(test_support::read_bytes(out / name));
  struct stat demo_before {};
  ASSERT_EQ(::stat((out / names[0]).c_str(), &demo_before), 0);
  EXPECT_GT(demo_before.st_size, 2000000);

  auto again = acceptance_smoke_with(out, pool_of(2));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, EngineErrorKind::Project);
  EXPECT_NE(again.error().display().find("acceptance.merrow"), std::string::npos) << again.error().display();

  struct stat demo_after {};
  ASSERT_EQ(::stat((out / names[0]).c_str(), &demo_after), 0);
  // Equal bytes alone would not tell a kept file from one written anew and renamed into place; the
  // inode does.
  EXPECT_EQ(demo_after.st_ino, demo_before.st_ino);  // reused, not written again
  for (std::size_t i = 0; i < std::size(names); ++i) EXPECT_EQ(test_support::read_bytes(out / names[i]), before[i]) << names[i];
  // The refused run may leave no temporary file or staged archive behind either.
  EXPECT_EQ(folder_files(out), kRunFiles);
}

// Hears nothing: the detector runs YIN on silence of the same length.
class DeafDetector final : public PitchDetector {
 public:
  DetectorKind kind() const noexcept override { return DetectorKind::Yin; }
  std::expected<pitch_core::PitchTrack, pitch_core::PitchAnalysisError> detect(
      const pcm_core::AudioBuffer& audio, const pitch_core::PitchDetectionSettings& settings,
      const sync_core::CancelToken& cancel, const pitch_core::PitchProgress& progress) override {
    // The audio comes in as const, so a copy is silenced; its rate, layout and length stay the
    // same. YIN then returns an ordinary track without notes instead of an error, which takes the
    // run on to its check for zero notes.
    pcm_core::AudioBuffer silence = audio;
    std::fill(silence.samples.begin(), silence.samples.end(), 0.0f);
    return pitch_core::run_yin_detection(silence, settings, cancel, progress);
  }
};

TEST(AcceptanceRun, NoNotesEndsTheRunBeforeTheProjectIsSaved) {
  scratch_dir::ScratchDir dir("acceptance-deaf");
  EngineHooks hooks;
  // Answering false makes the run choose YIN on each machine, whether or not ONNX Runtime is
  // installed, so the notice text can be compared exactly.
  hooks.onnx_runtime_found = [] { return false; };
  hooks.build_detector = [](DetectorKind) -> std::expected<std::shared_ptr<PitchDetector>, EngineError> {
    return std::make_shared<DeafDetector>();
  };
  std::vector<std::string> notices;
  auto run = acceptance_smoke_with(dir.path(), default_engine_settings(), hooks,
                                   [&](std::string_view line) { notices.emplace_back(line); });
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().display(), "invalid input: acceptance smoke detected zero vocal notes");
  // The fall-back is told as it happens, before a later step fails.
  EXPECT_EQ(notices, std::vector<std::string>{"Pitch detection: SwiftF0 is unavailable (no ONNX "
                                              "Runtime library was found); using YIN."});
  // The two files pin the order of the steps: the demo is written before detection, the bundle
  // only after notes were found.
  EXPECT_TRUE(fs::exists(dir.path() / kDemoVocalFileName));
  EXPECT_FALSE(fs::exists(dir.path() / "acceptance.merrow"));
}

TEST(AcceptanceRun, AnOutputFolderThatCannotBeMadeIsAnIoError) {
  scratch_dir::ScratchDir dir("acceptance-io");
  const fs::path file = dir.path() / "file";
  { std::ofstream(file) << "x"; }
  // The parent of the requested folder is a regular file, so creating the folder fails whatever
  // rights the test has, even for root, which permission bits would not stop.
  auto run = acceptance_smoke_with(file / "out", default_engine_settings());
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().kind, EngineErrorKind::Io);
}

}  // namespace
}  // namespace merrow_engine
