# A fourth start: the film of the game played in the last scenario. Alt+F
# opens the film manager on it and Return plays it; once its commands run,
# Escape opens the quit dialog, whose End Game (item 1 of 'qudi', 360 x 270,
# centred: [78, 20, 102, 170]) ends the film. The manager then opens again
# by itself (Return in the menu alone starts nothing), where Return plays
# the film once more. After that Escape closes the manager and Alt+Q quits.
end_game_x=$(((1024 - 360) / 2 + 95)) end_game_y=$(((768 - 270) / 2 + 90))
e2e_start
e2e_wait_log "Loading Patch Files Succeeded"
e2e_keys "alt+f"
for film in 1 2; do
  commands="$(e2e_log_count "command ")"
  e2e_keys_until_log "Return" 'Replaying film "Last Replay" ...' "$film"
  e2e_wait_log 'Starting mesh "demo level"...' "$film"
  e2e_wait_log "command " $((commands + 1))
  e2e_until_log "Quitting replay..." "$film" e2e_mouse key Escape mousemove --window %1 "$end_game_x" "$end_game_y" click 1
done
e2e_keys_until_log "Escape alt+q" "Closing Vael."
e2e_expect_exit 0
e2e_expect_log_in_order "Loading Patch Files Succeeded" 'Replaying film "Last Replay" ...' "command " "Quitting replay..." \
  'Replaying film "Last Replay" ...' "command " "Quitting replay..." "Closing Vael."
e2e_expect_no_stub_called
