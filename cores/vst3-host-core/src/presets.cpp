// Factory programs of a hosted instance: listing and applying them.
#include <algorithm>
#include <fmt/format.h>

#include "vst3-abi/vst3_abi.hpp"
#include "vst3-host-core/companion.hpp"
#include "vst3-host-core/hosted_plugin.hpp"
#include "vst3-host-core/memory_stream.hpp"

namespace vst3_host_core {

namespace {

// Folds A to Z only, by adding 32 ('A' 65 becomes 'a' 97). Bytes of other UTF-8 characters must
// match exactly.
bool ascii_case_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Hands program data back through IProgramListData (component first, then controller).
std::expected<void, HostError> set_program_data(void* component, void* controller, std::int32_t list_id,
                                                std::int32_t index, const Bytes& bytes) {
  void* data = nullptr;
  for (void* object : {component, controller}) {
    if (object == nullptr) continue;
    if (vst3_abi::table_of<vst3_abi::FUnknownVtbl>(object).queryInterface(object, vst3_abi::kIProgramListDataIid.data(),
                                                                          &data) == vst3_abi::kResultOk &&
        data != nullptr)
      break;
    // Clears whatever a refused query left behind, so the test after the loop sees a pointer only
    // when a query succeeded.
    data = nullptr;
  }
  if (data == nullptr) return std::unexpected(HostError::abi_call("query IProgramListData", -1));
  void* stream = memory_stream_new(bytes);
  vst3_abi::tresult r =
      vst3_abi::table_of<vst3_abi::IProgramListDataVtbl>(data).setProgramData(data, list_id, index, stream);
  // The stream and the interface are both released before the result is examined, so the error
  // return leaks neither.
  memory_stream_release(stream);
  vst3_abi::table_of<vst3_abi::FUnknownVtbl>(data).release(data);
  if (r != vst3_abi::kResultOk) return std::unexpected(HostError::abi_call("IProgramListData::setProgramData", r));
  return {};
}

}  // namespace

std::vector<ProgramEntry> HostedPlugin::program_lists() const {
  // Capped like the probe child's list: a plug-in cannot make the engine walk 2^31 names.
  auto programs = read_program_lists(component_, controller_, kProbeProgramLimit);
  // A failed read turns into an empty list, so apply_preset then reports the index as unknown.
  return programs ? std::move(*programs) : std::vector<ProgramEntry>{};
}

std::expected<std::pair<ProgramEntry, SavedPluginState>, HostError> HostedPlugin::apply_preset(std::uint64_t index) {
  const auto programs = program_lists();
  // Matches the stored index and not the position, because read_program_lists leaves gaps for
  // programs without a name.
  auto it = std::find_if(programs.begin(), programs.end(), [&](const ProgramEntry& p) { return p.index == index; });
  if (it == programs.end())
    return std::unexpected(
        HostError::with_text(HostErrorKind::StateEncoding, fmt::format("unknown factory preset index {}", index)));
  // The value fits: it equals an index that came from a 32-bit loop counter.
  const auto n = static_cast<std::int32_t>(index);
  auto bytes = get_program_data(component_, controller_, it->list_id, n);
  if (!bytes) return std::unexpected(bytes.error());
  if (class_.product_id == kCompanionProductId) {
    // Our own plug-in's program data is its component state.
    SavedPluginState saved = encode_plugin_state(class_.uid, *bytes, std::nullopt);
    if (auto r = restore_instance_state(saved); !r) return std::unexpected(r.error());
    return std::pair{*it, std::move(saved)};
  }
  // Another plug-in's program data is only meaningful to its program list.
  const std::size_t mark = component_handler_edit_count(handler_);
  if (auto r = set_program_data(component_, controller_, it->list_id, n, *bytes); !r) return std::unexpected(r.error());
  // Reached only once the plug-in has accepted the program; after a refusal the queued edits are
  // kept.
  queued_edits_.clear();
  component_handler_truncate_edits(handler_, mark);
  // Read after the program is in place, so the returned state describes the instance with the
  // preset applied.
  auto saved = read_state();
  if (!saved) return std::unexpected(saved.error());
  return std::pair{*it, std::move(*saved)};
}

std::expected<std::pair<ProgramEntry, SavedPluginState>, HostError> HostedPlugin::apply_preset_by_name(
    std::string_view name) {
  const auto programs = program_lists();
  // With duplicate names the first program in the list wins. Its index is passed on, and
  // apply_preset reads the list again to find it.
  auto it = std::find_if(programs.begin(), programs.end(),
                         [&](const ProgramEntry& p) { return ascii_case_equal(p.name, name); });
  if (it == programs.end())
    return std::unexpected(
        HostError::with_text(HostErrorKind::StateEncoding, fmt::format("factory preset `{}` not found", name)));
  return apply_preset(it->index);
}

}  // namespace vst3_host_core
