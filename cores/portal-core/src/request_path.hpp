// The object path the portal gives a request: its prefix, the caller's unique name and the
// request's token, each name byte outside [A-Za-z0-9_] written as '_'.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace portal_core::detail {

// None when the result is still no valid object path (libdbus aborts the process on one).
std::optional<std::string> request_path(std::string_view unique_name, std::string_view token);

}  // namespace portal_core::detail
