// File-system paths in the document's JSON: a JSON string holding the path's bytes. Shared by
// the project tree (asset paths) and the document file (saved-file paths).
#pragma once

#include <filesystem>

#include "project-core/json/json_read.hpp"
#include "project-core/json/json_write.hpp"

namespace merrow_engine::detail {

// A JSON string as a path; another JSON type is refused expecting "path string".
extern const project_core::JsonValueReader kFilePathReader;

// The path as a JSON string; a path whose bytes are not UTF-8 fails the write with
// "path contains invalid UTF-8 characters" and nothing is written for it.
void write_file_path(project_core::JsonWriter& w, const std::filesystem::path& path);

}  // namespace merrow_engine::detail
