#include "vst3-host-core/hosted_plugin.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

#include "vst3-abi/vst3_abi.hpp"
#include "vst3-host-core/host_events.hpp"
#include "vst3-host-core/host_objects.hpp"
#include "vst3-host-core/memory_stream.hpp"

namespace vst3_host_core {

namespace {

using namespace vst3_abi;

constexpr std::int32_t kRealtime = 0;
constexpr std::int32_t kOffline = 2;
constexpr std::size_t kMaxBusChannels = 8;

void* query(void* object, const TUID& iid) {
  if (object == nullptr) return nullptr;
  void* out = nullptr;
  if (table_of<FUnknownVtbl>(object).queryInterface(object, iid.data(), &out) != kResultOk)
    return nullptr;
  return out;
}
void release(void* object) {
  if (object != nullptr) table_of<FUnknownVtbl>(object).release(object);
}
void terminate(void* object) {
  if (void* base = query(object, kIPluginBaseIid)) {
    table_of<IPluginBaseVtbl>(base).terminate(base);
    release(base);
  }
}

}  // namespace

std::expected<std::unique_ptr<HostedPlugin>, HostError> HostedPlugin::create(
    LiveModuleHandle module, const DiscoveredClass& cls, const InstanceConfig& config,
    const std::optional<SavedPluginState>& saved) {
  auto cid = parse_class_uid(cls.uid);
  if (!cid) return std::unexpected(cid.error());
  std::unique_ptr<HostedPlugin> p(new HostedPlugin());
  p->module_ = std::move(module);
  p->uid_ = cls.uid;
  p->config_ = config;
  p->block_ = std::clamp<std::size_t>(config.max_block, 64, 8192);
  // From here on the destructor undoes whatever was done.
  p->host_app_ = host_application_new(config.host_name);

  void* factory = p->module_->module->factory;
  const auto& f = table_of<IPluginFactory2Vtbl>(factory);
  void* component = nullptr;
  tresult r = f.createInstance(factory, reinterpret_cast<const char*>(cid->data()),
                               reinterpret_cast<const char*>(kIComponentIid.data()), &component);
  if (r != kResultOk || component == nullptr)
    return std::unexpected(HostError::abi_call("createInstance(IComponent)", r));
  p->component_ = component;
  if (void* base = query(component, kIPluginBaseIid)) {
    r = table_of<IPluginBaseVtbl>(base).initialize(base, p->host_app_);
    release(base);
    if (r != kResultOk && r != kNotImplemented) {
      release(std::exchange(p->component_, nullptr));
      return std::unexpected(HostError::abi_call("IPluginBase::initialize", r));
    }
  }
  p->processor_ = query(component, kIAudioProcessorIid);
  if (p->processor_ == nullptr) {
    terminate(component);
    release(std::exchange(p->component_, nullptr));
    return std::unexpected(HostError::abi_call("query IAudioProcessor", -1));
  }
  p->handler_ = host_component_handler_new();
  p->input_changes_ = host_parameter_changes_new(256);
  p->input_events_ = host_event_list_new(256);

  if (void* own = query(component, kIEditControllerIid)) {
    p->controller_ = own;
    table_of<IEditControllerVtbl>(own).setComponentHandler(own, p->handler_);
  } else {
    std::uint8_t controller_id[16] = {};
    if (table_of<IComponentVtbl>(component).getControllerClassId(component, controller_id) == kResultOk) {
      void* controller = nullptr;
      if (f.createInstance(factory, reinterpret_cast<const char*>(controller_id),
                           reinterpret_cast<const char*>(kIEditControllerIid.data()),
                           &controller) == kResultOk &&
          controller != nullptr) {
        p->controller_ = controller;
        p->separate_ = true;
        if (void* base = query(controller, kIPluginBaseIid)) {
          table_of<IPluginBaseVtbl>(base).initialize(base, p->host_app_);
          release(base);
        }
        table_of<IEditControllerVtbl>(controller).setComponentHandler(controller, p->handler_);
        void* cp_component = query(component, kIConnectionPointIid);
        void* cp_controller = query(controller, kIConnectionPointIid);
        if (cp_component != nullptr && cp_controller != nullptr) {
          table_of<IConnectionPointVtbl>(cp_component).connect(cp_component, cp_controller);
          table_of<IConnectionPointVtbl>(cp_controller).connect(cp_controller, cp_component);
          p->connected_ = true;
        }
        release(cp_component);
        release(cp_controller);
        if (auto bytes = read_component_state(component, false); bytes && *bytes) {
          void* stream = memory_stream_new(**bytes);
          table_of<IEditControllerVtbl>(controller).setComponentState(controller, stream);
          memory_stream_release(stream);
        }
      }
    }
  }

  if (saved) {
    if (auto applied = p->restore_state(*saved); !applied) return std::unexpected(applied.error());
    component_handler_clear_flags(p->handler_, 2u | static_cast<std::uint32_t>(kLatencyChanged));
  }
  if (auto ready = p->setup_processing(); !ready) return std::unexpected(ready.error());
  return p;
}

std::expected<void, HostError> HostedPlugin::setup_processing() {
  double rate = config_.sample_rate;
  if (!std::isfinite(rate) || rate < 8000.0 || rate > 384000.0)
    return std::unexpected(HostError::with_text(HostErrorKind::InvalidAudioConfiguration,
                                                "invalid rate " + std::to_string(rate)));
  deactivate();
  const auto& c = table_of<IComponentVtbl>(component_);
  const auto& a = table_of<IAudioProcessorVtbl>(processor_);
  std::int32_t n_in = std::max(0, c.getBusCount(component_, kAudio, kInput));
  std::int32_t n_out = std::max(0, c.getBusCount(component_, kAudio, kOutput));
  if (n_in >= 17 || n_out >= 17)
    return std::unexpected(HostError::with_text(
        HostErrorKind::InvalidAudioConfiguration,
        "plugin declares unsupported audio bus count (" + std::to_string(n_in) + " in, " +
            std::to_string(n_out) + " out)"));

  auto own_arrangement = [&](std::int32_t dir, std::int32_t index) -> std::uint64_t {
    std::uint64_t arr = 0;
    if (a.getBusArrangement(processor_, dir, index, &arr) == kResultOk && arr != 0) return arr;
    BusInfo info{};
    if (c.getBusInfo(component_, kAudio, dir, index, &info) == kResultOk && info.channelCount > 0) {
      if (info.channelCount == 1) return kMono;
      if (info.channelCount == 2) return kStereo;
      return info.channelCount >= 63 ? (~0ull >> 1) : ((1ull << info.channelCount) - 1);
    }
    return kStereo;
  };
  std::vector<std::uint64_t> own_in, own_out, want_in, want_out;
  for (std::int32_t i = 0; i < n_in; ++i) own_in.push_back(own_arrangement(kInput, i));
  for (std::int32_t i = 0; i < n_out; ++i) own_out.push_back(own_arrangement(kOutput, i));
  want_in = own_in;
  want_out = own_out;
  if (!want_in.empty()) want_in[0] = kStereo;
  if (!want_out.empty()) want_out[0] = kStereo;
  if (n_in != 0 || n_out != 0) {
    tresult r = a.setBusArrangements(processor_, n_in ? want_in.data() : nullptr, n_in,
                                     n_out ? want_out.data() : nullptr, n_out);
    if (r != kResultOk && r != kNotImplemented && (want_in != own_in || want_out != own_out))
      a.setBusArrangements(processor_, n_in ? own_in.data() : nullptr, n_in,
                           n_out ? own_out.data() : nullptr, n_out);
  }
  auto channels_of = [&](std::int32_t dir, std::int32_t index, std::uint64_t own) -> std::size_t {
    std::uint64_t arr = 0;
    if (a.getBusArrangement(processor_, dir, index, &arr) == kResultOk && arr != 0)
      return static_cast<std::size_t>(std::popcount(arr));
    BusInfo info{};
    if (c.getBusInfo(component_, kAudio, dir, index, &info) == kResultOk && info.channelCount >= 0)
      return static_cast<std::size_t>(info.channelCount);
    return static_cast<std::size_t>(std::popcount(own));
  };
  inputs_.assign(static_cast<std::size_t>(n_in), {});
  outputs_.assign(static_cast<std::size_t>(n_out), {});
  for (int dir : {kInput, kOutput}) {
    auto& buses = dir == kInput ? inputs_ : outputs_;
    for (std::size_t i = 0; i < buses.size(); ++i) {
      std::size_t n = channels_of(dir, static_cast<std::int32_t>(i),
                                  (dir == kInput ? own_in : own_out)[i]);
      if (n > kMaxBusChannels)
        return std::unexpected(HostError::with_text(
            HostErrorKind::InvalidAudioConfiguration,
            std::string("audio ") + (dir == kInput ? "input" : "output") + " bus " +
                std::to_string(i) + " requires " + std::to_string(n) + " channels (max 8)"));
      buses[i].channels.assign(n, std::vector<float>(block_, 0.0f));
      buses[i].pointers.clear();
      for (auto& ch : buses[i].channels) buses[i].pointers.push_back(ch.data());
    }
  }
  bus_records_.assign((inputs_.size() + outputs_.size()) * sizeof(AudioBusBuffers), 0);

  ProcessSetup setup{};
  setup.processMode = config_.offline ? kOffline : kRealtime;
  setup.symbolicSampleSize = kSample32;
  setup.maxSamplesPerBlock = static_cast<std::int32_t>(block_);
  setup.sampleRate = rate;
  if (tresult r = a.setupProcessing(processor_, &setup); r != kResultOk)
    return std::unexpected(HostError::abi_call("setupProcessing", r));
  for (int dir : {kInput, kOutput}) {
    std::int32_t count = dir == kInput ? n_in : n_out;
    for (std::int32_t i = 0; i < count; ++i) {
      tresult r = c.activateBus(component_, kAudio, dir, i, i == 0 ? 1 : 0);
      if (dir == kInput && i != 0 && r != kResultOk) {
        deactivate();
        return std::unexpected(HostError::abi_call("activateBus(sidechain)", r));
      }
    }
  }
  if (c.getBusCount(component_, kEvent, kInput) >= 1) c.activateBus(component_, kEvent, kInput, 0, 1);
  if (tresult r = c.setActive(component_, 1); r != kResultOk && r != kNotImplemented) {
    deactivate();
    return std::unexpected(HostError::abi_call("setActive(1)", r));
  }
  active_ = true;
  if (tresult r = a.setProcessing(processor_, 1); r != kResultOk && r != kNotImplemented) {
    deactivate();
    return std::unexpected(HostError::abi_call("setProcessing(1)", r));
  }
  processing_ = true;
  return {};
}

void HostedPlugin::deactivate() {
  if (processing_) {
    table_of<IAudioProcessorVtbl>(processor_).setProcessing(processor_, 0);
    processing_ = false;
  }
  if (active_) {
    table_of<IComponentVtbl>(component_).setActive(component_, 0);
    active_ = false;
  }
}

std::expected<void, HostError> HostedPlugin::process_stereo(std::span<float> left,
                                                            std::span<float> right) {
  if (left.size() != right.size())
    return std::unexpected(HostError::with_counts(HostErrorKind::StereoInputLengthMismatch,
                                                  left.size(), right.size()));
  if (inputs_.empty() || outputs_.empty() || inputs_[0].channels.empty() ||
      outputs_[0].channels.empty() || inputs_[0].channels.size() > 2 ||
      outputs_[0].channels.size() > 2)
    return std::unexpected(HostError::simple(HostErrorKind::NoMainStereoPair));
  auto* records = reinterpret_cast<AudioBusBuffers*>(bus_records_.data());
  for (std::size_t done = 0; done < left.size();) {
    std::size_t n = std::min(block_, left.size() - done);
    auto fill = [&](Bus& bus, bool main) {
      for (std::size_t ch = 0; ch < bus.channels.size(); ++ch) {
        float* dst = bus.channels[ch].data();
        for (std::size_t i = 0; i < n; ++i) {
          float l = left[done + i], r = right[done + i];
          dst[i] = !main ? 0.0f : bus.channels.size() == 1 ? (l + r) * 0.5f : ch == 0 ? l : ch == 1 ? r : 0.0f;
        }
      }
    };
    for (std::size_t b = 0; b < inputs_.size(); ++b) fill(inputs_[b], b == 0);
    for (std::size_t b = 0; b < outputs_.size(); ++b) fill(outputs_[b], b == 0);
    std::size_t k = 0;
    for (auto* buses : {&inputs_, &outputs_}) {
      for (std::size_t b = 0; b < buses->size(); ++b, ++k) {
        Bus& bus = (*buses)[b];
        records[k] = {};
        records[k].numChannels = static_cast<std::int32_t>(bus.channels.size());
        records[k].silenceFlags = b == 0 ? 0 : (bus.channels.size() >= 64 ? ~0ull : (1ull << bus.channels.size()) - 1);
        records[k].channelBuffers32 = bus.pointers.data();
      }
    }
    ProcessData data{};
    data.processMode = config_.offline ? kOffline : kRealtime;
    data.symbolicSampleSize = kSample32;
    data.numSamples = static_cast<std::int32_t>(n);
    data.numInputs = static_cast<std::int32_t>(inputs_.size());
    data.numOutputs = static_cast<std::int32_t>(outputs_.size());
    data.inputs = records;
    data.outputs = records + inputs_.size();
    data.inputParameterChanges = static_cast<IParameterChanges*>(changes_for_process(input_changes_));
    data.inputEvents = static_cast<IEventList*>(events_for_process(input_events_));
    tresult status = table_of<IAudioProcessorVtbl>(processor_).process(processor_, &data);
    clear_parameter_changes(input_changes_);
    clear_event_list(input_events_);
    if (status != kResultOk)
      return std::unexpected(HostError::abi_call("IAudioProcessor::process", status));
    const auto& out = outputs_[0].channels;
    for (std::size_t i = 0; i < n; ++i) {
      float l = out[0][i];
      float r = out.size() > 1 ? out[1][i] : l;
      left[done + i] = std::isfinite(l) ? l : 0.0f;
      right[done + i] = std::isfinite(r) ? r : 0.0f;
    }
    done += n;
  }
  return {};
}

std::expected<BounceResult, HostError> HostedPlugin::bounce_offline(std::vector<float> left,
                                                                    std::vector<float> right,
                                                                    std::size_t max_tail) {
  if (!config_.offline) return std::unexpected(HostError::simple(HostErrorKind::OfflineModeRequired));
  if (left.size() != right.size())
    return std::unexpected(HostError::with_counts(HostErrorKind::StereoInputLengthMismatch,
                                                  left.size(), right.size()));
  const auto& a = table_of<IAudioProcessorVtbl>(processor_);
  const std::uint32_t latency = a.getLatencySamples(processor_);
  auto guard = [&]() -> std::expected<void, HostError> {
    if ((component_handler_restart_flags(handler_) & 0xBu) != 0 ||
        a.getLatencySamples(processor_) != latency)
      return std::unexpected(HostError::simple(HostErrorKind::BounceLayoutChanged));
    return {};
  };
  if (auto g = guard(); !g) return std::unexpected(g.error());
  // Earlier renders leave nothing behind.
  if (tresult r = a.setProcessing(processor_, 0); r != kResultOk && r != kNotImplemented) {
    deactivate();
    return std::unexpected(HostError::abi_call("setProcessing(0)", r));
  }
  processing_ = false;
  if (tresult r = a.setProcessing(processor_, 1); r != kResultOk && r != kNotImplemented) {
    deactivate();
    return std::unexpected(HostError::abi_call("setProcessing(1)", r));
  }
  processing_ = true;
  const std::size_t length = left.size();
  if (auto done = process_stereo(left, right); !done) return std::unexpected(done.error());
  if (auto g = guard(); !g) return std::unexpected(g.error());

  BounceResult result;
  result.latency = latency;
  result.reported_tail = a.getTailSamples(processor_);
  if (result.reported_tail == 0) {
    result.tail_kind = 0;
  } else if (result.reported_tail == kInfiniteTail) {
    result.tail_kind = 2;
    result.tail_frames = max_tail;
  } else {
    result.tail_kind = 1;
    result.tail_frames = std::min<std::size_t>(result.reported_tail, max_tail);
  }
  std::size_t total = 0;
  if (__builtin_add_overflow(std::size_t{latency}, result.tail_frames, &total) ||
      length + total < length)
    return std::unexpected(HostError::simple(HostErrorKind::BounceCapacity));
  std::size_t skip_front = std::min<std::size_t>(length, latency);
  left.erase(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(skip_front));
  right.erase(right.begin(), right.begin() + static_cast<std::ptrdiff_t>(skip_front));
  try {
    left.reserve(length + result.tail_frames);
    right.reserve(length + result.tail_frames);
  } catch (const std::exception&) {
    return std::unexpected(HostError::simple(HostErrorKind::BounceCapacity));
  }
  std::vector<float> scratch_l(block_), scratch_r(block_);
  for (std::size_t position = length, remaining = total; remaining > 0;) {
    std::size_t n = std::min(block_, remaining);
    std::fill_n(scratch_l.begin(), n, 0.0f);
    std::fill_n(scratch_r.begin(), n, 0.0f);
    if (auto done = process_stereo(std::span(scratch_l).first(n), std::span(scratch_r).first(n)); !done)
      return std::unexpected(done.error());
    if (auto g = guard(); !g) return std::unexpected(g.error());
    std::size_t skip = position >= latency ? 0 : std::min(n, std::size_t{latency} - position);
    left.insert(left.end(), scratch_l.begin() + static_cast<std::ptrdiff_t>(skip),
                scratch_l.begin() + static_cast<std::ptrdiff_t>(n));
    right.insert(right.end(), scratch_r.begin() + static_cast<std::ptrdiff_t>(skip),
                 scratch_r.begin() + static_cast<std::ptrdiff_t>(n));
    remaining -= n;
    position += n;
  }
  result.left = std::move(left);
  result.right = std::move(right);
  return result;
}

bool HostedPlugin::queue_parameter_change(std::uint32_t id, double value) {
  if (!std::isfinite(value)) return false;
  const auto& changes = table_of<IParameterChangesVtbl>(input_changes_);
  std::int32_t index = 0;
  void* queue = changes.addParameterData(input_changes_, &id, &index);
  if (queue == nullptr) return false;
  bool ok = table_of<IParamValueQueueVtbl>(queue).addPoint(queue, 0, std::clamp(value, 0.0, 1.0),
                                                           &index) == kResultOk;
  if (controller_ != nullptr)
    table_of<IEditControllerVtbl>(controller_).setParamNormalized(controller_, id, value);
  return ok;
}

std::uint32_t HostedPlugin::latency_samples() const {
  return table_of<IAudioProcessorVtbl>(processor_).getLatencySamples(processor_);
}

std::expected<SavedPluginState, HostError> HostedPlugin::read_state() const {
  return read_instance_state(uid_, component_, separate_ ? controller_ : nullptr, false);
}

std::expected<void, HostError> HostedPlugin::restore_state(const SavedPluginState& saved) {
  auto blocks = decode_saved_state(uid_, saved, false);
  if (!blocks) return std::unexpected(blocks.error());
  return apply_state_blocks(*blocks, component_, controller_, separate_);
}

HostedPlugin::~HostedPlugin() {
  if (component_ != nullptr) {
    deactivate();
    if (connected_) {
      void* cp_component = query(component_, kIConnectionPointIid);
      void* cp_controller = query(controller_, kIConnectionPointIid);
      if (cp_component != nullptr && cp_controller != nullptr) {
        table_of<IConnectionPointVtbl>(cp_component).disconnect(cp_component, cp_controller);
        table_of<IConnectionPointVtbl>(cp_controller).disconnect(cp_controller, cp_component);
      }
      release(cp_component);
      release(cp_controller);
    }
    if (controller_ != nullptr) {
      table_of<IEditControllerVtbl>(controller_).setComponentHandler(controller_, nullptr);
      if (separate_) terminate(controller_);
    }
    terminate(component_);
    release(controller_);
    release(processor_);
    release(component_);
  }
  host_object_release(input_changes_);
  host_object_release(input_events_);
  host_object_release(handler_);
  host_object_release(host_app_);
  // module_ goes last, after every plug-in object.
}

}  // namespace vst3_host_core
