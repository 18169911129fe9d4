// Reading helpers shared by the document JSON tests: one call per path, errors as text.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "merrow-engine/document_json.hpp"

namespace merrow_engine::testing {

enum class Path { Text, Value };

// The value read from `input` on `path`, or the error's display text.
template <class T>
std::expected<T, std::string> read_as(std::string_view input, Path path) {
  if (path == Path::Text) {
    auto r = from_json_text<T>(input);
    if (!r) return std::unexpected(r.error().display());
    return *r;
  }
  auto tree = project_core::parse_json_value(input);
  if (!tree) return std::unexpected("<parse> " + tree.error().display());
  auto r = from_json_value<T>(*tree);
  if (!r) return std::unexpected(r.error().display());
  return *r;
}

// The error text, or "<read>" when the input read.
template <class T>
std::string read_error(std::string_view input, Path path) {
  auto r = read_as<T>(input, path);
  return r ? std::string("<read>") : r.error();
}

template <class T>
std::string pretty(const T& value) {
  auto r = to_json_text(value, project_core::JsonStyle::Pretty);
  return r ? *r : "<write failed> " + r.error().display();
}

template <class T>
std::string compact(const T& value) {
  auto r = to_json_text(value, project_core::JsonStyle::Compact);
  return r ? *r : "<write failed> " + r.error().display();
}

}  // namespace merrow_engine::testing
