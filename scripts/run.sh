#!/usr/bin/env bash
# Sets up, builds when needed and starts the controller on the sample parameter file with
# virtual devices. ROS 2 traffic stays on loopback unless ROS_LOCALHOST_ONLY is already set.
# Extra arguments go to the controller (for example: --ros-args -r __ns:=/arm).
#   scripts/run.sh
#   ROS_DOMAIN_ID=7 scripts/run.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"

build="${BUILD_DIR:-$root/build}"
jobs="${JOBS:-$(nproc)}"
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j "$jobs" --target tervane_arm_controller

export ROS_LOCALHOST_ONLY="${ROS_LOCALHOST_ONLY:-1}"
exec "$build/src/tervane_arm_controller" --robot-para-file "$root/config/tervane_6axis.yaml" "$@"
