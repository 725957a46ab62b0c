#!/bin/sh
# Run by the install (InstallEntries.cmake) before a part copies anything:
# can whoever installs write every file and folder the part writes? An
# install that stops half-way leaves programs without links or menu entry.
#
#   install-check.sh ROOT KIND:PATH...
#
# ROOT is DESTDIR (may be empty). Each PATH is where the part puts
#   file    a file: copied anew, or, when unchanged, given its permissions
#           again, which only its owner may do; "file:PATH<tab>SOURCE"
#           names what is copied there, when it is known before the copy
#   link    a link, removed and made again
#   folder  a folder the part writes into
#   tree    a folder of a copied tree, whose permissions the install sets
# Prints the folders the part will make (without ROOT), one a line, and
# ends with 0; or prints the first path that cannot be written, a tab and
# why, and ends with 1.
set -u
root=$1
shift
uid=$(id -u)

refuse() {  # path, why
  printf '%s\t%s\n' "$1" "$2"
  exit 1
}
# Root may set anything's permissions; another user only those of their own.
mine() { [ "$uid" = 0 ] || [ -O "$1" ]; }
owner() { stat -c %U -- "$1" 2>/dev/null || echo "another user"; }
writable_dir() { [ -d "$1" ] && [ -w "$1" ] && [ -x "$1" ]; }

made=""
tab=$(printf '\t')
for entry in "$@"; do
  kind=${entry%%:*}
  p=${entry#*:}
  source=""
  case $p in
    *"$tab"*)
      source=${p#*"$tab"}
      p=${p%%"$tab"*} ;;
  esac
  p=$root$p
  if [ -e "$p" ] || [ -L "$p" ]; then
    case $kind in
      link)
        d=$(dirname -- "$p")
        writable_dir "$d" || refuse "$d" "no permission to write" ;;
      folder)
        [ -d "$p" ] || refuse "$p" "not a folder"
        writable_dir "$p" || refuse "$p" "no permission to write" ;;
      tree)
        [ -d "$p" ] || refuse "$p" "not a folder"
        mine "$p" || refuse "$p" "it belongs to $(owner "$p"), so its permissions cannot be set"
        writable_dir "$p" || refuse "$p" "no permission to write" ;;
      *)
        [ ! -d "$p" ] || refuse "$p" "a folder where a file goes"
        d=$(dirname -- "$p")
        if mine "$p"; then
          [ -w "$p" ] || writable_dir "$d" || refuse "$p" "no permission to write"
        elif [ -n "$source" ] && ! cmp -s -- "$source" "$p"; then
          # Another's file that differs is removed and copied anew.
          writable_dir "$d" || refuse "$p" "it belongs to $(owner "$p") and $d cannot be written"
        else
          refuse "$p" "it belongs to $(owner "$p"), so its permissions cannot be set"
        fi ;;
    esac
  else
    # The nearest folder above that exists must take what the install makes.
    up=$(dirname -- "$p")
    while [ ! -e "$up" ] && [ ! -L "$up" ]; do up=$(dirname -- "$up"); done
    writable_dir "$up" || refuse "$up" "no permission to write"
    case $kind in
      folder | tree) m=$p ;;
      *) m=$(dirname -- "$p") ;;
    esac
    while [ "$m" != "$up" ]; do
      made="$made
${m#"$root"}"
      m=$(dirname -- "$m")
    done
  fi
done
printf '%s\n' "$made" | sed '/^$/d' | sort -u
