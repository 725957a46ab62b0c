#!/usr/bin/env bash
# The pass-through device is the mouse for udev and the desktop: a USB mouse
# (a HID gadget on the kernel's dummy USB host) with a hwdb entry of the
# check's own giving it a MOUSE_DPI, the mouse's udev rule as the rule
# command writes it, Debian's udev daemon. While the hook library holds the
# mouse's node, its clone carries the mouse's name, numbers, capabilities
# and properties, a phys of its own, and udev gives it the mouse's ID_BUS,
# ID_INPUT_MOUSE and MOUSE_DPI.
source "$MOUSE_SRC/tests/kernel/lib.sh"
source "$MOUSE_SRC/tests/kernel/gtest.sh"

gadgets=/sys/kernel/config/usb_gadget
rule_tool="$MOUSE_BUILD/dist/gaming-mouse-udev-rule"
rules=$(sed -n 's/^MOUSE_UDEV_RULES_DIR:[A-Z]*=//p' "$MOUSE_BUILD/CMakeCache.txt")/70-gaming-mouse.rules
hwdb=/etc/udev/hwdb.d/61-kernel-check-mouse.hwdb

if [ -z "${KTEST_VM:-}" ]; then
  skip "the pass-through identity check plugs a USB gadget and starts udev: only in the virtual machine"
  exit 0
fi
ktest_modprobe evdev || true
ktest_modprobe uinput || true

# Buttons 1..5, X, Y and a wheel, 8 bits each, in report 1.
desc='\x05\x01\x09\x02\xa1\x01\x85\x01\x09\x01\xa1\x00\x05\x09\x19\x01\x29\x05\x15\x00\x25\x01'
desc+='\x95\x05\x75\x01\x81\x02\x95\x01\x75\x03\x81\x01\x05\x01\x09\x30\x09\x31\x09\x38'
desc+='\x15\x81\x25\x7f\x75\x08\x95\x03\x81\x06\xc0\xc0'
g=$gadgets/road-mouse

cleanup() {
  echo "" >"$g/UDC" 2>/dev/null
  rm -f "$g"/configs/c.1/hid.i0 2>/dev/null
  rmdir "$g/functions/hid.i0" "$g/configs/c.1" "$g/strings/0x409" "$g" 2>/dev/null
  ktest_udevd_stop
  rm -f "$rules" "$hwdb" /etc/udev/hwdb.bin
}
trap cleanup EXIT

[ -x "$rule_tool" ] || { fail "the build has $rule_tool"; exit 1; }
udc=$(ls /sys/class/udc | head -n 1)
[ -n "$udc" ] || { fail "a dummy USB device controller"; exit 1; }
ktest_udevd_start || { fail "Debian's udev daemon starts"; exit 1; }
udevadm control --log-level=debug

mkdir "$g" && echo 0x1209 >"$g/idVendor" && echo 0x0001 >"$g/idProduct" && echo 0x0100 >"$g/bcdDevice" &&
  echo 0x0200 >"$g/bcdUSB" && mkdir "$g/strings/0x409" && echo "Kernel check" >"$g/strings/0x409/manufacturer" &&
  echo "road mouse" >"$g/strings/0x409/product" && mkdir "$g/configs/c.1" && echo 100 >"$g/configs/c.1/MaxPower" &&
  mkdir "$g/functions/hid.i0" && echo 0 >"$g/functions/hid.i0/protocol" && echo 0 >"$g/functions/hid.i0/subclass" &&
  echo 8 >"$g/functions/hid.i0/report_length" && printf %b "$desc" >"$g/functions/hid.i0/report_desc" &&
  ln -s "$g/functions/hid.i0" "$g/configs/c.1/" && echo "$udc" >"$g/UDC" ||
  { fail "the USB gadget mouse binds to the dummy controller"; exit 1; }

# Its event node, once the kernel made it.
node=""
for ((i = 0; i < 1000; i++)); do
  for e in /sys/class/input/event*; do
    [ "$(cat "$e/device/device/../../idProduct" 2>/dev/null)" = 0001 ] &&
      [ "$(cat "$e/device/device/../../idVendor" 2>/dev/null)" = 1209 ] && node=${e##*/}
  done
  [ -n "$node" ] && break
  sleep 0.02
done
[ -n "$node" ] || { fail "the USB gadget mouse has an event node"; exit 1; }
name=$(cat "/sys/class/input/$node/device/name")
echo "the mouse: /dev/input/$node \"$name\""

# The mouse's hwdb entry, keyed as 70-mouse.rules looks it up: bus, numbers
# and name.
mkdir -p "${hwdb%/*}"
printf 'mouse:usb:v1209p0001:name:%s:*\n MOUSE_DPI=1234@500\n' "$name" >"$hwdb"
systemd-hwdb update || { fail "systemd-hwdb compiles the check's entry"; exit 1; }
if "$rule_tool" --config "$MOUSE_BUILD/program/config.ini" --output "$rules" >"$KTEST_TMP/rule-tool.log" 2>&1; then
  pass "gaming-mouse-udev-rule writes the mouse's rule and reloads udev"
else
  cat "$KTEST_TMP/rule-tool.log"
  fail "gaming-mouse-udev-rule writes the mouse's rule and reloads udev"
fi
grep -F 'gaming-mouse-pass-through' "$rules"
udevadm trigger --action=change "/sys/class/input/$node"
udevadm settle --timeout=30
check "udev gives the mouse its hwdb entry" \
  bash -c 'udevadm info --query=property --name="$1" | grep -qx "MOUSE_DPI=1234@500"' _ "/dev/input/$node"

ktest_gtest "the pass-through device for udev" "$MOUSE_BUILD/tests/hooklib_EvdevRoad_test" \
  --gtest_filter='EvdevRoadUdev.TheCloneOfAUsbMouseGetsWhatUdevGivesTheMouse'
# What udev applied to the clone, for the log.
grep -E 'gaming-mouse|70-mouse' "$ktest_udevd_log" | tail -n 20
ktest_status
