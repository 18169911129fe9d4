/*
 * Turns one plug-in class into a running instance and takes it down again. build creates the
 * component, its processor and controller and the host objects they talk to, applies any state,
 * and ends in setup_processing, which refresh_after_restart uses again later. The members active_,
 * processing_, connected_ and separate_ record how far this got, so deactivate and the destructor
 * undo just what was done. Restart requests reach the instance through the component handler, as
 * flags to take and as generations compared with the one seen at the last preparation.
 */
#include "vst3-host-core/hosted_plugin.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "topology.hpp"
#include "vst3-abi/counted.hpp"
#include "vst3-abi/vst3_abi.hpp"
#include "vst3-host-core/host_events.hpp"
#include "vst3-host-core/memory_stream.hpp"

namespace vst3_host_core {

namespace {

// An object without IPluginBase is skipped. The reference gained by the query is given back here;
// the caller's own stays.
void terminate(void* object) {
  if (void* base = vst3_abi::query_interface(object, vst3_abi::kIPluginBaseIid)) {
    vst3_abi::table_of<vst3_abi::IPluginBaseVtbl>(base).terminate(base);
    vst3_abi::release_interface(base);
  }
}

std::string rate_text(double rate) {
  // Spelled out because the formatter would print the sign of a NaN as well.
  if (std::isnan(rate)) return "NaN";
  return fmt::format("{}", rate);
}

}  // namespace

// The destructor body runs before members are destroyed, so the view is released before a module
// handle held beside it.
EditorViewRef::~EditorViewRef() { vst3_abi::release_interface(view); }

std::expected<std::unique_ptr<HostedPlugin>, HostError> HostedPlugin::create(
    LiveModuleHandle module, const DiscoveredClass& cls, const InstanceConfig& config,
    const std::optional<SavedPluginState>& saved) {
  return build(std::move(module), cls, config, nullptr, saved ? &*saved : nullptr);
}

// Builds an offline instance from a description of another one. The state comes as blocks that are
// already decoded, so it goes straight to apply_state_blocks and skips the checks of
// restore_instance_state.
std::expected<std::unique_ptr<HostedPlugin>, HostError> HostedPlugin::create_offline(
    const ReplacementSource& source, std::size_t max_block, double sample_rate) {
  InstanceConfig config;
  config.host_name = source.host_name;
  config.sample_rate = sample_rate;
  config.max_block = max_block;
  config.offline = true;
  config.layout = source.layout;
  config.event_inputs = source.event_inputs;
  config.capture = source.capture;
  auto made = build(source.module, source.cls, config, &source.state, nullptr);
  if (!made) return made;
  // Comes after build because setup_processing moves the MIDI mapping generation on. If it fails,
  // the finished instance is destroyed on return.
  if (source.midi_mapping) {
    if (auto r = (*made)->prepare_midi_mapping(*source.midi_mapping); !r)
      return std::unexpected(r.error());
  }
  return made;
}

std::expected<std::unique_ptr<HostedPlugin>, HostError> HostedPlugin::build(
    LiveModuleHandle module, const DiscoveredClass& cls, const InstanceConfig& config,
    const StateBlocks* blocks, const SavedPluginState* saved) {
  auto cid = parse_class_uid(cls.uid);
  if (!cid) return std::unexpected(cid.error());
  std::unique_ptr<HostedPlugin> p(new HostedPlugin());
  p->config_ = config;
  if (config.event_inputs) {
    auto sorted = *config.event_inputs;
    // Sorting brings equal buses together: {3, 1, 3} becomes {1, 3, 3} and bus 3 is reported. The
    // sorted list is also the one that is kept.
    std::sort(sorted.begin(), sorted.end());
    if (auto twin = std::adjacent_find(sorted.begin(), sorted.end()); twin != sorted.end())
      return std::unexpected(HostError::with_counts(HostErrorKind::EventInputBusSelectedTwice, *twin));
    p->selection_ = std::move(sorted);
    p->config_.event_inputs = p->selection_;
  }
  // Checked before any plug-in object exists, so a bad capture setup fails without loading
  // anything.
  if (config.capture) {
    auto capture = OutputCapture::prepare(*config.capture);
    if (!capture) return std::unexpected(capture.error());
    p->capture_ = std::move(*capture);
  }
  // Stored before the first plug-in object is made, so the module outlives them all, whichever
  // return is taken below.
  p->module_ = std::move(module);
  p->class_ = cls;
  // From here on the destructor undoes whatever was done.
  p->host_app_ = host_application_new(config.host_name);

  // The live handle keeps the factory alive for as long as it exists.
  void* factory = p->module_->module->factory;
  // IPluginFactory2 extends the first factory interface, so createInstance has the same place in
  // either table.
  const auto& f = vst3_abi::table_of<vst3_abi::IPluginFactory2Vtbl>(factory);
  void* component = nullptr;
  vst3_abi::tresult r = f.createInstance(factory, reinterpret_cast<const char*>(cid->data()),
                                         reinterpret_cast<const char*>(vst3_abi::kIComponentIid.data()), &component);
  if (r != vst3_abi::kResultOk || component == nullptr)
    return std::unexpected(HostError::abi_call("createInstance(IComponent)", r));
  p->component_ = component;
  if (void* base = vst3_abi::query_interface(component, vst3_abi::kIPluginBaseIid)) {
    r = vst3_abi::table_of<vst3_abi::IPluginBaseVtbl>(base).initialize(base, p->host_app_);
    vst3_abi::release_interface(base);
    if (r != vst3_abi::kResultOk && r != vst3_abi::kNotImplemented) {
      // A component that failed to initialize must not be terminated. Clearing component_ makes
      // the destructor skip its whole plug-in part.
      vst3_abi::release_interface(std::exchange(p->component_, nullptr));
      return std::unexpected(HostError::abi_call("IPluginBase::initialize", r));
    }
  }
  p->processor_ = vst3_abi::query_interface(component, vst3_abi::kIAudioProcessorIid);
  if (p->processor_ == nullptr) {
    // Here initialize has already run, so terminate must come before the release. The -1 fills the
    // result field, as a query yields no code of its own.
    terminate(component);
    vst3_abi::release_interface(std::exchange(p->component_, nullptr));
    return std::unexpected(HostError::abi_call("query IAudioProcessor", -1));
  }
  p->handler_ = host_component_handler_new();

  // The component is its own controller here: separate_ stays false, so it is not initialized,
  // connected or terminated a second time.
  if (void* own = vst3_abi::query_interface(component, vst3_abi::kIEditControllerIid)) {
    p->controller_ = own;
    vst3_abi::table_of<vst3_abi::IEditControllerVtbl>(own).setComponentHandler(own, p->handler_);
  } else {
    // A separate controller is optional. If the class id or the object cannot be had, controller_
    // stays null, and editing goes on without a controller or an editor view.
    std::uint8_t controller_id[16] = {};
    if (vst3_abi::table_of<vst3_abi::IComponentVtbl>(component).getControllerClassId(component, controller_id) ==
        vst3_abi::kResultOk) {
      void* controller = nullptr;
      if (f.createInstance(factory, reinterpret_cast<const char*>(controller_id),
                           reinterpret_cast<const char*>(vst3_abi::kIEditControllerIid.data()),
                           &controller) == vst3_abi::kResultOk &&
          controller != nullptr) {
        p->controller_ = controller;
        p->separate_ = true;
        if (void* base = vst3_abi::query_interface(controller, vst3_abi::kIPluginBaseIid)) {
          vst3_abi::table_of<vst3_abi::IPluginBaseVtbl>(base).initialize(base, p->host_app_);
          vst3_abi::release_interface(base);
        }
        vst3_abi::table_of<vst3_abi::IEditControllerVtbl>(controller).setComponentHandler(controller, p->handler_);
        void* cp_component = vst3_abi::query_interface(component, vst3_abi::kIConnectionPointIid);
        void* cp_controller = vst3_abi::query_interface(controller, vst3_abi::kIConnectionPointIid);
        // Messages need both ends, so a single connection point counts as none. The pointers are
        // not kept; the destructor queries them again when connected_ is set.
        if (cp_component != nullptr && cp_controller != nullptr) {
          vst3_abi::table_of<vst3_abi::IConnectionPointVtbl>(cp_component).connect(cp_component, cp_controller);
          vst3_abi::table_of<vst3_abi::IConnectionPointVtbl>(cp_controller).connect(cp_controller, cp_component);
          p->connected_ = true;
        }
        vst3_abi::release_interface(cp_component);
        vst3_abi::release_interface(cp_controller);
        // Starts the controller from the component's own state so that both agree. The first test
        // is for a failed read, the second for a component that has no state; either one skips the
        // step.
        if (auto bytes = read_component_state(component, false); bytes && *bytes) {
          void* stream = memory_stream_new(**bytes);
          vst3_abi::table_of<vst3_abi::IEditControllerVtbl>(controller).setComponentState(controller, stream);
          memory_stream_release(stream);
        }
      }
    }
  }

  p->input_changes_ = host_parameter_changes_new(kInputQueueCount);
  p->input_events_ = host_event_list_new(kInputEventCount);
  // With no queues at all, addParameterData finds no free one and returns null, so parameter
  // changes the plug-in tries to output are refused.
  p->output_changes_ = host_parameter_changes_new(0);
  // Reserved up to the same limit queue_parameter_change enforces, so queueing an edit need not
  // allocate.
  p->queued_edits_.reserve(kQueuedEditLimit);
  p->edit_scratch_.reserve(kQueuedEditLimit);

  // With both given, the blocks win; with neither, the plug-in keeps the state it started with.
  // This comes before setup_processing, so the buses are negotiated with the state already loaded.
  if (blocks != nullptr || saved != nullptr) {
    std::expected<void, HostError> applied;
    if (blocks != nullptr)
      applied = apply_state_blocks(*blocks, p->component_, p->controller_, p->separate_);
    else
      applied = p->restore_instance_state(*saved);
    if (!applied) return std::unexpected(applied.error());
    // Loading the state must not force a second preparation.
    component_handler_clear_flags(p->handler_,
                                  static_cast<std::uint32_t>(vst3_abi::kIoChanged | vst3_abi::kLatencyChanged));
  }
  if (auto ready = p->setup_processing(config.max_block, config.sample_rate); !ready)
    return std::unexpected(ready.error());
  return p;
}

// Brings the instance to the processing state, or leaves it inactive on failure. An invalid rate
// is refused before anything is touched, so a running instance goes on as it was.
std::expected<void, HostError> HostedPlugin::setup_processing(std::size_t max_block, double rate) {
  if (!std::isfinite(rate) || rate < 8000.0 || rate > 384000.0)
    return std::unexpected(
        HostError::with_text(HostErrorKind::InvalidAudioConfiguration, "invalid rate " + rate_text(rate)));
  // The block may differ from the request: 32 becomes 64 and 20000 becomes 8192.
  const std::size_t block = std::clamp<std::size_t>(max_block, 64, 8192);
  // Nothing to do if the running preparation still covers the request. Prepared for 1024 at 48000,
  // a call for 512 at 48000.3 returns here, while 2048 prepares anew. A moved io generation also
  // forces the work, even with the same numbers.
  if (active_ && processing_ && std::abs(prepared_rate_ - rate) < 0.5 && prepared_block_ >= block &&
      component_handler_io_generation(handler_) == prepared_io_generation_)
    return {};
  component_handler_bump_midi_generation(handler_);
  deactivate();
  if (capture_) capture_->reset();
  auto done = setup_steps(block, rate);
  // The steps may fail after setActive or setProcessing; deactivate looks at the flags and undoes
  // only what was reached.
  if (!done) deactivate();
  return done;
}

// The order matters: buses are negotiated and setupProcessing is called while the component is
// inactive, then buses are switched on, then the component, and processing starts last, once the
// buffers exist.
std::expected<void, HostError> HostedPlugin::setup_steps(std::size_t block, double rate) {
  // Taken before the first call into the plug-in, so a change it reports during any step below
  // shows up in the comparison at the end.
  const std::uint32_t snapshot = component_handler_io_generation(handler_);
  const auto& a = vst3_abi::table_of<vst3_abi::IAudioProcessorVtbl>(processor_);
  const auto& c = vst3_abi::table_of<vst3_abi::IComponentVtbl>(component_);

  BusLayout layout;
  BusesLayout resolved;
  const auto* insert = std::get_if<InsertLayout>(&config_.layout);
  // An insert layout is settled by negotiation. For a buses layout, `layout` stays empty until
  // verify_buses reads it back from the active component.
  if (insert != nullptr) {
    auto negotiated = topology::negotiate_insert(component_, processor_, insert->sidechain);
    if (!negotiated) return std::unexpected(negotiated.error());
    layout = std::move(*negotiated);
  } else {
    resolved = std::get<BusesLayout>(config_.layout);
    if (auto r = topology::negotiate_buses(component_, processor_, resolved); !r) return r;
  }

  vst3_abi::ProcessSetup setup{};
  setup.processMode = config_.offline ? vst3_abi::kOffline : vst3_abi::kRealtime;
  // 32-bit samples, matching the float channels of rebuild_buffers.
  setup.symbolicSampleSize = vst3_abi::kSample32;
  setup.maxSamplesPerBlock = static_cast<std::int32_t>(block);
  setup.sampleRate = rate;
  if (vst3_abi::tresult r = a.setupProcessing(processor_, &setup); r != vst3_abi::kResultOk)
    return std::unexpected(HostError::abi_call("setupProcessing", r));

  if (insert != nullptr) {
    if (auto r = topology::activate_insert(component_, layout); !r) return r;
  } else {
    if (auto r = topology::activate_buses(component_, resolved); !r) return r;
  }

  // Without a selection only event input 0 is switched on, if there is one, and its result is not
  // checked. Buses that were asked for by number must all switch on, or the preparation fails.
  if (!selection_) {
    if (c.getBusCount(component_, vst3_abi::kEvent, vst3_abi::kInput) >= 1)
      c.activateBus(component_, vst3_abi::kEvent, vst3_abi::kInput, 0, 1);
  } else {
    auto listed = topology::list_event_buses(component_, Direction::Input, selection_);
    if (!listed) return std::unexpected(listed.error());
    for (const auto& bus : *listed)
      if (vst3_abi::tresult r =
              c.activateBus(component_, vst3_abi::kEvent, vst3_abi::kInput, static_cast<std::int32_t>(bus.bus), 1);
          r != vst3_abi::kResultOk)
        return std::unexpected(HostError::abi_call("activateBus(event input)", r));
  }
  // Lives outside the block because the same buses are listed again after activation. Sorting
  // works on a copy and leaves the capture's own configuration in its order.
  std::optional<std::vector<std::uint32_t>> capture_buses;
  if (capture_ && capture_->captures_events()) {
    capture_buses = capture_->config().buses;
    std::sort(capture_buses->begin(), capture_buses->end());
    auto listed = topology::list_event_buses(component_, Direction::Output, capture_buses);
    if (!listed) return std::unexpected(listed.error());
    if (auto r = capture_->check_event_buses(*listed); !r) return r;
    for (const auto& bus : *listed)
      if (vst3_abi::tresult r =
              c.activateBus(component_, vst3_abi::kEvent, vst3_abi::kOutput, static_cast<std::int32_t>(bus.bus), 1);
          r != vst3_abi::kResultOk)
        return std::unexpected(HostError::abi_call("activateBus(event output)", r));
  }

  if (vst3_abi::tresult r = c.setActive(component_, 1); r != vst3_abi::kResultOk && r != vst3_abi::kNotImplemented)
    return std::unexpected(HostError::abi_call("setActive(1)", r));
  // Set at once, so that a failure in any later step still leads to setActive(0).
  active_ = true;

  if (insert == nullptr) {
    auto verified = topology::verify_buses(component_, processor_, resolved);
    if (!verified) return std::unexpected(verified.error());
    layout = std::move(*verified);
  }
  // Listed a second time so that the routes, and event_inputs_ below, rest on what the component
  // reports once it is active.
  if (capture_buses) {
    auto listed = topology::list_event_buses(component_, Direction::Output, capture_buses);
    if (!listed) return std::unexpected(listed.error());
    if (auto r = capture_->route_event_buses(*listed); !r) return r;
  }
  if (selection_) {
    auto listed = topology::list_event_buses(component_, Direction::Input, selection_);
    if (!listed) return std::unexpected(listed.error());
    event_inputs_ = std::move(*listed);
  }
  // The earlier snapshot, not the current value: reading the counter again here would hide a
  // change made during the steps above.
  prepared_io_generation_ = snapshot;

  // Buffers of the same shape are kept. The loop after this runs in both cases, to fit them to the
  // block length and to silence what was left in them.
  if (layout != layout_ || inputs_.size() != layout.inputs.size() || outputs_.size() != layout.outputs.size())
    rebuild_buffers(layout, block);
  for (auto* buses : {&inputs_, &outputs_})
    for (auto& bus : *buses) {
      // assign may move a channel's storage, so the pointers are collected afresh once all
      // channels of the bus have their final length.
      for (auto& ch : bus.channels) ch.assign(block, 0.0f);
      bus.pointers.clear();
      for (auto& ch : bus.channels) bus.pointers.push_back(ch.data());
    }

  if (vst3_abi::tresult r = a.setProcessing(processor_, 1); r != vst3_abi::kResultOk && r != vst3_abi::kNotImplemented)
    return std::unexpected(HostError::abi_call("setProcessing(1)", r));
  processing_ = true;
  // If the snapshot was 4 and the plug-in asked for an io restart during setActive, the counter is
  // now 5: the layout just built may be outdated, and the caller has to prepare again.
  if (component_handler_io_generation(handler_) != prepared_io_generation_)
    return std::unexpected(HostError::simple(HostErrorKind::AudioLayoutNeedsPreparation));
  // Written last, so these describe the last preparation that succeeded. refresh_after_restart
  // relies on them to repeat it.
  prepared_rate_ = rate;
  prepared_block_ = block;
  return {};
}

void HostedPlugin::rebuild_buffers(const BusLayout& layout, std::size_t block) {
  layout_ = layout;
  auto build = [&](std::vector<Bus>& buses, const std::vector<BusState>& states) {
    buses.clear();
    buses.resize(states.size());
    for (std::size_t i = 0; i < states.size(); ++i) {
      buses[i].channels.assign(static_cast<std::size_t>(states[i].channels), std::vector<float>(block, 0.0f));
      buses[i].active = states[i].active;
    }
  };
  build(inputs_, layout.inputs);
  build(outputs_, layout.outputs);
  // The sidechain is the first active input after input 0. With inputs 0 active, 1 inactive and 2
  // active it is 2; with none it stays unset.
  sidechain_bus_.reset();
  for (std::size_t i = 1; i < inputs_.size(); ++i)
    if (inputs_[i].active) {
      sidechain_bus_ = i;
      break;
    }
  // Zeroed room for one AudioBusBuffers per bus, inputs and outputs together: two inputs and one
  // output need three.
  bus_records_.assign((inputs_.size() + outputs_.size()) * sizeof(vst3_abi::AudioBusBuffers), 0);
}

std::expected<std::uint32_t, HostError> HostedPlugin::refresh_after_restart() {
  // Taken before preparing, so a latency change reported during the preparation sets the flag
  // again and is handled by the next call.
  const bool latency_changed =
      component_handler_take_flags(handler_, static_cast<std::uint32_t>(vst3_abi::kLatencyChanged));
  if (latency_changed || !processing_) {
    // Needed even though setup_processing deactivates too: with the same rate and block it would
    // otherwise find the instance running and return early.
    deactivate();
    if (auto r = setup_processing(prepared_block_, prepared_rate_); !r) {
      deactivate();
      // Puts the request back, so the next call tries again instead of returning an outdated
      // latency.
      component_handler_set_flags(handler_, static_cast<std::uint32_t>(vst3_abi::kLatencyChanged));
      return std::unexpected(r.error());
    }
  }
  return latency_samples();
}

// Undoes setup_steps in reverse: processing stops before the component goes inactive. Each flag is
// cleared with its step, so a second call does nothing.
void HostedPlugin::deactivate() {
  if (processing_) {
    vst3_abi::table_of<vst3_abi::IAudioProcessorVtbl>(processor_).setProcessing(processor_, 0);
    processing_ = false;
  }
  if (active_) {
    vst3_abi::table_of<vst3_abi::IComponentVtbl>(component_).setActive(component_, 0);
    active_ = false;
  }
}

bool HostedPlugin::queue_parameter_change(std::uint32_t id, double value) {
  // A refused edit does not reach the controller either, so the editor does not show a value the
  // processor will never get.
  if (!std::isfinite(value) || queued_edits_.size() >= kQueuedEditLimit) return false;
  const double normalized = std::clamp(value, 0.0, 1.0);
  queued_edits_.push_back({normalized, id, 0});
  if (controller_ != nullptr)
    vst3_abi::table_of<vst3_abi::IEditControllerVtbl>(controller_).setParamNormalized(controller_, id, normalized);
  return true;
}

std::uint32_t HostedPlugin::latency_samples() const {
  return vst3_abi::table_of<vst3_abi::IAudioProcessorVtbl>(processor_).getLatencySamples(processor_);
}

std::expected<SavedPluginState, HostError> HostedPlugin::read_state() const {
  // A controller that is not separate is the component itself, whose state is already read, so
  // null is passed for it.
  return read_instance_state(class_.uid, component_, separate_ ? controller_ : nullptr, false);
}

std::expected<void, HostError> HostedPlugin::restore_instance_state(const SavedPluginState& saved) {
  // An entirely empty state means there is nothing to restore, which counts as success.
  if (saved.class_uid.empty() && saved.component.empty() && saved.controller.empty()) return {};
  // An instance with a buses layout does not load a saved state in place. create_offline is not
  // bound by this, as it hands its blocks directly to build.
  if (std::holds_alternative<BusesLayout>(config_.layout))
    return std::unexpected(HostError::simple(HostErrorKind::StateNeedsReplacementInstance));
  // Decoded before anything changes, so an unreadable state leaves the instance as it was.
  auto blocks = decode_saved_state(class_.uid, saved, false);
  if (!blocks) return std::unexpected(blocks.error());
  // Separates earlier edits from those caused by loading. With 3 pending and 2 more reported
  // during the load, the truncation below keeps the first 3.
  const std::size_t mark = component_handler_edit_count(handler_);
  component_handler_bump_midi_generation(handler_);
  // Selected event buses may differ under the new state. The moved generation keeps
  // setup_processing from returning early, so they are listed again.
  if (selection_) component_handler_bump_io_generation(handler_);
  if (auto r = apply_state_blocks(*blocks, component_, controller_, separate_); !r) return r;
  // Edits the plug-in reported while loading its own state are not the user's.
  queued_edits_.clear();
  component_handler_truncate_edits(handler_, mark);
  return {};
}

std::optional<EditorViewRef> HostedPlugin::create_editor_view() {
  if (controller_ == nullptr) return std::nullopt;
  void* view = vst3_abi::table_of<vst3_abi::IEditControllerVtbl>(controller_).createView(controller_, "editor");
  if (view == nullptr) return std::nullopt;
  // The view gets its own module handle, so the plug-in's code stays loaded even if the view
  // outlives this instance.
  return EditorViewRef(view, module_);
}

// Takes down what build made, in reverse, and also runs for an instance that build gave up
// halfway. Without a component there is nothing of the plug-in to undo, and only the host objects
// are released.
HostedPlugin::~HostedPlugin() {
  if (component_ != nullptr) {
    deactivate();
    if (connected_) {
      void* cp_component = vst3_abi::query_interface(component_, vst3_abi::kIConnectionPointIid);
      void* cp_controller = vst3_abi::query_interface(controller_, vst3_abi::kIConnectionPointIid);
      if (cp_component != nullptr && cp_controller != nullptr) {
        vst3_abi::table_of<vst3_abi::IConnectionPointVtbl>(cp_component).disconnect(cp_component, cp_controller);
        vst3_abi::table_of<vst3_abi::IConnectionPointVtbl>(cp_controller).disconnect(cp_controller, cp_component);
      }
      vst3_abi::release_interface(cp_component);
      vst3_abi::release_interface(cp_controller);
    }
    if (controller_ != nullptr) {
      // Detached first, so the controller does not report to a handler that is about to be
      // released.
      vst3_abi::table_of<vst3_abi::IEditControllerVtbl>(controller_).setComponentHandler(controller_, nullptr);
      // Only a separate controller needs its own terminate; otherwise the component would be
      // terminated twice.
      if (separate_) terminate(controller_);
    }
    terminate(component_);
    vst3_abi::release_interface(controller_);
    vst3_abi::release_interface(processor_);
    vst3_abi::release_interface(component_);
  }
  // Released after the plug-in's objects, which may still call into them while they terminate.
  host_object_release(input_changes_);
  host_object_release(input_events_);
  host_object_release(output_changes_);
  host_object_release(handler_);
  host_object_release(host_app_);
  capture_.reset();
  // module_ goes last, after every plug-in object.
}

}  // namespace vst3_host_core
