#!/usr/bin/env bash
# What root runs of the install's scripts (the uninstall command and the rule
# command) trusts nothing another user controls, and says what it did.
#   uninstall_test.sh quote <build>    a prefix with a quote: the installed
#                                      scripts run nothing of it, and work
#   uninstall_test.sh hooks <build>    the variables the tests once steered the
#                                      scripts with, in root's environment,
#                                      steer nothing
#   uninstall_test.sh foreign <build>  a list that cannot be trusted beside the
#                                      runner's own: it stays, named, and the
#                                      own ones are removed
#   uninstall_test.sh swapped <build>  an entry whose folder another user
#                                      controls (swapped for a link, or open
#                                      to all) stays, named
#   uninstall_test.sh readme <build>   the README's way for a user without
#                                      root: root runs none of the user's files
#   uninstall_test.sh output <build>   the rule command as root refuses, by
#                                      name, a destination in a folder another
#                                      user owns or may write
#   uninstall_test.sh reload <build>   root's uninstall on the running system
#                                      has udev read its rules again and apply
#                                      them to the mouse and /dev/uinput
# Cases that need root and the user nobody end with 77 (skipped) elsewhere.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/udev_stand_ins.sh"
what="$1"
build="$2"
readme="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/README.md"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
t=$'\t'
source "$(dirname "${BASH_SOURCE[0]}")/expect.sh"
# has LOG TEXT / lacks LOG TEXT: whether the log holds the text (cmake
# wraps nothing the scripts print).
has() { grep -qF -- "$2" "$1" || { echo "  --- $1:"; sed 's/^/  | /' "$1"; return 1; }; }
lacks() { ! grep -qF -- "$2" "$1" || { echo "  --- $1:"; sed 's/^/  | /' "$1"; return 1; }; }
tree() { (cd "$1" && find . -mindepth 1 | sort); }

# needs_nobody WHAT, and nobody's home ($mine) in the test's folder.
needs_nobody() {
  skip_without_nobody "$1"
  chmod 0755 "$work"
  mine="$work/nobody"
  mkdir -p "$mine/tmp"
  chown -R nobody "$mine"
}
as_nobody() {  # log, command...
  local log="$1"; shift
  runuser -u nobody -- env HOME="$mine" TMPDIR="$mine/tmp" "$@" >"$log" 2>&1
}
# install LOG PREFIX PART [VAR=VALUE...]: root's (or this user's) install of a part.
install_part() {
  local log="$1" p="$2" part="$3"
  shift 3
  env "$@" cmake --install "$build" --prefix "$p" --component "$part" >>"$log" 2>&1 ||
    { cat "$log"; bad "install of the $part part into $p"; }
}
# run_status LOG COMMAND...: runs it, its output in LOG; the status in $s.
run_status() {
  local log="$1"; shift
  set +e
  "$@" >"$log" 2>&1
  s=$?
  set -e
}

if [ "$what" = quote ]; then
  # A quote in the prefix once ended the quoted path in the scripts, and what
  # followed ran: nothing here may make the file PWNED, in the folder the
  # scripts run from or anywhere in the prefix.
  mkdir "$work/cwd"
  p="$work/a'\$(touch PWNED)'b"
  install_part "$work/install.log" "$p" programs
  cd "$work/cwd"
  folder="$p/lib/gaming-mouse"
  run_status "$work/help.log" "$folder/uninstall" --help
  expect "uninstall --help ends with status 0 (got $s)" test "$s" = 0
  expect "and names the program folder as it is" has "$work/help.log" "Removes the gaming mouse programs installed in $folder and"
  run_status "$work/rule-help.log" "$p/sbin/gaming-mouse-udev-rule" --help
  expect "the rule command's --help ends with status 0 (got $s)" test "$s" = 0
  expect "and names the config.ini it reads by default" has "$work/rule-help.log" "(default: $folder/config.ini)"
  run_status "$work/rule-print.log" "$p/sbin/gaming-mouse-udev-rule" --print
  expect "the rule command reads the prefix's config.ini (status $s)" has "$work/rule-print.log" 'ATTRS{idVendor}=="1209"'
  run_status "$work/uninstall.log" "$folder/uninstall"
  expect "the uninstall ends with status 0 (got $s)" test "$s" = 0
  expect "and removes the install" test -z "$(tree "$work" | grep -v '^\./cwd$' | grep -v '\.log$' || true)"
  pwned=$(find "$work" -name PWNED)
  expect "nothing ran what the prefix held${pwned:+ (made: $pwned)}" test -z "$pwned"
  [ "$failures" = 0 ]
  exit
fi

if [ "$what" = hooks ]; then
  needs_nobody "run root's scripts with the tests' old variables"
  # MOUSE_SYSFS_ROOT once named the /sys whose mice the rule command had
  # udev apply the rule to: it names one here with a mouse, while the
  # stand-in udevadm, like the machine, has none plugged in.
  udev_stand_ins "$work/standins" 1209 0001
  steer="$work/steer"
  udev_stand_ins "$steer" 1209 0001
  rm -rf "$work/standins/sys/devices/pci0000:00/usb1/1-1"
  log="$work/udevadm.log"
  : >"$log"
  hooks=(MOUSE_SYSFS_ROOT="$steer/sys")
  p="$work/prefix"
  install_part "$work/install.log" "$p" programs
  install_part "$work/install.log" "$p" udev MOUSE_UDEV_RULES_DIR="$work/rules.d" PATH="$work/standins/stub:$PATH" \
    UDEVADM_LOG="$work/install-udevadm.log"
  tool="$p/sbin/gaming-mouse-udev-rule"
  for args in "--output $work/rules.d/70-gaming-mouse.rules" "--apply mice"; do
    : >"$log"
    # shellcheck disable=SC2086
    run_status "$work/tool.log" env PATH="$work/standins/stub:$PATH" UDEVADM_LOG="$log" "${hooks[@]}" "$tool" $args
    expect "the rule command $args, as root, ends with status 0 (got $s)" test "$s" = 0
    expect "and has udev apply the rule to no mouse of the /sys that MOUSE_SYSFS_ROOT names" lacks "$log" "$steer"
    expect "and says none is plugged in" has "$work/tool.log" "no listed mouse is plugged in"
  done
  : >"$log"
  run_status "$work/uninstall.log" env PATH="$work/standins/stub:$PATH" UDEVADM_LOG="$log" "${hooks[@]}" \
    "$p/lib/gaming-mouse/uninstall"
  expect "the uninstall, as root, ends with status 0 (got $s)" test "$s" = 0
  expect "and has udev apply the change to no mouse of that /sys" lacks "$log" "$steer"
  expect "and removes the install" test ! -e "$p/lib/gaming-mouse" -a ! -e "$work/rules.d/70-gaming-mouse.rules"
  [ "$failures" = 0 ]
  exit
fi

if [ "$what" = foreign ]; then
  needs_nobody "put a list of root's beside nobody's"
  victim="$work/roots-file"
  echo "root's" >"$victim"
  # foreign_list LIST: a list naming root's file, as an earlier install
  # might have left one.
  foreign_list() {
    printf '# a list\nfile\t%s\t%s\t%s\n' "$victim" "$(stat -c %s "$victim")" "$(sha256sum <"$victim" | cut -d' ' -f1)" >"$1"
    chmod 0644 "$1"
  }
  # nobody's install, with a list of root's in its program folder: nobody's
  # uninstall removes what nobody's lists name, and leaves root's list and
  # what it names.
  p="$mine/prefix"
  as_nobody "$work/nobody-install.log" cmake --install "$build" --prefix "$p" --component programs ||
    { cat "$work/nobody-install.log"; bad "nobody installs"; }
  l="$p/lib/gaming-mouse/installed-autostart.list"
  foreign_list "$l"
  run_status "$work/nobody-uninstall.log" runuser -u nobody -- env HOME="$mine" "$p/lib/gaming-mouse/uninstall"
  expect "nobody's uninstall beside root's list ends with status 1 (got $s)" test "$s" = 1
  expect "it names root's list and why it leaves it" has "$work/nobody-uninstall.log" "refused $l: it belongs to root"
  expect "and says it was left" has "$work/nobody-uninstall.log" "Left $l"
  expect "it removes nobody's install" test ! -e "$p/lib/gaming-mouse/config.ini" -a ! -e "$p/lib/gaming-mouse/uninstall" \
    -a ! -e "$p/sbin/gaming-mouse-udev-rule" -a ! -e "$p/lib/gaming-mouse/installed-programs.list"
  expect "and leaves root's list and root's file" test -f "$l" -a -f "$victim"
  expect "the program folder stays, named, as it holds that list" has "$work/nobody-uninstall.log" "Kept $p/lib/gaming-mouse: it holds files"

  # root's install, with a list of nobody's beside root's own.
  r="$work/root-prefix"
  install_part "$work/root-install.log" "$r" programs
  install_part "$work/root-install.log" "$r" autostart MOUSE_AUTOSTART_DIR="$work/root-autostart"
  l="$r/lib/gaming-mouse/installed-autostart.list"
  foreign_list "$l"
  chown nobody "$l"
  run_status "$work/root-uninstall.log" "$r/lib/gaming-mouse/uninstall"
  expect "root's uninstall beside nobody's list ends with status 1 (got $s)" test "$s" = 1
  expect "it names nobody's list" has "$work/root-uninstall.log" "refused $l: it belongs to nobody"
  expect "it removes what root's own list names" test ! -e "$r/lib/gaming-mouse/config.ini" -a ! -e "$r/bin"
  expect "and leaves nobody's list, root's file that it names and the autostart entry no trusted list names" \
    test -f "$l" -a -f "$victim" -a -f "$work/root-autostart/gaming-mouse-monitor.desktop"
  [ "$failures" = 0 ]
  exit
fi

if [ "$what" = swapped ]; then
  needs_nobody "swap a folder of nobody's"
  # root's list names an autostart entry in a folder of nobody's (as an
  # earlier install into it did), and root has an identical file in a folder
  # of its own. nobody swaps the folder for a link to root's: root's
  # uninstall must not follow it. Each case: name | the folder as the list
  # names it | how nobody changes it | the reason the uninstall gives.
  roots="$work/roots-autostart"
  cases=(
    "a folder of nobody's swapped for a link to root's|\$mine/autostart|ln -s \"$roots\" \"\$mine/autostart\"|the folder $mine belongs to nobody"
    "a folder open to all|\$work/open/autostart|mkdir -p \"\$work/open/autostart\" && chmod 0777 \"\$work/open/autostart\" && cp \"$roots/gaming-mouse-monitor.desktop\" \"\$work/open/autostart/\"|other users may write the folder $work/open/autostart"
    "a folder above it nobody owns|\$work/theirs/autostart|mkdir -p \"\$work/theirs/autostart\" && chown nobody \"\$work/theirs\" && cp \"$roots/gaming-mouse-monitor.desktop\" \"\$work/theirs/autostart/\"|the folder $work/theirs belongs to nobody"
  )
  n=0
  for c in "${cases[@]}"; do
    IFS='|' read -r name named how why <<<"$c"
    n=$((n + 1))
    r="$work/root-$n"
    rm -rf "$roots"
    install_part "$work/install-$n.log" "$r" programs
    install_part "$work/install-$n.log" "$r" autostart MOUSE_AUTOSTART_DIR="$roots"
    named=$(eval "echo \"$named\"")
    l="$r/lib/gaming-mouse/installed-autostart.list"
    sed -i "s|$t$roots/|$t$named/|; s|^folder$t$roots\$|folder$t$named|" "$l"
    grep -qF "$named/gaming-mouse-monitor.desktop" "$l" || bad "$name: the list names $named"
    eval "$how"
    run_status "$work/uninstall-$n.log" "$r/lib/gaming-mouse/uninstall"
    expect "$name: root's file behind it stays" test -f "$roots/gaming-mouse-monitor.desktop"
    expect "$name: the entry is kept, named, and why" \
      has "$work/uninstall-$n.log" "Kept $named/gaming-mouse-monitor.desktop: $why"
    expect "$name: the status says something was left (got $s)" test "$s" = 1
    expect "$name: the rest goes" test ! -e "$r/lib/gaming-mouse/config.ini"
    rm -rf "$mine/autostart"
  done

  # nobody's own autostart folder in nobody's home: nobody's uninstall
  # removes the entry there.
  p="$mine/prefix"
  as_nobody "$work/nobody-install.log" cmake --install "$build" --prefix "$p" --component programs ||
    { cat "$work/nobody-install.log"; bad "nobody installs"; }
  as_nobody "$work/nobody-install.log" env MOUSE_AUTOSTART_DIR="$mine/.config/autostart" \
    cmake --install "$build" --prefix "$p" --component autostart ||
    { cat "$work/nobody-install.log"; bad "nobody installs the autostart entry"; }
  run_status "$work/nobody-uninstall.log" runuser -u nobody -- "$p/lib/gaming-mouse/uninstall"
  expect "nobody's uninstall ends with status 0 (got $s)" test "$s" = 0
  expect "and removes nobody's autostart entry" test ! -e "$mine/.config/autostart/gaming-mouse-monitor.desktop"
  [ "$failures" = 0 ]
  exit
fi

if [ "$what" = readme ]; then
  needs_nobody "follow the README as root for nobody"
  # The README's commands for root, for a user without root: none runs a
  # file of the user's home, and, as written (the user "you" is nobody here,
  # root's install is in a prefix of the test's, /etc/udev/rules.d a folder
  # of the test's), they write a rule from nobody's config.ini with root's
  # own rule command, and take it back again.
  section=$(sed -n '/^### What needs root, and installing without it/,/^### /p' "$readme")
  commands=$(sed -n 's/^    \(sudo .*\)$/\1/p' <<<"$section")
  expect "the README gives root commands for a user without root" test -n "$commands"
  while IFS= read -r c; do
    # The word after sudo is what root runs.
    set -- $c
    expect "root runs no file of a home: $c" bash -c 'case $1 in "~"* | "\$HOME"* | /home/*) exit 1 ;; esac' sh "$2"
  done <<<"$commands"
  # Nor does any other step for root in the README's install and removal
  # sections.
  while IFS= read -r c; do
    set -- $c
    expect "root runs no file of a home: $c" bash -c 'case $1 in "~"* | "\$HOME"* | /home/*) exit 1 ;; esac' sh "$2"
  done < <(sed -n '/^## Installing/,/^## Where your files are/p' "$readme" | sed -n 's/^ *\(sudo .*\)$/\1/p')
  udev_stand_ins "$work" 1234 5678
  r="$work/usr-local"
  install_part "$work/root-install.log" "$r" programs
  p="$mine/.local"
  as_nobody "$work/nobody-install.log" cmake --install "$build" --prefix "$p" --component programs ||
    { cat "$work/nobody-install.log"; bad "nobody installs into ~/.local"; }
  printf '[IncludeHIDDeviceList]\nid1=HID\\VID_1234&PID_5678&MI_01&Col02\n' >"$p/lib/gaming-mouse/config.ini"
  # What nobody adds to nobody's own files runs as nobody at most.
  for f in "$p/sbin/gaming-mouse-udev-rule" "$p/lib/gaming-mouse/uninstall"; do
    echo "touch '$work/CANARY'" >>"$f"
  done
  mkdir -m 0755 "$work/rules.d"
  log="$work/udevadm.log"
  : >"$log"
  rules=$(sed -n 's|.*--output /etc/udev/rules.d/\([^ ]*\).*|\1|p' <<<"$commands" | head -n 1)
  n=0
  while IFS= read -r c; do
    n=$((n + 1))
    c=${c#sudo }
    c=${c//\/home\/you\/.local/$p}
    c=${c//\/usr\/local/$r}
    c=${c//\/etc\/udev\/rules.d/$work/rules.d}
    run_status "$work/step-$n.log" env PATH="$stub:$PATH" UDEVADM_LOG="$log" bash -c "$c"
    expect "as root: $c (status $s)" test "$s" = 0
    sed 's/^/  | /' "$work/step-$n.log"
    if [ "$n" = 1 ]; then
      expect "it wrote the rule from nobody's config.ini" grep -q 'ATTRS{idVendor}=="1234", ATTRS{idProduct}=="5678", ENV{ID_USB_INTERFACE_NUM}=="01"' \
        "$work/rules.d/$rules"
      expect "it names the device and what the rule opens of it, before it writes" \
        bash -c 'grep -n "1234:5678" "$1" | head -n 1 | cut -d: -f1 | { read -r a; b=$(grep -n "^wrote" "$1" | cut -d: -f1); [ "$a" -lt "$b" ]; }' sh "$work/step-1.log"
      expect "and that it is plugged in now, with its name" has "$work/step-1.log" '"Stand-in Mouse"'
      expect "its hidraw node of interface 01" has "$work/step-1.log" "interface 01"
    fi
  done <<<"$commands"
  expect "the last step took the rule away" test ! -e "$work/rules.d/$rules"
  expect "and udev was told at each step of the rule command" \
    test "$(grep -c 'control --reload' "$log")" = "$(grep -c gaming-mouse-udev-rule <<<"$commands")"
  expect "root ran none of nobody's files" test ! -e "$work/CANARY"
  [ "$failures" = 0 ]
  exit
fi

if [ "$what" = output ]; then
  needs_nobody "write as root where nobody may write"
  # A canary only root may read: a rule written through a name that nobody
  # placed would replace it or open it to all.
  canary="$work/canary"
  echo secret >"$canary"
  chmod 0600 "$canary"
  printf '[IncludeHIDDeviceList]\nid1=HID\\VID_1209&PID_0001\n' >"$work/config.ini"
  tool="$build/dist/gaming-mouse-udev-rule"
  snapshot() { find "${1%/*}" -printf '%p %u %m\n' | sort; }
  # Each case: name | the folder (made by root first) | how it is made
  # another's | the reason, naming the folder ("" when root writes there).
  cases=(
    "a folder nobody owns|\$work/n1/rules.d|chown nobody \"\$d\" && ln -s \"$canary\" \"\$d/70-gaming-mouse.rules\"|the folder $work/n1/rules.d belongs to nobody"
    "a folder everyone may write|\$work/n2/rules.d|chmod 0777 \"\$d\"|other users may write the folder $work/n2/rules.d"
    "a folder its group may write|\$work/n3/rules.d|chgrp nogroup \"\$d\" 2>/dev/null; chmod 0775 \"\$d\"|other users may write the folder $work/n3/rules.d"
    "a folder above it nobody owns|\$work/n4/rules.d|chown nobody \"\$work/n4\"|the folder $work/n4 belongs to nobody"
    "a folder not made yet under one nobody owns|\$work/n5/rules.d|chown nobody \"\$work/n5\" && rmdir \"\$d\"|the folder $work/n5 belongs to nobody"
    "a folder of root's|\$work/n6/rules.d|:|"
    "a folder of root's not made yet|\$work/n7/rules.d|rmdir \"\$d\"|"
  )
  for c in "${cases[@]}"; do
    IFS='|' read -r name d how why <<<"$c"
    d=$(eval "echo \"$d\"")
    mkdir -p "$d"
    chmod 0755 "$d" "${d%/*}"
    eval "$how"
    before=$(snapshot "$d")
    run_status "$work/out.log" "$tool" --config "$work/config.ini" --output "$d/70-gaming-mouse.rules" --no-reload
    if [ -z "$why" ]; then
      expect "$name: root writes the rule (status $s)" test "$s" = 0 -a -f "$d/70-gaming-mouse.rules"
      expect "$name: readable by all, written by root" test "$(stat -c '%a %u' "$d/70-gaming-mouse.rules")" = "644 0"
      continue
    fi
    expect "$name: refused (status 1, got $s)" test "$s" = 1
    expect "$name: by name" has "$work/out.log" "$why"
    expect "$name: nothing written" test "$(snapshot "$d")" = "$before"
    expect "$name: and no rule before it refused" lacks "$work/out.log" "gaming-mouse-udev-rule: from"
  done
  expect "the canary is as it was" test "$(cat "$canary")" = secret -a "$(stat -c %a "$canary")" = 600
  [ "$failures" = 0 ]
  exit
fi

if [ "$what" = reload ]; then
  needs_nobody "uninstall the rules as root and nobody"
  # The udev and uinput parts as root on the running system, into a rules
  # folder of the test's, with the stand-in udevadm (the mouse of the
  # shipped config.ini plugged in), then root's uninstall. Each case: name |
  # the uninstall's environment | who | udevadm's calls, "/" between them |
  # what it says.
  udev_stand_ins "$work" 1209 0001
  log="$work/udevadm.log"
  mice="trigger --action=change --subsystem-match=hidraw --subsystem-match=input --parent-match=$usb/1-1"
  uinput="trigger --action=change --subsystem-match=misc --sysname-match=uinput"
  cases=(
    "root on the running system||root|control --reload/$mice/$uinput|keeps what udev already gave: the mouse's nodes until it is plugged in again, /dev/uinput until the next boot"
    "root, no udev daemon|UDEVADM_NO_DAEMON=1|root|control --reload|no udev daemon answers"
    "a staging root|DESTDIR|root||"
    "nobody's own install||nobody||"
  )
  n=0
  for c in "${cases[@]}"; do
    IFS='|' read -r name envs who calls says <<<"$c"
    n=$((n + 1))
    p="$work/prefix-$n"
    stage=""
    [ "$envs" != DESTDIR ] || { stage="$work/stage-$n"; envs="DESTDIR=$stage"; }
    if [ "$who" = nobody ]; then
      p="$mine/prefix-$n"
      for part in programs udev uinput; do
        as_nobody "$work/install-$n.log" env PATH="$stub:$PATH" UDEVADM_LOG="$work/install-udevadm.log" \
          MOUSE_UDEV_RULES_DIR="$mine/rules-$n" cmake --install "$build" --prefix "$p" --component "$part" ||
          { cat "$work/install-$n.log"; bad "$name: nobody installs the $part part"; }
      done
    else
      for part in programs udev uinput; do
        install_part "$work/install-$n.log" "$p" "$part" PATH="$stub:$PATH" UDEVADM_LOG="$work/install-udevadm.log" \
          MOUSE_UDEV_RULES_DIR="$work/rules-$n" ${stage:+DESTDIR=$stage}
      done
    fi
    : >"$log"
    chmod 0666 "$log"
    u="$stage$p/lib/gaming-mouse/uninstall"
    # shellcheck disable=SC2086
    if [ "$who" = nobody ]; then
      run_status "$work/uninstall-$n.log" runuser -u nobody -- env PATH="$stub:$PATH" UDEVADM_LOG="$log" $envs "$u"
    else
      run_status "$work/uninstall-$n.log" env PATH="$stub:$PATH" UDEVADM_LOG="$log" $envs "$u"
    fi
    expect "$name: the uninstall ends with status 0 (got $s)" test "$s" = 0
    expect "$name: and removes the rules" test -z "$(find "$stage$work/rules-$n" "$stage$mine/rules-$n" -name '*.rules' 2>/dev/null)"
    got=$(tr '\n' / <"$log")
    got=${got%/}
    expect "$name: udevadm gets \"$calls\" (got \"$got\")" test "$got" = "$calls"
    [ -z "$says" ] || expect "$name: it says \"$says\"" has "$work/uninstall-$n.log" "$says"
    sed 's/^/  | /' "$work/uninstall-$n.log"
  done
  [ "$failures" = 0 ]
  exit
fi

echo "usage: uninstall_test.sh quote|hooks|foreign|swapped|readme|output|reload BUILD" >&2
exit 2
