/*
 * Drives PluginServices through its life: finding the companion in process or in a child, opening
 * it on tracks, restoring and saving slots, and embedding its editor. Installation builds the
 * bundle on disk and the config that describes it, and AttachedServices adds a finished in-process
 * discovery. With a child process, discovery runs on a worker and its result arrives when the test
 * polls; in process it is there as soon as the start call returns. The threaded tests hold a
 * plug-in call or an instance open on one thread and check that another is not blocked, so their
 * latches, releases and joins must keep their order.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <thread>
#include <vector>

#include "fixture_notes.hpp"
#include "merrow-engine/infrastructure/plugins/editor_embedding.hpp"
#include "merrow-engine/infrastructure/plugins/plugin_inserts.hpp"
#include "merrow-engine/infrastructure/plugins/plugin_services.hpp"
#include "scratch-dir/scratch_dir.hpp"
#include "sync-core/named_thread.hpp"
#include "test_paths.hpp"
#include "vst3-host-core/companion.hpp"
#include "vst3-host-core/plug_frame.hpp"
#include "vst3-host-core/plugin_state.hpp"

namespace merrow_engine {
namespace {

namespace fs = std::filesystem;
namespace vhc = vst3_host_core;

// An installation: lib/tessarynth/plugins/Tessarynth.vst3 holding a copy of a module (the
// built companion unless said), its build metadata, and the identity of that copy.
struct Installation {
  // The fields are initialised in declaration order, and bundle and module are built from the ones
  // before them, so they cannot be reordered.
  scratch_dir::ScratchDir dir{"merrow-plugins"};
  fs::path bundle = dir / "lib/tessarynth/plugins/Tessarynth.vst3";
  fs::path module = bundle / "Contents/x86_64-linux/Tessarynth.so";
  vhc::CompanionLocation location;

  // The source module is copied under the companion's file name, which lets a fixture take its
  // place. setenv overwrites a process-wide variable, so the Installation built last decides it.
  explicit Installation(fs::path source = fs::path(TESSARYNTH_MODULE)) {
    ::setenv("TESSARYNTH_DATA_HOME", (dir / "data").c_str(), 1);
    fs::create_directories(module.parent_path());
    fs::create_directories(bundle / "Contents/Resources");
    fs::copy_file(source, module);
    std::ofstream(bundle / "Contents/Resources/build.json")
        << R"({"schema":"ostrel.vst3-bundle.v1","product":"tessarynth"})";
    // Taken from the copy, because that is the file discovery will compare with the recorded
    // identity.
    auto identity = vhc::module_image_identity(module);
    EXPECT_TRUE(identity.has_value()) << identity.error();
    location = {bundle, identity.value_or(vhc::CompanionIdentity{})};
  }
  // Without a child the scanner program stays unset and discovery runs in process. With one, the
  // caller has to poll until the result is handed over.
  PluginServicesConfig config(bool with_child = false) const {
    PluginServicesConfig c;
    if (with_child) {
      c.scanner.program = fs::path(VST3_PROBE_FIXTURE);
      c.scanner.timeout = std::chrono::seconds(60);  // not the default 8 s: the machine may be loaded
    }
    c.companion = location;
    return c;
  }
};

// The number goes into a single byte, so n and n + 256 would name the same track.
TrackId plugin_services_track(int n) {
  TrackId id;
  id.uuid.bytes[15] = static_cast<std::uint8_t>(n);
  return id;
}

// Services with the companion found in process.
struct AttachedServices {
  Installation inst;
  // Built from inst, so it must be declared after it. It is also destroyed first, while the bundle
  // is still owned by inst.
  PluginServices services{inst.config()};
  AttachedServices() { services.start_companion_discovery(); }
};

TEST(CompanionDiscovery, WorkerProbesTheCompanionInAChildAndReadsItsPresets) {
  Installation inst;
  // Atomic because the worker writes it and the test reads it. It is declared before the services
  // so that it outlives the worker, which is joined when they are destroyed.
  std::atomic<bool> repainted_from_worker{false};
  auto config = inst.config(true);
  // Repaint requests may come from more than one thread, so the flag is set only when the caller
  // carries the discovery thread's name.
  config.repaint = [&] {
    if (sync_core::current_thread_name() == kDiscoveryThreadName) repainted_from_worker = true;
  };
  PluginServices services(config);
  Project project;
  services.start_companion_discovery();
  services.start_companion_discovery();  // one worker at a time
  ASSERT_TRUE(services.companion_discovery_running());
  while (!services.poll_companion_discovery(project)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(services.companion_discovery_running());
  ASSERT_TRUE(services.companion().has_value()) << services.status_text().value_or("");
  EXPECT_EQ(services.companion()->name, "Tessarynth");
  EXPECT_EQ(services.companion()->product_id, std::optional<std::string>("tessarynth"));
  // A lower bound, so presets can be added to the companion without breaking the test.
  EXPECT_GE(services.catalogue().size(), 28u);
  EXPECT_FALSE(services.status_text().has_value());
  EXPECT_TRUE(repainted_from_worker.load());
}

TEST(CompanionDiscovery, MissingOrAlteredCompanionIsReportedNotLoaded) {
  {
    Installation inst;
    fs::remove_all(inst.bundle);
    // Both ways of discovery must give the same text for a missing bundle.
    for (bool child : {false, true}) {
      PluginServices services(inst.config(child));
      services.start_companion_discovery();
      Project project;
      // The running check comes first because in-process discovery is already over here and leaves
      // nothing to poll for.
      while (services.companion_discovery_running() && !services.poll_companion_discovery(project)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      EXPECT_FALSE(services.companion().has_value());
      EXPECT_EQ(services.status_text(), inst.bundle.string() + ": VST3 bundle not found at " + inst.bundle.string())
          << child;
    }
  }
  // In process, a module that is not the one the installation recorded is never loaded.
  Installation inst;
  // Changes the recorded size, not the file: the module on disk is intact but no longer matches
  // its identity.
  inst.location.module.size += 1;
  PluginServices services(inst.config());
  services.start_companion_discovery();
  EXPECT_FALSE(services.companion().has_value());
  ASSERT_TRUE(services.status_text().has_value());
  EXPECT_NE(services.status_text()->find(vhc::kCompanionMismatchText), std::string::npos) << *services.status_text();
  // The mismatch appears in the status text. Opening on a track answers with the general
  // missing-companion text, since no companion was accepted.
  auto opened = services.open_companion_for_track(plugin_services_track(1), std::nullopt);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), kCompanionMissingText);
}

TEST(CompanionDiscovery, DroppingTheServicesStopsAHangingProbeAndJoinsTheWorker) {
  Installation inst(fs::path(VST3_FIXTURE_DIR) / "fixture-hang.so");
  auto config = inst.config(true);
  // Far longer than the test should run, so the probe cannot end by its own timeout and the cancel
  // has to stop it.
  config.scanner.timeout = std::chrono::minutes(10);
  auto services = std::make_unique<PluginServices>(config);
  services->start_companion_discovery();
  // Gives the worker time to start the child, so that the reset has a running probe to stop.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(services->companion_discovery_running());
  services.reset();  // cancels: the child is killed within its poll period and the worker joined
}

// The smallest slot that still attaches: no class id, no preset and no saved state. The tests add
// what they need to a fresh copy.
VocalPluginSlot companion_slot() {
  VocalPluginSlot slot;
  slot.product_id = "tessarynth";
  slot.plugin_name = "Tessarynth";
  return slot;
}

TEST(PluginServices, SlotsRestoreByTheirFirstApplicableRule) {
  AttachedServices a;
  ASSERT_TRUE(a.services.companion().has_value()) << a.services.status_text().value_or("");
  const auto& presets = a.services.catalogue();
  ASSERT_GE(presets.size(), 2u);
  // The second preset is used so that a match by name cannot be confused with simply taking the
  // first entry.
  const std::string second = presets[1].name;

  struct Case {
    const char* what;
    VocalPluginSlot slot;
    std::optional<std::string> notice;
    std::optional<std::string> preset;
  };
  std::string shouting = second;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which
  // bytes of a UTF-8 name can be where char is signed.
  for (auto& c : shouting) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto with = [](auto change) {
    VocalPluginSlot s = companion_slot();
    change(s);
    return s;
  };
  // State comes before name, but only if it is valid Base64. "%%%" is passed over, so the name
  // "Gone" is tried and reported, and without a name there is no notice at all. A state that
  // decodes but is refused ends the search: the last case also names a real preset, yet no preset
  // is selected.
  const Case cases[] = {
      {"by name, any case", with([&](auto& s) { s.preset_name = shouting; }),
       std::nullopt, second},
      {"unknown user preset",
       with([](auto& s) { s.preset_name = "Mine"; s.preset_is_user = true; }),
       "Custom Tessarynth preset “Mine” unavailable — loaded default.", std::nullopt},
      {"state not Base64, unknown name",
       with([](auto& s) { s.state_b64 = "%%%"; s.preset_name = "Gone"; }),
       "Tessarynth preset “Gone” unavailable — loaded default.", std::nullopt},
      {"state not Base64, no name", with([](auto& s) { s.state_b64 = "%%%"; }), std::nullopt, std::nullopt},
      {"state refused", with([&](auto& s) { s.state_b64 = "Z2FyYmFnZQ=="; s.preset_name = second; }),
       std::string(kStateInvalidNotice), std::nullopt},
  };
  int n = 10;
  for (const auto& c : cases) {
    // The cases use tracks 11 to 15, so none of them sees an instance left by another. The
    // increment happens here and the lines below reuse n.
    auto opened = a.services.open_companion_for_track(plugin_services_track(++n), c.slot);
    // A slot that cannot be restored is still a successful open; the value is then the notice for
    // the user, or empty when there is nothing to tell.
    ASSERT_TRUE(opened.has_value()) << c.what << ": " << opened.error();
    EXPECT_EQ(*opened, c.notice) << c.what;
    auto saved = a.services.track_plugin_slot(plugin_services_track(n));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->preset_name, c.preset) << c.what;
    EXPECT_EQ(saved->product_id, "tessarynth");
    EXPECT_EQ(saved->plugin_uid, a.services.companion()->uid);
  }
}

TEST(PluginServices, StateRoundTripsAndARefusedStateIsKeptUntilTheUserChangesThePlugin) {
  AttachedServices a;
  ASSERT_TRUE(a.services.apply_companion_preset(plugin_services_track(1), 1).has_value());  // attaches first
  auto edited = a.services.track_plugin_slot(plugin_services_track(1));
  ASSERT_TRUE(edited && edited->state_b64);

  // A saved state comes back as it was.
  VocalPluginSlot slot = companion_slot();
  // The slot has a state but no preset name, so a match on track 2 can come only from the state.
  slot.state_b64 = edited->state_b64;
  ASSERT_TRUE(a.services.open_companion_for_track(plugin_services_track(2), slot).has_value());
  EXPECT_EQ(a.services.track_plugin_slot(plugin_services_track(2))->state_b64, edited->state_b64);

  // A state the plug-in refuses: the default runs, but saving keeps the user's bytes.
  slot.state_b64 = "Z2FyYmFnZQ==";
  auto opened = a.services.open_companion_for_track(plugin_services_track(3), slot);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(*opened, std::optional<std::string>(kStateInvalidNotice));
  EXPECT_EQ(a.services.track_plugin_slot(plugin_services_track(3))->state_b64, slot.state_b64);
  EXPECT_EQ(a.services.track_plugin_slot(plugin_services_track(3))->state_b64, slot.state_b64);  // not only once
  // Applying a preset counts as a change by the user and ends the keeping of the refused bytes.
  // Track 1 took the same preset, so the saved state must now equal the one read from there.
  ASSERT_TRUE(a.services.apply_companion_preset(plugin_services_track(3), 1).has_value());
  EXPECT_EQ(a.services.track_plugin_slot(plugin_services_track(3))->state_b64, edited->state_b64);
}

TEST(PluginServices, OnlyCompanionSlotsAttachOthersStayAsSavedWithALoadError) {
  AttachedServices a;
  Project project;
  auto add = [&](int n, VocalPluginSlot slot) {
    Track t;
    t.id = plugin_services_track(n);
    t.vocal_plugin = std::move(slot);
    project.tracks.push_back(std::move(t));
  };
  VocalPluginSlot other;
  other.product_id = "acme-reverb";
  other.plugin_name = "Acme Reverb";
  VocalPluginSlot wrong_class = companion_slot();
  // The product id is right but the class id is not, and that is enough to keep the slot from
  // attaching.
  wrong_class.plugin_uid = std::string(32, 'a');
  VocalPluginSlot right_class = companion_slot();
  right_class.plugin_uid = a.services.companion()->uid;
  // Upper case on purpose: the class id must match without regard to case.
  for (auto& c : *right_class.plugin_uid) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  add(1, other);
  add(2, wrong_class);
  add(3, right_class);
  add(4, companion_slot());
  a.services.attach_project_inserts(project);
  auto view = a.services.plugin_services_view();
  EXPECT_FALSE(view.tracks.contains(plugin_services_track(1)));
  EXPECT_FALSE(view.tracks.contains(plugin_services_track(2)));
  EXPECT_TRUE(view.tracks.contains(plugin_services_track(3)));
  EXPECT_TRUE(view.tracks.contains(plugin_services_track(4)));
  EXPECT_EQ(a.services.load_error(plugin_services_track(1)),
            std::optional<std::string>("The plug-in “Acme Reverb” on this track is not Tessarynth; it was kept as saved."));
  EXPECT_TRUE(a.services.load_error(plugin_services_track(2)).has_value());
  EXPECT_FALSE(a.services.track_plugin_slot(plugin_services_track(1)).has_value());  // the project keeps its own slot

  // A detached plugin_services_track stays without plug-in until attached by hand.
  a.services.detach_track_plugin(plugin_services_track(4));
  a.services.attach_project_inserts(project);
  EXPECT_FALSE(a.services.plugin_services_view().tracks.contains(plugin_services_track(4)));
  a.services.set_track_insert_bypass(plugin_services_track(3), true);
  EXPECT_TRUE(a.services.track_plugin_slot(plugin_services_track(3))->bypassed);
  a.services.close_all_editors();
  // Closing all editors also removes the inserts from the registry, not just their windows.
  EXPECT_TRUE(a.services.plugin_services_view().tracks.empty());
  a.services.attach_project_inserts(project);  // detached list cleared with everything else
  EXPECT_TRUE(a.services.plugin_services_view().tracks.contains(plugin_services_track(4)));
}

// The host's delay fixture stands in for the companion: its getState can be held.
TEST(PluginServices, PluginCallsRunWithoutTheRegistryLockAndRemovedInsertsStayRemoved) {
  Installation inst(fs::path(VST3_FIXTURE_DIR) / "fixture-delay.so");
  PluginServices services(inst.config());
  services.start_companion_discovery();
  ASSERT_TRUE(services.companion().has_value()) << services.status_text().value_or("");
  ASSERT_TRUE(services.open_companion_for_track(plugin_services_track(1), std::nullopt).has_value());
  ASSERT_TRUE(services.open_companion_for_track(plugin_services_track(2), std::nullopt).has_value());
  SharedTrackRegistry registry = services.plugin_registry_handle();

  // Armed before the thread starts; otherwise getState could run through before there was anything
  // to hold it.
  fixture_notes::hold_next("get-state");
  // Starts with a value, so that finding it empty at the end proves the call returned nothing.
  std::optional<VocalPluginSlot> slot = companion_slot();
  std::thread gui([&] { slot = services.track_plugin_slot(plugin_services_track(1)); });
  fixture_notes::wait_held();
  // The plug-in sits in its call. The registry must be free for the render threads.
  bool registry_free = false;
  bool other_track_rendered = false;
  {
    // A plain lock would hang if the state read kept the mutex, because the held call ends only at
    // the release further down. The block ends the probe's lock before the render functions need
    // the mutex.
    std::unique_lock probe(registry->mutex, std::try_to_lock);
    registry_free = probe.owns_lock();
  }
  // Skipped when the registry is not free, since these calls would then block for good. The test
  // goes on to release and join, and reports the failure afterwards.
  if (registry_free) {
    pcm_core::AudioBuffer in;
    in.layout = pcm_core::ChannelLayout::stereo();
    in.sample_rate = 48000;
    in.samples.assign(512, 0.25F);
    other_track_rendered = track_insert_is_active(*registry, plugin_services_track(2)) &&
                           process_track_insert(*registry, plugin_services_track(2), in).has_value();
    // Meanwhile the insert being read goes away.
    registry_remove(*registry, plugin_services_track(1));
  }
  fixture_notes::release();
  gui.join();
  // The first ASSERT after the thread starts comes after the join: returning earlier would destroy
  // a joinable thread and end the process.
  ASSERT_TRUE(registry_free);
  EXPECT_TRUE(other_track_rendered);
  // What was read from the removed instance is dropped, and the entry is not brought back.
  EXPECT_FALSE(slot.has_value());
  EXPECT_FALSE(services.plugin_services_view().tracks.contains(plugin_services_track(1)));
  EXPECT_TRUE(services.track_plugin_slot(plugin_services_track(2)).has_value());
}

TEST(PluginServices, StateChangePollDoesNotWaitForAnInstanceInUse) {
  AttachedServices a;
  auto editor = a.services.open_companion_editor(plugin_services_track(1), "Lead", 1.0F);
  ASSERT_TRUE(editor.has_value()) << editor.error();
  // Opening the editor is not itself a change of state; this is the baseline for the checks below.
  EXPECT_TRUE(a.services.changed_plugin_states().empty());
  ASSERT_TRUE(a.services.apply_companion_preset(plugin_services_track(1), 1).has_value());
  auto handles = registry_entry_handles(*a.services.plugin_registry_handle(), plugin_services_track(1));
  ASSERT_TRUE(handles.has_value());

  // A render holds the instance: the per-frame poll passes the plugin_services_track by instead of waiting.
  std::latch held(1);
  std::latch done(1);
  std::thread render([&] {
    handles->second.with_instance([&](vhc::HostedPlugin&) {
      held.count_down();
      done.wait();
      return 0;
    });
  });
  held.wait();
  // The result is stored and checked after the join, so a failure cannot leave the render thread
  // waiting. If the poll waited for the instance, it would hang here, because done is counted down
  // on the next line.
  const std::vector<TrackId> while_busy = a.services.changed_plugin_states();
  done.count_down();
  render.join();
  EXPECT_TRUE(while_busy.empty());
  // The change that was passed by is not lost: the next poll reports it once, and the one after
  // that is empty.
  EXPECT_EQ(a.services.changed_plugin_states(), std::vector<TrackId>{plugin_services_track(1)});
  EXPECT_TRUE(a.services.changed_plugin_states().empty());
  a.services.close_all_editors();
}

TEST(EditorEmbedding, SizeRules) {
  struct Case {
    std::int64_t w, h;
    float scale;
    std::uint32_t lw, lh;
  };
  // The size is divided by the scale, then held to 360 to 1400 wide and 260 to 960 high. 1960x1240
  // at 2 gives 980x620, 2940x1860 at 3 gives the same, and 1000x700 at 0.75 gives 1333x933 with
  // the fraction dropped.
  const Case cases[] = {
      {1960, 1240, 2.0F, 980, 620}, {100, 100, 1.0F, 360, 260}, {5000, 3000, 1.0F, 1400, 960},
      {2940, 1860, 5.0F, 980, 620},  // the scale is used as 3
      {1000, 700, 0.5F, 1333, 933},  // and 0.5 as 0.75
  };
  for (const auto& c : cases) {
    EXPECT_EQ(embedded_logical_size(c.w, c.h, c.scale), std::make_pair(c.lw, c.lh)) << c.w << "x" << c.h;
  }
  // A resize request has a wider limit than the logical size: 2000 is cut to 1600, not 1400, while
  // the height of 100 is raised to the same minimum of 260.
  EXPECT_EQ(embedded_resize_request(2000, 100), std::make_pair(1600u, 260u));
}

TEST(EditorEmbedding, TessarynthViewAttachesToTheFrameSurfaceAndIsRemovedOnClose) {
  AttachedServices a;
  auto editor = a.services.open_companion_editor(plugin_services_track(1), "Lead", 1.0F);
  ASSERT_TRUE(editor.has_value()) << editor.error();
  ASSERT_NE(*editor, nullptr);  // embedded, not a window of its own
  EXPECT_TRUE((*editor)->editor_is_open());
  // The view found the run loop on our frame and registered its message timer there.
  EXPECT_EQ(vhc::plug_frame_timer_count((*editor)->plug_frame()), 1u);
  (*editor)->run_editor_timers();
  auto again = a.services.open_track_editor(plugin_services_track(1), "Lead", 1.0F);
  ASSERT_TRUE(again.has_value());
  // Opening an editor that is already open returns the same object and does not attach a second
  // view.
  EXPECT_EQ(*again, *editor);
  EXPECT_TRUE(a.services.plugin_services_view().tracks.at(plugin_services_track(1)).editor_open);

  a.services.close_track_editor(plugin_services_track(1));
  // The handle is still used after the close, so closing must take away the view and its timer but
  // leave the object valid.
  EXPECT_FALSE((*editor)->editor_is_open());
  EXPECT_EQ(vhc::plug_frame_timer_count((*editor)->plug_frame()), 0u);
  // at() throws for an absent track, so this also checks that closing the editor leaves the insert
  // attached.
  EXPECT_FALSE(a.services.plugin_services_view().tracks.at(plugin_services_track(1)).editor_open);

  // Track 9 has no plug-in. This call does not attach one, unlike open_companion_editor, which did
  // so for track 1 above.
  auto missing = a.services.open_track_editor(plugin_services_track(9), "x", 1.0F);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), kAttachFirstText);
}

}  // namespace
}  // namespace merrow_engine
