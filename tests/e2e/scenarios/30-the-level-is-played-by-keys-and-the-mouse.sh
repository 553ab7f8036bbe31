# A third start: the menu as it shows (a screenshot), then the level played
# by keys and the mouse. Return closes the level's hints; once the camera has
# flown over the raiders' camp and back to the company, Return selects all
# the company, a right click in the middle of the window moves it (a move
# command), Space stops it (a stop command; no chat here: a solo game
# refuses the chat line), a band is drawn with the left button and Tab
# shows the overhead map. Ctrl+keypad minus loses; the defeat epilogue
# waits for its buttons, where Escape (its Quit) goes to the menu, and
# Alt+Q quits. Each of these last keys goes again until its screen shows: a
# key lost on a busy machine would leave the level running, where Escape
# pauses instead.
e2e_start
e2e_wait_log "Loading Patch Files Succeeded"
e2e_screenshot main_menu
e2e_keys "alt+n"
e2e_keys_until_log "Return" 'Starting mesh "demo level"...'
e2e_keys_until_log "Return" "### MA ["
e2e_wait_log "the camera comes back to the player:  deactivated"
# The way back is a flight of its own: until it ends the company may be
# out of view, so Return and the click go again until the company's move
# is executed (verb 3 of player 0).
e2e_until_log '^command [0-9]+ 3 0$' 1 e2e_select_all_and_right_click 512 384
e2e_screenshot level_moving
e2e_keys_until_log "space" '^command [0-9]+ 2 0$'
e2e_mouse mousemove --window %1 300 300 mousedown 1 mousemove --window %1 600 500 mouseup 1
e2e_keys Tab
e2e_keys_until_log "ctrl+KP_Subtract" "dialog 'epdi' at"
e2e_keys_until_log "Escape" "dialog 'imm6' at" 2
e2e_keys_until_log "alt+q" "Closing Vael."
e2e_expect_exit 0
e2e_expect_log_in_order "Loading Patch Files Succeeded" 'Starting mesh "demo level"...' "the camera comes back to the player" \
  '^command [0-9]+ 3 0$' '^command [0-9]+ 2 0$' "Closing Vael."
e2e_expect_stub_calls "ffplay -h" "ffplay -fs -autoexit -exitonkeydown -exitonmousedown .*/cutscenes/l1pr\.smk"
