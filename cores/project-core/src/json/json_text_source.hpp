// Events straight from JSON text, through the parser's event interface, with the byte
// offset where each token ends. Feeds the typed text path and parse_json_value.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "project-core/json/json_error.hpp"
#include "project-core/json/json_event.hpp"

namespace project_core {

constexpr bool json_is_whitespace(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

class TextEventSink {
 public:
  // `token_end`: offset just past the event's token; `prev_end`: the same for the event
  // before it. Returns false to stop; take_error() then gives the reason.
  virtual bool on_event(const JsonEvent& event, std::uint64_t token_end,
                        std::uint64_t prev_end) = 0;
  virtual JsonError take_error() = 0;

 protected:
  ~TextEventSink() = default;
};

// Parses one value from `text`, feeding its events to `sink`, then refuses anything but
// whitespace after it. Syntax errors carry their position.
std::expected<void, JsonError> stream_json_text(std::string_view text, TextEventSink& sink);

}  // namespace project_core
