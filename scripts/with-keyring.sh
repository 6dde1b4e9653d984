#!/usr/bin/env bash
# Runs a command inside the current D-Bus session with an unlocked gnome-keyring that
# offers the Secret Service. The empty password line makes the daemon create and unlock
# the login collection.
set -euo pipefail
eval "$(echo '' | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL
status=0
"$@" || status=$?
[ -n "${GNOME_KEYRING_PID:-}" ] && kill "$GNOME_KEYRING_PID" 2>/dev/null || true
exit $status
