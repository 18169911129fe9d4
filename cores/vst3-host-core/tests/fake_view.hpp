// A scriptable IPlugView (with content-scale support) that records what the host calls,
// and a counting timer / event handler, for the editor hosting tests.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "vst3-abi/vst3_abi.hpp"

namespace fake {

namespace v = vst3_abi;

// One object behind two interfaces: the address of each table pointer serves as an interface
// pointer, and view_of turns either one back into the View. Tests fill the script fields before
// the host gets the view; while the host's thread may still call in, the plain record fields need
// the mutex.
struct View {
  const v::IPlugViewVtbl* view_vtbl;
  const v::IPlugViewContentScaleSupportVtbl* scale_vtbl;
  // Starts at the one reference iface() hands over, so a host that balances its calls leaves 0.
  std::atomic<int> refs{1};

  // Script.
  bool x11 = true;
  bool surface = true;
  v::tresult attach_result = v::kResultOk;
  // Anything but kResultOk makes get_size leave the caller's rectangle untouched.
  v::tresult size_result = v::kResultOk;
  v::ViewRect size{0, 0, 640, 480};
  const std::function<void()>* while_removing = nullptr;  // runs inside removed(), on the host's thread

  // Record.
  std::mutex mutex;
  std::vector<v::ViewRect> on_size;
  std::vector<bool> focus;
  std::vector<float> scales;
  void* parent = nullptr;
  std::string attached_type;
  std::atomic<int> removed{0};
  std::atomic<int> attached{0};
  void* frame = nullptr;  // one reference while set

  void* iface() { return &view_vtbl; }
};

// Reads the table pointer self points at to learn which slot it is, then subtracts that slot's
// offset: with 8-byte pointers, a scale interface at base + 8 gives base. Whatever is not
// kViewTable is taken for the scale slot, so init must have run.
inline View* view_of(void* self) {
  auto** slot = static_cast<const void**>(self);
  // Declared here because the table is defined further down, from functions that themselves call
  // view_of.
  extern const v::IPlugViewVtbl kViewTable;
  return reinterpret_cast<View*>(static_cast<char*>(self) -
                                 (*slot == &kViewTable ? offsetof(View, view_vtbl) : offsetof(View, scale_vtbl)));
}

inline v::tresult query(void* self, const std::uint8_t* iid, void** obj) {
  View* view = view_of(self);
  *obj = nullptr;
  if (v::iid_equal(iid, v::kFUnknownIid) || v::iid_equal(iid, v::kIPlugViewIid)) {
    *obj = &view->view_vtbl;
  } else if (v::iid_equal(iid, v::kIPlugViewContentScaleSupportIid)) {
    *obj = &view->scale_vtbl;
  } else {
    return v::kNoInterface;
  }
  // Both interfaces share one count, so a reference taken through one may be released through the
  // other.
  view->refs.fetch_add(1);
  return v::kResultOk;
}
inline std::uint32_t add_ref(void* self) { return static_cast<std::uint32_t>(view_of(self)->refs.fetch_add(1) + 1); }
// Tests own the View object; the count only has to be observable.
inline std::uint32_t release(void* self) { return static_cast<std::uint32_t>(view_of(self)->refs.fetch_sub(1) - 1); }

inline v::tresult supported(void* self, const char* type) {
  View* view = view_of(self);
  std::string t(type);
  return (t == "X11EmbedWindowID" && view->x11) || (t == "OstrelFrameSurface" && view->surface) ? v::kResultTrue
                                                                                                  : v::kResultFalse;
}
// Records and counts the call before returning the scripted result, so a refused attach shows up
// in the record too.
inline v::tresult attached(void* self, void* parent, const char* type) {
  View* view = view_of(self);
  std::lock_guard lock(view->mutex);
  view->parent = parent;
  view->attached_type = type;
  view->attached.fetch_add(1);
  return view->attach_result;
}
inline v::tresult removed(void* self) {
  // Runs before the count goes up and without the mutex: a test that sees removed at 1 knows the
  // hook has returned, and the hook may lock the mutex itself.
  if (view_of(self)->while_removing != nullptr) (*view_of(self)->while_removing)();
  view_of(self)->removed.fetch_add(1);
  return v::kResultOk;
}
inline v::tresult wheel(void*, float) { return v::kResultFalse; }
inline v::tresult key(void*, v::char16, std::int16_t, std::int16_t) { return v::kResultFalse; }
inline v::tresult get_size(void* self, v::ViewRect* rect) {
  View* view = view_of(self);
  if (view->size_result == v::kResultOk) *rect = view->size;
  return view->size_result;
}
inline v::tresult on_size(void* self, v::ViewRect* rect) {
  View* view = view_of(self);
  std::lock_guard lock(view->mutex);
  view->on_size.push_back(*rect);
  return v::kResultOk;
}
inline v::tresult on_focus(void* self, v::TBool state) {
  View* view = view_of(self);
  std::lock_guard lock(view->mutex);
  view->focus.push_back(state != 0);
  return v::kResultOk;
}
// Keeps one reference to the current frame; a null frame drops it and clears the field.
inline v::tresult set_frame(void* self, void* frame) {
  View* view = view_of(self);
  std::lock_guard lock(view->mutex);
  if (view->frame != nullptr) v::table_of<v::FUnknownVtbl>(view->frame).release(view->frame);
  view->frame = frame;
  if (frame != nullptr) v::table_of<v::FUnknownVtbl>(frame).addRef(frame);
  return v::kResultOk;
}
inline v::tresult can_resize(void*) { return v::kResultTrue; }
inline v::tresult check_size(void*, v::ViewRect*) { return v::kResultOk; }
inline v::tresult set_scale(void* self, float factor) {
  View* view = view_of(self);
  std::lock_guard lock(view->mutex);
  view->scales.push_back(factor);
  return v::kResultOk;
}

// Entries are positional and must follow the order of IPlugViewVtbl; key fills both the key-down
// and the key-up slot.
inline const v::IPlugViewVtbl kViewTable = {query, add_ref, release, supported, attached, removed, wheel, key,
                                            key, get_size, on_size, on_focus, set_frame, can_resize, check_size};
inline const v::IPlugViewContentScaleSupportVtbl kScaleTable = {query, add_ref, release, set_scale};

// Must run before an interface pointer is handed out, since the two table pointers have no initial
// value.
inline void init(View& view) {
  view.view_vtbl = &kViewTable;
  view.scale_vtbl = &kScaleTable;
}

// ITimerHandler and IEventHandler in one counting object.
struct Handler {
  // First member, so the object's address is the interface pointer and handler_of needs only a
  // cast.
  const void* vtbl;  // kTimerTable or kEventTable
  std::atomic<int> refs{1};
  std::atomic<int> ticks{0};
  std::atomic<int> fd_calls{0};
  void* unregister_from = nullptr;  // IRunLoop: the handler unregisters itself on its first tick
};
inline Handler* handler_of(void* self) { return static_cast<Handler*>(self); }
inline v::tresult h_query(void*, const std::uint8_t*, void** obj) {
  *obj = nullptr;
  return v::kNoInterface;
}
inline std::uint32_t h_add_ref(void* self) { return static_cast<std::uint32_t>(handler_of(self)->refs.fetch_add(1) + 1); }
inline std::uint32_t h_release(void* self) { return static_cast<std::uint32_t>(handler_of(self)->refs.fetch_sub(1) - 1); }
inline void h_tick(void* self) {
  Handler* h = handler_of(self);
  h->ticks.fetch_add(1);
  if (h->unregister_from != nullptr) {
    // Runs inside the tick, after it was counted, so the run loop has its timers changed while it
    // is calling one.
    v::table_of<v::IRunLoopVtbl>(h->unregister_from).unregisterTimer(h->unregister_from, self);
  }
}
inline const v::ITimerHandlerVtbl kTimerTable = {h_query, h_add_ref, h_release, h_tick};
// The event handler's one method sits in the same slot as onTimer.
inline void h_fd(void* self, int) { handler_of(self)->fd_calls.fetch_add(1); }
inline const v::IEventHandlerVtbl kEventTable = {h_query, h_add_ref, h_release, h_fd};

}  // namespace fake
