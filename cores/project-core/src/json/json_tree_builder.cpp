/*
 * Builds an nlohmann::json value from a run of events, one add() per event. open_ is a stack of
 * pointers to the containers still being filled, and place() puts a value in the innermost one, or
 * in root_ when none is open. A Key event only stores its name in key_, which the next value
 * placed in that object uses.
 */
#include "json/json_tree_builder.hpp"

#include <cassert>
#include <utility>

namespace project_core {

void JsonTreeBuilder::add(const JsonEvent& event) {
  assert(!complete() && "an event after the value was complete");
  switch (event.kind) {
    case JsonEventKind::Null: place(nullptr); break;
    case JsonEventKind::Bool: place(event.boolean); break;
    case JsonEventKind::Integer: place(event.integer); break;
    case JsonEventKind::Unsigned: place(event.unsigned_value); break;
    case JsonEventKind::Float: place(event.number); break;
    case JsonEventKind::String:
      place(event.movable != nullptr ? std::move(*event.movable) : std::string(event.text));
      break;
    case JsonEventKind::Bytes:
      // Bytes only come from a tree; keep the value (and its subtype), not just its type.
      place(event.binary != nullptr ? *event.binary : nlohmann::json::binary({}));
      break;
    // The pointer leads into the tree itself and stays valid because a parent gains no element
    // while its child is open.
    case JsonEventKind::BeginObject: open_.push_back(place(nlohmann::json::object())); break;
    case JsonEventKind::BeginArray: open_.push_back(place(nlohmann::json::array())); break;
    case JsonEventKind::Key: key_.assign(event.text); break;
    case JsonEventKind::EndObject:
    case JsonEventKind::EndArray: open_.pop_back(); break;
  }
}

bool JsonTreeBuilder::has_key(std::string_view key) const {
  return !open_.empty() && open_.back()->is_object() && open_.back()->contains(key);
}

nlohmann::json* JsonTreeBuilder::place(nlohmann::json value) {
  started_ = true;
  if (open_.empty()) {
    root_ = std::move(value);
    return &root_;
  }
  nlohmann::json& top = *open_.back();
  if (top.is_array()) {
    top.push_back(std::move(value));
    return &top.back();
  }
  // Creates the member or finds an existing one, so a repeated key keeps the later value.
  nlohmann::json& slot = top[key_];
  slot = std::move(value);
  return &slot;
}

}  // namespace project_core
