#!/usr/bin/env bash
# The monitor's end (SIGTERM) while its remap holds the mouse, as a user
# meets it: the emulated mouse as a kernel HID device, wheel up = "Volume +"
# applied in the configurator's real window, the real monitor, every event
# node read by kernel_event_reader.
#
# An end with a button held lets go of the mouse's node only once the
# button is up: the release comes on the pass-through device, where the
# press was, and nothing of it on the mouse's own node. Notches taken
# before the end are keys, every one, also those still waiting for the
# monitor's busy GUI thread. Notches after the signal are neither taken
# nor lost: each scrolls (or, taken just before, is a key). A button that
# stays down holds the end a few seconds at most. The pass-through device
# goes before the keys device.
#
# The pass-through device is told by its path under the virtual devices
# and its phys (or its old name), never by the mouse's name, which it may
# carry.
# ktest-check-timeout: 420
set -uo pipefail
source "$MOUSE_SRC/tests/kernel/lib.sh"
ktest_user_check
ktest_modprobe evdev || true
ktest_modprobe uinput || true
unset DISPLAY WAYLAND_DISPLAY

trap 'ktest_user_end 61-monitor-end' EXIT
trap 'exit 143' TERM

# --- the log and waiting on it ---------------------------------------------------

ktest_event_log
# Events and nodes by their node (eventN): the pass-through device may
# carry the mouse's own name.
ev() { printf '^E [0-9]+ %s "[^"]*" %s$' "$1" "$2"; }
gone() { printf '^- %s "' "$1"; }
# frames NODE: what NODE delivered after the mark, "TYPE CODE VALUE" a line.
frames() {
  tail -n +"$((mark + 1))" "$evlog" | awk -v n="$1" '$1 == "E" && $3 == n { print $(NF - 2), $(NF - 1), $NF }'
}

# is_clone eventN: the monitor's pass-through device: a virtual input
# device that is not its keys device, with our phys (or, before it had one,
# our name).
is_clone() {
  local dev=/sys/class/input/$1/device name phys
  case "$(readlink -f "$dev")" in */devices/virtual/input/*) ;; *) return 1 ;; esac
  name=$(cat "$dev/name" 2>/dev/null)
  phys=$(cat "$dev/phys" 2>/dev/null)
  [ "$name" != "$KEYS" ] || return 1
  [[ "$phys" == *gaming-mouse-pass-through ]] || [ "$name" = "Gaming mouse pass-through" ]
}
# added_node REGEX-OF-NAME TEST: the first node opened after the mark whose
# name matches and for which TEST eventN holds; prints eventN.
added_node() {
  local from=$mark got n
  while got=$("$reader" wait "$evlog" "$from" 20 "^\\+ event[0-9]+ \"$1\"$"); do
    from=${got%%:*}
    n=$(sed 's/^[0-9]*:+ \(event[0-9]*\) .*/\1/' <<<"$got")
    if "$2" "$n"; then
      echo "$n"
      return 0
    fi
  done
  return 1
}
is_keys() { [ "$(cat "/sys/class/input/$1/device/name" 2>/dev/null)" = "$KEYS" ]; }
# The mouse's own node: a HID device's (uhid's lie under the virtual
# devices too, but not right under their input class).
is_mouse() {
  case "$(readlink -f "/sys/class/input/$1/device")" in */devices/virtual/input/*) return 1 ;; esac
}

# --- the mouse and its remap ------------------------------------------------------

ktest_mouse_serve
if mouse_node=$(added_node "$MOUSE" is_mouse); then
  pass "the emulated mouse's pointer collection has an event node ($mouse_node)"
else
  fail "the emulated mouse's pointer collection has an event node"
  exit 1
fi

ktest_window
# Wheel up = "Volume +" (item 3 of the wheel menu), stored and in the mouse
# before the monitor starts: it takes the node as it starts.
if tell "wheel up 3" && tell apply; then
  pass "the window applies wheel up = \"Volume +\""
else
  fail "the window applies wheel up = \"Volume +\""
  exit 1
fi
tell quit || true

# --- the monitor ----------------------------------------------------------------

hold="$KTEST_TMP/hold-gui"
mkfifo "$hold"
starts=0
clone=""
keys=""
# start_monitor: the monitor in the background (mon_pid), its pass-through
# device (clone) and keys device (keys) made.
start_monitor() {
  starts=$((starts + 1))
  monlog="$KTEST_TMP/monitor-$starts.log"
  : >"$monlog"
  set_mark
  MOUSE_TEST_HOLD_GUI="$hold" "$program/tessold" >/dev/null 2>>"$monlog" &
  mon_pid=$!
  "$reader" wait "$monlog" 0 60 '^tessold: input roads: wheel: event node; ' >/dev/null || {
    cat "$monlog"
    return 1
  }
  keys=$(added_node "$KEYS" is_keys) || { echo "no keys device"; return 1; }
  clone=$(added_node '[^"]*' is_clone) || { echo "no pass-through device"; return 1; }
  echo "monitor $mon_pid: pass-through device $clone, keys device $keys"
  [ "$(grab_state)" = held ]
}
# ended: the monitor has ended with status 0 and left nothing behind: the
# pass-through device removed before the keys device, the node free.
ended() {
  wait "$mon_pid"
  local rc=$?
  mon_pid=""
  [ "$rc" = 0 ] || { echo "status $rc"; return 1; }
  local c k
  c=$(await "$(gone "$clone")" 10) || { echo "the pass-through device stays"; return 1; }
  k=$(await "$(gone "$keys")" 10) || { echo "the keys device stays"; return 1; }
  [ "${c%%:*}" -lt "${k%%:*}" ] || { echo "the keys device went first"; return 1; }
  [ "$(grab_state)" = free ] || { echo "the node stays taken"; return 1; }
}
no_wheel_on() { ! frames "$1" | grep -E '^EV_REL REL_WHEEL(_HI_RES)? '; }
count() { frames "$1" | grep -c "^$2\$"; }

# started CASE: the monitor started with the remap for CASE; one that does
# not start is ended.
started() {
  if start_monitor; then
    pass "the monitor starts with the remap ($1): the node taken, the pass-through device made"
    return 0
  fi
  fail "the monitor starts with the remap ($1): the node taken, the pass-through device made"
  [ -n "$mon_pid" ] && kill -9 "$mon_pid" && mon_pid=""
  return 1
}
# end_holding BUTTONS CODE: BUTTONS pressed (CODE through the pass-through
# device), then the end signal.
end_holding() {
  set_mark
  pointer --buttons "$1" && await "$(ev "$clone" "EV_KEY $2 1")" >/dev/null ||
    fail "a button pressed comes through the pass-through device"
  kill -TERM "$mon_pid"
}

# --- an end with a button held ----------------------------------------------------
# The user holds the left button (a drag) as the session ends, and lets go a
# moment later. A button held keeps the grab through the end: NOTCHES wheel
# notches up between the signal and the release are each a scroll (or a
# key), none lost.
held_end() {
  local notches=$1 what="an end with a button held, $1 notches after the signal" i scrolls presses
  end_holding 1 BTN_LEFT
  check "$what: the monitor waits for the button and says so" \
    "$reader" wait "$monlog" 0 20 '^tessold: uiHook: the mouse is let go once nothing is held on it'
  for ((i = 0; i < notches; i++)); do pointer --wheel 1 || fail "$what: the notches are sent"; done
  pointer --buttons 0
  check "$what: the button's release comes on the pass-through device" await "$(ev "$clone" "EV_KEY BTN_LEFT 0")"
  check "$what: the monitor ends once the button is up (status 0, the pass-through device gone before the keys device, the node free)" ended
  check "$what: the button is released once" test "$(count "$clone" "EV_KEY BTN_LEFT 0")" = 1
  check "$what: nothing of the button on the mouse's own node" test -z "$(frames "$mouse_node" | grep BTN_LEFT)"
  check "$what: no time ran out" bash -c '! grep -qE "in time|still held" "$1"' _ "$monlog"
  scrolls=$(($(count "$clone" "EV_REL REL_WHEEL 1") + $(count "$mouse_node" "EV_REL REL_WHEEL 1")))
  presses=$(count "$keys" "EV_KEY KEY_VOLUMEUP 1")
  echo "notches after the signal: $scrolls scrolls, $presses keys"
  check "$what: each a scroll or a key, none lost ($scrolls + $presses)" test "$((scrolls + presses))" = "$notches"
}
for notches in 0 3; do
  started "a button held, $notches notches after the signal" && held_end "$notches"
done

# --- an end with notches queued ---------------------------------------------------
# Five notches up in one report while the GUI thread is held (they wait for
# it), then the end: five keys, each pressed and released, no wheel event.
if started "notches queued at the end"; then
  set_mark
  printf h >"$hold"
  "$reader" wait "$monlog" 0 20 '^tessold: test: the GUI thread is held$' >/dev/null ||
    fail "the GUI thread is held"
  pointer --wheel 5 && pointer --dx 3 || fail "the notches are sent"
  # The move behind the notches came through: the road has taken them.
  await "$(ev "$clone" "EV_REL REL_X 3")" >/dev/null || fail "the move behind the notches comes through"
  kill -TERM "$mon_pid"
  printf r >"$hold"
  check "the monitor ends (status 0, the pass-through device gone before the keys device, the node free)" ended
  presses=$(count "$keys" "EV_KEY KEY_VOLUMEUP 1")
  releases=$(count "$keys" "EV_KEY KEY_VOLUMEUP 0")
  echo "keys: $presses pressed, $releases released"
  check "notches queued at the end: every one a key ($presses of 5), each released" \
    test "$presses" = 5 -a "$releases" = 5
  check "no wheel event of them on any node" bash -c '! grep -E "^E .* EV_REL REL_WHEEL(_HI_RES)? " <<<"$1"' _ \
    "$(since_mark)"
fi

# --- an end with a button that stays down -----------------------------------------
# The wait for the button is bounded: the monitor says that the time ran out
# and ends all the same, the node free again.
if started "a button that stays down"; then
  end_holding 2 BTN_RIGHT
  check "with the button down, the monitor lets go of the node once its time is out and says so" \
    "$reader" wait "$monlog" 0 30 '^tessold: uiHook: .*(in time|still held)'
  check "the monitor ends all the same (status 0, the pass-through device gone before the keys device, the node free)" \
    ended
  pointer --buttons 0
fi

ktest_status
