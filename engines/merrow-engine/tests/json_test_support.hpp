// Helpers shared by the document JSON tests: one reading call per path, errors as text, and
// the written text of any value with a document writer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "merrow-engine/document/document_json.hpp"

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

// The value's text in `style`, or "<write failed> " and the error's display text.
template <class T>
std::string text_of(const T& value, project_core::JsonStyle style) {
  auto r = to_json_text(value, style);
  return r ? *r : "<write failed> " + r.error().display();
}

template <class T>
std::string pretty(const T& value) {
  return text_of(value, project_core::JsonStyle::Pretty);
}

template <class T>
std::string compact(const T& value) {
  return text_of(value, project_core::JsonStyle::Compact);
}

// True when `text` holds white space outside its JSON strings.
inline bool has_layout_space(std::string_view text) {
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      return true;
    }
  }
  return false;
}

// Both layouts read back on both paths to the same value, and writing what was read gives
// the same bytes again; the compact layout has no white space between tokens.
template <class T>
void expect_round_trip(const T& value) {
  for (project_core::JsonStyle style :
       {project_core::JsonStyle::Pretty, project_core::JsonStyle::Compact}) {
    auto text = to_json_text(value, style);
    ASSERT_TRUE(text) << text.error().display();
    if (style == project_core::JsonStyle::Compact) {
      EXPECT_FALSE(has_layout_space(*text)) << *text;
    }
    for (Path path : {Path::Value, Path::Text}) {
      auto back = read_as<T>(*text, path);
      ASSERT_TRUE(back) << *text << ": " << back.error();
      EXPECT_TRUE(*back == value) << *text;
      auto again = to_json_text(*back, style);
      ASSERT_TRUE(again) << again.error().display();
      EXPECT_EQ(*again, *text);
    }
  }
}

}  // namespace merrow_engine::testing
