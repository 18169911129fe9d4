// The merrow executable. Nothing runs before the arguments are dispatched: no static object
// of the program starts an engine, a window or a thread.
#include <iostream>
#include <string>
#include <vector>

#include "merrow/command_line.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return merrow::run_entry(args, merrow::program_services(), std::cout, std::cerr);
}
