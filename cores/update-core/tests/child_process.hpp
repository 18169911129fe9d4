// The test binary started again in a child mode: UPDATE_CORE_TEST_CHILD names the mode and
// the arguments follow on the command line. A static initializer runs the mode and exits
// before GoogleTest starts (see child_modes.cpp).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace update_core::test {

struct Child {
  pid_t pid = -1;
  int to_child = -1;    // the child's standard input; closing it tells a waiting child to end
  int from_child = -1;  // the child's standard output

  // Reads one byte from the child's output; false at the end.
  bool read_byte(char& c) const;
  // Closes the pipes and waits; the exit status (-1 when it did not exit normally).
  int wait();
};

Child spawn_child(const std::string& mode, const std::vector<std::string>& args);

}  // namespace update_core::test
