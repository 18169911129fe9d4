// Helpers shared by the document JSON tests: one reading call per path, errors as text, and
// the written text of any value with a document writer.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "merrow-engine/document/document_json.hpp"

namespace merrow_engine::test_support {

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

// A default T changed by `set`: the expected values of the case tables.
template <class T, class Set>
T with_fields(Set set) {
  T value{};
  set(value);
  return value;
}

// A reading case: the input, the path it is read on, and the check of what it gives ("" when
// it reads to the expected value, else what it gave).
struct ReadCase {
  std::string input;
  Path path;
  std::function<std::string(std::string_view, Path)> check;
};

template <class T>
std::function<std::string(std::string_view, Path)> reads_as(T expected) {
  return [expected = std::move(expected)](std::string_view input, Path path) -> std::string {
    auto r = read_as<T>(input, path);
    if (!r) return "error: " + r.error();
    if (*r == expected) return {};
    if constexpr (requires(DocumentJsonWriter& w) { write_json(w, *r); }) {
      return "read " + text_of(*r, project_core::JsonStyle::Compact);
    }
    return "read another value";
  };
}

inline void expect_reads(std::span<const ReadCase> cases) {
  for (const ReadCase& c : cases) {
    EXPECT_EQ(c.check(c.input, c.path), "")
        << c.input << (c.path == Path::Text ? " (text)" : " (value)");
  }
}

// A refused read: the reader of the type (read_error<T>), the input, the path, the error text.
struct ErrorCase {
  std::string (*read)(std::string_view, Path);
  std::string_view input;
  Path path;
  std::string_view expected;
};

inline void expect_errors(std::span<const ErrorCase> cases) {
  for (const ErrorCase& c : cases) {
    EXPECT_EQ(c.read(c.input, c.path), c.expected)
        << c.input << (c.path == Path::Text ? " (text)" : " (value)");
  }
}

// A written text: what the writer gave (text_of) and what it must give.
struct WriteCase {
  std::string written;
  std::string_view expected;
};

inline void expect_writes(std::span<const WriteCase> cases) {
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].written, cases[i].expected) << "case " << i;
  }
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

}  // namespace merrow_engine::test_support
