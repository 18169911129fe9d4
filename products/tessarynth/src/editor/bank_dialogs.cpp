/*
 * Runs each file dialog on its own detached thread, so the editor does not wait on the desktop.
 * The DialogWorker and its thread share one state block: the request is set before the thread
 * starts, the cancel flag travels to the thread, and the result comes back under a mutex for ready
 * and take. A global count and a registry of weak pointers let module exit cancel the dialogs
 * still running and wait for their threads.
 */
#include "tessarynth/editor/bank_dialogs.hpp"

#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "portal-core/file_chooser.hpp"
#include "sync-core/named_thread.hpp"

namespace tessarynth {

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

// Owned jointly by the worker and the dialog thread, so either may end first. The mutex guards
// result alone: request is fixed before the thread starts and cancel is atomic.
struct DialogWorker::Shared {
  BankDialogRequest request;
  std::atomic<bool> cancel{false};
  std::mutex mutex;
  std::optional<BankDialogResult> result;
};

namespace {
std::atomic<std::size_t> g_running_dialogs{0};

// The dialogs still running, so module exit can cancel them. Never destroyed: a dialog
// thread may still use it while the process runs its static destructors.
struct DialogRegistry {
  std::mutex mutex;
  std::vector<std::weak_ptr<DialogWorker::Shared>> running;
};
DialogRegistry& dialog_registry() {
  static auto* registry = new DialogRegistry();
  return *registry;
}
void register_dialog(const std::shared_ptr<DialogWorker::Shared>& shared) {
  DialogRegistry& r = dialog_registry();
  const std::lock_guard lock(r.mutex);
  // Entries of finished dialogs are dropped here, so the list does not grow with every dialog
  // opened.
  std::erase_if(r.running, [](const auto& w) { return w.expired(); });
  r.running.push_back(shared);
}
}  // namespace

std::size_t running_dialog_threads() noexcept { return g_running_dialogs.load(std::memory_order_acquire); }

void wait_for_dialog_threads(std::size_t at_most) noexcept {
  // The atomic wait returns once the count differs from now, which may still be too high: with
  // at_most 0 and two dialogs, a drop to 1 wakes it and the loop waits again.
  for (std::size_t now = running_dialog_threads(); now > at_most; now = running_dialog_threads())
    g_running_dialogs.wait(now, std::memory_order_acquire);
}

bool cancel_dialog_threads(std::chrono::milliseconds bound) noexcept {
  {
    DialogRegistry& r = dialog_registry();
    const std::lock_guard lock(r.mutex);
    for (const auto& weak : r.running) {
      if (auto shared = weak.lock()) shared->cancel.store(true, std::memory_order_release);
    }
  }
  // Polled, because an atomic wait takes no timeout and a stuck dialog must not block past the
  // bound.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (running_dialog_threads() > 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::expected<std::unique_ptr<DialogWorker>, std::string> DialogWorker::start(BankDialogRunner runner,
                                                                               BankDialogRequest request) {
  std::unique_ptr<DialogWorker> worker(new DialogWorker());
  worker->shared_ = std::make_shared<Shared>();
  worker->shared_->request = std::move(request);
  // Counted before the spawn: a quick thread could otherwise subtract first and wrap the unsigned
  // count.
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
            BankDialogResult result = std::unexpected(std::string("the file dialog failed"));
            try {
              result = run(mine->request, mine->cancel);
            } catch (const std::exception& e) {
              result = std::unexpected(std::string(e.what()));
            } catch (...) {
            }
            // Declared last, so the lock is released before mine gives up what may be the last
            // reference to this mutex.
            const std::lock_guard lock(mine->mutex);
            mine->result = std::move(result);
          }
          g_running_dialogs.fetch_sub(1, std::memory_order_acq_rel);
          g_running_dialogs.notify_all();
        });
    // On purpose: a dialog stuck in a silent desktop bus must not hold the editor (and the
    // host's thread that closes it); the thread holds its own share of the state.
    thread.detach();
  } catch (const std::exception& e) {
    // No thread runs to take back the count added above, so it is undone here.
    g_running_dialogs.fetch_sub(1, std::memory_order_acq_rel);
    g_running_dialogs.notify_all();
    return std::unexpected(std::string(e.what()));
  }
  return worker;
}

DialogWorker::~DialogWorker() {
  // Asks the thread to stop without joining it; shared_ is null if making the state threw.
  if (shared_) shared_->cancel.store(true, std::memory_order_release);
}

// Empty while the dialog runs and again once the result was taken, since the exchange hands it
// over a single time.
std::optional<BankDialogResult> DialogWorker::take() {
  const std::lock_guard lock(shared_->mutex);
  return std::exchange(shared_->result, std::nullopt);
}

bool DialogWorker::ready() const {
  const std::lock_guard lock(shared_->mutex);
  return shared_->result.has_value();
}

const BankDialogRequest& DialogWorker::request() const noexcept { return shared_->request; }

}  // namespace tessarynth
