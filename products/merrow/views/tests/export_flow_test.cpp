// The export dialog end to end: the real App and frame, the dialog's own controls, the written
// files read back by the test's own WAV reader and measured by its own pitch tracker.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "merrow-app/executor.hpp"
#include "merrow-engine/api/session_api.hpp"
#include "scripted_dialogs.hpp"
#include "shell_fixture.hpp"

namespace merrow_views {
namespace {

namespace fs = std::filesystem;

// ---- the test's own reading and measuring ----

struct WavFile {
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  std::vector<float> samples;  // interleaved
  float lsb = 0.0f;            // one step of the file's integer encoding; 0 for float
};

std::uint32_t le(const unsigned char* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// PCM 16 and 24 bits and 32-bit float, plain or extensible.
WavFile read_wav(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  WavFile wav;
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) {
    ADD_FAILURE() << path << " is not a WAV file";
    return wav;
  }
  std::uint32_t tag = 0, bits = 0;
  for (std::size_t at = 12; at + 8 <= b.size();) {
    const std::uint32_t size = le(&b[at + 4], 4);
    const unsigned char* body = &b[at + 8];
    if (at + 8 + size > b.size()) break;
    if (std::memcmp(&b[at], "fmt ", 4) == 0) {
      tag = le(body, 2);
      wav.channels = static_cast<std::uint16_t>(le(body + 2, 2));
      wav.rate = le(body + 4, 4);
      bits = le(body + 14, 2);
      if (tag == 0xFFFE) tag = le(body + 24, 2);
    } else if (std::memcmp(&b[at], "data", 4) == 0) {
      const std::uint32_t step = bits / 8;
      for (std::uint32_t i = 0; step > 0 && i + step <= size; i += step) {
        if (tag == 3 && bits == 32) {
          float f = 0.0f;
          std::memcpy(&f, body + i, 4);
          wav.samples.push_back(f);
        } else if (tag == 1) {
          const std::uint32_t raw = le(body + i, static_cast<int>(step));
          const std::int32_t v = static_cast<std::int32_t>(raw << (32 - bits)) >> (32 - bits);
          wav.samples.push_back(static_cast<float>(std::ldexp(static_cast<double>(v), -static_cast<int>(bits - 1))));
        }
      }
    }
    at += 8 + size + (size & 1);
  }
  wav.lsb = tag == 1 ? static_cast<float>(std::ldexp(1.0, -static_cast<int>(bits - 1))) : 0.0f;
  EXPECT_FALSE(wav.samples.empty()) << path;
  return wav;
}

// Per block of 2048 every 1024 samples: the frequency whose lag has the highest normalised
// autocorrelation between 70 and 1000 Hz (the shortest lag within 7 % of the best, against
// octave slips), or 0 where the block is unvoiced.
std::vector<double> track_pitch(std::span<const float> x, double rate) {
  constexpr std::size_t kBlock = 2048, kHop = 1024;
  const auto min_lag = static_cast<std::size_t>(rate / 1000.0), max_lag = static_cast<std::size_t>(rate / 70.0);
  std::vector<double> out;
  for (std::size_t at = 0; at + kBlock + max_lag <= x.size(); at += kHop) {
    std::vector<double> r(max_lag + 1, 0.0);
    double best = 0.0;
    for (std::size_t lag = min_lag; lag <= max_lag; ++lag) {
      double xy = 0.0, xx = 0.0, yy = 0.0;
      for (std::size_t n = 0; n < kBlock; ++n) {
        const double a = x[at + n], c = x[at + n + lag];
        xy += a * c;
        xx += a * a;
        yy += c * c;
      }
      r[lag] = xx > 1e-9 && yy > 1e-9 ? xy / std::sqrt(xx * yy) : 0.0;
      best = std::max(best, r[lag]);
    }
    double f = 0.0;
    if (best > 0.6) {
      for (std::size_t lag = min_lag + 1; lag < max_lag; ++lag) {
        if (r[lag] >= 0.93 * best && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1]) {
          f = rate / static_cast<double>(lag);
          break;
        }
      }
    }
    out.push_back(f);
  }
  return out;
}

std::vector<float> mono(const WavFile& wav) {
  if (wav.channels <= 1) return wav.samples;
  std::vector<float> out(wav.samples.size() / wav.channels);
  for (std::size_t i = 0; i < out.size(); ++i) {
    double sum = 0.0;
    for (std::size_t c = 0; c < wav.channels; ++c) sum += wav.samples[i * wav.channels + c];
    out[i] = static_cast<float>(sum / wav.channels);
  }
  return out;
}

double rms(std::span<const float> x) {
  double sum = 0.0;
  for (const float v : x) sum += static_cast<double>(v) * v;
  return x.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(x.size()));
}

// ---- the window ----

struct ExportRig {
  test_support::ShellFixture f;
  merrow::test_support::ScriptedDialogs dialogs;

  // `lead_peak`: the take's peak (1 full scale); none: as sung.
  explicit ExportRig(std::optional<float> lead_peak = std::nullopt) {
    auto& hooks = f.frame->services().executor;
    hooks.dialogs = &dialogs;
    hooks.dialogs_after_frame = true;
    const fs::path take = f.dir / "take.wav";
    pcm_core::AudioBuffer sung = merrow::test_support::sung_phrases(44100);
    if (lead_peak) {
      float peak = 0.0f;
      for (const float v : sung.samples) peak = std::max(peak, std::abs(v));
      for (float& v : sung.samples) v *= *lead_peak / peak;
    }
    merrow::test_support::write_wav(take, sung);
    f.app->quit_confirmed = true;  // no unsaved-changes question for the untitled project
    f.dropped = {take.native()};
    f.run();
    EXPECT_TRUE(f.run_until(
        [&] { return f.app->status == merrow::AppStatus::Ready && f.app->clip_contour; }));
  }

  void settle() {
    for (int i = 0; i < 600 && f.run().repaint_after.has_value(); ++i) f.harness.advance(0.05);
  }
  // The widest widget with the label (a dialog's corner button may share it).
  const ui_core::WidgetRecord* widget(std::string_view label) const {
    const ui_core::WidgetRecord* best = nullptr;
    for (const auto& w : f.harness.last().widgets)
      if (w.label == label && (best == nullptr || w.rect.width() > best->rect.width())) best = &w;
    return best;
  }
  bool click(std::string_view label) {
    const ui_core::WidgetRecord* w = widget(label);
    EXPECT_NE(w, nullptr) << label;
    if (w == nullptr) return false;
    f.harness.click_at(w->rect.center());
    f.run();
    settle();
    return true;
  }
  // The project rendered, and the player given the render of the project as it is now.
  bool until_rendered() {
    return f.run_until([&] {
      const auto [preview, revision] = f.audio->last_preview();
      return f.app->status == merrow::AppStatus::Ready && preview &&
             revision == f.app->session.history.revision;
    });
  }

  // File > Export Audio…, the scope picked in the dialog (none: as it opens), Export; the
  // destination the executor asks for is `answer`. The notice the export ends with.
  std::string export_audio(std::optional<std::string_view> scope, fs::path answer) {
    settle();
    if (!click("File") || !click("Export Audio…")) return {};
    EXPECT_TRUE(f.app->workspace.export_open);
    if (scope) {
      const std::string_view shown[] = {"Full mix", "Lead vocal only", "Stems (lead and each voice)"};
      if (!click(shown[f.app->workspace.export_scope]) || !click(*scope)) return {};
    }
    dialogs.answers.push_back(std::move(answer));
    f.app->notice.reset();
    if (!click("Export Audio…")) return {};
    f.frame->run_after_frame();
    EXPECT_TRUE(
        f.run_until([&] { return f.app->status == merrow::AppStatus::Ready && f.app->notice; }));
    return f.app->notice ? f.app->notice->text : std::string();
  }
};

TEST(ExportFlow, TheDialogExportsTheMixPlaybackPlaysTheLeadAloneOrEveryStem) {
  ExportRig rig;
  auto& hooks = rig.f.frame->services().executor;
  merrow::run_actions(*rig.f.app, hooks, merrow::AppAction::AddHarmonyRecipe{0});  // a third above
  ASSERT_TRUE(rig.until_rendered());
  rig.f.app->workspace.export_encoding = 1;  // WAV 24-bit, no dither
  rig.f.app->workspace.export_sample_rate = 44100;

  // As it opens: the full mix.
  const fs::path full_path = rig.f.dir / "full.wav", lead_path = rig.f.dir / "lead.wav";
  rig.export_audio(std::nullopt, full_path);
  ASSERT_TRUE(fs::exists(full_path)) << (rig.f.app->notice ? rig.f.app->notice->text : "");
  rig.export_audio("Lead vocal only", lead_path);
  ASSERT_TRUE(fs::exists(lead_path));
  const WavFile full = read_wav(full_path), lead = read_wav(lead_path);
  ASSERT_EQ(full.rate, 44100U);
  ASSERT_EQ(full.channels, lead.channels);
  // The voice sings a little behind the lead, so the mix may run on past it.
  ASSERT_GE(full.samples.size(), lead.samples.size());

  // The mix holds the lead and a voice a third above it: what the mix adds is sung 300 to
  // 400 cents above the lead wherever both are heard.
  const std::vector<float> full_mono = mono(full), lead_mono = mono(lead);
  std::vector<float> added(lead_mono.size());
  for (std::size_t i = 0; i < added.size(); ++i) added[i] = full_mono[i] - lead_mono[i];
  EXPECT_GT(rms(added), 0.2 * rms(lead_mono)) << "the full mix is the lead alone";
  const std::vector<double> lead_pitch = track_pitch(lead_mono, 44100.0), voice_pitch = track_pitch(added, 44100.0);
  std::size_t both = 0, third = 0;
  for (std::size_t i = 0; i < lead_pitch.size(); ++i) {
    if (lead_pitch[i] <= 0.0 || voice_pitch[i] <= 0.0) continue;
    ++both;
    const double cents = 1200.0 * std::log2(voice_pitch[i] / lead_pitch[i]);
    if (cents > 250.0 && cents < 450.0) ++third;
  }
  EXPECT_GE(both, 40U);
  EXPECT_GT(third, both * 7 / 10) << third << " of " << both << " voiced blocks a third above";

  // The export is what the player plays: the render it was given, at the track's gain.
  const auto [preview, revision] = rig.f.audio->last_preview();
  ASSERT_TRUE(preview);
  ASSERT_EQ(preview->sample_rate, full.rate);
  ASSERT_EQ(preview->samples.size(), full.samples.size());
  float worst = 0.0f;
  for (std::size_t i = 0; i < full.samples.size(); ++i)
    worst = std::max(worst, std::abs(full.samples[i] - std::clamp(preview->samples[i] * rig.f.audio->preview_gain, -1.0f, 1.0f)));
  EXPECT_LE(worst, full.lsb) << "the export departs from the player's mix";

  // Stems: a folder, then the lead and the voice as the App names them.
  const fs::path stems = rig.f.dir / "stems";
  fs::create_directory(stems);
  rig.export_audio("Stems (lead and each voice)", stems);
  ASSERT_FALSE(rig.dialogs.asked.empty());
  EXPECT_TRUE(rig.dialogs.asked.back().directory);
  EXPECT_TRUE(fs::exists(stems / "take-lead.wav")) << (rig.f.app->notice ? rig.f.app->notice->text : "");
  EXPECT_TRUE(fs::exists(stems / "take-harmony-1.wav"));
  if (fs::exists(stems / "take-lead.wav")) {
    const WavFile stem = read_wav(stems / "take-lead.wav");
    EXPECT_EQ(stem.samples, lead.samples);
  }
}

// The export's notice gives the file's peak, and says how many samples the mix clipped: the
// test measures both in the file itself.
TEST(ExportFlow, TheNoticeTellsTheFilesPeakAndEverySampleClipped) {
  ExportRig rig(0.5f);  // a lead sung to -6 dBFS
  auto& hooks = rig.f.frame->services().executor;
  rig.f.app->workspace.export_encoding = 0;  // WAV 16-bit
  rig.f.app->workspace.export_sample_rate = 44100;
  const auto number_after = [](const std::string& text, std::string_view before, std::string_view after) {
    const std::size_t at = text.find(before);
    if (at == std::string::npos) return std::nan("");
    const std::size_t from = at + before.size();
    const std::size_t to = text.find(after, from);
    return to == std::string::npos ? std::nan("") : std::stod(text.substr(from, to - from));
  };
  const auto measured = [](const WavFile& wav) {
    float peak = 0.0f;
    std::uint64_t at_full_scale = 0;
    for (const float v : wav.samples) {
      peak = std::max(peak, std::abs(v));
      if (std::abs(v) >= 1.0f - wav.lsb) ++at_full_scale;
    }
    return std::pair{20.0 * std::log10(static_cast<double>(peak)), at_full_scale};
  };

  const fs::path plain = rig.f.dir / "plain.wav";
  const std::string told = rig.export_audio(std::nullopt, plain);
  ASSERT_TRUE(fs::exists(plain)) << told;
  EXPECT_EQ(rig.f.app->notice->kind, merrow::NoticeKind::Success) << told;
  const auto [plain_db, plain_full] = measured(read_wav(plain));
  EXPECT_EQ(plain_full, 0U);
  EXPECT_NEAR(number_after(told, "peak ", " dBFS"), plain_db, 0.06) << told;
  EXPECT_EQ(told.find("clipped"), std::string::npos) << told;

  merrow::run_actions(*rig.f.app, hooks, merrow::AppAction::SetTrackMix{12.0f, 0.0f});
  ASSERT_TRUE(rig.until_rendered());
  const fs::path loud = rig.f.dir / "loud.wav";
  const std::string warned = rig.export_audio(std::nullopt, loud);
  ASSERT_TRUE(fs::exists(loud)) << warned;
  EXPECT_EQ(rig.f.app->notice->kind, merrow::NoticeKind::Warning) << warned;
  const auto [loud_db, loud_full] = measured(read_wav(loud));
  EXPECT_GT(loud_full, 100U);
  EXPECT_NEAR(loud_db, 0.0, 0.01);
  EXPECT_NE(warned.find("peak 0.0 dBFS"), std::string::npos) << warned;
  const double clipped = number_after(warned, "dBFS · ", " samples clipped at full scale");
  // Every sample the mix put over full scale sits at full scale in the file; a few more were
  // just under it and rounded there.
  EXPECT_LE(clipped, static_cast<double>(loud_full)) << warned;
  EXPECT_GE(clipped, 0.98 * static_cast<double>(loud_full) - 10.0) << warned;
}

}  // namespace
}  // namespace merrow_views

namespace merrow_views {
namespace {

// However the dialog was left, opened again from the menu it is on the full mix, what
// playback plays, whatever scope was picked last time.
TEST(ExportFlow, TheDialogOpensAgainOnTheFullMix) {
  struct Leave {
    const char* name;
    std::function<void(test_support::ShellFixture&)> leave;
  };
  const auto click = [](test_support::ShellFixture& f, std::string_view label) {
    const ui_core::WidgetRecord* hit = nullptr;
    for (const auto& w : f.harness.last().widgets)
      if (w.label == label && (hit == nullptr || w.rect.width() > hit->rect.width())) hit = &w;
    EXPECT_NE(hit, nullptr) << label;
    if (hit == nullptr) return false;
    f.harness.click_at(hit->rect.center());
    for (int i = 0; i < 30 && f.run().repaint_after.has_value(); ++i) f.harness.advance(0.05);
    return true;
  };
  const Leave ways[] = {
      {"Close", [&](test_support::ShellFixture& f) { click(f, "Close"); }},
      {"Escape",
       [](test_support::ShellFixture& f) {
         f.harness.key_tap(ui_core::Key::Escape);
         for (int i = 0; i < 30 && f.run().repaint_after.has_value(); ++i) f.harness.advance(0.05);
       }},
  };
  for (const Leave& way : ways) {
    SCOPED_TRACE(way.name);
    test_support::ShellFixture f;
    f.draw_workspace();
    f.app->status = merrow::AppStatus::Ready;  // the menu's export row is enabled; the demo's jobs
                                               // do not matter here
    f.app->workspace.start_screen = false;
    f.run();
    ASSERT_TRUE(click(f, "File") && click(f, "Export Audio…"));
    ASSERT_TRUE(f.app->workspace.export_open);
    ASSERT_TRUE(click(f, "Full mix") && click(f, "Lead vocal only"));
    ASSERT_EQ(f.app->workspace.export_scope, 1);
    way.leave(f);
    ASSERT_FALSE(f.app->workspace.export_open);
    ASSERT_TRUE(click(f, "File") && click(f, "Export Audio…"));
    ASSERT_TRUE(f.app->workspace.export_open);
    EXPECT_EQ(f.app->workspace.export_scope, 0);
    bool full_mix_shown = false;
    for (const auto& w : f.harness.last().widgets) full_mix_shown = full_mix_shown || w.label == "Full mix";
    EXPECT_TRUE(full_mix_shown) << "the scope select does not show the full mix";
  }
}

}  // namespace
}  // namespace merrow_views
