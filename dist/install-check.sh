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
#   list    a list of installed files, written where its folder exists
# Prints the folders the part will make (without ROOT), one a line, and
# ends with 0; or prints the first path that cannot be written, a tab, why,
# a tab and "unwritable", and ends with 1.
#
# Run as root, it also refuses a path whose folder chain another user owns
# or may write (trusted_folder, dist/trusted-list.sh): they could put a link
# there that turns what root writes onto another file, or swap the folder
# for one of theirs. It prints that path, a tab, why (naming the folder), a
# tab and "untrusted". Nothing else is refused for root.
set -u
root=$1
shift
uid=$(id -u)
. "$(dirname -- "$0")/trusted-list.sh"

refuse() {  # path, why[, kind]
  printf '%s\t%s\t%s\n' "$1" "$2" "${3:-unwritable}"
  exit 1
}
# Each folder is walked once: a skin has many files in few folders.
walked=""
trusted_for_root() {  # path written, folder it lies in
  [ "$uid" = 0 ] || return 0
  case $walked in *"
$2
"*) return 0 ;; esac
  trusted_folder "$2" || refuse "$1" "$folder_why" untrusted
  walked="$walked
$2
"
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
  case $kind in
    folder | tree) trusted_for_root "$p" "$p" ;;
    *) trusted_for_root "$p" "$(dirname -- "$p")" ;;
  esac
  if [ "$kind" = list ]; then
    d=$(dirname -- "$p")
    if [ -d "$d" ] && ! writable_dir "$d"; then refuse "$p" "no permission to write"; fi
    continue
  fi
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
