// A local path from a file:// URI another program handed us (the portal's answer, a drop).
// Strict: only "file://" with an empty or "localhost" host, no query or fragment, every
// percent escape two hex digits, no NUL or control byte, and the result an absolute path.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "portal-core/file_chooser.hpp"

namespace portal_core {

std::expected<std::filesystem::path, PortalError> file_path_from_uri(std::string_view uri);

}  // namespace portal_core
