// The work area never holds the asking thread on a display that stops answering: a stand-in
// server on a socket of its own answers the connection set-up (one screen, 1600 x 1000) and
// then reads every request without answering, as a frozen X server does.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "velt-kit/child/child_frame.hpp"

namespace velt_kit {
namespace work_area_test {

// The server's reply to a connection set-up: success, protocol 11.0, no vendor text, no
// pixmap formats, one root window of 1600 x 1000 with no depths (enough for xcb to connect).
std::array<std::uint8_t, 80> setup_reply() {
  std::array<std::uint8_t, 80> r{};
  r[0] = 1;                   // success
  r[2] = 11;                  // major version
  r[6] = 18;                  // 72 more bytes, in 4-byte units
  r[8 + 6] = 0x20;            // resource id base 0x00200000 ...
  r[8 + 8] = 0xFF;            // ... and its mask 0x001FFFFF
  r[8 + 9] = 0xFF;
  r[8 + 10] = 0x1F;
  r[8 + 18] = 0xFF;           // maximum request length 65535
  r[8 + 19] = 0xFF;
  r[8 + 20] = 1;              // one screen
  r[8 + 26] = 8;              // keycodes 8 ..
  r[8 + 27] = 255;            // .. 255
  std::uint8_t* screen = r.data() + 40;
  screen[0] = 0x01;           // root window 0x101
  screen[1] = 0x01;
  screen[20] = 1600 & 0xFF;   // width in pixels
  screen[21] = 1600 >> 8;
  screen[22] = 1000 & 0xFF;   // height in pixels
  screen[23] = 1000 >> 8;
  screen[26] = 1;             // installed colormaps, min and max
  screen[28] = 1;
  screen[38] = 24;            // root depth
  return r;
}

// Listens as display :N on the abstract socket xcb tries first (nothing on the file system),
// for the first free N from 3700; each client gets the set-up reply once its set-up
// arrives, then silence until the server stops.
class SilentServer {
 public:
  SilentServer() {
    for (int n = 3700; n < 3800 && !ok_; ++n) {
      if (listener_ >= 0) ::close(listener_);
      listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      // Appended: GCC 12's -Wrestrict misreads "x" + std::string once inlined at -O3.
      std::string name = "/tmp/.X11-unix/X";
      name += std::to_string(n);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      std::memcpy(a.sun_path + 1, name.data(), name.size());
      const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
      ok_ = listener_ >= 0 && ::bind(listener_, reinterpret_cast<const sockaddr*>(&a), length) == 0 &&
            ::listen(listener_, 8) == 0;
      if (ok_) {
        char display[16];
        std::snprintf(display, sizeof display, ":%d", n);
        display_ = display;
      }
    }
    if (ok_) thread_ = std::thread([this] { serve(); });
  }
  ~SilentServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }
  bool ok() const { return ok_; }
  const std::string& display() const { return display_; }
  // A client sent a request after its set-up was answered (and got no reply).
  bool asked_after_set_up() const { return requests_; }

 private:
  void serve() {
    std::array<int, 16> clients{};
    std::size_t count = 0;
    while (!stop_) {
      std::array<pollfd, 17> p{};
      p[0] = {listener_, POLLIN, 0};
      for (std::size_t i = 0; i < count; ++i) p[i + 1] = {clients[i], POLLIN, 0};
      if (::poll(p.data(), count + 1, 20) <= 0) continue;
      if ((p[0].revents & POLLIN) != 0 && count < clients.size()) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) clients[count++] = fd;
      }
      for (std::size_t i = 0; i < count; ++i) {
        if ((p[i + 1].revents & POLLIN) == 0) continue;
        std::array<std::uint8_t, 4096> in{};
        const ssize_t got = ::recv(clients[i], in.data(), in.size(), 0);
        // The first bytes of a client are its set-up ('l' for little-endian, protocol 11);
        // everything after is a request, read and never answered.
        if (got >= 12 && in[0] == 'l' && in[2] == 11 && !answered_[i]) {
          const auto reply = setup_reply();
          (void)::send(clients[i], reply.data(), reply.size(), MSG_NOSIGNAL);
          answered_[i] = true;
          // A set-up with its authorisation may come with the first requests behind it.
          const std::size_t setup = 12 + ((in[6] | (in[7] << 8)) + 3U) / 4U * 4U + ((in[8] | (in[9] << 8)) + 3U) / 4U * 4U;
          if (static_cast<std::size_t>(got) > setup) requests_ = true;
        } else if (got > 0 && answered_[i]) {
          requests_ = true;
        }
      }
    }
    for (std::size_t i = 0; i < count; ++i) ::close(clients[i]);
  }

  std::string display_;
  int listener_ = -1;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> requests_{false};
  std::array<bool, 16> answered_{};
  std::thread thread_;
};

TEST(WorkArea, ADisplayThatStopsAnsweringAfterItsSetUpIsNotWaitedFor) {
  SilentServer server;
  ASSERT_TRUE(server.ok());
  const char* before = std::getenv("DISPLAY");
  const std::string saved = before != nullptr ? before : "";
  ::setenv("DISPLAY", server.display().c_str(), 1);
  const auto asked = std::chrono::steady_clock::now();

  // Asked from a thread of the test's own, so a hang shows as a failure, not a stuck run.
  struct Answer {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::optional<ScreenArea> area;
  };
  const auto answer = std::make_shared<Answer>();
  std::thread([answer] {
    std::optional<ScreenArea> area = x11_work_area();
    std::lock_guard lock(answer->mutex);
    answer->area = area;
    answer->done = true;
    answer->changed.notify_all();
  }).detach();
  bool done = false;
  std::optional<ScreenArea> area;
  {
    std::unique_lock lock(answer->mutex);
    // Generous: the call bounds itself to under a second; the old one never returned.
    done = answer->changed.wait_for(lock, std::chrono::seconds(20), [&] { return answer->done; });
    area = answer->area;
  }
  if (before != nullptr) {
    ::setenv("DISPLAY", saved.c_str(), 1);
  } else {
    ::unsetenv("DISPLAY");
  }
  ASSERT_TRUE(done) << "x11_work_area() still waits on a display that stopped answering";
  std::printf("x11_work_area() on a silent display returned after %.0f ms\n",
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count());
  EXPECT_TRUE(server.asked_after_set_up()) << "the client never got past the connection set-up";
  // The set-up told the root's size; the work area it never answered for is not made up.
  if (area) {
    EXPECT_EQ(area->width, 1600U);
    EXPECT_EQ(area->height, 1000U);
  }
}

}  // namespace work_area_test
}  // namespace velt_kit
