// The plug-in kit's studio lines on their own (see plugin_kit_studio_lines.hpp): catalogue
// lookup, the screen curve and the signal chain, headless, one thread.
#include <cstdio>

#include "plugin_kit_studio_lines.hpp"

int main() {
  std::printf("studio_pieces_bench: threads 1\n");
  plugin_kit_bench::catalogue_lookup_line();
  plugin_kit_bench::oled_curve_line();
  plugin_kit_bench::signal_chain_line();
  return 0;
}
