#!/usr/bin/env bash
# The uninstall as root on a running system, with Debian's udev daemon and a
# real USB mouse (the kernel's dummy USB host with a HID gadget made in
# configfs): the install's udev and uinput parts give the mouse's hidraw and
# pointer event nodes and /dev/uinput the "uaccess" tag; the uninstall has
# the daemon read its rules again and apply them to those nodes, which the
# next event then leaves without the tag, and says so. What the seat's user
# was given stays with a node: udev keeps a tag it once set among the
# node's TAGS until the node goes, as when the mouse is plugged in again,
# and then it is gone.
# ktest-check-timeout: 480
source "$MOUSE_SRC/tests/kernel/lib.sh"

gadgets=/sys/kernel/config/usb_gadget
rules=$(sed -n 's/^MOUSE_UDEV_RULES_DIR:[A-Z]*=//p' "$MOUSE_BUILD/CMakeCache.txt")
prefix="$KTEST_TMP/prefix"
uninstall="$prefix/lib/gaming-mouse/uninstall"

if [ -z "${KTEST_VM:-}" ]; then
  skip "the uninstall check installs rules and starts udev: only in the virtual machine"
  exit 0
fi

# The mouse's pointer collection, then its vendor collection (Col02).
desc='\x05\x01\x09\x02\xa1\x01\x85\x01\x09\x01\xa1\x00\x05\x09\x19\x01\x29\x03'
desc+='\x15\x00\x25\x01\x95\x03\x75\x01\x81\x02\x95\x01\x75\x05\x81\x01'
desc+='\x05\x01\x09\x30\x09\x31\x15\x81\x25\x7f\x75\x08\x95\x02\x81\x06\xc0\xc0'
desc+='\x06\xa0\xff\x09\x01\xa1\x01\x15\x00\x26\xff\x00\x75\x08\x95\x07'
desc+='\x85\x07\x09\x07\x81\x02\x85\x08\x09\x08\x81\x02\xc0'

g="$gadgets/uninstall-mouse"
plug() {
  mkdir "$g" || return 1
  echo 0x1209 >"$g/idVendor"
  echo 0x0001 >"$g/idProduct"
  echo 0x0100 >"$g/bcdDevice"
  echo 0x0200 >"$g/bcdUSB"
  mkdir "$g/strings/0x409"
  echo "Kernel check" >"$g/strings/0x409/manufacturer"
  echo "uninstall-mouse" >"$g/strings/0x409/product"
  mkdir "$g/configs/c.1"
  echo 100 >"$g/configs/c.1/MaxPower"
  mkdir "$g/functions/hid.i0"
  echo 0 >"$g/functions/hid.i0/protocol"
  echo 0 >"$g/functions/hid.i0/subclass"
  echo 8 >"$g/functions/hid.i0/report_length"
  printf %b "$desc" >"$g/functions/hid.i0/report_desc"
  ln -s "$g/functions/hid.i0" "$g/configs/c.1/"
  ls /sys/class/udc | head -n 1 >"$g/UDC"
}
unplug() {
  [ -d "$g" ] || return 0
  echo "" >"$g/UDC" 2>/dev/null
  rm -f "$g"/configs/c.1/hid.i0 2>/dev/null
  rmdir "$g/functions/hid.i0" "$g/configs/c.1" "$g/strings/0x409" "$g" 2>/dev/null
}
cleanup() {
  unplug
  ktest_udevd_stop
  rm -f "$rules/70-gaming-mouse.rules" "$rules/70-gaming-mouse-uinput.rules"
}
trap cleanup EXIT

# node_of hidraw|event: the /dev node of the mouse's hidraw device, or of
# its pointer's event device, once the kernel has made it (at most 20 s).
node_of() {
  local i d usb
  for ((i = 0; i < 1000; i++)); do
    for d in /sys/class/hidraw/hidraw* /sys/class/input/event*; do
      case $1:$d in
        hidraw:/sys/class/hidraw/*) usb=$d/device/../.. ;;
        event:/sys/class/input/*) usb=$d/device/device/../.. ;;
        *) continue ;;
      esac
      if [ "$(cat "$usb/idVendor" 2>/dev/null):$(cat "$usb/idProduct" 2>/dev/null)" = 1209:0001 ]; then
        case $1 in hidraw) echo "/dev/${d##*/}" ;; *) echo "/dev/input/${d##*/}" ;; esac
        return 0
      fi
    done
    sleep 0.02
  done
  return 1
}
# tags NAME NODE: the node's TAGS (every tag udev set since the node came)
# or CURRENT_TAGS (the tags of its last event) hold uaccess.
tags() {
  udevadm info --query=property --name="$2" | grep -Eq "^$1=(.*:)?uaccess(:|\$)"
}

[ -c /dev/uinput ] || { fail "the kernel has /dev/uinput (module uinput)"; exit 1; }
rm -f "$rules/70-gaming-mouse.rules" "$rules/70-gaming-mouse-uinput.rules"
ktest_udevd_start || { fail "Debian's udev daemon starts"; exit 1; }
pass "Debian's udev daemon starts, without our rules"
plug || { fail "the USB gadget binds to a dummy controller"; exit 1; }
hidraw=$(node_of hidraw) && event=$(node_of event) || { fail "the mouse has a hidraw and an event node"; exit 1; }
udevadm settle --timeout=30 || fail "udev handles the mouse within 30 s"

# The programs play no part here, and copying and hashing them takes
# minutes under emulation: the install sees a program folder without them
# (they are optional to it), in a mount namespace of its own.
small="$KTEST_TMP/program"
mkdir -p "$small"
for f in "$MOUSE_BUILD/program"/*; do
  [ -x "$f" ] && [ -f "$f" ] || cp -a "$f" "$small/"
done
for part in programs udev uinput; do
  if unshare -m sh -c 'mount --bind "$1" "$2/program" && shift 2 && exec "$@"' sh "$small" "$MOUSE_BUILD" \
      cmake --install "$MOUSE_BUILD" --prefix "$prefix" --component "$part" >"$KTEST_TMP/install-$part.log" 2>&1; then
    pass "cmake --install --component $part, as root"
  else
    cat "$KTEST_TMP/install-$part.log"
    fail "cmake --install --component $part, as root"
  fi
done
udevadm settle --timeout=30 || fail "udev handles the install's triggers within 30 s"
for n in "$hidraw" "$event" /dev/uinput; do
  check "installed, $n has uaccess" tags CURRENT_TAGS "$n"
done

if "$uninstall" >"$KTEST_TMP/uninstall.log" 2>&1; then
  pass "the uninstall, as root, ends with status 0"
else
  fail "the uninstall, as root, ends with status 0"
fi
cat "$KTEST_TMP/uninstall.log"
check "the rules are gone" test ! -e "$rules/70-gaming-mouse.rules" -a ! -e "$rules/70-gaming-mouse-uinput.rules"
check "it says udev applied them to the mouse and /dev/uinput" \
  grep -qF "udev read its rules again and applied them to the listed mice plugged in (1) and /dev/uinput" \
  "$KTEST_TMP/uninstall.log"
check "and what the seat's user keeps" \
  grep -qF "keeps what udev already gave: the mouse's nodes until it is plugged in again, /dev/uinput until the next boot" \
  "$KTEST_TMP/uninstall.log"
udevadm settle --timeout=30 || fail "udev handles the uninstall's triggers within 30 s"
for n in "$hidraw" "$event" /dev/uinput; do
  if tags CURRENT_TAGS "$n"; then
    fail "after the uninstall, udev's last event for $n sets no uaccess"
  else
    pass "after the uninstall, udev's last event for $n sets no uaccess"
  fi
  check "and $n keeps the uaccess it was given, as the uninstall says" tags TAGS "$n"
done

unplug
ktest_wait_gone "$hidraw" 20 || fail "the mouse's nodes go when it is unplugged"
plug || { fail "the USB gadget binds again"; exit 1; }
hidraw=$(node_of hidraw) && event=$(node_of event) || { fail "plugged again, the mouse has its nodes"; exit 1; }
udevadm settle --timeout=30 || fail "udev handles the mouse again within 30 s"
for n in "$hidraw" "$event"; do
  if tags TAGS "$n"; then fail "plugged in again, $n has no uaccess"; else pass "plugged in again, $n has no uaccess"; fi
done
ktest_status
