#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once plainly, once with
# AddressSanitizer and UndefinedBehaviorSanitizer. Tests that need a display, a session
# bus or a Secret Service get them here: Xvfb, a private D-Bus session and an unlocked
# gnome-keyring started for this run only.
#
# Both passes always run, whatever the first one gave; each ends with one line saying how
# it went, and the script fails when either pass failed (to build or in a test).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/install-deps.sh

jobs=$(nproc)

# Builds and tests one pass in its own build folder; the status says which step failed.
run_suite() {
  local dir=$1; shift
  if ! cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null ||
     ! cmake --build "$dir" --parallel "$jobs"; then
    return 2
  fi
  xvfb-run -a -s "-screen 0 1280x1024x24" \
    dbus-run-session -- bash "$root/scripts/with-keyring.sh" \
    ctest --test-dir "$dir" --output-on-failure --parallel "$jobs" || return 1
}

# Runs one pass and prints its outcome; records a failure in $failed.
failed=0
summary=()
pass() {
  local name=$1; shift
  local started=$SECONDS status=0
  echo "== $name =="
  "$@" || status=$?
  local outcome
  case $status in
    0) outcome="passed" ;;
    2) outcome="FAILED to build" ;;
    *) outcome="FAILED (see the failing tests above)" ;;
  esac
  [ "$status" -eq 0 ] || failed=1
  summary+=("$name: $outcome in $((SECONDS - started)) s")
  echo "== $name: $outcome =="
}

pass "plain build and tests" run_suite "$root/build"

# The sanitizers stop the test at their first finding, with its stack.
sanitized_suite() {
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_suite "$@"
}
pass "AddressSanitizer and UndefinedBehaviorSanitizer build and tests" \
  sanitized_suite "$root/build-sanitize" -DQUORVELLE_SANITIZE=ON -DQUORVELLE_BUILD_BENCH=OFF

echo
echo "== summary =="
printf '%s\n' "${summary[@]}"
exit "$failed"
