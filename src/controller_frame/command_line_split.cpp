/*
 * Separates every parameter-file option and its value from the other arguments, keeping the
 * program name first among the arguments handed to ROS 2.
 */
#include "command_line_split.h"

#include <cstring>

namespace {
constexpr const char* kParaFileOption = "--robot-para-file";
}

std::string CommandLineSplit::robotParaFile() const {
  // option_list holds each option name followed by its value, so index 1 is the first occurrence's
  // value.
  return option_list.size() >= 2 ? option_list[1] : std::string();
}

CommandLineSplit splitCommandLine(int argc, const char* const* argv) {
  CommandLineSplit split;
  // Without a program name both lists stay empty.
  if (argc < 1 || argv == nullptr) return split;
  split.ros_arguments.emplace_back(argv[0] != nullptr ? argv[0] : "");
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i] != nullptr ? argv[i] : "";
    if (std::strcmp(arg, kParaFileOption) == 0 && i + 1 < argc) {
      split.option_list.emplace_back(arg);
      split.option_list.emplace_back(argv[i + 1] != nullptr ? argv[i + 1] : "");
      ++i;  // the value is taken whatever it looks like
      continue;
    }
    split.ros_arguments.emplace_back(arg);
  }
  return split;
}
