#!/usr/bin/env bash
# Installs what is missing, builds, starts the local stand-in server with a demo account,
# and opens the share panel on a sample PDF against it. Stops the server when the panel
# closes. The trial keeps its session apart from any real one: a temporary data folder and
# no keyring.
#
# Without a display (a server, CI), the panel opens on a virtual X display and is driven
# the way a person would: sign-in with the demo account, a recipient, "Protéger et copier
# le lien", "Terminé". Screenshots of each step are saved under build/run/.
set -euo pipefail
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
cleanup() {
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
[ -n "$url" ] || { echo "The stand-in server did not start." >&2; exit 1; }
echo "Stand-in server: $url"
echo "Demo e-mail:     $email"
echo "Demo password:   $demo_password"

pdf="$work/Contrat de prestation.pdf"
cp tests/data/sample.pdf "$pdf"
mkdir -p "$work/data" "$work/tmp"
export QUORVELLE_API="$url" XDG_DATA_HOME="$work/data" TMPDIR="$work/tmp"
export DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent"

if ! $headless; then
  status=0
  build/bin/QuorvelleShare "$pdf" || status=$?
  if [ "$status" -eq 0 ]; then
    echo "Protected: the link is on the clipboard."
  else
    echo "Cancelled."
  fi
  exit 0
fi

# Driven run on the virtual display.
shots="$root/build/run"
mkdir -p "$shots"
build/bin/QuorvelleShare "$pdf" &
share_pid=$!
window=$(timeout 30 xdotool search --sync --onlyvisible --name "Protéger avec Quorvelle" | head -n 1)
[ -n "$window" ] || { echo "The panel did not appear." >&2; exit 1; }
xdotool windowfocus --sync "$window"
sleep 1
import -window root "$shots/1-sign-in.png"
xdotool type --delay 15 "$email"
xdotool key Tab
xdotool type --delay 15 "$demo_password"
xdotool key Return
for _ in $(seq 100); do
  [ -f "$XDG_DATA_HOME/app.quorvelle.shared/session.json" ] && break
  sleep 0.2
done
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
wait "$share_pid" || true
if [ -n "$link" ]; then
  echo "Protected for Camille Martin. The link on the clipboard: $link"
else
  echo "No link was made." >&2
fi
echo "Screenshots: $shots/1-sign-in.png, 2-form.png, 3-done.png"
