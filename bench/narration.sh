#!/usr/bin/env bash
# The sound through a real server, measured in full: the narrated clip of
# tests/e2e/narration_e2e.sh through a private PulseAudio server, the Linux
# player and the Windows one under Wine, each on a quiet machine and with
# two busy processes (and under Wine first in a fresh prefix). Prints per
# run: voiced chunks found, lag spread (silence inserted or sound dropped
# moves the lag), start to first sound, the picture's offset from the
# sound the device had played at the first and the last present, steal
# time, and the player's own count of samples written. Fails only when the
# player did not hand every sample to the device once; the recording is
# reported, since a busy host can spoil it whatever the player does.
#
# usage: bench/narration.sh KMOV LINUX_TIMED_TEMPLATE [WINDOWS_TIMED_TEMPLATE]
#   e.g. bench/narration.sh build/native/tools/kmov build/native/app/kmovsp_timed \
#            build/windows/app/kmovsp_timed.exe
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kmov=${1:?usage: $0 KMOV LINUX_TIMED_TEMPLATE [WINDOWS_TIMED_TEMPLATE]}
status=0
KMOV_NARRATION_BENCH=1 bash "$root/tests/e2e/narration_e2e.sh" linux "$kmov" "${2:?}" || status=1
if [[ -n ${3:-} ]]; then
    KMOV_NARRATION_BENCH=1 bash "$root/tests/e2e/narration_e2e.sh" wine "$kmov" "$3" || status=1
fi
exit $status
