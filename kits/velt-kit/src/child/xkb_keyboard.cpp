// The keymap through libxkbcommon and libxkbcommon-x11, opened at run time so the editor
// starts and draws without them. Only the few calls below are declared, by hand.
#include <dlfcn.h>
#include <xcb/xcb.h>

#include <mutex>

#include "velt-kit/child/child_input.hpp"

namespace velt_kit {

// Named, not file-local: XkbKeyboard holds these.
namespace xkb_keyboard_detail {

// Opaque types: the code carries pointers to them between library calls and never looks inside.
struct xkb_context;
struct xkb_keymap;
struct xkb_state;
struct xkb_compose_table;
struct xkb_compose_state;

// The table of entry points that load_library fills. Each signature has to match the library's own
// by hand, because bind casts the symbol without a check. The pointers may be called only when
// `loaded` is true; otherwise some or all of them are null.
struct XkbLibrary {
  bool loaded = false;
  xkb_context* (*context_new)(int);
  void (*context_unref)(xkb_context*);
  void (*keymap_unref)(xkb_keymap*);
  void (*state_unref)(xkb_state*);
  int (*state_update_mask)(xkb_state*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                           std::uint32_t);
  std::uint32_t (*state_key_get_one_sym)(xkb_state*, std::uint32_t);
  int (*state_key_get_utf8)(xkb_state*, std::uint32_t, char*, std::size_t);
  std::uint32_t (*keysym_to_utf32)(std::uint32_t);
  int (*keysym_to_utf8)(std::uint32_t, char*, std::size_t);
  xkb_compose_table* (*compose_table_new_from_locale)(xkb_context*, const char*, int);
  void (*compose_table_unref)(xkb_compose_table*);
  xkb_compose_state* (*compose_state_new)(xkb_compose_table*, int);
  void (*compose_state_unref)(xkb_compose_state*);
  int (*compose_state_feed)(xkb_compose_state*, std::uint32_t);
  int (*compose_state_get_status)(xkb_compose_state*);
  int (*compose_state_get_utf8)(xkb_compose_state*, char*, std::size_t);
  void (*compose_state_reset)(xkb_compose_state*);
  int (*x11_setup_xkb_extension)(xcb_connection_t*, std::uint16_t, std::uint16_t, int, std::uint16_t*, std::uint16_t*,
                                 std::uint8_t*, std::uint8_t*);
  std::int32_t (*x11_get_core_keyboard_device_id)(xcb_connection_t*);
  xkb_keymap* (*x11_keymap_new_from_device)(xkb_context*, xcb_connection_t*, std::int32_t, int);
  xkb_state* (*x11_state_new_from_device)(xkb_keymap*, xcb_connection_t*, std::int32_t);
};

}  // namespace xkb_keyboard_detail

namespace {

// Tries the versioned name first, then the plain one. RTLD_NOW makes unresolved symbols fail here
// and not at a later call, and RTLD_LOCAL keeps the library's symbols out of lookups by libraries
// loaded afterwards.
void* open_first(const char* a, const char* b) {
  void* h = dlopen(a, RTLD_NOW | RTLD_LOCAL);
  return h ? h : dlopen(b, RTLD_NOW | RTLD_LOCAL);
}

// F is deduced from the table's member, so the symbol takes on the type declared there. A missing
// symbol leaves `out` null and returns false.
template <class F>
bool bind(void* lib, const char* name, F& out) {
  void* sym = dlsym(lib, name);
  out = reinterpret_cast<F>(sym);
  return sym != nullptr;
}

// Both libraries and every listed symbol are required. The chain stops at the first missing
// symbol, and the pointers after it keep the null that the braces gave them. The handles are not
// stored or closed on success, so the bound pointers stay valid.
xkb_keyboard_detail::XkbLibrary load_library() {
  xkb_keyboard_detail::XkbLibrary l{};
  void* core = open_first("libxkbcommon.so.0", "libxkbcommon.so");
  void* x11 = open_first("libxkbcommon-x11.so.0", "libxkbcommon-x11.so");
  if (!core || !x11) return l;
  l.loaded = bind(core, "xkb_context_new", l.context_new) && bind(core, "xkb_context_unref", l.context_unref) &&
             bind(core, "xkb_keymap_unref", l.keymap_unref) && bind(core, "xkb_state_unref", l.state_unref) &&
             bind(core, "xkb_state_update_mask", l.state_update_mask) &&
             bind(core, "xkb_state_key_get_one_sym", l.state_key_get_one_sym) &&
             bind(core, "xkb_state_key_get_utf8", l.state_key_get_utf8) &&
             bind(core, "xkb_keysym_to_utf32", l.keysym_to_utf32) && bind(core, "xkb_keysym_to_utf8", l.keysym_to_utf8) &&
             bind(core, "xkb_compose_table_new_from_locale", l.compose_table_new_from_locale) &&
             bind(core, "xkb_compose_table_unref", l.compose_table_unref) &&
             bind(core, "xkb_compose_state_new", l.compose_state_new) &&
             bind(core, "xkb_compose_state_unref", l.compose_state_unref) &&
             bind(core, "xkb_compose_state_feed", l.compose_state_feed) &&
             bind(core, "xkb_compose_state_get_status", l.compose_state_get_status) &&
             bind(core, "xkb_compose_state_get_utf8", l.compose_state_get_utf8) &&
             bind(core, "xkb_compose_state_reset", l.compose_state_reset) &&
             bind(x11, "xkb_x11_setup_xkb_extension", l.x11_setup_xkb_extension) &&
             bind(x11, "xkb_x11_get_core_keyboard_device_id", l.x11_get_core_keyboard_device_id) &&
             bind(x11, "xkb_x11_keymap_new_from_device", l.x11_keymap_new_from_device) &&
             bind(x11, "xkb_x11_state_new_from_device", l.x11_state_new_from_device);
  return l;
}

// Loaded once, on first use, and shared by every keyboard. A failed load is remembered too: later
// calls get the same unloaded table without trying again.
const xkb_keyboard_detail::XkbLibrary& library() {
  static const xkb_keyboard_detail::XkbLibrary lib = load_library();
  return lib;
}

}  // namespace

// Owns its X connection and the xkbcommon objects made from it; `lib` is only borrowed from
// library(). Null members mean a step of load_keyboard was not reached or failed, and the deleter
// relies on that.
struct XkbKeyboard {
  const xkb_keyboard_detail::XkbLibrary* lib = nullptr;
  xcb_connection_t* connection = nullptr;
  xkb_keyboard_detail::xkb_context* context = nullptr;
  xkb_keyboard_detail::xkb_keymap* keymap = nullptr;
  xkb_keyboard_detail::xkb_state* state = nullptr;
  xkb_keyboard_detail::xkb_compose_table* compose_table = nullptr;
  xkb_keyboard_detail::xkb_compose_state* compose = nullptr;
  KeymapOps ops;
};

// Also runs on half-built keyboards, since load_keyboard returns early on failure, hence the null
// tests. Objects go in reverse order of creation, and the connection they were read through is
// closed last.
void XkbKeyboardDeleter::operator()(XkbKeyboard* k) const {
  if (!k) return;
  if (k->lib && k->lib->loaded) {
    if (k->compose) k->lib->compose_state_unref(k->compose);
    if (k->compose_table) k->lib->compose_table_unref(k->compose_table);
    if (k->state) k->lib->state_unref(k->state);
    if (k->keymap) k->lib->keymap_unref(k->keymap);
    if (k->context) k->lib->context_unref(k->context);
  }
  if (k->connection) xcb_disconnect(k->connection);
  delete k;
}

namespace {

XkbKeyboard& self_of(void* p) { return *static_cast<XkbKeyboard*>(p); }

// Replaces the modifier and layout state with the one in the event's mask, then looks up the key.
// op_key_utf8 reads that same state, so it has to follow this call for the same event.
std::uint32_t op_keysym(void* p, std::uint8_t code, std::uint16_t mask) {
  XkbKeyboard& k = self_of(p);
  // The low byte holds the eight core modifiers and bits 13 and 14 the layout group; the
  // pointer-button bits between are left out. A mask of 0x2001 means Shift on layout 1, the second
  // one. The mask is already the effective state, so nothing is passed as latched or locked
  // modifiers.
  k.lib->state_update_mask(k.state, mask & 0xFFu, 0, 0, 0, 0, (mask >> 13) & 3u);
  return k.lib->state_key_get_one_sym(k.state, code);
}
std::uint32_t op_utf32(void* p, std::uint32_t sym) { return self_of(p).lib->keysym_to_utf32(sym); }
// xkb_keysym_to_utf8 counts the terminating NUL, unlike the state and compose calls.
int op_sym_utf8(void* p, std::uint32_t sym, char* out, std::size_t room) {
  const int n = self_of(p).lib->keysym_to_utf8(sym, out, room);
  return n > 0 ? n - 1 : n;
}
int op_key_utf8(void* p, std::uint8_t code, char* out, std::size_t room) {
  XkbKeyboard& k = self_of(p);
  return k.lib->state_key_get_utf8(k.state, code, out, room);
}
// Answers with the sequence's status after the key, not with the feed result. Needs a compose
// state, so callers have to look at has_compose first; the same goes for op_compose_utf8.
int op_compose_feed(void* p, std::uint32_t sym) {
  XkbKeyboard& k = self_of(p);
  k.lib->compose_state_feed(k.compose, sym);
  return k.lib->compose_state_get_status(k.compose);
}
int op_compose_utf8(void* p, char* out, std::size_t room) {
  XkbKeyboard& k = self_of(p);
  return k.lib->compose_state_get_utf8(k.compose, out, room);
}
// Unlike the other two compose calls, this one does nothing when there is no compose state.
void op_compose_reset(void* p) {
  XkbKeyboard& k = self_of(p);
  if (k.compose) k.lib->compose_state_reset(k.compose);
}

ChildFrameError keymap_unavailable() {
  return child_error(ChildFrameErrorKind::X11, kKeymapUnavailableText);
}

}  // namespace

// Builds the keyboard step by step, each step using the one before. Any failure up to the key
// state returns an error, and the smart pointer's deleter releases what was made so far.
std::expected<XkbKeyboardPtr, ChildFrameError> load_keyboard() {
  const xkb_keyboard_detail::XkbLibrary& lib = library();
  if (!lib.loaded) return std::unexpected(keymap_unavailable());
  XkbKeyboardPtr k(new XkbKeyboard);
  k->lib = &lib;
  // A connection of the keyboard's own, to the default display. xcb_connect does not return null,
  // so failure shows only in the error check, and even a failed connection has to be disconnected,
  // which the deleter does.
  k->connection = xcb_connect(nullptr, nullptr);
  if (const int err = xcb_connection_has_error(k->connection); err != 0)
    return std::unexpected(child_error(ChildFrameErrorKind::X11,
                                       "cannot open the keyboard's X connection (xcb error " + std::to_string(err) + ")"));
  // The extension has to be set up on this connection before the device and keymap calls below can
  // use it.
  if (!lib.x11_setup_xkb_extension(k->connection, 1, 0, 0, nullptr, nullptr, nullptr, nullptr))
    return std::unexpected(keymap_unavailable());
  k->context = lib.context_new(0);
  if (!k->context) return std::unexpected(keymap_unavailable());
  const std::int32_t device = lib.x11_get_core_keyboard_device_id(k->connection);
  if (device < 0) return std::unexpected(keymap_unavailable());
  k->keymap = lib.x11_keymap_new_from_device(k->context, k->connection, device, 0);
  if (!k->keymap) return std::unexpected(keymap_unavailable());
  k->state = lib.x11_state_new_from_device(k->keymap, k->connection, device);
  if (!k->state) return std::unexpected(keymap_unavailable());
  const std::string locale = compose_locale();
  // Compose is optional: a locale without a table leaves both pointers null and has_compose false,
  // and plain keys still work.
  k->compose_table = lib.compose_table_new_from_locale(k->context, locale.c_str(), 0);
  if (k->compose_table) k->compose = lib.compose_state_new(k->compose_table, 0);
  // `self` points at the heap object, which stays put when the smart pointer is moved out to the
  // caller. The table is therefore valid only as long as that keyboard lives.
  k->ops = KeymapOps{.self = k.get(),
                     .keysym = op_keysym,
                     .keysym_utf32 = op_utf32,
                     .keysym_utf8 = op_sym_utf8,
                     .key_utf8 = op_key_utf8,
                     .has_compose = k->compose != nullptr,
                     .compose_feed = op_compose_feed,
                     .compose_utf8 = op_compose_utf8,
                     .compose_reset = op_compose_reset};
  return k;
}

const KeymapOps& keyboard_ops(XkbKeyboard& keyboard) { return keyboard.ops; }

}  // namespace velt_kit
