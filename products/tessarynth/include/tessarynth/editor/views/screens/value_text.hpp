// Value texts as the active language writes them, catalogue templates filled without
// allocating, and the delay until the editor's next frame.
//
// Threads: any (pure functions).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "velt-kit/texts/catalogue.hpp"

namespace tessarynth {

// An English value text ("-12.5 dB", "350 ms", "Off") in the catalogue's language: the
// leading number gets the language's decimal separator, a known unit its translated
// template; a text without a number (or with an unknown unit) is looked up whole.
std::string localize_value_text(const velt_kit::Catalog& catalog, std::string text);

// `text` with every `placeholder` ("{count}") replaced by `value`, written into `out` and cut
// to its size: a catalogue template filled without allocating.
std::string_view fill_placeholder_into(std::span<char> out, std::string_view text, std::string_view placeholder,
                                       std::string_view value) noexcept;

struct RepaintDelay {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
};

// In the toolkit's seconds (Context::request_repaint_after).
double repaint_delay_seconds(const RepaintDelay& delay) noexcept;

}  // namespace tessarynth
