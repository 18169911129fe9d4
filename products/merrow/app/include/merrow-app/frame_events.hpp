// The App's part of each window frame before the views run: the finished recording, the
// job events (results become project changes, player sources and notices), the player's
// waiting commands; and the window's close request.
//
// Threads: GUI thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "merrow-app/app.hpp"
#include "merrow-app/gui_ports.hpp"
#include "merrow-app/jobs.hpp"

namespace merrow {

inline constexpr double kSettingsSaveInterval = 30.0;  // seconds between the periodic saves

// Handles one event (already accepted or not: it checks the generation and render number).
void apply_job_event(App& app, JobEvent event);
// The recording's result, every waiting job event in arrival order, the player's queue; a
// play that a start or device failure stopped (a device that failed or plays without a
// clock) becomes one Error notice with the failure's text.
// Returns the number of events handled.
std::size_t run_frame_events(App& app);

// The plug-in services' poll of the frame at `now` (the frame's clock): a finished discovery
// or an open editor's changed state starts a render. True when one was started.
bool run_plugin_poll(App& app, std::chrono::steady_clock::time_point now);

// The window asked to close: true when it may close now. A take still being recorded, or
// a session with unsaved changes, that the user has not confirmed leaving keeps the window
// and becomes a pending quit (a pending file action is dropped) until the question is
// answered (`UnsavedChanges::recording_question_open`, then `question_open`). A close while
// the take's question is up or the answer's save runs waits for them.
bool app_close_request(App& app);

// C, C♯, D, E♭, E, F, F♯, G, A♭, A, B♭, B for 0 … 11 (the pitch class of larger values).
std::string_view tonic_name(std::uint8_t tonic) noexcept;
// "C♯ Minor": the tonic's name, then the texts' major or minor word ("scale.major",
// "scale.minor") in `language` for modes 0 and 1; other modes give the name alone.
std::string key_text(const AppTexts& texts, std::uint8_t language, std::uint8_t tonic, std::uint8_t mode);
// A level (1 is full scale) in dBFS to one decimal: "-6.0", "0.0", "+1.3"; "-∞" for silence.
std::string peak_dbfs_text(double level);

}  // namespace merrow
