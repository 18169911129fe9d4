/*
 * Pins the words and short names a ProjectError shows, and the cause it reports. One table checks
 * display() and debug_name() for errors made by the factories, by kind alone through with_kind,
 * and by wrapping errors of the project, codec and pitch layers with from. The other two tests
 * look at wrapping itself: one compares the wrapper's text with the text of the error inside, the
 * other asks project_error_source for the cause beneath it. The tests share no state, so a failure
 * in one says nothing about the others.
 */
#include "merrow-engine/document/project_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>

namespace merrow_engine {
namespace {

ProjectError with_kind(ProjectErrorKind kind) { return ProjectError::of(kind); }

TEST(ProjectError, DisplayTextsAndDebugNames) {
  // Track reuses the asset's uuid, so the table shows the same digits in two forms: debug_string
  // gives TrackId(...) around them, while asset_missing prints them bare.
  const AssetId asset{*parse_uuid("67e55044-10b1-426f-9247-bb680e5fe0c8")};
  const TrackId track{asset.uuid};
  project_core::JsonError json = project_core::JsonError::missing_field("sha256");
  json.position = project_core::TextPosition{3, 7};
  struct Case {
    ProjectError error;
    std::string display;
    std::string_view debug;
  };
  // Argument order matters in the rows with two numbers: revision(3, 5) is expected then current,
  // and too_many_entries(65, 64) is found then maximum. Notes errors have no debug name of their
  // own and come out as Invalid.
  const Case cases[] = {
      {ProjectError::invalid("name must contain 1 to 255 UTF-8 bytes"),
       "invalid project: name must contain 1 to 255 UTF-8 bytes", "Invalid"},
      {ProjectError::missing("track " + debug_string(track)),
       "project object does not exist: track TrackId(67e55044-10b1-426f-9247-bb680e5fe0c8)",
       "Missing"},
      {ProjectError::revision(3, 5), "project edit expected revision 3, current revision is 5",
       "Revision"},
      {with_kind(ProjectErrorKind::RevisionExhausted), "project revision range exhausted",
       "RevisionExhausted"},
      {with_kind(ProjectErrorKind::NothingToUndo), "nothing to undo", "NothingToUndo"},
      {with_kind(ProjectErrorKind::NothingToRedo), "nothing to redo", "NothingToRedo"},
      {with_kind(ProjectErrorKind::SaveDestination), "project needs a save destination",
       "SaveDestination"},
      {ProjectError::file_changed("/home/a b/song.merrow"),
       "project file at /home/a b/song.merrow changed after it was opened", "FileChanged"},
      {ProjectError::asset_missing(asset, "/audio/take 1.wav"),
       "audio asset 67e55044-10b1-426f-9247-bb680e5fe0c8 is missing at /audio/take 1.wav",
       "AssetMissing"},
      {ProjectError::asset_changed("/audio/guide.mid"),
       "audio asset bytes differ from the recorded identity at /audio/guide.mid", "AssetChanged"},
      {with_kind(ProjectErrorKind::Cancelled), "project operation cancelled", "Cancelled"},
      {with_kind(ProjectErrorKind::StaleRecovery),
       "the recovery file does not contain newer edits for this project", "StaleRecovery"},
      {with_kind(ProjectErrorKind::RecoveryRequired), "use recovery to open an autosave file",
       "RecoveryRequired"},
      {ProjectError::from(project_core::io_error(project_core::IoErrorKind::Other, "disk gone")),
       "disk gone", "Io"},
      {ProjectError::from(project_core::BundleError::too_many_entries(65, 64)),
       "bundle has 65 entries; maximum is 64", "Bundle"},
      {ProjectError::from(json), "missing field `sha256` at line 3 column 7", "Json"},
      {ProjectError::from(codec_core::DecodeError::decode("bad frame")), "decode failed: bad frame",
       "Audio"},
      {ProjectError::from(pitch_core::NotesError::overlap()), "invalid project: vocal notes overlap",
       "Invalid"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    // The display text is added to the message because debug names repeat: two rows expect
    // "Invalid", so the name alone would not tell which row failed.
    EXPECT_EQ(c.error.debug_name(), c.debug) << c.display;
  }
}

TEST(ProjectError, WrappersKeepTheWrappedErrorWhole) {
  // Texts of the layers below pass through without a prefix of ours.
  const auto bundle = project_core::BundleError::total_size_exceeded(10, 5);
  // Comparing with the inner error's own display(), not a literal, lets the lower layer reword its
  // text without breaking this check.
  EXPECT_EQ(ProjectError::from(bundle).display(), bundle.display());
  const auto io = project_core::io_error_from_errno(ENOENT);
  EXPECT_EQ(ProjectError::from(io).display(), io.display());
  const auto limit = codec_core::DecodeError::limit("channels", 3, 2);
  EXPECT_EQ(ProjectError::from(limit).display(), limit.display());
  // Notes errors are the exception to passing through unchanged: they become an invalid project,
  // so their text gains the "invalid project: " prefix.
  EXPECT_EQ(ProjectError::from(pitch_core::NotesError::invalid(pitch_core::kInvalidNoteReason))
                .display(),
            "invalid project: invalid vocal note input: invalid note, analysis data or identifier");
}

TEST(ProjectError, SourceIsTheWrappedErrorsCause) {
  const auto os = codec_core::DecodeError::io_from_errno(EACCES);
  // A decode error that came from the operating system reports its text as the cause, while one
  // built from a plain message, as in the next check, has no cause.
  EXPECT_EQ(project_error_source(ProjectError::from(os)), std::optional<std::string>(os.text));
  EXPECT_EQ(project_error_source(ProjectError::from(codec_core::DecodeError::decode("x"))),
            std::nullopt);

  const auto io = project_core::io_error_from_errno(EIO);
  const auto bundle_io =
      project_core::BundleError::io_failure(project_core::kBundleStepReadEntry, "/p.merrow", io);
  // The cause is found one level further down, inside the bundle error. It is the io error's text
  // alone, without the step or the "/p.merrow" path given to io_failure.
  EXPECT_EQ(project_error_source(ProjectError::from(bundle_io)),
            std::optional<std::string>(io.display()));
  const auto bundle_json = project_core::BundleError::json_failure(
      project_core::kBundleStepDocument, project_core::JsonError::missing_field("x"));
  EXPECT_EQ(project_error_source(ProjectError::from(bundle_json)),
            std::optional<std::string>("missing field `x`"));
  EXPECT_EQ(project_error_source(
                ProjectError::from(project_core::BundleError::too_many_entries(65, 64))),
            std::nullopt);

  // The same io error was a cause when a bundle held it, but wrapped directly it yields none,
  // since the wrapper's display() is already that text.
  EXPECT_EQ(project_error_source(ProjectError::from(io)), std::nullopt);
  EXPECT_EQ(project_error_source(ProjectError::from(project_core::JsonError::missing_field("x"))),
            std::nullopt);
  EXPECT_EQ(project_error_source(ProjectError::revision(1, 2)), std::nullopt);
  EXPECT_EQ(project_error_source(ProjectError::from(pitch_core::NotesError::overlap())),
            std::nullopt);
}

}  // namespace
}  // namespace merrow_engine
