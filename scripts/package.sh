#!/usr/bin/env bash
# Builds the Debian packages into build/packages/: quillet (the program, its manual page and
# documentation) and, where the window module is built, quillet-window (the module, the desktop
# entry and the icon). The package tests check them with lintian (ctest -L package).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target quillet_packaged
rm -rf build/packages
cpack --config build/CPackConfig.cmake -B "$PWD/build/packages"
rm -rf build/packages/_CPack_Packages
ls -l build/packages/*.deb
