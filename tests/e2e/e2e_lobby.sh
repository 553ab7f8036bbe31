# Helpers of the lobby scenarios (sourced after e2e_lib.sh): the fixture lobby
# of tests/lobby/fake_lobby.py on free ports of 127.0.0.1, its records (one
# JSON line per event, every packet it received with its fields) kept in
# $E2E_OUT/$E2E_SCENARIO.lobby, and the demo tags rebuilt so that the game's
# lobby address ('inms' 11) names it.

LOBBY_PID=""

# Starts the fixture with these options (its --user accounts, --room kinds...);
# returns once it listens, its service's port in LOBBY_PORT. Its input is held
# open on descriptor 7 (it stops when its input ends).
lobby_start() {
  LOBBY_WORK="$E2E_WORK/lobby-$E2E_SCENARIO"
  LOBBY_RECORDS="$E2E_OUT/$E2E_SCENARIO.lobby"
  mkdir -p "$LOBBY_WORK"
  mkfifo "$LOBBY_WORK/control"
  exec 7<>"$LOBBY_WORK/control"
  python3 "$E2E_TOP/tests/lobby/fake_lobby.py" "$@" <"$LOBBY_WORK/control" >"$LOBBY_RECORDS" 2>"$LOBBY_RECORDS.err" &
  LOBBY_PID=$!
  local i
  for i in $(seq 1 200); do
    [ "$(lobby_records '"listening"')" -ge 1 ] && break
    kill -0 "$LOBBY_PID" 2>/dev/null || e2e_fail "the fixture lobby ended: $(cat "$LOBBY_RECORDS.err")"
    sleep 0.05
  done
  LOBBY_PORT="$(grep -m1 '"listening"' "$LOBBY_RECORDS" | python3 -c 'import json, sys; print(json.load(sys.stdin)["port"])')"
}

lobby_stop() {
  [ -n "$LOBBY_PID" ] || return 0
  echo quit >&7 2>/dev/null || true
  wait "$LOBBY_PID" 2>/dev/null || true
  LOBBY_PID=""
}

# The number of the fixture's records holding TEXT (fixed text).
lobby_records() {
  grep -cF -- "$1" "$LOBBY_RECORDS" 2>/dev/null || true
}

# Waits until the fixture's records hold TEXT at least COUNT times (default 1), within SECONDS (default 60).
lobby_wait_record() {
  local text="$1" count="${2:-1}" seconds="${3:-60}" i
  for i in $(seq 1 $((seconds * 20))); do
    [ "$(lobby_records "$text")" -ge "$count" ] && return 0
    sleep 0.05
  done
  "${LOBBY_FAIL:-e2e_fail}" "the fixture lobby never recorded \"$text\" ($count times)"
}

# Builds the demo's "medium install" into FILE with the fixture's address
# "127.0.0.1:PORT" as the lobby's.
lobby_build_tags() {
  local file="$1" tagtool
  tagtool="$(dirname "$E2E_OUT")/tools/tagtool"
  [ -x "$tagtool" ] || e2e_fail "no tag tool at $tagtool"
  rm -rf "$LOBBY_WORK/demo"
  cp -r "$E2E_TOP/data/demo" "$LOBBY_WORK/demo"
  python3 - "$LOBBY_WORK/demo/tags/lobby/strings.json" "127.0.0.1:$LOBBY_PORT" <<'PY'
import sys
path, address = sys.argv[1], sys.argv[2]
text = open(path).read()
assert "\\rlocalhost\\r" in text
open(path, "w").write(text.replace("\\rlocalhost\\r", "\\r" + address + "\\r", 1))
PY
  "$tagtool" build "$LOBBY_WORK/demo/tags/medium install.json" "$file" >"$LOBBY_WORK/tagtool.log" 2>&1 ||
    e2e_fail "the tags with the lobby's address were not built: $(cat "$LOBBY_WORK/tagtool.log")"
}

# A port of 127.0.0.1 nobody listens on right now (the kernel's choice).
lobby_free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

# Runs COMMAND... (a helper and its arguments) again every two seconds until
# NAME's log holds TEXT COUNT times: for a step that a dialog not yet taking
# input loses.
net_until_log() {
  local name="$1" text="$2" count="$3" i j
  shift 3
  for i in $(seq 1 30); do
    "$@"
    for j in $(seq 1 40); do
      [ "$(net_log_count "$name" "$text")" -ge "$count" ] && return 0
      kill -0 "${NET_PID[$name]}" 2>/dev/null || break 2
      sleep 0.05
    done
  done
  [ "$(net_log_count "$name" "$text")" -ge "$count" ] || net_fail "\"$*\" never led to \"$text\" in $name's log"
}
