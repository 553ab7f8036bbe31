# The online lobby from the menu: the game's lobby address ('inms' 11) names
# the fixture lobby on a free port of 127.0.0.1 (the tags rebuilt with it,
# put back afterwards). Alt+G opens the protocol choice, which starts on the
# lobby with the system's user name as the login; the password typed, Return
# logs in. Once the lobby dialog has asked for the room's lists, Escape
# leaves the lobby (logged out) and Alt+Q quits from the menu.
# shellcheck source=../e2e_lobby.sh
. "$E2E_TOP/tests/e2e/e2e_lobby.sh"
# The login the game takes from the system: the user's name, "player" without one.
guest="$(id -un 2>/dev/null || echo player)"
lobby_start --motd "" --room normal --timeout 300 --user "$guest:pw:7"
port="$LOBBY_PORT"
cp "$E2E_GAME/tags/medium install" "$LOBBY_WORK/medium install.kept"
stop_lobby() {
  lobby_stop
  cp "$LOBBY_WORK/medium install.kept" "$E2E_GAME/tags/medium install"
}
trap stop_lobby EXIT
lobby_build_tags "$E2E_GAME/tags/medium install"

e2e_start
e2e_wait_log "Loading Patch Files Succeeded"
# Return (past the title) and Alt+G open the protocol choice once the menu
# takes keys; the password typed into its focused password field, Return logs
# in. Again (Return first closes a refusal's message, BackSpace erases a
# password typed before the dialog took keys) until the lobby has taken the login.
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
# The lobby dialog asks for the room's lists.
lobby_wait_record '"type": 110' 1 20
e2e_keys_until_log "Escape" "Disconnecting from metaserver."
e2e_keys_until_log "alt+q" "Closing Vael."
e2e_expect_exit 0
e2e_expect_log_in_order "Establishing connection with metaserver at 127.0.0.1:$port" "Connected." "Disconnecting from metaserver." "Closing Vael."
e2e_expect_no_stub_called
