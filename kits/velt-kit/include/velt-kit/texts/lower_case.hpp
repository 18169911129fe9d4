// Unicode lower case for comparing and searching names the user typed: no GUI, any thread.
#pragma once

#include <string>
#include <string_view>

namespace velt_kit {

// Lower case by full Unicode mappings (the generated table, one or two code points each,
// without context: capital sigma is always "σ"); invalid UTF-8 reads as U+FFFD.
std::string lower_case(std::string_view text);
// The Unicode version the table was made from.
std::string_view lower_case_unicode_version();

}  // namespace velt_kit
