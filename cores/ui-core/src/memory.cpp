/*
 * Saves persisted UI state as one text in a PersistStore and loads it back. Saving merges live
 * entries with restored values still held as text, then writes them in sorted order. Loading
 * parses the whole text into a local map before touching the memory, so a malformed line leaves
 * the present state as it was. Both call the store without holding the mutex.
 */
#include "ui-core/memory.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <vector>

namespace ui_core {

std::string PersistCodec<double>::encode(double v) {
  char buf[64];
  // Without a precision, to_chars gives the shortest text that reads back as the same double,
  // which fits easily in 64 bytes.
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc{} ? std::string(buf, end) : std::string("nan");
}

std::optional<double> PersistCodec<double>::decode(std::string_view s) {
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be the number: "1.5x" and an empty text are both refused.
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

namespace {

// Saved layout: one entry per line, "<id as 16 hex digits> <type name> <value>", the value
// escaped so that it holds no line break (\\ and \n).
std::string escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

std::optional<std::string> unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    // A backslash with nothing after it is malformed.
    if (++i == s.size()) return std::nullopt;
    switch (s[i]) {
      case '\\': out += '\\'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      default: return std::nullopt;
    }
  }
  return out;
}

void append_line(std::string& out, std::uint64_t id, std::string_view type, std::string_view value) {
  char head[32];
  // Zero padding matters: load expects the first space at exactly position 16.
  std::snprintf(head, sizeof head, "%016" PRIx64 " ", id);
  out += head;
  out += type;
  out += ' ';
  out += escape(value);
  out += '\n';
}

}  // namespace

// Takes no lock itself; save holds the shared lock around the call.
std::string Memory::encode_all() const {
  std::vector<std::pair<std::pair<std::uint64_t, std::string_view>, std::string>> lines;
  for (const auto& [key, entry] : entries_)
    if (entry.persisted && entry.encode) lines.push_back({{key.id.value, entry.type_name}, entry.encode(entry.value)});
  // Restored values are already encoded, so those still waiting here go out again unchanged and
  // survive another save.
  for (const auto& [key, raw] : restored_) lines.push_back({{key.id, key.type_name}, raw});
  std::sort(lines.begin(), lines.end());  // the same memory always saves the same text
  std::string out;
  for (const auto& [key, value] : lines) append_line(out, key.first, key.second, value);
  return out;
}

std::expected<void, UiError> Memory::save(PersistStore& store) const {
  std::string text;
  {
    // The lock covers only the encoding, so a slow store does not hold up users of the memory.
    const std::shared_lock lock(mutex_);
    text = encode_all();
  }
  if (!store.write(kMemoryStoreKey, text))
    return std::unexpected(UiError{UiError::Kind::store_unavailable, "the write was refused"});
  return {};
}

std::expected<void, UiError> Memory::load(const PersistStore& store) {
  const std::optional<std::string> text = store.read(kMemoryStoreKey);
  std::map<RawKey, std::string> restored;
  if (text) {
    std::string_view rest = *text;
    int line_no = 0;
    while (!rest.empty()) {
      ++line_no;
      const std::size_t nl = rest.find('\n');
      // Without a line break nl is npos and substr takes all that is left, so the last line may
      // lack one.
      const std::string_view line = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
      if (line.empty()) continue;
      const auto bad = [&] {
        return std::unexpected(UiError{UiError::Kind::memory_malformed, "line " + std::to_string(line_no)});
      };
      const std::size_t s1 = line.find(' ');
      const std::size_t s2 = s1 == std::string_view::npos ? s1 : line.find(' ', s1 + 1);
      // Refuses an id that is not 16 characters long, a missing second space and an empty type
      // name. The value itself may be empty or hold spaces.
      if (s1 != 16 || s2 == std::string_view::npos || s2 == s1 + 1) return bad();
      std::uint64_t id = 0;
      const auto [end, ec] = std::from_chars(line.data(), line.data() + 16, id, 16);
      // from_chars stops at the first character that is not a hex digit, so the end is checked
      // too.
      if (ec != std::errc{} || end != line.data() + 16) return bad();
      std::optional<std::string> value = unescape(line.substr(s2 + 1));
      if (!value) return bad();
      // When an id and type name occur twice, the later line wins.
      restored.insert_or_assign(RawKey{id, std::string(line.substr(s1 + 1, s2 - s1 - 1))}, std::move(*value));
    }
  }
  // Live persisted entries are dropped so that they cannot stand beside the loaded values; the
  // others stay. If the store held no text, `restored` is empty and the persisted state ends up
  // empty too.
  const std::unique_lock lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.persisted) it = entries_.erase(it);
    else ++it;
  }
  restored_ = std::move(restored);
  return {};
}

// restored_ is emptied as well, or the next save would write the old values again.
void Memory::clear() {
  const std::unique_lock lock(mutex_);
  entries_.clear();
  restored_.clear();
}

}  // namespace ui_core
