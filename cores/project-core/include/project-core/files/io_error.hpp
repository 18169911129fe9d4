// IoError: the error of every file and process operation of this component, and of the
// callers that wrap it (bundle, ZIP, atomic output, path opener).
//
// Threads: plain values; the functions are pure.
#pragma once

#include <string>
#include <system_error>

namespace project_core {

// What went wrong, coarsely; the errno (when the system reported one) is kept beside it.
enum class IoErrorKind {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  IsADirectory,
  InvalidInput,
  Interrupted,
  StorageFull,
  FileTooLarge,
  Other,
};

// An operating-system error (os_error is its errno) or one of our own texts (os_error 0).
struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  int os_error = 0;
  std::string message;  // our own text; empty for a plain operating-system error

  // The user text: our own message when there is one, else the system's text for errno.
  std::string display() const;
};

// The error for an errno value, with the kind it maps to.
IoError io_error_from_errno(int os_error);
// The error for a std::filesystem failure: by errno when the code is the system's (or the
// generic) category, else Other with the code's own text.
IoError io_error_from_code(const std::error_code& code);
// One of our own I/O errors with a fixed text.
IoError io_error(IoErrorKind kind, std::string message);

}  // namespace project_core
