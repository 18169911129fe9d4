// AppActions compared as values: the same kind and, for a kind with fields, the same fields.
// A kind whose fields cannot be compared (a canvas edit, a fader's value) never compares
// equal, so a test that needs one says so instead of passing on the kind alone.
#pragma once

#include <gtest/gtest.h>

#include <concepts>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "merrow-app/app_action.hpp"

namespace merrow_views::testing {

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

// The tags in order, for a failure's message.
inline std::string tags_text(const std::vector<merrow::AppAction>& actions) {
  std::string text = "{";
  for (const auto& action : actions) text += (text.size() > 1 ? ", " : "") + std::to_string(action.tag());
  return text + "}";
}

inline ::testing::AssertionResult same_actions(const std::vector<merrow::AppAction>& got,
                                               const std::vector<merrow::AppAction>& expected) {
  bool same = got.size() == expected.size();
  for (std::size_t i = 0; same && i < got.size(); ++i) same = same_action(got[i], expected[i]);
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "queued tags " << tags_text(got) << ", expected " << tags_text(expected)
                                       << " (or the same tags with other fields)";
}

}  // namespace merrow_views::testing
