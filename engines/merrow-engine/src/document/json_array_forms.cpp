/*
 * Reads a JSON array of fixed length as a small state machine driven by reader events. The opening
 * bracket moves the frame to its second phase, each later event is handed down to the element
 * reader for the next slot, and the closing bracket settles the length and the optional
 * whole-value check.
 */
#include "json_array_forms.hpp"

namespace merrow_engine::detail {

project_core::JsonStep fixed_array_event(project_core::JsonFrame& frame,
                                         project_core::JsonReader& reader,
                                         const project_core::JsonEvent& event) {
  const auto& desc = *static_cast<const FixedArrayDesc*>(frame.reader->desc);
  if (frame.phase == 0) {
    if (event.kind != project_core::JsonEventKind::BeginArray)
      return reader.fail_type(event, desc.expecting);
    frame.phase = 1;
    frame.size = event.size;
    return project_core::JsonStep::Consumed;
  }
  if (event.kind == project_core::JsonEventKind::EndArray) {
    // The length is tested before the check runs, so a check never sees a target with slots left
    // unread.
    if (frame.count < desc.length) {
      return reader.fail(project_core::JsonError::invalid_length(frame.count, desc.expecting));
    }
    if (desc.check != nullptr) {
      const std::string problem = desc.check(frame.target);
      if (!problem.empty()) return reader.fail(project_core::JsonError::message(problem));
    }
    return project_core::JsonStep::Done;
  }
  if (frame.count >= desc.length) {
    if (reader.path() == project_core::JsonPath::Text) return reader.fail_trailing();
    return reader.fail(project_core::JsonError::invalid_length(
        frame.size, project_core::kJsonExpectFewerElements));
  }
  // The slot is claimed before descending: the first element gets index 0 and leaves the count at
  // 1.
  const std::size_t index = static_cast<std::size_t>(frame.count++);
  return reader.descend(*desc.element, desc.element_at(frame.target, index));
}

project_core::JsonStep fixed_array_child_done(project_core::JsonFrame&, project_core::JsonReader&) {
  return project_core::JsonStep::Consumed;
}

}  // namespace merrow_engine::detail
