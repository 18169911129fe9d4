/*
 * Carries out the editor's preset actions on a BankState: listing, loading, saving, deleting,
 * importing and exporting voices. Each action returns a BankOutcome with an optional message and,
 * where a voice is to be put into use, its rack; the caller applies both. A save or import that
 * would replace a user voice parks a ConfirmReplace in pending_confirmation, and confirm_pending
 * finishes it later. Imports and exports start a DialogWorker held in state.dialog, and
 * poll_dialog collects its result on a later call, so one dialog at most is open per state.
 */
#include "tessarynth/editor/bank_state.hpp"

#include <utility>

#include <fmt/format.h>

#include "tessarynth-engine/domain/factory_voices.hpp"
#include "tessarynth-engine/infrastructure/settings_store.hpp"

namespace tessarynth {

namespace fs = std::filesystem;
namespace te = tessarynth_engine;

BankState make_bank_state(PresetBank bank) {
  BankState state;
  state.bank = std::move(bank);
  state.folder = state.bank.folder().string();
  refresh_voices(state);
  return state;
}

// Rebuilds the whole list, factory voices first and then the bank's own. It must follow each
// change to the bank, as state.voices is a copy of names.
void refresh_voices(BankState& state) {
  state.voices.clear();
  for (std::string_view name : te::factory_voice_names()) state.voices.push_back({VoiceKind::Factory, std::string(name)});
  for (const BankVoice& voice : bank_listing(state.bank)) state.voices.push_back({VoiceKind::User, voice.name});
}

namespace {
// Asks bank_listing again instead of using state.voices, which holds no path and may be out of
// date. The name must match exactly.
std::optional<BankVoice> find_listed(const BankState& state, std::string_view name) {
  for (BankVoice& voice : bank_listing(state.bank)) {
    if (voice.name == name) return std::move(voice);
  }
  return std::nullopt;
}

std::string bank_trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  // Without this, text of blanks alone would reach substr with npos and throw.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  // For two spaces, "Pad" and a newline, first is 2 and last is 4, so three characters are kept.
  return std::string(text.substr(first, last - first + 1));
}
}  // namespace

// Reads a voice without touching the selection or the list; a missing, unreadable or malformed
// file gives an empty result with no reason. load_voice is the variant that reports why.
std::optional<te::RackState> voice_rack(const BankState& state, const VoiceRef& voice) {
  if (voice.kind == VoiceKind::Factory) return te::build_factory_voice(voice.name);
  const auto listed = find_listed(state, voice.name);
  if (!listed) return std::nullopt;
  const auto document = read_voice_file(listed->path);
  if (!document) return std::nullopt;
  auto rack = te::preset_document_to_rack(*document);
  if (!rack) return std::nullopt;
  return *rack;
}

BankOutcome load_voice(BankState& state, const VoiceRef& voice) {
  if (voice.kind == VoiceKind::Factory) {
    auto rack = te::build_factory_voice(voice.name);
    if (!rack) return {};
    state.selected = voice.name;
    state.selected_kind = VoiceKind::Factory;
    return {fmt::format("Loaded {}", voice.name), *rack};
  }
  auto listed = find_listed(state, voice.name);
  if (!listed) {
    // The shown list named a voice the bank no longer has, so it is rebuilt before the message
    // goes out.
    refresh_voices(state);
    return {fmt::format("{} was not found in the preset folder", voice.name), std::nullopt};
  }
  auto document = read_voice_file(listed->path);
  // Joins the read and the parse into one error path. The selection below changes only once both
  // have succeeded, so a failed load leaves the former voice selected.
  std::expected<te::RackState, te::StoreError> rack =
      document ? te::preset_document_to_rack(*document) : std::unexpected(document.error());
  if (!rack) return {fmt::format("Could not load {}: {}", voice.name, te::bank_error_message(rack.error())), std::nullopt};
  state.selected = voice.name;
  state.selected_kind = VoiceKind::User;
  return {fmt::format("Loaded {}", voice.name), *rack};
}

// Overwrites without asking; request_save does the asking. On failure the state stays as it was,
// typed name included, so the user can try again.
BankOutcome save_from_editor(BankState& state, std::string_view name, const te::RackState& rack) {
  auto saved = save_voice(state.bank, name, rack);
  if (!saved) return {fmt::format("Could not save {}: {}", name, te::bank_error_message(saved.error())), std::nullopt};
  // The name returned by save_voice is selected, not the one passed in, so the selection matches
  // what was stored.
  state.selected = *saved;
  state.selected_kind = VoiceKind::User;
  refresh_voices(state);
  state.save_name.clear();
  return {fmt::format("Saved {}", *saved), std::nullopt, false, true};
}

namespace {
// Saving `name` would overwrite a listed user voice.
bool replaces_user_voice(const BankState& state, std::string_view name) {
  // The name is sanitized before comparing, because two different typed names can end up as the
  // same stored voice.
  const std::string target = te::sanitize_voice_name(name);
  for (const BankVoice& voice : bank_listing(state.bank)) {
    if (same_voice_name(voice.name, target)) return true;
  }
  return false;
}
}  // namespace

BankOutcome request_save(BankState& state, std::string_view typed_name, const te::RackState& rack) {
  const std::string name = bank_trimmed(typed_name);
  if (name.empty()) return {"Give this voice a name before saving", std::nullopt};
  if (replaces_user_voice(state, name)) {
    // The rack is copied now, so confirming later saves the sound as it was when the user asked,
    // whatever was edited since.
    state.pending_confirmation = ConfirmReplace{name, rack};
    return {};
  }
  return save_from_editor(state, name, rack);
}

// Saves over the selected user voice with no question, since replacing it is the request itself.
// With a factory voice or nothing selected it does nothing.
BankOutcome resave_selected(BankState& state, const te::RackState& rack) {
  if (state.selected_kind != VoiceKind::User || !state.selected) return {};
  // A copy, because save_from_editor takes a view and assigns state.selected while that view is in
  // use.
  const std::string name = *state.selected;
  return save_from_editor(state, name, rack);
}

BankOutcome confirm_pending(BankState& state) {
  // Emptied before acting, so a confirmation is used up even when its action fails, and a second
  // call falls through to the empty outcome.
  PendingConfirmation pending = std::exchange(state.pending_confirmation, std::monostate{});
  if (auto* replace = std::get_if<ConfirmReplace>(&pending)) return save_from_editor(state, replace->name, replace->rack);
  if (auto* load = std::get_if<ConfirmDiscardAndLoad>(&pending)) return load_voice(state, load->voice);
  if (auto* remove = std::get_if<ConfirmDelete>(&pending)) {
    auto listed = find_listed(state, remove->name);
    // A voice gone since the question was asked becomes an error like any failed deletion, not a
    // silent success.
    std::expected<void, te::StoreError> deleted =
        listed ? delete_voice_file(listed->path)
               : std::unexpected(missing_voice_file("delete", state.bank.folder() / remove->name));
    if (!deleted) {
      return {fmt::format("Could not delete {}: {}", remove->name, te::bank_error_message(deleted.error())), std::nullopt};
    }
    refresh_voices(state);
    // The kind is checked too: a factory voice of the same name stays selected.
    if (state.selected_kind == VoiceKind::User && state.selected == remove->name) {
      state.selected.reset();
      state.selected_kind.reset();
    }
    return {fmt::format("Deleted {}", remove->name), std::nullopt};
  }
  return {};
}

BankOutcome import_from_path(BankState& state, const fs::path& path) {
  auto read = read_import(path);
  if (!read) return {fmt::format("Import failed: {}", te::bank_error_message(read.error())), std::nullopt};
  // The user's own voice of that name is overwritten only once they say so.
  if (replaces_user_voice(state, read->first)) {
    state.pending_confirmation = ConfirmReplace{read->first, read->second};
    // The rack is handed out before the answer, so the imported sound can be used even if the user
    // declines to replace the stored voice.
    return {std::nullopt, read->second};
  }
  auto saved = save_voice(state.bank, read->first, read->second);
  if (!saved) return {fmt::format("Import failed: {}", te::bank_error_message(saved.error())), std::nullopt};
  state.selected = *saved;
  state.selected_kind = VoiceKind::User;
  refresh_voices(state);
  return {fmt::format("Imported {}", *saved), read->second};
}

BankOutcome export_to_path(const fs::path& path, std::string_view name, const te::RackState& rack) {
  auto exported = export_voice(path, name, rack);
  if (!exported) return {fmt::format("Export failed: {}", te::bank_error_message(exported.error())), std::nullopt};
  return {fmt::format("Exported {}", name), std::nullopt};
}

bool dialog_pending(const BankState& state) noexcept { return !std::holds_alternative<DialogIdle>(state.dialog); }

// Lets the caller see that poll_dialog has something to collect without taking it.
bool dialog_has_result(const BankState& state) {
  if (const auto* import = std::get_if<ImportPending>(&state.dialog)) return import->worker->ready();
  if (const auto* export_pending = std::get_if<ExportPending>(&state.dialog)) return export_pending->worker->ready();
  return false;
}

namespace {
BankDialogRequest preset_dialog(BankDialogMode mode, std::string_view title, const BankState& state) {
  BankDialogRequest request;
  request.mode = mode;
  request.title = std::string(title);
  request.filter_name = std::string(kPresetFilterName);
  request.globs = {"*.json"};
  request.parent_window = state.dialog_parent;
  return request;
}
}  // namespace

BankOutcome start_import(BankState& state) {
  if (dialog_pending(state)) return {};
  auto worker = DialogWorker::start(state.dialog_runner, preset_dialog(BankDialogMode::Open, kImportDialogTitle, state));
  if (!worker) return {fmt::format("Import failed: {}", worker.error()), std::nullopt};
  // Stored only after a successful start, so a failed one leaves the state idle and the next
  // attempt is not turned away.
  state.dialog = ImportPending{std::move(*worker)};
  return {};
}

BankOutcome start_export(BankState& state, const te::RackState& rack) {
  if (dialog_pending(state)) return {};
  std::string name = state.selected.value_or(std::string(kUnnamedExportName));
  BankDialogRequest request = preset_dialog(BankDialogMode::Save, kExportDialogTitle, state);
  // The proposed file name is sanitized, while the unsanitized name is kept below for the exported
  // voice and the message.
  request.proposed_name = te::sanitize_voice_name(name) + std::string(kVoiceFileSuffix);
  auto worker = DialogWorker::start(state.dialog_runner, std::move(request));
  if (!worker) return {fmt::format("Export failed: {}", worker.error()), std::nullopt};
  // Name and rack are fixed here, so edits made while the dialog is open do not reach the exported
  // file.
  state.dialog = ExportPending{std::move(*worker), std::move(name), rack};
  return {};
}

BankOutcome poll_dialog(BankState& state) {
  if (auto* import = std::get_if<ImportPending>(&state.dialog)) {
    auto result = import->worker->take();
    // The outer optional says whether the dialog has ended, the expected inside it whether it
    // failed, and the innermost optional whether a path was chosen.
    if (!result) return {};
    // Going idle destroys the worker, which is fine as the result has already been moved out. It
    // comes before the error checks so that every ending allows a new dialog.
    state.dialog = DialogIdle{};
    if (!*result) return {fmt::format("Import failed: {}", result->error()), std::nullopt};
    if (!result->value()) return {std::nullopt, std::nullopt, true};
    return import_from_path(state, *result->value());
  }
  if (auto* export_pending = std::get_if<ExportPending>(&state.dialog)) {
    auto result = export_pending->worker->take();
    if (!result) return {};
    // Moved out first: export_pending points into state.dialog, and the next assignment destroys
    // what it points to.
    ExportPending finished = std::move(*export_pending);
    state.dialog = DialogIdle{};
    if (!*result) return {fmt::format("Export failed: {}", result->error()), std::nullopt};
    if (!result->value()) return {std::nullopt, std::nullopt, true};
    return export_to_path(*result->value(), finished.name, finished.rack);
  }
  return {};
}

}  // namespace tessarynth
