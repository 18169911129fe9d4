// VST3 host: discovery of the zam bundles (one probe child per bundle, in parallel) next to
// Ardour's ardour-vst3-scanner over the same bundles, and ZamCompX2 processing 10 s of
// stereo in 64-frame blocks through our hosted instance next to calling its process method
// directly through the declared tables. Prints ratios; the last line is the scan ratio.
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "scratch-dir/scratch_dir.hpp"
#include "vst3-abi/vst3_abi.hpp"
#include "vst3-host-core/hosted_plugin.hpp"
#include "vst3-host-core/probe.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Caps how many probes run at once, since each worker finishes one bundle before it takes the
// next.
constexpr unsigned kScanThreads = 3;
const char* kArdourScanner = "/usr/lib/ardour7/ardour-vst3-scanner";

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// A directory that can't be opened sets the error code and gives an empty list instead of
// throwing. The sort is needed because directory iteration has no defined order.
std::vector<fs::path> zam_bundles() {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/usr/lib/vst3", ec))
    if (e.path().filename().string().starts_with("Za")) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// Overwrites both counts on each call. Classes are summed over the bundles that probed well, while
// a failed probe adds one failure for the whole bundle.
double our_scan(const std::vector<fs::path>& bundles, std::size_t& classes, std::size_t& failures) {
  std::atomic<std::size_t> next{0}, found{0}, failed{0};
  vst3_host_core::ScannerConfig config;  // /proc/self/exe: this program serves the probe mode below
  auto start = Clock::now();
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < kScanThreads; ++t) {
    workers.emplace_back([&] {
      // The shared counter hands each index to exactly one worker, so slow bundles don't hold up
      // the rest. Each worker stops on its first index past the end: with 5 bundles and 3 workers
      // the counter finishes at 8.
      for (std::size_t i; (i = next.fetch_add(1)) < bundles.size();) {
        auto r = vst3_host_core::probe_bundle(config, bundles[i], sync_core::CancelToken{});
        if (r) found += r->size(); else ++failed;
      }
    });
  }
  // The workers hold references to the locals above, so they must be joined before the counts are
  // read and before the function returns.
  for (auto& w : workers) w.join();
  classes = found;
  failures = failed;
  return seconds_since(start);
}

double ardour_scan(const std::vector<fs::path>& bundles, const fs::path& home) {
  // Home, cache and config all point into the caller's directory, which keeps the scanner off the
  // user's own settings.
  std::string cmd = "env HOME='" + home.string() + "' XDG_CACHE_HOME='" + home.string() +
                    "' XDG_CONFIG_HOME='" + home.string() + "' LD_LIBRARY_PATH=/usr/lib/ardour7 " +
                    kArdourScanner + " -f -q";
  for (const auto& b : bundles) cmd += " '" + b.string() + "'";
  cmd += " >/dev/null 2>&1";
  auto start = Clock::now();
  // Blocks until the shell and the scanner end, so shell startup is part of the time. The status
  // is the raw wait status: an exit code of 1 prints as 256. A failed run is reported, but its
  // time is still returned.
  int status = std::system(cmd.c_str());
  double t = seconds_since(start);
  if (status != 0) std::printf("ardour-vst3-scanner status %d\n", status);
  return t;
}

// Gives null if any step fails: loading the module, listing its classes or creating the instance.
// Only the first class listed is used.
std::unique_ptr<vst3_host_core::HostedPlugin> open_comp() {
  const fs::path bundle = "/usr/lib/vst3/ZamCompX2.vst3";
  auto module = vst3_host_core::open_bundle_module(bundle);
  if (!module) return nullptr;
  auto classes = vst3_host_core::inspect_factory((*module)->module->factory, bundle.string(),
                                                 (*module)->module->path, std::nullopt);
  if (!classes || classes->empty()) return nullptr;
  vst3_host_core::InstanceConfig config;
  // Must be no smaller than the block size that main passes to process_stereo.
  config.max_block = 64;
  auto plugin = vst3_host_core::HostedPlugin::create(*module, classes->front(), config);
  return plugin ? *std::move(plugin) : nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Has to come before any other work: the probe children are this same executable, and without
  // the early return a child would start the benchmark itself.
  if (auto code = vst3_host_core::serve_probe_mode(args)) return *code;

  auto bundles = zam_bundles();
  if (bundles.empty() || !fs::exists(kArdourScanner)) {
    std::printf("zam-plugins or ardour missing; nothing to compare\n");
    return 0;
  }
  std::printf("threads: %u probe workers (one child per bundle), ardour scanner 1 process\n",
              kScanThreads);
  scratch_dir::ScratchDir home("host-bench");
  double best_ours = 1e9, best_ardour = 1e9;
  std::size_t classes = 0, failures = 0;
  // Times are the best of three rounds, while the class and failure counts are those of the last
  // round.
  for (int round = 0; round < 3; ++round) {
    best_ours = std::min(best_ours, our_scan(bundles, classes, failures));
    best_ardour = std::min(best_ardour, ardour_scan(bundles, home.path()));
  }
  std::printf("scan of %zu bundles: ours %.3f s (%zu classes, %zu failures), ardour %.3f s\n",
              bundles.size(), best_ours, classes, failures, best_ardour);

  auto plugin = open_comp();
  if (!plugin) {
    std::printf("ZamCompX2 could not be hosted\n");
  } else {
    // The frame count must be a multiple of the block: 480000 / 64 is exactly 7500, so the loops
    // below need no short last block.
    const std::size_t frames = 480000, block = 64;
    std::vector<float> left(frames), right(frames);
    for (std::size_t i = 0; i < frames; ++i)
      left[i] = right[i] = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 *
                                                              static_cast<double>(i) / 48000.0));
    std::vector<float> l = left, r = right;
    // Direct: the same instance's process method with our own prepared records.
    namespace v = vst3_abi;
    std::vector<float> in_l(block), in_r(block), out_l(block), out_r(block);
    float* in_ptrs[2] = {in_l.data(), in_r.data()};
    float* out_ptrs[2] = {out_l.data(), out_r.data()};
    // The bus records keep pointers to the arrays above, so one set of block buffers serves every
    // direct call.
    v::AudioBusBuffers in_bus{}, out_bus{};
    in_bus.numChannels = out_bus.numChannels = 2;
    in_bus.channelBuffers32 = in_ptrs;
    out_bus.channelBuffers32 = out_ptrs;
    void* proc = plugin->processor();
    // Looked up once, outside the timed loops. The plugin must outlive both the pointer and the
    // table.
    const auto& table = v::table_of<v::IAudioProcessorVtbl>(proc);
    double best_hosted = 1e9, best_direct = 1e9;
    for (int round = 0; round < 5; ++round) {
      auto start = Clock::now();
      for (std::size_t at = 0; at < frames; at += block)
        (void)plugin->process_stereo(std::span(l).subspan(at, block), std::span(r).subspan(at, block));
      best_hosted = std::min(best_hosted, seconds_since(start));
      start = Clock::now();
      for (std::size_t at = 0; at < frames; at += block) {
        // The copies in and out are inside the timed span, so the direct figure includes moving
        // the samples as well as the process call.
        std::copy_n(left.data() + at, block, in_l.data());
        std::copy_n(right.data() + at, block, in_r.data());
        // Zeroed for each block, so fields not set here stay null or zero.
        v::ProcessData data{};
        data.numSamples = static_cast<std::int32_t>(block);
        data.numInputs = data.numOutputs = 1;
        data.inputs = &in_bus;
        data.outputs = &out_bus;
        table.process(proc, &data);
        std::copy_n(out_l.data(), block, l.data() + at);
        std::copy_n(out_r.data(), block, r.data() + at);
      }
      best_direct = std::min(best_direct, seconds_since(start));
    }
    std::printf("threads: 1 (processing)\n");
    std::printf("ZamCompX2 10 s stereo in 64-frame blocks: hosted %.4f s, direct %.4f s\n",
                best_hosted, best_direct);
    // Hosted over direct: 0.06 s against 0.05 s prints 1.200, a fifth more time through the host.
    std::printf("hosting overhead vs direct process: %.3f\n", best_hosted / best_direct);
  }
  // Ardour's time is on top, so above 1 means our scan is faster: 3.0 s against 1.5 s prints 2.00.
  // It is printed even when the plugin could not be hosted.
  std::printf("scan speed ratio vs ardour: %.2f\n", best_ardour / best_ours);
  return 0;
}
