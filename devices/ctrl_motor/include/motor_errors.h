#pragma once

// Error codes the stand-in motor classes return (0 is success everywhere).
namespace motor_error {
constexpr int kNoDriver = -19;     // the class has no bus driver in this build
constexpr int kOffline = -5;       // the motor does not answer
constexpr int kBadArgument = -22;  // null result pointer or non-finite command
}  // namespace motor_error
