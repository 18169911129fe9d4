// Builds an nlohmann tree from JSON events: the tree parse_json_value returns and the value
// the buffered reader hands over are made the same way. A key repeated in one object keeps
// its last value (callers that refuse repeats ask has_key first); a string that may be
// moved from is taken, not copied; a binary value is copied whole.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "project-core/json/json_event.hpp"

namespace project_core {

class JsonTreeBuilder {
 public:
  // Events must form one well-nested value; an event after it is complete is a bug.
  void add(const JsonEvent& event);
  // True once a whole value has been added.
  bool complete() const noexcept { return started_ && open_.empty(); }
  // Whether the innermost open object already holds `key`.
  bool has_key(std::string_view key) const;

  const nlohmann::json& root() const noexcept { return root_; }
  nlohmann::json take_root() { return std::move(root_); }

 private:
  nlohmann::json* place(nlohmann::json value);

  nlohmann::json root_;
  // The containers being filled, innermost last. Only the innermost one grows, so the
  // pointers to the outer ones stay valid.
  std::vector<nlohmann::json*> open_;
  std::string key_;  // the key of the next member
  bool started_ = false;
};

}  // namespace project_core
