// The update kit's own texts: fourteen per interface language, static strings (nothing is
// allocated). The dialog's close label is not among them; it is the kit catalogue's
// "window.close".
//
// Threads: the tables are immutable; update_texts reads the context's active language (GUI
// thread).
#pragma once

#include <string_view>

#include "velt-kit/texts/language.hpp"

namespace ui_core {
class Context;
}

namespace update_kit {

struct UpdateTexts {
  std::string_view title;              // modal title and the Help-menu row
  std::string_view auto_check;         // the automatic-check switch
  std::string_view check_for_updates;  // primary button in Idle, UpToDate, Failed, Incomplete
  std::string_view checking;           // checking bar
  std::string_view up_to_date;
  std::string_view new_version;
  std::string_view download_update;
  std::string_view downloading;        // download bar
  std::string_view show_installer;
  std::string_view install_update;
  std::string_view preparing;          // installing bar
  std::string_view ready;              // callout of Installed
  std::string_view incomplete;         // callout heading of Failed, Incomplete and a Ready error
  std::string_view package_managed;    // a build without updates of its own: who updates it
};

// The set of a language; a value outside the ten languages gets English.
const UpdateTexts& update_texts_for(velt_kit::Language language);
// The set of the context's active language.
const UpdateTexts& update_texts(const ui_core::Context& ctx);

}  // namespace update_kit
