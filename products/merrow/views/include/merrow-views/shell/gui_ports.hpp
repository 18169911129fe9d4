// The App's GUI ports (merrow-app/gui_ports.hpp) over the window's ui-core context and the UI
// kit: the toolkit's part of the App's start-up (the kit's fonts, the toolkit's saved state,
// the interface language) and of its settings save. The App's texts are the application's
// catalogue (shell/app_texts.hpp: app_catalogue_texts).
//
// Threads: GUI thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "merrow-app/gui_ports.hpp"
#include "ui-core/context.hpp"
#include "ui-core/memory.hpp"

namespace merrow_views {

// The toolkit of a ui-core context, which outlives it.
class ContextToolkit final : public merrow::ToolkitPort {
 public:
  explicit ContextToolkit(ui_core::Context& ctx) : ctx_(ctx) {}

  // The kit's fonts installed; the context's persisted memory read back from the store when
  // the store holds it (a memory that cannot be read back starts from the defaults); then the
  // kit's start-up language with the override (velt_kit::init_language_with_override).
  std::uint8_t start(const merrow::KeyValueStore* store, const char* language_variable) override;
  // The context's persisted memory under ui_core::kMemoryStoreKey.
  void save(merrow::KeyValueStore& store) override;

 private:
  ui_core::Context& ctx_;
};

std::unique_ptr<merrow::ToolkitPort> context_toolkit(ui_core::Context& ctx);

// ui-core's settings store over the App's key-value store, for the toolkit's memory.
class PersistStoreOver final : public ui_core::PersistStore {
 public:
  explicit PersistStoreOver(merrow::KeyValueStore& store) : store_(&store), read_only_(&store) {}
  explicit PersistStoreOver(const merrow::KeyValueStore& store) : read_only_(&store) {}

  std::optional<std::string> read(std::string_view key) const override { return read_only_->read(key); }
  // False over a store lent for reading.
  bool write(std::string_view key, std::string_view value) override {
    return store_ != nullptr && store_->write(key, value);
  }

 private:
  merrow::KeyValueStore* store_ = nullptr;
  const merrow::KeyValueStore* read_only_ = nullptr;
};

}  // namespace merrow_views
