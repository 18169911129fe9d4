/*
 * Turns a UiError into one line for the user: a fixed sentence chosen by kind, then the detail. A
 * kind outside the switch yields the detail alone.
 */
#include "ui-core/ui_error.hpp"

namespace ui_core {

std::string UiError::display() const {
  switch (kind) {
    case Kind::store_unavailable:
      return "The settings store could not be used: " + detail;
    case Kind::memory_malformed:
      return "Saved interface state is damaged: " + detail;
    case Kind::font_unreadable:
      return "The font could not be read: " + detail;
    case Kind::font_name_taken:
      return "A font with this name is already installed: " + detail;
  }
  return detail;
}

}  // namespace ui_core
