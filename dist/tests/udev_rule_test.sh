#!/usr/bin/env bash
# The udev rule made from config.ini, as a table: config.ini's list -> the
# rule lines. Usage: udev_rule_test.sh <gaming-mouse-udev-rule>
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/udev_stand_ins.sh"
tool="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# The lines of a rule: the hidraw node of a mouse of one interface, the
# interface number's import, the hidraw node of interface MI, and the mouse's
# event nodes that udev marks as a mouse and not as a keyboard. Hidraw lines
# come first, in list order, then one event line per mouse.
release() {  # [rev]: what narrows a line to that release
  [ -z "${1:-}" ] || printf ', ATTRS{bcdDevice}=="%s"' "$1"
}
single() {  # vid pid [rev]
  printf 'SUBSYSTEM=="hidraw", ATTRS{idVendor}=="%s", ATTRS{idProduct}=="%s"%s, ATTRS{bNumInterfaces}==" 1", TAG+="uaccess"\n' \
    "$1" "$2" "$(release "${3:-}")"
}
import() {  # vid pid
  printf 'SUBSYSTEM=="hidraw", ATTRS{idVendor}=="%s", ATTRS{idProduct}=="%s", IMPORT{builtin}="usb_id"\n' "$1" "$2"
}
interface() {  # vid pid mi [rev]
  printf 'SUBSYSTEM=="hidraw", ATTRS{idVendor}=="%s", ATTRS{idProduct}=="%s"%s, ENV{ID_USB_INTERFACE_NUM}=="%s", TAG+="uaccess"\n' \
    "$1" "$2" "$(release "${4:-}")" "$3"
}
events() {  # vid pid
  printf 'SUBSYSTEM=="input", KERNEL=="event*", ATTRS{idVendor}=="%s", ATTRS{idProduct}=="%s", ENV{ID_INPUT_MOUSE}=="1", ENV{ID_INPUT_KEYBOARD}!="1", TAG+="uaccess"\n' \
    "$1" "$2"
  # The pass-through device gets what usb_id gives the mouse, so that its hwdb entry applies to it.
  printf 'SUBSYSTEM=="input", DEVPATH=="/devices/virtual/input/*", ATTRS{phys}=="*gaming-mouse-pass-through", ATTRS{id/vendor}=="%s", ATTRS{id/product}=="%s", ENV{ID_BUS}="usb"\n' \
    "$1" "$2"
}
line() {  # vid pid: a mouse of one interface
  single "$1" "$2"
  events "$1" "$2"
}

# check <name> <config.ini content> <expected rule lines, one a line>
check() {
  local name="$1" ini="$2" expected="$3" got
  printf '%b' "$ini" > "$work/config.ini"
  got=$("$tool" --config "$work/config.ini" --print | grep -v '^#' || true)
  expected=$(printf '%s' "$expected")
  if [ "$got" != "$expected" ]; then
    echo "FAIL $name"
    echo "  expected:"; printf '%s\n' "$expected" | sed 's/^/    /'
    echo "  got:"; printf '%s\n' "$got" | sed 's/^/    /'
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

check "two IDs and one without numbers" \
  '[IncludeHIDDeviceList]\nid1=HID\\VID_1209&PID_0001&Col02\nid2=HID\\VID_046D&PID_C52B&MI_01&Col03\nid3=HID_DEVICE_UP:FFA0_U:0001\n' \
  "$(single 1209 0001; import 046d c52b; interface 046d c52b 01; events 1209 0001; events 046d c52b)"
check "only the listed interface's hidraw node, once per interface; every pointer node of the mouse" \
  '[IncludeHIDDeviceList]\nid1=HID\\VID_046D&PID_C52B&MI_02&Col02\nid2=HID\\VID_046D&PID_C52B&MI_01\nid3=HID\\VID_046D&PID_C52B&MI_02&Col03\n' \
  "$(import 046d c52b; interface 046d c52b 02; interface 046d c52b 01; events 046d c52b)"
check "a release number narrows the hidraw line; the same ID without one opens every release" \
  '[IncludeHIDDeviceList]\nid1=HID\\VID_1209&PID_0001&REV_0100&Col02\nid2=HID\\VID_046D&PID_C52B&REV_01AB&MI_01\nid3=HID\\VID_1234&PID_5678&REV_0200\nid4=HID\\VID_1234&PID_5678\n' \
  "$(single 1209 0001 0100; import 046d c52b; interface 046d c52b 01 01ab; single 1234 5678; events 1209 0001; events 046d c52b; events 1234 5678)"
check "upper-case hex becomes lower-case" \
  '[IncludeHIDDeviceList]\nid1=HID\\VID_ABCD&PID_EF01\n' \
  "$(line abcd ef01)"
check "lower-case ID, section and key names" \
  '[includehiddevicelist]\nID1=hid\\vid_abcd&pid_00ef&col02\n' \
  "$(line abcd 00ef)"
check "one pair listed three times gives one pair of lines" \
  '[IncludeHIDDeviceList]\nid1=HID\\VID_1209&PID_0001&REV_0100&Col02\nid2=HID\\VID_1209&PID_0001&Col02\nid3=hid\\vid_1209&pid_0001\n' \
  "$(line 1209 0001)"
check "a vendor number without a product number adds nothing" \
  '[IncludeHIDDeviceList]\nid1=HID\\VID_1209&UP:FFA0_U:0001\nid2=HID_DEVICE\n' \
  ""
check "the list ends at the first empty value" \
  '[IncludeHIDDeviceList]\nid1=HID\\VID_1209&PID_0001\nid2=\nid3=HID\\VID_1234&PID_5678\n' \
  "$(line 1209 0001)"
check "id1 missing: no list" \
  '[IncludeHIDDeviceList]\nid2=HID\\VID_1234&PID_5678\n' \
  ""
check "one pair of quotes around a value is dropped; a quoted empty value ends the list" \
  "[IncludeHIDDeviceList]\nid1=\"HID\\\\VID_1209&PID_0001\"\nid2='HID\\\\VID_1234&PID_5678'\nid3=\"\"\nid4=HID\\\\VID_ABCD&PID_EF01\n" \
  "$(single 1209 0001; single 1234 5678; events 1209 0001; events 1234 5678)"
check "no section" \
  '[options]\nprofileFolder=Profile\n' \
  ""
check "CR LF, blanks around names and values, comments" \
  '; mice\r\n[ IncludeHIDDeviceList ]\r\n; the emulated one\r\n id1 = HID\\VID_1209&PID_0001&Col02 \r\n' \
  "$(line 1209 0001)"
check "lone CR ends a line; a broken section line changes nothing" \
  '[IncludeHIDDeviceList]\rid1=HID\\VID_1209&PID_0001\r[broken\rid2=HID\\VID_1234&PID_5678\r' \
  "$(single 1209 0001; single 1234 5678; events 1209 0001; events 1234 5678)"
check "the first section of the name wins, and the first key" \
  '[IncludeHIDDeviceList]\nid1=HID\\VID_1111&PID_2222\nid1=HID\\VID_3333&PID_4444\n[other]\nid2=HID\\VID_5555&PID_6666\n[IncludeHIDDeviceList]\nid2=HID\\VID_7777&PID_8888\n' \
  "$(line 1111 2222)"
check "a USB ID and numbers longer than four digits" \
  '[IncludeHIDDeviceList]\nid1=USB\\VID_1209&PID_0001&MI_00\nid2=HID\\VID_12345&PID_0001\n' \
  "$(import 1209 0001; interface 1209 0001 00; events 1209 0001)"

# Writing: the file holds the lines, mode 0644; --ids lists the pairs.
printf '[IncludeHIDDeviceList]\nid1=HID\\VID_1209&PID_0001&Col02\nid2=HID\\VID_046D&PID_C52B\nid3=HID_DEVICE\n' > "$work/config.ini"
"$tool" --config "$work/config.ini" --output "$work/rules.d/70-gaming-mouse.rules" --no-reload >/dev/null
if [ "$(grep -v '^#' "$work/rules.d/70-gaming-mouse.rules")" = "$(single 1209 0001; single 046d c52b; events 1209 0001; events 046d c52b)" ] &&
   [ "$(stat -c %a "$work/rules.d/70-gaming-mouse.rules")" = 644 ] &&
   ! grep -q MODE "$work/rules.d/70-gaming-mouse.rules" &&
   [ -z "$(find "$work/rules.d" -name '.gaming-mouse-rules.*')" ]; then
  echo "ok   writes the rule file"
else
  echo "FAIL writes the rule file"; failures=$((failures + 1))
fi
if [ "$("$tool" --config "$work/config.ini" --ids)" = "1209 0001
046d c52b" ]; then echo "ok   --ids"; else echo "FAIL --ids"; failures=$((failures + 1)); fi

# Errors: a missing config.ini, an unknown argument, a folder it cannot write.
set +e
msg=$("$tool" --config "$work/none.ini" --print 2>&1); rc=$?
set -e
if [ "$rc" = 1 ] && [[ "$msg" == *"cannot read $work/none.ini"* ]]; then echo "ok   missing config.ini"; else echo "FAIL missing config.ini ($rc: $msg)"; failures=$((failures + 1)); fi
set +e
"$tool" --bogus >/dev/null 2>&1; rc=$?
set -e
if [ "$rc" = 2 ]; then echo "ok   unknown argument"; else echo "FAIL unknown argument ($rc)"; failures=$((failures + 1)); fi
if [ "$(id -u)" != 0 ]; then
  mkdir "$work/locked" && chmod 0555 "$work/locked"
  set +e
  msg=$("$tool" --config "$work/config.ini" --output "$work/locked/70-gaming-mouse.rules" --no-reload 2>&1); rc=$?
  set -e
  if [ "$rc" = 1 ] && [[ "$msg" == *"run it as root"* ]]; then echo "ok   unwritable folder"; else echo "FAIL unwritable folder ($rc: $msg)"; failures=$((failures + 1)); fi
fi

# Writing on the running system: udev reads its rules again and the listed
# mice plugged in now get the rule, through a stand-in udevadm on the PATH
# that logs each call (and, with UDEVADM_NO_DAEMON set, answers as udevadm
# does when no daemon runs) and answers from a stand-in /sys with the mouse
# 046d:c52b (USB device 1-1, with an interface) and another device (1-2);
# the stand-ins in nomouse/ know no such mouse.
udev_stand_ins "$work/nomouse" 9999 9999
nomouse_stub=$stub
udev_stand_ins "$work" 046d c52b
chmod -R a+rX "$work"
mice_trigger="trigger --action=change --subsystem-match=hidraw --subsystem-match=input --parent-match=$usb/1-1"

# Each case: name | as root or nobody | environment | arguments | the calls
# udevadm gets, "/" between them | a text the command says.
cases=(
  "root writes the rule|root||--output OUT|control --reload/$mice_trigger|applied them to the listed mice plugged in (1)"
  "--no-reload leaves udev alone|root||--output OUT --no-reload||wrote"
  "no udev daemon: it says what to do|root|UDEVADM_NO_DAEMON=1|--output OUT|control --reload|to apply it without a restart once udev runs, run \`udevadm control --reload\` as root, then \`udevadm $mice_trigger\` (or plug the mouse in again)"
  "no udev daemon, no listed mouse plugged in|root|UDEVADM_NO_DAEMON=1 NO_MOUSE|--output OUT|control --reload|once udev runs, run \`udevadm control --reload\` as root; no listed mouse is plugged in now, and one that comes gets the rule"
  "no udev daemon for uinput: it says what to do|root|UDEVADM_NO_DAEMON=1|--apply uinput|control --reload|once udev runs, run \`udevadm control --reload\` as root, then \`udevadm trigger --action=change --subsystem-match=misc --sysname-match=uinput\`"
  "no listed mouse plugged in|root|NO_MOUSE|--output OUT|control --reload|no listed mouse is plugged in"
  "the install's udev part|root||--apply mice|control --reload/$mice_trigger|applied them"
  "the install's uinput part|root||--apply uinput|control --reload/trigger --action=change --subsystem-match=misc --sysname-match=uinput|applied them to /dev/uinput"
  "without root udev is left alone|nobody||--output OUT||only root may have it read its rules again; run \`udevadm control --reload\` as root, then \`udevadm $mice_trigger\` (or plug the mouse in again)"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name who envs args calls says <<<"$c"
  if [ "$who" = root ] && [ "$(id -u)" != 0 ]; then
    echo "skip $name: needs root"
    continue
  fi
  run=()
  if [ "$who" = nobody ]; then
    if [ "$(id -u)" = 0 ]; then
      command -v setpriv >/dev/null 2>&1 || { echo "skip $name: no setpriv"; continue; }
      run=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
    fi
  fi
  out="$work/case-out"
  rm -rf "$out" "$work/udevadm.log"
  mkdir -m 0755 "$out"
  [ "$who" != nobody ] || [ "$(id -u)" != 0 ] || chown nobody "$out"
  path="$stub:$PATH"
  case " $envs " in *" NO_MOUSE "*) path="$nomouse_stub:$PATH"; envs=${envs/NO_MOUSE/} ;; esac
  : >"$work/udevadm.log"
  chmod 0666 "$work/udevadm.log"
  # shellcheck disable=SC2086
  said=$(${run[@]+"${run[@]}"} env PATH="$path" UDEVADM_LOG="$work/udevadm.log" $envs \
    "$tool" --config "$work/config.ini" ${args//OUT/$out/70-gaming-mouse.rules} 2>&1) || said="$said (status $?)"
  got=$(tr '\n' / <"$work/udevadm.log")
  got=${got%/}
  # Never a bare trigger, which replays an event for every device of the machine.
  if [ "$got" = "$calls" ] && [[ "$said" == *"$says"* ]] && [[ "$said" != *'udevadm trigger`'* ]]; then
    echo "ok   $name"
  else
    echo "FAIL $name"
    echo "  udevadm calls: $got"; echo "  expected:      $calls"
    echo "  said: $said"; echo "  expected to say: $says"
    failures=$((failures + 1))
  fi
done

[ "$failures" = 0 ]
