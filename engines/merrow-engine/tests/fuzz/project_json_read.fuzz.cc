// libFuzzer target: "project.json" text through the document readers (parsed value, both
// forms) and the same bytes as an analysis entry through the strict text reader. Whatever
// reads must write, and the written text must read back to the same value.
#include <algorithm>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "merrow-engine/document/document_file.hpp"
#include "merrow-engine/document/pitch_analysis_result.hpp"
#include "project-core/json/json_read.hpp"

namespace {

void document_round_trip(const nlohmann::json& tree) {
  auto document = merrow_engine::document_from_value(tree);
  if (!document) {
    (void)document.error().display();
    return;
  }
  auto text = merrow_engine::document_to_json(*document);
  if (!text) __builtin_trap();
  auto back_tree = project_core::parse_json_value(*text);
  if (!back_tree) __builtin_trap();
  auto back = merrow_engine::document_from_value(*back_tree);
  if (!back) __builtin_trap();
  // The writer sorts the analysis ids and never writes a recovery section.
  merrow_engine::Document expected = std::move(*document);
  std::sort(expected.analyses.begin(), expected.analyses.end());
  expected.recovery.reset();
  if (!(*back == expected)) __builtin_trap();
}

void legacy_read(const nlohmann::json& tree) {
  auto legacy = merrow_engine::legacy_document_from_value(tree);
  if (!legacy) {
    (void)legacy.error().display();
    return;
  }
  auto converted = merrow_engine::convert_legacy_document(std::move(*legacy));
  if (!converted) {
    (void)converted.error().display();
    return;
  }
  if (!merrow_engine::document_to_json(*converted)) __builtin_trap();
}

void analysis_round_trip(std::string_view text) {
  auto analysis = merrow_engine::analysis_result_from_json(text);
  if (!analysis) {
    (void)analysis.error().display();
    return;
  }
  auto written = merrow_engine::analysis_result_to_json(*analysis);
  if (!written) __builtin_trap();
  auto back = merrow_engine::analysis_result_from_json(*written);
  if (!back || !(*back == *analysis)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto tree = project_core::parse_json_value(text)) {
    document_round_trip(*tree);
    legacy_read(*tree);
  } else {
    (void)tree.error().display();
  }
  analysis_round_trip(text);
  return 0;
}
