// The hosted window's port reaches an embedded editor of the services by its handle.
#ifdef MERROW_HAS_UI_KIT
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "merrow/plugin_editor_port.hpp"
#include "scratch-dir/scratch_dir.hpp"
#include "test_paths.hpp"
#include "vst3-host-core/companion.hpp"
#include "vst3-host-core/editor_embedded.hpp"

namespace merrow {
namespace {

namespace fs = std::filesystem;

// The editor is opened through the services and then reached through the port by handle alone; the
// surface underneath plays the plugin's side, presenting pixels and asking for a cursor.
TEST(PluginEditorPort, PassesThroughToTheEmbeddedEditorByHandle) {
  scratch_dir::ScratchDir dir("merrow-port");
  ::setenv("TESSARYNTH_DATA_HOME", (dir / "data").c_str(), 1);
  fs::path bundle = dir / "lib/tessarynth/plugins/Tessarynth.vst3";
  fs::create_directories(bundle / "Contents/x86_64-linux");
  fs::create_directories(bundle / "Contents/Resources");
  fs::copy_file(fs::path(TESSARYNTH_MODULE),
                bundle / "Contents/x86_64-linux/Tessarynth.so");
  std::ofstream(bundle / "Contents/Resources/build.json") << R"({"schema":"ostrel.vst3-bundle.v1","product":"tessarynth"})";
  // Taken from the copy just made, so the identity in the location below describes the very file
  // at that place.
  auto identity = vst3_host_core::module_image_identity(bundle / "Contents/x86_64-linux/Tessarynth.so");
  ASSERT_TRUE(identity.has_value()) << identity.error();

  merrow_engine::PluginServicesConfig config;
  config.companion = vst3_host_core::CompanionLocation{bundle, *identity};
  merrow_engine::PluginServices services(config);
  services.start_companion_discovery();
  merrow_engine::TrackId track{};
  track.uuid.bytes[0] = 1;
  auto editor = services.open_companion_editor(track, "Lead", 1.0F);
  // There are two ways to fail: an error, or a value holding a null pointer. error() may be read
  // only in the first, so the second prints "window" instead.
  ASSERT_TRUE(editor.has_value() && *editor) << (editor ? "window" : editor.error());

  PluginEditorPort port(services);
  const velt_kit::EditorHandle handle = PluginEditorPort::handle_for(services, track);
  ASSERT_NE(handle.value, 0u);
  EXPECT_TRUE(port.forward_editor_is_open(handle));
  auto size = port.forward_editor_size(handle);
  EXPECT_GT(size.width, 0u);

  // What the editor presents comes back once; the cursor it asks for is passed on.
  const std::uint32_t pixels[2] = {0x04030201u, 0x08070605u};
  auto& surface = *(*editor)->surface();
  vst3_host_core::host_surface_present(&surface, pixels, 2, 1, 1.0F);
  // The same serial variable goes into both frame calls. Nothing is presented in between, so the
  // second call has no frame to give.
  std::uint64_t serial = 0;
  std::vector<std::uint8_t> got;
  auto frame = port.forward_editor_frame(handle, serial, got);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->width, 2u);
  EXPECT_EQ(got, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_FALSE(port.forward_editor_frame(handle, serial, got).has_value());

  velt_kit::HostEvent key{6, 0, velt_kit::kHostModifierShift, 12, 0.0F, 0.0F};
  port.forward_editor_event(handle, key);
  vst3_host_core::host_surface_set_cursor(&surface, 4);
  EXPECT_EQ(port.forward_editor_state(handle), 4u);

  // The handle outlives its editor. From here it must read as closed, with no frame and state 0 in
  // place of the cursor 4, and its size falls back to 980 by 620.
  services.close_track_editor(track);
  EXPECT_FALSE(port.forward_editor_is_open(handle));
  EXPECT_FALSE(port.forward_editor_frame(handle, serial, got).has_value());
  EXPECT_EQ(port.forward_editor_state(handle), 0u);
  auto closed_size = port.forward_editor_size(handle);
  EXPECT_EQ(closed_size.width, 980u);
  EXPECT_EQ(closed_size.height, 620u);
}

}  // namespace
}  // namespace merrow
#endif
