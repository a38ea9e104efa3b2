#!/usr/bin/env bash
# Runs a Windows program under Wine for CTest: quiet Wine on the silent
# sound path (scripts/wine-env.sh; overrides the caller set are kept),
# carriage returns stripped from what it prints, its exit status kept. The
# prefix comes from WINEPREFIX; without it, scripts/wine-prefix.sh's shared
# one under build/.
set -o pipefail
scripts=$(cd "$(dirname "$0")" && pwd)
. "$scripts/wine-env.sh"
overrides=${WINEDLLOVERRIDES:-}
kmov_wine_env
[[ -n $overrides ]] && export WINEDLLOVERRIDES=$overrides
if [[ -z ${WINEPREFIX:-} ]]; then
    WINEPREFIX=$("$scripts/wine-prefix.sh")
    export WINEPREFIX
fi
# stderr goes through a file: a wineserver started by this call keeps the
# descriptors it inherited open, so a pipe would never see its end.
errors=$(mktemp "${TMPDIR:-/tmp}/kmov-wine-run.XXXXXX")
trap 'rm -f "$errors"' EXIT
wine "$@" 2>"$errors" | tr -d '\r'
status=${PIPESTATUS[0]}
tr -d '\r' <"$errors" >&2
exit "$status"
