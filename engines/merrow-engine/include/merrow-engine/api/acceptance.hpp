// The headless acceptance run: the whole engine end to end on the built-in demo vocal,
// through the same operations the desktop application uses. Into one output folder it
// writes the demo WAV, builds a one-clip project from it, analyses it (SwiftF0 when an ONNX
// Runtime library is found, else YIN), corrects it, adds a note edit and a harmony voice,
// saves "acceptance.merrow", opens it again, renders the mix, exports "corrected.wav" (24-bit,
// 44.1 kHz) and "melody.mid", and writes "report.json".
//
// The first failure ends the run and is returned; files written so far stay. Nothing already
// in the folder is replaced but the demo WAV, and that only when it is not the demo's bytes:
// a second run into the same folder stops at the first output that exists.
//
// Threads: the caller's thread and the engine's render pool.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "merrow-engine/context/engine.hpp"
#include "merrow-engine/domain/engine_error.hpp"

namespace merrow_engine {

inline constexpr std::string_view kAcceptanceSchema = "merrow.acceptance-smoke.v1";
inline constexpr std::string_view kAcceptanceProduct = "merrow";
inline constexpr std::string_view kAcceptanceVersion = "0.1.0";
inline constexpr std::string_view kAcceptanceProjectName = "Merrow Acceptance Take";
inline constexpr std::string_view kAcceptanceBundleName = "acceptance.merrow";
inline constexpr std::string_view kAcceptanceAudioName = "corrected.wav";
inline constexpr std::string_view kAcceptanceMidiName = "melody.mid";
inline constexpr std::string_view kAcceptanceReportName = "report.json";
// The report's demo name when the written demo path has no UTF-8 file name.
inline constexpr std::string_view kAcceptanceFallbackDemoName = "starlight-vocal-demo-v1.wav";

inline constexpr std::string_view kAcceptanceAssetMissingText = "imported demo asset missing";
inline constexpr std::string_view kAcceptanceNoNotesText =
    "acceptance smoke detected zero vocal notes";

// What "report.json" holds, in key order.
struct AcceptanceReport {
  std::string detector;  // "swift-f0" or "yin"
  // Why YIN stood in for SwiftF0 (the line's reason); absent when SwiftF0 ran.
  std::optional<std::string> detector_fallback;
  std::uint64_t note_count = 0;
  std::uint64_t rendered_frames = 0;
  std::uint32_t sample_rate = 0;
  std::vector<std::string> outputs;  // demo name, bundle, audio, MIDI, report
};

// The report as JSON: compact (no whitespace) or pretty (two spaces a level, no final
// line feed). Keys: schema, product, version, detector, detectorFallback (the reason, or
// null when SwiftF0 ran), noteCount, renderedFrames, sampleRateHz, outputs.
std::expected<std::string, EngineError> acceptance_report_json(const AcceptanceReport& report,
                                                               bool pretty);

// Receives each line the run has for the user beside its report, without a line feed: the
// detector fall-back line (detector_fallback_line) as soon as YIN stood in for SwiftF0.
using AcceptanceNotice = std::function<void(std::string_view line)>;

// The run (the program's --acceptance-smoke); returns the pretty report text. `settings`
// carries what the user chose (the ONNX Runtime library), the defaults otherwise.
std::expected<std::string, EngineError> acceptance_smoke(const std::filesystem::path& output_folder,
                                                         const AcceptanceNotice& notice = {},
                                                         EngineSettings settings = default_engine_settings());

// The same with other engine settings and hooks (tests and benchmarks size the render pool
// and replace the detector with them).
std::expected<std::string, EngineError> acceptance_smoke_with(
    const std::filesystem::path& output_folder, EngineSettings settings, EngineHooks hooks = {},
    const AcceptanceNotice& notice = {});

}  // namespace merrow_engine
