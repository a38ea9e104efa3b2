#!/usr/bin/env bash
# Prints the path of a ready Wine prefix build/wine/NAME, copied from the
# template of scripts/wine-env.sh the first time it is asked for, with Wine
# drawing its own window frames (a virtual display has no window manager,
# and without one DestroyWindow stalls). Later calls reuse it.
# Usage: scripts/wine-prefix.sh [NAME]   (default: shared)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/wine-env.sh"
base="$root/build/wine"
name=${1:-shared}
mkdir -p "$base"
kmov_wine_env
(
    flock 9
    if [[ ! -f $base/$name/.kmov-ready ]]; then
        kmov_wine_prefix "$base/$name.making" || exit 1
        kmov_wine_unmanaged || true
        rm -rf "$base/$name"
        mv -T "$base/$name.making" "$base/$name"
    fi
) 9>"$base/.lock"
echo "$base/$name"
