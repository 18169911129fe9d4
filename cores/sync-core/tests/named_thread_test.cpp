/*
 * Checks that naming a thread sets two names: the one the system keeps, cut to 15 bytes, and the
 * full one held by the process. Names are read on the named thread itself and compared after it
 * has been joined.
 */
#include "sync-core/named_thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <thread>

namespace sync_core {
namespace {

struct SeenNames {
  std::string os;
  std::string full;
};

SeenNames names_of_this_thread() {
  // Room for 15 bytes and the terminator, the most Linux keeps for a thread name.
  char os[16] = {};
  pthread_getname_np(pthread_self(), os, sizeof os);
  return {os, std::string(current_thread_name())};
}

TEST(NamedThreadTest, TheOsKeepsFifteenBytesAndTheProcessTheWholeName) {
  const struct {
    const char* name;
    const char* os;
  } cases[] = {
      {"audio callback", "audio callback"},
      {"exactly 15 byte", "exactly 15 byte"},
      {"sixteen bytes ok", "sixteen bytes o"},
      {"desktop-path-opener", "desktop-path-op"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(os_thread_name(c.name), c.os);
    SeenNames seen;
    // The join must come before the checks, as the thread writes seen through a reference.
    spawn_named_thread(c.name, [&] { seen = names_of_this_thread(); }).join();
    EXPECT_EQ(seen.os, c.os);
    EXPECT_EQ(seen.full, c.name);
  }
  EXPECT_EQ(os_thread_name(""), "");
}

TEST(NamedThreadTest, RenamingReplacesBothNamesAndOtherThreadsKeepTheirOwn) {
  SeenNames first;
  SeenNames second;
  SeenNames unnamed;
  std::thread([&] {
    set_current_thread_name("first worker name");
    first = names_of_this_thread();
    set_current_thread_name("second");
    second = names_of_this_thread();
  }).join();
  // A fresh thread starts without a name, whatever the previous one was called.
  std::thread([&] { unnamed.full = std::string(current_thread_name()); }).join();
  EXPECT_EQ(first.os, "first worker na");
  EXPECT_EQ(first.full, "first worker name");
  EXPECT_EQ(second.os, "second");
  EXPECT_EQ(second.full, "second");
  EXPECT_EQ(unnamed.full, "");
}

}  // namespace
}  // namespace sync_core
