// A JSON object read into a std::map<std::string, V> (keys in byte order; a key given
// twice keeps its last value, as an ordered map would).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "project-core/json/json_read.hpp"

namespace tessarynth_engine::json_map {

// Called once per event, with frame.phase holding the place: 0 waits for the opening brace, 1 for
// a key or the end, 2 for the start of a value, which is passed to V's own reader.
template <class V>
project_core::JsonStep map_event(project_core::JsonFrame& frame, project_core::JsonReader& reader,
                                 const project_core::JsonEvent& event) {
  using project_core::JsonEventKind;
  using project_core::JsonStep;
  auto& map = *static_cast<std::map<std::string, V>*>(frame.target);
  switch (frame.phase) {
    case 0:
      if (event.kind != JsonEventKind::BeginObject) return reader.fail_type(event, "a map");
      frame.phase = 1;
      return JsonStep::Consumed;
    case 1:
      if (event.kind == JsonEventKind::EndObject) return JsonStep::Done;
      if (event.kind != JsonEventKind::Key) return reader.fail_type(event, "a map");
      // std::map does not move its nodes, so the entry's address stays good until the value is
      // read. Assigning V{} clears what an earlier, equal key left behind.
      frame.slot = reinterpret_cast<std::uintptr_t>(&(map[std::string(event.text)] = V{}));
      frame.phase = 2;
      return JsonStep::Consumed;
    default:
      // Set before descending, so that the next event after the value is taken as a key or the
      // end.
      frame.phase = 1;
      return reader.descend(project_core::JsonRead<V>::reader, reinterpret_cast<V*>(frame.slot));
  }
}

// Nothing to store: the child wrote straight into the map entry.
inline project_core::JsonStep map_child_done(project_core::JsonFrame&, project_core::JsonReader&) {
  return project_core::JsonStep::Consumed;
}

template <class V>
inline constexpr project_core::JsonValueReader kMapReader{&map_event<V>, &map_child_done, nullptr};

}  // namespace tessarynth_engine::json_map

template <class V>
struct project_core::JsonRead<std::map<std::string, V>> {
  static constexpr const JsonValueReader& reader = tessarynth_engine::json_map::kMapReader<V>;
};
