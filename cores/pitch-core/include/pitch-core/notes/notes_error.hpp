// NotesError: the error type of the note model, note analysis and note edits.
//
// A plain value: a kind plus the payload its message needs. `display()` gives the user
// text exactly as the product shows it; `debug_name()` the kind's name. `Invalid`
// carries one of the fixed reasons below; `Spectrum` carries the display text of the
// note spectrum's failure. There is no underlying cause beyond that text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pitch_core {

enum class NotesErrorKind : std::uint8_t {
  Invalid = 0,
  Missing = 1,
  Overlap = 2,
  Exhausted = 3,
  Cancelled = 4,
  Spectrum = 5,
};

inline constexpr std::string_view kNotesInvalidPrefix = "invalid vocal note input: ";
inline constexpr std::string_view kNotesMissingText = "note ID or range does not exist";
inline constexpr std::string_view kNotesOverlapText = "vocal notes overlap";
inline constexpr std::string_view kNotesExhaustedText = "vocal note ID range exhausted";
inline constexpr std::string_view kNotesCancelledText = "note analysis cancelled";
inline constexpr std::string_view kNotesSpectrumPrefix = "note spectrum analysis failed: ";

// Reasons of `Invalid` used by the note model, note expression analysis and the edits.
inline constexpr std::string_view kInvalidNoteReason = "invalid note, analysis data or identifier";
inline constexpr std::string_view kRangeOutsideSourceReason = "note range must be inside the source";
inline constexpr std::string_view kDifferentTrackReason = "edit uses a different source pitch track";
inline constexpr std::string_view kInvalidSourceTrackReason = "invalid source pitch track";
inline constexpr std::string_view kInvalidExpandedRangeReason =
    "invalid expanded note analysis range";
inline constexpr std::string_view kSelectionOutsideReason =
    "note analysis selection is outside the source";
inline constexpr std::string_view kReplacementMismatchReason =
    "replacement note region does not match existing analysis";
inline constexpr std::string_view kMergeNotConsecutiveReason =
    "merge requires consecutive notes in source order";
inline constexpr std::string_view kSplitOutsideReason = "split point must be inside the note";
inline constexpr std::string_view kNeedsVoicedOrCenterReason =
    "note range needs voiced analysis or a manually chosen center";

struct NotesError {
  NotesErrorKind kind = NotesErrorKind::Invalid;
  std::string_view reason;  // Invalid: a static text
  std::string spectrum;     // Spectrum: the spectrum error's display text

  // `reason` must outlive every copy of the error: pass a static text.
  static NotesError invalid(std::string_view reason);
  static NotesError missing();
  static NotesError overlap();
  static NotesError exhausted();
  static NotesError cancelled();
  static NotesError spectrum_failed(std::string inner_text);

  // E.g. "invalid vocal note input: split point must be inside the note",
  // "vocal notes overlap", "note spectrum analysis failed: <inner>".
  std::string display() const;
  // "Invalid", "Missing", "Overlap", "Exhausted", "Cancelled", "Spectrum".
  std::string_view debug_name() const noexcept;

  friend bool operator==(const NotesError&, const NotesError&) = default;
};

}  // namespace pitch_core
