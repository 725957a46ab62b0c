# read_trusted_list LIST: whether a list of installed files may be acted on,
# for the uninstall command (which carries a copy of this function) and for
# an install that takes up an earlier list. A list names files that are then
# removed, so another user who could change it, or put another in its
# place, could have any file of ours removed; the list is trusted only when
# it and every folder from it up to / can be written by no one but the user
# who runs this, and root. A folder that others may write counts when it is
# sticky (/tmp) and the entry in it on the way to the list is that user's or
# root's: no one else may rename or remove it there.
#
# The list is checked and read through one descriptor, never opened again by
# its name. On success sets list_text to its text and returns 0; otherwise
# sets list_why to why not (naming the folder, when a folder is the cause)
# and returns 1. MOUSE_TEST_LIST_CHECKED, for the tests, is a command run
# with the list's name between its check and its read.
read_trusted_list() {
  list_text=""
  list_why=""
  _tl_uid=$(id -u)
  if [ -L "$1" ] || [ ! -f "$1" ]; then
    list_why="it is not a plain file"
    return 1
  fi
  # Physical folders: a link on the way could be turned elsewhere by
  # whoever may write the folder that holds it.
  _tl_dir=$(cd -P -- "$(dirname -- "$1")" 2>/dev/null && pwd -P) || {
    list_why="its folder cannot be read"
    return 1
  }
  _tl_path=${_tl_dir%/}/$(basename -- "$1")
  _tl_below=$(stat -c %u -- "$_tl_path" 2>/dev/null) || {
    list_why="it cannot be read"
    return 1
  }
  _tl_d=$_tl_dir
  while :; do
    _tl_stat=$(stat -c '%u %a %U' -- "$_tl_d" 2>/dev/null) || {
      list_why="the folder $_tl_d cannot be read"
      return 1
    }
    _tl_owner=${_tl_stat%% *}
    _tl_mode=${_tl_stat#* }
    _tl_mode=${_tl_mode%% *}
    if [ "$_tl_owner" != 0 ] && [ "$_tl_owner" != "$_tl_uid" ]; then
      list_why="the folder $_tl_d belongs to ${_tl_stat#* * }, who could put another list in its place"
      return 1
    fi
    if [ $((0$_tl_mode & 022)) != 0 ]; then
      if [ $((0$_tl_mode & 01000)) = 0 ] || { [ "$_tl_below" != 0 ] && [ "$_tl_below" != "$_tl_uid" ]; }; then
        list_why="other users may write the folder $_tl_d, so they could put another list in its place"
        return 1
      fi
    fi
    [ "$_tl_d" != / ] || break
    _tl_below=$_tl_owner
    _tl_d=$(dirname -- "$_tl_d")
  done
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
  if [ -n "${MOUSE_TEST_LIST_CHECKED:-}" ]; then
    sh -c "$MOUSE_TEST_LIST_CHECKED" sh "$1" 3<&-
  fi
  list_text=$(cat <&3)
  exec 3<&-
  return 0
}
