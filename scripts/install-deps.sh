#!/usr/bin/env bash
# Installs the Debian 12 packages kmov needs, only those that are missing.
# Usage: scripts/install-deps.sh [build|test|bench|all]   (default: all)
set -euo pipefail

build_packages=(
    cmake make g++ pkg-config
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    libsdl2-dev libx11-dev libpng-dev
    libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev
    libimagequant-dev
    nasm libz-mingw-w64-dev dpkg-dev
)
test_packages=(
    clang-format clang libclang-rt-14-dev
    wine wine64
    xvfb xdotool x11-utils imagemagick openbox
    fonts-vlgothic xfonts-base xfonts-intl-japanese locales
    ffmpeg
    pulseaudio pulseaudio-utils espeak-ng python3-numpy
    icoutils osslsigncode openssl dpkg-dev
    emscripten chromium
)
# bench/vs_gif.sh: the GIF makers to compare with and the photographs its
# footage is made of (gifski comes from its npm package, pinned).
bench_packages=(
    gifsicle plasma-workspace-wallpapers time bc
)

case "${1:-all}" in
build) wanted=("${build_packages[@]}") ;;
test) wanted=("${build_packages[@]}" "${test_packages[@]}") ;;
bench | all) wanted=("${build_packages[@]}" "${test_packages[@]}" "${bench_packages[@]}") ;;
*)
    echo "usage: $0 [build|test|bench|all]" >&2
    exit 2
    ;;
esac

missing=()
for package in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

# The browser tests install puppeteer-core with npm. Debian's nodejs comes
# without it; a node from elsewhere usually brings its own.
if [[ ${1:-all} != build ]] && ! command -v npm >/dev/null; then
    missing+=(npm)
fi

# The libraries kmov.exe links, built for Windows from Debian's sources into
# a cache (about 5 minutes the first time, at once afterwards).
# KMOV_SKIP_WINDOWS_DEPS=1 leaves them out.
windows_deps() {
    if [[ -z ${KMOV_SKIP_WINDOWS_DEPS:-} ]]; then
        "$(dirname "$0")/windows-deps.sh" >/dev/null
    fi
}

if ((${#missing[@]} == 0)); then
    windows_deps
    exit 0
fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then
    sudo=(sudo)
fi
echo "installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
windows_deps
