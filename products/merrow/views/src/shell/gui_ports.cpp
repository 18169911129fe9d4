/*
 * Connects the app's toolkit port to a UI context: start installs the fonts, restores saved memory
 * from the key-value store and settles the language, and save writes the memory back through the
 * same adapter. The assertions keep the app's appearance and accent values interchangeable with
 * the kit's by plain cast.
 */
#include "merrow-views/shell/gui_ports.hpp"

#include "font-core/install_fonts.hpp"
#include "merrow-app/settings.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/theme/theme_bytes.hpp"

namespace merrow_views {

namespace {

// The view state's bytes are the kit's.
static_assert(static_cast<int>(merrow::Appearance::System) == static_cast<int>(velt_kit::Appearance::System));
static_assert(static_cast<int>(merrow::Appearance::Light) == static_cast<int>(velt_kit::Appearance::Light));
static_assert(static_cast<int>(merrow::Appearance::Dark) == static_cast<int>(velt_kit::Appearance::Dark));
static_assert(static_cast<int>(merrow::Accent::Blue) == static_cast<int>(velt_kit::Accent::Blue));
static_assert(static_cast<int>(merrow::Accent::Teal) == static_cast<int>(velt_kit::Accent::Teal));
static_assert(static_cast<int>(merrow::Accent::Orange) == static_cast<int>(velt_kit::Accent::Orange));
static_assert(static_cast<int>(merrow::Accent::Graphite) == static_cast<int>(velt_kit::Accent::Graphite));
// Both decoders also have to turn byte 7 into the same value, so that a stored byte reads alike on
// either side.
static_assert(static_cast<int>(merrow::appearance_from_byte(7)) == static_cast<int>(velt_kit::appearance_from_byte(7)));
static_assert(static_cast<int>(merrow::accent_from_byte(7)) == static_cast<int>(velt_kit::accent_from_byte(7)));

}  // namespace

// Returns the language that ended up active, as a byte. A null store skips the restore and goes
// straight to choosing the language.
std::uint8_t ContextToolkit::start(const merrow::KeyValueStore* store, const char* language_variable) {
  font_core::install_fonts(ctx_);
  // The kit's saved choices (the language among them) before the kit looks for them; a store
  // without them leaves the context's memory as it is.
  if (store != nullptr && store->read(ui_core::kMemoryStoreKey)) (void)ctx_.memory().load(PersistStoreOver(*store));
  velt_kit::init_language_with_override(ctx_, language_variable);
  return static_cast<std::uint8_t>(velt_kit::active_language(ctx_));
}

void ContextToolkit::save(merrow::KeyValueStore& store) {
  PersistStoreOver over(store);
  (void)ctx_.memory().save(over);
}

// The caller owns the toolkit and sees it through the port interface.
std::unique_ptr<merrow::ToolkitPort> context_toolkit(ui_core::Context& ctx) {
  return std::make_unique<ContextToolkit>(ctx);
}

}  // namespace merrow_views
