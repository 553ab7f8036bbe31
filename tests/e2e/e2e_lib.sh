# Helpers of scripts/e2e's scenarios (sourced). The program runs in
# $E2E_GAME with its log $E2E_GAME/vael_log.txt; stubs of ffplay, zenity and
# xdg-open first on PATH record each call of a run in $E2E_WORK/stub_calls.
# The ffplay stub answers the program's "-h" probe with the three options
# it looks for and "plays" every movie at once (status 0); zenity and
# xdg-open fail (status 1).

E2E_PID=""
E2E_XVFB_PID=""

e2e_fail() {
  echo "e2e [$E2E_SCENARIO]: $*" >&2
  [ -f "$E2E_GAME/vael_log.txt" ] && cp "$E2E_GAME/vael_log.txt" "$E2E_OUT/$E2E_SCENARIO.log"
  e2e_show_tail "$E2E_OUT/$E2E_SCENARIO.out"
  exit 1
}

# A fresh game folder: the built tags and plugins, the program copied (it
# finds its folder by /proc/self/exe), the commands logged, and the movies:
# the intro "cutscenes/prologue.mpg" and "cutscenes/cutscene.gor" holding
# the demo level's "l1pr", both made here by ffmpeg and the tag tool.
e2e_prepare_folder() {
  local build="$1"
  E2E_GAME="$E2E_WORK/game"
  mkdir -p "$E2E_GAME/preferences" "$E2E_GAME/cutscenes" "$E2E_WORK/movies"
  cp -r "$build/game/tags" "$build/game/plugins" "$E2E_GAME/"
  cp "$build/game/vael" "$E2E_GAME/vael"
  # Every dialog logs where it opens: a scenario waits for a dialog before
  # its keys, since a key sent to the wrong screen is lost or does another thing.
  printf '[Debug]\nLogCommands = 1\nLogDialogs = 1\n' > "$E2E_GAME/preferences/poweruser.txt"
  ffmpeg -loglevel error -f lavfi -i testsrc=size=64x48:rate=25 -t 0.2 -c:v mpeg1video -y "$E2E_GAME/cutscenes/prologue.mpg" </dev/null ||
    { echo "scripts/e2e: ffmpeg could not make the intro movie" >&2; exit 2; }
  cp "$E2E_GAME/cutscenes/prologue.mpg" "$E2E_WORK/movies/l1pr.mpg"
  printf '{"movies": [{"name": "l1pr", "file": "l1pr.mpg"}]}\n' > "$E2E_WORK/movies/archive.json"
  "$build/tools/tagtool" cutscene-archive "$E2E_WORK/movies/archive.json" "$E2E_GAME/cutscenes/cutscene.gor" ||
    { echo "scripts/e2e: the tag tool could not make cutscene.gor" >&2; exit 2; }
  mkdir -p "$E2E_WORK/stubs"
  printf '#!/bin/sh\necho "ffplay $*" >> "%s/stub_calls"\n[ "$1" = "-h" ] && printf "%%s\\n" "-autoexit   exit at the end" "-exitonkeydown   exit on a key" "-exitonmousedown   exit on a click"\nexit 0\n' \
    "$E2E_WORK" > "$E2E_WORK/stubs/ffplay"
  for stub in zenity xdg-open; do
    printf '#!/bin/sh\necho "%s $*" >> "%s/stub_calls"\nexit 1\n' "$stub" "$E2E_WORK" > "$E2E_WORK/stubs/$stub"
  done
  chmod +x "$E2E_WORK/stubs/"*
  : > "$E2E_WORK/stub_calls"
}

# The last lines of FILE on standard error (the CI keeps only its output).
e2e_show_tail() {
  [ -s "$1" ] || return 0
  echo "--- the last lines of $(basename "$1"):" >&2
  tail -n 8 "$1" | cut -c1-300 >&2
}

e2e_start_display() {
  local fifo="$E2E_WORK/display"
  mkfifo "$fifo"
  # -noreset: a server left without clients (between two scenarios' programs)
  # would otherwise reset, and a program connecting meanwhile finds no display.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$fifo" >"$E2E_WORK/xvfb.log" 2>&1 &
  E2E_XVFB_PID=$!
  local number
  read -r -t 20 number <"$fifo" || { echo "scripts/e2e: Xvfb did not start" >&2; exit 2; }
  export DISPLAY=":$number"
}

# Starts the program; returns once its window exists. OpenAL plays to its
# null device: the sound manager runs (the announcer's lines reach the
# console) with nothing to hear.
e2e_start() {
  : > "$E2E_WORK/stub_calls"
  ( cd "$E2E_GAME" && PATH="$E2E_WORK/stubs:$PATH" LIBGL_ALWAYS_SOFTWARE=1 LP_NUM_THREADS=0 VAEL_NO_MESSAGE_BOX=1 \
      SDL_AUDIODRIVER=dummy ALSOFT_DRIVERS=null exec ./vael >"$E2E_OUT/$E2E_SCENARIO.out" 2>&1 ) &
  E2E_PID=$!
  # A scenario runs in a subshell: the runner stops a program a failed
  # scenario left running by this file, so that the next one can start.
  echo "$E2E_PID" > "$E2E_WORK/program.pid"
  local i
  for i in $(seq 1 600); do
    xdotool search --name '^Vael II' >/dev/null 2>&1 && return 0
    kill -0 "$E2E_PID" 2>/dev/null || e2e_fail "the program ended before its window opened"
    sleep 0.05
  done
  e2e_fail "no window within 30 s"
}

# Keys by xdotool's names, to the program's window (found again while a mode
# switch replaces it).
e2e_keys() {
  local i
  for i in $(seq 1 100); do
    xdotool search --name '^Vael II' key --delay 60 "$@" >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  e2e_fail "keys $* not sent"
}

# Mouse (or any) xdotool commands on the program's window, %1 naming it:
# e2e_mouse mousemove --window %1 512 384 click 3
e2e_mouse() {
  local i
  for i in $(seq 1 100); do
    xdotool search --name '^Vael II' "$@" >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  e2e_fail "xdotool $* failed"
}

# A log TEXT is fixed text, or an extended regular expression when it starts
# with "^" (e.g. '^command [0-9]+ 3 0$'): grep's option for it.
e2e_grep_mode() {
  if [ "${1:0:1}" = "^" ]; then printf %s -E; else printf %s -F; fi
}

# The number of log lines holding TEXT.
e2e_log_count() {
  grep -c "$(e2e_grep_mode "$1")" -- "$1" "$E2E_GAME/vael_log.txt" 2>/dev/null || true
}

# Waits until the log holds TEXT at least COUNT times (default 1), within SECONDS (default 60).
e2e_wait_log() {
  local text="$1" count="${2:-1}" seconds="${3:-60}" i
  for i in $(seq 1 $((seconds * 20))); do
    [ "$(e2e_log_count "$text")" -ge "$count" ] && return 0
    kill -0 "$E2E_PID" 2>/dev/null || break
    sleep 0.05
  done
  [ "$(e2e_log_count "$text")" -ge "$count" ] || e2e_fail "the log never said \"$text\" ($count times)"
}

# Runs COMMAND... (a helper and its arguments) again every two seconds until
# the log holds TEXT COUNT times: e2e_until_log TEXT COUNT e2e_mouse click 1
e2e_until_log() {
  local text="$1" count="$2" i j
  shift 2
  for i in $(seq 1 30); do
    "$@"
    for j in $(seq 1 40); do
      [ "$(e2e_log_count "$text")" -ge "$count" ] && return 0
      sleep 0.05
    done
  done
  e2e_fail "\"$*\" never led to \"$text\""
}

# Sends KEYS again every two seconds until the log holds TEXT COUNT times
# (a key sent before a dialog takes keys is lost).
e2e_keys_until_log() {
  # shellcheck disable=SC2086
  e2e_until_log "$2" "${3:-1}" e2e_keys $1
}

# Waits for the program to end with STATUS (default 0).
# Waits up to 60 s for the child PID to end and leaves its exit status in
# E2E_STATUS; false when it is still running.
e2e_wait_for_exit() {
  local pid="$1" i
  E2E_STATUS=0
  for i in $(seq 1 1200); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  if kill -0 "$pid" 2>/dev/null; then return 1; fi
  wait "$pid" || E2E_STATUS=$?
}

e2e_expect_exit() {
  local expected="${1:-0}"
  e2e_wait_for_exit "$E2E_PID" || e2e_fail "the program did not end"
  E2E_PID=""
  rm -f "$E2E_WORK/program.pid"
  cp "$E2E_GAME/vael_log.txt" "$E2E_OUT/$E2E_SCENARIO.log"
  [ "$E2E_STATUS" -eq "$expected" ] || e2e_fail "exit status $E2E_STATUS, expected $expected"
}

# The log holds each TEXT, in this order.
e2e_expect_log_in_order() {
  local from=1 text line
  for text in "$@"; do
    line="$(tail -n +"$from" "$E2E_GAME/vael_log.txt" | grep -n "$(e2e_grep_mode "$text")" -m1 -- "$text" | cut -d: -f1)"
    [ -n "$line" ] || e2e_fail "the log lacks \"$text\" after line $from"
    from=$((from + line))
  done
}

e2e_expect_no_stub_called() {
  [ ! -s "$E2E_WORK/stub_calls" ] || e2e_fail "stubs were called: $(tr '\n' ';' < "$E2E_WORK/stub_calls")"
}

# The run's stub calls are exactly these lines, in this order (each a
# grep pattern matched against the whole line).
e2e_expect_stub_calls() {
  local expected=$# actual
  actual="$(wc -l < "$E2E_WORK/stub_calls")"
  [ "$actual" -eq "$expected" ] || e2e_fail "$actual stub calls, expected $expected: $(tr '\n' ';' < "$E2E_WORK/stub_calls")"
  local n=1 pattern
  for pattern in "$@"; do
    sed -n "${n}p" "$E2E_WORK/stub_calls" | grep -qx -- "$pattern" ||
      e2e_fail "stub call $n is \"$(sed -n "${n}p" "$E2E_WORK/stub_calls")\", expected \"$pattern\""
    n=$((n + 1))
  done
}

# A screenshot taken by the program itself (F13 writes its view into the
# game folder's "screenshots"), kept as $E2E_OUT/NAME.bmp and compared
# loosely with tests/e2e/reference/NAME.png (with --update, the reference is
# made from it instead). A lost press is sent again every two seconds.
e2e_screenshot() {
  local name="$1" shots="$E2E_GAME/screenshots" shot="" i j
  rm -f "$shots"/*.bmp 2>/dev/null || true
  # Xvfb's keymap has no F13: a spare keycode gets it (the one xdotool maps
  # for a single press is gone again before the program looks the key up).
  # The server forgets it whenever its last client leaves, so it is mapped
  # here, while the program runs.
  xmodmap -e 'keycode 197 = F13' || e2e_fail "xmodmap could not map F13"
  for i in $(seq 1 15); do
    e2e_keys F13
    for j in $(seq 1 40); do
      shot="$(ls "$shots"/*.bmp 2>/dev/null | head -n 1)"
      # Complete once it holds every row its header announces.
      if [ -n "$shot" ] && python3 -c '
import struct, sys
data = open(sys.argv[1], "rb").read()
offset = struct.unpack_from("<I", data, 10)[0]
width, height, _, bits = struct.unpack_from("<iiHH", data, 18)
sys.exit(len(data) < offset + abs(height) * ((width * bits // 8 + 3) & ~3))' "$shot" 2>/dev/null; then
        break 2
      fi
      shot=""
      sleep 0.05
    done
  done
  [ -n "$shot" ] || e2e_fail "F13 wrote no screenshot for $name"
  mv "$shot" "$E2E_OUT/$name.bmp"
  local reference="$E2E_TOP/tests/e2e/reference/$name.png"
  if [ "${E2E_UPDATE:-0}" = 1 ]; then
    python3 "$E2E_TOP/tests/e2e/compare_screenshot.py" --update "$E2E_OUT/$name.bmp" "$reference" || e2e_fail "could not write $reference"
  elif [ -f "$reference" ]; then
    python3 "$E2E_TOP/tests/e2e/compare_screenshot.py" "$E2E_OUT/$name.bmp" "$reference" || e2e_fail "the screenshot $name differs from its reference"
  else
    e2e_fail "no reference $reference (scripts/e2e --update makes it)"
  fi
}

e2e_stop_program() {
  [ -n "$E2E_PID" ] || E2E_PID="$(cat "$E2E_WORK/program.pid" 2>/dev/null || true)"
  rm -f "$E2E_WORK/program.pid"
  if [ -n "$E2E_PID" ] && kill -0 "$E2E_PID" 2>/dev/null; then
    kill -9 "$E2E_PID" 2>/dev/null || true
    wait "$E2E_PID" 2>/dev/null || true
    # Not this shell's child when a scenario's subshell started it: wait
    # until it is gone or a zombie whose every thread has ended (its lock
    # on the game folder is free then; its main thread dies first).
    local i left
    for i in $(seq 1 600); do
      left="$(awk '/^(State|Threads):/ {printf "%s", $2}' "/proc/$E2E_PID/status" 2>/dev/null || true)"
      { [ -z "$left" ] || [ "$left" = Z1 ]; } && break
      sleep 0.05
    done
  fi
  E2E_PID=""
}

e2e_cleanup() {
  e2e_stop_program
  [ -n "$E2E_XVFB_PID" ] && kill "$E2E_XVFB_PID" 2>/dev/null || true
  rm -rf "$E2E_WORK" 2>/dev/null || { sleep 1; rm -rf "$E2E_WORK"; }
}

# Return (select all on screen), then a right click at X Y in the window.
e2e_select_all_and_right_click() {
  e2e_keys Return
  e2e_mouse mousemove --window %1 "$1" "$2" click 3
}
