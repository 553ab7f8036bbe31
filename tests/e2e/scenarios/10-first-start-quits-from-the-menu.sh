# The first start: the intro movie plays (the player is probed once for its
# options), then the main menu, where Alt+Q quits.
e2e_start
e2e_wait_log "Loading Patch Files Succeeded"
e2e_keys_until_log "alt+q" "Closing Vael."
e2e_expect_exit 0
e2e_expect_log_in_order "Scanning for software devices..." "Loading Patch Files Succeeded" "Closing Vael."
e2e_expect_stub_calls "ffplay -h" "ffplay -fs -autoexit -exitonkeydown -exitonmousedown .*/cutscenes/prologue\.mpg"
