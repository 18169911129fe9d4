/*
 * Agrees on audio buses with a plug-in, switches them on, and lists its event buses. There are two
 * audio paths. The insert path asks for a stereo main pair, reads back what the plug-in settled
 * on, and hands that layout to activate_insert. The binding path runs negotiate_buses, which fills
 * in the caller's bindings, then verify_buses, which reads the buses again and compares, and
 * activate_buses, which switches on the bound ones. Nothing is cached between calls, so what the
 * plug-in reports at that moment decides.
 */
#include "topology.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <new>

#include "vst3-abi/vst3_abi.hpp"
#include "vst3-host-core/module_registry.hpp"

namespace vst3_host_core::topology {

namespace {

HostError config_error(std::string text) {
  return HostError::with_text(HostErrorKind::InvalidAudioConfiguration, std::move(text));
}
std::int32_t dir_code(Direction d) { return d == Direction::Input ? vst3_abi::kInput : vst3_abi::kOutput; }
const char* dir_name(Direction d) { return d == Direction::Input ? "Input" : "Output"; }

// Writes an optional mask for error texts: 0x3f becomes "Some(3f)", an absent one "None".
std::string optional_hex(std::optional<std::uint64_t> v) {
  return v ? fmt::format("Some({:x})", *v) : std::string("None");
}

}  // namespace

// Makes a speaker mask with one bit per channel. Mono and stereo use the named masks; above that
// the lowest bits are set, so 3 channels give 0b111. Zero or negative counts fall back to stereo.
std::uint64_t arrangement_for_channels(std::int32_t channels) noexcept {
  if (channels <= 0) return vst3_abi::kStereo;
  if (channels == 1) return vst3_abi::kMono;
  if (channels == 2) return vst3_abi::kStereo;
  // Shifting a 64-bit value by 64 or more is undefined, so counts from 63 up all get the same mask
  // of 63 set bits.
  return channels >= 63 ? (~0ull >> 1) : ((1ull << channels) - 1);
}

// Reads each bus's own arrangement, asks for stereo on the first input and output, and builds the
// layout from what the plug-in reports afterwards. The main pair may therefore come back with
// another channel count, which callers must take from the layout.
std::expected<BusLayout, HostError> negotiate_insert(void* component, void* processor,
                                                     std::optional<std::uint32_t> sidechain) {
  const auto& c = vst3_abi::table_of<vst3_abi::IComponentVtbl>(component);
  const auto& a = vst3_abi::table_of<vst3_abi::IAudioProcessorVtbl>(processor);
  // A negative count is treated as no buses, which keeps the loops and array sizes below valid.
  std::int32_t n_in = std::max(0, c.getBusCount(component, vst3_abi::kAudio, vst3_abi::kInput));
  std::int32_t n_out = std::max(0, c.getBusCount(component, vst3_abi::kAudio, vst3_abi::kOutput));
  if (n_in > kMaxInsertBuses || n_out > kMaxInsertBuses)
    return std::unexpected(config_error(
        fmt::format("plugin declares unsupported audio bus count ({} in, {} out)", n_in, n_out)));
  if (sidechain) {
    std::uint32_t s = *sidechain;
    // Bus 0 is the main input, so it can't be the sidechain. With no inputs, every index is
    // refused here.
    if (s == 0 || s >= static_cast<std::uint32_t>(n_in))
      return std::unexpected(config_error(fmt::format("no auxiliary audio input bus {}", s)));
    vst3_abi::BusInfo info{};
    if (vst3_abi::tresult r =
            c.getBusInfo(component, vst3_abi::kAudio, vst3_abi::kInput, static_cast<std::int32_t>(s), &info);
        r != vst3_abi::kResultOk)
      return std::unexpected(HostError::abi_call("getBusInfo(sidechain)", r));
    if (info.busType != vst3_abi::kAux)
      return std::unexpected(config_error(fmt::format("audio input bus {} is not auxiliary", s)));
  }
  // Finds a usable mask in three steps: the reported arrangement if nonzero, then one built from
  // the channel count, then stereo. The result is never zero, so each bus has something to send.
  auto own_arrangement = [&](std::int32_t dir, std::int32_t index) -> std::uint64_t {
    std::uint64_t arr = 0;
    if (a.getBusArrangement(processor, dir, index, &arr) == vst3_abi::kResultOk && arr != 0) return arr;
    vst3_abi::BusInfo info{};
    if (c.getBusInfo(component, vst3_abi::kAudio, dir, index, &info) == vst3_abi::kResultOk && info.channelCount > 0)
      return arrangement_for_channels(info.channelCount);
    return vst3_abi::kStereo;
  };
  std::vector<std::uint64_t> own_in, own_out;
  for (std::int32_t i = 0; i < n_in; ++i) own_in.push_back(own_arrangement(vst3_abi::kInput, i));
  for (std::int32_t i = 0; i < n_out; ++i) own_out.push_back(own_arrangement(vst3_abi::kOutput, i));
  // The whole set goes into one call, so buses other than the first repeat their own arrangement.
  std::vector<std::uint64_t> want_in = own_in, want_out = own_out;
  if (!want_in.empty()) want_in[0] = vst3_abi::kStereo;
  if (!want_out.empty()) want_out[0] = vst3_abi::kStereo;
  if (n_in != 0 || n_out != 0) {
    vst3_abi::tresult r = a.setBusArrangements(processor, n_in ? want_in.data() : nullptr, n_in,
                                               n_out ? want_out.data() : nullptr, n_out);
    // After a refusal the plug-in's own arrangements are sent back, in case it took over part of
    // the request. There is no point when the request was already the same, or when the call isn't
    // implemented. The result is ignored because the readback below decides.
    if (r != vst3_abi::kResultOk && r != vst3_abi::kNotImplemented && (want_in != own_in || want_out != own_out))
      a.setBusArrangements(processor, n_in ? own_in.data() : nullptr, n_in,
                           n_out ? own_out.data() : nullptr, n_out);
  }
  // Asks again after the negotiation. The set bits of the mask give the channel count, so 0x3
  // means 2; without a mask the bus info counts, and last the arrangement read earlier. Unlike
  // own_arrangement, this accepts a reported count of zero.
  auto channels_of = [&](std::int32_t dir, std::int32_t index, std::uint64_t own) -> std::size_t {
    std::uint64_t arr = 0;
    if (a.getBusArrangement(processor, dir, index, &arr) == vst3_abi::kResultOk && arr != 0)
      return static_cast<std::size_t>(std::popcount(arr));
    vst3_abi::BusInfo info{};
    if (c.getBusInfo(component, vst3_abi::kAudio, dir, index, &info) == vst3_abi::kResultOk && info.channelCount >= 0)
      return static_cast<std::size_t>(info.channelCount);
    return static_cast<std::size_t>(std::popcount(own));
  };
  BusLayout layout;
  for (Direction d : {Direction::Input, Direction::Output}) {
    auto& own = d == Direction::Input ? own_in : own_out;
    auto& states = d == Direction::Input ? layout.inputs : layout.outputs;
    for (std::size_t i = 0; i < own.size(); ++i) {
      std::size_t n = channels_of(dir_code(d), static_cast<std::int32_t>(i), own[i]);
      if (n > kMaxInsertBusChannels)
        return std::unexpected(config_error(fmt::format(
            "audio {} bus {} requires {} channels (max {})", d == Direction::Input ? "input" : "output",
            i, n, kMaxInsertBusChannels)));
      bool is_sidechain = d == Direction::Input && sidechain && i == *sidechain;
      // A sidechain has to be mono or stereo after negotiation, even if the plug-in declared the
      // bus as auxiliary.
      if (is_sidechain && (n < 1 || n > 2))
        return std::unexpected(config_error(fmt::format("sidechain bus {} has {} channels", i, n)));
      // Only the first bus of each direction and the chosen sidechain are marked active. The
      // others stay in the layout, so positions match the plug-in's bus indices.
      states.push_back({n, i == 0 || is_sidechain});
    }
  }
  return layout;
}

// Sends the on or off state for every bus in the layout, so an unused bus is switched off
// explicitly.
std::expected<void, HostError> activate_insert(void* component, const BusLayout& layout) {
  const auto& c = vst3_abi::table_of<vst3_abi::IComponentVtbl>(component);
  for (std::size_t i = 0; i < layout.inputs.size(); ++i) {
    vst3_abi::tresult r = c.activateBus(component, vst3_abi::kAudio, vst3_abi::kInput, static_cast<std::int32_t>(i),
                                        layout.inputs[i].active ? 1 : 0);
    // A refusal on the main input is tolerated, as is one on any output. On a later input it ends
    // the call, whether the bus was being switched on or off.
    if (i != 0 && r != vst3_abi::kResultOk) return std::unexpected(HostError::abi_call("activateBus(sidechain)", r));
  }
  for (std::size_t i = 0; i < layout.outputs.size(); ++i)
    c.activateBus(component, vst3_abi::kAudio, vst3_abi::kOutput, static_cast<std::int32_t>(i),
                  layout.outputs[i].active ? 1 : 0);
  return {};
}

// Describes all audio buses of one direction, in index order. One bad entry fails the whole read,
// so callers never get a partial list.
std::expected<std::vector<AudioBusDescriptor>, HostError> read_audio_buses(void* component,
                                                                           void* processor,
                                                                           Direction dir) {
  const auto& c = vst3_abi::table_of<vst3_abi::IComponentVtbl>(component);
  const auto& a = vst3_abi::table_of<vst3_abi::IAudioProcessorVtbl>(processor);
  std::int32_t count = c.getBusCount(component, vst3_abi::kAudio, dir_code(dir));
  if (count < 0 || count > kMaxBoundBuses)
    return std::unexpected(config_error(
        fmt::format("plugin reported {} {} buses (max {})", count, dir_name(dir), kMaxBoundBuses)));
  std::vector<AudioBusDescriptor> out;
  for (std::int32_t i = 0; i < count; ++i) {
    vst3_abi::BusInfo info{};
    if (vst3_abi::tresult r = c.getBusInfo(component, vst3_abi::kAudio, dir_code(dir), i, &info);
        r != vst3_abi::kResultOk)
      return std::unexpected(HostError::abi_call("getBusInfo(audio)", r));
    // The entry must describe the bus that was asked for, and its channel count must be within
    // range before it is used.
    if (info.mediaType != vst3_abi::kAudio || info.direction != dir_code(dir) || info.channelCount < 0 ||
        info.channelCount > kMaxBoundBusChannels)
      return std::unexpected(config_error(fmt::format("invalid BusInfo for {} bus {}", dir_name(dir), i)));
    if (info.busType < 0 || info.busType > 1)
      return std::unexpected(config_error(
          fmt::format("unknown bus type {} for {} bus {}", info.busType, dir_name(dir), i)));
    AudioBusDescriptor d;
    std::uint64_t arr = 0;
    // A plug-in may decline to report an arrangement; the descriptor then keeps none, and
    // negotiate_buses decides whether that matters.
    if (a.getBusArrangement(processor, dir_code(dir), i, &arr) == vst3_abi::kResultOk) {
      // Mask and channel count must agree: 0x3 with 2 channels passes, 0x3 with 1 channel is an
      // error.
      if (std::popcount(arr) != info.channelCount)
        return std::unexpected(config_error(fmt::format(
            "{} bus {} reports {} channels but its speaker mask is {:#x}", dir_name(dir), i,
            info.channelCount, arr)));
      d.arrangement = arr;
    }
    d.name = utf16_string_field(info.name, 128);
    d.channel_count = info.channelCount;
    d.bus = static_cast<std::uint32_t>(i);
    d.bus_type = static_cast<std::uint8_t>(info.busType);
    d.default_active = (info.flags & vst3_abi::kDefaultActive) != 0;
    d.control_voltage = (info.flags & vst3_abi::kIsControlVoltage) != 0;
    out.push_back(std::move(d));
  }
  return out;
}

namespace {

// Checks that each binding names an existing bus, at most once, and gives it an arrangement.
// Bindings are changed in place, so after an error the earlier ones may already be filled in.
std::expected<void, HostError> resolve(std::vector<BusBinding>& bindings,
                                       const std::vector<AudioBusDescriptor>& buses, Direction dir) {
  std::vector<bool> seen(buses.size(), false);
  for (auto& b : bindings) {
    if (b.bus >= buses.size())
      return std::unexpected(HostError::audio_bus(HostErrorKind::AudioBusUnavailable, dir, b.bus));
    if (seen[b.bus]) return std::unexpected(HostError::audio_bus(HostErrorKind::AudioBusBoundTwice, dir, b.bus));
    seen[b.bus] = true;
    // The binding's own wish wins; without one, the bus keeps what the plug-in reports.
    std::optional<std::uint64_t> effective = b.arrangement ? b.arrangement : buses[b.bus].arrangement;
    if (!effective || *effective == 0)
      return std::unexpected(config_error(
          fmt::format("{} bus {} needs a nonempty speaker arrangement", dir_name(dir), b.bus)));
    b.arrangement = effective;
  }
  return {};
}

}  // namespace

// Leaves the effective arrangement in every binding of the request, which verify_buses needs for
// its comparison. Success doesn't prove that the plug-in accepted the request.
std::expected<void, HostError> negotiate_buses(void* component, void* processor, BusesLayout& request) {
  auto ins = read_audio_buses(component, processor, Direction::Input);
  if (!ins) return std::unexpected(ins.error());
  auto outs = read_audio_buses(component, processor, Direction::Output);
  if (!outs) return std::unexpected(outs.error());
  if (auto r = resolve(request.inputs, *ins, Direction::Input); !r) return r;
  if (auto r = resolve(request.outputs, *outs, Direction::Output); !r) return r;
  // Requested arrangement per bus: the binding's, else the reported one.
  auto requested = [](const std::vector<AudioBusDescriptor>& buses, const std::vector<BusBinding>& bindings) {
    std::vector<std::optional<std::uint64_t>> want;
    for (const auto& b : buses) want.push_back(b.arrangement);
    // Safe to index because resolve has already checked each bus number against the same list.
    for (const auto& b : bindings) want[b.bus] = b.arrangement;
    return want;
  };
  auto want_in = requested(*ins, request.inputs);
  auto want_out = requested(*outs, request.outputs);
  bool same = true;
  for (std::size_t i = 0; i < ins->size(); ++i) same = same && want_in[i] == (*ins)[i].arrangement;
  for (std::size_t i = 0; i < outs->size(); ++i) same = same && want_out[i] == (*outs)[i].arrangement;
  // Skips the call when nothing would change. This also lets a plug-in through that reports no
  // arrangement for some unbound bus, since two absent values compare equal.
  if (same) return {};
  std::vector<std::uint64_t> arr_in, arr_out;
  for (Direction d : {Direction::Input, Direction::Output}) {
    auto& want = d == Direction::Input ? want_in : want_out;
    auto& arr = d == Direction::Input ? arr_in : arr_out;
    for (std::size_t i = 0; i < want.size(); ++i) {
      // The call below takes a mask for every bus, bound or not. Once something has to be sent, a
      // single unknown one makes that impossible.
      if (!want[i])
        return std::unexpected(config_error(
            fmt::format("plugin omitted the speaker arrangement for {} bus {}", dir_name(d), i)));
      arr.push_back(*want[i]);
    }
  }
  const auto& a = vst3_abi::table_of<vst3_abi::IAudioProcessorVtbl>(processor);
  vst3_abi::tresult r = a.setBusArrangements(
      processor, arr_in.empty() ? nullptr : arr_in.data(), static_cast<std::int32_t>(arr_in.size()),
      arr_out.empty() ? nullptr : arr_out.data(), static_cast<std::int32_t>(arr_out.size()));
  // A plain "no" or a missing implementation isn't an error yet: the plug-in may still be in the
  // wanted state, and verify_buses finds out.
  if (r != vst3_abi::kResultOk && r != vst3_abi::kResultFalse && r != vst3_abi::kNotImplemented)
    return std::unexpected(HostError::abi_call("setBusArrangements", r));
  return {};
}

// Reads the buses afresh and requires each bound one to have exactly the resolved arrangement.
// Pass the request after negotiate_buses: a binding still without an arrangement wouldn't match a
// bus that reports one.
std::expected<BusLayout, HostError> verify_buses(void* component, void* processor,
                                                 const BusesLayout& resolved) {
  auto ins = read_audio_buses(component, processor, Direction::Input);
  if (!ins) return std::unexpected(ins.error());
  auto outs = read_audio_buses(component, processor, Direction::Output);
  if (!outs) return std::unexpected(outs.error());
  BusLayout layout;
  for (Direction d : {Direction::Input, Direction::Output}) {
    const auto& buses = d == Direction::Input ? *ins : *outs;
    const auto& bindings = d == Direction::Input ? resolved.inputs : resolved.outputs;
    for (const auto& b : bindings) {
      // The index was valid during negotiation, so being out of range now means that the plug-in
      // has dropped buses since.
      if (b.bus >= buses.size())
        return std::unexpected(config_error("plugin changed its audio bus counts during preparation"));
      if (buses[b.bus].arrangement != b.arrangement)
        return std::unexpected(config_error(fmt::format(
            "{} bus {} requested speaker arrangement {}, plugin reports {}", dir_name(d), b.bus,
            optional_hex(b.arrangement), optional_hex(buses[b.bus].arrangement))));
    }
    auto& states = d == Direction::Input ? layout.inputs : layout.outputs;
    for (const auto& bus : buses) {
      // Every bus gets an entry, but only bound ones count as active. With three buses and a
      // binding for bus 2, the states are off, off, on.
      bool named = std::any_of(bindings.begin(), bindings.end(), [&](const BusBinding& b) { return b.bus == bus.bus; });
      states.push_back({static_cast<std::uint64_t>(bus.channel_count), named});
    }
  }
  return layout;
}

// Switches on the bound buses and leaves all others as they are. It stops at the first refusal,
// with earlier buses already on.
std::expected<void, HostError> activate_buses(void* component, const BusesLayout& resolved) {
  const auto& c = vst3_abi::table_of<vst3_abi::IComponentVtbl>(component);
  for (Direction d : {Direction::Input, Direction::Output}) {
    for (const auto& b : d == Direction::Input ? resolved.inputs : resolved.outputs) {
      if (vst3_abi::tresult r =
              c.activateBus(component, vst3_abi::kAudio, dir_code(d), static_cast<std::int32_t>(b.bus), 1);
          r != vst3_abi::kResultOk)
        return std::unexpected(HostError::abi_call("activateBus(audio)", r));
    }
  }
  return {};
}

// Without a selection all event buses are listed. With one, only those named appear, in the order
// given and repeated if named twice; an empty selection gives an empty list.
std::expected<std::vector<EventBusDescriptor>, HostError> list_event_buses(
    void* component, Direction dir, const std::optional<std::vector<std::uint32_t>>& selection) {
  const bool input = dir == Direction::Input;
  auto unavailable = [&](std::uint32_t index) {
    return HostError::with_counts(input ? HostErrorKind::EventInputBusUnavailable
                                        : HostErrorKind::EventOutputBusUnavailable,
                                  index);
  };
  const auto& c = vst3_abi::table_of<vst3_abi::IComponentVtbl>(component);
  std::int32_t count = c.getBusCount(component, vst3_abi::kEvent, dir_code(dir));
  // The error kind depends on direction, here and below, so callers can tell an event input
  // problem from an output capture one.
  if (count < 0)
    return std::unexpected(input ? unavailable(0) : HostError::simple(HostErrorKind::OutputCaptureConfiguration));
  std::vector<EventBusDescriptor> out;
  try {
    // Reserving up front turns a failed allocation into an error value, and the later push_back
    // calls need no reallocation.
    out.reserve(selection ? selection->size() : static_cast<std::size_t>(count));
  } catch (const std::bad_alloc&) {
    return std::unexpected(HostError::simple(input ? HostErrorKind::EventInputStorageExceeded
                                                   : HostErrorKind::OutputCaptureStorage));
  }
  auto add = [&](std::uint32_t index) -> std::expected<void, HostError> {
    // Selected indices come from the caller, so they are checked here before the cast to a signed
    // index.
    if (index >= static_cast<std::uint32_t>(count)) return std::unexpected(unavailable(index));
    vst3_abi::BusInfo info{};
    if (vst3_abi::tresult r =
            c.getBusInfo(component, vst3_abi::kEvent, dir_code(dir), static_cast<std::int32_t>(index), &info);
        r != vst3_abi::kResultOk)
      return std::unexpected(HostError::abi_call(input ? "getBusInfo(event input)" : "getBusInfo(event output)", r));
    if (info.mediaType != vst3_abi::kEvent || info.direction != dir_code(dir) || info.channelCount < 0)
      return std::unexpected(unavailable(index));
    out.push_back(
        {utf16_string_field(info.name, 128), info.channelCount, index, (info.flags & vst3_abi::kDefaultActive) != 0});
    return {};
  };
  if (selection) {
    for (std::uint32_t index : *selection)
      if (auto r = add(index); !r) return std::unexpected(r.error());
  } else {
    for (std::int32_t i = 0; i < count; ++i)
      if (auto r = add(static_cast<std::uint32_t>(i)); !r) return std::unexpected(r.error());
  }
  return out;
}

}  // namespace vst3_host_core::topology
