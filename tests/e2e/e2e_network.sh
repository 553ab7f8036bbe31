# Helpers of the network scenarios (sourced by a scenario after e2e_lib.sh):
# several programs on the one display, each in a game folder of its own
# ($E2E_WORK/NAME, the program copied into it), each window raised and
# focused before it is given keys or clicks. Every dialog logs where it opens
# ("LogDialogs"), so a click names a dialog's item by its bounds in the dialog
# tag ([top, left, bottom, right]) and waits for that dialog first.

declare -A NET_PID
# The dialog each machine last waited for, and where it opened.
declare -A NET_DIALOG_TAG NET_DIALOG_LEFT NET_DIALOG_TOP

net_fail() {
  local name
  for name in "${!NET_PID[@]}"; do
    [ -f "$E2E_WORK/$name/vael_log.txt" ] && cp "$E2E_WORK/$name/vael_log.txt" "$E2E_OUT/$E2E_SCENARIO-$name.log"
    e2e_show_tail "$E2E_OUT/$E2E_SCENARIO-$name.out"
    e2e_show_tail "$E2E_OUT/$E2E_SCENARIO-$name.log"
  done
  # The screen as it was, where a grabber is installed (for whoever debugs).
  command -v ffmpeg >/dev/null && ffmpeg -loglevel error -y -f x11grab -video_size 1024x768 -i "$DISPLAY" -frames:v 1 \
    "$E2E_OUT/$E2E_SCENARIO-failure.png" 2>/dev/null || true
  echo "e2e [$E2E_SCENARIO]: $*" >&2
  exit 1
}

net_stop_all() {
  local name
  for name in "${!NET_PID[@]}"; do
    if kill -0 "${NET_PID[$name]}" 2>/dev/null; then
      kill -9 "${NET_PID[$name]}" 2>/dev/null || true
      wait "${NET_PID[$name]}" 2>/dev/null || true
    fi
  done
}

# A game folder NAME beside the runner's, with the same tags and plugins.
net_prepare() {
  local name="$1" folder="$E2E_WORK/$1"
  rm -rf "$folder"
  mkdir -p "$folder/preferences"
  cp -r "$E2E_GAME/tags" "$E2E_GAME/plugins" "$folder/"
  cp "$E2E_GAME/vael" "$folder/vael"
  printf '[Debug]\nLogCommands = 1\nLogDialogs = 1\n' > "$folder/preferences/poweruser.txt"
}

net_log() { echo "$E2E_WORK/$1/vael_log.txt"; }

net_log_count() {
  local count
  count="$(grep -cF -- "$2" "$(net_log "$1")" 2>/dev/null)" || true
  echo "${count:-0}"
}

# Starts NAME's program; returns once its window exists.
net_start() {
  local name="$1" i
  ( cd "$E2E_WORK/$name" && PATH="$E2E_WORK/stubs:$PATH" LIBGL_ALWAYS_SOFTWARE=1 LP_NUM_THREADS=0 VAEL_NO_MESSAGE_BOX=1 \
      SDL_AUDIODRIVER=dummy ALSOFT_DRIVERS=null exec ./vael >"$E2E_OUT/$E2E_SCENARIO-$name.out" 2>&1 ) &
  NET_PID[$name]=$!
  for i in $(seq 1 600); do
    [ -n "$(net_window "$name")" ] && return 0
    kill -0 "${NET_PID[$name]}" 2>/dev/null || net_fail "$name ended before its window opened"
    sleep 0.05
  done
  net_fail "$name: no window within 30 s"
}

# NAME's window (found again: a mode switch replaces it).
net_window() {
  xdotool search --all --pid "${NET_PID[$1]}" --name '^Vael II' 2>/dev/null | head -1
}

# Raises NAME's window over the others and gives it the keyboard.
net_focus() {
  local name="$1" window i
  for i in $(seq 1 100); do
    window="$(net_window "$name")"
    if [ -n "$window" ]; then
      xdotool windowraise "$window" windowfocus "$window" >/dev/null 2>&1 || true
      [ "$(xdotool getwindowfocus 2>/dev/null)" = "$window" ] && return 0
    fi
    sleep 0.05
  done
  net_fail "$name's window never took the focus"
}

# Waits until NAME's log holds TEXT at least COUNT times (default 1), within SECONDS (default 60).
net_wait_log() {
  local name="$1" text="$2" count="${3:-1}" seconds="${4:-60}" i
  for i in $(seq 1 $((seconds * 20))); do
    [ "$(net_log_count "$name" "$text")" -ge "$count" ] && return 0
    kill -0 "${NET_PID[$name]}" 2>/dev/null || break
    sleep 0.05
  done
  [ "$(net_log_count "$name" "$text")" -ge "$count" ] || net_fail "$name's log never said \"$text\" ($count times)"
}

# Waits for the COUNT-th opening of dialog TAG in NAME (default 1), within
# SECONDS (default 60), and keeps where it opened for NAME's clicks (window
# pixels; also in NET_DIALOG_X, NET_DIALOG_Y). The line comes once the dialog
# takes input.
net_wait_dialog() {
  local name="$1" tag="$2" count="${3:-1}" seconds="${4:-60}" line
  net_wait_log "$name" "dialog '$tag' at " "$count" "$seconds"
  line="$(grep -F -- "dialog '$tag' at " "$(net_log "$name")" | sed -n "${count}p")"
  line="${line##* at }"
  NET_DIALOG_X="${line%%,*}"
  line="${line#*,}"
  NET_DIALOG_Y="${line%% *}"
  NET_DIALOG_TAG[$name]="$tag"
  NET_DIALOG_LEFT[$name]="$NET_DIALOG_X"
  NET_DIALOG_TOP[$name]="$NET_DIALOG_Y"
}

# A press of the left button at screen pixel X Y, with key HELD (if any)
# down: the program samples the buttons once a frame, so the button stays
# down longer than a slow frame.
net_press() {
  local x="$1" y="$2" held="${3:-}"
  xdotool mousemove "$x" "$y" >/dev/null
  [ -z "$held" ] || xdotool keydown "$held" >/dev/null
  xdotool mousedown 1 sleep 0.3 mouseup 1 >/dev/null
  [ -z "$held" ] || xdotool keyup "$held" >/dev/null
}

# Clicks the middle of an item of the dialog last waited for in NAME, given
# its bounds in the dialog tag: TOP LEFT BOTTOM RIGHT. Extra xdotool key names
# (e.g. ctrl) are held during the click. Once: nothing says it arrived.
net_click_once() {
  local name="$1" top="$2" left="$3" bottom="$4" right="$5" held="${6:-}" X Y WIDTH HEIGHT SCREEN WINDOW
  net_focus "$name"
  eval "$(xdotool getwindowgeometry --shell "$(net_window "$name")")"
  local x=$((X + NET_DIALOG_LEFT[$name] + (left + right) / 2)) y=$((Y + NET_DIALOG_TOP[$name] + (top + bottom) / 2))
  net_press "$x" "$y" "$held"
}

# The dialogs NAME has opened so far (their lines come once each takes input).
net_dialogs_opened() {
  local count
  count="$(grep -cE -- "^dialog '.+' at -?[0-9]+,-?[0-9]+ " "$(net_log "$1")" 2>/dev/null)" || true
  echo "${count:-0}"
}

# As net_click_once, then waits up to 3 s until the dialog logs that one of
# its controls took the press; a click the program never saw (its input was
# busy, or the item was not enabled yet) is sent again, twice at most, unless
# another dialog has opened meanwhile. It never fails by itself: the caller's
# next wait says what did not happen. Keys typed after it reach a field
# clicked this way.
net_click() {
  local name="$1" tag="${NET_DIALOG_TAG[$1]}" presses opened i j
  presses="$(net_log_count "$name" "dialog '$tag' press ")"
  opened="$(net_dialogs_opened "$name")"
  for i in 1 2 3; do
    net_click_once "$@"
    for j in $(seq 1 60); do
      [ "$(net_log_count "$name" "dialog '$tag' press ")" -gt "$presses" ] && return 0
      [ "$(net_dialogs_opened "$name")" -gt "$opened" ] && return 0
      kill -0 "${NET_PID[$name]}" 2>/dev/null || return 0
      sleep 0.05
    done
  done
  return 0
}

# The screenshot NAME of MACHINE (e2e_screenshot): its F13 (given to its
# window), its game folder's screenshot.
net_screenshot() {
  local machine="$1" name="$2"
  net_focus "$machine"
  ( E2E_GAME="$E2E_WORK/$machine"
    e2e_keys() { net_keys "$machine" "$@"; }
    e2e_screenshot "$name" ) || net_fail "no screenshot $name of $machine"
}

# Clicks a window pixel X Y of NAME (over the map, not a dialog).
net_click_window() {
  local name="$1" at_x="$2" at_y="$3" held="${4:-}" X Y WIDTH HEIGHT SCREEN WINDOW
  net_focus "$name"
  eval "$(xdotool getwindowgeometry --shell "$(net_window "$name")")"
  net_press $((X + at_x)) $((Y + at_y)) "$held"
}

net_keys() {
  local name="$1"
  shift
  net_focus "$name"
  xdotool key --delay 60 "$@" >/dev/null
}

net_type() {
  net_focus "$1"
  xdotool type --delay 120 -- "$2" >/dev/null
}

# Clicks an item (as net_click) again every two seconds until NAME's log
# holds TEXT: for a button that is enabled only once the other machine's
# news has arrived.
net_click_until_log() {
  local name="$1" text="$2" i j
  shift 2
  for i in $(seq 1 30); do
    net_click_once "$name" "$@"
    for j in $(seq 1 40); do
      [ "$(net_log_count "$name" "$text")" -ge 1 ] && return 0
      sleep 0.05
    done
  done
  net_fail "clicks in $name never led to \"$text\""
}

# Waits until something listens on TCP PORT of this machine (a host that
# took the port typed for it), within 10 s.
net_wait_listening() {
  local port="$1" i
  for i in $(seq 1 200); do
    [ -n "$(ss -Htln "sport = :$port" 2>/dev/null)" ] && return 0
    sleep 0.05
  done
  net_fail "nothing listens on port $port (listening: $(ss -Htln 2>/dev/null | awk '{print $4}' | tr '\n' ' '))"
}

# Waits for NAME's program to end with STATUS (default 0).
net_expect_exit() {
  local name="$1" expected="${2:-0}"
  e2e_wait_for_exit "${NET_PID[$name]}" || net_fail "$name did not end"
  cp "$(net_log "$name")" "$E2E_OUT/$E2E_SCENARIO-$name.log"
  [ "$E2E_STATUS" -eq "$expected" ] || net_fail "$name: exit status $E2E_STATUS, expected $expected"
}

# The "command" lines of every named machine are the same.
net_expect_equal_commands() {
  local first="$1" name
  shift
  grep '^command ' "$(net_log "$first")" > "$E2E_WORK/commands-$first"
  [ -s "$E2E_WORK/commands-$first" ] || net_fail "$first executed no command"
  for name in "$@"; do
    grep '^command ' "$(net_log "$name")" > "$E2E_WORK/commands-$name"
    diff -q "$E2E_WORK/commands-$first" "$E2E_WORK/commands-$name" >/dev/null ||
      net_fail "the commands of $first and $name differ: $(diff "$E2E_WORK/commands-$first" "$E2E_WORK/commands-$name" | head -5 | tr '\n' ';')"
  done
}

net_expect_in_sync() {
  local name
  for name in "$@"; do
    [ "$(net_log_count "$name" "OUT OF SYNC")" -eq 0 ] || net_fail "$name went out of sync"
  done
}

# Every named machine recorded a film ("Last Replay"), the same as the first's
# (the tag tool's film --diff, its report in $E2E_OUT/$E2E_SCENARIO-films.txt).
net_expect_equal_films() {
  local name film first=""
  for name in "$@"; do
    film="$(find "$E2E_WORK/$name" -type f -name 'Last Replay*' | head -1)"
    [ -n "$film" ] || net_fail "$name recorded no film"
    if [ -z "$first" ]; then
      first="$film"
      continue
    fi
    "$(dirname "$E2E_OUT")/tools/tagtool" film --diff "$first" "$film" >"$E2E_OUT/$E2E_SCENARIO-films.txt" 2>&1 ||
      net_fail "the films differ: $(head -3 "$E2E_OUT/$E2E_SCENARIO-films.txt" | tr '\n' ';')"
  done
}

# Alt+G in NAME's menu, then the local network in 'nesp' and OK; returns once
# 'Inet' is open. A key sent before the menu takes keys is lost: sent again
# until the dialog opens.
net_choose_local_network() {
  local name="$1" i j
  for i in $(seq 1 15); do
    net_keys "$name" alt+g
    for j in $(seq 1 40); do
      [ "$(net_log_count "$name" "dialog 'nesp' at ")" -ge 1 ] && break 2
      sleep 0.05
    done
  done
  net_wait_dialog "$name" nesp
  net_click "$name" 16 378 60 450
  net_click "$name" 360 400 384 504
  net_wait_dialog "$name" Inet
}

# In NAME's 'Inet': join the game at 127.0.0.1:PORT by address; returns once
# the pregame 'ne#1' is open.
net_join_by_address() {
  local name="$1" port="$2"
  net_click "$name" 244 16 264 40
  net_click "$name" 272 16 292 300
  net_type "$name" "127.0.0.1:$port"
  net_click "$name" 320 400 344 504
  net_wait_dialog "$name" "ne#1"
}

# As net_click_until_log, with the left Shift held down from before the first
# click until NAME's log holds TEXT: the program asks for the Shift key when it
# handles the click, a frame or more after the button went up.
net_click_shifted_until_log() {
  local status=0
  net_focus "$1"
  xdotool keydown shift >/dev/null
  ( net_click_until_log "$@" ) || status=$?
  xdotool keyup shift >/dev/null
  [ "$status" -eq 0 ] || exit "$status"
}

# The "command" lines of NAME's log before its COUNT-th endgame screen.
net_commands_of_game() {
  awk -v count="$2" '/^dialog .endi. at / { if (++seen == count) exit } /^command / { print }' "$(net_log "$1")"
}

# The first player, not among SKIP (player indexes, space-separated), whose
# attack (verb 5) NAME's log holds; nothing when there is none.
net_attacker() {
  local skip=" ${2:-} " player
  for player in $(sed -n 's/^command [0-9]* 5 \([0-9]*\)$/\1/p' "$(net_log "$1")" | sort -un); do
    case "$skip" in *" $player "*) ;; *) echo "$player"; return 0 ;; esac
  done
}

# NAME's map view takes Return (every unit on screen) and a Ctrl-click at
# window pixel 512 300 (an attack on the ground there) until its log holds an
# attack of a player not among SKIP: that player is NAME's own, kept in
# NET_ATTACKER. The view opens over the player's own army; keys sent before
# the map's first frame select nothing, so they are sent again.
net_order_attack() {
  local name="$1" skip="${2:-}" i j
  net_wait_log "$name" "OpenGL: initialized"
  for i in $(seq 1 10); do
    net_keys "$name" Return
    net_click_window "$name" 512 300 ctrl
    for j in $(seq 1 40); do
      NET_ATTACKER="$(net_attacker "$name" "$skip")"
      [ -n "$NET_ATTACKER" ] && return 0
      sleep 0.05
    done
  done
  net_fail "$name's Return and Ctrl-click never ordered an attack"
}

# In the pregame 'ne#1' of both: GUEST Ready, HOST's Start (clicked until
# the mesh starts: it is enabled once the guest's readiness has arrived);
# in the map each orders an attack (net_order_attack), the host first, and
# each log comes to hold the other's attack too.
net_ready_start_and_attack() {
  local host="$1" guest="$2" first i
  net_click "$guest" 440 408 464 512
  net_click_until_log "$host" 'Starting mesh "Demo Game"...' 440 520 464 624
  net_wait_log "$guest" 'Starting mesh "Demo Game"...'
  net_order_attack "$host"
  first="$NET_ATTACKER"
  net_order_attack "$guest" "$first"
  for i in $(seq 1 200); do
    [ "$(net_attacker "$host" "$first")" = "$NET_ATTACKER" ] && [ "$(net_attacker "$guest" "$NET_ATTACKER")" = "$first" ] && return 0
    sleep 0.05
  done
  net_fail "the attacks of players $first ($host) and $NET_ATTACKER ($guest) are not in both logs"
}
