#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the development server need.
# Quiet and quick when everything is already there.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config make python3
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  googletest libgtest-dev libbenchmark-dev
  wine64 wine xvfb xauth xdotool xclip
  libgtk-4-dev libwebkitgtk-6.0-dev libcurl4-openssl-dev libssl-dev
  # The fuzz targets: clang 14 with its libFuzzer and sanitizer runtimes, and the second JSON
  # parser that the JSON target compares ours with (used nowhere else).
  clang-14 libclang-rt-14-dev nlohmann-json3-dev
  # The end-to-end tests (X11 through ctypes) and the development server's test certificates.
  libx11-6 openssl
  # The update's loopback tests (signed test programs) and its benchmark; the release test
  # serves a release with the operator's guide's nginx block.
  osslsigncode curl time nginx
  # The transfer benchmark counts the system calls of a chunk.
  strace
  # System keys under real desktops: two window managers of different focus behaviour (xfwm4
  # keeps its settings behind a session bus), a Wayland compositor with its headless backend
  # and a typing tool for it, and xprop to see a window manager start.
  openbox xfwm4 dbus-daemon sway wtype x11-utils
  # Real screen lockers as people run them (slock comes with suckless-tools).
  suckless-tools xscreensaver i3lock xsecurelock
  # Window managers under which GDK follows the focus on its own terms (awesome never counts a
  # window as focused) and a tiling one.
  awesome i3-wm
  # GNOME Shell headless for its lock screen, gjs for the small D-Bus helpers of that test
  # (tests/support/gnome), gdbus and gsettings.
  gnome-shell gjs libglib2.0-bin
  # The key order test and benchmark load the machine for a bounded time.
  stress-ng
  # A real desktop notification server (and its dunstctl) for the page-request test.
  dunst
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
# Another installation may hold the package lock for a while: wait for it.
$sudo apt-get -o DPkg::Lock::Timeout=900 update -qq
$sudo apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
