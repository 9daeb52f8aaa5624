#pragma once

// Error codes the stand-in tool-device classes return (0 is success everywhere).
namespace ctrl_io_error {
constexpr int kNoDriver = -19;     // the class has no device driver in this build
constexpr int kBadArgument = -22;  // null result pointer
}  // namespace ctrl_io_error
