/*
 * Keeps the user's voices as files in one folder and carries out what the editor asks of them:
 * list, load, save, delete, import and export. Each operation returns an outcome with an optional
 * message and an optional rack, and leaves applying the rack to the caller. Overwriting a voice on
 * a first save or an import is first parked in the state until it is confirmed. File dialogs run
 * on detached threads that share a small block of data with the editor, which polls for the
 * result; the bank state itself has no lock, so calls on one state must not overlap.
 */
#include "tessarynth/preset_bank.hpp"

#include <algorithm>
#include <cctype>
#include <thread>

#include <fmt/format.h>

#include "portal-core/file_chooser.hpp"
#include "project-core/files/io_error.hpp"
#include "project-core/files/path_opener.hpp"
#include "project-core/files/regular_file.hpp"
#include "sync-core/named_thread.hpp"
#include "tessarynth-engine/domain/factory_voices.hpp"
#include "tessarynth-engine/infrastructure/folder_lock.hpp"
#include "tessarynth-engine/infrastructure/settings_store.hpp"
#include "tessarynth/views/panels/value_text.hpp"
#include "velt-kit/widgets/fields.hpp"

namespace tessarynth {

namespace fs = std::filesystem;
namespace te = tessarynth_engine;

namespace {

std::string errno_text(int error) { return project_core::io_error_from_errno(error).display(); }

// Unicode lower case ("Ärger" and "ärger" are the same voice name).
std::string lower(std::string_view text) { return velt_kit::lower_case(text); }

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

// Without a data home folder there is no place for a bank, so none is returned.
std::optional<PresetBank> default_preset_bank() {
  auto home = te::data_home_dir();
  if (!home) return std::nullopt;
  return PresetBank{*home};
}

// Reads only the folder, not the files: a voice's name is its file name without the suffix, and a
// damaged file is still listed. The order is by folded name, with the original spelling passed
// along to the comparison.
std::expected<std::vector<BankVoice>, StoreError> list_bank(const PresetBank& bank) {
  const fs::path folder = bank.folder();
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    // A folder that does not exist yet is an empty bank, not an error.
    if (ec == std::errc::no_such_file_or_directory) return std::vector<BankVoice>{};
    return std::unexpected(StoreError::io("list", folder.string(), ec.message()));
  }
  std::vector<BankVoice> voices;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;  // the rest of the folder cannot be read; keep what was listed
    const fs::path& path = it->path();
    std::string file;
    try {
      file = path.filename().string();
    } catch (...) {
      // Converting a file name to a string can throw; such a file is left out and the others are
      // still listed.
      continue;
    }
    if (!ends_with(file, kVoiceFileSuffix)) continue;
    voices.push_back({file.substr(0, file.size() - kVoiceFileSuffix.size()), path});
  }
  // The bank list's voice order, each name lower-cased once.
  std::vector<std::pair<std::string, BankVoice>> keyed;
  keyed.reserve(voices.size());
  for (BankVoice& voice : voices) {
    std::string key = lower(voice.name);
    keyed.emplace_back(std::move(key), std::move(voice));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return voice_name_order_folded(a.first, a.second.name, b.first, b.second.name);
  });
  voices.clear();
  for (auto& [key, voice] : keyed) voices.push_back(std::move(voice));
  return voices;
}

// Turns a listing error into an empty list, which suits the display and name checks. save_voice
// calls list_bank itself because it must tell the two apart.
std::vector<BankVoice> bank_listing(const PresetBank& bank) {
  auto listed = list_bank(bank);
  return listed ? std::move(*listed) : std::vector<BankVoice>{};
}

// Keeps the causes apart: a file that cannot be read, is not a regular file or is too large gives
// a read error, and contents that do not parse give an invalid JSON error.
std::expected<te::PresetDocument, StoreError> read_voice_file(const fs::path& path) {
  const auto failed = [&path](std::string text) { return std::unexpected(StoreError::io("read", path.string(), std::move(text))); };
  // Non-blocking: a FIFO in place of a file must not hold the editor.
  auto text = project_core::read_regular_file(path, kMaxVoiceFileBytes);
  if (!text) {
    if (project_core::is_not_regular_file(text.error())) return failed(std::string(kNotRegularFileText));
    if (project_core::is_file_too_large(text.error())) return failed(std::string(kVoiceFileTooLargeText));
    return failed(text.error().display());
  }
  auto document = te::read_preset_document(*text);
  if (!document) return std::unexpected(StoreError::invalid_json(path.string(), document.error().display()));
  return std::move(*document);
}

// The text is encoded in full before the file is touched, so a document that cannot be encoded
// leaves an existing file as it was.
std::expected<void, StoreError> write_voice_document(const fs::path& path, const te::PresetDocument& document) {
  if (auto made = te::ensure_data_dir(path.parent_path()); !made) return std::unexpected(made.error());
  auto text = te::write_preset_document(document);
  if (!text) return std::unexpected(StoreError::io("encode", path.string(), text.error().display()));
  const auto* data = reinterpret_cast<const std::uint8_t*>(text->data());
  return te::write_data_file(path, std::span<const std::uint8_t>(data, text->size()));
}

// Writes the rack under the given name and returns the name really used, which can differ from the
// request by cleaning or by the spelling of an existing voice.
std::expected<std::string, StoreError> save_voice(const PresetBank& bank, std::string_view name,
                                                  const te::RackState& rack) {
  if (auto made = te::ensure_data_dir(bank.folder()); !made) return std::unexpected(made.error());
  // The lock is taken before listing and stays in scope until the return, so two savers that take
  // it cannot both decide on a name from the same old listing.
  auto lock = te::FolderLock::take(bank.lock_path(), bank.lock_wait, kBankBusyText);
  if (!lock) return std::unexpected(lock.error());
  // An unreadable folder stops the save here, because a voice of the same name could not be ruled
  // out.
  auto listed = list_bank(bank);
  if (!listed) return std::unexpected(listed.error());
  std::string target = te::sanitize_voice_name(name);
  for (const BankVoice& voice : *listed) {
    // Names that differ only in case are one voice. With \"Warm Lead\" listed, saving \"warm
    // lead\" replaces that file and keeps its spelling instead of adding a second one.
    if (lower(voice.name) == lower(target)) {
      target = voice.name;
      break;
    }
  }
  // The target may now come from a file name in the listing, so it is cleaned again for the path,
  // while the document keeps the target as it is.
  const fs::path path = bank.folder() / (te::sanitize_voice_name(target) + std::string(kVoiceFileSuffix));
  if (auto written = write_voice_document(path, te::preset_document_from_rack(target, rack)); !written) {
    return std::unexpected(written.error());
  }
  return target;
}

// Reads a voice for import without touching the bank, so the caller can ask about a name clash
// before anything is saved.
std::expected<std::pair<std::string, te::RackState>, StoreError> read_import(const fs::path& path) {
  auto document = read_voice_file(path);
  if (!document) return std::unexpected(document.error());
  auto rack = te::preset_document_to_rack(*document);
  if (!rack) return std::unexpected(rack.error());
  std::string name = document->name;
  // An empty name counts as blank too, since all_of is true for an empty range. The cast is needed
  // because isspace is undefined for negative values.
  const bool blank = std::all_of(name.begin(), name.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
  if (blank) {
    const std::string file = path.filename().string();
    // A blank name is replaced by the file name: \"Soft.json\" becomes \"Soft\". A file with
    // neither ending gets a fixed name.
    if (ends_with(file, kVoiceFileSuffix)) {
      name = file.substr(0, file.size() - kVoiceFileSuffix.size());
    } else if (ends_with(file, ".json")) {
      name = file.substr(0, file.size() - 5);
    } else {
      name = "Imported Voice";
    }
  }
  return std::pair{std::move(name), *rack};
}

// Reads and saves in one go, without asking. The name returned is the one save_voice settled on.
std::expected<std::pair<std::string, te::RackState>, StoreError> import_voice(const PresetBank& bank,
                                                                              const fs::path& path) {
  auto imported = read_import(path);
  if (!imported) return std::unexpected(imported.error());
  auto saved = save_voice(bank, imported->first, imported->second);
  if (!saved) return std::unexpected(saved.error());
  return std::pair{std::move(*saved), imported->second};
}

// Takes no bank lock, as the target is a path picked by the caller. The document stores the name
// as given, whatever the file is called.
std::expected<void, StoreError> export_voice(const fs::path& path, std::string_view name, const te::RackState& rack) {
  return write_voice_document(path, te::preset_document_from_rack(name, rack));
}

std::expected<void, StoreError> delete_voice_file(const fs::path& path) {
  std::error_code ec;
  // remove returns false without an error when there was nothing to delete; that case is reported
  // as a missing file.
  if (!fs::remove(path, ec) || ec) {
    return std::unexpected(StoreError::io("delete", path.string(), ec ? ec.message() : errno_text(ENOENT)));
  }
  return {};
}

std::expected<void, StoreError> open_bank_folder(const PresetBank& bank) {
  const fs::path folder = bank.folder();
  // Created first, so that a bank that has never been saved to still has a folder to show.
  if (auto made = te::ensure_data_dir(folder); !made) return std::unexpected(made.error());
  if (auto opened = project_core::open_path({folder, project_core::PathOpenMode::Open}); !opened) {
    return std::unexpected(StoreError::io(
        "open", folder.string(), fmt::format("the desktop could not start `xdg-open`: {}", opened.error().display())));
  }
  return {};
}

// ---- editor operations ----

BankState make_bank_state(PresetBank bank) {
  BankState state;
  // The bank has to be in place first: both the folder text and the voice list are taken from it.
  state.bank = std::move(bank);
  state.folder = state.bank.folder().string();
  refresh_voices(state);
  return state;
}

// Rebuilds the list from scratch, factory voices first and the user's after them. The selection is
// left alone, so a caller that removes a voice has to clear it.
void refresh_voices(BankState& state) {
  state.voices.clear();
  for (std::string_view name : te::factory_voice_names()) state.voices.push_back({VoiceKind::Factory, std::string(name)});
  for (const BankVoice& voice : bank_listing(state.bank)) state.voices.push_back({VoiceKind::User, voice.name});
}

namespace {
// Lists the folder anew instead of trusting state.voices, so the path belongs to a file that was
// there a moment ago. The match is exact, including case.
std::optional<BankVoice> find_listed(const BankState& state, std::string_view name) {
  for (BankVoice& voice : bank_listing(state.bank)) {
    if (voice.name == name) return std::move(voice);
  }
  return std::nullopt;
}

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return std::string(text.substr(first, last - first + 1));
}
}  // namespace

// Changes the selection only after the rack has been built, so a failed load leaves the previous
// voice selected. A factory name that cannot be built gives an empty outcome, without a message.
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
    // The file has gone since the list was made, so the list is brought up to date along with the
    // message.
    refresh_voices(state);
    return {fmt::format("{} was not found in the preset folder", voice.name), std::nullopt};
  }
  auto document = read_voice_file(listed->path);
  std::expected<te::RackState, StoreError> rack =
      document ? te::preset_document_to_rack(*document) : std::unexpected(document.error());
  if (!rack) return {fmt::format("Could not load {}: {}", voice.name, te::bank_error_message(rack.error())), std::nullopt};
  state.selected = voice.name;
  state.selected_kind = VoiceKind::User;
  return {fmt::format("Loaded {}", voice.name), *rack};
}

// Saves without asking; callers settle the question of replacing first. On failure the selection
// and the typed name stay, so the user can try again.
BankOutcome save_from_editor(BankState& state, std::string_view name, const te::RackState& rack) {
  auto saved = save_voice(state.bank, name, rack);
  if (!saved) return {fmt::format("Could not save {}: {}", name, te::bank_error_message(saved.error())), std::nullopt};
  state.selected = *saved;
  state.selected_kind = VoiceKind::User;
  refresh_voices(state);
  state.save_name.clear();
  // The saved name is shown rather than the requested one. Of the outcomes built here, only this
  // one sets the fourth field; a successful import does not.
  return {fmt::format("Saved {}", *saved), std::nullopt, false, true};
}

namespace {
// Saving `name` would overwrite a listed user voice.
bool replaces_user_voice(const BankState& state, std::string_view name) {
  // Cleans and folds the name as save_voice does, so the question is asked for the same voice that
  // would be overwritten. If the folder cannot be listed the answer is no, and save_voice then
  // reports the error.
  const std::string target = lower(te::sanitize_voice_name(name));
  for (const BankVoice& voice : bank_listing(state.bank)) {
    if (lower(voice.name) == target) return true;
  }
  return false;
}
}  // namespace

// Saves at once under a new name. For a name already in the bank it only records the question and
// returns an empty outcome; the rack goes with the question, and confirm_pending saves that one.
BankOutcome request_save(BankState& state, std::string_view typed_name, const te::RackState& rack) {
  const std::string name = trimmed(typed_name);
  if (name.empty()) return {"Give this voice a name before saving", std::nullopt};
  if (replaces_user_voice(state, name)) {
    state.pending_confirmation = ConfirmReplace{name, rack};
    return {};
  }
  return save_from_editor(state, name, rack);
}

// The selected voice is the one to overwrite, so no question is asked. With a factory voice or
// nothing selected, nothing happens.
BankOutcome resave_selected(BankState& state, const te::RackState& rack) {
  if (state.selected_kind != VoiceKind::User || !state.selected) return {};
  // A copy, because save_from_editor assigns to state.selected while it still holds a view of the
  // name.
  const std::string name = *state.selected;
  return save_from_editor(state, name, rack);
}

// Carries out the parked question, if there is one. It is taken out of the state first, so a
// second confirmation finds nothing to do even if the action fails.
BankOutcome confirm_pending(BankState& state) {
  PendingConfirmation pending = std::exchange(state.pending_confirmation, std::monostate{});
  if (auto* replace = std::get_if<ConfirmReplace>(&pending)) return save_from_editor(state, replace->name, replace->rack);
  if (auto* load = std::get_if<ConfirmDiscardAndLoad>(&pending)) return load_voice(state, load->voice);
  if (auto* remove = std::get_if<ConfirmDelete>(&pending)) {
    auto listed = find_listed(state, remove->name);
    std::expected<void, StoreError> deleted =
        listed ? delete_voice_file(listed->path)
               : std::unexpected(StoreError::io("delete", (state.bank.folder() / remove->name).string(), errno_text(ENOENT)));
    if (!deleted) {
      return {fmt::format("Could not delete {}: {}", remove->name, te::bank_error_message(deleted.error())), std::nullopt};
    }
    refresh_voices(state);
    // Only a selected user voice of that name is cleared. A factory voice of the same name stays
    // selected, and the two fields are reset together.
    if (state.selected_kind == VoiceKind::User && state.selected == remove->name) {
      state.selected.reset();
      state.selected_kind.reset();
    }
    return {fmt::format("Deleted {}", remove->name), std::nullopt};
  }
  return {};
}

// Reads and saves in separate steps instead of calling import_voice, so that a name clash can be
// noticed in between.
BankOutcome import_from_path(BankState& state, const fs::path& path) {
  auto read = read_import(path);
  if (!read) return {fmt::format("Import failed: {}", te::bank_error_message(read.error())), std::nullopt};
  // The user's own voice of that name is overwritten only once they say so.
  if (replaces_user_voice(state, read->first)) {
    state.pending_confirmation = ConfirmReplace{read->first, read->second};
    // The rack is handed over already, without a message; only the saving waits for the answer,
    // and the selection does not change yet.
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

}  // namespace tessarynth

// ---- file dialogs ----

namespace tessarynth {

// The returned function blocks until the dialog ends, so it is meant for a worker thread. Its
// result has three forms: an error text, an empty value when nothing was chosen, or a path.
BankDialogRunner default_bank_dialog_runner() {
  return [](const BankDialogRequest& request, const std::atomic<bool>& cancel) -> BankDialogResult {
    portal_core::FileDialogRequest portal;
    portal.mode = request.mode == BankDialogMode::Save ? portal_core::FileDialogMode::Save : portal_core::FileDialogMode::Open;
    portal.title = request.title;
    portal.filters = {{request.filter_name, request.globs}};
    portal.proposed_name = request.proposed_name;
    portal.parent_window = request.parent_window;
    auto chosen = portal_core::run_file_dialog(portal, cancel);
    if (!chosen) return std::unexpected(std::move(chosen.error().text));
    return std::move(*chosen);
  };
}

// Owned jointly by the DialogWorker and its thread, so either may go first. The request is filled
// in before the thread starts and only read after that, cancel is atomic, and result is guarded by
// the mutex.
struct DialogWorker::Shared {
  BankDialogRequest request;
  std::atomic<bool> cancel{false};
  std::mutex mutex;
  std::optional<BankDialogResult> result;
};

namespace {
// Counts dialogs from just before their thread starts until it has let go of the runner and the
// shared data.
std::atomic<std::size_t> g_running_dialogs{0};

// The dialogs still running, so module exit can cancel them. Never destroyed: a dialog
// thread may still use it while the process runs its static destructors.
struct DialogRegistry {
  std::mutex mutex;
  // Weak, so the registry does not keep the data of a finished dialog alive.
  std::vector<std::weak_ptr<DialogWorker::Shared>> running;
};
DialogRegistry& dialog_registry() {
  static auto* registry = new DialogRegistry();
  return *registry;
}
void register_dialog(const std::shared_ptr<DialogWorker::Shared>& shared) {
  DialogRegistry& r = dialog_registry();
  const std::lock_guard lock(r.mutex);
  // Entries of finished dialogs are dropped whenever a new one is added, which keeps the list from
  // growing.
  std::erase_if(r.running, [](const auto& w) { return w.expired(); });
  r.running.push_back(shared);
}
}  // namespace

// The acquire load pairs with the release in the thread's decrement: whoever reads the lower count
// also sees what the thread did before it.
std::size_t running_dialog_threads() noexcept { return g_running_dialogs.load(std::memory_order_acquire); }

// Waits without a time limit and cancels nothing. The count is loaded again after each wake-up,
// because a change does not mean it is low enough yet.
void wait_for_dialog_threads(std::size_t at_most) noexcept {
  for (std::size_t now = running_dialog_threads(); now > at_most; now = running_dialog_threads())
    g_running_dialogs.wait(now, std::memory_order_acquire);
}

// Asks every registered dialog to stop and reports whether all were gone within the bound. With a
// bound of zero it only checks once.
bool cancel_dialog_threads(std::chrono::milliseconds bound) noexcept {
  {
    DialogRegistry& r = dialog_registry();
    const std::lock_guard lock(r.mutex);
    for (const auto& weak : r.running) {
      if (auto shared = weak.lock()) shared->cancel.store(true, std::memory_order_release);
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // Polls every 2 ms because waiting on an atomic has no timeout. The registry lock is already
  // released here, so other threads can still use the registry.
  while (running_dialog_threads() > 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Starts the runner on its own thread and returns at once; an error is returned only when the
// thread could not be started. What goes wrong inside the runner arrives later through take().
std::expected<std::unique_ptr<DialogWorker>, std::string> DialogWorker::start(BankDialogRunner runner,
                                                                               BankDialogRequest request) {
  std::unique_ptr<DialogWorker> worker(new DialogWorker());
  worker->shared_ = std::make_shared<Shared>();
  worker->shared_->request = std::move(request);
  // Counted and registered before the thread exists, so a cancel or a wait that comes right after
  // cannot miss it.
  g_running_dialogs.fetch_add(1, std::memory_order_acq_rel);
  register_dialog(worker->shared_);
  try {
    std::thread thread = sync_core::spawn_named_thread(
        std::string(kDialogThreadName), [shared = worker->shared_, runner = std::move(runner)]() mutable {
          {
            // Both go before the count drops: whoever waits for no running dialog may then
            // drop what the runner holds.
            const std::shared_ptr<Shared> mine = std::move(shared);
            const BankDialogRunner run = std::move(runner);
            // This text stands if the runner throws something that is not a std::exception.
            BankDialogResult result = std::unexpected(std::string("the file dialog failed"));
            try {
              result = run(mine->request, mine->cancel);
            } catch (const std::exception& e) {
              result = std::unexpected(std::string(e.what()));
            } catch (...) {
            }
            // Locals are destroyed in reverse order, so the mutex is unlocked before `mine` lets
            // go of the data that contains it.
            const std::lock_guard lock(mine->mutex);
            mine->result = std::move(result);
          }
          // Comes after the inner block has released everything, and before the notification, so a
          // woken waiter reads the new count.
          g_running_dialogs.fetch_sub(1, std::memory_order_acq_rel);
          g_running_dialogs.notify_all();
        });
    // On purpose: a dialog stuck in a silent desktop bus must not hold the editor (and the
    // host's thread that closes it); the thread holds its own share of the state.
    thread.detach();
  } catch (const std::exception& e) {
    // The thread never ran, so its share of the count is taken back here, and waiters are woken as
    // the thread would have done.
    g_running_dialogs.fetch_sub(1, std::memory_order_acq_rel);
    g_running_dialogs.notify_all();
    return std::unexpected(std::string(e.what()));
  }
  return worker;
}

// Only asks the dialog to stop and does not wait for it. A result that still arrives goes into the
// shared data, which is freed when the thread lets go.
DialogWorker::~DialogWorker() {
  if (shared_) shared_->cancel.store(true, std::memory_order_release);
}

// Hands the result out once; before it arrives, and after it was taken, there is none.
std::optional<BankDialogResult> DialogWorker::take() {
  const std::lock_guard lock(shared_->mutex);
  return std::exchange(shared_->result, std::nullopt);
}

bool DialogWorker::ready() const {
  const std::lock_guard lock(shared_->mutex);
  return shared_->result.has_value();
}

const BankDialogRequest& DialogWorker::request() const noexcept { return shared_->request; }

// Stays true after the dialog has closed, until poll_dialog collects the result.
bool dialog_pending(const BankState& state) noexcept { return !std::holds_alternative<DialogIdle>(state.dialog); }

// Only looks, without taking the result, so poll_dialog still finds it.
bool dialog_has_result(const BankState& state) {
  if (const auto* import = std::get_if<ImportPending>(&state.dialog)) return import->worker->ready();
  if (const auto* export_pending = std::get_if<ExportPending>(&state.dialog)) return export_pending->worker->ready();
  return false;
}

namespace {
// Fills in what both dialogs share. The proposed file name is left out, since only an export has
// one.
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

// Does nothing while another dialog is open. If the thread cannot be started the state stays idle,
// so the next attempt is not blocked.
BankOutcome start_import(BankState& state) {
  if (dialog_pending(state)) return {};
  auto worker = DialogWorker::start(state.dialog_runner, preset_dialog(BankDialogMode::Open, kImportDialogTitle, state));
  if (!worker) return {fmt::format("Import failed: {}", worker.error()), std::nullopt};
  state.dialog = ImportPending{std::move(*worker)};
  return {};
}

BankOutcome start_export(BankState& state, const te::RackState& rack) {
  if (dialog_pending(state)) return {};
  std::string name = state.selected.value_or(std::string(kUnnamedExportName));
  BankDialogRequest request = preset_dialog(BankDialogMode::Save, kExportDialogTitle, state);
  // Only the proposed file name is cleaned. The name kept for the document is the unchanged one.
  request.proposed_name = te::sanitize_voice_name(name) + std::string(kVoiceFileSuffix);
  auto worker = DialogWorker::start(state.dialog_runner, std::move(request));
  if (!worker) return {fmt::format("Export failed: {}", worker.error()), std::nullopt};
  // Name and rack are stored as they are now, and poll_dialog exports these, whatever is selected
  // or edited while the dialog is open.
  state.dialog = ExportPending{std::move(*worker), std::move(name), rack};
  return {};
}

// To be called repeatedly; returns an empty outcome until the dialog has a result. Then the state
// goes back to idle first, so another dialog can be opened even if the import or export fails.
BankOutcome poll_dialog(BankState& state) {
  if (auto* import = std::get_if<ImportPending>(&state.dialog)) {
    auto result = import->worker->take();
    if (!result) return {};
    // This destroys the ImportPending that `import` points to. Only the local result may be used
    // from here on.
    state.dialog = DialogIdle{};
    if (!*result) return {fmt::format("Import failed: {}", result->error()), std::nullopt};
    // The dialog was closed without a choice: no message and no rack, only the third field set.
    if (!result->value()) return {std::nullopt, std::nullopt, true};
    return import_from_path(state, *result->value());
  }
  if (auto* export_pending = std::get_if<ExportPending>(&state.dialog)) {
    auto result = export_pending->worker->take();
    if (!result) return {};
    // Moved out before the state is set to idle, because that would destroy the name and rack
    // needed below.
    ExportPending finished = std::move(*export_pending);
    state.dialog = DialogIdle{};
    if (!*result) return {fmt::format("Export failed: {}", result->error()), std::nullopt};
    if (!result->value()) return {std::nullopt, std::nullopt, true};
    return export_to_path(*result->value(), finished.name, finished.rack);
  }
  return {};
}

}  // namespace tessarynth
