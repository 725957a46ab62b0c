# The one walk of a folder chain, for everything root runs of this install:
# the install (before it writes), the uninstall command and the rule command
# (each carries a copy of this file, pasted in by the build and the install)
# and an install that takes up an earlier list.
#
# trusted_folder FOLDER [OWNER]: whether no one but the user who runs this,
# and root, can change what lies in FOLDER: FOLDER and every folder above it
# up to / belong to that user or to root, and no one else may write them.
# FOLDER need not exist: the walk starts at the nearest folder above it that
# does (what is missing is made by whoever runs this). Both the path as given
# and the folders it leads to are walked: a link on the way could be turned
# elsewhere by whoever may write the folder that holds it. OWNER (default:
# the one who runs this) owns the entry in FOLDER on the way, for the rule on
# sticky folders:
# - A folder others may write counts when it is sticky (/tmp) and the entry
#   in it on the way is that user's or root's: no one else may rename or
#   remove it there.
# - A folder of root's that only its group may write counts when that group
#   may write a folder of root's on root's own PATH, or one above it: on a
#   Debian upgraded from before 2017, /usr/local and its folders are
#   2775 root:staff, and a member of staff can already put programs where
#   root runs them. Any other group refuses the folder.
# On success returns 0; otherwise sets folder_why to why not, naming the
# folder ("the folder F belongs to U" or "other users may write the folder
# F"), and returns 1.
trusted_folder() {
  folder_why=""
  _tl_uid=$(id -u)
  _tl_owner_below=${2:-$_tl_uid}
  _tl_start=$1
  while [ ! -e "$_tl_start" ] && [ ! -L "$_tl_start" ] && [ "$_tl_start" != / ]; do
    _tl_start=$(dirname -- "$_tl_start")
    _tl_owner_below=$_tl_uid
  done
  _tl_real=$(cd -P -- "$_tl_start" 2>/dev/null && pwd -P) || {
    folder_why="the folder $_tl_start cannot be read"
    return 1
  }
  _tl_walk "$_tl_start" "$_tl_owner_below" stat_follow || return 1
  [ "$_tl_real" = "$_tl_start" ] || _tl_walk "$_tl_real" "$_tl_owner_below" stat || return 1
  return 0
}

# _tl_walk FOLDER OWNER HOW: one pass from FOLDER up to /; HOW "stat_follow"
# looks through links (the path as given), "stat" at the folders themselves.
_tl_walk() {
  _tl_d=$1
  _tl_below=$2
  while :; do
    # A link is the folder it leads to, but what may replace it is whoever
    # may write the folder above: for the sticky rule there, its own owner.
    if [ "$3" = stat_follow ]; then
      _tl_stat=$(stat -L -c '%u %a %g %U' -- "$_tl_d" 2>/dev/null) &&
        _tl_entry=$(stat -c %u -- "$_tl_d" 2>/dev/null)
    else
      _tl_stat=$(stat -c '%u %a %g %U' -- "$_tl_d" 2>/dev/null) && _tl_entry=${_tl_stat%% *}
    fi || {
      folder_why="the folder $_tl_d cannot be read"
      return 1
    }
    set -- "$1" "$2" "$3" $_tl_stat
    if [ "$4" != 0 ] && [ "$4" != "$_tl_uid" ]; then
      folder_why="the folder $_tl_d belongs to $7"
      return 1
    fi
    if [ $((0$5 & 022)) != 0 ]; then
      if [ $((0$5 & 01000)) != 0 ] && { [ "$_tl_below" = 0 ] || [ "$_tl_below" = "$_tl_uid" ]; }; then
        :
      elif [ $((0$5 & 002)) = 0 ] && [ "$4" = 0 ] && _tl_group_writes_roots_path "$6"; then
        :
      else
        folder_why="other users may write the folder $_tl_d"
        return 1
      fi
    fi
    [ "$_tl_d" != / ] || break
    _tl_below=$_tl_entry
    _tl_d=$(dirname -- "$_tl_d")
  done
  return 0
}

# _tl_group_writes_roots_path GID: whether that group may write a folder of
# root's on root's PATH (sudo's and Debian's: the six below), or one above
# it, which is to rename it. Worked out once a run.
_tl_group_writes_roots_path() {
  if [ -z "${_tl_path_groups:-}" ]; then
    _tl_path_groups=" "
    for _tl_p in /usr/local/sbin /usr/local/bin /usr/sbin /usr/bin /sbin /bin; do
      _tl_p=$(cd -P -- "$_tl_p" 2>/dev/null && pwd -P) || continue
      while :; do
        _tl_s=$(stat -c '%u %a %g' -- "$_tl_p" 2>/dev/null) || break
        case $_tl_s in
          "0 "*)
            _tl_m=${_tl_s#* }
            _tl_m=${_tl_m%% *}
            if [ $((0$_tl_m & 020)) != 0 ]; then
              _tl_path_groups="$_tl_path_groups${_tl_s##* } "
            fi ;;
        esac
        [ "$_tl_p" != / ] || break
        _tl_p=$(dirname -- "$_tl_p")
      done
    done
  fi
  case $_tl_path_groups in *" $1 "*) return 0 ;; esac
  return 1
}

# read_trusted_list LIST: whether a list of installed files may be acted on,
# for the uninstall command and for an install that takes up an earlier
# list. A list names files that are then removed, so another user who could
# change it, or put another in its place, could have any file of ours
# removed; the list is trusted only when it is the runner's own, no one
# else may write it, and its folder passes trusted_folder.
#
# The list is checked and read through one descriptor, never opened again by
# its name. On success sets list_text to its text and returns 0; otherwise
# sets list_why to why not (naming the folder, when a folder is the cause)
# and returns 1.
read_trusted_list() {
  list_text=""
  list_why=""
  _tl_uid=$(id -u)
  if [ -L "$1" ] || [ ! -f "$1" ]; then
    list_why="it is not a plain file"
    return 1
  fi
  _tl_dir=$(cd -P -- "$(dirname -- "$1")" 2>/dev/null && pwd -P) || {
    list_why="its folder cannot be read"
    return 1
  }
  _tl_path=${_tl_dir%/}/$(basename -- "$1")
  _tl_list_owner=$(stat -c %u -- "$_tl_path" 2>/dev/null) || {
    list_why="it cannot be read"
    return 1
  }
  if ! trusted_folder "$(dirname -- "$1")" "$_tl_list_owner"; then
    case $folder_why in
      *" belongs to "*) list_why="$folder_why, who could put another list in its place" ;;
      "other users may write "*) list_why="$folder_why, so they could put another list in its place" ;;
      *) list_why=$folder_why ;;
    esac
    return 1
  fi
  { command exec 3<"$_tl_path"; } 2>/dev/null || {
    list_why="it cannot be read"
    return 1
  }
  _tl_stat=$(stat -c '%F|%u|%a|%U' - <&3 2>/dev/null) || _tl_stat="?|?|?|?"
  case $_tl_stat in
    "regular file|"* | "regular empty file|"*) ;;
    *) exec 3<&-; list_why="it is not a plain file"; return 1 ;;
  esac
  _tl_stat=${_tl_stat#*|}
  if [ "${_tl_stat%%|*}" != "$_tl_uid" ]; then
    exec 3<&-
    list_why="it belongs to ${_tl_stat##*|}"
    return 1
  fi
  _tl_stat=${_tl_stat#*|}
  if [ $((0${_tl_stat%%|*} & 022)) != 0 ]; then
    exec 3<&-
    list_why="other users may write it"
    return 1
  fi
  list_text=$(cat <&3)
  exec 3<&-
  return 0
}
