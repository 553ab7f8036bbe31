# A second start goes straight to the menu (no intro). Alt+N opens the new
# game and Return starts the first level: its prologue (Return cuts it short
# after its first fade) and its movie "l1pr", copied out of cutscene.gor
# (Return again closes the level's hints). Ctrl+keypad minus loses it: without a saved game the defeat starts the level
# again. Ctrl+keypad plus wins it: the level leads on, so its epilogue waits
# for its buttons, where Return (its OK) goes to the campaign's second
# level. There the rear guard catches up (the announcer's line on the
# console), and Ctrl+keypad plus wins: the level is the campaign's last, so
# the campaign's epilogue plays and ends in the menu, where Alt+Q quits.
e2e_start
e2e_wait_log "Loading Patch Files Succeeded"
e2e_keys "alt+n"
e2e_keys_until_log "Return" 'Starting mesh "demo level"...'
e2e_keys_until_log "Return ctrl+KP_Subtract" 'Starting mesh "demo level"...' 2
e2e_keys_until_log "Return ctrl+KP_Add" 'Starting mesh "demo level two"...'
e2e_keys_until_log "Return" "console: New units received."
e2e_keys_until_log "ctrl+KP_Add" "Showing the campaign's epilogue..."
e2e_keys_until_log "alt+q" "Closing Vael."
e2e_expect_exit 0
e2e_expect_log_in_order "Loading Patch Files Succeeded" 'Starting mesh "demo level"...' 'Starting mesh "demo level"...' \
  'Starting mesh "demo level two"...' "console: New units received." "Showing the campaign's epilogue..." "Closing Vael."
e2e_expect_stub_calls "ffplay -h" "ffplay -fs -autoexit -exitonkeydown -exitonmousedown .*/cutscenes/l1pr\.smk"
