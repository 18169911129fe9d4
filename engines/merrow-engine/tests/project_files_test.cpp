// Saving and opening project bundles: destination checks, the save lock, the change check,
// the read-back before publishing, version-one documents and the open-time checks.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "merrow-engine/document/project_files.hpp"
#include "merrow-engine/document/project_files_lock.hpp"
#include "project-core/files/atomic_output.hpp"
#include "project-core/files/sha256.hpp"
#include "project_files_support.hpp"

namespace merrow_engine {
namespace {

// Sixty-four characters is the length of a SHA-256 in hex, so the value has the right shape
// without being the hash of a real file. The tests save and open projects whose media under /media
// they do not create, so a digest that matches no media is enough here.
const std::string kDigest(64, 'a');

// Each call draws a fresh id, so two assets from here differ even when given the same path. A test
// that compares a reopened project must keep the asset or project it saved and not build another
// one.
AudioAsset make_asset(std::filesystem::path path) {
  AudioAsset asset;
  asset.id = new_asset_id();
  asset.path = std::move(path);
  asset.fingerprint = {4096, kDigest};
  asset.sample_rate = 16000;
  asset.channels = 1;
  asset.source_frames = 1000;
  return asset;
}

// An analysis that passes the asset check: equal rates, so source and analysis positions
// coincide, and one note inside the source.
AnalysisResult make_analysis(const AudioAsset& asset) {
  AnalysisResult a;
  a.asset = asset.id;
  a.fingerprint = asset.fingerprint;
  a.pitch.detector = pitch_core::DetectorId::Yin;
  a.pitch.source_rate = asset.sample_rate;
  a.pitch.analysis_rate = asset.sample_rate;
  a.pitch.source_frames = asset.source_frames;
  a.pitch.analysis_hop = 256;
  // Four frames at a hop of 256 sit at 0, 256, 512 and 768, below the asset's 1000 source frames.
  // A fifth would land on 1024, past the end, so raise source_frames in make_asset before adding
  // frames.
  for (std::uint64_t i = 0; i < 4; ++i) {
    pitch_core::PitchFrame f;
    f.analysis_position = i * 256;
    f.source_position = i * 256;
    f.raw_pitch_hz = 220.0;
    f.raw_confidence = 0.9f;
    f.confidence = 0.9f;
    f.pitch = 220.0f;
    f.level_dbfs = -20.0f;
    a.pitch.frames.push_back(f);
  }
  a.notes.rate = asset.sample_rate;
  a.notes.source_frames = asset.source_frames;
  pitch_core::Note note;
  note.id = pitch_core::NoteId{1};
  note.range = {0, 500};
  note.center = 220.0f;
  note.confidence = 0.8f;
  a.notes.notes.push_back(note);
  // The one note has id 1, so the next free id is 2. Adding notes above means moving this on as
  // well.
  a.notes.next_id = 2;
  return a;
}

// Ids are new on each call, so two projects from here do not compare equal. The render and export
// rate of 48000 differs from the asset's 16000 on purpose of being separate values: a mix-up
// between them would show when the reopened project is compared.
Project make_project() {
  Project p;
  p.id = new_uuid();
  p.name = "Song";
  p.render = new_render_settings(48000);
  p.export_settings = new_export_settings(48000);
  p.assets.push_back(make_asset("/media/take-one.wav"));
  Track track;
  track.id = new_track_id();
  track.name = "Lead";
  // The clip is built from p.assets[0], so the asset has to be pushed before this line.
  track.clips.push_back(new_clip(p.assets[0], "Verse", 0));
  p.tracks.push_back(track);
  return p;
}

// The analysis copies its id and fingerprint from the project's own asset and is stored under that
// same id. Opening compares these with the project, and the Refusals test breaks each link in
// turn.
DocumentState state_with_analysis(const Project& project) {
  DocumentState state = new_document_state(project);
  state.analyses.emplace(project.assets[0].id,
                         std::make_shared<const AnalysisResult>(make_analysis(project.assets[0])));
  return state;
}

// Hashes the bytes on disk, separately from the save or open under test, so the hash they report
// is checked against the file that was really left there.
std::string sha_of_file(const std::filesystem::path& path) {
  return project_core::sha256_hex(test_support::read_file(path));
}

// A set makes the result independent of the order in which the directory is listed. Names starting
// with a dot are included, which is what lets the tests notice lock files and temporaries;
// subdirectories are named but not entered.
std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

std::string error_text(const ProjectError& e) { return e.display(); }

// Writes a bundle whose "project.json" is `document` (any schema the profile allows).
void store_raw_bundle(const std::filesystem::path& path, const nlohmann::ordered_json& document,
                      std::vector<project_core::AssetInput> assets = {}, std::uint32_t schema = 2) {
  // Goes straight to the bundle store and not through write_project_bundle, so a test can store
  // documents that disagree with their entries. A failed assertion here leaves just this helper;
  // the calling test carries on and fails later at its open.
  project_core::BundleProfile profile = project_core::project_bundle_profile();
  profile.schema_current = schema;
  // Keeps the minimum from rising above the current version. With schema 1 both become at most 1;
  // with schema 2 a lower minimum stays as it was.
  profile.schema_minimum = std::min(profile.schema_minimum, schema);
  auto stored = project_core::store_project_bundle(profile, path, document, std::move(assets));
  ASSERT_TRUE(stored) << stored.error().display();
}

// ASSERT macros need a void function, so a failure is recorded with EXPECT and value_or supplies
// an empty object. That way the parse below still has valid text and does not read a missing
// value.
nlohmann::ordered_json document_json(const DocumentState& state, std::uint64_t revision) {
  auto text = document_state_to_json(state, revision);
  EXPECT_TRUE(text);
  return nlohmann::ordered_json::parse(text.value_or("{}"));
}

// ---- Saving ----

TEST(WriteProjectBundle, SavedBundleReopensWithItsAnalyses) {
  test_support::Scratch dir;
  const Project project = make_project();
  const DocumentState state = state_with_analysis(project);

  // The destination has no extension, so this also covers the added one: saved->path below is the
  // name really written, and later steps must use it and not the name that was asked for.
  auto saved = write_project_bundle(state, 41, dir / "song", std::nullopt, false);
  ASSERT_TRUE(saved) << error_text(saved.error());
  EXPECT_EQ(saved->path, dir / "song.merrow");
  EXPECT_EQ(saved->revision, 41u);
  EXPECT_EQ(saved->sha256, sha_of_file(dir / "song.merrow"));
  // Only the bundle and the lock file remain: no staged or temporary file.
  EXPECT_EQ(names_in(dir.path()),
            (std::set<std::string>{"song.merrow", save_lock_path(saved->path).filename().string()}));

  auto opened = open_project_document(saved->path, ProjectRules{});
  ASSERT_TRUE(opened) << error_text(opened.error());
  EXPECT_EQ(opened->saved, *saved);
  EXPECT_FALSE(opened->recovery);
  ASSERT_TRUE(opened->state.project);
  EXPECT_EQ(*opened->state.project, project);
  // This must be an ASSERT, since the next line dereferences begin(), which is not allowed on an
  // empty map.
  ASSERT_EQ(opened->state.analyses.size(), 1u);
  const auto& [id, analysis] = *opened->state.analyses.begin();
  EXPECT_EQ(id, project.assets[0].id);
  // Both sides are dereferenced because the map holds shared pointers. Comparing the pointers
  // would compare addresses, which differ after a reload even when the analyses are equal.
  EXPECT_EQ(*analysis, *state.analyses.begin()->second);
}

TEST(WriteProjectBundle, SavedBundlePassesUnzipTest) {
  // The shell returns non-zero when the command is not found, and the test is then skipped, so a
  // machine without unzip does not report a failure.
  if (std::system("command -v unzip >/dev/null 2>&1") != 0) GTEST_SKIP() << "unzip is not installed";
  test_support::Scratch dir;
  auto saved = write_project_bundle(state_with_analysis(make_project()), 1, dir / "a.merrow", std::nullopt, false);
  ASSERT_TRUE(saved) << error_text(saved.error());
  // With -t unzip reads each entry and checks its CRC without extracting, and exits with 0 when it
  // finds no error. This checks the archive with a reader other than the project's own. The single
  // quotes keep a path with spaces in one piece.
  const std::string command = "unzip -tqq '" + saved->path.string() + "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST(WriteProjectBundle, DestinationExtension) {
  test_support::Scratch dir;
  const DocumentState state = new_document_state(make_project());
  struct Case {
    const char* given;
    const char* written;
  };
  // The extension is matched without regard to case and kept as typed, while another extension is
  // replaced. Only the last one counts, so "two.tar.gz" becomes "two.tar.merrow". For
  // std::filesystem a leading dot starts a name and not an extension, so ".hidden" has none and
  // gains one.
  for (const Case& c : {Case{"plain", "plain.merrow"}, Case{"upper.MERROW", "upper.MERROW"},
                        Case{"mixed.MeRrOw", "mixed.MeRrOw"}, Case{"other.json", "other.merrow"},
                        Case{"two.tar.gz", "two.tar.merrow"}, Case{".hidden", ".hidden.merrow"}}) {
    auto saved = write_project_bundle(state, 1, dir / c.given, std::nullopt, false);
    ASSERT_TRUE(saved) << c.given << ": " << error_text(saved.error());
    EXPECT_EQ(saved->path, dir / c.written) << c.given;
  }
  // A relative destination is made absolute against the current directory.
  const auto previous = std::filesystem::current_path();
  // The current directory belongs to the whole process, so it is put back before the assertion
  // below, which could leave the test early and strand later tests in the scratch directory.
  std::filesystem::current_path(dir.path());
  auto relative = write_project_bundle(state, 1, "here", std::nullopt, false);
  std::filesystem::current_path(previous);
  ASSERT_TRUE(relative) << error_text(relative.error());
  EXPECT_EQ(relative->path, dir / "here.merrow");
}

TEST(WriteProjectBundle, RefusedDestinationsStayUntouched) {
  test_support::Scratch dir;
  Project project = make_project();
  // The asset's path carries the project extension, so the extension rule leaves the name alone
  // and the check against the project's own media has to do the refusing.
  project.assets[0].path = dir / "take.merrow";  // an asset that looks like a project
  test_support::write_file(dir / "take.merrow", std::string_view("original audio"));
  Clip guided = project.tracks[0].clips[0];
  ReferenceTrack guide;
  guide.source = MidiReference{dir / "tune.merrow", std::nullopt, {10, kDigest}};
  guided.reference = guide;
  project.tracks[0].clips.push_back(guided);
  test_support::write_file(dir / "tune.merrow", std::string_view("original midi"));
  test_support::write_file(dir / "target.merrow", std::string_view("linked file"));
  std::filesystem::create_symlink(dir / "target.merrow", dir / "link.merrow");
  std::filesystem::create_directory(dir / "folder.merrow");
  const DocumentState state = new_document_state(project);

  struct Case {
    const char* name;
    std::filesystem::path destination;
    bool skip_change_check;
    std::string text;
  };
  // Destinations that exist are tried with the change check skipped, so the refusal comes from the
  // destination checks themselves. "tune.MERROW" names a new file where the file system tells case
  // apart, so that save goes through and must leave "tune.merrow" alone. A path ending in a slash
  // has an empty file name.
  const std::vector<Case> cases = {
      {"asset path", dir / "take.merrow", true,
       "invalid project: project output would replace an original audio asset"},
      // Without extension the name gains one and then equals the asset's path.
      {"asset path after extension", dir / "take", true,
       "invalid project: project output would replace an original audio asset"},
      {"MIDI reference path", dir / "tune.MERROW", false, "<no error>"},  // differs in case
      {"MIDI reference path exactly", dir / "tune.merrow", true,
       "invalid project: project output would replace an original MIDI reference"},
      {"symbolic link", dir / "link.merrow", true,
       "invalid project: project destination must be a regular file"},
      {"directory", dir / "folder.merrow", true,
       "invalid project: project destination must be a regular file"},
      {"no file name", dir.path() / "", false, "invalid project: project destination needs a file name"},
      {"dot-dot", dir / "..", false, "invalid project: project destination needs a file name"},
      {"missing directory", dir / "absent" / "x.merrow", false, std::strerror(ENOENT)},
  };
  for (const Case& c : cases) {
    auto saved = write_project_bundle(state, 1, c.destination, std::nullopt, c.skip_change_check);
    // Turning success into "<no error>" lets one comparison serve both outcomes, so a case that
    // unexpectedly saves is reported by name along with the text it should have given.
    EXPECT_EQ(saved ? std::string("<no error>") : error_text(saved.error()), c.text) << c.name;
  }
  const auto text_of = [](const std::filesystem::path& p) {
    const auto bytes = test_support::read_file(p);
    return std::string(bytes.begin(), bytes.end());
  };
  EXPECT_EQ(text_of(dir / "take.merrow"), "original audio");
  EXPECT_EQ(text_of(dir / "tune.merrow"), "original midi");
  // The link's target is read as well as the link: a save that followed the link would change this
  // file, and one that renamed over it would fail the is_symlink check below, which looks at the
  // link itself.
  EXPECT_EQ(text_of(dir / "target.merrow"), "linked file");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.merrow"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "folder.merrow"));
}

// The check compares the destination with the SavedFile from the last open or save. Each
// successful write returns a new record, and the next plain save has to pass that one on; an older
// record counts as a changed file.
TEST(WriteProjectBundle, ChangeCheckAgainstOpenedFile) {
  test_support::Scratch dir;
  const DocumentState state = new_document_state(make_project());
  const auto dest = dir / "song.merrow";
  auto first = write_project_bundle(state, 1, dest, std::nullopt, false);
  ASSERT_TRUE(first) << error_text(first.error());
  const std::string changed_text = "project file at " + dest.string() + " changed after it was opened";

  // The file that was opened (or last saved), unchanged: a plain save passes.
  auto second = write_project_bundle(state, 2, dest, *first, false);
  ASSERT_TRUE(second) << error_text(second.error());
  EXPECT_EQ(second->revision, 2u);

  struct Case {
    const char* name;
    std::optional<SavedFile> opened;
    bool skip;
    std::string text;
  };
  SavedFile stale = *second;
  // The record of the first save plays the part of an outdated one. Should both saves give the
  // same bytes, the old hash would still match, so another text is used to keep the case a
  // mismatch.
  stale.sha256 = first->sha256 == second->sha256 ? std::string(64, '0') : first->sha256;
  SavedFile elsewhere = *second;
  // Path and hash are both part of the check: here the hash is that of the destination as it
  // stands, and the save is still refused because the record belongs to another file.
  elsewhere.path = dir / "other.merrow";
  const std::vector<Case> refused = {
      {"never opened", std::nullopt, false, changed_text},
      {"changed since opened", stale, false, changed_text},
      {"opened another file", elsewhere, false, changed_text},
  };
  for (const Case& c : refused) {
    // Read afresh for each case, so every refusal is shown to leave the bytes as they were just
    // before it.
    const auto before = test_support::read_file(dest);
    auto saved = write_project_bundle(state, 9, dest, c.opened, c.skip);
    ASSERT_FALSE(saved) << c.name;
    EXPECT_EQ(saved.error().kind, ProjectErrorKind::FileChanged) << c.name;
    EXPECT_EQ(error_text(saved.error()), c.text) << c.name;
    EXPECT_EQ(test_support::read_file(dest), before) << c.name;
  }
  // Skipping the check (a destination just chosen in the dialog) replaces it.
  auto skipped = write_project_bundle(state, 3, dest, stale, true);
  ASSERT_TRUE(skipped) << error_text(skipped.error());

  // The opened file was removed: a plain save is refused, a chosen destination is not.
  std::filesystem::remove(dest);
  auto removed = write_project_bundle(state, 4, dest, *skipped, false);
  ASSERT_FALSE(removed);
  EXPECT_EQ(error_text(removed.error()), changed_text);
  EXPECT_FALSE(std::filesystem::exists(dest));
  EXPECT_TRUE(write_project_bundle(state, 4, dest, *skipped, true));
  // Another program rewrote the file after it was opened.
  auto reopened = open_project_document(dest, ProjectRules{});
  ASSERT_TRUE(reopened) << error_text(reopened.error());
  auto bytes = test_support::read_file(dest);
  // One extra byte at the end is enough, because the hash covers the whole file and not just the
  // entries of the archive. The record from the open above then no longer matches.
  bytes.push_back(0);
  test_support::write_file(dest, bytes);
  auto after_edit = write_project_bundle(state, 5, dest, reopened->saved, false);
  ASSERT_FALSE(after_edit);
  EXPECT_EQ(error_text(after_edit.error()), changed_text);
  EXPECT_EQ(test_support::read_file(dest), bytes);
}

TEST(WriteProjectBundle, SecondSaveWhileLockedFailsAtOnce) {
  test_support::Scratch dir;
  const DocumentState state = new_document_state(make_project());
  const auto dest = dir / "song.merrow";
  auto first = write_project_bundle(state, 1, dest, std::nullopt, false);
  ASSERT_TRUE(first);
  const auto before = test_support::read_file(dest);

  // Held until the test ends. The save below runs in the same process and is still refused, so the
  // lock is not one that its own process can take a second time.
  auto held = lock_save_destination(dest);
  ASSERT_TRUE(held);
  // Passes the current record, so the change check has no reason to refuse and the error can be
  // put down to the lock. A save that waited for the lock would hang here, since nothing releases
  // it.
  auto blocked = write_project_bundle(state, 2, dest, *first, false);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind, ProjectErrorKind::Io);
  EXPECT_EQ(error_text(blocked.error()), std::strerror(EWOULDBLOCK));
  EXPECT_EQ(test_support::read_file(dest), before);
}

// A writer of `destination` that dies mid-write: its temporary stays, tagged and unheld.
void abandon_output(const std::filesystem::path& destination) {
  // A real process is needed because the temporary has to lose its holder without its destructor
  // running. The child reports through its exit status alone and makes no gtest assertions, since
  // a failure recorded in the child would be lost to the parent.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto out = project_core::create_atomic_output(destination, true, project_core::OutputAccess::Shared);
    const bool wrote = out && out->write_all(std::string_view("PK half a project"));
    std::_Exit(wrote ? 0 : 1);  // no destructor runs, as under kill -9
  }
  int status = 0;
  // Waiting for the child means it is gone when this helper returns, so the temporary is already
  // unheld when the caller goes on to open or save.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Picks out names such as ".output-x.part". The staged archive has a different name, starting with
// ".merrow-", so the test checks for it separately.
std::set<std::string> temporaries_in(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const std::string& name : names_in(dir)) {
    if (name.starts_with(".output-") && name.ends_with(".part")) names.insert(name);
  }
  return names;
}

TEST(WriteProjectBundle, LeftoversOfKilledSavesGoWithTheNextOpenOrSave) {
  test_support::Scratch dir;
  const DocumentState state = new_document_state(make_project());
  auto saved = write_project_bundle(state, 1, dir / "song.merrow", std::nullopt, false);
  ASSERT_TRUE(saved) << error_text(saved.error());
  const std::filesystem::path dest = saved->path;
  const std::set<std::string> asked = {"song.merrow", save_lock_path(dest).filename().string()};
  ASSERT_EQ(names_in(dir.path()), asked);
  // The archive a save stages beside the destination before its rename.
  const std::string& path_bytes = dest.native();
  // The name holds the hash of the destination's path bytes, so two projects in one folder stage
  // under different names. The test rebuilds the name by hand: a change to the naming in the save
  // has to be made here too, or the leftovers planted below would not be the ones it looks for.
  const std::filesystem::path staged =
      dir / (".merrow-" +
             project_core::sha256_hex(std::span<const std::uint8_t>(
                 reinterpret_cast<const std::uint8_t*>(path_bytes.data()), path_bytes.size())) +
             ".saving.merrow");

  // A save in progress elsewhere: its temporary is held and must survive everything below.
  auto live = project_core::create_atomic_output(staged, true, project_core::OutputAccess::Shared);
  ASSERT_TRUE(live);
  abandon_output(dir / "other.merrow");  // another project's, in the same folder
  std::set<std::string> stay = temporaries_in(dir.path());
  // One is held by the live writer and one belongs to other.merrow. This set is the yardstick for
  // both steps below.
  ASSERT_EQ(stay.size(), 2u);

  struct Step {
    const char* name;
    bool (*run)(const DocumentState&, const std::filesystem::path&);
  };
  const Step steps[] = {
      {"open", [](const DocumentState&, const std::filesystem::path& p) {
         return open_project_document(p, ProjectRules{}).has_value();
       }},
      {"save", [](const DocumentState& st, const std::filesystem::path& p) {
         // Opens first because a plain save needs the record of the file as it now stands.
         auto opened = open_project_document(p, ProjectRules{});
         return opened && write_project_bundle(st, 2, p, opened->saved, false).has_value();
       }},
  };
  for (const Step& step : steps) {
    abandon_output(staged);  // killed while writing the archive
    abandon_output(dest);    // killed while writing the destination itself
    // Gives the second kind of leftover, a complete staged archive under its final staging name.
    // copy_file refuses to overwrite, so it relies on the name being free at this point.
    if (std::string(step.name) == "open") std::filesystem::copy_file(dest, staged);  // killed before the rename
    // The two that must stay plus the two just abandoned. Without this check the step could pass
    // with nothing to clean up.
    ASSERT_EQ(temporaries_in(dir.path()).size(), 4u) << step.name;

    ASSERT_TRUE(step.run(state, dest)) << step.name;
    EXPECT_EQ(temporaries_in(dir.path()), stay)
        << step.name << ": only the live writer's and another project's temporaries stay";
    EXPECT_FALSE(std::filesystem::exists(staged)) << step.name;
  }

  // The live save ends; the folder holds what the user asked for and another project's
  // leftover, which its own next open or save removes.
  { const project_core::AtomicOutputFile ended = std::move(*live); }
  EXPECT_TRUE(open_project_document(dest, ProjectRules{}));
  // The count of 1 shows that the other project's leftover had survived all the opens and saves of
  // song.merrow, and that it can be removed once its own destination is named.
  EXPECT_EQ(project_core::remove_abandoned_outputs(dir / "other.merrow"), 1u);
  EXPECT_EQ(names_in(dir.path()), asked);
}

TEST(WriteProjectBundle, SavedProjectTakesTheUsualModeUnderTheUmask) {
  test_support::Scratch dir;
  const DocumentState state = new_document_state(make_project());
  // The modes expected from 0666 are 0644 for 022, 0600 for 077 and 0660 for 007.
  for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{007}}) {
    // The umask applies to the whole process, so the old one is restored straight after the save
    // and before the assertions, which could return early.
    const mode_t old = ::umask(mask);
    // The number is written in decimal, so 022 gives "song-18.merrow". The names differ for each
    // mask, so each save creates its file and lock anew and does not meet one with an earlier
    // mode.
    const auto name = "song-" + std::to_string(mask) + ".merrow";
    auto saved = write_project_bundle(state, 1, dir / name, std::nullopt, false);
    ::umask(old);
    ASSERT_TRUE(saved) << error_text(saved.error());
    struct stat st {};
    ASSERT_EQ(::stat(saved->path.c_str(), &st), 0);
    // The mask 07777 drops the file type bits that st_mode also carries and leaves the permissions
    // with the setuid, setgid and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << name;
    ASSERT_EQ(::stat(save_lock_path(saved->path).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << "the lock file is made 0666 before the umask";
  }
}

TEST(WriteProjectBundle, FailuresLeaveDestinationAsItWas) {
  test_support::Scratch dir;
  const auto dest = dir / "song.merrow";
  const DocumentState good = new_document_state(make_project());
  auto first = write_project_bundle(good, 1, dest, std::nullopt, false);
  ASSERT_TRUE(first);
  const auto before = test_support::read_file(dest);
  // Taken after the first save, so the lock file is already in the list and a name added later is
  // a leftover of a failed save.
  const auto names_before = names_in(dir.path());

  Project unwritable = make_project();
  unwritable.assets[0].path = std::filesystem::path("/media/\xff\xfe.wav");  // not UTF-8
  Project unreadable = make_project();
  unreadable.tracks[0].gain_db = std::numeric_limits<float>::quiet_NaN();  // no null form
  // Built from the good project's own asset, so the id and fingerprint match and the infinite
  // pitch is the one thing wrong with it.
  AnalysisResult bad_analysis = make_analysis(good.project->assets[0]);
  bad_analysis.pitch.frames[0].pitch = std::numeric_limits<float>::infinity();
  DocumentState bad_entry = new_document_state(*good.project);
  bad_entry.analyses.emplace(good.project->assets[0].id,
                             std::make_shared<const AnalysisResult>(bad_analysis));

  struct Case {
    const char* name;
    DocumentState state;
    std::uint64_t file_limit;
    ProjectErrorKind kind;
  };
  const std::vector<Case> cases = {
      {"path not UTF-8", new_document_state(unwritable), kProjectFileLimit, ProjectErrorKind::Json},
      {"non-finite gain", new_document_state(unreadable), kProjectFileLimit, ProjectErrorKind::Json},
      {"analysis cannot be written", bad_entry, kProjectFileLimit, ProjectErrorKind::Json},
      // The finished archive is measured against the open limit before it is published.
      {"archive over the open limit", good, 100, ProjectErrorKind::Invalid},
  };
  for (const Case& c : cases) {
    // Passing *first with the change check on works for each case because the failure before it
    // left the destination unchanged. If one case did write, the next would fail with FileChanged
    // and not with its own kind.
    auto saved = write_project_bundle(c.state, 2, dest, *first, false, c.file_limit);
    ASSERT_FALSE(saved) << c.name;
    EXPECT_EQ(saved.error().kind, c.kind) << c.name << ": " << error_text(saved.error());
    EXPECT_EQ(test_support::read_file(dest), before) << c.name;
    EXPECT_EQ(names_in(dir.path()), names_before) << c.name;
  }
  auto over = write_project_bundle(good, 2, dest, *first, false, 100);
  ASSERT_FALSE(over);
  EXPECT_EQ(error_text(over.error()),
            "invalid project: file is not a regular source or exceeds the project resource limit");
}

TEST(AnalysisEntries, OneCompactEntryPerAnalysisInIdOrder) {
  Project project = make_project();
  project.assets.push_back(make_asset("/media/take-two.wav"));
  DocumentState state = new_document_state(project);
  for (const AudioAsset& a : project.assets) {
    state.analyses.emplace(a.id, std::make_shared<const AnalysisResult>(make_analysis(a)));
  }
  auto entries = analysis_entries(state.analyses);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  // Walks the map in step with the entries, so the order is tested along with the content. That
  // order is the map's, by id, and need not be the order in which the project lists its assets.
  auto it = state.analyses.begin();
  for (const project_core::AssetInput& input : *entries) {
    const std::string id = uuid_text(it->first.uuid);
    EXPECT_EQ(input.entry, "analysis/" + id + ".json");
    EXPECT_EQ(input.original_name, "analysis-" + id + ".json");
    EXPECT_EQ(input.media_type, "application/json");
    const auto text = analysis_result_to_json(*it->second);
    ASSERT_TRUE(text);
    // std::get throws if the source is not a byte vector, so this also requires the entry to be
    // held in memory. The bytes must be exactly the JSON text, with nothing added.
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(input.source),
              std::vector<std::uint8_t>(text->begin(), text->end()));
    ++it;
  }
}

// ---- Opening ----

TEST(OpenProjectDocument, VersionOneBundleOpensWithConversionDefaults) {
  test_support::Scratch dir;
  const AudioAsset asset = make_asset("/media/old.wav");
  // Spells out the same values as make_asset around the generated id, so the opened asset can be
  // compared whole further down. A change to make_asset's numbers has to be repeated here.
  nlohmann::ordered_json asset_json = nlohmann::ordered_json::parse(R"({"id": ")" + uuid_text(asset.id.uuid) +
                                                                    R"(", "path": "/media/old.wav",
      "fingerprint": {"encodedBytes": 4096, "sha256": ")" + kDigest + R"("},
      "sampleRate": 16000, "channels": 1, "sourceFrames": 1000})");
  const Uuid id = new_uuid();
  // The braces around asset_json make an array with one element. The document has a single
  // sampleRate and no render, export, correction, formant or tuning settings, so what the opened
  // project holds for those comes from the conversion.
  nlohmann::ordered_json legacy = {{"product", "merrow"}, {"schemaVersion", 1}, {"revision", 17},
                                   {"id", uuid_text(id)},  {"name", "Old song"}, {"sampleRate", 44100},
                                   {"assets", {asset_json}}, {"tracks", nlohmann::ordered_json::array()}};
  store_raw_bundle(dir / "old.merrow", legacy, {}, 1);

  auto opened = open_project_document(dir / "old.merrow", ProjectRules{});
  ASSERT_TRUE(opened) << error_text(opened.error());
  EXPECT_EQ(opened->saved.revision, 17u);
  EXPECT_EQ(opened->saved.path, dir / "old.merrow");
  EXPECT_EQ(opened->saved.sha256, sha_of_file(dir / "old.merrow"));
  EXPECT_FALSE(opened->recovery);
  EXPECT_TRUE(opened->state.analyses.empty());
  const Project& p = *opened->state.project;
  EXPECT_EQ(p.id, id);
  EXPECT_EQ(p.name, "Old song");
  EXPECT_EQ(p.assets, std::vector<AudioAsset>{asset});
  EXPECT_TRUE(p.tracks.empty());
  // The document's one rate of 44100 ends up in both the render and the export settings.
  EXPECT_EQ(p.render, (RenderSettings{44100, RenderQuality::Final, RenderEngine::Natural}));
  EXPECT_EQ(p.export_settings.sample_rate, 44100u);
  EXPECT_EQ(p.export_settings.format, ExportFormat::audio(codec_core::AudioExportFormat::WavFloat));
  EXPECT_EQ(p.export_settings.dither, codec_core::Dither{});
  EXPECT_EQ(p.correction, pitch_core::CorrectionParams{});
  // Pins the number itself, since the comparison with a default CorrectionParams would still pass
  // if that default changed. 2400 cents is two octaves; the 440 Hz below is pinned for the same
  // reason.
  EXPECT_EQ(p.correction.limit_cents, 2400.0f);
  EXPECT_EQ(p.formant, fx_core::FormantSettings{});
  EXPECT_EQ(p.tuning, TuningSettings{});
  EXPECT_EQ(p.tuning.concert_pitch.hz(), 440.0);

  // A version-one bundle cannot carry analyses: it has no list to name them.
  std::vector<project_core::AssetInput> entries;
  entries.push_back(project_core::new_memory_entry({'{', '}'}, "analysis/x.json", "x.json", "application/json"));
  store_raw_bundle(dir / "old2.merrow", legacy, std::move(entries), 1);
  auto with_entry = open_project_document(dir / "old2.merrow", ProjectRules{});
  ASSERT_FALSE(with_entry);
  EXPECT_EQ(error_text(with_entry.error()), "invalid project: project analysis list disagrees with its manifest");
}

TEST(OpenProjectDocument, Refusals) {
  test_support::Scratch dir;
  const Project project = make_project();
  const DocumentState state = state_with_analysis(project);
  const AudioAsset& asset = project.assets[0];
  // Builds an entry under the names that a normal save uses, so each case below can differ from a
  // good bundle in one respect.
  const auto entry_for = [](const AnalysisResult& a) {
    auto text = analysis_result_to_json(a);
    const std::string id = uuid_text(a.asset.uuid);
    return project_core::new_memory_entry(std::vector<std::uint8_t>(text->begin(), text->end()),
                                          "analysis/" + id + ".json", "analysis-" + id + ".json",
                                          "application/json");
  };

  // Listed but not stored.
  store_raw_bundle(dir / "unstored.merrow", document_json(state, 1));
  // Stored but not listed.
  {
    std::vector<project_core::AssetInput> inputs;
    inputs.push_back(entry_for(*state.analyses.begin()->second));
    store_raw_bundle(dir / "unlisted.merrow", document_json(new_document_state(project), 1), std::move(inputs));
  }
  // Listed twice.
  {
    auto doc = document_json(state, 1);
    doc["analyses"].push_back(doc["analyses"][0]);
    std::vector<project_core::AssetInput> inputs;
    // One stored entry against two equal listings: comparing the two sides as sets of names would
    // find no difference, so the repeat has to be noticed on its own.
    inputs.push_back(entry_for(*state.analyses.begin()->second));
    store_raw_bundle(dir / "twice.merrow", doc, std::move(inputs));
  }
  // An analysis of an asset the project does not have.
  const AudioAsset stranger = make_asset("/media/stranger.wav");
  {
    DocumentState other = new_document_state(project);
    // The stranger's analysis is both listed and stored, so the list agrees with the manifest and
    // the refusal comes from looking up the asset in the project.
    other.analyses.emplace(stranger.id, std::make_shared<const AnalysisResult>(make_analysis(stranger)));
    std::vector<project_core::AssetInput> inputs;
    inputs.push_back(entry_for(make_analysis(stranger)));
    store_raw_bundle(dir / "stranger.merrow", document_json(other, 1), std::move(inputs));
  }
  // An analysis made from other bytes of the same asset.
  {
    AnalysisResult old = make_analysis(asset);
    // The id and the byte count still match and just the hash differs, so the refusal shows that
    // the hash is compared too.
    old.fingerprint.sha256 = std::string(64, 'b');
    std::vector<project_core::AssetInput> inputs;
    inputs.push_back(entry_for(old));
    store_raw_bundle(dir / "stale.merrow", document_json(state, 1), std::move(inputs));
  }
  // An entry that is not an analysis.
  {
    std::vector<project_core::AssetInput> inputs;
    const std::string id = uuid_text(asset.id.uuid);
    // An empty array is valid JSON, and its entry name is the one the document lists. The open
    // therefore gets as far as reading it as an analysis and fails there.
    inputs.push_back(project_core::new_memory_entry({'[', ']'}, "analysis/" + id + ".json",
                                                    "analysis-" + id + ".json", "application/json"));
    store_raw_bundle(dir / "garbage.merrow", document_json(state, 1), std::move(inputs));
  }
  // A document with an unknown key.
  {
    auto doc = document_json(new_document_state(project), 1);
    doc["comment"] = "hello";
    store_raw_bundle(dir / "unknown.merrow", doc);
  }
  test_support::write_file(dir / "text.merrow", std::string_view("not a zip"));

  const std::string disagrees = "invalid project: project analysis list disagrees with its manifest";
  struct Case {
    const char* name;
    std::filesystem::path path;
    ProjectErrorKind kind;
    std::string text;  // empty: only the kind
  };
  const std::vector<Case> cases = {
      {"listed, not stored", dir / "unstored.merrow", ProjectErrorKind::Invalid, disagrees},
      {"stored, not listed", dir / "unlisted.merrow", ProjectErrorKind::Invalid, disagrees},
      {"listed twice", dir / "twice.merrow", ProjectErrorKind::Invalid, disagrees},
      {"unknown asset", dir / "stranger.merrow", ProjectErrorKind::Missing,
       "project object does not exist: " + uuid_text(stranger.id.uuid)},
      {"analysis of other bytes", dir / "stale.merrow", ProjectErrorKind::Invalid,
       "invalid project: analysis does not match the original audio asset"},
      {"entry not an analysis", dir / "garbage.merrow", ProjectErrorKind::Json, ""},
      {"unknown document key", dir / "unknown.merrow", ProjectErrorKind::Json, ""},
      {"not a bundle", dir / "text.merrow", ProjectErrorKind::Bundle, ""},
      {"missing file", dir / "none.merrow", ProjectErrorKind::Io, std::strerror(ENOENT)},
  };
  for (const Case& c : cases) {
    auto opened = open_project_document(c.path, ProjectRules{});
    ASSERT_FALSE(opened) << c.name;
    EXPECT_EQ(opened.error().kind, c.kind) << c.name << ": " << error_text(opened.error());
    if (!c.text.empty()) {
      EXPECT_EQ(error_text(opened.error()), c.text) << c.name;
    }
  }
  auto unknown = open_project_document(dir / "unknown.merrow", ProjectRules{});
  ASSERT_FALSE(unknown);
  // Looks for a part of the message, so the text around it, such as a position, can change without
  // breaking the test.
  EXPECT_NE(error_text(unknown.error()).find("unknown field `comment`"), std::string::npos)
      << error_text(unknown.error());
}

// Another program saves the project while it is opened: its save renames a new file over
// the one being read. The session rules run mid-read, so they stand in for that program.
TEST(OpenProjectDocument, ReadsAgainWhileAnotherProgramSavesAndSaysWhenItKeepsChanging) {
  test_support::Scratch dir;
  const auto dest = dir / "song.merrow";
  const DocumentState state = state_with_analysis(make_project());
  ASSERT_TRUE(write_project_bundle(state, 1, dest, std::nullopt, false));
  struct Case {
    const char* name;
    int saves;  // saves made during the reads
    std::uint64_t revision;  // of the document opened; 0: refused
  };
  // Revision 2 is on disk at the start and the saves count up from 3. One save makes the first
  // read stale and the second returns 3. Three saves write 3, 4 and 5, and the fourth read returns
  // 5, so kOpenReadAttempts must be at least 4 for this case to pass.
  const Case cases[] = {
      {"one save during the first read", 1, 3},
      {"saves during three reads", 3, 5},
      {"saves during every read", 1000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the file back to revision 2 for each case. The change check is skipped because the case
    // before has left a file for which no record is kept here.
    ASSERT_TRUE(write_project_bundle(state, 2, dest, std::nullopt, true));
    int saves = 0;
    std::uint64_t next_revision = 3;
    ProjectRules rules;
    rules.validate_project = [&](const Project&) -> std::expected<void, ProjectError> {
      if (saves < c.saves) {
        ++saves;
        // This save takes the destination's lock in the middle of an open. It would be refused at
        // once if opening held that lock while the rules run, and the error would then end the
        // open.
        auto other = write_project_bundle(state, next_revision++, dest, std::nullopt, true);
        if (!other) return std::unexpected(other.error());
      }
      return {};
    };
    auto opened = open_project_document(dest, rules);
    if (c.revision == 0) {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().kind, ProjectErrorKind::FileBusy);
      EXPECT_EQ(error_text(opened.error()),
                "project file at " + dest.string() +
                    " kept changing while it was read: another program is saving it, try again in a moment");
      // The rules run once per read and each run saves once, so the count equals the number of
      // reads. This also shows that opening gives up after that many and does not go on for as
      // long as the file changes.
      EXPECT_EQ(saves, static_cast<int>(kOpenReadAttempts));
    } else {
      ASSERT_TRUE(opened) << error_text(opened.error());
      EXPECT_EQ(opened->saved.revision, c.revision);  // the last save's, read whole
      EXPECT_EQ(opened->saved.sha256, sha_of_file(dest));
    }
  }
}

TEST(OpenProjectDocument, RunsTheSessionRulesAndKeepsRecovery) {
  test_support::Scratch dir;
  const Project project = make_project();
  auto saved = write_project_bundle(new_document_state(project), 3, dir / "a.merrow", std::nullopt, false);
  ASSERT_TRUE(saved);

  int calls = 0;
  ProjectRules rules;
  rules.validate_project = [&](const Project& p) -> std::expected<void, ProjectError> {
    ++calls;
    EXPECT_EQ(p, project);
    // A refusal by the rules has to reach the caller with its own text. The count of 1 below shows
    // that it is final and is not met with another read, unlike a file that changed.
    return std::unexpected(ProjectError::invalid("duplicate asset identifiers"));
  };
  auto refused = open_project_document(saved->path, rules);
  ASSERT_FALSE(refused);
  EXPECT_EQ(error_text(refused.error()), "invalid project: duplicate asset identifiers");
  EXPECT_EQ(calls, 1);

  // An autosave's recovery section reaches the caller, who decides what to do with it.
  auto doc = document_json(new_document_state(project), 3);
  // An empty object is enough for the section to count as present, with its base unset. A document
  // without the key opens with no recovery at all, as the first save test checks.
  doc["recovery"] = nlohmann::ordered_json::object();
  store_raw_bundle(dir / "autosave.merrow", doc);
  auto autosave = open_project_document(dir / "autosave.merrow", ProjectRules{});
  ASSERT_TRUE(autosave) << error_text(autosave.error());
  ASSERT_TRUE(autosave->recovery);
  EXPECT_FALSE(autosave->recovery->base);
}

}  // namespace
}  // namespace merrow_engine
