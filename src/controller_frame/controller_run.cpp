/*
 * Runs the controller's set-up and run phases in order, turning an exception from either into an
 * error line and that phase's exit status.
 */
#include "controller_run.h"

#include <exception>
#include <ostream>

namespace {

// Runs one phase; false (with a line naming the phase) when it threw.
bool runPhase(const std::function<void()>& phase, const char* failure_text, std::ostream& err) {
  try {
    phase();
    return true;
  } catch (const std::exception& e) {
    err << failure_text << e.what() << std::endl;
  } catch (...) {
    // A thrown non-standard value has no text of its own, so a fixed text stands in.
    err << failure_text << "unknown exception" << std::endl;
  }
  // Reached only after one of the catches, so both report failure.
  return false;
}

}  // namespace

int runControllerPhases(const std::function<void()>& set_up, const std::function<void()>& run,
                        std::ostream& err) {
  if (!runPhase(set_up, "controller set-up failed: ", err)) return controller_exit::kSetupFailed;
  if (!runPhase(run, "controller run failed: ", err)) return controller_exit::kRunFailed;
  return 0;
}
