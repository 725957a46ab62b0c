# Helpers for the kernel checks (sourced by tests/kernel/inside.sh and by each
# check). A check prints "PASS: <what>" or "FAIL: <what>" per thing it proves.

pass() { echo "PASS: $*"; }
fail() { echo "FAIL: $*"; ktest_failed=$((${ktest_failed:-0} + 1)); }
skip() { echo "SKIP: $*"; }

# check WHAT COMMAND...: PASS or FAIL by the command's status; its output
# stays in the check's log.
check() {
  local what=$1
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

# The status a check ends with: 1 when it printed any FAIL.
ktest_status() { [ "${ktest_failed:-0}" = 0 ]; }

# modprobe in the virtual machine comes from busybox (the modules sit in the
# initramfs, bound to /lib/modules); elsewhere the machine's own.
ktest_modprobe() {
  if [ -n "${KTEST_BUSYBOX:-}" ]; then "$KTEST_BUSYBOX" modprobe "$@"; else modprobe "$@"; fi
}
ktest_rmmod() {
  if [ -n "${KTEST_BUSYBOX:-}" ]; then "$KTEST_BUSYBOX" rmmod "$@"; else rmmod "$@"; fi
}

# ktest_wait_for PATH [SECONDS]: until PATH exists, at most SECONDS (default
# 10). Nothing tells us when sysfs or /dev gains a node without a udev
# daemon, so this looks every 20 ms.
ktest_wait_for() {
  local path=$1 limit=${2:-10} i
  for ((i = 0; i < limit * 50; i++)); do
    [ -e "$path" ] && return 0
    sleep 0.02
  done
  [ -e "$path" ]
}

# ktest_wait_gone PATH [SECONDS]: until PATH no longer exists.
ktest_wait_gone() {
  local path=$1 limit=${2:-10} i
  for ((i = 0; i < limit * 50; i++)); do
    [ -e "$path" ] || return 0
    sleep 0.02
  done
  [ ! -e "$path" ]
}

# Debian's udev daemon, with its own rules, systemd's (uaccess, seats) and
# whatever a check put into /etc/udev/rules.d. ktest_udevd_start returns once
# every present device has been through the rules; ktest_udevd_stop ends the
# daemon and, in the virtual machine, forgets its database, so the next check
# starts on a machine without udev again. The daemon logs to
# $ktest_udevd_log (udevadm control --log-level=debug: each rule it applies).
ktest_udevd_pid=""
ktest_udevd_log=""
ktest_udevd_start() {
  local udevd
  # In the virtual machine, Debian's udev as scripts/test-kernel unpacked it,
  # put in place as if installed (its hardware database sources left out:
  # nothing here compiles them).
  if [ -n "${KTEST_VM:-}" ] && [ -d "${KTEST_UDEV_ROOT:-}" ] && [ ! -e /lib/systemd/systemd-udevd ]; then
    tar -C "$KTEST_UDEV_ROOT" -cf - --exclude=./lib/udev/hwdb.d --exclude=./usr ./bin ./lib ./etc |
      tar -C / -xf - --keep-directory-symlink || return 1
  fi
  udevd=$(command -v systemd-udevd || true)
  [ -n "$udevd" ] || udevd=/lib/systemd/systemd-udevd
  [ -x "$udevd" ] || { echo "no systemd-udevd here" >&2; return 1; }
  if [ -z "${KTEST_VM:-}" ] && [ -S /run/udev/control ]; then
    echo "a udev daemon already runs on this machine" >&2
    return 1
  fi
  ktest_udevd_log="${KTEST_TMP:-/tmp}/udevd.log"
  SYSTEMD_LOG_TARGET=console "$udevd" --resolve-names=never >"$ktest_udevd_log" 2>&1 &
  ktest_udevd_pid=$!
  # The control socket is the daemon's sign that it takes requests.
  ktest_wait_for /run/udev/control 20 || { echo "systemd-udevd did not start" >&2; return 1; }
  udevadm trigger --type=subsystems --action=add >/dev/null 2>&1
  udevadm trigger --type=devices --action=add >/dev/null 2>&1
  udevadm settle --timeout=60
}
ktest_udevd_stop() {
  [ -n "$ktest_udevd_pid" ] || return 0
  # A signal: it ends the daemon whether or not udevadm would take requests.
  kill "$ktest_udevd_pid" 2>/dev/null
  # A daemon that does not end within 10 s is killed; the wait is on its end.
  (sleep 10 && kill -9 "$ktest_udevd_pid" 2>/dev/null) &
  local watchdog=$!
  wait "$ktest_udevd_pid" 2>/dev/null
  kill "$watchdog" 2>/dev/null
  wait "$watchdog" 2>/dev/null
  ktest_udevd_pid=""
  [ -z "${KTEST_VM:-}" ] || rm -rf /run/udev
}

# --- a check that plays the user -------------------------------------------------
# The emulated mouse as a kernel HID device, every event node read by
# kernel_event_reader into an event log, the real monitor from a program
# folder of its own and the configurator's real window, all on the hidraw
# road (no MOUSE_EMULATOR). ktest_user_check sets what the helpers below use:
# reader, hand, emulator (the build's programs), MOUSE (the name of the
# mouse's own input device), KEYS (the monitor's keys device), sock (the
# mouse's control socket), evlog (the event log), monlog (the monitor's log,
# none yet), program (the monitor's folder), pids (what ends with the
# check), mon_pid (the monitor, once started).
ktest_user_check() {
  # When each step ended, in the log: where the check's time goes.
  pass() { echo "($SECONDS s)"; echo "PASS: $*"; }
  fail() { echo "($SECONDS s)"; echo "FAIL: $*"; ktest_failed=$((${ktest_failed:-0} + 1)); }

  reader="$MOUSE_BUILD/tests/kernel_event_reader"
  hand="$MOUSE_BUILD/tests/kernel_configurator_hand"
  emulator="$MOUSE_BUILD/program/mouse-emulator"
  local b f
  for b in "$reader" "$hand" "$emulator" "$MOUSE_BUILD/program/tessold"; do
    [ -x "$b" ] || { fail "the build has $b"; exit 1; }
  done

  # The kernel makes an input device per application collection of the HID
  # device and names each after its usage: the pointer collection's is the
  # mouse's own node.
  MOUSE="mouse-emulator mouse 0 Mouse"
  KEYS="Gaming mouse keys"

  unset MOUSE_EMULATOR
  export MOUSE_DRIVER_DIR="$KTEST_TMP/driver"
  mkdir -p "$MOUSE_DRIVER_DIR"
  sock="$KTEST_TMP/mouse.sock"
  evlog="$KTEST_TMP/events.log"
  monlog=""

  # The shipped config.ini (it lists the emulated mouse) and a stand-in for
  # the configurator the monitor may start, which the check's own window
  # already is.
  program="$KTEST_TMP/program"
  mkdir -p "$program"
  cp "$MOUSE_BUILD/program/tessold" "$MOUSE_BUILD/program/config.ini" "$program/"
  for f in libuiHook.so Images images ui.local; do
    [ -e "$MOUSE_BUILD/program/$f" ] && ln -s "$MOUSE_BUILD/program/$f" "$program/$f"
  done
  printf '#!/bin/sh\necho started >>"%s"\n' "$KTEST_TMP/marvane-started.log" >"$program/Marvane"
  chmod 0755 "$program/Marvane"

  pids=()
  mon_pid=""
}

# ktest_user_end CHECK: ends what the check started (the monitor with
# kill -9) and keeps what the programs said and the events read in
# RESULTS/CHECK, beside the check's log.
ktest_user_end() {
  local p
  [ -n "$mon_pid" ] && kill -9 "$mon_pid" 2>/dev/null
  [ -n "${HAND_PID:-}" ] && kill "$HAND_PID" 2>/dev/null
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  mkdir -p "$RESULTS/$1"
  cp "$KTEST_TMP"/*.log "$KTEST_TMP"/*.err "$RESULTS/$1/" 2>/dev/null
}

# ktest_event_log: the event reader watches every event node into evlog,
# from the mark 0; returns once it reads them, or ends the check.
ktest_event_log() {
  : >"$evlog"
  "$reader" watch >"$evlog" 2>"$KTEST_TMP/reader.err" &
  pids+=($!)
  mark=0
  await '^ready$' 20 >/dev/null || { fail "the event reader starts"; exit 1; }
}
set_mark() { mark=$(wc -l <"$evlog"); }
# await REGEX [SECONDS]: a line of the event log after the mark matches;
# prints it ("LINE:TEXT").
await() { "$reader" wait "$evlog" "$mark" "${2:-20}" "$1"; }
since_mark() { tail -n +"$((mark + 1))" "$evlog"; }

# ktest_mouse_serve: the emulated mouse as a kernel HID device, until it
# says so, or the check ends.
ktest_mouse_serve() {
  "$emulator" --socket "$sock" serve --uhid >"$KTEST_TMP/emulator.out" 2>"$KTEST_TMP/emulator.err" &
  pids+=($!)
  if ! "$reader" wait "$KTEST_TMP/emulator.out" 0 30 '^MOUSE_EMULATOR=' >/dev/null; then
    cat "$KTEST_TMP/emulator.err"
    fail "the emulated mouse serves as a kernel HID device"
    exit 1
  fi
}
pointer() { "$emulator" --socket "$sock" pointer "$@"; }
# grab_state: "free" when the reader can take the mouse's node, "held" when
# another holds it.
grab_state() {
  local out rc
  out=$("$reader" grab "$MOUSE")
  rc=$?
  echo "$out" >&2
  case $rc in 0) echo free ;; 1) echo held ;; *) echo none ;; esac
}

# ktest_window: the configurator's window on the monitor's program folder,
# driven through the coprocess HAND; returns once it is up, or ends the
# check.
ktest_window() {
  coproc HAND { exec "$hand" --program-folder "$program" 2>"$KTEST_TMP/hand.err"; }
  local ready
  read -r -t 120 ready <&"${HAND[0]}"
  [ "${ready:-}" = ready ] || { cat "$KTEST_TMP/hand.err"; fail "the configurator's window starts"; exit 1; }
}
# tell COMMAND: the window's answer, "ok ..." or "failed ...".
tell() {
  local reply
  echo "$1" >&"${HAND[1]}"
  while read -r -t 120 reply <&"${HAND[0]}"; do
    echo "hand: $reply" >&2
    case "$reply" in "ok $1") return 0 ;; "failed "*) return 1 ;; esac
  done
  return 1
}
