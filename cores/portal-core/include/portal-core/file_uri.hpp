// A local path from a file:// URI another program handed us (the portal's answer, a drop).
// Strict: only "file://" with an empty or "localhost" host, no query or fragment, every
// percent escape two hex digits, no raw control byte and no NUL in any form, and the result
// an absolute path. Other control bytes written as escapes are kept: they are legal in a
// file name.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "portal-core/file_chooser.hpp"

namespace portal_core {

std::expected<std::filesystem::path, PortalError> file_path_from_uri(std::string_view uri);

}  // namespace portal_core
