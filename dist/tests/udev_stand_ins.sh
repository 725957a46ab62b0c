# Sourced by the dist tests that have the rules applied on the running
# system. udev_stand_ins WORK VID PID makes, under WORK:
#  - stub/udevadm, a stand-in that logs each call to $UDEVADM_LOG (with
#    UDEVADM_NO_DAEMON set it answers as udevadm does when no daemon runs),
#    except the listings the scripts ask for (trigger --dry-run --verbose
#    with --attr-match=idVendor=V --attr-match=idProduct=P), which it answers
#    from the stand-in /sys below, as udevadm answers from the real one;
#  - stub/modprobe, a stand-in that logs each call to $MODPROBE_LOG, when set
#    (with MODPROBE_FAILS set it fails as modprobe does for a missing module);
#  - sys/, a stand-in /sys with the mouse VID:PID (USB device 1-1, with an
#    interface) and another device (1-2);
# and sets stub, sys and usb to those folders. No script of ours reads the
# stand-in /sys: only the stand-in udevadm does.
udev_stand_ins() {
  local work=$1 vid=$2 pid=$3 d
  stub="$work/stub"
  sys="$work/sys"
  usb="$sys/devices/pci0000:00/usb1"
  mkdir -p "$stub"
  {
    echo '#!/bin/sh'
    printf 'usb=%q\n' "$usb"
    cat <<'EOS'
case " $* " in
  *" --dry-run "*)
    vid="" pid=""
    for a in "$@"; do
      case $a in
        --attr-match=idVendor=*) vid=${a#--attr-match=idVendor=} ;;
        --attr-match=idProduct=*) pid=${a#--attr-match=idProduct=} ;;
      esac
    done
    for d in "$usb"/*; do
      [ -f "$d/idVendor" ] || continue
      if [ "$(cat "$d/idVendor")" = "$vid" ] && [ "$(cat "$d/idProduct")" = "$pid" ]; then echo "$d"; fi
    done
    exit 0 ;;
esac
echo "$*" >>"$UDEVADM_LOG"
if [ "$1" = control ] && [ -n "${UDEVADM_NO_DAEMON:-}" ]; then
  echo "Failed to send reload request: No such file or directory" >&2
  exit 1
fi
exit 0
EOS
  } >"$stub/udevadm"
  cat >"$stub/modprobe" <<'EOS'
#!/bin/sh
[ -z "${MODPROBE_LOG:-}" ] || echo "$*" >>"$MODPROBE_LOG"
if [ -n "${MODPROBE_FAILS:-}" ]; then
  echo "modprobe: FATAL: Module $* not found." >&2
  exit 1
fi
exit 0
EOS
  chmod 0755 "$stub/udevadm" "$stub/modprobe"
  mkdir -p "$usb/1-1/1-1:1.0" "$usb/1-2" "$sys/bus/usb/devices"
  echo "$vid" >"$usb/1-1/idVendor"
  echo "$pid" >"$usb/1-1/idProduct"
  echo "Stand-in" >"$usb/1-1/manufacturer"
  echo "Mouse" >"$usb/1-1/product"
  echo 1234 >"$usb/1-2/idVendor"
  echo 0000 >"$usb/1-2/idProduct"
  for d in 1-1 1-1/1-1:1.0 1-2; do ln -s "../../../devices/pci0000:00/usb1/$d" "$sys/bus/usb/devices/${d##*/}"; done
}
