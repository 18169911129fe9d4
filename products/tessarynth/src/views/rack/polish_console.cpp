/*
 * Both functions leave the region untouched: they allocate no space and draw nothing, so layout
 * continues from where it was before the call.
 */
#include "tessarynth/views/rack/polish_console.hpp"

namespace tessarynth {

void show_polish_console(ui_core::Region& region, const ConsoleInputs& in) {
  (void)region;
  (void)in;
}

void show_chain_count_header(ui_core::Region& region, std::string_view title, std::size_t active, std::size_t total,
                             velt_kit::Language language) {
  (void)region;
  (void)title;
  (void)active;
  (void)total;
  (void)language;
}

}  // namespace tessarynth
