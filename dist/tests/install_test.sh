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
#   install_test.sh rootwrites <build>
#                                   root's install into places nobody owns or
#                                   may write, while nobody points the lists'
#                                   names at root's file, is refused by name
#                                   and writes nothing (exit 77 without root)
#   install_test.sh umask <build>   with umask 002, root's and nobody's
#                                   installs make 0755 folders and 0644 files,
#                                   and their uninstall removes everything
#                                   (exit 77 without root)
#   install_test.sh staff <build>   root installs into and uninstalls from a
#                                   /usr/local of 2775 root:staff (a mount
#                                   namespace of its own; exit 77 without
#                                   root or one)
#   install_test.sh udevadm <build> the udev and uinput parts installed as root
#                                   on the running system have udev read the
#                                   rules and apply them, loading uinput
#                                   where it is not loaded, and nothing else
#                                   does (exit 77, skipped, without root)
#   install_test.sh hint <build>    a user without root who is refused is
#                                   told what helps, after what they gave
#                                   (exit 77, skipped, without root)
#   install_test.sh paths <build>   a path with a control character, ";",
#                                   "[" or "]" is refused before anything is
#                                   copied; a quote is data, and the desktop
#                                   entries quote the programs' paths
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
source "$(dirname "${BASH_SOURCE[0]}")/expect.sh"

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
  expect "the menu entry starts $uprefix/bin/Marvane" grep -qxF "Exec=\"$uprefix/bin/Marvane\"" "$desktop"
  tool="$work/programs$uprefix/sbin/gaming-mouse-udev-rule"
  expect "the rule command reads the prefix's config.ini" \
    grep -q "^default_config='$uprefix/lib/gaming-mouse/config.ini'$" "$tool"
  expect "the rule command, run by root later, writes the rule under /etc" \
    grep -q "^default_output='/etc/udev/rules.d/70-gaming-mouse.rules'$" "$tool"

  install_part autostart "$work/autostart"
  expect "the autostart component holds the monitor's entry under /etc alone" \
    test "$(files "$work/autostart")" = /etc/xdg/autostart/gaming-mouse-monitor.desktop
  expect "the autostart entry starts $uprefix/bin/tessold" \
    grep -qxF "Exec=\"$uprefix/bin/tessold\"" "$work/autostart/etc/xdg/autostart/gaming-mouse-monitor.desktop"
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
    grep -qxF "Exec=\"$p/bin/Marvane\"" "$p/share/applications/gaming-mouse-config.desktop"
  expect "nothing left in the temporary folder" test -z "$(files "$mine/tmp")"

  # The autostart entry into nobody's own autostart folder, named at install time.
  if as_nobody "$work/autostart.log" env MOUSE_AUTOSTART_DIR="$mine/home/.config/autostart" \
      cmake --install "$build" --prefix "$p" --component autostart; then
    ok "nobody installs the autostart entry into their own folder"
  else
    cat "$work/autostart.log"; bad "nobody installs the autostart entry into their own folder"
  fi
  expect "the autostart entry starts the prefix's tessold" \
    grep -qxF "Exec=\"$p/bin/tessold\"" "$mine/home/.config/autostart/gaming-mouse-monitor.desktop"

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

  # A prefix shared by both: nobody installs first and adds root's file to
  # its list. Root's install over it is refused before it writes anything
  # (the prefix is open to all); root's uninstall refuses nobody's list.
  shared="$work/shared"
  mkdir -m 0777 "$shared"
  as_nobody "$work/nobody-shared.log" cmake --install "$build" --prefix "$shared" --component programs ||
    { cat "$work/nobody-shared.log"; bad "nobody installs into the shared prefix"; }
  forge "$shared/lib/gaming-mouse/installed-programs.list"
  before=$(tree "$shared")
  if cmake --install "$build" --prefix "$shared" --component programs >"$work/root-shared.log" 2>&1; then
    bad "root's install into the prefix open to all is refused"
  else
    ok "root's install into the prefix open to all is refused"
  fi
  expect "it names the program folder nobody made there" \
    grep -qF "the folder $shared/lib/gaming-mouse belongs to nobody" <<<"$(tr -s ' \n' '  ' <"$work/root-shared.log")"
  expect "and writes nothing" test "$(tree "$shared")" = "$before" -a -z "$(find "$shared" -mindepth 1 -user root)"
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
  expect "and removes nothing of the install" test -e "$shared/lib/gaming-mouse/config.ini"

  # An earlier list in root's own program folder that nobody owns: root's
  # install over it names it and does not take it up.
  r="$work/earlier"
  cmake --install "$build" --prefix "$r" --component programs >"$work/earlier.log" 2>&1 ||
    { cat "$work/earlier.log"; bad "root installs into its own prefix"; }
  forge "$r/lib/gaming-mouse/installed-programs.list"
  chown nobody "$r/lib/gaming-mouse/installed-programs.list"
  cmake --install "$build" --prefix "$r" --component programs >"$work/earlier-again.log" 2>&1 ||
    { cat "$work/earlier-again.log"; bad "root installs over it"; }
  expect "root's install names nobody's earlier list, which it does not take up" \
    grep -qF "Not taking up the earlier list $r/lib/gaming-mouse/installed-programs.list: it belongs to nobody" \
      "$work/earlier-again.log"
  expect "the new list is root's and does not name root's file" \
    test "$(stat -c %U "$r/lib/gaming-mouse/installed-programs.list")" = root -a \
      -z "$(grep -F "$victim" "$r/lib/gaming-mouse/installed-programs.list")"

  # A list in root's install that root cannot trust, or one in a folder that
  # another user may write or owns (who could put another list there): the
  # uninstall ends with status 1 and names the list and the cause. A list of
  # its own that it cannot trust is left with what it names, and the lists it
  # trusts are still acted on; a folder it cannot trust leaves every list in
  # it, so nothing is removed. A sticky folder open to all, as /tmp, is no
  # such folder. Each case: name | how the list becomes untrusted | what the
  # refusal names ("" when the list is trusted) | what is left: "list" (the
  # autostart list alone) or "folder" (every list).
  p="\$r/lib/gaming-mouse"
  cases=(
    "a list nobody owns|chown nobody \"\$l\"|it belongs to nobody|list"
    "a list everyone may write|chmod 0646 \"\$l\"|other users may write it|list"
    "a list its group may write|chgrp nogroup \"\$l\" 2>/dev/null || true; chmod 0664 \"\$l\"|other users may write it|list"
    "a list that is a link to nobody's file|cp \"\$l\" \"\$mine/list\" && chown nobody \"\$mine/list\" && ln -sf \"\$mine/list\" \"\$l\"|it is not a plain file|list"
    "a program folder nobody owns|chown nobody \"$p\"|the folder $p belongs to nobody|folder"
    "a program folder everyone may write|chmod 0777 \"$p\"|other users may write the folder $p|folder"
    "a folder above it that its group may write|chmod 0775 \"\$r/lib\"|other users may write the folder \$r/lib|folder"
    "a folder above it that nobody owns|chown nobody \"\$r\"|the folder \$r belongs to nobody|folder"
    "a sticky folder above it, open to all as /tmp|chmod 1777 \"\$r/lib\"||"
  )
  n=0
  for c in "${cases[@]}"; do
    # The command may hold "||": the fields are taken from both ends.
    name=${c%%|*}
    how=${c#*|}
    scope=${how##*|}
    how=${how%|*}
    named=${how##*|}
    how=${how%|*}
    n=$((n + 1))
    r="$work/root-install-$n"
    cmake --install "$build" --prefix "$r" --component programs >"$work/root-$n.log" 2>&1 ||
      { cat "$work/root-$n.log"; bad "$name: root installs"; }
    MOUSE_AUTOSTART_DIR="$r/autostart" cmake --install "$build" --prefix "$r" --component autostart \
      >>"$work/root-$n.log" 2>&1 || { cat "$work/root-$n.log"; bad "$name: root installs the autostart entry"; }
    l="$r/lib/gaming-mouse/installed-autostart.list"
    own="$r/lib/gaming-mouse/installed-programs.list"
    [ -z "$named" ] || forge "$l"
    list_before=$(cat "$l")
    eval "$how"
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
    expect "$name: the uninstall ends with status 1 (got $s)" test "$s" = 1
    expect "$name: it names the list and why: $named" grep -qF "refused $l: $named" "$work/uninstall-$n.log"
    expect "$name: root's file, which the list names, stays" test -f "$victim"
    if [ "$scope" = folder ]; then
      expect "$name: and removes nothing" test "$(tree "$r")" = "$before"
    else
      expect "$name: it says the list and what it names were left" \
        grep -qxF "Left $l and what it names: $named." "$work/uninstall-$n.log"
      expect "$name: the list stays as it was" test "$(cat "$l")" = "$list_before"
      expect "$name: and the autostart entry it names" test -f "$r/autostart/gaming-mouse-monitor.desktop"
      expect "$name: the list that is root's own goes" test ! -e "$own" -a ! -L "$own"
      expect "$name: with what it names" test ! -e "$r/lib/gaming-mouse/config.ini" -a ! -e "$r/bin/Marvane" -a ! -L "$r/bin/Marvane"
    fi
    grep -qF "refused $l: $named" "$work/uninstall-$n.log" || cat "$work/uninstall-$n.log"
  done

  # A list swapped for another between its check and its read (a stand-in
  # for a race with one who could write the folder): the uninstall acts on
  # the list it checked, and an install takes up the list it checked. The
  # swap comes from a stand-in cat on the PATH, which swaps the list in
  # $swap_list for $work/forged whenever it reads that list.
  mkdir -p "$work/swap-bin"
  cat >"$work/swap-bin/cat" <<'EOS'
#!/bin/sh
if [ $# = 0 ] && [ -n "${swap_list:-}" ] && [ -f "$swap_forged" ] &&
   [ "$(readlink /proc/$$/fd/0)" = "$swap_list" ]; then
  mv -f "$swap_forged" "$swap_list"
  echo swapped >>"$swap_forged.done"
fi
exec /bin/cat "$@"
EOS
  chmod 0755 "$work/swap-bin/cat"
  r="$work/swapped"
  cmake --install "$build" --prefix "$r" --component programs >"$work/swapped.log" 2>&1 ||
    { cat "$work/swapped.log"; bad "root installs for the swap"; }
  MOUSE_AUTOSTART_DIR="$r/autostart" cmake --install "$build" --prefix "$r" --component autostart \
    >>"$work/swapped.log" 2>&1 || { cat "$work/swapped.log"; bad "root installs the autostart entry for the swap"; }
  l="$r/lib/gaming-mouse/installed-autostart.list"
  swapping() {  # command...
    env PATH="$work/swap-bin:$PATH" swap_list="$l" swap_forged="$work/forged" "$@"
  }
  cp "$l" "$work/forged"
  forge "$work/forged"
  swapping env MOUSE_AUTOSTART_DIR="$r/autostart" \
    cmake --install "$build" --prefix "$r" --component autostart >"$work/swapped-install.log" 2>&1 ||
    { cat "$work/swapped-install.log"; bad "root installs again while the earlier list is swapped"; }
  expect "the earlier list was swapped while the install read it" test -s "$work/forged.done"
  expect "the install took up the list it checked, not the one swapped in" bash -c "! grep -qF '$victim' '$l'"
  rm -f "$work/forged.done"
  cp "$l" "$work/forged"
  forge "$work/forged"
  set +e
  swapping "$r/lib/gaming-mouse/uninstall" >"$work/swapped-uninstall.log" 2>&1
  s=$?
  set -e
  expect "the list was swapped while the uninstall read it" test -s "$work/forged.done"
  expect "the uninstall with a list swapped after its check ends with status 0 (got $s)" test "$s" = 0
  expect "it removed what the list it checked named" test ! -e "$r/autostart/gaming-mouse-monitor.desktop"
  expect "and not root's file, which the swapped-in list named" test -f "$victim"
  # The variable through which the tests once swapped the list, in root's
  # environment, runs nothing: the shipped check obeys no variable.
  hook="MOUSE_TEST_LIST_CHECKED=touch $work/hook-ran"
  cmake --install "$build" --prefix "$r" --component programs >"$work/hook.log" 2>&1 ||
    { cat "$work/hook.log"; bad "root installs the programs again"; }
  MOUSE_AUTOSTART_DIR="$r/autostart" cmake --install "$build" --prefix "$r" --component autostart \
    >>"$work/hook.log" 2>&1 || { cat "$work/hook.log"; bad "root installs the autostart entry again"; }
  env "$hook" MOUSE_AUTOSTART_DIR="$r/autostart" cmake --install "$build" --prefix "$r" --component autostart \
    >>"$work/hook.log" 2>&1 || { cat "$work/hook.log"; bad "root installs over it with the old hook set"; }
  env "$hook" "$r/lib/gaming-mouse/uninstall" >>"$work/hook.log" 2>&1 ||
    { cat "$work/hook.log"; bad "root's uninstall with the old hook set"; }
  expect "the old test hook, set in root's environment, ran nothing" test ! -e "$work/hook-ran"
  expect "and the uninstall removed the install" test ! -e "$r/lib/gaming-mouse/config.ini"

  # nobody's uninstall, where a list of root's lies in nobody's program
  # folder (root's install there is refused now; an older one did this).
  p="$mine/prefix"
  as_nobody "$work/nobody.log" cmake --install "$build" --prefix "$p" --component programs ||
    { cat "$work/nobody.log"; bad "nobody installs into its own prefix"; }
  mkdir -p "$work/root-autostart"
  echo "[Desktop Entry]" >"$work/root-autostart/gaming-mouse-monitor.desktop"
  printf 'file\t%s\t%s\t%s\n' "$work/root-autostart/gaming-mouse-monitor.desktop" \
    "$(stat -c %s "$work/root-autostart/gaming-mouse-monitor.desktop")" \
    "$(sha256sum <"$work/root-autostart/gaming-mouse-monitor.desktop" | cut -d' ' -f1)" \
    >"$p/lib/gaming-mouse/installed-autostart.list"
  foreign="$p/lib/gaming-mouse/installed-autostart.list"
  foreign_before=$(cat "$foreign")
  set +e
  as_nobody "$work/nobody-uninstall.log" "$p/lib/gaming-mouse/uninstall"
  s=$?
  set -e
  expect "nobody's uninstall with root's list in its folder ends with status 1 (got $s)" test "$s" = 1
  expect "it names root's list" grep -qF "refused $foreign: it belongs to root" "$work/nobody-uninstall.log"
  expect "and says it left that list and what it names" \
    grep -qxF "Left $foreign and what it names: it belongs to root." "$work/nobody-uninstall.log"
  expect "root's list stays as it was" test "$(cat "$foreign")" = "$foreign_before"
  expect "and the file it names" test -f "$work/root-autostart/gaming-mouse-monitor.desktop"
  expect "nobody's own list goes" test ! -e "$p/lib/gaming-mouse/installed-programs.list"
  expect "with what it names" test ! -e "$p/lib/gaming-mouse/config.ini" -a ! -e "$p/bin/Marvane" -a ! -L "$p/bin/Marvane"
  grep -qxF "Left $foreign and what it names: it belongs to root." "$work/nobody-uninstall.log" ||
    cat "$work/nobody-uninstall.log"
  [ "$failures" = 0 ]
  exit
fi

if [ "$what" = rootwrites ]; then
  needs_nobody "have root install into folders nobody controls"
  # Root installs into places that nobody owns or may write, while nobody
  # keeps pointing every name of a list that root could write at a file
  # only root may read (a canary). Each install is refused before it writes
  # anything, naming the folder; the canary never changes. udevadm and
  # modprobe are stand-ins on the PATH: nothing here reaches the machine's
  # udev.
  chmod 0755 "$work"
  udev_stand_ins "$work" 1209 0001
  printf '#!/bin/sh\nexit 0\n' >"$stub/modprobe"
  chmod 0755 "$stub/modprobe"
  export UDEVADM_LOG="$work/udevadm.log"
  mine="$work/nobody"
  mkdir -p "$mine/tmp"
  chown -R nobody "$mine"
  as_nobody() {  # log, command...
    local log="$1"; shift
    runuser -u nobody -- env HOME="$mine" TMPDIR="$mine/tmp" "$@" >"$log" 2>&1
  }
  p="$mine/prefix"
  as_nobody "$work/nobody.log" cmake --install "$build" --prefix "$p" --component programs ||
    { cat "$work/nobody.log"; bad "nobody installs the programs into its own prefix"; }
  canary="$work/canary"
  echo "root's alone" >"$canary"
  chmod 0600 "$canary"
  canary_was="$(stat -c '%U %a %s' "$canary") $(sha256sum <"$canary")"
  # root's own: the rules and autostart folders, a prefix with the programs.
  mkdir -p "$work/rules" "$work/autostart" "$work/grp"
  rootp="$work/rootprefix"
  cmake --install "$build" --prefix "$rootp" --component programs >"$work/rootprefix.log" 2>&1 ||
    { cat "$work/rootprefix.log"; bad "root installs the programs into its own prefix"; }
  mkdir -p "$mine/rules"
  chown nobody "$mine/rules"
  as_nobody /dev/null ln -s "$rootp" "$mine/link"
  chgrp nogroup "$work/grp"
  chmod 2775 "$work/grp"
  mkfifo "$mine/tmp/loop.pid"
  chown nobody "$mine/tmp/loop.pid"
  runuser -u nobody -- sh -c 'echo $$ >"$3"; while :; do
      for n in programs autostart udev uinput; do
        ln -sfn "$1" "$2/installed-$n.list.new"; ln -sfn "$1" "$2/installed-$n.list"
      done
    done' sh "$canary" "$p/lib/gaming-mouse" "$mine/tmp/loop.pid" 2>/dev/null &
  pids+=($!)
  read -r loop <"$mine/tmp/loop.pid"
  pids+=("$loop")
  # Each case: name | environment | prefix | component | the folder named | why.
  cases=(
    "the udev part into nobody's prefix|MOUSE_UDEV_RULES_DIR=$work/rules|$p|udev|$p/lib/gaming-mouse|belongs to nobody"
    "the uinput part into nobody's prefix|MOUSE_UDEV_RULES_DIR=$work/rules|$p|uinput|$p/lib/gaming-mouse|belongs to nobody"
    "the autostart part into nobody's prefix|MOUSE_AUTOSTART_DIR=$work/autostart|$p|autostart|$p/lib/gaming-mouse|belongs to nobody"
    "the programs part into nobody's prefix||$p|programs|$p/lib/gaming-mouse|belongs to nobody"
    "the udev part into a rules folder nobody owns|MOUSE_UDEV_RULES_DIR=$mine/rules|$rootp|udev|$mine/rules|belongs to nobody"
    "root's prefix, named through nobody's link||$mine/link|programs|$mine|belongs to nobody"
    "a prefix in a folder its group may write|MOUSE_AUTOSTART_DIR=$work/autostart|$work/grp/prefix|programs|$work/grp|may write"
    "a DESTDIR in nobody's folder|DESTDIR=$mine/stage|/usr/local|programs|$mine|belongs to nobody"
  )
  for c in "${cases[@]}"; do
    IFS='|' read -r name envs pfx component named why <<<"$c"
    before=$(find "$work/rules" "$work/autostart" "$rootp" | sort)
    # shellcheck disable=SC2086
    if env PATH="$stub:$PATH" $envs cmake --install "$build" --prefix "$pfx" --component "$component" \
        >"$work/case.log" 2>&1; then
      bad "$name: root's install is refused"
    else
      ok "$name: root's install is refused"
    fi
    said=$(tr -s ' \n' '  ' <"$work/case.log")
    if [ "$why" = "may write" ]; then
      expect "$name: it names the folder $named" grep -qF "other users may write the folder $named)" <<<"$said"
    else
      expect "$name: it names the folder $named" grep -qF "the folder $named $why)" <<<"$said"
    fi
    expect "$name: and says nothing was installed" grep -qF "nothing was installed" <<<"$said"
    grep -qF "nothing was installed" <<<"$said" || echo "  said: $said"
    expect "$name: and wrote nothing of root's" \
      test "$(find "$work/rules" "$work/autostart" "$rootp" | sort)" = "$before" -a -z "$(find "$mine" -user root)"
    expect "$name: udev was told nothing" test ! -s "$UDEVADM_LOG"
  done
  kill "$loop" 2>/dev/null || true
  wait 2>/dev/null || true
  expect "the canary that nobody pointed the lists at is as it was" \
    test "$(stat -c '%U %a %s' "$canary") $(sha256sum <"$canary")" = "$canary_was"
  [ "$failures" = 0 ]
  exit
fi

if [ "$what" = umask ]; then
  needs_nobody "install with umask 002 as root and as nobody"
  # With umask 002 (common where each user has a group of their own) the
  # install still makes its folders 0755 and its files 0644 (0755 the
  # programs), so the user's own uninstall, and a later install, take up
  # the lists; the uninstall then removes everything. Each case: who |
  # the folder the install goes into.
  chmod 0755 "$work"
  mkdir -p "$work/nobody/tmp"
  chown -R nobody "$work/nobody"
  for who in root nobody; do
    if [ "$who" = root ]; then
      base="$work/root"
      mkdir -p "$base"
      run() { (umask 002; exec env HOME="$base" "$@"); }
    else
      base="$work/nobody/home"
      run() { runuser -u nobody -- sh -c 'umask 002; exec "$@"' sh env HOME="$base" TMPDIR="$work/nobody/tmp" "$@"; }
      mkdir -p "$base"
      chown nobody "$base"
    fi
    p="$base/prefix"
    for round in 1 2; do
      run cmake --install "$build" --prefix "$p" --component programs >"$work/$who-$round.log" 2>&1 &&
        run env MOUSE_AUTOSTART_DIR="$base/autostart" cmake --install "$build" --prefix "$p" --component autostart \
          >>"$work/$who-$round.log" 2>&1 || { cat "$work/$who-$round.log"; bad "$who: install $round with umask 002"; }
    done
    expect "$who: the second install takes up the first one's lists" \
      bash -c '! grep -q "Not taking up" "$1"' sh "$work/$who-2.log"
    odd=$(find "$p" "$base/autostart" \( -type d ! -perm 0755 \) -o \( -type f ! -perm 0644 ! -perm 0755 \) |
      tr '\n' ' ')
    expect "$who: every folder is 0755 and every file 0644 or 0755${odd:+ (not: $odd)}" test -z "$odd"
    expect "$who: the lists are 0644" \
      test "$(stat -c %a "$p"/lib/gaming-mouse/installed-*.list | sort -u)" = 644
    if run "$p/lib/gaming-mouse/uninstall" >"$work/$who-uninstall.log" 2>&1; then
      ok "$who: the uninstall with umask 002 ends with status 0"
    else
      cat "$work/$who-uninstall.log"; bad "$who: the uninstall with umask 002 ends with status 0"
    fi
    left=$(cd "$base" && find . -mindepth 1 | sort | tr '\n' ' ')
    expect "$who: it removed everything (left: $left)" test -z "$left"
  done
  [ "$failures" = 0 ]
  exit
fi

if [ "$what" = staff ]; then
  needs_nobody "install as root into a /usr/local of 2775 root:staff"
  if ! getent group staff >/dev/null || ! unshare -m --propagation private true 2>/dev/null; then
    echo "needs the group staff and a mount namespace: skipped"
    exit 77
  fi
  # /usr/local as on a Debian upgraded since before 2017, in a mount
  # namespace of the test's own: the machine's stays as it is.
  exec unshare -m --propagation private bash "${BASH_SOURCE[0]}" staff-inside "$build"
fi

if [ "$what" = staff-inside ]; then
  # Members of staff may write /usr/local/bin, on root's own PATH: they can
  # already have root run their programs, so a folder that staff alone may
  # write is trusted as root's own. A group that writes no folder on
  # root's PATH is not.
  mount -t tmpfs -o mode=2775 local /usr/local
  chgrp staff /usr/local
  mkdir -m 2775 /usr/local/bin /usr/local/sbin /usr/local/lib /usr/local/share
  chgrp staff /usr/local/*
  udev_stand_ins "$work" 1209 0001
  printf '#!/bin/sh\nexit 0\n' >"$stub/modprobe"
  chmod 0755 "$stub/modprobe"
  export UDEVADM_LOG="$work/udevadm.log" PATH="$stub:$PATH"
  before=$(find /usr/local | sort)
  if MOUSE_UDEV_RULES_DIR="$work/rules" MOUSE_AUTOSTART_DIR="$work/autostart" \
      cmake --install "$build" --prefix /usr/local >"$work/staff.log" 2>&1; then
    ok "root installs everything into a /usr/local of 2775 root:staff"
  else
    cat "$work/staff.log"; bad "root installs everything into a /usr/local of 2775 root:staff"
  fi
  expect "the programs are there" test -f /usr/local/lib/gaming-mouse/config.ini
  expect "and the rule" test -f "$work/rules/70-gaming-mouse.rules"
  if /usr/local/lib/gaming-mouse/uninstall >"$work/staff-uninstall.log" 2>&1; then
    ok "root's uninstall there ends with status 0"
  else
    cat "$work/staff-uninstall.log"; bad "root's uninstall there ends with status 0"
  fi
  expect "and /usr/local is as it was" test "$(find /usr/local | sort)" = "$before"
  expect "with the rule gone" test ! -e "$work/rules/70-gaming-mouse.rules"

  mkdir -m 2775 "$work/grp"
  chgrp nogroup "$work/grp"
  if cmake --install "$build" --prefix "$work/grp/prefix" --component programs >"$work/grp.log" 2>&1; then
    bad "a folder that nogroup may write, which writes nothing on root's PATH, is refused"
  else
    ok "a folder that nogroup may write, which writes nothing on root's PATH, is refused"
  fi
  expect "and named" grep -qF "other users may write the folder $work/grp" <<<"$(tr -s ' \n' '  ' <"$work/grp.log")"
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
  # A stand-in modprobe on the PATH, logged as udevadm is: it "loads" uinput
  # by making /sys/class/misc/uinput, which each install sees through a
  # folder of its own mounted there (in a mount namespace of its own, so the
  # machine's /sys stays as it is); with MODPROBE_FAILS set it fails as
  # modprobe does where the module is missing.
  cat >"$stub/modprobe" <<'EOS'
#!/bin/sh
echo "$*" >>"$MODPROBE_LOG"
if [ -n "${MODPROBE_FAILS:-}" ]; then
  echo "modprobe: FATAL: Module $1 not found in directory /lib/modules/$(uname -r)" >&2
  exit 1
fi
mkdir -p "/sys/class/misc/$1"
EOS
  chmod 0755 "$stub/modprobe"
  mplog="$work/modprobe.log"
  # install <name> <uinput: present or absent> <environment> <component>:
  # the install's output in $work/<name>.log.
  install_with_stub() {
    : >"$log"
    : >"$mplog"
    chmod 0666 "$log" "$mplog"
    # shellcheck disable=SC2086
    unshare -m --propagation private sh -c \
      'mount -t tmpfs -o mode=0755 misc /sys/class/misc && { [ "$1" = absent ] || mkdir /sys/class/misc/uinput; } &&
       shift && exec "$@"' sh "$2" \
      env PATH="$stub:$PATH" UDEVADM_LOG="$log" MODPROBE_LOG="$mplog" \
      MOUSE_UDEV_RULES_DIR="$rules" MOUSE_AUTOSTART_DIR="$work/autostart" $3 \
      cmake --install "$build" --prefix "$work/prefix" --component "$4" >"$work/$1.log" 2>&1
  }
  # The folder named at install time is the one written: checked in a
  # staging root before anything is installed on this machine.
  install_with_stub staged-first present "DESTDIR=$work/first" udev ||
    { cat "$work/staged-first.log"; bad "install into a staging root"; }
  if [ ! -f "$work/first$rules/70-gaming-mouse.rules" ]; then
    cat "$work/staged-first.log"
    bad "the udev part takes its folder from MOUSE_UDEV_RULES_DIR at install time"
    exit 1
  fi
  mice="trigger --action=change --subsystem-match=hidraw --subsystem-match=input --parent-match=$usb/1-1"
  uinput="trigger --action=change --subsystem-match=misc --sysname-match=uinput"
  # Each case: name | uinput module (present, absent) | environment |
  # component | the calls udevadm gets, "/" between them | the calls modprobe
  # gets | a text the install says, or nothing | a text it must not say.
  cases=(
    "the udev part as root on the running system|present||udev|control --reload/$mice||applied them to the listed mice plugged in (1)|"
    "the uinput part as root on the running system|present||uinput|control --reload/$uinput||applied them to /dev/uinput|modprobe"
    "the uinput part, the module not loaded|absent||uinput|control --reload/$uinput|uinput|Loaded the uinput module (modprobe uinput)|"
    "the uinput part, the module not loaded and not to be loaded|absent|MODPROBE_FAILS=1|uinput||uinput|did not load it (modprobe: FATAL: Module uinput not found in directory /lib/modules/$(uname -r)): /dev/uinput gets the rule at the next boot|applied them"
    "the udev part into a staging root (a package build)|absent|DESTDIR=$work/stage|udev|||"
    "the uinput part into a staging root|absent|DESTDIR=$work/stage|uinput|||"
    "the udev part without a udev daemon|present|UDEVADM_NO_DAEMON=1|udev|control --reload||no udev daemon answers (udevadm control --reload failed): the rule applies once udev starts, as at boot|"
    "the uinput part without a udev daemon|present|UDEVADM_NO_DAEMON=1|uinput|control --reload||no udev daemon answers|"
    "the programs part|absent||programs|||"
    "the autostart part|absent||autostart|||"
  )
  for c in "${cases[@]}"; do
    IFS='|' read -r name module envs component calls probes says lacks <<<"$c"
    if install_with_stub case "$module" "$envs" "$component"; then ok "$name: installs"; else cat "$work/case.log"; bad "$name: installs"; fi
    got=$(tr '\n' / <"$log")
    got=${got%/}
    expect "$name: udevadm gets \"$calls\" (got \"$got\")" test "$got" = "$calls"
    got=$(tr '\n' / <"$mplog")
    got=${got%/}
    expect "$name: modprobe gets \"$probes\" (got \"$got\")" test "$got" = "$probes"
    # cmake wraps nothing here, but the message is one line: compare it so.
    [ -z "$says" ] || expect "$name: it says \"$says\"" grep -qF -- "$says" "$work/case.log"
    [ -z "$lacks" ] || expect "$name: and not \"$lacks\"" bash -c '! grep -qiF -- "$1" "$2"' sh "$lacks" "$work/case.log"
    { [ -z "$says" ] || grep -qF -- "$says" "$work/case.log"; } && { [ -z "$lacks" ] || ! grep -qiF -- "$lacks" "$work/case.log"; } ||
      cat "$work/case.log"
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
  : >"$mplog"
  chmod 0666 "$mplog"
  if runuser -u nobody -- env PATH="$stub:$PATH" UDEVADM_LOG="$log" MODPROBE_LOG="$mplog" \
      HOME="$mine" TMPDIR="$mine" \
      MOUSE_UDEV_RULES_DIR="$mine/rules.d" cmake --install "$build" --prefix "$mine/prefix" --component udev \
      >"$work/nobody.log" 2>&1; then
    ok "nobody installs the udev part into a folder of their own"
  else
    cat "$work/nobody.log"; bad "nobody installs the udev part into a folder of their own"
  fi
  expect "and udevadm gets no call (got: $(tr '\n' / <"$log"))" test ! -s "$log"
  expect "nor modprobe (got: $(tr '\n' / <"$mplog"))" test ! -s "$mplog"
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
  # a file beside it. ";", "[", "]" and "\" cannot pass through CMake's lists,
  # which would then name files that are not the install's. The install
  # names the place that holds one and copies nothing.
  # Each case: name | component | prefix | DESTDIR | MOUSE_AUTOSTART_DIR |
  # MOUSE_UDEV_RULES_DIR | the place as named | why.
  w="$work/paths"
  mkdir -p "$w"
  echo "not the install's" >"$w/victim"
  nl=$'\n'
  control="holds a control character"
  cases=(
    "newline in the prefix|programs|$w/victim${nl}x||||prefix $w/victim\\nx|$control"
    "tab in the prefix|programs|$w/a${t}b||||prefix $w/a\\tb|$control"
    "escape in the autostart folder|autostart|$w/ok||$w/auto"$'\e'"x||autostart folder $w/auto\\x1bx|$control"
    "delete in DESTDIR, every part||/usr/local|$w/stage"$'\x7f'"|$w/auto||DESTDIR $w/stage\\x7f|$control"
    "newline in DESTDIR, the udev part|udev|/usr/local|$w/stage${nl}|$w/auto||DESTDIR $w/stage\\n|$control"
    "a semicolon in the prefix|programs|$w/a;b||||prefix $w/a;b|holds \";\""
    "an open bracket in the prefix|programs|$w/a[b||||prefix $w/a[b|holds \"[\""
    "a closing bracket in the prefix, every part||$w/a]b||$w/auto|$w/rules|prefix $w/a]b|holds \"]\""
    "a semicolon in DESTDIR|programs|/usr/local|$w/st;age|||DESTDIR $w/st;age|holds \";\""
    "a bracket in the autostart folder|autostart|$w/ok||$w/au[to||autostart folder $w/au[to|holds \"[\""
    "a semicolon in the rules folder|uinput|$w/ok|||$w/ru;les|udev rules folder $w/ru;les|holds \";\""
    "a backslash ending the autostart folder|autostart|$w/ok||$w/auto\\||autostart folder $w/auto\\\\|holds \"\\\""
  )
  for c in "${cases[@]}"; do
    IFS='|' read -r -d '' name component pfx destdir autostart rulesdir shown why <<<"$c" || true
    why=${why%$'\n'}
    before=$(cd "$w" && find . | sort)
    args=(--prefix "$pfx")
    [ -z "$component" ] || args+=(--component "$component")
    if env DESTDIR="$destdir" MOUSE_AUTOSTART_DIR="$autostart" MOUSE_UDEV_RULES_DIR="${rulesdir:-$w/rules}" \
        cmake --install "$build" "${args[@]}" >"$work/paths.log" 2>&1; then
      bad "$name: the install fails"
      # What such an install leads to: its uninstall acts on the list.
      u="$destdir$pfx/lib/gaming-mouse/uninstall"
      [ ! -x "$u" ] || env DESTDIR="$destdir" "$u" >"$work/paths-uninstall.log" 2>&1 || true
    else
      ok "$name: the install fails"
    fi
    # cmake wraps its messages at blanks.
    said=$(tr -s ' \n' '  ' <"$work/paths.log")
    expect "$name: it names the place ($shown)" grep -qF "the $shown $why" <<<"$said"
    grep -qF "the $shown $why" <<<"$said" || echo "  said: $said"
    expect "$name: and copied nothing" test "$(cd "$w" && find . | sort)" = "$before"
  done
  expect "the file beside the prefix is untouched" test "$(cat "$w/victim")" = "not the install's"

  # A quote, blanks and what a shell or a desktop takes for its own are
  # data: the install runs none of it, and the menu and autostart entries
  # quote the programs as freedesktop.org's desktop entries want them (a double
  # quote around the path, a backslash before ", `, $ and \, "%" doubled,
  # then each backslash doubled for the value). A backslash itself is
  # refused above.
  q="$w/my progs/a'\$(touch $w/PWNED)'b \"c\" %d"
  if cmake --install "$build" --prefix "$q" --component programs >"$work/quote.log" 2>&1 &&
     env MOUSE_AUTOSTART_DIR="$q/autostart" cmake --install "$build" --prefix "$q" --component autostart \
      >>"$work/quote.log" 2>&1; then
    ok "a prefix with a quote and blanks installs"
  else
    cat "$work/quote.log"; bad "a prefix with a quote and blanks installs"
  fi
  expect "and nothing in it was run" test ! -e "$w/PWNED"
  quoted="$w/my progs/a'\\\\\$(touch $w/PWNED)'b \\\\\"c\\\\\" %%d"
  expect "the menu entry quotes Marvane's path" \
    grep -qxF "Exec=\"$quoted/bin/Marvane\"" "$q/share/applications/gaming-mouse-config.desktop"
  expect "the autostart entry quotes tessold's path" \
    grep -qxF "Exec=\"$quoted/bin/tessold\"" "$q/autostart/gaming-mouse-monitor.desktop"
  expect "the icon is the path" \
    grep -qxF "Icon=$w/my progs/a'\$(touch $w/PWNED)'b \"c\" %d/lib/gaming-mouse/Images/0409/icons/logo.png" \
      "$q/share/applications/gaming-mouse-config.desktop"
  grep -H '^Exec\|^Icon' "$q/share/applications/gaming-mouse-config.desktop" "$q/autostart/gaming-mouse-monitor.desktop"
  if command -v desktop-file-validate >/dev/null 2>&1; then
    expect "the entries validate" desktop-file-validate "$q/share/applications/gaming-mouse-config.desktop" \
      "$q/autostart/gaming-mouse-monitor.desktop"
  fi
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
  expect "menu entry starts $prefix/bin/Marvane" grep -qxF "Exec=\"$prefix/bin/Marvane\"" "$desktop"
  expect "menu entry has our icon" grep -qx "Icon=$folder/Images/0409/icons/logo.png" "$desktop"
  expect "autostart entry starts $prefix/bin/tessold" grep -qxF "Exec=\"$prefix/bin/tessold\"" "$autostart"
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
