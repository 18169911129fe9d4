// The thin layer between onnx-core and the ONNX Runtime shared library: opens the library
// with the dynamic loader, checks its version, takes the C API table and creates the
// process-wide environment. Nothing here decides which file may be loaded; the latch of
// runtime_binding.cpp does, and hands over the descriptor of the file it verified.
#pragma once

#include <expected>
#include <string>

namespace onnx_core::binding {

struct CommitFailure {
  // True when the library itself was refused (no OrtGetApiBase, a version below 22, no
  // API table); false when the loader or ONNX Runtime reported an error.
  bool refused = false;
  std::string text;
};

// Opens the library at `loader_path` (for a verified file, "/proc/self/fd/N" of the
// descriptor it was hashed through), then creates the environment. Returns true when this
// call created the environment, false when one existed already (nothing is opened then).
// A failed open leaves nothing loaded, so a later call may try again. Serialised
// internally; callable from any thread.
std::expected<bool, CommitFailure> commit_environment(const std::string& loader_path);

}  // namespace onnx_core::binding
