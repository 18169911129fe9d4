/*
 * Carries the editor's changes to the parameter store and the host. A value or rack goes into the
 * store first; the link then queues what the host must hear and tells its component handler in a
 * later delivery. Once the link is terminated it drops messages, while the store still takes the
 * values.
 */
#include "tessarynth/plugin/host_bridge.hpp"

namespace tessarynth {

void HostBridge::perform_edit(std::uint32_t id, float value) {
  // The store first, so a snapshot taken right after already shows the value.
  const bool latency_moved = store_->store_parameter_value_moving_latency(id, value);
  link_->queue_editor_message({EditorMessageKind::PerformEdit, id, static_cast<double>(value)});
  if (latency_moved) link_->queue_editor_message({EditorMessageKind::Restart, 0, 0.0});
}

void HostBridge::begin_edit(std::uint32_t id) { link_->queue_editor_message({EditorMessageKind::BeginEdit, id, 0.0}); }

void HostBridge::end_edit(std::uint32_t id) { link_->queue_editor_message({EditorMessageKind::EndEdit, id, 0.0}); }

bool apply_rack_for_host(ParameterStore& store, HostLink& link, const tessarynth_engine::RackState& rack) {
  // Read before the rack goes in, so that only a changed mode asks the host to re-read titles.
  const fx_core::GuardMode before = store.guard_mode();
  const bool moved = store.apply_rack_change(rack);
  if (store.guard_mode() != before) link.queue_editor_message({EditorMessageKind::RestartTitles, 0, 0.0});
  return moved;
}

void HostBridge::send_edits(std::span<const EditorMessage> messages) {
  bool latency_moved = false;
  for (const EditorMessage& m : messages) {
    if (m.kind == EditorMessageKind::PerformEdit)
      latency_moved |= store_->store_parameter_value_moving_latency(m.id, static_cast<float>(m.value));
  }
  // One lock covers the whole list, so no delivery can take a begin without the end queued with
  // it.
  link_->queue_editor_messages(messages);
  // One request however many values moved the latency; the link sends it after the edits.
  if (latency_moved) link_->queue_editor_message({EditorMessageKind::Restart, 0, 0.0});
}

void HostBridge::apply_rack(const tessarynth_engine::RackState& rack) {
  // In its turn: a pick or state the host loads meanwhile never lands under it.
  store_->rack_turns.apply(store_->rack_turns.ask(), [&] {
    if (apply_rack_for_host(*store_, *link_, rack)) link_->queue_editor_message({EditorMessageKind::Restart, 0, 0.0});
  });
}

}  // namespace tessarynth
