// The plug-in build's confirmation for destructive or replacing operations, on the kit's
// dialog sheet: a tone tile and title, an optional subject card, the message and, when a
// phrase is given, an entry the user must type it into before Confirm works, with a counter
// and a progress strip that turn to danger once the typing goes wrong.
//
// The caller rebuilds the dialog every frame while it returns Pending. The typed text
// ("dk-confirm-typed"), the entry's one-time focus ("dk-confirm-focused") and a decision made
// in a pass the toolkit discards ("dk-confirm-decision") live in the context's memory under
// the dialog id and are cleared once a decision is reported. GUI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "ui-core/context.hpp"
#include "velt-kit/icons/icons.hpp"
#include "velt-kit/theme/paint.hpp"
#include "velt-kit/texts/texts.hpp"

namespace velt_kit {

// Bytes 0..4 are a custom confirmation in that tone; 5..8 the four named kinds.
enum class ConfirmKind : std::uint8_t {
  Neutral = 0, Accent = 1, Success = 2, Warning = 3, Danger = 4,
  Delete = 5, Replace = 6, Reset = 7, Clear = 8,
};
ConfirmKind confirm_kind_from_byte(std::uint8_t byte);  // beyond 8: Neutral
ConfirmKind confirm_custom(Tone tone);
Tone confirm_tone(ConfirmKind kind);
IconId confirm_header_icon(ConfirmKind kind);
IconId confirm_subject_icon(ConfirmKind kind);
std::string_view confirm_default_title(ConfirmKind kind, const DialogTexts& texts);
std::string_view confirm_default_label(ConfirmKind kind, const DialogTexts& texts);

enum class ConfirmDecision : std::uint8_t { Pending = 0, Confirm = 1, Cancel = 2 };

struct TypedConfirm {
  std::optional<std::string_view> title{};          // default by kind
  std::string_view subject{};                         // empty: no subject card
  std::optional<std::string_view> confirm_label{};  // default by kind
  std::optional<std::string_view> cancel_label{};   // default "Cancel"
  std::optional<std::string_view> phrase{};         // the text to type, when given
  std::string_view message{};
  ui_core::Id id;
  ConfirmKind kind = ConfirmKind::Neutral;
  bool enter_cancels = false;  // Enter cancels instead of confirming
};

// The phrase against the typed text, by Unicode scalar values, case-sensitive, untrimmed.
struct PhraseMatch {
  std::size_t matched = 0;       // common prefix
  std::size_t typed = 0;         // scalars typed
  std::size_t phrase_length = 0;
  bool wrong = false;            // typed beyond the common prefix
  bool exact = false;
};
PhraseMatch match_phrase(std::string_view phrase, std::string_view typed);
// The strip's target: matched / length while a prefix, typed / length (at least 0.14) once
// wrong, at most 1; an empty phrase counts as length 1.
float phrase_fill_fraction(const PhraseMatch& match);

// Shows the dialog for this frame and returns its decision.
ConfirmDecision show_typed_confirm(const TypedConfirm& dialog, ui_core::Context& ctx);

}  // namespace velt_kit
