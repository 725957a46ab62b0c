# Sourced by the dist tests that have the rules applied on the running
# system. udev_stand_ins WORK VID PID makes, under WORK:
#  - stub/udevadm, a stand-in that logs each call to $UDEVADM_LOG (with
#    UDEVADM_NO_DAEMON set it answers as udevadm does when no daemon runs);
#  - sys/, a stand-in /sys with the mouse VID:PID (USB device 1-1, with an
#    interface) and another device (1-2);
# and sets stub, sys and usb to those folders.
udev_stand_ins() {
  local work=$1 vid=$2 pid=$3 d
  stub="$work/stub"
  mkdir -p "$stub"
  cat >"$stub/udevadm" <<'EOS'
#!/bin/sh
echo "$*" >>"$UDEVADM_LOG"
if [ "$1" = control ] && [ -n "${UDEVADM_NO_DAEMON:-}" ]; then
  echo "Failed to send reload request: No such file or directory" >&2
  exit 1
fi
exit 0
EOS
  chmod 0755 "$stub/udevadm"
  sys="$work/sys"
  usb="$sys/devices/pci0000:00/usb1"
  mkdir -p "$usb/1-1/1-1:1.0" "$usb/1-2" "$sys/bus/usb/devices"
  echo "$vid" >"$usb/1-1/idVendor"
  echo "$pid" >"$usb/1-1/idProduct"
  echo 1234 >"$usb/1-2/idVendor"
  echo 0000 >"$usb/1-2/idProduct"
  for d in 1-1 1-1/1-1:1.0 1-2; do ln -s "../../../devices/pci0000:00/usb1/$d" "$sys/bus/usb/devices/${d##*/}"; done
}
