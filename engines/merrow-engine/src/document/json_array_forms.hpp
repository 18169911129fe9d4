// Readers of fixed-length arrays ([start, end], the twelve note rules): exactly `length`
// elements, each read by the element reader. Fewer are refused with the invalid-length error
// and the form's own expectation ("an array of length 2"), more as the array forms of
// records are ("fewer elements in array" on a parsed value, "trailing characters" on text),
// and another JSON type with the invalid-type error and the same expectation.
// Also the one reader form of every [start, end] span of u64 positions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "merrow-engine/document/document_json.hpp"
#include "project-core/json/json_read.hpp"

namespace merrow_engine::detail {

struct FixedArrayDesc {
  const project_core::JsonValueReader* element;
  std::size_t length;
  std::string_view expecting;
  void* (*element_at)(void* target, std::size_t index);
  // The whole value once read: empty when it passes, else the error's text.
  std::string (*check)(const void* target);
};

project_core::JsonStep fixed_array_event(project_core::JsonFrame& frame,
                                         project_core::JsonReader& reader,
                                         const project_core::JsonEvent& event);
project_core::JsonStep fixed_array_child_done(project_core::JsonFrame& frame,
                                              project_core::JsonReader& reader);

constexpr project_core::JsonValueReader fixed_array_reader(const FixedArrayDesc& desc) {
  return {&fixed_array_event, &fixed_array_child_done, &desc};
}

// ---- [start, end] spans (SampleSpan, pitch-core's SourceSpan) ----

template <class Span>
void* span_bound(void* target, std::size_t index) {
  auto* span = static_cast<Span*>(target);
  return index == 0 ? &span->start : &span->end;
}

template <class Span>
std::string span_check(const void* target) {
  const auto* span = static_cast<const Span*>(target);
  return span->end < span->start ? std::string(kSampleSpanReversedText) : std::string();
}

// Exactly two u64, "sample span is reversed" when end < start.
template <class Span>
inline constexpr FixedArrayDesc kSpanDesc{&project_core::JsonRead<std::uint64_t>::reader, 2,
                                          kExpectArrayOfTwo, &span_bound<Span>,
                                          &span_check<Span>};

}  // namespace merrow_engine::detail
