# The online lobby from the menu: the game's lobby address ('inms' 11) names
# the fixture lobby on a free port of 127.0.0.1 (the tags rebuilt with it,
# put back afterwards). Alt+G opens the protocol choice, which starts on the
# lobby with the system's user name as the login; the password typed, Return
# logs in. Once the lobby dialog has asked for the room's lists, Escape
# leaves the lobby (logged out) and Alt+Q quits from the menu.
lobby_work="$E2E_WORK/lobby"
mkdir -p "$lobby_work"
tagtool="$(dirname "$E2E_OUT")/tools/tagtool"
[ -x "$tagtool" ] || e2e_fail "no tag tool at $tagtool"
cp "$E2E_GAME/tags/medium install" "$lobby_work/medium install.kept"

# The fixture lobby, its input held open (it stops when its input ends).
mkfifo "$lobby_work/control"
exec 7<>"$lobby_work/control"
# The login the game takes from the system: the user's name, "player" without one.
guest="$(id -un 2>/dev/null || echo player)"
python3 "$E2E_TOP/tests/lobby/fake_lobby.py" --motd "" --room normal --timeout 300 --user "$guest:pw:7" \
  <"$lobby_work/control" >"$E2E_OUT/$E2E_SCENARIO.lobby" 2>"$E2E_OUT/$E2E_SCENARIO.lobby.err" &
lobby_pid=$!
stop_lobby() {
  echo quit >&7 2>/dev/null || true
  wait "$lobby_pid" 2>/dev/null || true
  cp "$lobby_work/medium install.kept" "$E2E_GAME/tags/medium install"
}
trap stop_lobby EXIT
lobby_records() { grep -cF -- "$1" "$E2E_OUT/$E2E_SCENARIO.lobby" 2>/dev/null || true; }
for i in $(seq 1 200); do
  [ "$(lobby_records '"listening"')" -ge 1 ] && break
  kill -0 "$lobby_pid" 2>/dev/null || e2e_fail "the fixture lobby ended: $(cat "$E2E_OUT/$E2E_SCENARIO.lobby.err")"
  sleep 0.05
done
port="$(grep -m1 '"listening"' "$E2E_OUT/$E2E_SCENARIO.lobby" | python3 -c 'import json, sys; print(json.load(sys.stdin)["port"])')"

# The demo tags again, with the fixture's address for the lobby.
cp -r "$E2E_TOP/data/demo" "$lobby_work/demo"
python3 - "$lobby_work/demo/tags/lobby/strings.json" "127.0.0.1:$port" <<'PY'
import sys
path, address = sys.argv[1], sys.argv[2]
text = open(path).read()
assert "\\rlocalhost\\r" in text
open(path, "w").write(text.replace("\\rlocalhost\\r", "\\r" + address + "\\r", 1))
PY
"$tagtool" build "$lobby_work/demo/tags/medium install.json" "$E2E_GAME/tags/medium install" >"$lobby_work/tagtool.log" 2>&1 ||
  e2e_fail "the tags with the lobby's address were not built: $(cat "$lobby_work/tagtool.log")"

e2e_start
e2e_wait_log "Loading Patch Files Succeeded"
# Return (past the title) and Alt+G open the protocol choice once the menu
# takes keys; its focused password field may catch the G, so it is erased
# before the password is typed; Return logs in. Again (Return first closes a
# refusal's message) until the lobby has taken the login.
for attempt in $(seq 1 10); do
  e2e_keys Return alt+g
  for i in $(seq 1 30); do sleep 0.05; done
  e2e_keys BackSpace BackSpace p w Return
  for i in $(seq 1 60); do
    [ "$(lobby_records '"good": true')" -ge 1 ] && break 2
    sleep 0.05
  done
done
[ "$(lobby_records '"good": true')" -ge 1 ] || e2e_fail "the lobby never took the login"
for i in $(seq 1 400); do
  [ "$(lobby_records '"type": 110')" -ge 1 ] && break
  sleep 0.05
done
[ "$(lobby_records '"type": 110')" -ge 1 ] || e2e_fail "the lobby dialog never asked for the room's lists"
e2e_keys_until_log "Escape" "Disconnecting from metaserver."
e2e_keys_until_log "alt+q" "Closing Vael."
e2e_expect_exit 0
e2e_expect_log_in_order "Establishing connection with metaserver at 127.0.0.1:$port" "Connected." "Disconnecting from metaserver." "Closing Vael."
e2e_expect_no_stub_called
