// IConnectionPoint of the plug-in instance: a host that makes the controller an object of
// its own (JUCE 6 asks the factory for the controller class first) connects the component
// to it, and that controller then serves the component (controller_target).
#include <atomic>

#include "tessarynth/plugin/host_link.hpp"
#include "tessarynth/plugin/plugin_instance.hpp"
#include "vst3-abi/guarded.hpp"
#include "vst3-abi/vst3_abi.hpp"

namespace tessarynth {

namespace v = ::vst3_abi;

namespace {

// Another instance of ours, connected by a host that made one of the two its controller:
// the controller serves the component from now on. Any other peer (a host's proxy) is
// accepted and ignored; messages are not used.
bool is_our_connection(void* other) noexcept {
  return *static_cast<const void* const*>(other) == static_cast<const void*>(&kConnectionPointTable);
}

// The host's handler, with its reference, from one link to the other.
void move_handler(HostLink& from, HostLink& to) {
  if (void* handler = from.component_handler()) {
    to.take_host_thread(from);
    to.set_component_handler(handler);
    from.set_component_handler(nullptr);
    v::table_of<v::FUnknownVtbl>(handler).release(handler);
  }
}

v::tresult connection_query_interface(void* self, const std::uint8_t* iid, void** obj) {
  return v::guarded(v::kResultFalse, [&] { return instance_query_interface(instance_of(self), iid, obj); });
}
std::uint32_t connection_add_ref(void* self) { return instance_add_ref(instance_of(self)); }
std::uint32_t connection_release(void* self) { return instance_release(instance_of(self)); }

v::tresult connection_connect(void* self, void* other) {
  return v::guarded(v::kResultFalse, [&] {
    if (other == nullptr) return v::kInvalidArgument;
    if (!is_our_connection(other)) return v::kResultOk;
    PluginInstance& a = *instance_of(self);
    PluginInstance& b = *instance_of(other);
    const bool a_controls = a.made_as_controller.load(std::memory_order_acquire);
    const bool b_controls = b.made_as_controller.load(std::memory_order_acquire);
    if (a_controls == b_controls || &a == &b) return v::kResultOk;
    PluginInstance& controller = a_controls ? a : b;
    PluginInstance& component = a_controls ? b : a;
    if (controller.component_peer.load(std::memory_order_acquire) == &component) return v::kResultOk;
    instance_add_ref(&component);
    PluginInstance* expected = nullptr;
    if (!controller.component_peer.compare_exchange_strong(expected, &component, std::memory_order_acq_rel)) {
      instance_release(&component);  // connected to another component already
      return v::kResultOk;
    }
    // The host gave its handler to the controller: it now hears what the component moves.
    move_handler(*controller.host_link, *component.host_link);
    return v::kResultOk;
  });
}

v::tresult connection_disconnect(void* self, void* other) {
  return v::guarded(v::kResultFalse, [&] {
    if (other == nullptr) return v::kInvalidArgument;
    if (!is_our_connection(other)) return v::kResultOk;
    PluginInstance& a = *instance_of(self);
    PluginInstance& b = *instance_of(other);
    if (a.component_peer.load(std::memory_order_acquire) == &b) disconnect_component(a);
    if (b.component_peer.load(std::memory_order_acquire) == &a) disconnect_component(b);
    return v::kResultOk;
  });
}

v::tresult connection_notify(void*, void* message) { return message == nullptr ? v::kInvalidArgument : v::kResultOk; }

}  // namespace

PluginInstance& controller_target(PluginInstance& self) noexcept {
  PluginInstance* component = self.component_peer.load(std::memory_order_acquire);
  return component != nullptr ? *component : self;
}

void disconnect_component(PluginInstance& controller) {
  PluginInstance* component = controller.component_peer.exchange(nullptr, std::memory_order_acq_rel);
  if (component == nullptr) return;
  move_handler(*component->host_link, *controller.host_link);
  instance_release(component);
}

const v::IConnectionPointVtbl kConnectionPointTable = {connection_query_interface, connection_add_ref,
                                                       connection_release,         connection_connect,
                                                       connection_disconnect,      connection_notify};

}  // namespace tessarynth
