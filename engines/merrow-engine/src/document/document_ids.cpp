/*
 * Makes, prints and parses the UUIDs behind the document's asset, track and clip ids, and tests
 * the form of a fingerprint. new_uuid fills the bytes from getrandom, falling back to /dev/urandom
 * and then to a clock-and-counter mix, and stamps the version and variant bits over them.
 * uuid_text writes the hyphenated lower-case form, which parse_uuid reads back along with three
 * other spellings. A parse failure comes back as text for the user, while generation has no
 * failure result.
 */
#include "merrow-engine/document/document_ids.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <optional>

#include <fmt/format.h>

namespace merrow_engine {

namespace {

// Returns true only when all of `out` is filled. On false a leading part may already be written,
// so the caller must refill the whole range.
bool read_urandom(std::uint8_t* out, std::size_t size) noexcept {
  int fd = -1;
  do {
    fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, out + done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fd);
  return done == size;
}

// One step of the SplitMix64 generator. The state is taken by reference and moves on by an odd
// constant, so the next call yields the next word.
std::uint64_t splitmix64(std::uint64_t& state) noexcept {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Ids need to be unique, not secret: the wall clock, the process and a counter suffice.
void fill_unique(std::uint8_t* out, std::size_t size) noexcept {
  // Shared by all threads: each call takes its own number, so two calls in the same clock tick of
  // one process still start from different states. Relaxed order is enough because no other memory
  // depends on it.
  static std::atomic<std::uint64_t> counter{0};
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::uint64_t state = (static_cast<std::uint64_t>(now.tv_sec) * 1000000000ULL +
                         static_cast<std::uint64_t>(now.tv_nsec)) ^
                        (static_cast<std::uint64_t>(::getpid()) << 40) ^
                        (counter.fetch_add(1, std::memory_order_relaxed) * 0xD1B54A32D192ED03ULL);
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < size; ++i) {
    // Each word serves eight bytes, lowest first: a 16-byte id takes two words, and byte 9 is bits
    // 8 to 15 of the second.
    if (i % 8 == 0) word = splitmix64(state);
    out[i] = static_cast<std::uint8_t>(word >> (8 * (i % 8)));
  }
}

// getrandom without flags blocks only until the kernel pool is first seeded. Where it is
// missing or refused (an old kernel, a seccomp filter) /dev/urandom stands in, and failing
// that a clock-and-counter mix; the first fallback is reported once on standard error.
void fill_random(std::uint8_t* out, std::size_t size) noexcept {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = getrandom(out + done, size - done, 0);
    if (n >= 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    // Saved now because the system calls in read_urandom may change errno before it is printed.
    const int error = errno;
    // Bytes getrandom already delivered are kept. If read_urandom stops part way, fill_unique
    // writes over the whole remainder.
    const bool from_urandom = read_urandom(out + done, size - done);
    if (!from_urandom) fill_unique(out + done, size - done);
    static std::atomic<bool> reported{false};
    // exchange returns the old value, so of several threads failing together just one prints.
    if (!reported.exchange(true, std::memory_order_relaxed)) {
      std::fprintf(stderr, "getrandom failed (errno %d); new ids use %s\n", error,
                   from_urandom ? "/dev/urandom" : "the clock and a counter");
    }
    return;
  }
}

constexpr char kHexDigits[] = "0123456789abcdef";

std::optional<std::uint8_t> hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

// Only `a` is lowered, so `b` must already be lower case.
bool ascii_iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

// The character as the parser's messages show it: printable ASCII as itself, other bytes
// in hexadecimal.
std::string shown(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0x20 && u < 0x7f) return fmt::format("`{}`", c);
  return fmt::format("byte 0x{:02x}", u);
}

// `digits` holds the hexadecimal digits, with hyphens at 8, 13, 18, 23 when `hyphens`.
// `offset` is where they start in the whole text, for the messages.
std::expected<Uuid, std::string> parse_digits(std::string_view digits, bool hyphens,
                                              std::size_t offset) {
  // The caller must pass 32 characters, or 36 with hyphens: both give 32 nibbles for 16 bytes, and
  // more would index past the array.
  Uuid id;
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    const char c = digits[i];
    const bool hyphen_place = hyphens && (i == 8 || i == 13 || i == 18 || i == 23);
    if (hyphen_place) {
      // Positions count from 1 in the whole text: with offset 1 for an opening brace, a wrong
      // character at i = 8 is reported at position 10.
      if (c != '-') {
        return std::unexpected(fmt::format("expected `-` at position {}, found {}",
                                           offset + i + 1, shown(c)));
      }
      continue;
    }
    const auto v = hex_value(c);
    if (!v) {
      return std::unexpected(fmt::format("expected a hexadecimal digit at position {}, found {}",
                                         offset + i + 1, shown(c)));
    }
    // The even nibble replaces the byte as its high half and the odd one is merged in: `3` then
    // `f` gives 0x30, then 0x3f.
    auto& byte = id.bytes[nibble / 2];
    byte = static_cast<std::uint8_t>(nibble % 2 == 0 ? (*v << 4) : (byte | *v));
    ++nibble;
  }
  return id;
}

}  // namespace

Uuid new_uuid() {
  Uuid id;
  fill_random(id.bytes.data(), id.bytes.size());
  // Byte 6 keeps its low four bits and byte 8 its low six: 0xab becomes 0x4b, and 0xff becomes
  // 0xbf.
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0f) | 0x40);  // version 4
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3f) | 0x80);  // variant 10
  return id;
}

std::string uuid_text(const Uuid& id) {
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < id.bytes.size(); ++i) {
    // Hyphens before these bytes fall at characters 8, 13, 18 and 23, where parse_digits expects
    // them.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHexDigits[id.bytes[i] >> 4]);
    out.push_back(kHexDigits[id.bytes[i] & 0x0f]);
  }
  return out;
}

std::expected<Uuid, std::string> parse_uuid(std::string_view text) {
  constexpr std::string_view kUrnPrefix = "urn:uuid:";
  // Length picks the form before any character is looked at: 38 is 36 plus two braces, 45 is 36
  // plus the nine-character prefix.
  switch (text.size()) {
    case 32: return parse_digits(text, false, 0);
    case 36: return parse_digits(text, true, 0);
    case 38:
      if (text.front() != '{' || text.back() != '}') {
        return std::unexpected(std::string("a 38-character UUID must be enclosed in braces"));
      }
      return parse_digits(text.substr(1, 36), true, 1);
    case 45:
      if (!ascii_iequals(text.substr(0, kUrnPrefix.size()), kUrnPrefix)) {
        return std::unexpected(
            std::string("a 45-character UUID must start with the prefix `urn:uuid:`"));
      }
      return parse_digits(text.substr(kUrnPrefix.size()), true, kUrnPrefix.size());
    default:
      return std::unexpected(fmt::format(
          "invalid length {}, expected 32, 36, 38 or 45 characters", text.size()));
  }
}

std::string debug_string(const AssetId& id) { return "AssetId(" + uuid_text(id.uuid) + ")"; }
std::string debug_string(const TrackId& id) { return "TrackId(" + uuid_text(id.uuid) + ")"; }
std::string debug_string(const ClipId& id) { return "ClipId(" + uuid_text(id.uuid) + ")"; }

// Also requires a non-zero encoded_bytes. Upper-case digits are refused here, though hex_value
// takes them for UUIDs.
bool is_sha256_hex(const AssetFingerprint& fingerprint) noexcept {
  if (fingerprint.encoded_bytes == 0 || fingerprint.sha256.size() != 64) return false;
  for (char c : fingerprint.sha256) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace merrow_engine
