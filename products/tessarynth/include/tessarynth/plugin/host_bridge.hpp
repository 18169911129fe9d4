// The HostBridge: the editor's only handle on its instance. Reads go to the parameter
// store, edits become editor messages the host's UI thread later delivers.
//
// Threads: the editor thread; the store and the queue are safe beside the audio and UI
// threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "tessarynth/plugin/host_link.hpp"
#include "tessarynth/plugin/parameter_store.hpp"

namespace tessarynth {

// Applies a whole rack to the store (apply_rack_change's answer: the latency or the guard
// mode moved) and, when the guard mode changed, has the host re-read the parameters'
// information: the ceiling's unit is the one its text carries, dBFS or dBTP.
bool apply_rack_for_host(ParameterStore& store, HostLink& link, const tessarynth_engine::RackState& rack);

class HostBridge {
 public:
  HostBridge(std::shared_ptr<ParameterStore> store, std::shared_ptr<HostLink> link)
      : store_(std::move(store)), link_(std::move(link)) {}

  EditorSnapshot snapshot() const { return store_->editor_snapshot(); }
  // The peak guard's share of the latency last reported to the host.
  std::optional<std::uint32_t> reported_latency() const {
    return store_->latency_samples.load(std::memory_order_acquire) -
           store_->module_latency_samples.load(std::memory_order_acquire);
  }
  void perform_edit(std::uint32_t id, float value);
  void begin_edit(std::uint32_t id);
  void end_edit(std::uint32_t id);
  // Begins, performs and ends that belong together (a frame's edits, a voice load): every
  // value reaches the store, then the host's queue takes them as one batch.
  void send_edits(std::span<const EditorMessage> messages);
  std::uint64_t editor_generation() const noexcept { return generation_.load(std::memory_order_acquire); }
  std::uint64_t next_editor_generation() noexcept { return generation_.fetch_add(1, std::memory_order_acq_rel) + 1; }
  void apply_rack(const tessarynth_engine::RackState& rack);
  static std::string_view host_kind() noexcept { return "VST3"; }

  const std::shared_ptr<HostLink>& host_link() const noexcept { return link_; }
  const std::shared_ptr<ParameterStore>& store() const noexcept { return store_; }

 private:
  std::shared_ptr<ParameterStore> store_;
  std::shared_ptr<HostLink> link_;
  std::atomic<std::uint64_t> generation_{0};
};

}  // namespace tessarynth
