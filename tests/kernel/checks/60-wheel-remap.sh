#!/usr/bin/env bash
# The wheel remap through the kernel's input layer, as a user meets it: the
# emulated mouse as a kernel HID device (its pointer collection an input
# device with an event node), the real monitor and the configurator's real
# window both on the hidraw road (no MOUSE_EMULATOR), and every event node
# read by kernel_event_reader, whose log the check waits on.
#
# Wheel up = "Volume +" in profile 1, set in the window and applied: the
# mouse's node taken, the notch a key on the virtual keyboard and a wheel
# event nowhere, everything else through the clone as the mouse's own node
# gives it when nothing is remapped. Undone by a mode switch on the mouse,
# by a profile switch applied and by Apply; a kill -9 of the monitor and a
# replug; the roads and the start line when the node or /dev/uinput cannot
# be opened; and the time from a report to its key or forwarded move
# against the mouse's own node.
# ktest-check-timeout: 480
set -uo pipefail
source "$MOUSE_SRC/tests/kernel/lib.sh"
ktest_user_check

# The pass-through device carries the mouse's name; the event reader tells
# it apart by its phys and its place under /devices/virtual.
CLONE="$MOUSE pass-through"
bench_out="$RESULTS/wheel-remap-bench.txt"

# The modes the check takes away, as they were (a machine of its own under
# --here keeps its own).
declare -A modes=()
restore_modes() {
  local f
  for f in "${!modes[@]}"; do chmod "${modes[$f]}" "$f" 2>/dev/null; done
}
cleanup() {
  ktest_user_end 60-wheel-remap
  restore_modes
}
trap cleanup EXIT
# The check's time limit ends it with SIGTERM: the clean-up runs then too.
trap 'exit 143' TERM

# --- the log and waiting on it ---------------------------------------------------

ktest_event_log
ev() { printf '^E [0-9]+ event[0-9]+ "%s" %s$' "$1" "$2"; }
added() { printf '^\\+ event[0-9]+ "%s"$' "$1"; }
removed() { printf '^- event[0-9]+ "%s"$' "$1"; }
# frames NAME: what the node NAME delivered after the mark, "TYPE CODE VALUE" a line.
frames() {
  tail -n +"$((mark + 1))" "$evlog" |
    awk -v n="\"$1\"" '$1 == "E" { name = $0; sub(/^E [0-9]+ event[0-9]+ /, "", name)
                                   if (index(name, n " ") == 1) print $(NF - 2), $(NF - 1), $NF }'
}
# The kernel numbers input devices in the order they are made, never uses a
# number again, and says each one it makes: how many a step made, even one
# it removed at once.
inputs_made() { dmesg | grep -cE 'input: .* as /devices/'; }
# input_of NAME: the number of the input device named NAME (the event
# reader's names: the pass-through device by its phys).
input_of() {
  local d name=${1% pass-through} clone=0
  [ "$name" = "$1" ] || clone=1
  for d in /sys/class/input/input*; do
    [ "$(cat "$d/name" 2>/dev/null)" = "$name" ] || continue
    case "$(cat "$d/phys" 2>/dev/null)|$(readlink -f "$d")" in
      *gaming-mouse-pass-through\|/sys/devices/virtual/*) [ "$clone" = 1 ] && echo "${d##*/input}" ;;
      *) [ "$clone" = 0 ] && echo "${d##*/input}" ;;
    esac
  done
}
# clone_ready: the clone is there and the node taken. The road grabs the node
# only once the clone is announced; until then a move reaches the mouse's
# own node, so a move is sent until one comes through the clone. (A grab
# tried meanwhile, as grab_state does, could take the node from the road.)
clone_ready() {
  local i
  await "$(added "$CLONE")" >/dev/null || return 1
  for i in 1 2 3 4 5 6 7 8 9 10; do
    pointer --dx 9 || return 1
    await "$(ev "$CLONE" "EV_REL REL_X 9")" 2 >/dev/null && return 0
  done
  return 1
}

# --- the mouse ------------------------------------------------------------------

ktest_mouse_serve
if got=$(await "$(added "$MOUSE")" 20); then
  pass "the emulated mouse's pointer collection has an event node (${got#*:})"
else
  fail "the emulated mouse's pointer collection has an event node"
  exit 1
fi
cat /proc/bus/input/devices
mouse_node=$(sed 's/^[0-9]*:+ \(event[0-9]*\) .*/\1/' <<<"$got")

# The sequence of reports whose events must come out the same, through the
# mouse's own node now and through the clone later: a move, a wheel-down
# notch, clicks of three buttons, one with a move.
send_sequence() {
  pointer --dx 5 --dy -3 && pointer --wheel -1 && pointer --buttons 1 && pointer --buttons 0 &&
    pointer --buttons 2 --dx 1 && pointer --buttons 0 && pointer --buttons 4 && pointer --buttons 0
}
# sequence_through NAME: the sequence sent after a new mark; what the node
# NAME gave of it in `sequence` (and in the log).
sequence_through() {
  set_mark
  send_sequence || fail "mouse-emulator pointer sends the reports"
  await "$(ev "$1" "EV_KEY BTN_MIDDLE 0")" >/dev/null
  sequence=$(frames "$1")
  echo "the sequence through \"$1\":"
  echo "$sequence"
}
sequence_through "$MOUSE"
own_sequence=$sequence
if grep -q "EV_REL REL_WHEEL -1" <<<"$own_sequence" && grep -q "EV_KEY BTN_LEFT 1" <<<"$own_sequence" &&
  grep -q "EV_REL REL_X 5" <<<"$own_sequence"; then
  pass "the mouse's own node gives moves, wheel and buttons from report 1"
else
  fail "the mouse's own node gives moves, wheel and buttons from report 1"
fi

# The time from a report's arrival (on the mouse's hidraw node) to its
# event on the mouse's own node: the baseline the clone and the key are held
# to in the same run.
hidraw_node=""
for h in /sys/class/hidraw/hidraw*; do
  grep -qx "HID_NAME=${MOUSE% Mouse}" "$h/device/uevent" 2>/dev/null && hidraw_node=/dev/${h##*/}
done
echo "the mouse's hidraw node: ${hidraw_node:-none}"
# bench SAMPLES LABEL REPORT EVENT [SETTLE]: the p99 in microseconds. The
# moves take many samples: a rare stall of the emulated processors moves
# the p99 of a few hundred.
bench() {
  "$reader" bench --socket "$sock" --hidraw "$hidraw_node" --samples "$1" --label "$2" --report "$3" --expect "$4" \
    ${5:+--settle "$5"} | tee -a "$bench_out" | sed -n 's/^p99_us=//p'
}
: >"$bench_out"
own_p99=$(bench 1000 "mouse's own node, move" "01 00 01 00 00" "$MOUSE:EV_REL:REL_X:1")

# --- both programs --------------------------------------------------------------

ktest_window

# start_monitor [WRAPPER...]: the monitor in the background (mon_pid), until
# its start line; the line in road_line. Not in a subshell: mon_pid is kept.
road_line=""
starts=0
start_monitor() {
  # Each start's log is kept (monitor-N.log); monlog is the current one.
  starts=$((starts + 1))
  monlog="$KTEST_TMP/monitor-$starts.log"
  : >"$monlog"
  "$@" "$program/tessold" >/dev/null 2>>"$monlog" &
  mon_pid=$!
  road_line=$("$reader" wait "$monlog" 0 60 '^tessold: input roads: ') || return 1
  road_line=${road_line#*:}
}
stop_monitor() {
  kill "$mon_pid" 2>/dev/null
  wait "$mon_pid"
  local rc=$?
  mon_pid=""
  return $rc
}

set_mark
inputs_before=$(inputs_made)
if start_monitor; then
  pass "the monitor says its roads at start: $road_line"
else
  # The rest shows what the monitor does all the same.
  fail "the monitor says its roads at start"
fi
check "no direction remapped, uinput there: the wheel is not taken, keys by uinput" \
  grep -qx 'tessold: input roads: wheel: not remapped; keys: uinput' "$monlog"
check "the monitor makes \"$KEYS\" when it starts" await "$(added "$KEYS")"
made=$(($(inputs_made) - inputs_before))
check "a start without remap makes one input device (made $made)" test "$made" = 1
[ "$(grab_state)" = free ] && pass "with no direction remapped the mouse's node is not taken" ||
  fail "with no direction remapped the mouse's node is not taken"

# Wheel up = "Volume +" (item 3 of the wheel menu), applied.
set_mark
inputs_before=$(inputs_made)
tell "wheel up 3" && tell apply || fail "the window applies wheel up = \"Volume +\""
if clone_ready; then
  echo "input devices made as the remap began: $(($(inputs_made) - inputs_before))"
  pass "Apply of wheel up = \"Volume +\" makes \"$CLONE\""
else
  fail "Apply of wheel up = \"Volume +\" makes \"$CLONE\""
fi
check "the remap takes the mouse's node (EVIOCGRAB by another fails)" test "$(grab_state)" = held
check "the road says it took the event node" "$reader" wait "$monlog" 0 20 '^tessold: wheel road: event node$'

# Whatever the monitor sends must not come back to it: it holds no node of
# its own devices open.
own_nodes_open() {
  local fd target
  for fd in /proc/"$mon_pid"/fd/*; do
    target=$(readlink "$fd" 2>/dev/null) || continue
    case "$target" in /dev/input/event*)
      grep -Eq "^\+ ${target##*/} \"($KEYS|$CLONE)\"$" "$evlog" && echo "$target" ;;
    esac
  done
}
if [ -d "/proc/$mon_pid/fd" ] && [ -z "$(own_nodes_open)" ]; then
  pass "the monitor reads neither its clone nor its keyboard"
else
  fail "the monitor reads neither its clone nor its keyboard"
fi

# One notch up: the key, pressed and released in frames of their own, and
# no wheel event of it anywhere; a move after it shows it was all handled.
notch_becomes_key() {
  set_mark
  pointer --wheel 1 || return 1
  await "$(ev "$KEYS" "EV_KEY KEY_VOLUMEUP 0")" >/dev/null || return 1
  pointer --dx 1 || return 1
  await "$(ev "$CLONE" "EV_REL REL_X 1")" >/dev/null || return 1
  local keys
  keys=$(frames "$KEYS" | grep -E '^EV_(KEY|SYN) ')
  echo "keys: $keys"
  [ "$keys" = $'EV_KEY KEY_VOLUMEUP 1\nEV_SYN SYN_REPORT 0\nEV_KEY KEY_VOLUMEUP 0\nEV_SYN SYN_REPORT 0' ] || return 1
  ! since_mark | grep -E '^E .* EV_REL REL_WHEEL(_HI_RES)? '
}
check "a wheel-up notch is KEY_VOLUMEUP press and release on \"$KEYS\", no wheel event on any node" notch_becomes_key

# The same reports as before, now through the clone: the same events.
sequence_through "$CLONE"
clone_sequence=$sequence
if [ -n "$clone_sequence" ] && [ "$clone_sequence" = "$own_sequence" ]; then
  pass "moves, wheel down and clicks pass through \"$CLONE\" as the mouse's node gave them, with their SYN frames"
else
  diff <(echo "$own_sequence") <(echo "$clone_sequence")
  fail "moves, wheel down and clicks pass through \"$CLONE\" as the mouse's node gave them, with their SYN frames"
fi
check "nothing of them on the mouse's own node meanwhile" test -z "$(frames "$MOUSE")"

# Up and a move in one report: the move passes, the notch is the key.
both_in_one() {
  set_mark
  pointer --wheel 1 --dx 2 || return 1
  await "$(ev "$KEYS" "EV_KEY KEY_VOLUMEUP 0")" >/dev/null || return 1
  await "$(ev "$CLONE" "EV_REL REL_X 2")" >/dev/null || return 1
  pointer --dx 1 && await "$(ev "$CLONE" "EV_REL REL_X 1")" >/dev/null || return 1
  ! since_mark | grep -E '^E .* EV_REL REL_WHEEL(_HI_RES)? '
}
check "a notch and a move in one report: the move through the clone, the notch a key" both_in_one

bench_remap() {
  clone_p99=$(bench 1000 "clone, move" "01 00 01 00 00" "$CLONE:EV_REL:REL_X:1")
  # Each notch's release comes before the next notch: a key waits for the
  # one before it.
  key_p99=$(bench 200 "keys, wheel-up notch to KEY_VOLUMEUP" "01 00 00 00 01" "$KEYS:EV_KEY:KEY_VOLUMEUP:1" \
    "$KEYS:EV_KEY:KEY_VOLUMEUP:0")
}
bench_remap
# lost NAME: moves of 1 at 1000 a second, 1400 of them, and how many NAME
# delivered: what a reader of that node misses on a busy machine.
lost() {
  "$reader" loss --socket "$sock" --name "$1" --count 1400 --rate 1000 --report "01 00 01 00 00" | tee -a "$bench_out"
}
lost "$CLONE"
# A stall of the emulated processors (another program on the machine) lands
# on one run or another; the clone's own cost shows in every run. Up to two
# more pairs, the mouse's node measured again with the remap undone by a
# mode switch on the mouse, the clone with it back.
for attempt in 2 3; do
  [ $((clone_p99 - own_p99)) -ge 1000 ] || break
  echo "run $attempt: the clone's extra p99 was $((clone_p99 - own_p99)) us; both measured again" | tee -a "$bench_out"
  set_mark
  "$emulator" --socket "$sock" mode 1
  await "$(removed "$CLONE")" >/dev/null || break
  own_p99=$(bench 1000 "mouse's own node, move" "01 00 01 00 00" "$MOUSE:EV_REL:REL_X:1")
  set_mark
  "$emulator" --socket "$sock" mode 0
  clone_ready || break
  clone_p99=$(bench 1000 "clone, move" "01 00 01 00 00" "$CLONE:EV_REL:REL_X:1")
done

# wheel_on_own_node: the remap is undone: the clone gone, the node free,
# a notch up a wheel event on the mouse's own node.
undone() {
  await "$(removed "$CLONE")" >/dev/null || { echo "the clone stays"; return 1; }
  [ "$(grab_state)" = free ] || { echo "the node stays taken"; return 1; }
  pointer --wheel 1 || return 1
  await "$(ev "$MOUSE" "EV_REL REL_WHEEL 1")" >/dev/null || { echo "no wheel on the mouse's node"; return 1; }
}
redone() {
  clone_ready && [ "$(grab_state)" = held ]
}

set_mark
"$emulator" --socket "$sock" mode 1
check "a mode switch on the mouse to a profile without remap lets the node go and removes the clone" undone
lost "$MOUSE"
set_mark
"$emulator" --socket "$sock" mode 0
check "the switch back to profile 1 takes the node and makes the clone again" redone

set_mark
tell "profile 2" && tell apply || fail "the window switches to profile 2 and applies"
check "a profile switch (applied) to a profile without remap lets the node go and removes the clone" undone
set_mark
tell "profile 1" && tell apply || fail "the window switches back to profile 1 and applies"
check "back to profile 1: the node taken and the clone made again" redone

set_mark
tell "wheel up 1" && tell apply || fail "the window applies wheel up = \"Wheel Up\""
check "Apply of wheel up = \"Wheel Up\" lets the node go and removes the clone" undone
set_mark
tell "wheel up 3" && tell apply || fail "the window applies wheel up = \"Volume +\" again"
check "Apply of \"Volume +\" again takes the node and makes the clone" redone

# --- one road for as long as a remap lasts ------------------------------------
# Apply (its 7035), a profile switch and a mode switch that keep a remap keep
# the pass-through device: the same input device throughout, none made or
# removed. A button held through all of them is released where it was
# pressed. Profile 2 gets wheel up = "Volume -", so that a notch tells when
# the monitor has taken up a switch.
same_clone() {
  local now
  now=$(input_of "$CLONE")
  [ "$now" = "$clone_input" ] || { echo "the pass-through device was input$clone_input, is input${now:-(none)}"; return 1; }
  ! since_mark | grep -E "^[-+] event[0-9]+ \"$CLONE\"$"
}
# notch_gives KEY: a notch up comes as KEY, pressed and released; earlier
# notches may still give the key of the profile before.
notch_gives() {
  local i
  for i in 1 2 3 4 5 6 7 8 9 10; do
    set_mark_notch=$(wc -l <"$evlog")
    pointer --wheel 1 || return 1
    "$reader" wait "$evlog" "$set_mark_notch" 20 "$(ev "$KEYS" "EV_KEY KEY_VOLUME(UP|DOWN) 0")" >/dev/null || return 1
    tail -n +"$((set_mark_notch + 1))" "$evlog" | grep -Eq "$(ev "$KEYS" "EV_KEY $1 0")" && return 0
  done
  return 1
}
clone_input=$(input_of "$CLONE")
echo "the pass-through device: input$clone_input"
inputs_before=$(inputs_made)
set_mark
pointer --buttons 1 && await "$(ev "$CLONE" "EV_KEY BTN_LEFT 1")" >/dev/null ||
  fail "a button pressed comes through the pass-through device"
tell apply || fail "the window applies with the remap kept"
check "Apply that keeps the remap keeps the pass-through device" same_clone
tell "profile 2" && tell "wheel up 4" && tell apply || fail "the window applies wheel up = \"Volume -\" in profile 2"
check "a profile switch to a profile with a remap keeps the pass-through device" same_clone
check "profile 2 taken up: a notch up is KEY_VOLUMEDOWN" notch_gives KEY_VOLUMEDOWN
tell "profile 1" && tell apply || fail "the window switches back to profile 1"
check "profile 1 taken up: a notch up is KEY_VOLUMEUP" notch_gives KEY_VOLUMEUP
"$emulator" --socket "$sock" mode 1
check "a mode switch to profile 2 taken up: a notch up is KEY_VOLUMEDOWN" notch_gives KEY_VOLUMEDOWN
"$emulator" --socket "$sock" mode 0
check "the mode switch back taken up: a notch up is KEY_VOLUMEUP" notch_gives KEY_VOLUMEUP
check "the switches of profile and mode kept the pass-through device" same_clone
check "no input device made or removed meanwhile" test "$(inputs_made)" = "$inputs_before"
pointer --buttons 0
check "the button held throughout is released on the pass-through device" \
  await "$(ev "$CLONE" "EV_KEY BTN_LEFT 0")"
check "nothing of the button on the mouse's own node" bash -c '! grep -q "BTN_LEFT" <<<"$1"' _ "$(frames "$MOUSE")"

# --- kill -9 ----------------------------------------------------------------------

set_mark
[ -n "$mon_pid" ] || fail "the monitor runs before its kill -9"
kill -9 "$mon_pid"
wait "$mon_pid" 2>/dev/null
mon_pid=""
check "kill -9 of the monitor: \"$CLONE\" is gone" await "$(removed "$CLONE")"
check "kill -9 of the monitor: \"$KEYS\" is gone" await "$(removed "$KEYS")"
if [ "$(grab_state)" = free ] && pointer --wheel 1 && await "$(ev "$MOUSE" "EV_REL REL_WHEEL 1")" >/dev/null; then
  pass "kill -9 of the monitor: the mouse's own node delivers again"
else
  fail "kill -9 of the monitor: the mouse's own node delivers again"
fi

# --- a replug --------------------------------------------------------------------

set_mark
# The GUI thread can be held through this FIFO (a test hook of the monitor).
hold="$KTEST_TMP/hold-gui"
mkfifo "$hold"
inputs_before=$(inputs_made)
start_monitor env MOUSE_TEST_HOLD_GUI="$hold" || fail "the monitor starts again"
check "started again with the remap in its profile, the monitor takes the node" redone
check "its start line is the road's first report: the event node" \
  grep -qx 'tessold: input roads: wheel: event node; keys: uinput' "$monlog"
made=$(($(inputs_made) - inputs_before))
check "a start with a remap makes two input devices, the keys and one pass-through device (made $made)" \
  test "$made" = 2

# A notch while the monitor's GUI thread is held: the road takes it and goes
# on at once (the move behind it comes through), no wheel event anywhere;
# its key comes once the GUI thread goes on, once.
held_notch() {
  set_mark
  printf h >"$hold"
  "$reader" wait "$monlog" 0 20 '^tessold: test: the GUI thread is held$' >/dev/null || return 1
  pointer --wheel 1 && pointer --dx 3 || return 1
  await "$(ev "$CLONE" "EV_REL REL_X 3")" >/dev/null || { echo "the move behind the notch waits"; return 1; }
  since_mark | grep -E '^E .* (EV_REL REL_WHEEL(_HI_RES)?|EV_KEY KEY_VOLUMEUP) ' && return 1
  printf r >"$hold"
  await "$(ev "$KEYS" "EV_KEY KEY_VOLUMEUP 0")" >/dev/null || { echo "no key after the GUI thread went on"; return 1; }
  pointer --dx 4 && await "$(ev "$CLONE" "EV_REL REL_X 4")" >/dev/null || return 1
  local presses
  presses=$(frames "$KEYS" | grep -c '^EV_KEY KEY_VOLUMEUP 1$')
  [ "$presses" = 1 ] || { echo "$presses presses"; return 1; }
  ! since_mark | grep -E '^E .* EV_REL REL_WHEEL(_HI_RES)? '
}
check "a notch while the GUI thread is held: swallowed at once, its key sent once" held_notch

# Reports of wheel +127, ten in 10 ms: more notches than a second of keys.
# The queue keeps about a second's worth; the rest are dropped and said in
# one line.
set_mark
"$reader" loss --socket "$sock" --name "$MOUSE" --count 10 --rate 1000 --report "01 00 00 00 7f" >/dev/null
if dropped=$("$reader" wait "$monlog" 0 60 '^tessold: [0-9]+ wheel notches dropped: '); then
  pass "a burst of wheel +127 is cut at the key queue's bound: ${dropped#*:}"
  pointer --dx 5 && await "$(ev "$CLONE" "EV_REL REL_X 5")" >/dev/null
  presses=$(frames "$KEYS" | grep -c '^EV_KEY KEY_VOLUMEUP 1$')
  releases=$(frames "$KEYS" | grep -c '^EV_KEY KEY_VOLUMEUP 0$')
  echo "keys sent for the burst: $presses"
  check "at most about a second of keys were sent ($presses of 60 ms each), each released" \
    test "$presses" -ge 10 -a "$presses" -le 20 -a "$presses" = "$releases"
  check "the drop is said in one line" test "$(grep -c 'wheel notches dropped' "$monlog")" = 1
else
  fail "a burst of wheel +127 is cut at the key queue's bound"
fi
set_mark
"$emulator" --socket "$sock" unplug
check "an unplug removes the mouse's node" await "$(removed "$MOUSE")"
check "an unplug removes the clone" await "$(removed "$CLONE")"
set_mark
"$emulator" --socket "$sock" plug
if got=$(await "$(added "$MOUSE")"); then
  new_node=$(sed 's/^[0-9]*:+ \(event[0-9]*\) .*/\1/' <<<"$got")
  echo "the mouse's node was $mouse_node, is $new_node"
  check "plugged again, the new node is taken and the clone made" redone
  check "plugged again, a notch up is KEY_VOLUMEUP with no wheel event" notch_becomes_key
else
  fail "plugged again, the mouse has a node"
fi
stop_monitor || fail "the monitor ends cleanly at SIGTERM"
check "the monitor's end removes \"$KEYS\"" await "$(removed "$KEYS")"

# An end signal that comes as the monitor starts, held by the test hook
# just before it makes anything: the start ends there and makes nothing.
inputs_before=$(inputs_made)
exec 4<>"$hold"
printf h >&4
monlog="$KTEST_TMP/monitor-ended-at-start.log"
: >"$monlog"
MOUSE_TEST_HOLD_GUI="$hold" "$program/tessold" >/dev/null 2>>"$monlog" &
mon_pid=$!
if "$reader" wait "$monlog" 0 60 '^tessold: test: the start is held$' >/dev/null; then
  kill -TERM "$mon_pid"
  printf r >&4
  wait "$mon_pid"
  rc=$?
  mon_pid=""
  check "an end signal during the start ends the monitor with status 0 (status $rc)" test "$rc" = 0
  check "an end signal during the start: no input device made after it ($(($(inputs_made) - inputs_before)) made)" \
    test "$(inputs_made)" = "$inputs_before"
else
  fail "the monitor's start is held by the test hook"
  stop_monitor
fi
exec 4>&-

# --- nodes that cannot be opened -----------------------------------------------
# The monitor as root without the right to pass file permissions: a node
# with mode 000 is closed to it as to a user without the udev rule.
unprivileged=(setpriv --bounding-set=-dac_override,-dac_read_search --inh-caps=-dac_override,-dac_read_search)
node_path=/dev/input/$(sed -n "s/^+ \(event[0-9]*\) \"$MOUSE\"$/\1/p" "$evlog" | tail -n 1)
# closed_road MODE-OF-NODE MODE-OF-UINPUT REGEX WHAT
closed_road() {
  local f
  for f in "$node_path" /dev/uinput; do
    [ -n "${modes[$f]+set}" ] || modes[$f]=$(stat -c %a "$f")
  done
  chmod "$1" "$node_path"
  chmod "$2" /dev/uinput
  set_mark
  if start_monitor "${unprivileged[@]}"; then
    if grep -Eqx "$3" <<<"$road_line"; then
      pass "$4: $road_line"
    else
      # What it said of the wheel later, if anything, for the log.
      "$reader" wait "$monlog" 0 10 '^tessold: wheel road: '
      fail "$4: $road_line"
    fi
    if [ "$(grab_state)" = free ]; then pass "$4: the node is not taken"; else fail "$4: the node is not taken"; fi
    stop_monitor || fail "$4: the monitor ends cleanly"
  else
    cat "$monlog"
    fail "$4: the monitor starts and says its roads"
    stop_monitor
  fi
  restore_modes
}
closed_road 000 0600 \
  "tessold: input roads: wheel: nothing \(no event node: [^;]*$node_path[^;]*Permission denied; no X display\); keys: uinput" \
  "the mouse's node closed, no X display"
closed_road 0600 000 \
  "tessold: input roads: wheel: nothing \(.*\); keys: nothing \(no uinput: cannot open /dev/uinput: Permission denied; no X display\)" \
  "/dev/uinput closed, no X display"
if command -v Xvfb >/dev/null; then
  Xvfb -displayfd 1 -nolisten tcp >"$KTEST_TMP/xvfb.display" 2>"$KTEST_TMP/xvfb.err" &
  xvfb=$!
  pids+=("$xvfb")
  if "$reader" wait "$KTEST_TMP/xvfb.display" 0 60 '^[0-9]+$' >/dev/null; then
    export DISPLAY=":$(head -n 1 "$KTEST_TMP/xvfb.display")"
    closed_road 000 000 \
      "tessold: input roads: wheel: X11 \(no event node: [^;]*($node_path|/dev/uinput)[^;]*Permission denied\); keys: XTest \(no uinput: cannot open /dev/uinput: Permission denied\)" \
      "both closed, an X display"
    unset DISPLAY
  else
    cat "$KTEST_TMP/xvfb.err"
    fail "Xvfb starts for the X11 road"
  fi
  kill "$xvfb"
fi

# The window ends itself when the mouse leaves (the monitor tells it to).
if [ -n "${HAND[1]:-}" ]; then tell quit || fail "the configurator's window ends at quit"; fi

# --- the benchmark's verdict ---------------------------------------------------
echo "--- times from a report to its event (in ${bench_out#"$MOUSE_SRC"/})"
cat "$bench_out"
if [ -n "${own_p99:-}" ] && [ -n "${clone_p99:-}" ] && [ -n "${key_p99:-}" ]; then
  # The monitor presses a remapped notch's key 10 ms after the notch, on
  # purpose, from its event loop; the key is held to what a hand feels as
  # at once.
  extra=$((clone_p99 - own_p99))
  key_extra=$((key_p99 - own_p99))
  echo "the clone's extra p99: $extra us; the key's: $key_extra us (10 ms of it by design)" | tee -a "$bench_out"
  # Targets, not verdicts: a loaded host stalls the emulated processors
  # for milliseconds, which says nothing of the road. The figures and
  # whether they meet the targets go to the results for a person to read.
  verdict() { if [ "$1" -lt "$2" ]; then echo "met"; else echo "NOT met"; fi; }
  echo "target: the clone's extra p99 under 1 ms: $(verdict "$extra" 1000) ($extra us)" | tee -a "$bench_out"
  echo "target: the key's extra p99 under 50 ms: $(verdict "$key_extra" 50000) ($key_extra us)" | tee -a "$bench_out"
else
  fail "the benchmark measured the mouse's node, the clone and the key"
fi
ktest_status
