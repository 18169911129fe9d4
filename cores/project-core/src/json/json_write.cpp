/*
 * Turns JSON events, or whole nlohmann trees, into JSON text. A JsonWriter appends to one string
 * and keeps a stack of open containers, which decides where commas, line breaks and indentation
 * go. Callers must nest the events well, give a key before every object member and call finish()
 * last. The first failure is remembered and turns the later events into no-ops, so one look at the
 * result of finish() is enough. The tree functions walk their input and drive the same writer, so
 * both routes produce the same text.
 */
#include "project-core/json/json_write.hpp"

#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <utility>

#include <nlohmann/json.hpp>

namespace project_core {

namespace {

// For floating types this to_chars overload gives the shortest text that reads back as the same
// value of T. The type therefore matters: 0.1f gives 0.1, but widened to double it would give
// 0.10000000149011612. The text has no terminating zero; size marks its end.
template <class T>
JsonNumberText number_text(T value) noexcept {
  JsonNumberText out;
  const auto res = std::to_chars(out.chars.data(), out.chars.data() + out.chars.size(), value);
  out.size = static_cast<std::size_t>(res.ptr - out.chars.data());
  return out;
}

template <class F>
JsonNumberText float_text(F value) noexcept {
  // JSON has no spelling for NaN or the infinities, so they become null and the writer does not
  // fail.
  if (!std::isfinite(value)) {
    JsonNumberText out;
    constexpr std::string_view null = "null";
    null.copy(out.chars.data(), null.size());
    out.size = null.size();
    return out;
  }
  JsonNumberText out = number_text(value);
  // A whole value in plain form would read back as an integer.
  if (out.view().find_first_of(".eE") == std::string_view::npos) {
    // 3.0 comes out of to_chars as "3" and leaves here as "3.0"; -0.0 becomes "-0.0". 1e30 is
    // "1e+30" and already shows that it is a float.
    out.chars[out.size++] = '.';
    out.chars[out.size++] = '0';
  }
  return out;
}

// Length of the UTF-8 sequence starting at s[i], or 0 when it is malformed.
std::size_t utf8_sequence(std::string_view s, std::size_t i) noexcept {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t len = 0;
  // lo and hi bound the second byte alone, where the special lead bytes narrow the usual 80..BF.
  // For example E0 80 80 fails because 80 is below A0.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  // C0 and C1 could only begin overlong forms of ASCII, so they fall through to the malformed
  // case, as do stray continuation bytes and F5 and above.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is malformed. The subtraction cannot wrap as long as
  // i is inside s, which the caller must ensure.
  if (s.size() - i < len) return 0;
  const auto b1 = static_cast<unsigned char>(s[i + 1]);
  if (b1 < lo || b1 > hi) return 0;
  for (std::size_t k = 2; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b < 0x80 || b > 0xBF) return 0;
  }
  return len;
}

constexpr std::string_view kHex = "0123456789abcdef";

}  // namespace

JsonNumberText json_integer_text(std::int64_t value) noexcept { return number_text(value); }
JsonNumberText json_integer_text(std::uint64_t value) noexcept { return number_text(value); }
JsonNumberText json_float_text(double value) noexcept { return float_text(value); }
// Kept apart from the double overload so that a float gets its own shortest digits.
JsonNumberText json_float_text(float value) noexcept { return float_text(value); }

std::string format_json_f64(double value) { return std::string(json_float_text(value).view()); }
std::string format_json_f32(float value) { return std::string(json_float_text(value).view()); }

bool is_valid_utf8(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t n = utf8_sequence(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// An empty result means that c can be written as it is, which includes bytes of 0x80 and above.
// The result may point into `scratch`, so it must be used before scratch is reused or goes away.
std::string_view json_escape_of(unsigned char c, std::array<char, 6>& scratch) noexcept {
  switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\f': return "\\f";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default: break;
  }
  if (c >= 0x20) return {};
  scratch = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
  return {scratch.data(), scratch.size()};
}

// The whole text is checked before any of it is escaped, so the escaping step can work byte by
// byte. The reserved size covers the quotes and unescaped text; escapes may make the string grow
// further.
std::optional<std::string> json_quote(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  json_escape(text, [&out](std::string_view piece) { out.append(piece); });
  out.push_back('"');
  return out;
}

JsonWriter::JsonWriter(JsonStyle style) : style_(style) {}

void JsonWriter::newline_indent(std::size_t level) {
  out_.push_back('\n');
  out_.append(2 * level, ' ');
}

// Runs before every value and opening bracket. The root needs no separator, and for an object
// member key() has already written the comma and the line break, so only array elements are
// separated here.
void JsonWriter::before_value() {
  if (levels_.empty()) {
    assert(!root_written_ && "a JSON text holds one value");
    root_written_ = true;
    return;
  }
  Level& top = levels_.back();
  if (top.is_object) {
    assert(top.key_pending && "an object member needs its key first");
    top.key_pending = false;
    return;
  }
  if (!top.empty) out_.push_back(',');
  if (style_ == JsonStyle::Pretty) newline_indent(levels_.size());
  top.empty = false;
}

void JsonWriter::begin_object() {
  if (failed_) return;
  before_value();
  out_.push_back('{');
  // A new level starts empty with no key pending, so its first member gets no comma.
  levels_.push_back({true, true, false});
}

void JsonWriter::end_object() {
  if (failed_) return;
  assert(!levels_.empty() && levels_.back().is_object && !levels_.back().key_pending);
  const bool empty = levels_.back().empty;
  // Popped before the line break, so the closing bracket lines up with the line that opened the
  // container. An empty one stays {} in both styles.
  levels_.pop_back();
  if (!empty && style_ == JsonStyle::Pretty) newline_indent(levels_.size());
  out_.push_back('}');
}

void JsonWriter::begin_array() {
  if (failed_) return;
  before_value();
  out_.push_back('[');
  levels_.push_back({false, true, false});
}

void JsonWriter::end_array() {
  if (failed_) return;
  assert(!levels_.empty() && !levels_.back().is_object);
  const bool empty = levels_.back().empty;
  levels_.pop_back();
  if (!empty && style_ == JsonStyle::Pretty) newline_indent(levels_.size());
  out_.push_back(']');
}

// Names are not remembered, so a key given twice is written twice.
void JsonWriter::key(std::string_view name) {
  if (failed_) return;
  assert(!levels_.empty() && levels_.back().is_object && !levels_.back().key_pending);
  auto quoted = json_quote(name);
  if (!quoted) {
    fail(JsonError::message(kJsonInvalidUtf8Text));
    return;
  }
  Level& top = levels_.back();
  if (!top.empty) out_.push_back(',');
  if (style_ == JsonStyle::Pretty) newline_indent(levels_.size());
  top.empty = false;
  // Tells before_value() that the separator for the coming value is already written, and lets the
  // asserts catch a second key or a close without a value.
  top.key_pending = true;
  out_ += *quoted;
  raw(style_ == JsonStyle::Pretty ? ": " : ":");
}

void JsonWriter::null_value() {
  if (failed_) return;
  before_value();
  raw("null");
}

void JsonWriter::bool_value(bool value) {
  if (failed_) return;
  before_value();
  raw(value ? "true" : "false");
}

void JsonWriter::int_value(std::int64_t value) {
  if (failed_) return;
  before_value();
  out_.append(json_integer_text(value).view());
}

void JsonWriter::uint_value(std::uint64_t value) {
  if (failed_) return;
  before_value();
  out_.append(json_integer_text(value).view());
}

void JsonWriter::f32_value(float value) {
  if (failed_) return;
  before_value();
  out_.append(json_float_text(value).view());
}

void JsonWriter::f64_value(double value) {
  if (failed_) return;
  before_value();
  out_.append(json_float_text(value).view());
}

void JsonWriter::string_value(std::string_view value) {
  if (failed_) return;
  // Quoted before before_value() changes any state, so a refused string leaves neither a comma nor
  // a used-up key behind.
  auto quoted = json_quote(value);
  if (!quoted) {
    fail(JsonError::message(kJsonInvalidUtf8Text));
    return;
  }
  before_value();
  out_ += *quoted;
}

// The first error wins; a later one is dropped.
void JsonWriter::fail(JsonError error) {
  if (failed_) return;
  failed_ = true;
  error_ = std::move(error);
}

// Moves the text or the error out, so the writer is spent afterwards.
std::expected<std::string, JsonError> JsonWriter::finish() && {
  if (failed_) return std::unexpected(std::move(error_));
  assert(levels_.empty() && root_written_ && "unfinished JSON text");
  return std::move(out_);
}

namespace {

// Iterative, so a deeply nested tree cannot exhaust the stack.
template <class Json>
void write_tree(JsonWriter& w, const Json& root) {
  using nlohmann::detail::value_t;
  // Points into the caller's tree, which must not change during the walk. `next` is the child to
  // write when this container is on top again.
  struct Open {
    const Json* node;
    typename Json::const_iterator next;
  };
  std::vector<Open> stack;
  // Writes a scalar at once but only opens a container and pushes it; the loop below writes its
  // children and the closing bracket. For [1,[2]] the inner array is pushed, finished and popped
  // before the outer one is looked at again.
  auto put = [&](const Json& v) {
    switch (v.type()) {
      case value_t::null:
      case value_t::discarded: w.null_value(); break;
      case value_t::boolean: w.bool_value(v.template get<bool>()); break;
      case value_t::number_integer: w.int_value(v.template get<std::int64_t>()); break;
      case value_t::number_unsigned: w.uint_value(v.template get<std::uint64_t>()); break;
      case value_t::number_float: w.f64_value(v.template get<double>()); break;
      case value_t::string: w.string_value(v.template get_ref<const std::string&>()); break;
      // Binary values have no JSON form. The failure also ends the loop below through w.failed().
      case value_t::binary: w.fail(JsonError::message(kJsonBinaryValueText)); break;
      case value_t::object:
        w.begin_object();
        stack.push_back({&v, v.cbegin()});
        break;
      case value_t::array:
        w.begin_array();
        stack.push_back({&v, v.cbegin()});
        break;
    }
  };
  put(root);
  while (!stack.empty() && !w.failed()) {
    Open& top = stack.back();
    if (top.next == top.node->cend()) {
      if (top.node->is_object()) {
        w.end_object();
      } else {
        w.end_array();
      }
      stack.pop_back();
      continue;
    }
    // Advanced before the child is written, so the parent resumes at the following child once this
    // one is done.
    const auto it = top.next++;
    if (top.node->is_object()) w.key(it.key());
    put(*it);  // may grow the stack: `top` is not used after this
  }
}

template <class Json>
std::expected<std::string, JsonError> tree_text(const Json& value, JsonStyle style) {
  JsonWriter w(style);
  write_tree(w, value);
  return std::move(w).finish();
}

}  // namespace

// Writes at the writer's current position, so the tree can be an array element or the value after
// a key. A failure stays in the writer until finish().
void write_json_value(JsonWriter& writer, const nlohmann::ordered_json& value) {
  write_tree(writer, value);
}

void write_json_value(JsonWriter& writer, const nlohmann::json& value) {
  write_tree(writer, value);
}

// Members come out in insertion order here, while the nlohmann::json overload gives them sorted by
// key.
std::expected<std::string, JsonError> json_text(const nlohmann::ordered_json& value,
                                                JsonStyle style) {
  return tree_text(value, style);
}

std::expected<std::string, JsonError> json_text(const nlohmann::json& value, JsonStyle style) {
  return tree_text(value, style);
}

}  // namespace project_core
