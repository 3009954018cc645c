#!/usr/bin/env bash
# The main job end to end: builds the program, starts a throwaway SMTP server on 127.0.0.1,
# writes a settings file for it beside a copy of the program in a temporary folder, sends a
# short text unattended without a window, and prints the log and the message the server got.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target quillet

work=$(mktemp -d)
server_pid=
cleanup() {
  if [[ -n $server_pid ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# A real SMTP server that offers AUTH LOGIN and keeps what it accepts in $work/server.
mkdir "$work/server"
/usr/bin/python3 tests/support/smtp_server.py --folder "$work/server" \
  --user demo --password demo-password --auth-required --lifetime 120 2>"$work/server.err" &
server_pid=$!
for _ in $(seq 200); do
  [[ -s $work/server/port ]] && break
  sleep 0.1
done
if [[ ! -s $work/server/port ]]; then
  echo "demo: the SMTP server did not start" >&2
  cat "$work/server.err" >&2
  exit 1
fi
port=$(cat "$work/server/port")

cp build/src/ui/quillet "$work/quillet"
cat >"$work/quillet.Ini" <<INI
[Cfg]
Host=127.0.0.1
Port=$port
User=demo
Pass=demo-password
From=quillet@example.com
To=admin@example.com
Subj=Quillet demo
INI
chmod 600 "$work/quillet.Ini"

echo "== $work/quillet --verbose Hello from Quillet    (no display: it runs unattended; --verbose echoes its log)"
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_DATA_HOME="$work/data" \
  "$work/quillet" --verbose Hello from Quillet || status=$?
echo "== exit status $status"

# A run that could not write its log (a read-only folder, a full disk) still shows what the
# server got.
shopt -s nullglob
logs=("$work"/quillet_*.log)
shopt -u nullglob
if ((${#logs[@]} == 0)); then
  echo "== no log file was written"
fi
for log in "${logs[@]}"; do
  echo "== log file $(basename "$log")"
  cat "$log"
done

message="$work/server/messages/0001"
if [[ -d $message ]]; then
  echo "== the server received, from $(cat "$message/mail_from") to $(cat "$message/rcpt_to")" \
    "after a login as $(cat "$message/login" 2>/dev/null || echo nobody):"
  cat "$message/data"
else
  echo "== the server received no message"
fi
exit "$status"
