# Two machines play a network game on 127.0.0.1, each program in a game
# folder of its own: both choose the local network, the host creates a game
# and sets a one-minute time limit in the game options, the guest joins it by
# address, a chat line goes each way, the guest is ready and the host starts.
# Each selects its army by Return and orders an attack by a Ctrl-click; at
# the minute both show the endgame screen, leave it and quit. Both executed
# the same commands, recorded the same film and never went out of sync.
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
# Ready, the host's Start; in the map each selects its army and orders an
# attack.
net_click guest 404 16 424 380
net_type guest "Greetings from the guest"
net_keys guest Return
net_wait_dialog host "ne#1"
net_click host 404 16 424 380
net_type host "Welcome, guest"
net_keys host Return
net_ready_start_and_attack host guest

# The minute runs out: the endgame screen on both (the host's kept as a
# screenshot), Leave, then Alt+Q in the menu.
for machine in host guest; do net_wait_dialog "$machine" endi 1 180; done
net_screenshot host network_endgame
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

net_expect_equal_commands host guest
net_expect_in_sync host guest
net_expect_equal_films host guest
e2e_expect_no_stub_called
