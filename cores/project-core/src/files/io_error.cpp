/*
 * Gives failures one IoError shape and renders them as text. io_error_from_errno sorts an errno
 * into a kind and keeps the number, io_error_from_code sends system and generic codes down that
 * same path, and io_error builds an error without a number. display then picks the most specific
 * text it has: the message, else the system's text for the number, else a fixed phrase for the
 * kind.
 */
#include "project-core/files/io_error.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

namespace project_core {

namespace {

std::string_view kind_text(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::NotFound: return "entity not found";
    case IoErrorKind::PermissionDenied: return "permission denied";
    case IoErrorKind::AlreadyExists: return "entity already exists";
    case IoErrorKind::IsADirectory: return "is a directory";
    case IoErrorKind::InvalidInput: return "invalid input parameter";
    case IoErrorKind::Interrupted: return "operation interrupted";
    case IoErrorKind::StorageFull: return "no storage space";
    case IoErrorKind::FileTooLarge: return "file too large";
    case IoErrorKind::Other: return "other error";
  }
  // Reached when kind holds a value outside the cases above; the switch has no default.
  return "other error";
}

}  // namespace

std::string IoError::display() const {
  if (!message.empty()) return message;
  if (os_error != 0) {
    std::array<char, 256> buf{};
    // GNU strerror_r: returns the text, which may or may not live in buf.
    const char* text = ::strerror_r(os_error, buf.data(), buf.size());
    // The conversion to std::string copies the text before buf goes out of scope.
    return text;
  }
  return std::string(kind_text(kind));
}

IoError io_error_from_errno(int os_error) {
  IoErrorKind kind = IoErrorKind::Other;
  switch (os_error) {
    case ENOENT: kind = IoErrorKind::NotFound; break;
    case EACCES:
    case EPERM: kind = IoErrorKind::PermissionDenied; break;
    case EEXIST: kind = IoErrorKind::AlreadyExists; break;
    case EISDIR: kind = IoErrorKind::IsADirectory; break;
    case EINVAL: kind = IoErrorKind::InvalidInput; break;
    case EINTR: kind = IoErrorKind::Interrupted; break;
    case ENOSPC:
    case EDQUOT: kind = IoErrorKind::StorageFull; break;
    case EFBIG: kind = IoErrorKind::FileTooLarge; break;
    default: break;
  }
  // The empty message makes display fall through to strerror_r.
  return IoError{kind, os_error, {}};
}

IoError io_error_from_code(const std::error_code& code) {
  // On POSIX these two categories carry errno values. A number from another category would be
  // misread as an errno, so there the category's own message is kept instead.
  if (code.category() == std::system_category() || code.category() == std::generic_category()) {
    return io_error_from_errno(code.value());
  }
  return io_error(IoErrorKind::Other, code.message());
}

IoError io_error(IoErrorKind kind, std::string message) {
  return IoError{kind, 0, std::move(message)};
}

}  // namespace project_core
