// The reader engine, the generic readers and the value path.
#include "project-core/json/json_read.hpp"

#include <cassert>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "json/json_text_source.hpp"
#include "json/json_tree_builder.hpp"

namespace project_core {

// Words for what was met, used in type and value errors. A key or a closing event is described as
// the container it belongs to.
std::string json_found(const JsonEvent& event) {
  switch (event.kind) {
    case JsonEventKind::Null: return std::string(kJsonFoundNull);
    case JsonEventKind::Bool: return json_found_bool(event.boolean);
    case JsonEventKind::Integer: return json_found_integer(event.integer);
    case JsonEventKind::Unsigned: return json_found_unsigned(event.unsigned_value);
    case JsonEventKind::Float: return json_found_float(event.number);
    case JsonEventKind::String: return json_found_string(event.text);
    case JsonEventKind::BeginObject:
    case JsonEventKind::Key:
    case JsonEventKind::EndObject: return std::string(kJsonFoundMap);
    case JsonEventKind::BeginArray:
    case JsonEventKind::EndArray: return std::string(kJsonFoundSequence);
    case JsonEventKind::Bytes: return std::string(kJsonFoundBytes);
  }
  return std::string(kJsonFoundNull);
}

// ---- Engine ----

JsonStep JsonReader::fail(JsonError error) {
  // Only text has positions. The error points at the end of the current token, which ReaderSink
  // sets before it dispatches the event.
  if (path_ == JsonPath::Text) error.position = text_position(text_, token_end_);
  error_ = std::move(error);
  return JsonStep::Failed;
}

JsonStep JsonReader::fail_type(const JsonEvent& event, std::string_view expected) {
  return fail(JsonError::invalid_type(json_found(event), expected));
}

JsonStep JsonReader::fail_value(const JsonEvent& event, std::string_view expected) {
  return fail(JsonError::invalid_value(json_found(event), expected));
}

JsonStep JsonReader::fail_syntax(JsonSyntax rule) { return fail(JsonError::syntax_error(rule)); }

// Reports a surplus array element at its first character, where fail would use the token's end.
// For a two-field record read from "[1,2, 3]" with prev_end_ at 4, i moves over the comma and the
// space to 6, and the position becomes column 7.
JsonStep JsonReader::fail_trailing() {
  // The extra value starts after the separator that follows the previous value.
  std::uint64_t i = prev_end_;
  auto skip_ws = [&] {
    while (i < text_.size() && json_is_whitespace(text_[i])) ++i;
  };
  skip_ws();
  if (i < text_.size() && text_[i] == ',') {
    ++i;
    skip_ws();
  }
  JsonError error = JsonError::syntax_error(JsonSyntax::TrailingCharacters);
  error.position = text_position(text_, i + 1);
  error_ = std::move(error);
  return JsonStep::Failed;
}

// Puts a frame for child on top of the stack. The handlers bring their own frame up to date before
// this call and return its result at once; dispatch then offers the same event to the new frame.
JsonStep JsonReader::descend(const JsonValueReader& child, void* target) {
  JsonFrame frame;
  frame.reader = &child;
  frame.target = target;
  stack_.push_back(frame);
  return JsonStep::Descend;
}

// Drops what an earlier run left behind and makes root the frame that gets the first event. target
// travels as a void pointer, so it must point to the type that root's handlers cast it to.
void JsonReader::start(const JsonValueReader& root, void* target) {
  stack_.clear();
  done_ = false;
  descend(root, target);
}

// Feeds one event to the top frame. False means failure, with the error kept for take_error; true
// means the event was used up. For the list [7], the 7 makes the sequence frame descend, the
// element's reader takes that same event and is done, its frame is popped, and the sequence
// answers that it wants more.
bool JsonReader::dispatch(const JsonEvent& event) {
  assert(!stack_.empty() && "an event after the value was complete");
  for (;;) {
    JsonFrame& frame = stack_.back();
    const JsonStep step = frame.reader->on_event(frame, *this, event);
    // The event is not used up yet: the next round gives it to the child just pushed.
    if (step == JsonStep::Descend) continue;
    if (step == JsonStep::Failed) return false;
    if (step == JsonStep::Consumed) return true;
    // Done: hand completion up until a frame goes on.
    stack_.pop_back();
    while (!stack_.empty()) {
      JsonFrame& parent = stack_.back();
      const JsonStep up = parent.reader->on_child_done(parent, *this);
      if (up == JsonStep::Failed) return false;
      // This parent expects further events. One that answers Done, as an optional does, is
      // complete along with its child and is popped as well.
      if (up != JsonStep::Done) return true;
      stack_.pop_back();
    }
    // The stack is empty, so the root value is complete. No further event may come until start is
    // called again.
    done_ = true;
    return true;
  }
}

// ---- Scalars ----

namespace {

// Round to nearest like a float conversion, but defined beyond the f32 range.
float nearest_f32(double v) {
  constexpr double max = std::numeric_limits<float>::max();
  // Halfway between FLT_MAX and 2^128: from here on the nearest value is infinity.
  constexpr double overflow = 0x1.ffffffp127;
  // NaN fails each comparison below and would otherwise reach the cast.
  if (std::isnan(v)) return std::numeric_limits<float>::quiet_NaN();
  if (v >= overflow) return std::numeric_limits<float>::infinity();
  if (v <= -overflow) return -std::numeric_limits<float>::infinity();
  // Between FLT_MAX and the halfway point the nearest float is FLT_MAX, 3.4028235e38 being one
  // such value. The plain cast is undefined for values outside float's range.
  if (v > max) return std::numeric_limits<float>::max();
  if (v < -max) return -std::numeric_limits<float>::max();
  return static_cast<float>(v);
}

// Integers beyond 2^53 may lose their low digits in the conversion. An event that is not a number
// gives nothing, which json_read_f64 turns into a type error.
std::optional<double> number_of(const JsonEvent& e) {
  switch (e.kind) {
    case JsonEventKind::Integer: return static_cast<double>(e.integer);
    case JsonEventKind::Unsigned: return static_cast<double>(e.unsigned_value);
    case JsonEventKind::Float: return e.number;
    default: return std::nullopt;
  }
}

}  // namespace

// Takes all three number kinds. A float beyond the range is stored as infinity here;
// json_read_finite_f32 is the variant that refuses it.
JsonStep json_read_f32(JsonFrame& frame, JsonReader& reader, const JsonEvent& event) {
  float value = 0.0F;
  // Integers convert in one rounding, not through double.
  if (event.kind == JsonEventKind::Integer) {
    value = static_cast<float>(event.integer);
  } else if (event.kind == JsonEventKind::Unsigned) {
    value = static_cast<float>(event.unsigned_value);
  } else if (event.kind == JsonEventKind::Float) {
    value = nearest_f32(event.number);
  } else {
    return reader.fail_type(event, "f32");
  }
  *static_cast<float*>(frame.target) = value;
  return JsonStep::Done;
}

// Tests the rounded value, not the double: 1e39 is finite as a double but becomes infinity as a
// float, so it is refused. Integers need no test, as even 2^64 lies far inside float's range.
JsonStep json_read_finite_f32(JsonFrame& frame, JsonReader& reader, const JsonEvent& event) {
  if (event.kind == JsonEventKind::Float && std::isinf(nearest_f32(event.number))) {
    return reader.fail_value(event, kJsonExpectFiniteF32);
  }
  return json_read_f32(frame, reader, event);
}

JsonStep json_read_f64(JsonFrame& frame, JsonReader& reader, const JsonEvent& event) {
  const auto value = number_of(event);
  if (!value) return reader.fail_type(event, "f64");
  *static_cast<double*>(frame.target) = *value;
  return JsonStep::Done;
}

JsonStep json_read_bool(JsonFrame& frame, JsonReader& reader, const JsonEvent& event) {
  if (event.kind != JsonEventKind::Bool) return reader.fail_type(event, "a boolean");
  *static_cast<bool*>(frame.target) = event.boolean;
  return JsonStep::Done;
}

JsonStep json_read_string(JsonFrame& frame, JsonReader& reader, const JsonEvent& event) {
  if (event.kind != JsonEventKind::String) return reader.fail_type(event, "a string");
  auto& out = *static_cast<std::string*>(frame.target);
  // Where the event offers its string for taking over, a move saves the copy. TreeSource sets no
  // such string, since it walks a const tree, so values from there are copied.
  if (event.movable != nullptr) {
    out = std::move(*event.movable);
  } else {
    out.assign(event.text);
  }
  return JsonStep::Done;
}

// Skips one whole value, with slot counting the open containers. For {"a":[1]} it goes to 1, stays
// there for the key, rises to 2 at the bracket, stays for the 1, then falls to 1 and 0, which ends
// the skip. A scalar met at depth 0 is a whole value by itself. target is not touched and may be
// null.
JsonStep json_skip_event(JsonFrame& frame, JsonReader&, const JsonEvent& event) {
  switch (event.kind) {
    case JsonEventKind::BeginObject:
    case JsonEventKind::BeginArray: ++frame.slot; return JsonStep::Consumed;
    case JsonEventKind::EndObject:
    case JsonEventKind::EndArray:
      --frame.slot;
      return frame.slot == 0 ? JsonStep::Done : JsonStep::Consumed;
    case JsonEventKind::Key: return JsonStep::Consumed;
    default: return frame.slot == 0 ? JsonStep::Done : JsonStep::Consumed;
  }
}

// Accepts null and stores nothing, so the target may be a null pointer, as it is when
// json_choice_event uses this reader.
JsonStep json_read_unit(JsonFrame&, JsonReader& reader, const JsonEvent& event) {
  if (event.kind != JsonEventKind::Null) return reader.fail_type(event, kJsonExpectUnit);
  return JsonStep::Done;
}

// For readers that are complete as soon as their child is; dispatch then pops their frame too.
JsonStep json_pass_child_done(JsonFrame&, JsonReader&) { return JsonStep::Done; }

// Null resets the target. Any other event makes room for a value and goes on to the inner reader,
// which sees that same event, so the opening of an object or array is not lost.
JsonStep json_optional_event(JsonFrame& frame, JsonReader& reader, const JsonEvent& event) {
  const auto& desc = *static_cast<const JsonOptionalDesc*>(frame.reader->desc);
  if (event.kind == JsonEventKind::Null) {
    desc.reset(frame.target);
    return JsonStep::Done;
  }
  return reader.descend(*desc.inner, desc.emplace(frame.target));
}

// Phase 0 expects the opening bracket. After that, an event reaching this frame either closes the
// array or begins an element, because the element's own inner events go to the child frame. The
// element's place is made before it is read, so after a failure the target may hold an unfinished
// one.
JsonStep json_sequence_event(JsonFrame& frame, JsonReader& reader, const JsonEvent& event) {
  const auto& desc = *static_cast<const JsonSequenceDesc*>(frame.reader->desc);
  if (frame.phase == 0) {
    if (event.kind != JsonEventKind::BeginArray) return reader.fail_type(event, "a sequence");
    frame.phase = 1;
    return JsonStep::Consumed;
  }
  if (event.kind == JsonEventKind::EndArray) return JsonStep::Done;
  ++frame.count;
  return reader.descend(*desc.element, desc.push(frame.target));
}

// Not Done, because the array goes on until its EndArray arrives.
JsonStep json_sequence_child_done(JsonFrame&, JsonReader&) { return JsonStep::Consumed; }

// ---- Records ----

namespace {

// Values of frame.phase while a record is read. The object form alternates between waiting for a
// key and one of the two value phases; the array form stays in its single phase and uses count to
// find the next field.
enum RecordPhase : std::uint8_t {
  kRecordStart = 0,
  kRecordObject = 1,       // waiting for a key or the end
  kRecordObjectValue = 2,  // a known key was read; its value comes next
  kRecordObjectSkip = 3,   // an unknown key to skip was read
  kRecordArray = 4,
};

// With "a pair" as the expectation and two fields this gives "a pair with 2 elements".
std::string length_expectation(const JsonRecord& rec) {
  const std::size_t n = rec.fields.size();
  return std::string(rec.expecting) + " with " + std::to_string(n) +
         (n == 1 ? " element" : " elements");
}

// Both forms of a record end here, once the presence of their fields has been checked. The
// record's own check sees the filled target, and a non-empty answer becomes the error.
JsonStep finish_record(const JsonRecord& rec, JsonFrame& frame, JsonReader& reader) {
  if (rec.check != nullptr) {
    const std::string_view problem = rec.check(frame.target);
    if (!problem.empty()) return reader.fail(JsonError::message(problem));
  }
  return JsonStep::Done;
}

}  // namespace

// Reads a record from an object by key or, where the record allows it, from an array by position.
// Each value goes straight into its place in the target through the field's own reader, so a
// failure can leave the target partly filled.
JsonStep json_record_event(JsonFrame& frame, JsonReader& reader, const JsonEvent& event) {
  const auto& rec = *static_cast<const JsonRecord*>(frame.reader->desc);
  switch (frame.phase) {
    case kRecordStart:
      if (event.kind == JsonEventKind::BeginObject) {
        frame.phase = kRecordObject;
        return JsonStep::Consumed;
      }
      if (event.kind == JsonEventKind::BeginArray &&
          rec.forms == JsonRecordForms::ObjectOrArray) {
        frame.phase = kRecordArray;
        // Kept for the error on a surplus element, since the later events from a tree carry no
        // size.
        frame.size = event.size;
        return JsonStep::Consumed;
      }
      return reader.fail_type(event, rec.expecting);

    case kRecordObject: {
      if (event.kind == JsonEventKind::EndObject) {
        for (std::size_t i = 0; i < rec.fields.size(); ++i) {
          // Bit i of seen stands for rec.fields[i]. The first required field without its bit, in
          // the order of the list, is the one reported; other absent fields leave the target as it
          // was.
          const bool given = (frame.seen >> i) & 1U;
          if (!given && rec.fields[i].presence == JsonPresence::Required) {
            return reader.fail(JsonError::missing_field(rec.fields[i].key));
          }
        }
        return finish_record(rec, frame, reader);
      }
      assert(event.kind == JsonEventKind::Key);
      for (std::size_t i = 0; i < rec.fields.size(); ++i) {
        if (rec.fields[i].key != event.text) continue;
        if ((frame.seen >> i) & 1U) {
          return reader.fail(JsonError::duplicate_field(event.text));
        }
        // The shift needs i below 64, so a record can't have more than 64 fields. slot keeps the
        // field until the first event of its value arrives.
        frame.seen |= std::uint64_t{1} << i;
        frame.slot = i;
        frame.phase = kRecordObjectValue;
        return JsonStep::Consumed;
      }
      // The key alone is used up here; the skip reader takes the value, however deep, with the
      // next event.
      if (rec.unknown == JsonUnknownKeys::Skip) {
        frame.phase = kRecordObjectSkip;
        return JsonStep::Consumed;
      }
      std::vector<std::string_view> keys;
      keys.reserve(rec.fields.size());
      for (const JsonField& f : rec.fields) keys.push_back(f.key);
      return reader.fail(JsonError::unknown_field(event.text, keys));
    }

    case kRecordObjectValue: {
      // The current event is the first of the value itself, and descend passes it on to the
      // field's reader.
      const JsonField& field = rec.fields[frame.slot];
      return reader.descend(*field.reader, field.member(frame.target));
    }

    case kRecordObjectSkip: return reader.descend(json_skip_reader, nullptr);

    case kRecordArray: {
      if (event.kind == JsonEventKind::EndArray) {
        // Fields from count on got no element, and each must be Defaulted. With three fields of
        // which the last is Defaulted, [1,2] passes and [1] fails with length 1. This is stricter
        // than the object form, which insists on Required fields alone.
        for (std::size_t i = frame.count; i < rec.fields.size(); ++i) {
          if (rec.fields[i].presence != JsonPresence::Defaulted) {
            return reader.fail(JsonError::invalid_length(frame.count, length_expectation(rec)));
          }
        }
        return finish_record(rec, frame, reader);
      }
      if (frame.count >= rec.fields.size()) {
        // A surplus element. Text reports trailing characters at the element itself; a tree knows
        // its full size, so five elements for three fields are reported as length 5.
        if (reader.path() == JsonPath::Text) return reader.fail_trailing();
        return reader.fail(JsonError::invalid_length(frame.size, kJsonExpectFewerElements));
      }
      // Raised before the element is read, so that count already names the next field when the
      // child is done.
      const JsonField& field = rec.fields[frame.count++];
      return reader.descend(*field.reader, field.member(frame.target));
    }
  }
  return reader.fail_type(event, rec.expecting);
}

// After a value, read or skipped, the object form waits for a key again; the array form keeps its
// phase, as count tells it where to go on.
JsonStep json_record_child_done(JsonFrame& frame, JsonReader&) {
  if (frame.phase != kRecordArray) frame.phase = kRecordObject;
  return JsonStep::Consumed;
}

// ---- Choices ----

namespace {

// The object form passes through these in order; a bare string is settled in kChoiceStart.
enum ChoicePhase : std::uint8_t {
  kChoiceStart = 0,
  kChoiceKey = 1,   // in the object, waiting for the name
  kChoiceData = 2,  // the name was read; its value comes next
  kChoiceEnd = 3,   // the value was read; the object must end
};

std::vector<std::string_view> variant_names(const JsonChoice& choice) {
  std::vector<std::string_view> names;
  names.reserve(choice.variants.size());
  for (const JsonVariant& v : choice.variants) names.push_back(v.name);
  return names;
}

// The names are compared exactly, case included. The result points into choice.variants, and
// json_choice_event relies on that to work out an index.
const JsonVariant* find_variant(const JsonChoice& choice, std::string_view name) {
  for (const JsonVariant& v : choice.variants) {
    if (v.name == name) return &v;
  }
  return nullptr;
}

}  // namespace

// Reads one of several named variants. A bare string such as "A" picks one without data, while
// {"B":5} names the variant by its key and carries the data as that key's value. The text path
// reports wrong shapes as syntax errors, the value path mostly as type or value errors.
JsonStep json_choice_event(JsonFrame& frame, JsonReader& reader, const JsonEvent& event) {
  const auto& choice = *static_cast<const JsonChoice*>(frame.reader->desc);
  const bool text = reader.path() == JsonPath::Text;
  switch (frame.phase) {
    case kChoiceStart:
      if (event.kind == JsonEventKind::String) {
        const JsonVariant* v = find_variant(choice, event.text);
        if (v == nullptr) {
          return reader.fail(JsonError::unknown_variant(event.text, variant_names(choice)));
        }
        // A variant with data can't be picked by its name alone, because nothing would fill the
        // data.
        if (v->data != nullptr) {
          return reader.fail(
              JsonError::invalid_type(std::string(kJsonFoundUnitVariant), v->data_kind));
        }
        v->select(frame.target);
        return JsonStep::Done;
      }
      if (event.kind == JsonEventKind::BeginObject) {
        // A tree's object knows its size, so any number of keys but one is refused before a key is
        // seen. For text, the kChoiceKey and kChoiceEnd phases enforce the same rule.
        if (!text && event.size != 1) {
          return reader.fail(
              JsonError::invalid_value(std::string(kJsonFoundMap), kJsonExpectSingleKeyMap));
        }
        frame.phase = kChoiceKey;
        return JsonStep::Consumed;
      }
      if (text) return reader.fail_syntax(JsonSyntax::ExpectedValue);
      return reader.fail_type(event, kJsonExpectStringOrMap);

    case kChoiceKey: {
      // An empty object in text ends up here, with EndObject in place of the name.
      if (event.kind != JsonEventKind::Key) return reader.fail_syntax(JsonSyntax::ExpectedValue);
      const JsonVariant* v = find_variant(choice, event.text);
      if (v == nullptr) {
        return reader.fail(JsonError::unknown_variant(event.text, variant_names(choice)));
      }
      // Stored as the distance from the first variant, which kChoiceData uses as an index.
      frame.slot = static_cast<std::uint64_t>(v - choice.variants.data());
      frame.phase = kChoiceData;
      return JsonStep::Consumed;
    }

    case kChoiceData: {
      const JsonVariant& v = choice.variants[frame.slot];
      // Called when the value has begun, so an unknown name leaves the target alone. It returns
      // the place where the data is to be written.
      void* data = v.select(frame.target);
      // In the object form a variant without data still needs a value, and it must be null, as in
      // {"A":null}.
      if (v.data == nullptr) return reader.descend(json_unit_reader, nullptr);
      return reader.descend(*v.data, data);
    }

    case kChoiceEnd:
      // A second key arrives here in place of the end and is refused.
      if (event.kind == JsonEventKind::EndObject) return JsonStep::Done;
      return reader.fail_syntax(JsonSyntax::ExpectedValue);
  }
  return reader.fail_syntax(JsonSyntax::ExpectedValue);
}

JsonStep json_choice_child_done(JsonFrame& frame, JsonReader&) {
  frame.phase = kChoiceEnd;
  return JsonStep::Consumed;
}

// ---- Buffered values ----

struct JsonCapture {
  JsonTreeBuilder tree;
};

// Frames keep this index, not a reference. Each capture is held by pointer, so a reference got
// from capture stays valid when captures_ grows.
std::size_t JsonReader::new_capture() {
  captures_.push_back(std::make_shared<JsonCapture>());
  return captures_.size() - 1;
}

JsonCapture& JsonReader::capture(std::size_t index) { return *captures_[index]; }

// Collects a whole value as a tree before judging it. The frame doesn't descend while it builds,
// so all events of the value, nested ones included, come to it; on_value then gets the finished
// tree and decides the step.
JsonStep json_buffered_event(JsonFrame& frame, JsonReader& reader, const JsonEvent& event) {
  const auto& desc = *static_cast<const JsonBufferedDesc*>(frame.reader->desc);
  // Opens one capture at the value's first event. Its index stays in slot for the events that
  // follow.
  if (frame.phase == 0) {
    frame.slot = reader.new_capture();
    frame.phase = 1;
  }
  JsonTreeBuilder& tree = reader.capture(static_cast<std::size_t>(frame.slot)).tree;
  // The tree would keep the last value; the text path refuses the repeat.
  if (event.kind == JsonEventKind::Key && reader.path() == JsonPath::Text &&
      tree.has_key(event.text)) {
    return reader.fail(JsonError::duplicate_field(event.text));
  }
  tree.add(event);
  if (!tree.complete()) return JsonStep::Consumed;
  return desc.on_value(tree.root(), frame, reader);
}

// ---- Entry points ----

namespace {

// Feeds the reader from a tree, iteratively so depth costs no stack.
class TreeSource {
 public:
  explicit TreeSource(JsonReader& reader) : reader_(reader) {}

  // Each round handles one child of the innermost open container, or closes the container when
  // none is left. {"a":[1]} goes out as BeginObject, Key, BeginArray, Unsigned, EndArray,
  // EndObject. Stops with false at the first event the reader refuses.
  bool run(const nlohmann::json& root) {
    if (!emit(root)) return false;
    while (!stack_.empty()) {
      Open& top = stack_.back();
      if (top.next == top.node->cend()) {
        JsonEvent end;
        // The kind must be read before the pop, as top refers to the entry being removed.
        end.kind = top.node->is_object() ? JsonEventKind::EndObject : JsonEventKind::EndArray;
        stack_.pop_back();
        if (!reader_.dispatch(end)) return false;
        continue;
      }
      // Advanced before the child is sent, so the walk resumes behind it once the child's own
      // container is closed.
      const auto it = top.next++;
      if (top.node->is_object()) {
        JsonEvent key;
        key.kind = JsonEventKind::Key;
        key.text = it.key();
        if (!reader_.dispatch(key)) return false;
      }
      if (!emit(*it)) return false;  // may grow the stack: `top` is not used after this
    }
    return true;
  }

 private:
  struct Open {
    // Points into the caller's tree, which must stay alive and unchanged during run.
    const nlohmann::json* node;
    nlohmann::json::const_iterator next;
  };

  // Sends the event for one value. For a container that is just the opening event; its children
  // are left to run, which finds it on the stack.
  bool emit(const nlohmann::json& v) {
    using nlohmann::detail::value_t;
    JsonEvent e;
    switch (v.type()) {
      case value_t::null:
      case value_t::discarded: e.kind = JsonEventKind::Null; break;
      case value_t::boolean:
        e.kind = JsonEventKind::Bool;
        e.boolean = v.get<bool>();
        break;
      case value_t::number_integer: {
        const auto i = v.get<std::int64_t>();
        // A non-negative number goes out as Unsigned even if the tree stores it as signed. Readers
        // so see the same kind for 5 either way, and Integer from this source means a negative
        // number.
        if (i >= 0) {
          e.kind = JsonEventKind::Unsigned;
          e.unsigned_value = static_cast<std::uint64_t>(i);
        } else {
          e.kind = JsonEventKind::Integer;
          e.integer = i;
        }
        break;
      }
      case value_t::number_unsigned:
        e.kind = JsonEventKind::Unsigned;
        e.unsigned_value = v.get<std::uint64_t>();
        break;
      case value_t::number_float:
        e.kind = JsonEventKind::Float;
        e.number = v.get<double>();
        break;
      case value_t::string:
        e.kind = JsonEventKind::String;
        // Refers to the tree's own string, where get by value would make a temporary copy.
        e.text = v.get_ref<const std::string&>();
        break;
      case value_t::binary:
        e.kind = JsonEventKind::Bytes;
        e.binary = &v;
        break;
      case value_t::object:
      case value_t::array:
        e.kind = v.is_object() ? JsonEventKind::BeginObject : JsonEventKind::BeginArray;
        e.size = v.size();
        // Sent before the push, so a refused container is never entered.
        if (!reader_.dispatch(e)) return false;
        stack_.push_back({&v, v.cbegin()});
        return true;
    }
    return reader_.dispatch(e);
  }

  JsonReader& reader_;
  std::vector<Open> stack_;
};

// Hands the text source's events to the reader with their token positions.
class ReaderSink final : public TextEventSink {
 public:
  explicit ReaderSink(JsonReader& reader) : reader_(reader) {}
  bool on_event(const JsonEvent& event, std::uint64_t token_end, std::uint64_t prev_end) override {
    // Must come before dispatch, because fail and fail_trailing take their positions from these
    // offsets.
    reader_.set_token(token_end, prev_end);
    return reader_.dispatch(event);
  }
  JsonError take_error() override { return reader_.take_error(); }

 private:
  JsonReader& reader_;
};

// Builds the tree of parse_json_value; a repeated key keeps its last value.
class TreeSink final : public TextEventSink {
 public:
  bool on_event(const JsonEvent& event, std::uint64_t, std::uint64_t) override {
    tree_.add(event);
    return true;
  }
  // on_event accepts every event, so there is no error to hand over.
  JsonError take_error() override { return {}; }
  nlohmann::json take_root() { return tree_.take_root(); }

 private:
  JsonTreeBuilder tree_;
};

}  // namespace

// Streams text through reader into target. Values are written as they are read, so after an error
// the target may be partly filled. Running out of memory comes back as an ordinary error; other
// exceptions pass through.
std::expected<void, JsonError> read_json_text(std::string_view text,
                                              const JsonValueReader& reader, void* target) {
  JsonReader engine(JsonPath::Text, text);
  try {
    // Inside the try block because pushing the root frame may allocate.
    engine.start(reader, target);
    ReaderSink sink(engine);
    return stream_json_text(text, sink);
  } catch (const std::bad_alloc&) {
    return std::unexpected(JsonError::message(kJsonOutOfMemoryText));
  } catch (const std::length_error&) {
    return std::unexpected(JsonError::message(kJsonOutOfMemoryText));
  }
}

// The same engine fed from a tree: errors carry no position, and array and object sizes are known
// at the opening event. value is read in place and not changed.
std::expected<void, JsonError> read_json_value(const nlohmann::json& value,
                                               const JsonValueReader& reader, void* target) {
  JsonReader engine(JsonPath::Value, {});
  try {
    engine.start(reader, target);
    TreeSource source(engine);
    if (!source.run(value)) return std::unexpected(engine.take_error());
    assert(engine.complete());
    return {};
  } catch (const std::bad_alloc&) {
    return std::unexpected(JsonError::message(kJsonOutOfMemoryText));
  } catch (const std::length_error&) {
    return std::unexpected(JsonError::message(kJsonOutOfMemoryText));
  }
}

// Builds the tree without a reader. As the sink refuses nothing, an error comes from the text
// source or from a lack of memory.
std::expected<nlohmann::json, JsonError> parse_json_value(std::string_view text) {
  try {
    TreeSink sink;
    if (auto r = stream_json_text(text, sink); !r) return std::unexpected(std::move(r.error()));
    return sink.take_root();
  } catch (const std::bad_alloc&) {
    return std::unexpected(JsonError::message(kJsonOutOfMemoryText));
  } catch (const std::length_error&) {
    return std::unexpected(JsonError::message(kJsonOutOfMemoryText));
  }
}

}  // namespace project_core
