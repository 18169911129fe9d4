// The text event source over the JSON parser's event (SAX) interface.
//
// The parser tells neither where a token ends nor why, in our terms, it gave up. The
// first comes from an input iterator that records how far the parser has read (a number
// token costs one byte of lookahead, unless the text ended); the second from looking at
// the text after the last good token, knowing from the events whether a value, a key, a
// colon or a separator was due there.
#include "json/json_text_source.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace project_core {

namespace {

// Shared by the copies of TrackedIterator, which the parser takes by value, so progress made in
// one copy shows here. stream_json_text owns it for the length of the parse. `consumed` points
// just past the last byte read.
struct ReadProgress {
  const char* begin = nullptr;
  const char* consumed = nullptr;
  bool hit_end = false;
};

// An input iterator that reports how far the parser has read.
class TrackedIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackedIterator() = default;
  TrackedIterator(const char* p, ReadProgress* progress) : p_(p), progress_(progress) {}

  reference operator*() const { return *p_; }
  TrackedIterator& operator++() {
    ++p_;
    progress_->consumed = p_;
    return *this;
  }
  TrackedIterator operator++(int) {
    TrackedIterator old = *this;
    ++*this;
    return old;
  }
  // The parser compares its position with the end before each read.
  friend bool operator==(const TrackedIterator& a, const TrackedIterator& b) {
    const bool at_end = a.p_ == b.p_;
    // Never cleared, which suits number_end(): once a read has met the end, there is no later byte
    // to look at.
    if (at_end && a.progress_ != nullptr) a.progress_->hit_end = true;
    return at_end;
  }

 private:
  const char* p_ = nullptr;
  ReadProgress* progress_ = nullptr;
};

enum class Last : std::uint8_t { Nothing, Open, Key, Value };

class SaxAdapter {
 public:
  using json = nlohmann::json;

  SaxAdapter(std::string_view text, ReadProgress& progress, TextEventSink& sink)
      : text_(text), progress_(progress), sink_(sink) {}

  bool null() { return deliver(make(JsonEventKind::Null), plain_end()); }
  bool boolean(bool value) {
    JsonEvent e = make(JsonEventKind::Bool);
    e.boolean = value;
    return deliver(e, plain_end());
  }
  bool number_integer(json::number_integer_t value) {
    JsonEvent e;
    // The parser sends a signed value only for a number with a minus sign, so this branch is for
    // "-0", which goes on as Unsigned 0.
    if (value >= 0) {
      e.kind = JsonEventKind::Unsigned;
      e.unsigned_value = static_cast<std::uint64_t>(value);
    } else {
      e.kind = JsonEventKind::Integer;
      e.integer = value;
    }
    return deliver(e, number_end());
  }
  bool number_unsigned(json::number_unsigned_t value) {
    JsonEvent e = make(JsonEventKind::Unsigned);
    e.unsigned_value = value;
    return deliver(e, number_end());
  }
  bool number_float(json::number_float_t value, const json::string_t&) {
    JsonEvent e = make(JsonEventKind::Float);
    e.number = value;
    return deliver(e, number_end());
  }
  bool string(json::string_t& value) {
    JsonEvent e = make(JsonEventKind::String);
    e.text = value;
    // Lends the parser's own string so that a sink can move it out instead of copying. `text`
    // views the same characters, so it must not be read after such a move.
    e.movable = &value;
    return deliver(e, plain_end());
  }
  bool binary(json::binary_t&) { return false; }  // text has no binary values
  bool start_object(std::size_t) { return open('o', JsonEventKind::BeginObject); }
  bool key(json::string_t& value) {
    JsonEvent e = make(JsonEventKind::Key);
    e.text = value;
    return deliver(e, plain_end());
  }
  bool end_object() { return close(JsonEventKind::EndObject); }
  bool start_array(std::size_t) { return open('a', JsonEventKind::BeginArray); }
  bool end_array() { return close(JsonEventKind::EndArray); }

  // Runs only when the parser itself rejects the text. When a handler returns false the parser
  // stops without coming here, so the error stored by deliver() or open() stays in place.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    classify(ex);
    return false;
  }

  std::uint64_t last_end() const noexcept { return last_end_; }
  JsonError take_error() { return std::move(error_); }

 private:
  static JsonEvent make(JsonEventKind kind) {
    JsonEvent e;
    e.kind = kind;
    return e;
  }
  std::uint64_t consumed() const noexcept {
    return static_cast<std::uint64_t>(progress_.consumed - progress_.begin);
  }
  std::uint64_t plain_end() const noexcept { return consumed(); }
  // A number ends when the parser reads the byte after it, unless the text ended.
  std::uint64_t number_end() const noexcept {
    // For "12," three bytes have been read when the number is reported, so its end is 2. For "12"
    // alone the lookahead met the end and read nothing, so the end is 2 without the subtraction.
    return progress_.hit_end ? consumed() : consumed() - 1;
  }

  bool open(char container, JsonEventKind kind) {
    // Checked before the push, so kJsonMaxDepth containers may be open at once and the next
    // opening bracket fails without reaching the sink.
    if (containers_.size() >= kJsonMaxDepth) {
      return fail_at(JsonSyntax::RecursionLimitExceeded, plain_end());
    }
    containers_.push_back(container);
    return deliver(make(kind), plain_end());
  }
  bool close(JsonEventKind kind) {
    containers_.pop_back();
    return deliver(make(kind), plain_end());
  }

  bool deliver(const JsonEvent& e, std::uint64_t end) {
    // The sink gets the old last_end_ as prev_end, so the update must come after the call. In
    // "[1]" the array opens with end 1 and prev 0, then the number has end 2 and prev 1.
    const bool ok = sink_.on_event(e, end, last_end_);
    last_end_ = end;
    switch (e.kind) {
      case JsonEventKind::BeginObject:
      case JsonEventKind::BeginArray: last_ = Last::Open; break;
      case JsonEventKind::Key: last_ = Last::Key; break;
      default: last_ = Last::Value; break;
    }
    if (!ok) error_ = sink_.take_error();
    return ok;
  }

  // `consumed_bytes` counts the offending byte, hence the i + 1 at callers that blame text_[i].
  // Returns false so that a handler can pass it straight back to the parser.
  bool fail_at(JsonSyntax rule, std::uint64_t consumed_bytes) {
    error_ = JsonError::syntax_error(rule);
    error_.position = text_position(text_, consumed_bytes);
    return false;
  }

  std::size_t skip_ws(std::size_t i) const {
    while (i < text_.size() && json_is_whitespace(text_[i])) ++i;
    return i;
  }

  // A malformed token that starts at text_[i] where a value was due.
  void value_error(std::size_t i, bool just_opened_list, const nlohmann::detail::exception& ex) {
    const std::uint64_t n = text_.size();
    const std::uint64_t at = std::min<std::uint64_t>(consumed(), n);
    // A list that has just opened is itself reported as cut short: "[" gives EofWhileParsingList,
    // while "[1," gives EofWhileParsingValue.
    if (i >= text_.size()) {
      fail_at(just_opened_list ? JsonSyntax::EofWhileParsingList
                               : JsonSyntax::EofWhileParsingValue,
              n);
      return;
    }
    const char c = text_[i];
    if (c == '"') {
      string_error(ex);
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      fail_at(JsonSyntax::InvalidNumber, at);
    } else if (c == 't' || c == 'f' || c == 'n') {
      // Points at where the parser stopped, not at the start of the word: "[tru]" has been read up
      // to the "]", so the position covers 5 bytes.
      fail_at(JsonSyntax::ExpectedIdent, at);
    } else {
      fail_at(JsonSyntax::ExpectedValue, i + 1);
    }
  }

  void string_error(const nlohmann::detail::exception& ex) {
    // The exception carries no separate code for each kind of string fault, so its message
    // decides. The phrases are the library's wording, and a message that matches none falls
    // through to InvalidEscape, so recheck them when the library changes.
    const std::string_view what = ex.what();
    const std::uint64_t at = std::min<std::uint64_t>(consumed(), text_.size());
    if (what.find("missing closing quote") != std::string_view::npos) {
      fail_at(JsonSyntax::EofWhileParsingString, text_.size());
    } else if (what.find("control character") != std::string_view::npos) {
      fail_at(JsonSyntax::ControlCharacterInString, at);
    } else if (what.find("UTF-8") != std::string_view::npos ||
               what.find("surrogate") != std::string_view::npos) {
      fail_at(JsonSyntax::InvalidUnicodeCodePoint, at);
    } else {
      fail_at(JsonSyntax::InvalidEscape, at);
    }
  }

  // Rebuilds the parser's place from last_end_, last_ and the innermost container, then names what
  // was due there. For {"a" 1} the key ends at 4 and the next non-blank byte, at 5, is no colon,
  // so the error is ExpectedColon at 6 bytes.
  void classify(const nlohmann::detail::exception& ex) {
    // A number too large for a double.
    if (ex.id == 406) {
      // Decided before the text is looked at, since "1e999" is well formed and would end as
      // InvalidNumber below.
      fail_at(JsonSyntax::NumberOutOfRange, number_end());
      return;
    }
    const std::size_t n = text_.size();
    std::size_t i = skip_ws(static_cast<std::size_t>(last_end_));
    const char top = containers_.empty() ? '\0' : containers_.back();

    // With no container open, the top-level value itself is at fault: the parser stops once that
    // value is complete and does not report what follows it.
    if (top == '\0') {
      value_error(i, false, ex);
      return;
    }
    const bool list = top == 'a';
    const char closer = list ? ']' : '}';
    const JsonSyntax eof = list ? JsonSyntax::EofWhileParsingList
                                : JsonSyntax::EofWhileParsingObject;

    if (last_ == Last::Open) {
      if (list) {
        value_error(i, true, ex);
      } else if (i >= n) {
        fail_at(eof, n);
      } else if (text_[i] == '"') {
        string_error(ex);
      } else {
        fail_at(JsonSyntax::KeyMustBeAString, i + 1);
      }
      return;
    }
    if (last_ == Last::Key) {
      if (i >= n) {
        fail_at(eof, n);
      } else if (text_[i] != ':') {
        fail_at(JsonSyntax::ExpectedColon, i + 1);
      } else {
        // The colon brings no event, so it is stepped over by hand before the value is judged.
        value_error(skip_ws(i + 1), false, ex);
      }
      return;
    }
    // After a value: a separator or the closing bracket was due.
    if (i >= n) {
      fail_at(eof, n);
      return;
    }
    if (text_[i] != ',') {
      fail_at(list ? JsonSyntax::ExpectedListCommaOrEnd : JsonSyntax::ExpectedObjectCommaOrEnd,
              i + 1);
      return;
    }
    i = skip_ws(i + 1);
    // Only the closer of the same container counts: "[1,]" is a TrailingComma, "[1,}" an
    // ExpectedValue.
    if (i < n && text_[i] == closer) {
      fail_at(JsonSyntax::TrailingComma, i + 1);
    } else if (list) {
      value_error(i, false, ex);
    } else if (i >= n) {
      fail_at(eof, n);
    } else if (text_[i] == '"') {
      string_error(ex);
    } else {
      fail_at(JsonSyntax::KeyMustBeAString, i + 1);
    }
  }

  std::string_view text_;
  ReadProgress& progress_;
  TextEventSink& sink_;
  // Mirrors the parser's nesting, 'o' or 'a' per open container, since parse_error() is told
  // nothing about it.
  std::vector<char> containers_;
  Last last_ = Last::Nothing;
  std::uint64_t last_end_ = 0;
  JsonError error_;
};

}  // namespace

std::expected<void, JsonError> stream_json_text(std::string_view text, TextEventSink& sink) {
  ReadProgress progress;
  progress.begin = text.data();
  progress.consumed = text.data();
  SaxAdapter sax(text, progress, sink);
  const TrackedIterator first(text.data(), &progress);
  const TrackedIterator last(text.data() + text.size(), &progress);
  // With strict off the parser stops after the first value and leaves the rest to the check below,
  // with its own error kinds. By then the sink has had the whole value, so what it built counts
  // only if this function succeeds.
  const bool ok = nlohmann::json::sax_parse(first, last, &sax, nlohmann::json::input_format_t::json,
                                            /*strict=*/false, /*ignore_comments=*/false);
  if (!ok) return std::unexpected(sax.take_error());

  // Only whitespace may follow the value.
  std::size_t i = static_cast<std::size_t>(sax.last_end());
  while (i < text.size() && json_is_whitespace(text[i])) ++i;
  if (i == text.size()) return {};
  std::size_t j = i + 1;
  while (j < text.size() && json_is_whitespace(text[j])) ++j;
  // "1 ," is a TrailingComma, "1 , 2" is TrailingCharacters; both point at the comma.
  const bool only_comma = text[i] == ',' && j == text.size();
  JsonError error = JsonError::syntax_error(only_comma ? JsonSyntax::TrailingComma
                                                       : JsonSyntax::TrailingCharacters);
  error.position = text_position(text, i + 1);
  return std::unexpected(std::move(error));
}

}  // namespace project_core
