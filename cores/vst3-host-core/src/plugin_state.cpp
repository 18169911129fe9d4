/*
 * Carries plug-in state and factory program data between a plug-in's binary form and the Base64
 * text that gets saved. Saving reads the component and then the controller through in-memory
 * streams and encodes both; restoring runs decode_saved_state to get checked StateBlocks and then
 * apply_state_blocks to hand them to the plug-in. The strict flag travels with the blocks and
 * decides whether a refusal by the plug-in is an error or is passed over. Plug-in objects are
 * untyped pointers called through their VST3 function tables, with the object as the first
 * argument.
 */
#include "vst3-host-core/plugin_state.hpp"

#include <fmt/format.h>

#include "vst3-host-core/ascii.hpp"
#include "vst3-abi/counted.hpp"
#include "vst3-abi/vst3_abi.hpp"
#include "vst3-host-core/memory_stream.hpp"
#include "vst3-host-core/module_registry.hpp"

namespace vst3_host_core {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps a symbol to its 6-bit value, so 'a' gives 26 and '0' gives 52. '=' gives -1 like any
// foreign character, which is why base64_decode has to recognise padding before it asks.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// A fresh stream per exchange, released whatever the plug-in does with it.
struct Stream {
  void* s;
  explicit Stream(std::span<const std::uint8_t> initial = {}) : s(memory_stream_new(initial)) {}
  ~Stream() { memory_stream_release(s); }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
};

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Integer division rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes form one 24-bit number that is cut into four 6-bit values from the top: 4D 61 6E
    // gives 19, 22, 5, 46, which is "TWFu".
    std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    for (int k = 18; k >= 0; k -= 6) out += kAlphabet[(v >> k) & 63];
  }
  std::size_t rest = bytes.size() - i;
  // One or two bytes are left over and still make a full group. The single byte 4D gives "TQ=="
  // and the pair 4D 61 gives "TWE=", with the unused low bits zero.
  if (rest > 0) {
    std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) v |= std::uint32_t{bytes[i + 1]} << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Accepts just the form that base64_encode writes: whole groups, no white space, '=' at the very
// end and zero bits under the padding. Each byte string therefore has one accepted text. Empty
// text decodes to no bytes.
std::expected<Bytes, std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::unexpected(std::string("invalid Base64 length"));
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pad = 0;
    // Padding counts in the last group alone. In "TW=E" the last character is not '=', so pad
    // stays 0 and the '=' at offset 2 is refused as a symbol.
    if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      // Padded places count as zero, so v always ends up with 24 bits and the shifts below hold
      // for every group.
      int s = k >= 4 - static_cast<std::size_t>(pad) ? 0 : sextet(text[i + k]);
      if (s < 0)
        return std::unexpected(fmt::format("invalid Base64 symbol at offset {}", i + k));
      v = (v << 6) | static_cast<std::uint32_t>(s);
    }
    // "TR==" yields v = 0x4D1000, whose low 16 bits are not zero. Without this check it would
    // decode to the same byte as "TQ==".
    if ((pad == 2 && (v & 0xFFFF) != 0) || (pad == 1 && (v & 0xFF) != 0))
      return std::unexpected(std::string("invalid Base64 trailing bits"));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(v >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(v));
  }
  return out;
}

// Has three outcomes: the bytes, an empty optional when the component does not implement getState
// and the caller allows that, or an error carrying the result code.
std::expected<std::optional<Bytes>, HostError> read_component_state(void* component,
                                                                    bool allow_not_implemented) {
  Stream stream;
  vst3_abi::tresult r = vst3_abi::table_of<vst3_abi::IComponentVtbl>(component).getState(component, stream.s);
  // The bytes are taken here because the stream is released as soon as the function returns.
  if (r == vst3_abi::kResultOk) return memory_stream_bytes(stream.s);
  if (r == vst3_abi::kNotImplemented && allow_not_implemented) return std::optional<Bytes>{};
  return std::unexpected(HostError::abi_call("IComponent::getState", r));
}

// A null controller means there is no controller state, not a failure. Outside strict mode every
// failed call is treated the same way; in strict mode kNotImplemented alone is.
std::expected<std::optional<Bytes>, HostError> read_controller_state(void* controller, bool strict) {
  if (controller == nullptr) return std::optional<Bytes>{};
  Stream stream;
  vst3_abi::tresult r = vst3_abi::table_of<vst3_abi::IEditControllerVtbl>(controller).getState(controller, stream.s);
  if (r == vst3_abi::kResultOk) return memory_stream_bytes(stream.s);
  if (r == vst3_abi::kNotImplemented || !strict) return std::optional<Bytes>{};
  return std::unexpected(HostError::abi_call("IEditController::getState", r));
}

// A missing controller state becomes empty text, and decode_saved_state reads empty text back as
// no controller state. A controller block of zero bytes therefore also comes back as none.
SavedPluginState encode_plugin_state(const std::string& class_uid, std::span<const std::uint8_t> component,
                                     const std::optional<Bytes>& controller) {
  return {class_uid, base64_encode(component), controller ? base64_encode(*controller) : std::string()};
}

std::expected<SavedPluginState, HostError> read_instance_state(const std::string& class_uid,
                                                               void* component,
                                                               void* separate_controller,
                                                               bool strict) {
  // Strict mode insists that the component gives its state. In lenient mode a component without
  // getState is saved as empty text through value_or below.
  auto comp = read_component_state(component, !strict);
  if (!comp) return std::unexpected(comp.error());
  auto ctrl = read_controller_state(separate_controller, strict);
  if (!ctrl) return std::unexpected(ctrl.error());
  return encode_plugin_state(class_uid, comp->value_or(Bytes{}), *ctrl);
}

// Takes the state as raw blocks, skipping the Base64 step. A component that does not implement
// getState leaves its block unset, and apply_state_blocks then skips it, while the strict mark
// makes the later restore report refusals.
std::expected<StateBlocks, HostError> capture_state_blocks(void* component,
                                                           void* separate_controller) {
  auto comp = read_component_state(component, true);
  if (!comp) return std::unexpected(comp.error());
  auto ctrl = read_controller_state(separate_controller, true);
  if (!ctrl) return std::unexpected(ctrl.error());
  return StateBlocks{*std::move(comp), *std::move(ctrl), true};
}

std::expected<StateBlocks, HostError> decode_saved_state(const std::string& expected_uid,
                                                         const SavedPluginState& saved, bool strict) {
  // In lenient mode a wholly empty record means nothing was saved, so the class check is skipped
  // and the blocks come out unset. A record with any text in it must name the right class in both
  // modes.
  bool all_empty = saved.class_uid.empty() && saved.component.empty() && saved.controller.empty();
  if (strict || !all_empty) {
    auto found = parse_class_uid(saved.class_uid);
    if (!found) return std::unexpected(found.error());
    auto wanted = parse_class_uid(expected_uid);
    if (!wanted) return std::unexpected(wanted.error());
    // The parsed ids are compared, not their texts, so two spellings that parse alike match.
    if (*found != *wanted)
      return std::unexpected(HostError::state_class_mismatch(saved.class_uid, expected_uid));
    // Checked before decoding, so oversized text costs no decoding work or memory. The decoded
    // sizes have their own limit further down.
    if (saved.component.size() > kStateTextLimit || saved.controller.size() > kStateTextLimit)
      return std::unexpected(HostError::simple(HostErrorKind::StateCapacity));
  }
  auto component = base64_decode(saved.component);
  if (!component) return std::unexpected(HostError::with_text(HostErrorKind::StateEncoding, component.error()));
  std::optional<Bytes> controller;
  if (!saved.controller.empty()) {
    auto c = base64_decode(saved.controller);
    if (!c) return std::unexpected(HostError::with_text(HostErrorKind::StateEncoding, c.error()));
    controller = *std::move(c);
  }
  if (component->size() > kStateBlockLimit || (controller && controller->size() > kStateBlockLimit))
    return std::unexpected(HostError::simple(HostErrorKind::StateCapacity));
  StateBlocks blocks;
  // Strict mode keeps an empty component block as present, so setState is still called with an
  // empty stream. Lenient mode leaves it unset and the component is not touched.
  if (strict || !component->empty()) blocks.component = *std::move(component);
  blocks.controller = std::move(controller);
  blocks.strict = strict;
  return blocks;
}

// Works in a fixed order: the component's state, the same bytes to the controller, then the
// controller's own state. An error stops the sequence and leaves the earlier steps applied.
std::expected<void, HostError> apply_state_blocks(const StateBlocks& blocks, void* component,
                                                  void* controller, bool separate) {
  // Tested before any call, so this refusal leaves the plug-in unchanged. In lenient mode the
  // controller block is simply dropped by the last step's condition.
  if (blocks.controller && blocks.strict && (controller == nullptr || !separate))
    return std::unexpected(HostError::with_text(
        HostErrorKind::StateEncoding, "saved controller state requires a separate edit controller"));
  if (blocks.component) {
    {
      Stream stream(*blocks.component);
      vst3_abi::tresult r = vst3_abi::table_of<vst3_abi::IComponentVtbl>(component).setState(component, stream.s);
      if (r != vst3_abi::kResultOk && !(r == vst3_abi::kNotImplemented && !blocks.strict))
        return std::unexpected(HostError::abi_call("IComponent::setState", r));
    }
    if (controller != nullptr) {
      // The controller gets a new stream over the same bytes, because the component may have moved
      // the read position of the first.
      Stream stream(*blocks.component);
      vst3_abi::tresult r =
          vst3_abi::table_of<vst3_abi::IEditControllerVtbl>(controller).setComponentState(controller, stream.s);
      // Strict mode lets kNotImplemented pass here, since a controller need not follow the
      // component's state. Lenient mode ignores every result of this call.
      if (blocks.strict && (r == vst3_abi::kInvalidArgument || r > vst3_abi::kNotImplemented || r < 0))
        return std::unexpected(HostError::abi_call("IEditController::setComponentState", r));
    }
  }
  if (separate && controller != nullptr && blocks.controller) {
    Stream stream(*blocks.controller);
    vst3_abi::tresult r = vst3_abi::table_of<vst3_abi::IEditControllerVtbl>(controller).setState(controller, stream.s);
    if (blocks.strict && r != vst3_abi::kResultOk)
      return std::unexpected(HostError::abi_call("IEditController::setState", r));
  }
  return {};
}

// Reads the first program list only. A plug-in without unit information, or without a readable
// list, gives an empty vector; just a count above limit is an error.
std::expected<std::vector<ProgramEntry>, HostError> read_program_lists(void* component,
                                                                       void* controller,
                                                                       std::int64_t limit) {
  void* units = vst3_abi::query_interface(controller, vst3_abi::kIUnitInfoIid);
  if (units == nullptr) units = vst3_abi::query_interface(component, vst3_abi::kIUnitInfoIid);
  if (units == nullptr) return std::vector<ProgramEntry>{};
  // Every return below has to give back the interface reference, so a destructor does it.
  struct Releaser {
    void* p;
    ~Releaser() { vst3_abi::release_interface(p); }
  } releaser{units};
  const auto& t = vst3_abi::table_of<vst3_abi::IUnitInfoVtbl>(units);
  std::vector<ProgramEntry> out;
  if (t.getProgramListCount(units) < 1) return out;
  vst3_abi::ProgramListInfo info{};
  if (t.getProgramListInfo(units, 0, &info) != vst3_abi::kResultOk) return out;
  // Refused before the loop, so the plug-in's own number cannot decide how long the walk takes. A
  // negative count passes and the loop does not run.
  if (info.programCount > limit) return std::unexpected(HostError::program_count(info.programCount));
  for (std::int32_t i = 0; i < info.programCount; ++i) {
    vst3_abi::char16 name[128] = {};
    // A program without a name is left out, but the others keep the plug-in's numbering: if
    // program 1 fails, the entries have indexes 0 and 2. Look entries up by index, not by
    // position.
    if (t.getProgramName(units, info.id, i, name) != vst3_abi::kResultOk) continue;
    vst3_abi::char16 category[128] = {};
    std::string cat;
    if (t.getProgramInfo(units, info.id, i, "Category", category) == vst3_abi::kResultOk)
      cat = utf16_string_field(category, 128);
    // Worked out before cat is moved into the entry. A program with no category counts as not made
    // by the user.
    bool user = ascii_iequal(cat, "User");
    out.push_back({utf16_string_field(name, 128), std::move(cat), static_cast<std::uint64_t>(i),
                   info.id, user});
  }
  return out;
}

std::expected<Bytes, HostError> get_program_data(void* component, void* controller,
                                                 std::int32_t list_id, std::int32_t index) {
  void* data = vst3_abi::query_interface(component, vst3_abi::kIProgramListDataIid);
  if (data == nullptr) data = vst3_abi::query_interface(controller, vst3_abi::kIProgramListDataIid);
  if (data == nullptr) return std::unexpected(HostError::abi_call("query IProgramListData", -1));
  Stream stream;
  vst3_abi::tresult r =
      vst3_abi::table_of<vst3_abi::IProgramListDataVtbl>(data).getProgramData(data, list_id, index, stream.s);
  // The interface is released before the result is looked at, so the failing path gives it back
  // too.
  vst3_abi::release_interface(data);
  if (r != vst3_abi::kResultOk) return std::unexpected(HostError::abi_call("IProgramListData::getProgramData", r));
  return memory_stream_bytes(stream.s);
}

}  // namespace vst3_host_core
