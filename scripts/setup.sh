#!/usr/bin/env bash
# Installs every Debian package the project needs, and only those that are missing.
# Safe to run again: when nothing is missing it changes nothing and never touches the network.
set -euo pipefail

packages=(
  # build and test
  cmake g++ ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  # libraries of the program, and of its OAuth module (HTTPS and JSON)
  qt6-base-dev libsodium-dev libssl-dev libidn2-dev libcurl4-openssl-dev nlohmann-json3-dev
  # integration tests: a real SMTP server, TLS material, a virtual display and a look at its windows,
  # and the tests' own X client (a window manager's close request, the window's first map)
  python3 python3-aiosmtpd openssl xvfb xauth x11-utils libxcb1-dev
  # a network namespace of the tests' own, for a server outside the loopback range
  iproute2
  # fuzzing: clang with libFuzzer and the sanitizer runtimes
  clang libclang-rt-14-dev
  # benchmarks: the yardstick a whole send is measured against
  msmtp
  # the manual page's checks, the icon's sizes, the Debian packages and their check
  groff-base man-db librsvg2-bin dpkg-dev file lintian
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "setup: installing ${missing[*]}" >&2
sudo=()
if [[ $(id -u) -ne 0 ]]; then
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
