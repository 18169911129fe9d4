/*
 * Gives each action a numeric tag: a canvas edit reports the kind of the edit it wraps, other
 * payloads their own static tag.
 */
#include "merrow-app/app_action.hpp"

#include <type_traits>

namespace merrow {

std::uint8_t AppAction::tag() const {
  return std::visit(
      [](const auto& action) -> std::uint8_t {
        using T = std::decay_t<decltype(action)>;
        if constexpr (std::is_same_v<T, CanvasEdit>) {
          return velt_pitch_kit::canvas_edit_kind(action.edit);
        } else {
          return T::tag;
        }
      },
      payload);
}

}  // namespace merrow
