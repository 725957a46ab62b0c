#!/usr/bin/env bash
# The install, into a temporary DESTDIR, of a build tree.
#   install_test.sh layout <build>  the layout, the entries, the udev rule and
#                                   its command on a config.ini with two IDs
#                                   and one without numbers
#   install_test.sh user <build>    the install a user without root makes
#                                   into a prefix of their own: the
#                                   "programs" component writes nothing
#                                   outside the prefix; "autostart" and
#                                   "udev" hold the files under /etc
#   install_test.sh other <build>   the install by a user who owns neither the
#                                   build tree nor anything outside the prefix
#                                   (run as root: it installs as "nobody";
#                                   exit 77, skipped, otherwise)
#   install_test.sh remove <build>  the uninstall command the install leaves
#                                   in the program folder removes what the
#                                   install put there and nothing else, and
#                                   keeps what changed since
#   install_test.sh trust <build>   the uninstall command acts only on lists
#                                   of its own user that no other may write
#                                   or put in their place, and reads the one
#                                   it checked; an install takes up no other
#                                   earlier list (as root and "nobody"; exit
#                                   77, skipped, without root)
#   install_test.sh udevadm <build> the udev and uinput parts installed as root
#                                   on the running system have udev read the
#                                   rules and apply them, and nothing else
#                                   does (exit 77, skipped, without root)
#   install_test.sh hint <build>    a user without root who is refused is
#                                   told what helps, after what they gave
#                                   (exit 77, skipped, without root)
#   install_test.sh paths <build>   a path with a control character is
#                                   refused before anything is copied
#   install_test.sh start <build>   the installed tessold and Marvane start
#                                   against the emulated mouse and end
#                                   (exit 77, skipped, while they are not built)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/udev_stand_ins.sh"
what="$1"
build="$2"
prefix=/usr/local
folder="$prefix/lib/gaming-mouse"
work=$(mktemp -d)
pids=()
cleanup() {
  local p
  for p in ${pids[@]+"${pids[@]}"}; do kill -KILL "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
root="$work/root"
# The lists of installed files part their fields with tabs: a path holds none.
t=$'\t'
failures=0
ok() { echo "ok   $1"; }
bad() { echo "FAIL $1"; failures=$((failures + 1)); }
expect() {  # description, command...
  local d="$1"; shift
  if "$@"; then ok "$d"; else bad "$d"; fi
}

# needs_nobody WHAT: the case runs as root with the user nobody beside it;
# elsewhere it is skipped, saying what it would have done.
needs_nobody() {
  if [ "$(id -u)" != 0 ] || ! command -v runuser >/dev/null 2>&1 || ! id nobody >/dev/null 2>&1; then
    echo "needs root, runuser and the user nobody to $1: skipped"
    exit 77
  fi
}

if [ "$what" = start ]; then
  for p in Marvane tessold; do
    if [ ! -x "$build/program/$p" ]; then
      echo "$p is not built yet: the start check is skipped"
      exit 77
    fi
  done
fi

if [ "$what" = user ]; then
  # Everything the install writes lands under DESTDIR, so what lies outside
  # <DESTDIR><prefix> is what a user without root could not write.
  home=/home/someone
  uprefix="$home/.local"
  # files <tree>: every file and link below it, one path a line, sorted.
  files() { (cd "$1" && find . \( -type f -o -type l \) | sed 's|^\.||' | sort); }
  install_part() {  # component, destination root
    DESTDIR="$2" cmake --install "$build" --prefix "$uprefix" --component "$1" >"$work/install-$1.log" 2>&1 ||
      { cat "$work/install-$1.log"; bad "cmake --install --component $1"; }
  }
  install_part programs "$work/programs"
  outside=$(files "$work/programs" | grep -v "^$uprefix/" || true)
  expect "the programs component writes only under the prefix${outside:+ (not: $outside)}" test -z "$outside"
  for f in config.ini ui.local help-0409.html mouse-emulator; do
    expect "$uprefix/lib/gaming-mouse/$f installed" test -f "$work/programs$uprefix/lib/gaming-mouse/$f"
  done
  for p in Marvane tessold; do
    if [ -e "$build/program/$p" ]; then
      expect "$uprefix/bin/$p links into the program folder" \
        test "$(readlink "$work/programs$uprefix/bin/$p")" = "../lib/gaming-mouse/$p"
    fi
  done
  desktop="$work/programs$uprefix/share/applications/gaming-mouse-config.desktop"
  expect "the menu entry starts $uprefix/bin/Marvane" grep -qx "Exec=$uprefix/bin/Marvane" "$desktop"
  tool="$work/programs$uprefix/sbin/gaming-mouse-udev-rule"
  expect "the rule command reads the prefix's config.ini" \
    grep -q "^default_config='$uprefix/lib/gaming-mouse/config.ini'$" "$tool"
  expect "the rule command, run by root later, writes the rule under /etc" \
    grep -q "^default_output='/etc/udev/rules.d/70-gaming-mouse.rules'$" "$tool"

  install_part autostart "$work/autostart"
  expect "the autostart component holds the monitor's entry under /etc alone" \
    test "$(files "$work/autostart")" = /etc/xdg/autostart/gaming-mouse-monitor.desktop
  expect "the autostart entry starts $uprefix/bin/tessold" \
    grep -qx "Exec=$uprefix/bin/tessold" "$work/autostart/etc/xdg/autostart/gaming-mouse-monitor.desktop"
  install_part udev "$work/udev"
  expect "the udev component holds the rule under /etc alone" \
    test "$(files "$work/udev")" = /etc/udev/rules.d/70-gaming-mouse.rules
  install_part uinput "$work/uinput"
  expect "the uinput component holds its rule under /etc alone" \
    test "$(files "$work/uinput")" = /etc/udev/rules.d/70-gaming-mouse-uinput.rules
  [ "$failures" = 0 ]
  exit
fi

if [ "$what" = other ]; then
  needs_nobody "install as another user"
  # nobody's own folders: the prefix, a temporary folder, a home; nothing else
  # is theirs to write, the build tree least of all.
  chmod 0755 "$work"
  mine="$work/nobody"
  mkdir -p "$mine/prefix" "$mine/tmp" "$mine/home/.config/autostart"
  chown -R nobody "$mine"
  as_nobody() {  # log, command...
    local log="$1"; shift
    runuser -u nobody -- env HOME="$mine/home" TMPDIR="$mine/tmp" "$@" >"$log" 2>&1
  }
  # files <tree>: every file and link below it, one path a line, sorted.
  files() { (cd "$1" && find . \( -type f -o -type l \) | sed 's|^\.||' | sort); }
  p="$mine/prefix"
  if as_nobody "$work/programs.log" cmake --install "$build" --prefix "$p" --component programs; then
    ok "nobody installs the programs component"
  else
    cat "$work/programs.log"; bad "nobody installs the programs component"
  fi
  for f in lib/gaming-mouse/config.ini lib/gaming-mouse/ui.local share/applications/gaming-mouse-config.desktop \
           sbin/gaming-mouse-udev-rule; do
    expect "$f under the prefix" test -f "$p/$f"
  done
  for prog in Marvane tessold; do
    if [ -e "$build/program/$prog" ]; then
      expect "bin/$prog links into the program folder" test "$(readlink "$p/bin/$prog")" = "../lib/gaming-mouse/$prog"
    fi
  done
  expect "the menu entry starts the prefix's Marvane" \
    grep -qx "Exec=$p/bin/Marvane" "$p/share/applications/gaming-mouse-config.desktop"
  expect "nothing left in the temporary folder" test -z "$(files "$mine/tmp")"

  # The autostart entry into nobody's own autostart folder, named at install time.
  if as_nobody "$work/autostart.log" env MOUSE_AUTOSTART_DIR="$mine/home/.config/autostart" \
      cmake --install "$build" --prefix "$p" --component autostart; then
    ok "nobody installs the autostart entry into their own folder"
  else
    cat "$work/autostart.log"; bad "nobody installs the autostart entry into their own folder"
  fi
  expect "the autostart entry starts the prefix's tessold" \
    grep -qx "Exec=$p/bin/tessold" "$mine/home/.config/autostart/gaming-mouse-monitor.desktop"

  # A prefix where one destination cannot be written: the install fails
  # before it copies anything.
  q="$mine/locked"
  mkdir -p "$q/share"
  chown -R nobody "$q"
  chown root "$q/share"
  chmod 0755 "$q/share"
  if as_nobody "$work/locked.log" cmake --install "$build" --prefix "$q" --component programs; then
    bad "an install that cannot finish fails"
  else
    ok "an install that cannot finish fails"
  fi
  expect "it says which folder it cannot write" grep -q "$q/share" "$work/locked.log"
  expect "and copied nothing" test -z "$(files "$q")"

  # Left by an earlier install as root: one folder or file inside the program
  # folder that nobody cannot write. The install names it and copies nothing,
  # rather than stopping half-way with programs but no links or menu entry.
  locked_inside() {  # name, path under the prefix, how to lock it
    local name="$1" inside="$2" r="$mine/$1"
    mkdir -p "$r/lib/gaming-mouse/Images/0409"
    : >"$r/lib/gaming-mouse/config.ini"
    chown -R nobody "$r"
    eval "$3"
    local before
    before=$(cd "$r" && find . | sort)
    if as_nobody "$work/$name.log" cmake --install "$build" --prefix "$r" --component programs; then
      bad "$name: an install that cannot finish fails"
    else
      ok "$name: an install that cannot finish fails"
    fi
    expect "$name: it names $r/$inside" grep -qF "$r/$inside" "$work/$name.log"
    expect "$name: the message is ours, not cmake's half-way one" bash -c "! grep -q 'cannot set permissions' '$work/$name.log'"
    expect "$name: and copied nothing" test "$(cd "$r" && find . | sort)" = "$before"
  }
  locked_inside skin-folder lib/gaming-mouse/Images/0409 'chown root "$r/lib/gaming-mouse/Images/0409"'
  locked_inside config-file lib/gaming-mouse/config.ini \
    'cp "$build/program/config.ini" "$r/lib/gaming-mouse/" && chown root "$r/lib/gaming-mouse/config.ini"'
  # Another's file that differs is replaced in a folder of nobody's own: no refusal.
  r="$mine/replaced"
  mkdir -p "$r/lib/gaming-mouse"
  chown -R nobody "$r"
  echo old >"$r/lib/gaming-mouse/config.ini"
  if as_nobody "$work/replaced.log" cmake --install "$build" --prefix "$r" --component programs; then
    ok "root's old config.ini in nobody's program folder is replaced"
  else
    cat "$work/replaced.log"; bad "root's old config.ini in nobody's program folder is replaced"
  fi
  locked_inside bin-folder bin 'mkdir "$r/bin" && chmod 0755 "$r/bin"'
  [ "$failures" = 0 ]
  exit
fi

if [ "$what" = trust ]; then
  needs_nobody "install as two users"
  chmod 0755 "$work"
  mine="$work/nobody"
  mkdir -p "$mine/tmp"
  chown -R nobody "$mine"
  as_nobody() {  # log, command...
    local log="$1"; shift
    runuser -u nobody -- env HOME="$mine" TMPDIR="$mine/tmp" "$@" >"$log" 2>&1
  }
  tree() { (cd "$1" && find . | sort); }
  # root's own file, which no install of ours put anywhere; a list that names
  # it names it in both forms a list has had.
  victim="$work/roots-file"
  echo "root's" >"$victim"
  forge() {  # list
    printf 'file %s\nfile\t%s\t%s\t%s\n' "$victim" "$victim" "$(stat -c %s "$victim")" \
      "$(sha256sum <"$victim" | cut -d' ' -f1)" >>"$1"
  }

  # A prefix shared by both: nobody installs first, adds root's file to its
  # list, then root installs over it and removes its install.
  shared="$work/shared"
  mkdir -m 0777 "$shared"
  as_nobody "$work/nobody-shared.log" cmake --install "$build" --prefix "$shared" --component programs ||
    { cat "$work/nobody-shared.log"; bad "nobody installs into the shared prefix"; }
  forge "$shared/lib/gaming-mouse/installed-programs.list"
  cmake --install "$build" --prefix "$shared" --component programs >"$work/root-shared.log" 2>&1 ||
    { cat "$work/root-shared.log"; bad "root installs over nobody's install"; }
  expect "root's install names nobody's earlier list, which it does not take up" \
    grep -qF "Not taking up the earlier list $shared/lib/gaming-mouse/installed-programs.list" "$work/root-shared.log"
  # nobody made the program folder, and could put another list there at any
  # time: root's uninstall refuses it and removes nothing.
  set +e
  "$shared/lib/gaming-mouse/uninstall" >"$work/root-shared-uninstall.log" 2>&1
  s=$?
  set -e
  expect "root's uninstall of the shared prefix refuses (status 1, got $s)" test "$s" = 1
  expect "it names the program folder nobody owns" \
    grep -qF "the folder $shared/lib/gaming-mouse belongs to nobody" "$work/root-shared-uninstall.log"
  expect "root's uninstall leaves root's file that nobody's list named" test -f "$victim"
  expect "and removes nothing of root's install" test -e "$shared/lib/gaming-mouse/config.ini"

  # A list in root's install that root cannot trust, or one in a folder that
  # another user may write or owns (who could put another list there): the
  # uninstall ends with status 1, names the list and the cause, and removes
  # nothing. A sticky folder open to all, as /tmp, is no such folder. Each
  # case: name | how the list becomes untrusted | what the refusal names
  # ("" when the list is trusted).
  p="\$r/lib/gaming-mouse"
  cases=(
    "a list nobody owns|chown nobody \"\$l\"|it belongs to nobody"
    "a list everyone may write|chmod 0646 \"\$l\"|other users may write it"
    "a list its group may write|chgrp nogroup \"\$l\" 2>/dev/null || true; chmod 0664 \"\$l\"|other users may write it"
    "a list that is a link to nobody's file|cp \"\$l\" \"\$mine/list\" && chown nobody \"\$mine/list\" && ln -sf \"\$mine/list\" \"\$l\"|it is not a plain file"
    "a program folder nobody owns|chown nobody \"$p\"|the folder $p belongs to nobody"
    "a program folder everyone may write|chmod 0777 \"$p\"|other users may write the folder $p"
    "a folder above it that its group may write|chmod 0775 \"\$r/lib\"|other users may write the folder \$r/lib"
    "a folder above it that nobody owns|chown nobody \"\$r\"|the folder \$r belongs to nobody"
    "a sticky folder above it, open to all as /tmp|chmod 1777 \"\$r/lib\"|"
  )
  n=0
  for c in "${cases[@]}"; do
    name=${c%%|*}
    how=${c#*|}
    named=${how##*|}
    how=${how%|*}
    c="$name|$how"
    n=$((n + 1))
    r="$work/root-install-$n"
    cmake --install "$build" --prefix "$r" --component programs >"$work/root-$n.log" 2>&1 ||
      { cat "$work/root-$n.log"; bad "${c%%|*}: root installs"; }
    MOUSE_AUTOSTART_DIR="$r/autostart" cmake --install "$build" --prefix "$r" --component autostart \
      >>"$work/root-$n.log" 2>&1 || { cat "$work/root-$n.log"; bad "${c%%|*}: root installs the autostart entry"; }
    l="$r/lib/gaming-mouse/installed-autostart.list"
    [ -z "$named" ] || forge "$l"
    eval "${c#*|}"
    named=$(eval "echo \"$named\"")
    before=$(tree "$r")
    set +e
    "$r/lib/gaming-mouse/uninstall" >"$work/uninstall-$n.log" 2>&1
    s=$?
    set -e
    if [ -z "$named" ]; then
      expect "$name: the uninstall acts on the list (status $s)" test "$s" = 0
      expect "$name: and removes the install" test ! -e "$r/lib/gaming-mouse/config.ini" -a ! -e "$r/autostart/gaming-mouse-monitor.desktop"
      expect "$name: and leaves root's file, which no list names" test -f "$victim"
      continue
    fi
    expect "$name: the uninstall fails (status 1, got $s)" test "$s" = 1
    expect "$name: it names the list and why: $named" grep -qF "refused $l: $named" "$work/uninstall-$n.log"
    expect "$name: and removes nothing" test "$(tree "$r")" = "$before" -a -f "$victim"
    grep -q "refused $l: $named" "$work/uninstall-$n.log" || cat "$work/uninstall-$n.log"
  done

  # A list swapped for another between its check and its read (a stand-in
  # for a race with one who could write the folder): the uninstall acts on
  # the list it checked, and an install takes up the list it checked.
  swap="case \$1 in */installed-autostart.list) mv -f \"$work/forged\" \"\$1\" ;; esac"
  r="$work/swapped"
  cmake --install "$build" --prefix "$r" --component programs >"$work/swapped.log" 2>&1 ||
    { cat "$work/swapped.log"; bad "root installs for the swap"; }
  MOUSE_AUTOSTART_DIR="$r/autostart" cmake --install "$build" --prefix "$r" --component autostart \
    >>"$work/swapped.log" 2>&1 || { cat "$work/swapped.log"; bad "root installs the autostart entry for the swap"; }
  l="$r/lib/gaming-mouse/installed-autostart.list"
  cp "$l" "$work/forged"
  forge "$work/forged"
  MOUSE_AUTOSTART_DIR="$r/autostart" MOUSE_TEST_LIST_CHECKED="$swap" \
    cmake --install "$build" --prefix "$r" --component autostart >"$work/swapped-install.log" 2>&1 ||
    { cat "$work/swapped-install.log"; bad "root installs again while the earlier list is swapped"; }
  expect "the install took up the list it checked, not the one swapped in" bash -c "! grep -qF '$victim' '$l'"
  cp "$l" "$work/forged"
  forge "$work/forged"
  set +e
  MOUSE_TEST_LIST_CHECKED="$swap" "$r/lib/gaming-mouse/uninstall" >"$work/swapped-uninstall.log" 2>&1
  s=$?
  set -e
  expect "the uninstall with a list swapped after its check ends with status 0 (got $s)" test "$s" = 0
  expect "it removed what the list it checked named" test ! -e "$r/autostart/gaming-mouse-monitor.desktop"
  expect "and not root's file, which the swapped-in list named" test -f "$victim"

  # nobody's uninstall, where root put a list into nobody's program folder.
  p="$mine/prefix"
  as_nobody "$work/nobody.log" cmake --install "$build" --prefix "$p" --component programs ||
    { cat "$work/nobody.log"; bad "nobody installs into its own prefix"; }
  MOUSE_AUTOSTART_DIR="$work/root-autostart" cmake --install "$build" --prefix "$p" --component autostart \
    >"$work/root-into-nobody.log" 2>&1 || { cat "$work/root-into-nobody.log"; bad "root installs into nobody's prefix"; }
  before=$(tree "$p")
  set +e
  as_nobody "$work/nobody-uninstall.log" "$p/lib/gaming-mouse/uninstall"
  s=$?
  set -e
  expect "nobody's uninstall with root's list in its folder fails (status $s)" test "$s" != 0
  expect "it names root's list" grep -qF "refused $p/lib/gaming-mouse/installed-autostart.list" \
    "$work/nobody-uninstall.log"
  expect "and removes nothing" test "$(tree "$p")" = "$before" -a -f "$work/root-autostart/gaming-mouse-monitor.desktop"
  [ "$failures" = 0 ]
  exit
fi

if [ "$what" = udevadm ]; then
  needs_nobody "install the rules on the running system"
  # The rules go to a folder of the test's (never /etc), told to the install
  # as a user who cannot configure the build tree would; a stand-in udevadm on
  # the PATH logs each call (with UDEVADM_NO_DAEMON set it answers as udevadm
  # does when no daemon runs), and a stand-in /sys holds the mouse of the
  # shipped config.ini (1209:0001, USB device 1-1) and another device.
  chmod 0755 "$work"
  udev_stand_ins "$work" 1209 0001
  log="$work/udevadm.log"
  rules="$work/rules.d"
  # install <name> <environment> <component>: the install's output in $work/<name>.log.
  install_with_stub() {
    : >"$log"
    chmod 0666 "$log"
    # shellcheck disable=SC2086
    env PATH="$stub:$PATH" UDEVADM_LOG="$log" MOUSE_SYSFS_ROOT="$sys" MOUSE_UDEV_RULES_DIR="$rules" \
      MOUSE_AUTOSTART_DIR="$work/autostart" $2 cmake --install "$build" --prefix "$work/prefix" --component "$3" \
      >"$work/$1.log" 2>&1
  }
  # The folder named at install time is the one written: checked in a
  # staging root before anything is installed on this machine.
  install_with_stub staged-first "DESTDIR=$work/first" udev || { cat "$work/staged-first.log"; bad "install into a staging root"; }
  if [ ! -f "$work/first$rules/70-gaming-mouse.rules" ]; then
    cat "$work/staged-first.log"
    bad "the udev part takes its folder from MOUSE_UDEV_RULES_DIR at install time"
    exit 1
  fi
  mice="trigger --action=change --subsystem-match=hidraw --subsystem-match=input --parent-match=$usb/1-1"
  uinput="trigger --action=change --subsystem-match=misc --sysname-match=uinput"
  # Each case: name | environment | component | the calls udevadm gets, "/"
  # between them | a text the install says, or nothing.
  cases=(
    "the udev part as root on the running system||udev|control --reload/$mice|applied them to the listed mice plugged in (1)"
    "the uinput part as root on the running system||uinput|control --reload/$uinput|applied them to /dev/uinput"
    "the udev part into a staging root (a package build)|DESTDIR=$work/stage|udev||"
    "the uinput part into a staging root|DESTDIR=$work/stage|uinput||"
    "the udev part without a udev daemon|UDEVADM_NO_DAEMON=1|udev|control --reload|no udev daemon answers (udevadm control --reload failed): the rule applies once udev starts, as at boot; to apply it without a restart once udev runs, run \`udevadm control --reload\` and then \`udevadm trigger\` as root (or plug the mouse in again)"
    "the uinput part without a udev daemon|UDEVADM_NO_DAEMON=1|uinput|control --reload|no udev daemon answers"
    "the programs part||programs||"
    "the autostart part||autostart||"
  )
  for c in "${cases[@]}"; do
    IFS='|' read -r name envs component calls says <<<"$c"
    if install_with_stub case "$envs" "$component"; then ok "$name: installs"; else cat "$work/case.log"; bad "$name: installs"; fi
    got=$(tr '\n' / <"$log")
    got=${got%/}
    expect "$name: udevadm gets \"$calls\" (got \"$got\")" test "$got" = "$calls"
    # cmake wraps nothing here, but the message is one line: compare it so.
    [ -z "$says" ] || expect "$name: it says \"$says\"" grep -qF -- "$says" "$work/case.log"
  done
  expect "the rules are in the folder named" test -f "$rules/70-gaming-mouse.rules" -a -f "$rules/70-gaming-mouse-uinput.rules"
  expect "readable by all, written by root alone" \
    test "$(stat -c %a "$rules/70-gaming-mouse.rules") $(stat -c %a "$rules/70-gaming-mouse-uinput.rules")" = "644 644"

  # A user without root who installs the rules into a folder of their own
  # tells udev nothing: only root may, and it reads no such folder.
  mine="$work/nobody"
  mkdir -p "$mine/rules.d" "$mine/prefix"
  chown -R nobody "$mine"
  : >"$log"
  chmod 0666 "$log"
  if runuser -u nobody -- env PATH="$stub:$PATH" UDEVADM_LOG="$log" MOUSE_SYSFS_ROOT="$sys" HOME="$mine" TMPDIR="$mine" \
      MOUSE_UDEV_RULES_DIR="$mine/rules.d" cmake --install "$build" --prefix "$mine/prefix" --component udev \
      >"$work/nobody.log" 2>&1; then
    ok "nobody installs the udev part into a folder of their own"
  else
    cat "$work/nobody.log"; bad "nobody installs the udev part into a folder of their own"
  fi
  expect "and udevadm gets no call (got: $(tr '\n' / <"$log"))" test ! -s "$log"
  [ "$failures" = 0 ]
  exit
fi

if [ "$what" = hint ]; then
  needs_nobody "install as a user without root"
  # A user without root is refused; the hint fits what they gave. Each case:
  # name | the install's arguments | a text the hint holds | a text it must
  # not hold.
  chmod 0755 "$work"
  mine="$work/nobody"
  mkdir -p "$mine/prefix" "$mine/tmp"
  chown -R nobody "$mine"
  cases=(
    "a prefix of one's own, the whole install|--prefix $mine/prefix|install the programs alone (--component programs)|--prefix DIR"
    "a prefix of one's own, the autostart part|--prefix $mine/prefix --component autostart|MOUSE_AUTOSTART_DIR=|--prefix DIR"
    "a prefix of one's own, the udev part|--prefix $mine/prefix --component udev|(--component programs); the udev rules need root|--prefix DIR"
    "no prefix given|--component programs|install into a prefix of your own (--prefix DIR)|--component programs"
    "a prefix one may not write|--prefix /usr/local/gaming-mouse-test --component programs|choose a prefix you may write (--prefix DIR)|--component programs"
  )
  for c in "${cases[@]}"; do
    IFS='|' read -r name args holds lacks <<<"$c"
    # shellcheck disable=SC2086
    if runuser -u nobody -- env HOME="$mine" TMPDIR="$mine/tmp" cmake --install "$build" $args >"$work/hint.log" 2>&1; then
      bad "$name: the install is refused"
      continue
    fi
    said=$(tr -s ' \n' '  ' <"$work/hint.log")
    expect "$name: the hint says \"$holds\"" grep -qF -- "$holds" <<<"$said"
    expect "$name: and not \"$lacks\"" bash -c '! grep -qF -- "$1" <<<"$2"' sh "$lacks" "$said"
    grep -qF -- "$holds" <<<"$said" || echo "  said: $said"
  done
  expect "and nothing was installed" test -z "$(find "$mine/prefix" -mindepth 1)"
  [ "$failures" = 0 ]
  exit
fi

if [ "$what" = paths ]; then
  # A path with a control character cannot stand in a list of installed
  # files, one path a line: a newline in the prefix would make the list name
  # a file beside it. The install names the path and copies nothing.
  # Each case: name | component | prefix | DESTDIR | MOUSE_AUTOSTART_DIR | the path as named.
  w="$work/paths"
  mkdir -p "$w"
  echo "not the install's" >"$w/victim"
  nl=$'\n'
  cases=(
    "newline in the prefix|programs|$w/victim${nl}x|||$w/victim\\nx"
    "tab in the prefix|programs|$w/a${t}b|||$w/a\\tb"
    "escape in the autostart folder|autostart|$w/ok||$w/auto"$'\e'"x|$w/auto\\x1bx"
    "delete in DESTDIR, every part||/usr/local|$w/stage"$'\x7f'"|$w/auto|$w/stage\\x7f"
    "newline in DESTDIR, the udev part|udev|/usr/local|$w/stage${nl}|$w/auto|$w/stage\\n"
  )
  for c in "${cases[@]}"; do
    IFS='|' read -r -d '' name component pfx destdir autostart shown <<<"$c" || true
    shown=${shown%$'\n'}
    before=$(cd "$w" && find . | sort)
    args=(--prefix "$pfx")
    [ -z "$component" ] || args+=(--component "$component")
    if env DESTDIR="$destdir" MOUSE_AUTOSTART_DIR="$autostart" cmake --install "$build" "${args[@]}" \
        >"$work/paths.log" 2>&1; then
      bad "$name: the install fails"
      # What such an install leads to: its uninstall acts on the list.
      u="$destdir$pfx/lib/gaming-mouse/uninstall"
      [ ! -x "$u" ] || env DESTDIR="$destdir" "$u" >"$work/paths-uninstall.log" 2>&1 || true
    else
      ok "$name: the install fails"
    fi
    # cmake wraps its messages at blanks.
    said=$(tr -s ' \n' '  ' <"$work/paths.log")
    expect "$name: it names the path ($shown)" grep -qF "$shown" <<<"$said"
    expect "$name: and says why" grep -qF "holds a control character" <<<"$said"
    expect "$name: and copied nothing" test "$(cd "$w" && find . | sort)" = "$before"
  done
  expect "the file beside the prefix is untouched" test "$(cat "$w/victim")" = "not the install's"
  [ "$failures" = 0 ]
  exit
fi

if [ "$what" = remove ]; then
  # files <tree>: every file, link and folder below it, one path a line, sorted.
  tree() { (cd "$1" && find . -mindepth 1 | sed 's|^\./||' | sort); }

  # Everything, as root does it, into a staging root: the uninstall command,
  # told the same root, leaves it empty.
  if DESTDIR="$root" cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
    ok "the whole install into a staging root"
  else
    cat "$work/install.log"; bad "the whole install into a staging root"
  fi
  config_line="file$t$folder/config.ini$t$(stat -c %s "$root$folder/config.ini")$t"
  config_line+=$(sha256sum <"$root$folder/config.ini" | cut -d' ' -f1)
  expect "the program folder lists what the programs part installed, with its size and hash" \
    grep -qxF "$config_line" "$root$folder/installed-programs.list"
  expect "and the links it made, with where they point" \
    grep -qxF "link$t$prefix/bin/Marvane$t../lib/gaming-mouse/Marvane" "$root$folder/installed-programs.list"
  expect "the udev part's list names the rule" \
    grep -q "^file$t/etc/udev/rules.d/70-gaming-mouse.rules$t" "$root$folder/installed-udev.list"
  expect "the uinput part's list names its rule" \
    grep -q "^file$t/etc/udev/rules.d/70-gaming-mouse-uinput.rules$t" "$root$folder/installed-uinput.list"
  set +e
  "$root$folder/uninstall" >"$work/refused.log" 2>&1
  s=$?
  set -e
  expect "without the staging root named the command refuses (status 2, got $s)" test "$s" = 2
  expect "and removes nothing" test -f "$root$folder/config.ini"
  if DESTDIR="$root" "$root$folder/uninstall" >"$work/uninstall.log" 2>&1; then
    ok "the uninstall command ends with status 0"
  else
    cat "$work/uninstall.log"; bad "the uninstall command ends with status 0"
  fi
  left=$(tree "$root" | tr '\n' ' ')
  expect "the staging root is empty again${left:+ (left: $left)}" test -z "$left"

  # Into a prefix that holds other programs' files, the autostart entry into
  # a folder of the user's that holds another; installed twice over.
  p="$work/prefix"
  auto="$work/autostart"
  mkdir -p "$p/bin" "$p/share/applications" "$auto"
  echo other >"$p/bin/other-program"
  echo other >"$p/share/applications/other.desktop"
  echo other >"$auto/other.desktop"
  before=$(tree "$p")
  for round in 1 2; do
    cmake --install "$build" --prefix "$p" --component programs >"$work/programs.log" 2>&1 ||
      { cat "$work/programs.log"; bad "install $round of the programs"; }
    MOUSE_AUTOSTART_DIR="$auto" cmake --install "$build" --prefix "$p" --component autostart \
      >"$work/autostart.log" 2>&1 || { cat "$work/autostart.log"; bad "install $round of the autostart entry"; }
  done
  expect "the autostart entry is installed" test -f "$auto/gaming-mouse-monitor.desktop"
  "$p/lib/gaming-mouse/uninstall" >"$work/uninstall2.log" 2>&1 ||
    { cat "$work/uninstall2.log"; bad "the uninstall command of the prefix"; }
  expect "the prefix holds what it held before, nothing of ours" test "$(tree "$p")" = "$before"
  expect "the user's autostart folder keeps only its other entry" test "$(tree "$auto")" = other.desktop

  # A prefix that did not exist: it goes too, also after two installs.
  q="$work/fresh/prefix"
  for round in 1 2; do
    cmake --install "$build" --prefix "$q" --component programs >"$work/fresh.log" 2>&1 ||
      { cat "$work/fresh.log"; bad "install $round into a new prefix"; }
  done
  echo "my notes" >"$q/lib/gaming-mouse/notes.txt"
  "$q/lib/gaming-mouse/uninstall" >"$work/uninstall3.log" 2>&1 ||
    { cat "$work/uninstall3.log"; bad "the uninstall command of the new prefix"; }
  expect "a file the user put in the program folder stays" test -f "$q/lib/gaming-mouse/notes.txt"
  expect "and the command says the folder was kept" grep -q "Kept $q/lib/gaming-mouse" "$work/uninstall3.log"
  left=$(tree "$work/fresh" | tr '\n' ' ')
  expect "nothing else is left (left: $left)" \
    test "$left" = "prefix prefix/lib prefix/lib/gaming-mouse prefix/lib/gaming-mouse/notes.txt "

  # What the install put there and someone changed since is kept and named,
  # however it changed; the rest goes. Path under the prefix | how it changes.
  c="$work/changed"
  cmake --install "$build" --prefix "$c" --component programs >"$work/changed.log" 2>&1 ||
    { cat "$work/changed.log"; bad "install into a prefix whose files then change"; }
  changes=(
    "lib/gaming-mouse/config.ini|echo '; mine' >>\"\$f\""
    "lib/gaming-mouse/help-0409.html|tr 'a-z' 'A-Z' <\"\$f\" >\"\$f.new\" && mv \"\$f.new\" \"\$f\""
    "lib/gaming-mouse/ui.local|rm \"\$f\" && ln -s config.ini \"\$f\""
    "bin/Marvane|ln -sfn /bin/true \"\$f\""
    "bin/tessold|rm \"\$f\" && echo '#!/bin/sh' >\"\$f\""
  )
  for change in "${changes[@]}"; do
    f="$c/${change%%|*}"
    eval "${change#*|}"
  done
  expect "the help page changed in content, not in size" \
    test "$(stat -c %s "$c/lib/gaming-mouse/help-0409.html")" = "$(stat -c %s "$build/program/help-0409.html")"
  "$c/lib/gaming-mouse/uninstall" >"$work/uninstall4.log" 2>&1 ||
    { cat "$work/uninstall4.log"; bad "the uninstall command of a prefix with changed files"; }
  for change in "${changes[@]}"; do
    f="$c/${change%%|*}"
    expect "${change%%|*}, changed since the install, is kept" test -e "$f" -o -L "$f"
    expect "and named" grep -qxF "Kept $f: it is no longer what the install put there." "$work/uninstall4.log"
  done
  expect "the files that did not change are removed" \
    test ! -e "$c/lib/gaming-mouse/mouse-emulator" -a ! -e "$c/share/applications/gaming-mouse-config.desktop" \
      -a ! -e "$c/lib/gaming-mouse/installed-programs.list" -a ! -e "$c/lib/gaming-mouse/uninstall"
  [ "$failures" = 0 ]
  exit
fi

if ! DESTDIR="$root" cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  echo "FAIL cmake --install"
  exit 1
fi

if [ "$what" = layout ]; then
  for f in config.ini ui.local help-0409.html mouse-emulator; do
    expect "$folder/$f installed" test -f "$root$folder/$f"
  done
  expect "mouse-emulator is executable" test -x "$root$folder/mouse-emulator"
  if [ -d "$build/program/Images" ]; then
    expect "the skin is installed" test -f "$root$folder/Images/0409/icons/logo.png"
    expect "images is a link to Images" test "$(readlink "$root$folder/images")" = Images
  fi
  for p in Marvane tessold libuiHook.so; do
    if [ -e "$build/program/$p" ]; then
      expect "$p installed" test -x "$root$folder/$p"
    else
      expect "$p not built, not installed" test ! -e "$root$folder/$p"
    fi
  done
  for p in Marvane tessold; do
    if [ -e "$build/program/$p" ]; then
      expect "$prefix/bin/$p links into the program folder" \
        test "$(readlink "$root$prefix/bin/$p")" = "../lib/gaming-mouse/$p" -a -x "$root$prefix/bin/$p"
    else
      expect "no $prefix/bin/$p while it is not built" test ! -e "$root$prefix/bin/$p" -a ! -L "$root$prefix/bin/$p"
    fi
  done

  desktop="$root$prefix/share/applications/gaming-mouse-config.desktop"
  autostart="$root/etc/xdg/autostart/gaming-mouse-monitor.desktop"
  expect "menu entry starts $prefix/bin/Marvane" grep -qx "Exec=$prefix/bin/Marvane" "$desktop"
  expect "menu entry has our icon" grep -qx "Icon=$folder/Images/0409/icons/logo.png" "$desktop"
  expect "autostart entry starts $prefix/bin/tessold" grep -qx "Exec=$prefix/bin/tessold" "$autostart"
  if command -v desktop-file-validate >/dev/null 2>&1; then
    expect "entries validate" desktop-file-validate "$desktop" "$autostart"
  fi

  rules="$root/etc/udev/rules.d/70-gaming-mouse.rules"
  tool="$root$prefix/sbin/gaming-mouse-udev-rule"
  # The lines of a rule (dist/tests/udev_rule_test.sh has them all).
  single() {
    printf 'SUBSYSTEM=="hidraw", ATTRS{idVendor}=="%s", ATTRS{idProduct}=="%s", ATTRS{bNumInterfaces}==" 1", TAG+="uaccess"\n' "$1" "$2"
  }
  interface() {
    printf 'SUBSYSTEM=="hidraw", ATTRS{idVendor}=="%s", ATTRS{idProduct}=="%s", IMPORT{builtin}="usb_id"\n' "$1" "$2"
    printf 'SUBSYSTEM=="hidraw", ATTRS{idVendor}=="%s", ATTRS{idProduct}=="%s", ENV{ID_USB_INTERFACE_NUM}=="%s", TAG+="uaccess"\n' \
      "$1" "$2" "$3"
  }
  events() {
    printf 'SUBSYSTEM=="input", KERNEL=="event*", ATTRS{idVendor}=="%s", ATTRS{idProduct}=="%s", ENV{ID_INPUT_MOUSE}=="1", ENV{ID_INPUT_KEYBOARD}!="1", TAG+="uaccess"\n' \
      "$1" "$2"
    # The pass-through device gets what usb_id gives the mouse, so that its hwdb entry applies to it.
    printf 'SUBSYSTEM=="input", DEVPATH=="/devices/virtual/input/*", ATTRS{phys}=="*gaming-mouse-pass-through", ATTRS{id/vendor}=="%s", ATTRS{id/product}=="%s", ENV{ID_BUS}="usb"\n' \
      "$1" "$2"
  }
  expect "the installed rule names the emulated mouse's hidraw and pointer nodes" \
    test "$(grep -v '^#' "$rules")" = "$(single 1209 0001; events 1209 0001)"
  uinput="$root/etc/udev/rules.d/70-gaming-mouse-uinput.rules"
  expect "the uinput part gives the user at the seat /dev/uinput, in a file of its own" \
    test "$(grep -v '^#' "$uinput")" = 'KERNEL=="uinput", SUBSYSTEM=="misc", TAG+="uaccess", OPTIONS+="static_node=uinput"'
  expect "and is listed in its own list" \
    grep -q "^file$t/etc/udev/rules.d/70-gaming-mouse-uinput.rules$t" "$root$folder/installed-uinput.list"
  expect "the rule command is executable" test -x "$tool"
  expect "the rule command reads the installed config.ini" grep -q "^default_config='$folder/config.ini'$" "$tool"
  expect "the rule command writes the installed rule" \
    grep -q "^default_output='/etc/udev/rules.d/70-gaming-mouse.rules'$" "$tool"

  # A user adds a real mouse and a collection ID without numbers, then
  # regenerates the rule with the installed command.
  cat > "$root$folder/config.ini" <<'EOF'
[IncludeHIDDeviceList]
id1=HID\VID_1209&PID_0001&Col02
id2=HID\VID_046D&PID_C08B&MI_01&Col02
id3=HID_DEVICE_UP:FFA0_U:0001
EOF
  "$tool" --config "$root$folder/config.ini" --output "$rules" --no-reload >/dev/null
  expect "regenerated rule: the listed interfaces' hidraw nodes, the mice's pointer nodes, lower-case" \
    test "$(grep -v '^#' "$rules")" = "$(single 1209 0001; interface 046d c08b 01; events 1209 0001; events 046d c08b)"
  expect "no rule opens the node to everyone" bash -c "! grep -rq MODE '$root/etc/udev'"
fi

if [ "$what" = start ]; then
  export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
  export XDG_RUNTIME_DIR="$work/run" MOUSE_RUNTIME_DIR="$work/run/gaming-mouse"
  mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" && mkdir -m 0700 "$XDG_RUNTIME_DIR"
  export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
  emu="$root$folder/mouse-emulator"
  export MOUSE_EMULATOR="$work/mouse.sock"

  # The emulator prints its MOUSE_EMULATOR line once it serves.
  mkfifo "$work/emu.out"
  "$emu" --socket "$MOUSE_EMULATOR" serve >"$work/emu.out" 2>"$work/emu.err" &
  pids+=($!)
  emu_pid=$!
  exec 3<"$work/emu.out"
  if ! read -r -t 20 -u 3 first || [ "$first" != "MOUSE_EMULATOR=$MOUSE_EMULATOR" ]; then
    cat "$work/emu.err"; echo "FAIL the emulated mouse did not start"; exit 1
  fi

  "$root$prefix/bin/tessold" >"$work/tessold.log" 2>&1 &
  tessold_pid=$!
  pids+=("$tessold_pid")
  "$root$prefix/bin/Marvane" >"$work/Marvane.log" 2>&1 &
  marvane_pid=$!
  pids+=("$marvane_pid")

  # Marvane's start-up shows the light view, which previews the LED on the
  # mouse: command 4 latches the LED bytes.
  led=none
  for _ in $(seq 1 300); do
    led=$("$emu" --socket "$MOUSE_EMULATOR" led 2>/dev/null || echo none)
    [ "$led" != none ] && break
    kill -0 "$marvane_pid" 2>/dev/null || break
    sleep 0.1
  done
  expect "the configurator previewed the LED on the emulated mouse ($led)" test "$led" != none
  expect "tessold runs" kill -0 "$tessold_pid"
  expect "Marvane runs" kill -0 "$marvane_pid"

  # stop <pid>: SIGTERM, then wait, bounded by a watchdog; the status in $s.
  stop() {
    local pid="$1" dog
    kill -TERM "$pid" 2>/dev/null || true
    ( w=; trap 'kill $w 2>/dev/null; exit 0' TERM; sleep 20 & w=$!; wait "$w"; kill -KILL "$pid" 2>/dev/null ) &
    dog=$!
    set +e; wait "$pid"; s=$?; set -e
    kill -TERM "$dog" 2>/dev/null || true
    wait "$dog" 2>/dev/null || true
  }
  stop "$tessold_pid"
  expect "tessold ends on SIGTERM with status 0 (got $s)" test "$s" = 0
  stop "$marvane_pid"
  expect "Marvane ends (status 0, or ended by SIGTERM; got $s)" test "$s" = 0 -o "$s" = 143
  kill -TERM "$emu_pid" 2>/dev/null || true
  wait "$emu_pid" 2>/dev/null || true
  exec 3<&-
  if [ "$failures" != 0 ]; then
    echo "--- tessold"; cat "$work/tessold.log"; echo "--- Marvane"; cat "$work/Marvane.log"
  fi
fi

[ "$failures" = 0 ]
