# A second start goes straight to the menu (no intro). Alt+N opens the new
# game and Return starts the first level: its prologue (Return cuts it short
# after its first fade) and its movie "l1pr", copied out of cutscene.gor
# (Return again closes the level's hints). Ctrl+keypad minus loses it: without a saved game the defeat starts the level
# again. Ctrl+keypad plus wins it: the level is the campaign's last, so the
# victory ends in the menu, where Alt+Q quits.
e2e_start
e2e_wait_log "Loading Patch Files Succeeded"
e2e_keys "alt+n"
e2e_keys_until_log "Return" 'Starting mesh "demo level"...'
e2e_keys_until_log "Return ctrl+KP_Subtract" 'Starting mesh "demo level"...' 2
e2e_keys_until_log "Return ctrl+KP_Add alt+q" "Closing Vael."
e2e_expect_exit 0
e2e_expect_log_in_order "Loading Patch Files Succeeded" 'Starting mesh "demo level"...' 'Starting mesh "demo level"...' "Closing Vael."
e2e_expect_stub_calls "ffplay -h" "ffplay -fs -autoexit -exitonkeydown -exitonmousedown .*/cutscenes/l1pr\.smk"
