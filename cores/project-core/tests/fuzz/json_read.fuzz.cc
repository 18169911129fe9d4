// libFuzzer target: the strict JSON readers. A manifest that reads must write and read
// back to the same value; a tree that parses must write and parse back to the same tree.
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "project-core/bundle/bundle_manifest.hpp"
#include "project-core/json/json_read.hpp"
#include "project-core/json/json_write.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto m = project_core::manifest_from_json(text)) {
    auto written = project_core::manifest_to_json(*m);
    if (!written) __builtin_trap();
    auto back = project_core::manifest_from_json(*written);
    if (!back || *back != *m) __builtin_trap();
  } else {
    (void)m.error().display();
  }

  if (auto tree = project_core::parse_json_value(text)) {
    for (const project_core::JsonStyle style :
         {project_core::JsonStyle::Compact, project_core::JsonStyle::Pretty}) {
      auto written = project_core::json_text(*tree, style);
      if (!written) __builtin_trap();
      auto back = project_core::parse_json_value(*written);
      if (!back || *back != *tree) __builtin_trap();
    }
  } else {
    (void)tree.error().display();
  }
  return 0;
}
