#!/usr/bin/env bash
# The real monitor on the emulated mouse as a uhid device, with evdev and
# uinput there, and a profile that remaps nothing: its start line says the
# wheel is not taken (the road's own words come only with a remap, see
# 60-wheel-remap) and the keys' road.
set -uo pipefail
source "$MOUSE_SRC/tests/kernel/lib.sh"

ktest_modprobe evdev || true
ktest_modprobe uinput || true
t=$KTEST_TMP
export HOME=$t/home XDG_CONFIG_HOME=$t/home/.config XDG_DATA_HOME=$t/home/.local/share
export XDG_RUNTIME_DIR=$t/run MOUSE_RUNTIME_DIR=$t/run MOUSE_DRIVER_DIR=$t/driver
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$MOUSE_DRIVER_DIR" "$t/program"
chmod 700 "$XDG_RUNTIME_DIR"
unset MOUSE_EMULATOR DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
p=$t/program
for f in tessold mouse-emulator libuiHook.so ui.local; do cp "$MOUSE_BUILD/program/$f" "$p/"; done
ln -s "$MOUSE_BUILD/program/Images" "$p/Images"
# The kernel tells no release number of a uhid device: REV_0000.
printf '[IncludeHIDDeviceList]\r\nid1=HID\\VID_1209&PID_0001&REV_0000&Col02\r\n' >"$p/config.ini"

"$p/mouse-emulator" --socket "$t/mouse.sock" serve --uhid >"$t/emulator.log" 2>&1 &
emulator=$!
if ! ktest_wait_for /sys/class/hidraw/hidraw0 10; then
  fail "the emulated mouse has no hidraw node"
  cat "$t/emulator.log"
fi
# Its standard error through a pipe: the start line is waited for as it
# comes, 20 s at most.
mkfifo "$t/tessold.pipe"
"$p/tessold" 2>"$t/tessold.pipe" &
monitor=$!
exec 3<"$t/tessold.pipe"
line=""
while IFS= read -r -t 20 line <&3; do
  echo "$line"
  case "$line" in "tessold: input roads: "*) break ;; esac
done
cat <&3 >/dev/null &
drain=$!
echo "start line: $line"
check "the monitor's start line says the wheel is not remapped" \
  bash -c '[[ "$1" == "tessold: input roads: wheel: not remapped; keys: uinput" ]]' _ "$line"
kill "$monitor" 2>/dev/null
wait "$monitor"
kill "$emulator" 2>/dev/null
wait "$emulator"
wait "$drain"
exec 3<&-
ktest_status
