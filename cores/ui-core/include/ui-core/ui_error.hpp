// The errors of ui-core, with their display texts.
#pragma once

#include <string>

namespace ui_core {

struct UiError {
  enum class Kind {
    store_unavailable,   // the settings store refused a read or a write
    memory_malformed,    // saved memory text that does not parse
    font_unreadable,     // font bytes that are not a font at that face index
    font_name_taken,     // a font of that name was added before
  };
  Kind kind;
  std::string detail;

  std::string display() const;
};

}  // namespace ui_core
