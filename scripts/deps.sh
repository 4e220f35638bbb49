#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when any is missing.
set -euo pipefail

packages=(
    cmake g++ make pkg-config
    googletest libgtest-dev libgmock-dev
    qt6-base-dev qt6-base-dev-tools libgl1-mesa-dev libxcb1-dev
    xvfb xauth
    openbox xdotool x11-utils imagemagick
    weston xwayland qt6-wayland libwayland-dev kwin-wayland mutter
    dpkg-dev file desktop-file-utils appstream groff-base librsvg2-bin lintian bash-completion
    strace bindfs
    dbus-daemon at-spi2-core python3-pyatspi
    python3-html5lib
    chromium chromium-driver
    g++-mingw-w64-x86-64-posix wine wine64 msitools wixl
)
# Tools of the benchmark and of the fuzzer, only when asked for: scripts/deps.sh bench fuzz
for group in "$@"; do
    case $group in
    bench) packages+=(time postgresql-doc-15) ;;
    fuzz) packages+=(clang libclang-rt-14-dev) ;;
    *) echo "deps.sh: unknown group: $group" >&2; exit 2 ;;
    esac
done

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
