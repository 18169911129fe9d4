// The decimal point of a formatted number as the interface language writes it: German,
// French, Spanish, Portuguese and Russian use a comma; English, Chinese, Japanese and
// Korean keep the point.
#pragma once

#include <string>

#include "velt-kit/texts/language.hpp"

namespace velt_kit {

// The first "." becomes "," when the language writes a comma and the whole text (after an
// optional leading U+2212 minus) is one plain decimal number: optional + or -, digits with
// one point (digits on at least one side), an optional exponent, nothing else. Any other
// text comes back unchanged.
std::string localize_decimal_separator(Language language, std::string text);

}  // namespace velt_kit
