# Two machines play a network game on 127.0.0.1, each program in a game
# folder of its own: both choose the local network, the host creates a game
# and sets a one-minute time limit in the game options, the guest joins it by
# address, a chat line goes each way, the guest is ready and the host starts.
# Both order their units to attack; at the minute both show the endgame
# screen, leave it and quit. Both executed the same commands, recorded the
# same film and never went out of sync.
# shellcheck source=../e2e_network.sh
. "$E2E_TOP/tests/e2e/e2e_network.sh"
trap net_stop_all EXIT

port=$((20000 + RANDOM % 20000))
: > "$E2E_WORK/stub_calls"
for machine in host guest; do
  net_prepare "$machine"
  net_start "$machine"
  net_wait_log "$machine" "Loading Patch Files Succeeded"
done

# The host: "Host a game" on its port, Create, then Game options: the time
# limit down to its minimum (Shift on the arrow's lower half), one minute.
net_choose_local_network host
net_click host 20 200 40 400
net_click host 208 316 228 400
net_keys host End BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace
net_type host "$port"
net_click host 320 400 344 504
net_wait_dialog host "ne#1"
net_wait_listening "$port"
net_click host 440 272 464 392
net_wait_dialog host nepd
net_click host 186 550 196 570 shift
net_click host 424 508 448 604

# The guest joins by address.
net_choose_local_network guest
net_join_by_address guest "$port"

# A chat line each way (typed into the chat line, sent by Return), the guest
# Ready, the host's Start (enabled once the guest's readiness has arrived).
net_click guest 404 16 424 380
net_type guest "Greetings from the guest"
net_keys guest Return
net_wait_dialog host "ne#1"
net_click host 404 16 424 380
net_type host "Welcome, guest"
net_keys host Return
net_click guest 440 408 464 512
net_click_until_log host 'Starting mesh "Demo Game"...' 440 520 464 624
net_wait_log guest 'Starting mesh "Demo Game"...'

# In the map: Return selects every unit, Ctrl and a click attacks the ground
# ahead of them.
for machine in host guest; do
  net_wait_log "$machine" "OpenGL: initialized"
  net_keys "$machine" Return
  net_click_window "$machine" 512 300 ctrl
done

# The minute runs out: the endgame screen on both, Leave, then Alt+Q in the menu.
for machine in host guest; do net_wait_dialog "$machine" endi 1 180; done
# Leave (the guest may go back to the menu by itself once the host has left).
leave_endgame() {
  local machine="$1" i j
  for i in 1 2 3; do
    [ "$(net_log_count "$machine" "dialog 'imm6' at ")" -ge 2 ] && return 0
    net_click_once "$machine" 424 124 448 224
    for j in $(seq 1 200); do
      [ "$(net_log_count "$machine" "dialog 'imm6' at ")" -ge 2 ] && return 0
      sleep 0.05
    done
  done
  net_fail "$machine never left the endgame screen for the menu"
}
for machine in host guest; do
  leave_endgame "$machine"
  for i in $(seq 1 15); do
    net_keys "$machine" alt+q
    [ "$(net_log_count "$machine" "Closing Vael.")" -ge 1 ] && break
    for j in $(seq 1 40); do
      kill -0 "${NET_PID[$machine]}" 2>/dev/null || break 2
      sleep 0.05
    done
  done
  net_expect_exit "$machine" 0
done

for machine in host guest; do
  grep -qE '^command [0-9]+ [0-9]+ [01]$' "$(net_log "$machine")" || net_fail "no command of a player in $machine's log"
done
net_expect_equal_commands host guest
net_expect_in_sync host guest
films=()
for machine in host guest; do
  film="$(find "$E2E_WORK/$machine" -type f -name 'Last Replay*' | head -1)"
  [ -n "$film" ] || net_fail "$machine recorded no film"
  films+=("$film")
done
"$build/tools/tagtool" film --diff "${films[0]}" "${films[1]}" >"$E2E_OUT/$E2E_SCENARIO-films.txt" 2>&1 ||
  net_fail "the films differ: $(head -3 "$E2E_OUT/$E2E_SCENARIO-films.txt" | tr '\n' ';')"
e2e_expect_no_stub_called
