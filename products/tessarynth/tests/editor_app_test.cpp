// The editor's frame steps driven through headless GUI frames, with a scripted view tree
// that emits given requests on given frames and records what its view model showed.
//
// Sections:
//   the scripted views and the editor
//   gestures, voices and repaints
//   texts, language and theme
//   the UI state
//   the language file
#include <gtest/gtest.h>

#include <map>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <limits>

#include "host_doubles.hpp"
#include "scratch-dir/scratch_dir.hpp"
#include "tessarynth-engine/domain/factory_voices.hpp"
#include "tessarynth-engine/domain/module_catalog.hpp"
#include "tessarynth-engine/domain/parameter_address.hpp"
#include "tessarynth-engine/infrastructure/settings_store.hpp"
#include "tessarynth/editor/editor_app.hpp"
#include "tessarynth/editor/language_file.hpp"
#include "tessarynth/plugin/plugin_instance.hpp"
#include "ui-core/id.hpp"
#include "ui-harness/harness.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/theme/theme.hpp"

namespace editor_app_test {
namespace {

namespace te = tessarynth_engine;
namespace fs = std::filesystem;
namespace rq = tessarynth::request;

// ---- the scripted views and the editor ----

struct Script {
  // Entry i goes out with the i-th kept pass. Once the list is used up the views send nothing, so
  // a test can paint extra frames just to read the view model.
  std::vector<std::vector<tessarynth::EditRequest>> frames;  // the requests of frame i
  // Stays put while there is nothing to send, so a list assigned after some blank frames still
  // starts at 0. A test that replaces a list already played must set this back to 0, or the new
  // entries are skipped.
  std::size_t next = 0;
  bool discard_first_pass = false;
  // Counts passes, not frames: a frame whose first pass is discarded adds 2.
  int calls = 0;
  // What the last view model showed.
  std::string status, host_label, rate_text;
  bool chinese = false;
  char ab = 'A';
  bool edited = false;
  // Copied at the start of a pass, so it shows the state before the requests of that same frame
  // have acted.
  tessarynth::EditorUiState seen;  // the UI state the view tree was lent
  bool live = false;
  te::MeterReadouts meters;
};
// The view function gets no argument through which a test could hand it data, so it finds its
// script here. The editor built last owns the pointer; with several alive, painting an older one
// would record into the newest one's script.
Script* g_script = nullptr;

// Records what the view model shows before it sends anything, and does so on discarded passes too,
// so the fields hold the values of the latest pass. A status caused by a request therefore appears
// one frame later, which is why many tests paint a blank frame before reading it.
void scripted_views(ui_core::Context& ctx, const tessarynth::EditorViewModel& model,
                    tessarynth::EditorUiState& ui_state, std::vector<tessarynth::EditRequest>& out) {
  Script& s = *g_script;
  ++s.calls;
  s.seen = ui_state;
  s.status = model.status;
  s.host_label = model.host_label;
  s.rate_text = model.sample_rate_text;
  s.chinese = model.ui_language_is_chinese;
  s.ab = model.ab_active;
  s.edited = model.edited;
  s.live = model.snapshot.live;
  s.meters = model.meters;
  if (s.next >= s.frames.size()) return;
  out = s.frames[s.next];
  // The requests are already in `out` when the pass is discarded, so an editor that acted on
  // discarded passes would be caught. Leaving before the increment makes the second pass send the
  // same entry again. If the context refuses the discard, the pass counts as kept and the script
  // moves on.
  if (s.discard_first_pass && ctx.pass_index() == 0 && ctx.request_discard("scripted")) return;
  ++s.next;
}

te::ParameterAddress knob(std::uint8_t index) { return te::parameter_address(te::ModuleKind::Comp, index); }
// The id is dereferenced unchecked, so the address must be one that has a parameter id.
std::string id_text(const te::ParameterAddress& a) { return std::to_string(*te::parameter_id_of_address(a)); }

// The parameters whose host values differ between two racks.
std::size_t moved_parameters(const te::RackState& a, const te::RackState& b) {
  std::size_t n = 0;
  for (std::uint32_t id = 0; id < te::kParameterCount; ++id) {
    // The id range has gaps. An unassigned id is no host parameter, so it must not add to the
    // count that tests multiply by three.
    if (te::decode_parameter_address(id).kind == te::AddressKind::Unassigned) continue;
    if (te::parameter_normalized_value(id, a) != te::parameter_normalized_value(id, b)) ++n;
  }
  return n;
}

// Members are destroyed in reverse order: the harness, the app, the script, and later the plugin
// and the scratch directory. The app is built on the plugin's store and host link and on a bank
// inside that directory, so `p` and `dir` have to stay declared above it.
struct Editor {
  scratch_dir::ScratchDir dir{"tessarynth-editor-app"};
  host_doubles::Plugin p;
  host_doubles::RecordingHandler handler;
  // Not owned; it belongs to the component in `p`, and must be initialized after it.
  tessarynth::PluginInstance* inst = tessarynth::instance_of(p.component);
  Script script;
  std::unique_ptr<tessarynth::EditorApp> app;
  ui_harness::Harness h;

  // The default label is the one the editor translates when the host language changes; any other
  // text stays as given.
  explicit Editor(std::string label = std::string(tessarynth::kHostLabelEnglish)) {
    ::setenv("LANGUAGE", "en", 1);  // the kit's start-up choice must not follow the machine
    // Installed before the app exists, so the handler records the host calls from the first
    // gesture on.
    p.ctrl().setComponentHandler(p.controller(), &handler);
    tessarynth::EditorInitialState initial;
    initial.bank = tessarynth::make_bank_state(tessarynth::PresetBank{dir.path(), std::chrono::milliseconds(100)});
    initial.audio_device_label = std::move(label);
    app = std::make_unique<tessarynth::EditorApp>(std::make_shared<tessarynth::HostBridge>(inst->store, inst->host_link),
                                                  std::move(initial), &scripted_views);
    // The views dereference this unchecked, so no frame may be painted before this point.
    g_script = &script;
  }
  // Clears the pointer whichever editor set it, so when several share a scope none may paint once
  // the first of them is gone.
  ~Editor() { g_script = nullptr; }

  // One painted frame as the frame loop runs it.
  void frame() {
    // Runs once per frame and outside the harness's frame, while the callback below runs again
    // when a pass is discarded.
    app->before_frame(h.context());
    h.frame([&](ui_core::Context& ctx) { app->ui(ctx); });
  }
  // What the host's timer delivers until nothing waits.
  std::vector<std::string> delivered() {
    // Clearing first makes the result hold just the calls since the last look. Tests also call
    // this and drop the result, to get setup traffic out of the way.
    handler.calls.clear();
    host_doubles::run_host_timer(p, [] {});
    return handler.calls;
  }
  // The value is stored with the type of the argument, so callers spell out `std::int32_t{1}`
  // where the editor expects that type.
  template <class T>
  void host_value(std::string_view key, T value) {
    h.context().memory().insert(ui_core::Id::global(key), value);
  }
  // Reads the rack through the bridge rather than from a recorded view model, so it shows the
  // effect of a frame's requests without a further frame.
  te::RackState rack() const { return app->sync().bridge->snapshot().rack; }
};

// Uses non-fatal checks, so a mismatch lists the id of each parameter that differs instead of
// stopping at the first. Values may differ by float rounding here, whereas `moved_parameters`
// compares them exactly.
void expect_same_rack(const te::RackState& a, const te::RackState& b) {
  EXPECT_TRUE(te::rack_chain_eq(a.chain, b.chain));
  for (std::uint32_t id = 0; id < te::kParameterCount; ++id) {
    EXPECT_FLOAT_EQ(te::parameter_normalized_value(id, a), te::parameter_normalized_value(id, b)) << id;
  }
}

// ---- gestures, voices and repaints ----

TEST(EditorApp, GesturesFollowTheFramesInOrderAndRepeatsOfAFrameCountOnce) {
  Editor e;
  const std::string k7 = id_text(knob(7)), k9 = id_text(knob(9));
  // The views send plain values; the host sees them normalized.
  const auto& comp = te::module_descriptor(te::ModuleKind::Comp).params;
  // Turns a wanted host value into the plain value a view would send, so the expected text can be
  // written in normalized numbers: `plain(7, 0.5F)` must come back as "0.500000".
  const auto plain = [&](std::size_t index, float normalized) {
    return te::spec_plain_from_normalized(comp[index], normalized);
  };
  // One whole range above the maximum; a range of 0 to 10 would give 20. The host must still see
  // 1.000000, so the value has to be limited on its way out.
  const float past_the_top = comp[9].max + (comp[9].max - comp[9].min);
  // Knob 9 and the limiter are changed without a BeginGesture, yet the expected calls below hold a
  // begin and an end for them: the editor adds the gesture itself. Knob 7 has an explicit one that
  // spans three frames and must not be closed early by the change to knob 9.
  e.script.frames = {
      {rq::BeginGesture{knob(7)}, rq::ModuleParameter{te::ModuleKind::Comp, 7, plain(7, 0.25F)}},
      // the same drag value twice in one frame, then knob 9 while 7 is still held
      {rq::ModuleParameter{te::ModuleKind::Comp, 7, plain(7, 0.5F)},
       rq::ModuleParameter{te::ModuleKind::Comp, 7, plain(7, 0.5F)},
       rq::ModuleParameter{te::ModuleKind::Comp, 9, past_the_top}},
      {rq::EndGesture{knob(7)}},
      {rq::MasterLimiter{true}},
  };
  // The host's timer does not run between these frames, so the begin, the values and the end all
  // pile up until `delivered` looks once.
  for (int i = 0; i < 4; ++i) e.frame();
  const std::string limiter = id_text({te::AddressKind::MasterLimiter});
  // The host looks once all of it waits: the performs of the drag coalesce to its latest
  // value, and each touch goes out over passes (begins, then values, then ends) in the
  // order the parameters were first touched.
  const std::vector<std::string> want = {
      "begin " + k7,   "begin " + k9,   "begin " + limiter,
      "perform " + k7 + " 0.500000", "perform " + k9 + " 1.000000", "perform " + limiter + " 1.000000",
      "end " + k7, "end " + k9, "end " + limiter};
  EXPECT_EQ(e.delivered(), want);
}

// The toggle exposes a double action: carried out twice it would go A to B and back to A, and the
// check for 'B' would fail.
TEST(EditorApp, ADiscardedPassDoesNotActTwice) {
  Editor e;
  e.script.discard_first_pass = true;
  e.script.frames = {{rq::ToggleAB{}, rq::MasterLevel{0.25F}}};
  e.frame();
  EXPECT_EQ(e.script.calls, 2);
  EXPECT_EQ(e.app->sync().ab_active, 'B');
  // The script is used up, so this frame sends nothing and merely shows the status left by the
  // toggle.
  e.frame();
  EXPECT_EQ(e.script.status, "Comparing Slot B");
}

TEST(EditorApp, ComparisonSlotsAndTheirTexts) {
  Editor e;
  e.frame();
  const te::RackState first = e.rack();
  // The level change goes into slot A, the toggle shows B, which still holds the rack from before
  // the edit, and the second toggle brings the edited A back. The blank entries are there to read
  // the texts, which lag their request by a frame.
  e.script.frames = {{rq::MasterLevel{0.25F}}, {rq::ToggleAB{}}, {}, {rq::ToggleAB{}}, {}, {rq::CopyActiveSlot{}}, {}};
  e.frame();
  const te::RackState edited = e.rack();
  e.frame();
  e.frame();
  EXPECT_EQ(e.script.status, "Comparing Slot B");
  EXPECT_EQ(e.script.ab, 'B');
  expect_same_rack(e.rack(), first);
  e.frame();
  e.frame();
  EXPECT_EQ(e.script.status, "Comparing Slot A");
  expect_same_rack(e.rack(), edited);
  e.frame();
  e.frame();
  EXPECT_EQ(e.script.status, "Copied Slot A \u2192 Slot B");
}

TEST(EditorApp, LoadingAVoiceAppliesItOnceWithOneTriplePerMovedParameterAndFillsBothSlots) {
  Editor e;
  e.frame();
  // Drops calls from the first frame, so the count below covers the load alone.
  e.delivered();
  const te::RackState before = e.rack();
  const std::string name(te::factory_voice_names()[3]);
  const te::RackState voice = *te::build_factory_voice(name);
  e.script.frames = {{rq::LoadVoice{{tessarynth::VoiceKind::Factory, name}}}, {}};
  e.frame();
  auto calls = e.delivered();
  std::erase(calls, "restart 8");  // the voice switches the pitch corrector on: a new latency
  // Without this the size check could pass as 0 == 3 * 0 for a voice equal to the starting rack.
  ASSERT_GT(moved_parameters(before, voice), 0u);
  ASSERT_EQ(calls.size(), 3 * moved_parameters(before, voice));
  // Each moved parameter: begin, perform, end, in that order.
  std::map<std::string, std::string> seen;
  for (const std::string& call : calls) {
    const std::size_t space = call.find(' ');
    const std::string kind = call.substr(0, space);
    // "perform 12 0.500000" has its first space at 7 and the next at 10, giving a length of 10 - 7
    // - 1 = 2, so "12". In "begin 12" no second space is found; the length becomes huge and
    // `substr` cuts it at the end of the text.
    const std::string id = call.substr(space + 1, call.find(' ', space + 1) - space - 1);
    // The call that must have come before for the same id. A fresh map entry is empty, which
    // matches "begin"; a second "begin" would find "end" and fail, so this also proves that no
    // parameter is sent twice.
    const std::string before_kind = kind == "begin" ? "" : kind == "perform" ? "begin" : "perform";
    EXPECT_EQ(seen[id], before_kind) << call;
    seen[id] = kind;
  }
  for (const auto& [id, last] : seen) EXPECT_EQ(last, "end") << id;
  expect_same_rack(e.rack(), voice);
  e.frame();
  EXPECT_EQ(e.script.status, "Loaded " + name);
  EXPECT_EQ(e.script.ab, 'A');
  // Two entries have been played, so the appended one sits at index 2, just where `next` stands.
  e.script.frames.push_back({rq::ToggleAB{}});
  e.frame();
  expect_same_rack(e.rack(), voice);  // the other slot holds the voice too
  EXPECT_EQ(e.app->sync().ab_active, 'B');
}

// Lets the dialog thread end, then gives the editor a few frames to take its answer.
void finish_dialog(Editor& e, std::size_t threads_before) {
  // The caller takes the thread count before it starts a dialog, so threads already running then
  // are not waited for.
  tessarynth::wait_for_dialog_threads(threads_before);
  // Three frames at most: an answer that is never taken ends in a failed check instead of an
  // endless loop. These frames also play any script entries still left.
  for (int i = 0; i < 3 && tessarynth::dialog_pending(*e.app->sync().bank); ++i) e.frame();
  // A fatal check leaves this helper but not the test that called it, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE.
  ASSERT_FALSE(tessarynth::dialog_pending(*e.app->sync().bank)) << "the dialog's answer was not taken";
}

TEST(EditorApp, RepaintsOnlyForEngineChangesAndPendingDialogs) {
  const std::size_t threads = tessarynth::running_dialog_threads();
  Editor e;
  EXPECT_TRUE(e.app->needs_repaint());  // nothing painted yet
  e.frame();
  EXPECT_FALSE(e.app->needs_repaint());
  e.frame();
  EXPECT_FALSE(e.app->needs_repaint());

  // Plays the audio side: the test writes readouts into this engine and publishes them to the
  // store the editor reads.
  tessarynth::InstanceEngine engine;
  engine.chain.meters = std::make_shared<te::MeterReadouts>();
  engine.chain.meters->input_db = -12.0F;
  e.inst->store->publish_meters(engine);
  EXPECT_TRUE(e.app->needs_repaint());
  e.frame();
  EXPECT_FALSE(e.app->needs_repaint());
  // A readout that stays NaN (a band the suppressor does not report) is no change: once
  // painted, the editor sleeps again instead of repainting forever.
  engine.chain.meters->bands[1].reduction_db = std::numeric_limits<float>::quiet_NaN();
  e.inst->store->publish_meters(engine);
  EXPECT_TRUE(e.app->needs_repaint());
  e.frame();
  EXPECT_FALSE(e.app->needs_repaint());
  engine.chain.meters->bands[1].reduction_db = -3.0F;
  e.inst->store->publish_meters(engine);
  // Going from NaN back to a number is a change, so the comparison must not simply skip readouts
  // that were NaN.
  EXPECT_TRUE(e.app->needs_repaint());
  e.frame();

  // Holds the dialog open until the test lets go. The runner also watches `cancel`, so a dialog
  // that is cancelled ends even if this is never set.
  std::atomic<bool> release{false};
  e.app->sync().bank->dialog_runner = [&](const tessarynth::BankDialogRequest&, const std::atomic<bool>& cancel)
      -> tessarynth::BankDialogResult {
    while (!release.load() && !cancel.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // An empty path is the answer of a dialog closed without a choice, so nothing is imported and
    // only the repaint logic is tested.
    return std::optional<fs::path>{};
  };
  e.script.frames = {{rq::StartImport{}}};
  e.frame();
  // An open dialog repaints only once its answer has come.
  EXPECT_FALSE(e.app->needs_repaint());
  release = true;
  // The result arrives from another thread, so poll for it, with 5000 waits of at least 1 ms as
  // the limit. No frame may be painted here, as it could take the answer before the next check
  // sees it.
  for (int i = 0; i < 5000 && !tessarynth::dialog_has_result(*e.app->sync().bank); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(e.app->needs_repaint());
  ASSERT_NO_FATAL_FAILURE(finish_dialog(e, threads));
  EXPECT_FALSE(e.app->needs_repaint());
}

// What the audio side measured per module reaches the views, and the snapshot is live while
// frames keep coming and for the hold after them.
TEST(EditorApp, ModuleMetersFromTheAudioSideReachTheViewsWithTheLiveFlag) {
  Editor e;
  e.frame();
  // Painting alone does not make the snapshot live; that needs frames from the audio side.
  EXPECT_FALSE(e.script.live);

  tessarynth::InstanceEngine engine;
  engine.rack = te::default_rack_state();
  te::rack_add_module(engine.rack, te::ModuleKind::ResonanceSuppressor);
  // The module is enabled explicitly so that it takes part in the processing and has something to
  // report.
  te::module_values(engine.rack, te::ModuleKind::ResonanceSuppressor).enabled = true;
  engine.chain = te::prepare_engine_chain(48000, engine.rack);
  std::vector<float> l(4800), r(4800);
  for (std::size_t i = 0; i < l.size(); ++i) {
    // At 48 kHz, 0.2618 radians per sample is about 2 kHz and 1.3 about 9.9 kHz. The second tone
    // is 25 times weaker, about 28 dB down. The 4800 samples last 0.1 s.
    l[i] = r[i] = 0.5F * std::sin(0.2618F * static_cast<float>(i)) + 0.02F * std::sin(1.3F * static_cast<float>(i));
  }
  te::process_prepared_chain(engine.chain, l, r);
  e.inst->store->publish_meters(engine);
  EXPECT_TRUE(e.app->needs_repaint());
  e.frame();
  EXPECT_TRUE(e.script.live);
  const te::MeterReadouts& wrote = *engine.chain.meters;
  // Compares all modules, not just the added one, so a readout that lands at the wrong index is
  // noticed.
  for (std::size_t k = 0; k < te::kModuleCount; ++k) {
    EXPECT_EQ(e.script.meters.modules[k].input_db, wrote.modules[k].input_db) << k;
    EXPECT_EQ(e.script.meters.modules[k].reduction_db, wrote.modules[k].reduction_db) << k;
    EXPECT_EQ(e.script.meters.modules[k].analysis, wrote.modules[k].analysis) << k;
    EXPECT_EQ(e.script.meters.modules[k].has_analysis, wrote.modules[k].has_analysis) << k;
  }
  const auto& suppressor = e.script.meters.modules[te::kind_index(te::ModuleKind::ResonanceSuppressor)];
  // The main tone peaks at 0.5, about -6 dB, and has an RMS of about -9 dB, so a working meter is
  // above -12 by either measure.
  EXPECT_GT(suppressor.input_db, -12.0F);
  EXPECT_TRUE(suppressor.has_analysis);

  // No new frames: live through the hold, then at rest, with one repaint to show it. The
  // frames are seen a whole hold ago, so the hold has run out by the real clock.
  tessarynth::EditorSync& sync = e.app->sync();
  // `take_snapshot` is handed the time, so the hold can be tested without sleeping.
  const auto t0 = std::chrono::steady_clock::now() - 2 * tessarynth::kLiveHold;
  te::process_prepared_chain(engine.chain, l, r);
  e.inst->store->publish_meters(engine);
  EXPECT_TRUE(sync.take_snapshot(t0).live);
  EXPECT_TRUE(sync.take_snapshot(t0 + tessarynth::kLiveHold / 2).live);
  EXPECT_TRUE(e.app->needs_repaint());
  // The end of the hold is exclusive: exactly `kLiveHold` after the last new frames the snapshot
  // is already at rest.
  EXPECT_FALSE(sync.take_snapshot(t0 + tessarynth::kLiveHold).live);
  EXPECT_FALSE(e.app->needs_repaint());
}

TEST(EditorApp, AnImportedVoiceIsAppliedAndFillsBothSlots) {
  const std::size_t threads = tessarynth::running_dialog_threads();
  Editor e;
  const fs::path file = e.dir.path() / "Warm.typreset.json";
  te::RackState rack = te::default_rack_state();
  rack.master.level_db = -9.0F;
  // Exported with an empty name, yet the status later reads "Imported Warm": the name then comes
  // from the file name.
  ASSERT_TRUE(tessarynth::export_voice(file, "", rack).has_value());
  // Captures the path by value, because the runner is called on the dialog thread. It answers at
  // once, without opening anything.
  e.app->sync().bank->dialog_runner = [file](const tessarynth::BankDialogRequest&, const std::atomic<bool>&)
      -> tessarynth::BankDialogResult { return std::optional<fs::path>{file}; };
  // The slots are made to differ and B is made active before the import, so the return to A and
  // the equal levels in both slots can come from nothing but the import.
  e.script.frames = {{rq::MasterLevel{0.9F}}, {rq::ToggleAB{}}, {rq::StartImport{}}};
  for (int i = 0; i < 3; ++i) e.frame();
  EXPECT_EQ(e.app->sync().ab_active, 'B');
  ASSERT_NO_FATAL_FAILURE(finish_dialog(e, threads));
  // The answer was taken in an earlier frame; this one shows its status and slot.
  e.frame();
  EXPECT_EQ(e.script.status, "Imported Warm");
  EXPECT_EQ(e.script.ab, 'A');
  EXPECT_EQ(e.rack().master.level_db, -9.0F);
  EXPECT_EQ(e.app->sync().ab_other->master.level_db, -9.0F);
}

TEST(EditorApp, AnImportNamedLikeAUserVoiceIsShownButAsksBeforeReplacingIt) {
  const std::size_t threads = tessarynth::running_dialog_threads();
  Editor e;
  // Stored as "Warm" while the import is called "warm": names that differ just in case count as
  // the same voice.
  ASSERT_TRUE(tessarynth::save_voice(e.app->sync().bank->bank, "Warm", te::default_rack_state()).has_value());
  const fs::path file = e.dir.path() / "warm.typreset.json";
  te::RackState rack = te::default_rack_state();
  rack.master.level_db = -9.0F;
  ASSERT_TRUE(tessarynth::export_voice(file, "warm", rack).has_value());
  e.app->sync().bank->dialog_runner = [file](const tessarynth::BankDialogRequest&, const std::atomic<bool>&)
      -> tessarynth::BankDialogResult { return std::optional<fs::path>{file}; };
  e.script.frames = {{rq::StartImport{}}};
  e.frame();
  ASSERT_NO_FATAL_FAILURE(finish_dialog(e, threads));
  // The imported sound is already in use while the question is open; what waits for the answer is
  // the write to the bank.
  EXPECT_EQ(e.rack().master.level_db, -9.0F);
  ASSERT_TRUE(std::holds_alternative<tessarynth::ConfirmReplace>(e.app->sync().bank->pending_confirmation));
  const fs::path stored = e.dir.path() / "presets" / "Warm.typreset.json";
  // The stored file still has the default level of 0 dB, so nothing was replaced before the
  // confirmation.
  EXPECT_EQ(tessarynth::read_voice_file(stored).value().master.level_db, 0.0F);

  e.script.frames = {{rq::Confirm{}}};
  // The import script has been played and `next` is 1, past the end of this one-entry list, so
  // start over.
  e.script.next = 0;
  e.frame();
  e.frame();
  // The replaced voice keeps its stored spelling, "Warm", and its file.
  EXPECT_EQ(e.script.status, "Saved Warm");
  EXPECT_EQ(tessarynth::read_voice_file(stored).value().master.level_db, -9.0F);
}

TEST(EditorApp, LoadingOverUnsavedEditsAsksFirstAndCancelKeepsThem) {
  Editor e;
  const std::string name(te::factory_voice_names()[2]);
  const tessarynth::VoiceRef voice{tessarynth::VoiceKind::Factory, name};
  // Paints exactly one frame with the given requests by restarting the script each time. `run({})`
  // sends nothing and refreshes the recorded view model.
  const auto run = [&](std::vector<tessarynth::EditRequest> requests) {
    e.script.frames = {std::move(requests)};
    e.script.next = 0;
    e.frame();
  };
  run({});
  EXPECT_FALSE(e.script.edited);
  run({rq::MasterLevel{0.2F}});
  run({});
  EXPECT_TRUE(e.script.edited);
  const te::RackState edits = e.rack();
  // Takes away the calls of the level edit, so that an empty list further down means the load did
  // nothing.
  e.delivered();

  run({rq::LoadVoice{voice}});
  // Points into the bank's own state, so it must not be used after the next `run`, which may
  // change the confirmation.
  const auto* pending = std::get_if<tessarynth::ConfirmDiscardAndLoad>(&e.app->sync().bank->pending_confirmation);
  ASSERT_NE(pending, nullptr);
  EXPECT_EQ(pending->voice, voice);
  EXPECT_TRUE(e.delivered().empty());  // nothing loaded
  expect_same_rack(e.rack(), edits);

  run({rq::Cancel{}});
  EXPECT_TRUE(std::holds_alternative<std::monostate>(e.app->sync().bank->pending_confirmation));
  expect_same_rack(e.rack(), edits);
  run({});
  EXPECT_TRUE(e.script.edited);

  run({rq::LoadVoice{voice}});
  run({rq::Confirm{}});
  auto loaded = e.delivered();
  // A latency restart belongs to no parameter and would spoil the count of three calls per moved
  // one.
  std::erase_if(loaded, [](const std::string& c) { return c.starts_with("restart "); });
  EXPECT_EQ(loaded.size(), 3 * moved_parameters(edits, *te::build_factory_voice(name)));  // loaded once
  expect_same_rack(e.rack(), *te::build_factory_voice(name));
  run({});
  EXPECT_FALSE(e.script.edited);
  EXPECT_EQ(e.script.status, "Loaded " + name);

  // A saved rack is clean again: the next load needs no confirmation.
  run({rq::MasterLevel{0.3F}});
  run({rq::SaveVoice{"Mine"}});
  run({});
  EXPECT_FALSE(e.script.edited);
  run({rq::LoadVoice{voice}});
  EXPECT_TRUE(std::holds_alternative<std::monostate>(e.app->sync().bank->pending_confirmation));
  expect_same_rack(e.rack(), *te::build_factory_voice(name));
}

// ---- texts, language and theme ----

TEST(EditorApp, ViewModelTexts) {
  Editor e;
  e.frame();
  EXPECT_EQ(e.script.rate_text, "48000 Hz \u00b7 VST3");
  // English because the constructor sets LANGUAGE before the app is built.
  EXPECT_EQ(e.script.host_label, "Hosted by your DAW");
  EXPECT_FALSE(e.script.chinese);
  EXPECT_EQ(tessarynth::sample_rate_text(44100, "VST3"), "44100 Hz \u00b7 VST3");
}

TEST(EditorApp, TheHostLanguageSwitchesTheKitAndTheDefaultHostLabel) {
  struct Case {
    std::int32_t language;
    const char* label;
    bool chinese;
  };
  Editor e;
  e.frame();
  // The lock must be absent until a host has given a language, or users of a host without one
  // could not choose for themselves.
  EXPECT_FALSE(e.h.context().memory().get<bool>(ui_core::Id::global(tessarynth::kHostLanguageLockedKey)).has_value());
  // The cases alternate between the two labels, so each step is a real switch in a running editor
  // and a label left over from the previous step is caught.
  for (const Case c : {Case{1, "由宿主托管", true}, Case{5, "Hosted by your DAW", false}, Case{2, "由宿主托管", true},
                       Case{42, "Hosted by your DAW", false}}) {
    e.host_value(tessarynth::kHostLanguageKey, c.language);
    e.frame();
    EXPECT_EQ(e.script.host_label, c.label) << c.language;
    EXPECT_EQ(e.script.chinese, c.chinese) << c.language;
    EXPECT_EQ(e.app->host_label(), c.label);
  }
  EXPECT_EQ(velt_kit::active_language(e.h.context()), velt_kit::Language::en);
  EXPECT_EQ(e.h.context().memory().get<bool>(ui_core::Id::global(tessarynth::kHostLanguageLockedKey)), true);

  // From here the global script is that of `own`, so `e` must not be painted again.
  Editor own("Studio A");
  own.host_value(tessarynth::kHostLanguageKey, std::int32_t{1});
  own.frame();
  // A label of one's own is left untouched although the language did switch.
  EXPECT_EQ(own.script.host_label, "Studio A");
  EXPECT_TRUE(own.script.chinese);
}

TEST(EditorApp, TheHostsDarkModeDecidesTheAppearanceAndTheEditorColoursApply) {
  Editor e;
  e.host_value(tessarynth::kHostDarkKey, false);
  e.frame();
  velt_kit::Theme theme = velt_kit::theme_for_ctx(e.h.context());
  EXPECT_FALSE(theme.dark);
  EXPECT_EQ(theme.background, ui_core::Color::opaque(0xF7, 0xF6, 0xFC));
  // The same editor goes from light to dark, which shows that the host's value is followed after
  // the first frame too.
  e.host_value(tessarynth::kHostDarkKey, true);
  e.frame();
  theme = velt_kit::theme_for_ctx(e.h.context());
  EXPECT_TRUE(theme.dark);
  EXPECT_EQ(theme.background, ui_core::Color::opaque(0x0D, 0x0C, 0x16));
  EXPECT_EQ(theme.control, ui_core::Color::opaque(0x25, 0x23, 0x3A));
}

TEST(EditorApp, GraphiteAccentColours) {
  // Needs no editor: `editor_theme` gets its result from the preferences and a context.
  ui_harness::Harness h;
  for (const bool dark : {true, false}) {
    tessarynth::ThemePreferences prefs;
    prefs.appearance = dark ? tessarynth::Appearance::Dark : tessarynth::Appearance::Light;
    const velt_kit::Theme t = tessarynth::editor_theme(prefs, h.context());
    // The accent is the same in both appearances; the strong and tint shades and the border
    // differ.
    EXPECT_EQ(t.accent, ui_core::Color::opaque(0x7C, 0x3A, 0xED));
    EXPECT_EQ(t.accent_strong, dark ? ui_core::Color::opaque(0xC4, 0xA5, 0xFF) : ui_core::Color::opaque(0x6D, 0x28, 0xD9));
    EXPECT_EQ(t.accent_tint, dark ? ui_core::Color::opaque(0x26, 0x1E, 0x3E) : ui_core::Color::opaque(0xED, 0xE6, 0xFC));
    EXPECT_EQ(t.border, dark ? ui_core::Color::opaque(0x30, 0x2D, 0x48) : ui_core::Color::opaque(0xDC, 0xD8, 0xEC));
  }
  tessarynth::ThemePreferences teal;
  teal.accent = tessarynth::Accent::Teal;
  EXPECT_NE(tessarynth::editor_theme(teal, h.context()).accent, ui_core::Color::opaque(0x7C, 0x3A, 0xED));
}

TEST(EditorApp, ANewThemeIsAppliedAndStored) {
  Editor e;
  e.frame();
  tessarynth::ThemePreferences prefs;
  prefs.appearance = tessarynth::Appearance::Light;
  prefs.accent = tessarynth::Accent::Orange;
  e.script.frames = {{rq::SetTheme{prefs}}};
  e.frame();
  EXPECT_FALSE(velt_kit::theme_for_ctx(e.h.context()).dark);
  EXPECT_EQ(e.app->theme_preferences(), prefs);
  const auto stored = te::load_settings_in(e.dir.path());
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->appearance.appearance, "light");
  // The stored word is not the name of the enum value: Orange is written as "amber". Reading has
  // to map it back, which the last check proves.
  EXPECT_EQ(stored->appearance.accent, "amber");
  EXPECT_EQ(tessarynth::theme_from_settings(*stored), prefs);  // read back as chosen
}

TEST(EditorApp, AThemeThatCannotBeStoredSaysSo) {
  Editor e;
  e.frame();
  // A settings file that cannot be read is never overwritten.
  fs::create_directory(e.dir.path() / "settings.json");
  // Makes the same failing save directly to obtain the error, so the expected status can be built
  // from its text instead of repeating the wording here.
  const auto refused = te::save_settings_in(e.dir.path(), te::StoredSettings{});
  ASSERT_FALSE(refused.has_value());
  tessarynth::ThemePreferences prefs;
  prefs.appearance = tessarynth::Appearance::Light;
  e.script.frames = {{rq::SetTheme{prefs}}, {}};
  e.frame();
  e.frame();
  EXPECT_EQ(e.app->theme_preferences(), prefs);  // still used by this editor
  EXPECT_EQ(e.script.status, "Could not save the theme: " + refused.error().display());
}

TEST(EditorApp, VoiceNameTextAndSaveGoToTheBank) {
  Editor e;
  // The save needs its own frame after the typed name, so the test can see the name in the bank
  // before saving clears it.
  e.script.frames = {{rq::VoiceNameText{"Bright Lead"}}, {rq::SaveVoice{"Bright Lead"}}, {}};
  e.frame();
  EXPECT_EQ(e.app->sync().bank->save_name, "Bright Lead");
  e.frame();
  e.frame();
  EXPECT_EQ(e.script.status, "Saved Bright Lead");
  EXPECT_TRUE(e.app->sync().bank->save_name.empty());
  EXPECT_TRUE(fs::exists(e.dir.path() / "presets" / "Bright Lead.typreset.json"));
}

TEST(EditorApp, ExitClosesTheOpenGesture) {
  Editor e;
  e.script.frames = {{rq::BeginGesture{knob(2)}}};
  e.frame();
  e.app->on_exit();
  // The timer has not run before, so the begin is still waiting too: two calls, with the end last.
  const auto calls = e.delivered();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls.back(), "end " + id_text(knob(2)));
}

}  // namespace
}  // namespace editor_app_test

// ---- the UI state ----

namespace editor_app_test {
namespace {

TEST(EditorUiState, RequestsChangeTheStateOnceInQueueOrder) {
  Editor e;
  e.script.frames = {
      // Later copies of an equal request are dropped, so the first close stands.
      {rq::SetSettingsOpen{true}, rq::SetSettingsOpen{false}, rq::SetSettingsOpen{true}, rq::SetAboutOpen{true},
       rq::SetAboutOpen{true}},
      // Adding a module focuses it; a focus request after it wins, in queue order.
      {rq::AddModule{te::ModuleKind::Eq}, rq::FocusModule{te::ModuleKind::Comp}},
      {rq::FocusModule{te::ModuleKind::Reverb}, rq::AddModule{te::ModuleKind::StereoDetune}},
      {rq::BeginSaveVoice{}, rq::BeginSaveVoice{}},
      {rq::SetSaveVoiceOpen{false}, rq::SetAboutOpen{false}},
      {},
  };
  // A copy, so later frames do not change it.
  const tessarynth::EditorUiState initial = e.app->ui_state();
  EXPECT_EQ(initial.focused_module, tessarynth::kNoModule);
  EXPECT_EQ(initial.category_filter, tessarynth::kAllCategories);
  EXPECT_EQ(initial.dragged_kind, tessarynth::kNoModule);

  e.frame();
  // Traced: open, close, and the second open is dropped as equal to the first, so settings end
  // closed. Without the dropping they would end open.
  EXPECT_FALSE(e.app->ui_state().settings_open);
  EXPECT_TRUE(e.app->ui_state().about_open);
  e.frame();
  EXPECT_EQ(e.app->ui_state().focused_module, static_cast<std::uint8_t>(te::ModuleKind::Comp));
  // The view tree of the next frame sees what the requests made.
  e.frame();
  // The third frame's views ran before its requests, so they saw Comp from the second frame, while
  // the state has already moved on to the module just added.
  EXPECT_EQ(e.script.seen.focused_module, static_cast<std::uint8_t>(te::ModuleKind::Comp));
  EXPECT_EQ(e.app->ui_state().focused_module, static_cast<std::uint8_t>(te::ModuleKind::StereoDetune));

  // Leftover text from an earlier attempt; starting a new save must clear it.
  e.app->sync().bank->save_name = "half typed";
  e.frame();
  EXPECT_TRUE(e.app->ui_state().save_voice_open);
  EXPECT_TRUE(e.app->ui_state().save_form_open);
  EXPECT_EQ(e.app->sync().bank->save_name, "");
  e.frame();
  // Closing the save dialog must close its form as well, although the request names just the
  // dialog.
  EXPECT_FALSE(e.app->ui_state().save_voice_open);
  EXPECT_FALSE(e.app->ui_state().save_form_open);
  EXPECT_FALSE(e.app->ui_state().about_open);
}

TEST(EditorUiState, ADiscardedPassChangesNothing) {
  Editor e;
  e.script.discard_first_pass = true;
  // Nothing is carried out between the passes: the kept pass still sees the state the frame
  // began with, and the requests act after it.
  e.script.frames = {{rq::SetSettingsOpen{true}, rq::FocusModule{te::ModuleKind::Gate}}};
  e.frame();
  EXPECT_EQ(e.script.calls, 2);
  // Recorded by the second pass, since each pass overwrites it.
  EXPECT_FALSE(e.script.seen.settings_open);
  EXPECT_TRUE(e.app->ui_state().settings_open);
  EXPECT_EQ(e.app->ui_state().focused_module, static_cast<std::uint8_t>(te::ModuleKind::Gate));
}

TEST(EditorUiState, ViewsWriteTheirOwnFieldsAndTheyStay) {
  Editor e;
  e.frame();
  // Written through the returned reference, as a view does with the state it is lent. The next
  // frame must not reset it.
  e.app->ui_state().rail_mode = 1;
  e.app->ui_state().search_text = "air";
  e.frame();
  EXPECT_EQ(e.script.seen.rail_mode, 1);
  EXPECT_EQ(e.script.seen.search_text, "air");
}

// ---- the language file ----

std::string file_text(const fs::path& p) {
  // A file that cannot be opened reads as an empty string, so comparing it with expected text
  // fails rather than crashes.
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(EditorAppLanguage, AChoiceInTheViewsIsWrittenAndALaterEditorOpensInIt) {
  fs::path file;
  {
    Editor a;
    file = a.dir.path() / std::string(tessarynth::kLanguageFileName);
    // A frame without a choice comes first, so the editor has a language to compare the later
    // choice with.
    a.frame();
    EXPECT_FALSE(fs::exists(file));  // nothing chosen, nothing written
    // The language row sets the kit's language inside a frame.
    a.app->before_frame(a.h.context());
    // `Editor::frame` spelled out, because the language has to be set inside the frame and before
    // the app's own step.
    a.h.frame([&](ui_core::Context& ctx) {
      velt_kit::set_language(ctx, velt_kit::Language::de);
      a.app->ui(ctx);
    });
    EXPECT_EQ(file_text(file), "de\n");
    a.frame();
    EXPECT_EQ(file_text(file), "de\n");

    Editor b;
    // Copied after the editor was built but before its first frame, so the file has to be read no
    // earlier than that frame.
    fs::copy_file(file, b.dir.path() / std::string(tessarynth::kLanguageFileName));
    b.frame();
    EXPECT_EQ(velt_kit::active_language(b.h.context()), velt_kit::Language::de);
    // Opening in a stored language is silent; a failure to read or write would have left a
    // message.
    EXPECT_TRUE(b.script.status.empty());

    // A host's language wins over the file, and is not written into it.
    Editor c;
    const fs::path c_file = c.dir.path() / std::string(tessarynth::kLanguageFileName);
    fs::copy_file(file, c_file);
    c.host_value(tessarynth::kHostLanguageKey, std::int32_t{6});
    c.frame();
    // The second frame gives a mistaken write of the host's language time to show up in the file.
    c.frame();
    EXPECT_EQ(velt_kit::active_language(c.h.context()), velt_kit::Language::fr);
    EXPECT_EQ(file_text(c_file), "de\n");
  }
}

TEST(EditorAppLanguage, AnUnknownOrOversizedFileIsIgnoredAndLeftAlone) {
  // A code that is not known, a text that is too long, and a known code followed by more text.
  // None may be taken for German.
  for (const std::string& text : {std::string("xx\n"), std::string(200, 'd'), std::string("de de\n")}) {
    Editor e;
    const fs::path file = e.dir.path() / std::string(tessarynth::kLanguageFileName);
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // first frame.
    std::ofstream(file, std::ios::binary) << text;
    e.frame();
    e.frame();
    EXPECT_EQ(velt_kit::active_language(e.h.context()), velt_kit::Language::en);
    EXPECT_EQ(file_text(file), text);
  }
  // A path that does not exist gives no language, not an error.
  EXPECT_EQ(tessarynth::read_language_file(fs::path("/nonexistent/tessarynth")), std::nullopt);
}

}  // namespace
}  // namespace editor_app_test
