#pragma once

#include <string>
#include <vector>

// The process's command line taken apart: the parameter-file option pairs are kept for the
// controller, everything else goes to ROS 2 initialisation unchanged.
struct CommandLineSplit {
  // "--robot-para-file" and its value for every occurrence that has a value, in order.
  std::vector<std::string> option_list;
  // The program name followed by every other argument, in order.
  std::vector<std::string> ros_arguments;

  // The value of the first occurrence of the option; empty when it was not given.
  std::string robotParaFile() const;
};

// The option as the very last argument has no value and counts as an ordinary argument. The
// comparison is exact: "--robot-para-file=x" is not the option.
CommandLineSplit splitCommandLine(int argc, const char* const* argv);
