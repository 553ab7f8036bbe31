# Two accounts play a game arranged through the fixture lobby, each program in
# a game folder of its own (its lobby address the fixture's, its hosting port
# a free one): both log in through the protocol choice, the host creates a
# one-minute game on the default map from the lobby dialog, the guest picks
# it from the room's game list and joins; both play it out, leave the endgame
# screen for the lobby, leave the lobby and quit. The fixture recorded the
# game's players, its start, a score from each machine naming both players,
# then each machine back in the lobby; both machines executed the same
# commands, recorded the same film and never went out of sync.
# shellcheck source=../e2e_network.sh
. "$E2E_TOP/tests/e2e/e2e_network.sh"
# shellcheck source=../e2e_lobby.sh
. "$E2E_TOP/tests/e2e/e2e_lobby.sh"
trap 'net_stop_all; lobby_stop' EXIT
LOBBY_FAIL=net_fail

declare -A LOGIN=([host]=alder [guest]=birch) PASSWORD=([host]=Qa-7pLm2 [guest]=Rb-8sKn3) USER_ID=([host]=501 [guest]=502)
lobby_start --motd "" --room normal --players --timeout 600 \
  --user "${LOGIN[host]}:${PASSWORD[host]}:${USER_ID[host]}" --user "${LOGIN[guest]}:${PASSWORD[guest]}:${USER_ID[guest]}"
lobby_build_tags "$LOBBY_WORK/medium install"
: > "$E2E_WORK/stub_calls"
for machine in host guest; do
  net_prepare "$machine"
  cp "$LOBBY_WORK/medium install" "$E2E_WORK/$machine/tags/medium install"
  printf '[Net.Hosting]\nPortNumber = %s\n' "$(lobby_free_port)" >> "$E2E_WORK/$machine/preferences/poweruser.txt"
  net_start "$machine"
  net_wait_log "$machine" "Loading Patch Files Succeeded"
done

# Menu, then the protocol choice, which starts on the online lobby: the
# account's login (typed over the system's name) and password, Log In. The lobby dialog
# opens and asks for the room's lists.
log_in() {
  local machine="$1"
  net_until_log "$machine" "dialog 'nesp' at " 1 net_keys "$machine" alt+g
  net_wait_dialog "$machine" nesp
  net_click "$machine" 110 374 130 504
  net_keys "$machine" End shift+Home
  net_type "$machine" "${LOGIN[$machine]}"
  net_click "$machine" 138 374 158 504
  net_type "$machine" "${PASSWORD[$machine]}"
  # Log In is enabled once the password is in: clicked until the lobby dialog opens.
  net_until_log "$machine" "dialog 'medi' at " 1 net_click "$machine" 360 400 384 504
  net_wait_dialog "$machine" medi
}
log_in host
lobby_wait_record '"type": 110, "user": "'"${LOGIN[host]}"'"'
log_in guest
lobby_wait_record '"type": 110, "user": "'"${LOGIN[guest]}"'"'

# The host: New, then in the game parameters the time limit down to its
# minimum (Shift on the arrow's lower half), one minute; OK lists the game.
# A dialog drops what it is sent while a pressed button shows its press, so
# the steps are repeated until the next dialog opens; the Shift-click twice,
# since it may be sent before the dialog takes clicks (its repeat is harmless).
net_until_log host "dialog 'nepd' at " 1 net_click host 440 464 464 544
net_wait_dialog host nepd
one_minute_game() {
  net_click host 186 550 196 570 shift
  net_click host 186 550 196 570 shift
  net_click host 424 508 448 604
}
net_until_log host "dialog 'ne#1' at " 1 one_minute_game
net_wait_dialog host "ne#1"
lobby_wait_record '"type": 104'

# The guest: the game's row in the room's game list (the lobby as it shows
# then kept as a screenshot), then Join.
net_screenshot guest lobby_game_listed
join_listed_game() {
  net_click guest 74 296 114 624
  net_click guest 440 552 464 624
}
net_until_log guest "dialog 'ne#1' at " 1 join_listed_game
net_wait_dialog guest "ne#1"

# Both players in the host's game (a screenshot), the guest Ready, the host's
# Start; in the map each selects its army and orders an attack.
net_screenshot host lobby_pregame
net_ready_start_and_attack host guest

# The minute runs out: the endgame screen on both, Leave back to the lobby,
# Leave the lobby, then Alt+Q in the menu.
for machine in host guest; do net_wait_dialog "$machine" endi; done
for machine in host guest; do
  net_until_log "$machine" "dialog 'medi' at " 2 net_click "$machine" 424 124 448 224
  net_wait_dialog "$machine" medi 2
done
for machine in host guest; do
  net_until_log "$machine" "Disconnecting from metaserver." 1 net_click "$machine" 440 16 464 96
  net_until_log "$machine" "Closing Vael." 1 net_keys "$machine" alt+q
  net_expect_exit "$machine" 0
done

net_expect_equal_commands host guest
net_expect_in_sync host guest
net_expect_equal_films host guest
e2e_expect_no_stub_called

# What the fixture received: the game's players (both ids) and its start (60 s)
# from the host, a score from each naming both players, then each machine's
# return to the lobby: its mode, its player data and a full update.
lobby_stop
python3 - "$LOBBY_RECORDS" "${LOGIN[host]}" "${LOGIN[guest]}" "${USER_ID[host]}" "${USER_ID[guest]}" <<'PY' || net_fail "the fixture's records: $(tail -3 "$E2E_OUT/$E2E_SCENARIO.lobby.check")"
import json, sys
path, host, guest, host_id, guest_id = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
records = [json.loads(line) for line in open(path)]
received = [(r["user"], r["type"], r["fields"]) for r in records if r.get("dir") == "in" and r.get("conn", "").startswith("room")]
check = open(path + ".check", "w")
def fail(text):
    check.write(text + "\n")
    sys.exit(1)
def first(user, kind, after=-1, test=lambda fields: True):
    for index, (who, what, fields) in enumerate(received):
        if index > after and who == user and what == kind and test(fields):
            return index
    fail("no %d from %s after record %d" % (kind, user, after))
both = {host_id, guest_id}
players = first(host, 111, test=lambda f: set(f["players"]) == both)
start = first(host, 114, test=lambda f: f["seconds"] == 60)
for user in (host, guest):
    score = first(user, 112, max(players, start), lambda f: both <= set(f["player_ids"]))
    mode = first(user, 107, score)
    data = first(user, 103, mode)
    first(user, 110, data)
check.write("ok\n")
PY
