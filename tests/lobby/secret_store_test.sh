#!/usr/bin/env bash
# The saved lobby password in a real Secret Service: a private session bus,
# a temporary HOME and a keyring unlocked by a test password. Stores,
# replaces and removes by host and user through the game's code, reads back
# with secret-tool, and looks for the passwords in the folder and the log.
# Without a bus the game stores nothing and says so once.
set -euo pipefail
probe="$1"
work="$(mktemp -d)"
script="$(mktemp -d)" # the session's script names the passwords: kept apart
trap 'rm -rf "$work" "$script"' EXIT
mkdir -m 700 "$work/run"
cd "$work"
export HOME="$work" XDG_RUNTIME_DIR="$work/run"

cat > "$script/session.sh" <<'SESSION'
set -euo pipefail
probe="$1"
eval "$(printf 'keyring-test-unlock' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
fail() { echo "FAILED: $*"; exit 1; }
printf 'Pw-one-1\n' | "$probe" store a.test ann || fail "store"
printf 'Pw-bob-2\n' | "$probe" store a.test bob || fail "second user"
printf 'Pw-two-3\n' | "$probe" store b.test ann || fail "second host"
printf 'Pw-new-4\n' | "$probe" store a.test ann || fail "replace"
[ "$(secret-tool lookup host a.test user ann)" = "Pw-new-4" ] || fail "replaced value"
[ "$(secret-tool lookup host a.test user bob)" = "Pw-bob-2" ] || fail "second user value"
[ "$("$probe" lookup b.test ann)" = "Pw-two-3" ] || fail "second host value"
"$probe" remove a.test ann || fail "remove"
if secret-tool lookup host a.test user ann >/dev/null 2>&1; then fail "removed value still there"; fi
if "$probe" lookup a.test ann >/dev/null; then fail "lookup after remove"; fi
[ "$(secret-tool lookup host a.test user bob)" = "Pw-bob-2" ] || fail "other user kept"
SESSION
dbus-run-session -- bash "$script/session.sh" "$probe" 2> "$script/bus.err" || { cat "$script/bus.err"; exit 1; }

# No bus at all: nothing stored, said once.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"
if printf 'Pw-nobus-5\n' | "$probe" store a.test ann; then echo "FAILED: stored without a bus"; exit 1; fi
grep -q "the lobby password is not saved: no credential store" vael_log.txt || { echo "FAILED: no line"; exit 1; }

# The passwords are nowhere in the folder (the keyring files are encrypted).
for secret in Pw-one-1 Pw-bob-2 Pw-two-3 Pw-new-4 Pw-nobus-5; do
  if grep -rqa -- "$secret" "$work"; then echo "FAILED: $secret found in the folder"; exit 1; fi
done
echo "1 passed, 0 failed"
