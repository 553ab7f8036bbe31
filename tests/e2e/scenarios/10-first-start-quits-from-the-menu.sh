# The first start: the intro (no movie here) passes to the main menu, Alt+Q quits.
e2e_start
e2e_wait_log "Loading Patch Files Succeeded"
e2e_keys_until_log "alt+q" "Closing Vael."
e2e_expect_exit 0
e2e_expect_log_in_order "Scanning for software devices..." "Loading Patch Files Succeeded" "Unable to find cutscene 'prologue.smk'" "Closing Vael."
e2e_expect_no_stub_called
