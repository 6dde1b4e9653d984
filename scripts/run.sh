#!/usr/bin/env bash
# Installs what is missing, builds, starts the local stand-in server with a demo account,
# and opens the share panel on a sample PDF against it. Stops the server when the panel
# closes.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --parallel "$(nproc)"

work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

build/devserver/quorvelle-devserver --port 0 --demo >"$work/server.out" &
server_pid=$!
for _ in $(seq 100); do
  [ "$(wc -l <"$work/server.out")" -ge 3 ] && break
  sleep 0.1
done
url=$(sed -n 's/^listening on //p' "$work/server.out")
[ -n "$url" ] || { echo "The stand-in server did not start." >&2; exit 1; }
echo "Stand-in server: $url"
sed -n 's/^demo account: /Demo e-mail:    /p; s/^demo password: /Demo password:  /p' "$work/server.out"

cp tests/data/sample.pdf "$work/Contrat de prestation.pdf"
status=0
QUORVELLE_API="$url" build/bin/QuorvelleShare "$work/Contrat de prestation.pdf" || status=$?
if [ "$status" -eq 0 ]; then
  echo "Protected: the link is on the clipboard."
else
  echo "Cancelled."
fi
