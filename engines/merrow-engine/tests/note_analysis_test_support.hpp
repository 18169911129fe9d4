// Writing helpers for the tests of analyses, notes and guides: their value types live in
// pitch-core, where the generic to_json_text of document_json.hpp cannot find the writers.
#pragma once

#include <expected>
#include <string>

#include "merrow-engine/guides_reference.hpp"
#include "merrow-engine/note_analysis_json.hpp"
#include "merrow-engine/pitch_analysis_result.hpp"
#include "project-core/json_write.hpp"

namespace merrow_engine::testing {

// The value's text in `style`, or the write's error.
template <class T>
std::expected<std::string, project_core::JsonError> write_text(const T& value,
                                                               project_core::JsonStyle style) {
  project_core::JsonWriter w(style);
  write_json(w, value);
  return std::move(w).finish();
}

// The text, or "<write failed> " and the error's display text.
template <class T>
std::string text_of(const T& value, project_core::JsonStyle style) {
  auto r = write_text(value, style);
  return r ? *r : "<write failed> " + r.error().display();
}

}  // namespace merrow_engine::testing
