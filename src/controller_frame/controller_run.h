#pragma once

#include <functional>
#include <iosfwd>

// Exit statuses of a controller whose set-up or run ended in an exception.
namespace controller_exit {
constexpr int kSetupFailed = 1;
constexpr int kRunFailed = 3;
}  // namespace controller_exit

// Runs set_up, then run, on the calling thread. An exception ends the phase it came from with
// a line on err that names that phase ("controller set-up failed: " or "controller run failed: "
// and the exception's text); run is not started after a failed set-up. Returns 0 or the phase's
// exit status.
int runControllerPhases(const std::function<void()>& set_up, const std::function<void()>& run,
                        std::ostream& err);
