#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once plainly, once with
# AddressSanitizer and UndefinedBehaviorSanitizer. Tests that need a display, a session
# bus or a Secret Service get them here: Xvfb, a private D-Bus session and an unlocked
# gnome-keyring started for this run only.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/install-deps.sh

jobs=$(nproc)

run_suite() {
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" --parallel "$jobs"
  xvfb-run -a -s "-screen 0 1280x1024x24" \
    dbus-run-session -- bash "$root/scripts/with-keyring.sh" \
    ctest --test-dir "$dir" --output-on-failure --parallel "$jobs"
}

echo "== build and test =="
run_suite "$root/build"

echo "== build and test with AddressSanitizer and UndefinedBehaviorSanitizer =="
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite "$root/build-sanitize" -DQUORVELLE_SANITIZE=ON -DQUORVELLE_BUILD_BENCH=OFF
