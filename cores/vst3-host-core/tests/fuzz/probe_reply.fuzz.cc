// Probe replies come from child processes that ran third-party code: any bytes must parse
// into classes or presets, or into an error, and what parses must write and parse again
// to the same values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "vst3-host-core/probe.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (auto classes = vst3_host_core::parse_probe_reply(bytes, "/b/X.vst3", "/b/X.vst3/Contents/x86_64-linux/X.so")) {
    const auto text = vst3_host_core::probe_reply_text(*classes);
    auto again = vst3_host_core::parse_probe_reply(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), "/b/X.vst3",
        "/b/X.vst3/Contents/x86_64-linux/X.so");
    if (!again || *again != *classes) std::abort();
  }
  if (auto presets = vst3_host_core::parse_presets_reply(bytes)) {
    const auto text = vst3_host_core::presets_reply_text(presets->presets);
    auto again = vst3_host_core::parse_presets_reply(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (!again || again->presets != presets->presets) std::abort();
  }
  return 0;
}
