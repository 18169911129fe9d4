// Preset documents, rack JSON and settings files come from disk and from other users: any
// bytes must read into a value or a JSON error, and a document that reads must convert to
// a sanitized rack or a store error, never crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tessarynth-engine/domain/preset_document.hpp"
#include "tessarynth-engine/infrastructure/settings_store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto document = tessarynth_engine::read_preset_document(text)) {
    if (auto rack = tessarynth_engine::preset_document_to_rack(*document)) {
      (void)tessarynth_engine::write_preset_document(tessarynth_engine::preset_document_from_rack("x", *rack));
    }
  }
  (void)tessarynth_engine::read_stored_settings(text);
  (void)tessarynth_engine::sanitize_voice_name(text);
  return 0;
}
