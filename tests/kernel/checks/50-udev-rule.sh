#!/usr/bin/env bash
# The udev rules as root installs them on a running system, applied by
# Debian's udev daemon to real USB devices: the kernel's dummy USB host with
# HID gadgets made in configfs. The install of the udev and uinput parts has
# the daemon read them and apply them to the devices already there. A mouse
# whose vendor and product numbers are in config.ini gets the "uaccess" tag
# on the hidraw node the programs open and on its pointer event node, early
# enough for systemd's seat rules to hand the nodes to the user at the seat;
# its legacy mouseN node does not, nor does a node that is a keyboard too, nor
# do other devices. A mouse added to config.ini in the "&MI_" form (a device
# with two interfaces) gets it once gaming-mouse-udev-rule has been run,
# without being plugged again, on that interface's hidraw node alone. The
# install's uinput part hands /dev/uinput to the user at the seat, also
# where the uinput module was not loaded before: the install loads it.
source "$MOUSE_SRC/tests/kernel/lib.sh"

gadgets=/sys/kernel/config/usb_gadget
rule_tool="$MOUSE_BUILD/dist/gaming-mouse-udev-rule"
# The rule the build made, and the folder the install puts it in: its number
# decides whether it comes before systemd's seat rules.
built_rule="$MOUSE_BUILD/dist/70-gaming-mouse.rules"
rules=$(sed -n 's/^MOUSE_UDEV_RULES_DIR:[A-Z]*=//p' "$MOUSE_BUILD/CMakeCache.txt")/${built_rule##*/}
uinput_rules="${rules%/*}/70-gaming-mouse-uinput.rules"

if [ -z "${KTEST_VM:-}" ]; then
  skip "the udev rule check installs a rule and starts udev: only in the virtual machine"
  exit 0
fi

# Interface report descriptors. "vendor": the mouse's vendor collection alone
# (usage page 0xFFA0, usage 1, input reports 7 and 8). "two": a mouse
# collection first, the vendor collection second (Col02).
desc_vendor='\x06\xa0\xff\x09\x01\xa1\x01\x15\x00\x26\xff\x00\x75\x08\x95\x07'
desc_vendor+='\x85\x07\x09\x07\x81\x02\x85\x08\x09\x08\x81\x02\xc0'
desc_mouse='\x05\x01\x09\x02\xa1\x01\x85\x01\x09\x01\xa1\x00\x05\x09\x19\x01\x29\x03'
desc_mouse+='\x15\x00\x25\x01\x95\x03\x75\x01\x81\x02\x95\x01\x75\x05\x81\x01'
desc_mouse+='\x05\x01\x09\x30\x09\x31\x15\x81\x25\x7f\x75\x08\x95\x02\x81\x06\xc0\xc0'
desc_keyboardish='\x05\x01\x09\x06\xa1\x01\x05\x07\x19\xe0\x29\xe7\x15\x00\x25\x01'
desc_keyboardish+='\x75\x01\x95\x08\x81\x02\x95\x01\x75\x08\x81\x01\xc0'
# "both": a mouse collection that also carries a keyboard's keys (usages 0
# to 0xE7 in an array), which makes one input device that udev marks both
# a mouse and a keyboard; the vendor collection second.
desc_both=${desc_mouse%'\xc0'}
desc_both+='\x05\x07\x19\x00\x29\xe7\x15\x00\x26\xe7\x00\x75\x08\x95\x01\x81\x00\xc0'

udcs=($(ls /sys/class/udc))
made=()

# plug NAME VID PID DESCRIPTOR...: a USB device with one HID interface per
# descriptor (interface numbers 0, 1, ...), bound to the next free dummy
# device controller.
plug() {
  local name=$1 vid=$2 pid=$3
  shift 3
  local g="$gadgets/$name" i=0 desc
  mkdir "$g" || return 1
  made+=("$name")
  echo "0x$vid" >"$g/idVendor"
  echo "0x$pid" >"$g/idProduct"
  echo 0x0100 >"$g/bcdDevice"
  echo 0x0200 >"$g/bcdUSB"
  mkdir "$g/strings/0x409"
  echo "Kernel check" >"$g/strings/0x409/manufacturer"
  echo "$name" >"$g/strings/0x409/product"
  echo "$name-0001" >"$g/strings/0x409/serialnumber"
  mkdir "$g/configs/c.1"
  echo 100 >"$g/configs/c.1/MaxPower"
  for desc in "$@"; do
    mkdir "$g/functions/hid.i$i"
    echo 0 >"$g/functions/hid.i$i/protocol"
    echo 0 >"$g/functions/hid.i$i/subclass"
    echo 8 >"$g/functions/hid.i$i/report_length"
    printf %b "$desc" >"$g/functions/hid.i$i/report_desc"
    ln -s "$g/functions/hid.i$i" "$g/configs/c.1/"
    i=$((i + 1))
  done
  echo "${udcs[${#made[@]} - 1]}" >"$g/UDC"
}

unplug_all() {
  local name g f
  for name in "${made[@]}"; do
    g="$gadgets/$name"
    echo "" >"$g/UDC" 2>/dev/null
    rm -f "$g"/configs/c.1/hid.* 2>/dev/null
    for f in "$g"/functions/hid.*; do [ -d "$f" ] && rmdir "$f"; done
    rmdir "$g/configs/c.1" "$g/strings/0x409" "$g" 2>/dev/null
  done
  made=()
}

cleanup() {
  unplug_all
  ktest_udevd_stop
  rm -f "$rules" "$uinput_rules"
  # The checks after this one have uinput, as the machine started with it.
  [ -e /sys/class/misc/uinput ] || ktest_modprobe uinput
}
trap cleanup EXIT

# hidraw_of VID PID INTERFACE: the /dev node of that interface of that USB
# device, once the kernel has made it (at most 20 s).
hidraw_of() {
  local vid=$1 pid=$2 intf=$3 i h v p n
  for ((i = 0; i < 1000; i++)); do
    for h in /sys/class/hidraw/hidraw*; do
      # hidrawN/device is the HID device; above it the USB interface, then
      # the USB device.
      read -r n <"$h/device/../bInterfaceNumber" 2>/dev/null || continue
      read -r v <"$h/device/../../idVendor" 2>/dev/null || continue
      read -r p <"$h/device/../../idProduct" 2>/dev/null || continue
      if [ "$n" = "$intf" ] && [ "$v" = "$vid" ] && [ "$p" = "$pid" ]; then
        echo "/dev/${h##*/}"
        return 0
      fi
    done
    sleep 0.02
  done
  return 1
}

# event_of VID PID INTERFACE [KIND]: the /dev/input node of the event device
# (KIND "mouse": the legacy mouseN node) the kernel made for that interface
# of that USB device (at most 20 s).
event_of() {
  local vid=$1 pid=$2 intf=$3 kind=${4:-event} i e v p n
  for ((i = 0; i < 1000; i++)); do
    for e in /sys/class/input/"$kind"*; do
      # eventN/device is the input device, its device the HID device; above
      # that the USB interface, then the USB device.
      read -r n <"$e/device/device/../bInterfaceNumber" 2>/dev/null || continue
      read -r v <"$e/device/device/../../idVendor" 2>/dev/null || continue
      read -r p <"$e/device/device/../../idProduct" 2>/dev/null || continue
      if [ "$n" = "$intf" ] && [ "$v" = "$vid" ] && [ "$p" = "$pid" ]; then
        echo "/dev/input/${e##*/}"
        return 0
      fi
    done
    sleep 0.02
  done
  return 1
}

# tagged NODE: udev's database gives NODE the uaccess tag.
tagged() {
  udevadm info --query=property --name="$1" | grep -Eq '^TAGS=(.*:)?uaccess(:|$)'
}

# seat_rule_runs NODE: when the daemon handled NODE's arrival, systemd's
# 73-seat-late.rules saw the tag and queued the builtin that hands the node
# to the user at the seat; a rule numbered 73 or later tags it too late.
seat_rule_runs() {
  grep -Eq "^${1##*/}: .*/73-seat-late\.rules:[0-9]+ RUN 'uaccess'" "$ktest_udevd_log"
}

[ -x "$rule_tool" ] || { fail "the build has $rule_tool"; exit 1; }
[ -f "$built_rule" ] || { fail "the build wrote its udev rule"; exit 1; }
[ "${#udcs[@]}" -ge 4 ] || { fail "four dummy USB device controllers (found ${#udcs[@]})"; exit 1; }
[ -c /dev/uinput ] || { fail "the kernel has /dev/uinput (module uinput)"; exit 1; }

rm -f "$rules" "$uinput_rules"
if ! ktest_udevd_start; then
  fail "Debian's udev daemon starts"
  exit 1
fi
pass "Debian's udev daemon starts, without our rules"
udevadm control --log-level=debug

# What config.ini lists (1209:0001), the same vendor with another product,
# and a two-interface device that config.ini does not list yet. (The HID
# gadget function has four instances in all.)
plug listed 1209 0001 "$desc_mouse$desc_vendor" &&
  plug other-product 1209 0002 "$desc_mouse$desc_vendor" &&
  plug two-interfaces 1234 5678 "$desc_keyboardish" "$desc_mouse$desc_vendor" ||
  { fail "the USB gadgets bind to the dummy controllers"; exit 1; }

declare -A node=() event=()
# find_nodes "VID PID INTERFACE"...: node[VID:PID:INTERFACE] for each, and
# event[VID:PID:INTERFACE], its event node.
find_nodes() {
  local spec vid pid intf n ok=0
  for spec in "$@"; do
    read -r vid pid intf <<<"$spec"
    if n=$(hidraw_of "$vid" "$pid" "$intf"); then
      node[$vid:$pid:$intf]=$n
    else
      fail "$vid:$pid interface $intf has a hidraw node"
      ok=1
    fi
    if n=$(event_of "$vid" "$pid" "$intf"); then
      event[$vid:$pid:$intf]=$n
    else
      fail "$vid:$pid interface $intf has an event node"
      ok=1
    fi
  done
  [ "$ok" = 0 ] || return 1
  udevadm settle --timeout=30 || { fail "udev handles the new devices within 30 s"; return 1; }
}
find_nodes "1209 0001 00" "1209 0002 00" "1234 5678 00" "1234 5678 01" || exit 1
pass "each USB gadget interface has its hidraw and event node"
for n in /dev/uinput "${node[1209:0001:00]}" "${event[1209:0001:00]}"; do
  if tagged "$n"; then fail "before the install, $n has no uaccess"; else pass "before the install, $n has no uaccess"; fi
done

# The uinput module not loaded yet, as on a machine where no one has opened
# /dev/uinput: the install loads it. modprobe here is busybox's (the
# machine's own finds no module index in this virtual machine), put on the
# PATH as the install finds modprobe.
uinput_late=0
mkdir -p "$KTEST_TMP/bin"
printf '#!/bin/sh\nexec %s modprobe "$@"\n' "${KTEST_BUSYBOX:-busybox}" >"$KTEST_TMP/bin/modprobe"
chmod 0755 "$KTEST_TMP/bin/modprobe"
if ktest_rmmod uinput 2>"$KTEST_TMP/rmmod.log" && ktest_wait_gone /sys/class/misc/uinput; then
  uinput_late=1
  pass "the uinput module is unloaded before the install"
else
  cat "$KTEST_TMP/rmmod.log"
  skip "the uinput module cannot be unloaded here: the install's loading of it goes unchecked"
fi

# As root installs it on this running system, the mice plugged in: the rule
# made from the shipped config.ini, and the uinput part's rule. The install
# has udev read them and apply them to the devices there.
for part in udev uinput; do
  if PATH="$KTEST_TMP/bin:$PATH" cmake --install "$MOUSE_BUILD" --component "$part" \
      >"$KTEST_TMP/install-$part.log" 2>&1; then
    pass "cmake --install --component $part, as root"
  else
    cat "$KTEST_TMP/install-$part.log"
    fail "cmake --install --component $part, as root"
  fi
done
cat "$KTEST_TMP"/install-*.log
check "the install put the rule at $rules" cmp -s "$built_rule" "$rules"
check "the udev part says the listed mouse got the rule" \
  grep -q "applied them to the listed mice plugged in (1)" "$KTEST_TMP/install-udev.log"
check "the uinput part says /dev/uinput got it" grep -q "applied them to /dev/uinput" "$KTEST_TMP/install-uinput.log"
if [ "$uinput_late" = 1 ]; then
  check "the uinput part says it loaded the module" \
    grep -qF "Loaded the uinput module (modprobe uinput)" "$KTEST_TMP/install-uinput.log"
  check "and the module is there" test -e /sys/class/misc/uinput
  ktest_wait_for /dev/uinput 20 || true
fi
udevadm settle --timeout=30 || fail "udev handles the install's triggers within 30 s"
check "/dev/uinput gets uaccess from the uinput part's rule" tagged /dev/uinput
check "the seat rules act on that tag for /dev/uinput" seat_rule_runs /dev/uinput

# is_mouse NODE: udev's input_id (60-input-id.rules) marks NODE as a mouse.
# The rule's ENV{ID_INPUT_MOUSE} match sees that mark only because its file
# comes after that one: a tagged event node shows both.
is_mouse() {
  udevadm info --query=property --name="$1" | grep -qx 'ID_INPUT_MOUSE=1'
}
n=${event[1209:0001:00]}
check "udev marks $n of 1209:0001 as a mouse" is_mouse "$n"
for n in "${node[1209:0001:00]}" "${event[1209:0001:00]}"; do
  check "1209:0001 (config.ini's id1) gets uaccess on $n, not plugged again" tagged "$n"
  check "the seat rules (73-seat-late) act on that tag for $n" seat_rule_runs "$n"
done
# The legacy node of the same pointer carries the same marks, but no
# program of ours opens it.
if n=$(event_of 1209 0001 00 mouse); then
  check "udev marks the legacy node $n of 1209:0001 as a mouse too" is_mouse "$n"
  if tagged "$n"; then fail "the legacy node $n of 1209:0001 has no uaccess"; else pass "the legacy node $n of 1209:0001 has no uaccess"; fi
else
  fail "1209:0001 has a legacy mouseN node"
fi
for key in 1209:0002:00 1234:5678:00 1234:5678:01; do
  for n in "${node[$key]}" "${event[$key]}"; do
    if tagged "$n"; then
      fail "${key%:*} (not in config.ini) has no uaccess on $n"
    else
      pass "${key%:*} (not in config.ini) has no uaccess on $n"
    fi
  done
done

# The user adds the two-interface mouse as the README says, the vendor
# collection being the second of interface 01, and runs the rule command.
# Beside it, an ID without "&MI_" names no interface of a device with two
# (the programs match it to none), so it opens none.
config="$KTEST_TMP/config.ini"
sed 's/^id1=.*/&\nid2=HID\\VID_1234\&PID_5678\&MI_01\&Col02\nid3=HID\\VID_1234\&PID_5678\&Col02/' \
  "$MOUSE_BUILD/program/config.ini" >"$config"
grep -q '^id2=HID\\VID_1234&PID_5678&MI_01&Col02' "$config" || fail "config.ini gains the &MI_ entry"
if "$rule_tool" --config "$config" --output "$rules" >"$KTEST_TMP/rule-tool.log" 2>&1; then
  pass "gaming-mouse-udev-rule rewrites the rule and reloads udev"
else
  cat "$KTEST_TMP/rule-tool.log"
  fail "gaming-mouse-udev-rule rewrites the rule and reloads udev"
fi
udevadm settle --timeout=30 || fail "udev handles the trigger within 30 s"
for n in "${node[1234:5678:01]}" "${node[1209:0001:00]}" "${event[1234:5678:01]}" "${event[1209:0001:00]}"; do
  check "after the &MI_01 entry, $n has uaccess, not plugged again" tagged "$n"
done
# Interface 00 is a keyboard; the mouse's macros type through such a node,
# and the programs open no hidraw node but interface 01's.
n=${event[1234:5678:00]}
if is_mouse "$n" || tagged "$n"; then
  fail "the keyboard node $n of 1234:5678 is no mouse and stays without uaccess"
else
  pass "the keyboard node $n of 1234:5678 is no mouse and stays without uaccess"
fi
n=${node[1234:5678:00]}
if tagged "$n"; then
  fail "the hidraw node $n of 1234:5678's keyboard interface stays without uaccess"
else
  pass "the hidraw node $n of 1234:5678's keyboard interface stays without uaccess"
fi
for n in "${node[1209:0002:00]}" "${event[1209:0002:00]}"; do
  if tagged "$n"; then fail "1209:0002 still has no uaccess on $n"; else pass "1209:0002 still has no uaccess on $n"; fi
done

# Plugged again, the rule applies on arrival; beside it, the product number
# of id1 under the vendor number of id2 matches neither; and a listed mouse
# whose pointer node is a keyboard too.
unplug_all
node=()
event=()
plug two-interfaces 1234 5678 "$desc_keyboardish" "$desc_mouse$desc_vendor" &&
  plug other-vendor 1234 0001 "$desc_mouse$desc_vendor" &&
  plug both 1209 0001 "$desc_both$desc_vendor" ||
  { fail "the gadgets bind again"; exit 1; }
if find_nodes "1234 5678 00" "1234 5678 01" "1234 0001 00" "1209 0001 00"; then
  for n in "${node[1234:5678:01]}" "${event[1234:5678:01]}"; do
    check "plugged again, 1234:5678 interface 01 gets uaccess on $n" tagged "$n"
    check "the seat rules act on that tag for $n" seat_rule_runs "$n"
  done
  n=${node[1234:5678:00]}
  if tagged "$n"; then fail "plugged again, 1234:5678 interface 00 has no uaccess on $n"; else pass "plugged again, 1234:5678 interface 00 has no uaccess on $n"; fi
  n=${event[1209:0001:00]}
  check "udev marks $n of the listed mouse both a mouse and a keyboard" \
    bash -c 'udevadm info --query=property --name="$1" | grep -qx ID_INPUT_KEYBOARD=1' sh "$n"
  check "and a mouse" is_mouse "$n"
  if tagged "$n"; then fail "the mouse-and-keyboard node $n has no uaccess"; else pass "the mouse-and-keyboard node $n has no uaccess"; fi
  check "its hidraw node ${node[1209:0001:00]} gets uaccess" tagged "${node[1209:0001:00]}"
  for n in "${node[1234:0001:00]}" "${event[1234:0001:00]}"; do
    if tagged "$n"; then fail "1234:0001 has no uaccess on $n"; else pass "1234:0001 has no uaccess on $n"; fi
  done
fi
ktest_status
