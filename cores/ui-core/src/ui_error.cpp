#include "ui-core/ui_error.hpp"

namespace ui_core {

std::string UiError::display() const {
  switch (kind) {
    case Kind::store_unavailable:
      return "The settings store could not be used: " + detail;
    case Kind::memory_malformed:
      return "Saved interface state is damaged: " + detail;
  }
  return detail;
}

}  // namespace ui_core
