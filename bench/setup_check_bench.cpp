// The set-up check every make target runs first, on this machine with nothing missing:
// `make setup` in the source tree (one dpkg-query over the package list, then the fetched
// artefacts' files), next to asking dpkg-query about each listed package in turn, as the
// set-up did before. Wall time of the child processes; their CPU time beside it. Needs a
// machine the set-up has completed on: it says so and stops otherwise.
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Timed {
  double wall = 0.0;  // median, s
  double cpu = 0.0;   // user + system of the children, median, s
};

double children_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs `command` through the shell and returns its standard output; false when it failed.
bool run(const std::string& command, std::string& output) {
  output.clear();
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  std::array<char, 4096> buffer{};
  std::size_t n = 0;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
  const int status = pclose(pipe);
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Timed median_of(const std::string& command, int runs) {
  std::vector<double> wall;
  std::vector<double> cpu;
  std::string output;
  for (int i = 0; i < runs; ++i) {
    const double c0 = children_cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    run(command, output);
    wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    cpu.push_back(children_cpu_seconds() - c0);
  }
  std::sort(wall.begin(), wall.end());
  std::sort(cpu.begin(), cpu.end());
  return {wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

}  // namespace

int main() {
  const std::string root = MERROW_SOURCE_ROOT;
  const std::string setup = "make -s -C '" + root + "' setup 2>&1";
  std::string output;
  // Warm-up, and the proof that nothing is missing: the check alone says only that it is done.
  if (!run(setup, output) || output != "setup: done\n") {
    std::printf("set-up check: the set-up did not complete with nothing to do; run `make setup` first:\n%s",
                output.c_str());
    return 1;
  }
  const Timed check = median_of(setup, 7);
  // The former check: one dpkg-query per listed package.
  const std::string per_package =
      "sed -e 's/#.*//' -e 's/[[:space:]]*$//' '" + root + "/scripts/debian-packages.txt' | grep -v '^$' | "
      "while read -r p; do dpkg-query -W -f='${Status}' \"$p\" >/dev/null 2>&1; done";
  const Timed reference = median_of(per_package, 3);
  std::printf("set-up check with nothing missing, s: %.2f (CPU %.2f); one dpkg-query per package: %.2f (CPU %.2f); "
              "ratio %.3f\n",
              check.wall, check.cpu, reference.wall, reference.cpu, check.wall / reference.wall);
  return 0;
}
