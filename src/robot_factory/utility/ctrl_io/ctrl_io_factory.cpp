/*
 * Turns one tool device's YAML map into a device object. The type word is lowercased first, so
 * "Gripper" and "GRIPPER" both pick the servo gripper, and any word other than gripper or lifter
 * yields an empty pointer.
 */
#include "ctrl_io/ctrl_io_factory.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "logger.h"
#include "servo_gripper.h"
#include "updown_lifter.h"

namespace {

// An absent key and an explicit null both count as holding no value.
bool holdsValue(const YAML::Node& node) { return node.IsDefined() && !node.IsNull(); }

std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

std::shared_ptr<CtrlIoInterface> CtrlIoAllocate(YAML::Node ctrl_io_init_para) {
  if (!holdsValue(ctrl_io_init_para)) return nullptr;
  if (!holdsValue(ctrl_io_init_para["type"])) return nullptr;
  const std::string type = lowerCase(ctrl_io_init_para["type"].as<std::string>());
  LOG_INFO("Allocate CtrlIO: {}\r\n", type);
  if (type == "gripper") return std::make_shared<ServoGripper>(ctrl_io_init_para);
  if (type == "lifter") return std::make_shared<UpdownLifter>(ctrl_io_init_para);
  return nullptr;
}
