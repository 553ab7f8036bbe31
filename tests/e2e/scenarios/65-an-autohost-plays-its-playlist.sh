# An autohost on 127.0.0.1 plays its playlist by itself (a one-minute game
# and a ten-second one, tests/e2e/fixtures/autohost.json): created with the
# left Shift held, it starts the playlist's first game from the playlist
# dialog; two players join by address and are ready for good (Shift on
# Ready). The autohost counts down and starts the first game, restarts 30
# seconds after its end and starts the second game by itself, the players
# seeing its sayings, and after the second the playlist wraps to the first
# again. The three machines executed the same commands in the first two
# games, recorded the same film of the first and never went out of sync. The
# run ends once the third game has begun.
# shellcheck source=../e2e_network.sh
. "$E2E_TOP/tests/e2e/e2e_network.sh"
trap net_stop_all EXIT

port=$((20000 + RANDOM % 20000))
players=(first second)
: > "$E2E_WORK/stub_calls"
for machine in autohost "${players[@]}"; do net_prepare "$machine"; done
"$build/tools/tagtool" build "$E2E_TOP/tests/e2e/fixtures/autohost.json" "$E2E_WORK/autohost/preferences/autohost" \
  >"$E2E_OUT/$E2E_SCENARIO-playlist.txt" 2>&1 || net_fail "the playlist was not built: $(head -3 "$E2E_OUT/$E2E_SCENARIO-playlist.txt")"
for machine in autohost "${players[@]}"; do
  net_start "$machine"
  net_wait_log "$machine" "Loading Patch Files Succeeded"
done

# The autohost: "Host a game" on its port, Create with the left Shift held
# (the playlist opens), then Start: the playlist's first game.
net_choose_local_network autohost
net_click autohost 20 200 40 400
net_click autohost 208 316 228 400
net_keys autohost End BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace
net_type autohost "$port"
net_click_shifted_until_log autohost "dialog 'srsw' at " 320 400 344 504
net_wait_dialog autohost srsw
net_click_until_log autohost "dialog 'ne#1' at " 220 200 244 300
net_wait_dialog autohost "ne#1"
net_wait_listening "$port"

# The players join by address and press Ready with Shift: ready for every game.
for machine in "${players[@]}"; do
  net_choose_local_network "$machine"
  net_join_by_address "$machine" "$port"
  net_click_shifted_until_log "$machine" "Ready Status is Persistent." 440 408 464 512
done

# The countdown, then the first game on every machine.
for text in "Game will begin in 20 seconds..." "Game will begin in 10 seconds..." "Game will begin in 5 seconds..." "Starting game..."; do
  for machine in "${players[@]}"; do net_wait_log "$machine" "chat 'Autohost': $text" 1 60; done
done
for machine in autohost "${players[@]}"; do
  net_wait_log "$machine" 'Starting mesh "Demo Game"...'
  grep -q "^game 'First Autohosted'$" "$(net_log "$machine")" || net_fail "$machine's first game is not the playlist's first"
done

# At the minute the endgame screen everywhere; 30 seconds later the autohost
# restarts, changes to the playlist's next game and counts down again.
for machine in autohost "${players[@]}"; do net_wait_dialog "$machine" endi 1 180; done
# The first game's films, before the second game records over them.
net_expect_equal_films autohost "${players[@]}"
for machine in "${players[@]}"; do net_wait_log "$machine" "chat 'Autohost': Game will restart in 30 seconds." 1 20; done
for machine in autohost "${players[@]}"; do net_wait_dialog "$machine" "ne#1" 2 60; done
for machine in "${players[@]}"; do
  net_wait_log "$machine" "chat 'Autohost': New game settings set." 1 30
  net_wait_log "$machine" "game 'Second Autohosted'" 1 30
  net_wait_log "$machine" "chat 'Autohost': Game will begin in 20 seconds..." 2 30
done
for machine in autohost "${players[@]}"; do net_wait_log "$machine" 'Starting mesh "Demo Game"...' 2 60; done

# The second game's ten seconds, the restart, and the playlist's wrap: the
# first game a second time.
for machine in autohost "${players[@]}"; do net_wait_dialog "$machine" endi 2 90; done
for machine in "${players[@]}"; do net_wait_log "$machine" "chat 'Autohost': Game will restart in 30 seconds." 2 20; done
for machine in autohost "${players[@]}"; do net_wait_dialog "$machine" "ne#1" 3 60; done
for machine in "${players[@]}"; do
  net_wait_log "$machine" "chat 'Autohost': New game settings set." 2 30
  net_wait_log "$machine" "chat 'Autohost': Game will begin in 20 seconds..." 3 30
done
for machine in autohost "${players[@]}"; do
  net_wait_log "$machine" 'Starting mesh "Demo Game"...' 3 60
  # The game each start played: the pregame's last "game" line before it.
  played="$(awk '/^game '\''/ { game = substr($0, 6) } /Starting mesh "/ { printf "%s ", game }' "$(net_log "$machine")")"
  [ "$played" = "'First Autohosted' 'Second Autohosted' 'First Autohosted' " ] || net_fail "$machine played $played"
done

# The first two games alike everywhere: the same commands, one of a player
# among them (each sends its formation as the game begins), never out of sync.
for machine in autohost "${players[@]}"; do
  net_commands_of_game "$machine" 2 > "$E2E_WORK/games-$machine"
  [ -s "$E2E_WORK/games-$machine" ] || net_fail "$machine executed no command in the first two games"
  diff -q "$E2E_WORK/games-autohost" "$E2E_WORK/games-$machine" >/dev/null ||
    net_fail "the first two games' commands of the autohost and $machine differ"
done
grep -qE '^command [0-9]+ [0-9]+ [0-9]+$' "$E2E_WORK/games-autohost" || net_fail "no command of a player in the first two games"
net_expect_in_sync autohost "${players[@]}"
for machine in autohost "${players[@]}"; do cp "$(net_log "$machine")" "$E2E_OUT/$E2E_SCENARIO-$machine.log"; done
e2e_expect_no_stub_called
