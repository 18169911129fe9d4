// The session rules handed to the file layer: forwarded unchanged, and absent rules accept.
#include <gtest/gtest.h>

#include "merrow-engine/document/project_rules.hpp"

namespace merrow_engine {
namespace {

// The clip holds notes and one edit but no alignment, so the callback can tell a forwarded field
// from one that was dropped or filled in on the way.
TEST(ValidateClipGuides, ForwardsTheClipsGuideFields) {
  Clip clip;
  pitch_core::NoteSequence notes;
  notes.rate = 48000;
  notes.source_frames = 10;
  notes.next_id = 1;
  clip.notes = notes;
  pitch_core::NoteEdit edit;
  edit.id = pitch_core::NoteId{7};
  clip.note_edits.push_back(edit);

  int calls = 0;
  ProjectRules rules;
  rules.validate_harmony_guides = [&](const std::optional<pitch_core::SavedAlignment>& alignment,
                                      const std::optional<pitch_core::NoteSequence>& seen_notes,
                                      std::span<const pitch_core::NoteEdit> edits)
      -> std::expected<void, ProjectError> {
    ++calls;
    EXPECT_FALSE(alignment);
    EXPECT_EQ(seen_notes, clip.notes);
    EXPECT_EQ(edits.size(), 1u);
    // The callback fails on purpose. Its own text has to come back behind the prefix that invalid
    // errors display, which shows that the refusal is passed on and not replaced.
    return std::unexpected(ProjectError::invalid("harmony guide extends past the source audio"));
  };
  auto result = validate_clip_guides(rules, clip);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "invalid project: harmony guide extends past the source audio");
  EXPECT_EQ(calls, 1);

  // Default-constructed rules hold no callback, so the very clip refused above now passes.
  EXPECT_TRUE(validate_clip_guides(ProjectRules{}, clip));
  EXPECT_TRUE(validate_project_with(ProjectRules{}, Project{}));
}

}  // namespace
}  // namespace merrow_engine
