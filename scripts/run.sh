#!/usr/bin/env bash
# Installs what is missing, builds, starts the local stand-in server with a demo account,
# and opens the share panel on a sample PDF against it. Stops the server when the panel
# closes. The trial keeps its session apart from any real one: a temporary data folder and
# no keyring.
#
# Without a display (a server, CI), the panel opens on a virtual X display and is driven
# the way a person would: sign-in with the demo account, a recipient, "Protéger et copier
# le lien", "Terminé". Screenshots of each step are saved under build/run/. That driven
# trial is a smoke test: it exits with status 0 only when the link was made and the panel
# ended as completed, and with a non-zero status and a message saying which step failed
# otherwise.
set -euo pipefail
# Any command that fails ends the trial with where it failed.
trap 'echo "run.sh: failed at line $LINENO: $BASH_COMMAND" >&2' ERR
cd "$(dirname "$0")/.."
root=$PWD

if [ "${1:-}" != "--inside-display" ]; then
  bash scripts/install-deps.sh
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  # Only what the trial runs: the stand-in server, the share panel and the helpers they
  # start (the server's PDF worker, the panel's PDF preview and clipboard keeper).
  # scripts/test.sh builds everything.
  cmake --build build --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target \
    quorvelle-devserver quorvelle-devserver-pdf QuorvelleShare quorvelle-pdf-preview \
    quorvelle-clipboard-keeper
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display here: the panel opens on a virtual display and is driven automatically."
    exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" --inside-display
  fi
fi
headless=false
[ "${1:-}" = "--inside-display" ] && headless=true

work=$(mktemp -d)
server_pid=
share_pid=
cleanup() {
  [ -n "$share_pid" ] && kill "$share_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# A runtime folder of the trial's own, private as the desktop's would be (Qt warns without
# one).
mkdir -m 0700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"

demo_password=$(head -c 12 /dev/urandom | base64 | tr -d '/+=')
build/devserver/quorvelle-devserver --port 0 --demo --demo-password "$demo_password" >"$work/server.out" &
server_pid=$!
for _ in $(seq 100); do
  [ "$(wc -l <"$work/server.out")" -ge 3 ] && break
  sleep 0.1
done
url=$(sed -n 's/^listening on //p' "$work/server.out")
email=$(sed -n 's/^demo account: //p' "$work/server.out")
if [ -z "$url" ]; then
  echo "The stand-in server did not start." >&2
  cat "$work/server.out" >&2
  exit 1
fi
echo "Stand-in server: $url"
echo "Demo e-mail:     $email"
echo "Demo password:   $demo_password"

pdf="$work/Contrat de prestation.pdf"
cp tests/data/sample.pdf "$pdf"
mkdir -p "$work/data" "$work/tmp"
export QUORVELLE_API="$url" XDG_DATA_HOME="$work/data" TMPDIR="$work/tmp"
export DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent"

# The panel's exit status: 0 when a link was made, 1 when the request was cancelled.
if ! $headless; then
  status=0
  build/bin/QuorvelleShare "$pdf" || status=$?
  case $status in
    0) echo "Protected: the link is on the clipboard." ;;
    1) echo "Cancelled." ;;
    *) echo "The panel ended abnormally (exit status $status)." >&2; exit 1 ;;
  esac
  exit 0
fi

# Driven run on the virtual display.
shots="$root/build/run"
mkdir -p "$shots"
rm -f "$shots"/[123]-*.png "$shots/failed.png"
# Stops the driven trial with a screenshot of where it stood and what went wrong.
fail() {
  import -window root "$shots/failed.png" 2>/dev/null || true
  echo "$1" >&2
  echo "Screenshot of the display at that moment: $shots/failed.png" >&2
  exit 1
}
build/bin/QuorvelleShare "$pdf" &
share_pid=$!
window=$(timeout 30 xdotool search --sync --onlyvisible --name "Protéger avec Quorvelle" | head -n 1 || true)
[ -n "$window" ] || fail "The panel did not appear within 30 s."
xdotool windowfocus --sync "$window"
sleep 1
import -window root "$shots/1-sign-in.png"
size_of() { xdotool getwindowgeometry "$window" | sed -n 's/^ *Geometry: //p'; }
sign_in_size=$(size_of)
xdotool type --delay 15 "$email"
xdotool key Tab
xdotool type --delay 15 "$demo_password"
xdotool key Return
session="$XDG_DATA_HOME/app.quorvelle.shared/session.json"
for _ in $(seq 100); do
  [ -f "$session" ] && break
  sleep 0.2
done
[ -f "$session" ] || fail "The sign-in with the demo account did not finish within 20 s."
# The form takes the focus as it is shown, before the panel takes the form's size.
for _ in $(seq 100); do
  [ "$(size_of)" != "$sign_in_size" ] && break
  sleep 0.2
done
[ "$(size_of)" != "$sign_in_size" ] || fail "The panel did not show the protection form after the sign-in."
sleep 1
import -window root "$shots/2-form.png"
xdotool type --delay 15 "Camille Martin"
xdotool key Return
link=
for _ in $(seq 150); do
  link=$(xclip -o -selection clipboard 2>/dev/null || true)
  case "$link" in "$url"/v/*) break ;; esac
  link=
  sleep 0.2
done
sleep 1
import -window root "$shots/3-done.png"
xdotool key Return
for _ in $(seq 150); do
  kill -0 "$share_pid" 2>/dev/null || break
  sleep 0.2
done
if kill -0 "$share_pid" 2>/dev/null; then
  fail "The panel was still open 30 s after \"Terminé\"."
fi
status=0
wait "$share_pid" || status=$?
share_pid=
echo "Screenshots: $shots/1-sign-in.png, 2-form.png, 3-done.png"
[ -n "$link" ] || fail "No link was made: the clipboard held no share link within 30 s."
[ "$status" -eq 0 ] || fail "The panel ended with exit status $status instead of completing."
echo "Protected for Camille Martin. The link on the clipboard: $link"
