/*
 * Builds JSON errors and turns them into messages. The factory functions fill in the fields their
 * kind needs; message_text later picks the template for the kind, and render puts the fields into
 * its placeholders. display appends the position where one is set. The json_found_ functions
 * describe the value that was met, and json_name_list the names that would have been accepted.
 */
#include "project-core/json/json_error.hpp"

#include <algorithm>
#include <string>

#include "project-core/json/json_write.hpp"

namespace project_core {

namespace {

// Looks for a row that matches both kind and list state, then for the first row of that kind, and
// falls back to the table's last row. So empty_list matters just for kinds that have a row for it.
const JsonErrorTemplate& template_for(JsonErrorKind kind, bool empty_list) {
  for (const JsonErrorTemplate& t : kJsonErrorTemplates) {
    if (t.kind == kind && t.empty_list == empty_list) return t;
  }
  // Kinds without a list have only the one row.
  for (const JsonErrorTemplate& t : kJsonErrorTemplates) {
    if (t.kind == kind) return t;
  }
  return kJsonErrorTemplates.back();
}

// One pass over the template: substituted values are never scanned again.
std::string render(std::string_view tmpl, const JsonError& e, std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < tmpl.size()) {
    if (tmpl[i] == '{') {
      // Each opening brace in a template needs a closing one: without it close would be npos, and
      // i would wrap round to 0 below.
      const std::size_t close = tmpl.find('}', i);
      const std::string_view field = tmpl.substr(i + 1, close - i - 1);
      if (field == "name") {
        out += e.name;
      } else if (field == "expected") {
        out += e.expected;
      } else if (field == "found") {
        out += e.found;
      } else if (field == "length") {
        out += std::to_string(e.length);
      } else if (field == "text") {
        out += text;
      } else if (field == "line" && e.position) {
        out += std::to_string(e.position->line);
      } else if (field == "column" && e.position) {
        out += std::to_string(e.position->column);
      }
      // An unknown placeholder, or line and column without a position, is dropped and adds nothing
      // to the output.
      i = close + 1;
    } else {
      out.push_back(tmpl[i++]);
    }
  }
  return out;
}

}  // namespace

std::string json_found_bool(bool value) {
  return value ? "boolean `true`" : "boolean `false`";
}

std::string json_found_integer(std::int64_t value) {
  return "integer `" + std::to_string(value) + "`";
}

std::string json_found_unsigned(std::uint64_t value) {
  return "integer `" + std::to_string(value) + "`";
}

std::string json_found_float(double value) {
  return "floating point `" + format_json_f64(value) + "`";
}

// Quotes the value and escapes quotes, backslashes and control characters. Bytes from 0x80 up pass
// unchanged, so UTF-8 text stays as it is.
std::string json_found_string(std::string_view value) {
  static constexpr std::string_view hex = "0123456789abcdef";
  std::string out = "string \"";
  for (const char ch : value) {
    // Where char is signed, a byte from 0x80 up would be negative and pass for a control character
    // below.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u{";
          if (c >= 0x10) out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 0xF]);
          out.push_back('}');
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

// Each name is put in backquotes: one name stands alone, two are joined by "or", three or more
// read "one of a, b, c". An empty list gives an empty string, by which message_text chooses the
// template for an empty list.
std::string json_name_list(std::span<const std::string_view> names) {
  std::string out;
  if (names.empty()) return out;
  // Appended rather than added to temporaries: GCC 12 at -O3 reports a false -Wrestrict
  // inside the inlined operator+.
  if (names.size() == 1) return out.append("`").append(names[0]).append("`");
  if (names.size() == 2) return out.append("`").append(names[0]).append("` or `").append(names[1]).append("`");
  out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += "`";
    out += names[i];
    out += "`";
  }
  return out;
}

// Finds the line and column reached after consumed bytes; columns count bytes, not characters. For
// "ab", a newline and "cd" with 4 consumed, the line goes up by one and the column is 1. A count
// past the end is cut to the text's size, which fail_trailing may need.
TextPosition text_position(std::string_view text, std::uint64_t consumed) {
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(consumed, text.size()));
  TextPosition pos;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (text[i] == '\n') {
      ++pos.line;
      line_start = i + 1;
    }
  }
  // Zero when the last consumed byte was a newline.
  pos.column = n - line_start;
  return pos;
}

JsonError JsonError::syntax_error(JsonSyntax rule) {
  JsonError e;
  e.kind = JsonErrorKind::Syntax;
  e.syntax = rule;
  return e;
}

// The names are joined right here, so the list behind fields may be a temporary, as it is in
// json_record_event.
JsonError JsonError::unknown_field(std::string_view key, std::span<const std::string_view> fields) {
  JsonError e;
  e.kind = JsonErrorKind::UnknownField;
  e.name = key;
  e.expected = json_name_list(fields);
  return e;
}

JsonError JsonError::missing_field(std::string_view key) {
  JsonError e;
  e.kind = JsonErrorKind::MissingField;
  e.name = key;
  return e;
}

JsonError JsonError::duplicate_field(std::string_view key) {
  JsonError e;
  e.kind = JsonErrorKind::DuplicateField;
  e.name = key;
  return e;
}

JsonError JsonError::unknown_variant(std::string_view variant,
                                     std::span<const std::string_view> variants) {
  JsonError e;
  e.kind = JsonErrorKind::UnknownVariant;
  e.name = variant;
  e.expected = json_name_list(variants);
  return e;
}

// found is a finished description, such as json_found returns, not the raw value.
JsonError JsonError::invalid_type(std::string found, std::string_view expected) {
  JsonError e;
  e.kind = JsonErrorKind::InvalidType;
  e.found = std::move(found);
  e.expected = expected;
  return e;
}

// For a value whose type fits but whose content doesn't: json_read_finite_f32 uses it for a number
// too large for a float.
JsonError JsonError::invalid_value(std::string found, std::string_view expected) {
  JsonError e;
  e.kind = JsonErrorKind::InvalidValue;
  e.found = std::move(found);
  e.expected = expected;
  return e;
}

JsonError JsonError::invalid_length(std::uint64_t length, std::string_view expected) {
  JsonError e;
  e.kind = JsonErrorKind::InvalidLength;
  e.length = length;
  e.expected = expected;
  return e;
}

JsonError JsonError::message(std::string_view text) {
  JsonError e;
  e.kind = JsonErrorKind::Message;
  e.text = text;
  return e;
}

std::string JsonError::message_text() const {
  // These two kinds fill expected from a list of names, so for them an empty string means that
  // there are no names to offer.
  const bool empty_list =
      (kind == JsonErrorKind::UnknownField || kind == JsonErrorKind::UnknownVariant) &&
      expected.empty();
  // The rule serves as an index, so JsonSyntax and kJsonSyntaxTexts must keep the same order.
  const std::string_view body =
      kind == JsonErrorKind::Syntax ? kJsonSyntaxTexts[static_cast<std::size_t>(syntax)]
                                    : std::string_view(text);
  return render(template_for(kind, empty_list).text, *this, body);
}

std::string JsonError::display() const {
  std::string out = message_text();
  // Rendered apart from the message, so that errors from a tree, which have no position, use the
  // same templates.
  if (position) out += render(kJsonPositionTemplate, *this, {});
  return out;
}

}  // namespace project_core
