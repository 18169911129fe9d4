#include "tessarynth/editor/editor_sync.hpp"

#include "tessarynth-engine/domain/factory_voices.hpp"
#include "tessarynth/plugin/state_chunk.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

namespace tessarynth {

namespace te = tessarynth_engine;

namespace {
std::optional<std::uint16_t> id_of(const te::ParameterAddress& address) {
  const auto id = te::parameter_id_of_address(address);
  if (!id) return std::nullopt;
  return static_cast<std::uint16_t>(*id);
}
}  // namespace

void GestureTracker::begin_gesture(const te::ParameterAddress& address, std::vector<Gesture>& out) {
  const auto id = id_of(address);
  if (!id || (open_ && id_ == *id)) return;
  if (open_) out.push_back({GestureKind::End, id_, 0.0F});
  out.push_back({GestureKind::Begin, *id, 0.0F});
  open_ = true;
  id_ = *id;
}

void GestureTracker::perform_gesture(const te::ParameterAddress& address, float value, std::vector<Gesture>& out) {
  const auto id = id_of(address);
  if (!id) return;
  const float v = std::isfinite(value) ? std::clamp(value, 0.0F, 1.0F) : 0.0F;
  if (open_ && id_ == *id) {
    out.push_back({GestureKind::Perform, *id, v});
    return;
  }
  if (open_) out.push_back({GestureKind::End, id_, 0.0F});
  out.push_back({GestureKind::Begin, *id, 0.0F});
  out.push_back({GestureKind::Perform, *id, v});
  out.push_back({GestureKind::End, *id, 0.0F});
  open_ = false;
}

void GestureTracker::end_gesture(const te::ParameterAddress& address, std::vector<Gesture>& out) {
  const auto id = id_of(address);
  if (!id || !open_ || id_ != *id) return;
  out.push_back({GestureKind::End, *id, 0.0F});
  open_ = false;
}

void GestureTracker::close(std::vector<Gesture>& out) {
  if (!open_) return;
  out.push_back({GestureKind::End, id_, 0.0F});
  open_ = false;
}

void send_edit_gesture(HostBridge& bridge, const Gesture& gesture) {
  switch (gesture.kind) {
    case GestureKind::Begin: bridge.begin_edit(gesture.id); break;
    case GestureKind::Perform: bridge.perform_edit(gesture.id, gesture.value); break;
    case GestureKind::End: bridge.end_edit(gesture.id); break;
  }
}

void EditorSync::send(const std::vector<Gesture>& gestures) {
  if (gestures.empty()) return;
  // One batch: a host timer that drains while the editor queues must never see a begin
  // without the end that follows it (hosts recording touch automation keep the lane touched).
  std::vector<EditorMessage> batch;
  batch.reserve(gestures.size());
  for (const Gesture& g : gestures) {
    switch (g.kind) {
      case GestureKind::Begin: batch.push_back({EditorMessageKind::BeginEdit, g.id, 0.0}); break;
      case GestureKind::Perform: batch.push_back({EditorMessageKind::PerformEdit, g.id, static_cast<double>(g.value)}); break;
      case GestureKind::End: batch.push_back({EditorMessageKind::EndEdit, g.id, 0.0}); break;
    }
  }
  bridge->send_edits(batch);
}

const EditorSnapshot& EditorSync::take_snapshot(std::chrono::steady_clock::time_point now) {
  const std::optional<std::uint64_t> frames_before =
      last_snapshot ? std::optional(last_snapshot->meters.frames_total) : std::nullopt;
  // Read before anything else: whatever changes after is news for the next frame.
  changes_seen = bridge->store()->change_count();
  // Read before the rack: the rack of a voice is in the store before the voice is.
  auto [voice_serial, voice] = bridge->store()->voice();
  if (voice_serial != voice_seen) {
    voice_seen = voice_serial;
    voice_shown = voice;
    if (bank) {
      bank->selected = voice ? std::optional(voice->name) : std::nullopt;
      bank->selected_kind = voice ? std::optional(voice->user ? VoiceKind::User : VoiceKind::Factory) : std::nullopt;
    }
    // A voice the host picked or a state it restored (a reopened session, an editor opened
    // again) is clean only as far as it is that voice's own rack; a rack with no voice, only
    // while it is the rack a new instance starts with. So edits made before the editor
    // opened are still edits the stepper asks about.
    const std::optional<te::RackState> reference = reference_rack(voice);
    clean_rack = reference;
    clean_rack_restored.reset();
    if (reference) {
      auto restored = decode_state_chunk(encode_state_chunk(*reference), *reference);
      if (restored) clean_rack_restored = *restored;
    }
    // A voice whose rack cannot be had (a user voice this machine does not hold) leaves a
    // session rack nothing can rebuild: a load replaces it only once the user says so.
    retake_clean_rack = false;
    clean_unknown = !reference;
  }
  last_snapshot = bridge->snapshot();
  // The screens move only with audio that carries a signal: a host that processes silence
  // (a stopped transport) leaves them at rest.
  if (frames_before && *frames_before != last_snapshot->meters.frames_total && has_signal(last_snapshot->meters)) {
    audio_seen_at = now;
  }
  last_snapshot->live = audio_seen_at && now - *audio_seen_at < kLiveHold;
  if (!ab_other) ab_other = last_snapshot->rack;
  if ((!clean_rack && !clean_unknown) || retake_clean_rack) {
    clean_rack = last_snapshot->rack;
    clean_rack_restored.reset();
    retake_clean_rack = false;
    clean_unknown = false;
  }
  latency = bridge->reported_latency();
  return *last_snapshot;
}

void EditorSync::publish_voice() {
  if (!bank || !voice_seen) return;
  std::optional<CurrentVoice> mine;
  if (bank->selected && bank->selected_kind) mine = CurrentVoice{*bank->selected_kind == VoiceKind::User, *bank->selected};
  if (mine == voice_shown) return;
  voice_seen = bridge->store()->set_voice(mine);
  voice_shown = std::move(mine);
}

void EditorSync::apply_whole_rack(const te::RackState& rack) {
  const te::RackState before = bridge->snapshot().rack;
  bridge->apply_rack(rack);
  // Only the parameters the rack moves: a host recording touch automation writes every
  // parameter it is told about, and holds a switch's touch until its transport stops.
  std::vector<Gesture> out;
  for (std::uint32_t id = 0; id < te::kParameterCount; ++id) {
    const te::ParameterAddress address = te::decode_parameter_address(id);
    if (address.kind == te::AddressKind::Unassigned) continue;
    const float value = te::parameter_normalized_value(id, rack);
    if (value == te::parameter_normalized_value(id, before)) continue;
    gesture.perform_gesture(address, value, out);
  }
  send(out);
}

std::optional<te::RackState> EditorSync::reference_rack(const std::optional<CurrentVoice>& voice) const {
  if (!voice) return te::default_rack_state();
  if (!voice->user) return te::build_factory_voice(voice->name);
  if (!bank) return std::nullopt;
  return voice_rack(*bank, VoiceRef{VoiceKind::User, voice->name});
}

namespace {
// The same rack as far as a host can tell: the chain, the guard mode and every value within
// what a host's own rounding moves it (a value kept as a plain float and converted back
// lands an ulp or two away). Older values a host plays back are far further apart.
bool same_for_host(const te::RackState& a, const te::RackState& b) {
  if (!te::rack_chain_eq(a.chain, b.chain) || a.master.guard.mode != b.master.guard.mode) return false;
  constexpr float kHostRounding = 1e-5F;
  for (std::uint32_t id = 0; id < te::kParameterCount; ++id) {
    const float x = te::parameter_normalized_value(id, a);
    const float y = te::parameter_normalized_value(id, b);
    if (!(std::abs(x - y) <= kHostRounding) && std::memcmp(&x, &y, sizeof x) != 0) return false;
  }
  return true;
}
}  // namespace

bool EditorSync::differs_from_clean(const te::RackState& rack) const {
  if (clean_unknown && !retake_clean_rack) return true;
  if (!clean_rack || retake_clean_rack) return false;
  // The clean rack as the host hands it back through a saved state counts as clean too.
  return !same_for_host(rack, *clean_rack) && !(clean_rack_restored && same_for_host(rack, *clean_rack_restored));
}

void EditorSync::take_clean_rack(const te::RackState& rack) {
  // The loaded rack itself, not the next snapshot: by then a host playing its automation
  // back may have put older values in, and those are no part of the voice.
  clean_rack = rack;
  clean_rack_restored.reset();
  if (auto restored = decode_state_chunk(encode_state_chunk(rack), rack)) clean_rack_restored = *restored;
  retake_clean_rack = false;
  clean_unknown = false;
}

bool EditorSync::edited() const { return last_snapshot && differs_from_clean(last_snapshot->rack); }

void EditorSync::apply_requests(const std::vector<EditRequest>& requests,
                                const std::function<void(const ThemePreferences&)>& on_theme) {
  EditorUiState unused;
  apply_requests(requests, unused, on_theme);
}

void EditorSync::apply_requests(const std::vector<EditRequest>& requests, EditorUiState& ui,
                                const std::function<void(const ThemePreferences&)>& on_theme) {
  // Parameter requests first, in order, as gestures.
  std::vector<Gesture> out;
  for (const EditRequest& r : requests) {
    if (auto* e = std::get_if<request::ModuleEnabled>(&r)) {
      gesture.perform_gesture(te::enabled_address(e->kind), e->on ? 1.0F : 0.0F, out);
    } else if (auto* m = std::get_if<request::ModuleParameter>(&r)) {
      // The views send plain values; the host takes the parameter's normalized form.
      const te::ParameterAddress address = te::parameter_address(m->kind, m->index);
      gesture.perform_gesture(address, te::address_normalized_from_plain(address, m->value), out);
    } else if (auto* l = std::get_if<request::MasterLevel>(&r)) {
      gesture.perform_gesture({te::AddressKind::MasterLevel}, l->value, out);
    } else if (auto* lim = std::get_if<request::MasterLimiter>(&r)) {
      gesture.perform_gesture({te::AddressKind::MasterLimiter}, lim->on ? 1.0F : 0.0F, out);
    } else if (auto* g = std::get_if<request::GuardField>(&r)) {
      gesture.perform_gesture(te::guard_address(static_cast<fx_core::GuardField>(g->field & 3)), g->value, out);
    } else if (auto* b = std::get_if<request::BeginGesture>(&r)) {
      gesture.begin_gesture(b->address, out);
    } else if (auto* en = std::get_if<request::EndGesture>(&r)) {
      gesture.end_gesture(en->address, out);
    }
  }
  send(out);

  auto show = [&](const BankOutcome& outcome) {
    if (outcome.status) status = *outcome.status;
    if (outcome.stored) retake_clean_rack = true;
  };
  auto take_loaded = [&](const BankOutcome& outcome) {
    if (outcome.rack) {
      apply_whole_rack(*outcome.rack);
      ab_other = *outcome.rack;
      ab_active = 'A';
      take_clean_rack(*outcome.rack);
    }
    show(outcome);
  };
  for (const EditRequest& r : requests) {
    if (auto* reset = std::get_if<request::ResetModule>(&r)) {
      const auto& descriptor = te::module_descriptor(reset->kind);
      std::vector<Gesture> g;
      for (std::size_t i = 0; i < descriptor.params.size(); ++i) {
        const auto address = te::parameter_address(reset->kind, static_cast<std::uint8_t>(i));
        gesture.perform_gesture(address, te::address_normalized_from_plain(address, descriptor.params[i].default_value), g);
      }
      send(g);
    } else if (std::holds_alternative<request::ResetChain>(r)) {
      apply_whole_rack(te::default_rack_state());
    } else if (auto* add = std::get_if<request::AddModule>(&r)) {
      auto rack = bridge->snapshot().rack;
      te::rack_add_module(rack, add->kind);
      bridge->apply_rack(rack);
      // The new card opens and the rack page scrolls to it once.
      const auto k = static_cast<std::uint8_t>(add->kind);
      ui.focused_module = k;
      if (k < ui.drawer_states.size()) ui.drawer_states[k] = kDrawerOpen;
      ui.reveal_module = k;
    } else if (auto* focus = std::get_if<request::FocusModule>(&r)) {
      ui.focused_module = static_cast<std::uint8_t>(focus->kind);
    } else if (auto* settings = std::get_if<request::SetSettingsOpen>(&r)) {
      ui.settings_open = settings->open;
    } else if (auto* save_open = std::get_if<request::SetSaveVoiceOpen>(&r)) {
      ui.save_voice_open = save_open->open;
      if (!save_open->open) ui.save_form_open = false;
    } else if (std::holds_alternative<request::BeginSaveVoice>(r)) {
      ui.save_voice_open = true;
      ui.save_form_open = true;
      ui.focus_voice_name = true;
      if (bank) bank->save_name.clear();
    } else if (auto* about = std::get_if<request::SetAboutOpen>(&r)) {
      ui.about_open = about->open;
    } else if (auto* remove = std::get_if<request::RemoveModule>(&r)) {
      auto rack = bridge->snapshot().rack;
      te::rack_remove_module(rack, remove->kind);
      bridge->apply_rack(rack);
      // Added again later, the card opens as its enabled flag says.
      if (const auto k = static_cast<std::size_t>(remove->kind); k < ui.drawer_states.size())
        ui.drawer_states[k] = kDrawerFollowsEnabled;
    } else if (auto* move = std::get_if<request::MoveModule>(&r)) {
      auto rack = bridge->snapshot().rack;
      te::rack_move_module(rack, move->kind, move->target);
      bridge->apply_rack(rack);
    } else if (auto* swap = std::get_if<request::SwapModules>(&r)) {
      auto rack = bridge->snapshot().rack;
      te::rack_swap_modules(rack, swap->a, swap->b);
      bridge->apply_rack(rack);
    } else if (auto* mode = std::get_if<request::SetGuardMode>(&r)) {
      auto rack = bridge->snapshot().rack;
      if (rack.master.guard.mode != mode->mode) {
        rack.master.guard.mode = mode->mode;
        bridge->apply_rack(rack);
      }
    } else if (std::holds_alternative<request::ToggleAB>(r)) {
      const auto current = bridge->snapshot().rack;
      const auto other = ab_other.value_or(current);
      ab_other = current;
      apply_whole_rack(other);
      ab_active = ab_active == 'A' ? 'B' : 'A';
      status = fmt::format("Comparing Slot {}", ab_active);
    } else if (const auto* theme = std::get_if<request::SetTheme>(&r)) {
      if (on_theme) on_theme(theme->preferences);
    } else if (std::holds_alternative<request::CopyActiveSlot>(r)) {
      ab_other = bridge->snapshot().rack;
      status = fmt::format("Copied Slot {} \u2192 Slot {}", ab_active, ab_active == 'A' ? 'B' : 'A');
    } else if (bank) {
      if (auto* load = std::get_if<request::LoadVoice>(&r)) {
        // Edits the user has not saved are given up only once they say so.
        const bool unsaved = differs_from_clean(bridge->snapshot().rack);
        if (unsaved) {
          bank->pending_confirmation = ConfirmDiscardAndLoad{load->voice};
        } else {
          take_loaded(load_voice(*bank, load->voice));
        }
      } else if (auto* save = std::get_if<request::SaveVoice>(&r)) {
        show(request_save(*bank, save->name, bridge->snapshot().rack));
      } else if (std::holds_alternative<request::ResaveSelected>(r)) {
        show(resave_selected(*bank, bridge->snapshot().rack));
      } else if (auto* ask = std::get_if<request::AskDelete>(&r)) {
        bank->pending_confirmation = ConfirmDelete{ask->name};
      } else if (std::holds_alternative<request::Confirm>(r)) {
        take_loaded(confirm_pending(*bank));
      } else if (std::holds_alternative<request::Cancel>(r)) {
        bank->pending_confirmation = std::monostate{};
      } else if (auto* text = std::get_if<request::VoiceNameText>(&r)) {
        bank->save_name = text->text;
      } else if (std::holds_alternative<request::StartImport>(r)) {
        show(start_import(*bank));
      } else if (std::holds_alternative<request::StartExport>(r)) {
        show(start_export(*bank, bridge->snapshot().rack));
      } else if (std::holds_alternative<request::OpenPresetFolder>(r)) {
        if (auto opened = open_bank_folder(bank->bank); !opened) status = te::bank_error_message(opened.error());
      }
    }
  }
  publish_voice();
}

bool EditorSync::poll_bank_dialog() {
  if (!bank) return false;
  const BankOutcome outcome = poll_dialog(*bank);
  if (outcome.rack) {
    apply_whole_rack(*outcome.rack);
    ab_other = *outcome.rack;
    ab_active = 'A';
    take_clean_rack(*outcome.rack);
  }
  if (outcome.status) status = *outcome.status;
  publish_voice();
  return outcome.repaint;
}


void drop_repeated_requests(std::vector<EditRequest>& requests) {
  std::vector<EditRequest> kept;
  kept.reserve(requests.size());
  for (EditRequest& r : requests) {
    if (std::find(kept.begin(), kept.end(), r) == kept.end()) kept.push_back(std::move(r));
  }
  requests = std::move(kept);
}

void push_if_absent(std::vector<EditRequest>& requests, EditRequest request) {
  for (const EditRequest& r : requests)
    if (r == request) return;
  requests.push_back(std::move(request));
}

namespace {
// Compared as numbers: a NaN always counts as a change.
bool meters_differ(const te::MeterReadouts& a, const te::MeterReadouts& b) {
  // A readout that stays NaN is unchanged: counting it as a change would repaint forever.
  auto differ = [](float x, float y) { return std::isnan(x) ? !std::isnan(y) : x != y; };
  if (differ(a.input_db, b.input_db) || differ(a.output_db, b.output_db) || differ(a.peak_db, b.peak_db) ||
      differ(a.reduction_db, b.reduction_db) || a.clipping != b.clipping) {
    return true;
  }
  for (std::size_t i = 0; i < a.bands.size(); ++i) {
    if (differ(a.bands[i].frequency_hz, b.bands[i].frequency_hz) ||
        differ(a.bands[i].reduction_db, b.bands[i].reduction_db)) {
      return true;
    }
  }
  for (std::size_t k = 0; k < a.modules.size(); ++k) {
    const te::ModuleMeter& x = a.modules[k];
    const te::ModuleMeter& y = b.modules[k];
    if (differ(x.input_db, y.input_db) || differ(x.reduction_db, y.reduction_db) ||
        x.has_analysis != y.has_analysis) {
      return true;
    }
    for (std::size_t i = 0; i < x.analysis.size(); ++i) {
      if (differ(x.analysis[i], y.analysis[i])) return true;
    }
  }
  return false;
}
}  // namespace

bool has_signal(const te::MeterReadouts& meters) noexcept {
  return meters.input_db > kSilenceDb || meters.output_db > kSilenceDb || meters.peak_db > kSilenceDb;
}

bool EditorSync::needs_repaint() const {
  if (!last_snapshot) return true;
  if (bank && dialog_has_result(*bank)) return true;
  // The hold ran out: one more frame shows the screens at rest.
  if (last_snapshot->live && audio_seen_at && std::chrono::steady_clock::now() - *audio_seen_at >= kLiveHold) {
    return true;
  }
  if (bridge->reported_latency() != latency) return true;
  // Nothing an editor shows moved since the last look: no snapshot is taken.
  const std::uint64_t changes = bridge->store()->change_count();
  if (changes == changes_seen) return false;
  const EditorSnapshot now = bridge->snapshot();
  if (now.sample_rate != last_snapshot->sample_rate) return true;
  if (!te::rack_states_identical(now.rack, last_snapshot->rack)) return true;
  if (meters_differ(now.meters, last_snapshot->meters)) return true;
  changes_seen = changes;
  return false;
}

void EditorSync::on_exit() {
  std::vector<Gesture> out;
  gesture.close(out);
  send(out);
}

}  // namespace tessarynth
