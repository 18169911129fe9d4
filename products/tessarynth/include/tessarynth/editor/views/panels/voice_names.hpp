// Typed voice names as the voices rail and the save dialog compare them.
//
// Threads: any (pure functions).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "tessarynth/editor/bank_state.hpp"

namespace tessarynth {

// The typed name without leading and trailing white space.
std::string_view trimmed_voice_name(std::string_view typed) noexcept;
// The first voice of `kind` whose name equals the trimmed typed name, ASCII letters folded to
// one case and every other byte compared exactly; none for a name empty after trimming.
std::optional<std::size_t> find_voice_by_name(std::span<const VoiceRef> voices, std::string_view typed,
                                              VoiceKind kind) noexcept;

}  // namespace tessarynth
