// AppActions compared as values: the same kind and, for a kind with fields, the same fields.
// A kind whose fields cannot be compared (a canvas edit, a fader's value) never compares
// equal, so a test that needs one says so instead of passing on the kind alone.
#pragma once

#include <gtest/gtest.h>

#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "merrow-app/app_action.hpp"

namespace merrow_views::test_support {

inline bool same_action(const merrow::AppAction& a, const merrow::AppAction& b) {
  if (a.payload.index() != b.payload.index()) return false;
  return std::visit(
      [&](const auto& x) {
        using T = std::remove_cvref_t<decltype(x)>;
        if constexpr (std::is_empty_v<T>) {
          return true;
        } else if constexpr (std::equality_comparable<T>) {
          return x == std::get<T>(b.payload);
        } else {
          return false;
        }
      },
      a.payload);
}

// The unqualified name of a payload's type ("Undo"), as the compiler spells it.
template <class T>
std::string_view action_type_name() {
  std::string_view f = __PRETTY_FUNCTION__;  // "... [with T = merrow::AppAction::Undo; ...]"
  const std::size_t start = f.find("T = ");
  if (start == std::string_view::npos) return "?";
  f.remove_prefix(start + 4);
  f = f.substr(0, f.find_first_of(";]"));
  const std::size_t last = f.rfind("::");
  return last == std::string_view::npos ? f : f.substr(last + 2);
}

// The actions' names and tags in order ("{Undo 20, Save 22}"), for a failure's message.
inline std::string tags_text(const std::vector<merrow::AppAction>& actions) {
  std::string text = "{";
  for (const auto& action : actions) {
    const std::string_view name =
        std::visit([](const auto& x) { return action_type_name<std::remove_cvref_t<decltype(x)>>(); }, action.payload);
    text += (text.size() > 1 ? ", " : "") + std::string(name) + " " + std::to_string(action.tag());
  }
  return text + "}";
}

inline ::testing::AssertionResult same_actions(const std::vector<merrow::AppAction>& got,
                                               const std::vector<merrow::AppAction>& expected) {
  bool same = got.size() == expected.size();
  for (std::size_t i = 0; same && i < got.size(); ++i) same = same_action(got[i], expected[i]);
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "queued actions " << tags_text(got) << ", expected " << tags_text(expected)
                                       << " (or the same tags with other fields)";
}

}  // namespace merrow_views::test_support
