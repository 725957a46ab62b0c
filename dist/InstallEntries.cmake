# Run at install time (see CMakeLists.txt), in steps, once per component
# (MOUSE_INSTALL_PART "programs", "autostart", "udev" or "uinput"):
#   check    before the component's first file is copied: no path it writes
#            holds a control character, and every file and folder it writes
#            can be written, so that an install that cannot finish copies
#            nothing; notes the folders it will make
#   entries  "programs": the files that name the install prefix (the menu
#            entry, the rule command, the uninstall command) for the prefix
#            being installed to and the links on the PATH; "autostart" the
#            monitor's autostart entry; "udev" and "uinput" their rule; then
#            as "record"; then, for "udev" and "uinput" installed as root on
#            the running system (no DESTDIR), has udev read its rules again
#            and apply them to the mice and /dev/uinput there now
#   record   lists what the component wrote and the folders it made in the
#            program folder (installed-<part>.list), for the uninstall command:
#              file<TAB>PATH<TAB>SIZE<TAB>SHA256   a file, as it was written
#              link<TAB>PATH<TAB>TARGET            a symbolic link
#              folder<TAB>PATH                     a folder the install made
#            (PATH without DESTDIR). Tabs part the fields, which no path of
#            the install holds: the check step refuses control characters.
# The entries are made in a temporary folder, never in the build tree: the
# one who installs need not own it.
# file(INSTALL) puts DESTDIR in front by itself; the links need it spelled out.
set(_prefix "${CMAKE_INSTALL_PREFIX}")
# The autostart and rule folders can be named at install time, for a user
# who cannot configure the build tree again.
if(DEFINED ENV{MOUSE_AUTOSTART_DIR})
  set(MOUSE_AUTOSTART_DIR "$ENV{MOUSE_AUTOSTART_DIR}")
endif()
if(DEFINED ENV{MOUSE_UDEV_RULES_DIR})
  set(MOUSE_UDEV_RULES_DIR "$ENV{MOUSE_UDEV_RULES_DIR}")
endif()
set(MOUSE_INSTALL_BIN "${_prefix}/bin")
set(MOUSE_INSTALL_PROGRAM_DIR "${_prefix}/lib/${MOUSE_INSTALL_FOLDER}")
set(MOUSE_RULE_CONFIG "${MOUSE_INSTALL_PROGRAM_DIR}/config.ini")

# A relative directory lies under the prefix.
function(_mouse_under_prefix var)
  if(NOT "${${var}}" STREQUAL "" AND NOT IS_ABSOLUTE "${${var}}")
    set(${var} "${_prefix}/${${var}}" PARENT_SCOPE)
  endif()
endfunction()
_mouse_under_prefix(MOUSE_UDEV_RULES_DIR)
_mouse_under_prefix(MOUSE_AUTOSTART_DIR)

set(_root "$ENV{DESTDIR}")
set(_folder "${_root}${MOUSE_INSTALL_PROGRAM_DIR}")

# What the part writes, each as KIND:PATH without DESTDIR (KIND as in
# install-check.sh), in the order it is written. Mirrors the install rules
# of CMakeLists.txt and the steps below.
function(_mouse_part_paths part out)
  set(_paths)
  if(part STREQUAL "programs")
    set(_p "${MOUSE_INSTALL_PROGRAM_DIR}")
    list(APPEND _paths "folder:${_p}")
    foreach(_name IN LISTS MOUSE_STAGED_PROGRAMS MOUSE_STAGED_DATA)
      if(EXISTS "${MOUSE_STAGED_DIR}/${_name}")
        list(APPEND _paths "file:${_p}/${_name}\t${MOUSE_STAGED_DIR}/${_name}")
      endif()
    endforeach()
    if(IS_DIRECTORY "${MOUSE_STAGED_DIR}/Images")
      list(APPEND _paths "tree:${_p}/Images")
      file(GLOB_RECURSE _skin LIST_DIRECTORIES true RELATIVE "${MOUSE_STAGED_DIR}" "${MOUSE_STAGED_DIR}/Images/*")
      list(SORT _skin)
      foreach(_entry IN LISTS _skin)
        if(IS_DIRECTORY "${MOUSE_STAGED_DIR}/${_entry}")
          list(APPEND _paths "tree:${_p}/${_entry}")
        else()
          list(APPEND _paths "file:${_p}/${_entry}\t${MOUSE_STAGED_DIR}/${_entry}")
        endif()
      endforeach()
      list(APPEND _paths "link:${_p}/images")
    endif()
    list(APPEND _paths "file:${_p}/uninstall" "file:${_p}/installed-programs.list"
                       "folder:${MOUSE_INSTALL_BIN}")
    foreach(_program Marvane tessold)
      if(EXISTS "${MOUSE_STAGED_DIR}/${_program}")
        list(APPEND _paths "link:${MOUSE_INSTALL_BIN}/${_program}")
      endif()
    endforeach()
    list(APPEND _paths "folder:${_prefix}/sbin" "file:${_prefix}/sbin/gaming-mouse-udev-rule"
                       "folder:${_prefix}/share/applications"
                       "file:${_prefix}/share/applications/gaming-mouse-config.desktop")
  elseif(part STREQUAL "autostart")
    if(NOT MOUSE_AUTOSTART_DIR STREQUAL "")
      list(APPEND _paths "folder:${MOUSE_AUTOSTART_DIR}" "file:${MOUSE_AUTOSTART_DIR}/gaming-mouse-monitor.desktop")
    endif()
  elseif(MOUSE_UDEV_RULES_DIR STREQUAL "")
  elseif(part STREQUAL "udev")
    list(APPEND _paths "folder:${MOUSE_UDEV_RULES_DIR}" "file:${MOUSE_UDEV_RULES_DIR}/${MOUSE_UDEV_RULE_NAME}")
  elseif(part STREQUAL "uinput")
    list(APPEND _paths "folder:${MOUSE_UDEV_RULES_DIR}"
                       "file:${MOUSE_UDEV_RULES_DIR}/${MOUSE_UINPUT_RULE_NAME}\t${MOUSE_DIST_SOURCE}/${MOUSE_UINPUT_RULE_NAME}")
  endif()
  set(${out} "${_paths}" PARENT_SCOPE)
endfunction()

# A list of installed files holds one path a line, its fields parted by
# tabs: a path with a newline would make the uninstall command read a path
# that is not the install's. Every control character is refused, shown as
# an escape so the message can name the path.
function(_mouse_refuse_control_characters part paths)
  set(_controls)
  foreach(_code RANGE 1 31)
    string(ASCII ${_code} _c)
    list(APPEND _controls "${_c}")
  endforeach()
  string(ASCII 127 _c)
  list(APPEND _controls "${_c}")
  list(JOIN _controls "" _class)
  foreach(_entry IN LISTS paths)
    string(REGEX REPLACE "^[a-z]+:" "" _path "${_entry}")
    # What is copied there follows a tab; the path itself may hold one.
    foreach(_source_dir IN ITEMS "${MOUSE_STAGED_DIR}" "${MOUSE_DIST_SOURCE}")
      string(FIND "${_path}" "\t${_source_dir}/" _tab REVERSE)
      if(_tab GREATER_EQUAL 0)
        string(SUBSTRING "${_path}" 0 ${_tab} _path)
        break()
      endif()
    endforeach()
    set(_path "${_root}${_path}")
    if(NOT _path MATCHES "[${_class}]")
      continue()
    endif()
    set(_shown "${_path}")
    string(REPLACE "\\" "\\\\" _shown "${_shown}")
    string(REPLACE "\n" "\\n" _shown "${_shown}")
    string(REPLACE "\t" "\\t" _shown "${_shown}")
    string(REPLACE "\r" "\\r" _shown "${_shown}")
    foreach(_code RANGE 1 31)
      string(ASCII ${_code} _c)
      math(EXPR _hex "${_code}" OUTPUT_FORMAT HEXADECIMAL)
      string(REGEX REPLACE "^0x" "" _hex "${_hex}")
      string(LENGTH "${_hex}" _digits)
      if(_digits EQUAL 1)
        set(_hex "0${_hex}")
      endif()
      string(REPLACE "${_c}" "\\x${_hex}" _shown "${_shown}")
    endforeach()
    string(ASCII 127 _c)
    string(REPLACE "${_c}" "\\x7f" _shown "${_shown}")
    message(FATAL_ERROR "Cannot install the ${part} component: the path ${_shown} holds a control character, "
                        "which the list of installed files cannot hold; nothing was installed. "
                        "Choose a prefix (and DESTDIR, and folders) without one.")
  endforeach()
endfunction()

# What helps one who cannot write PATH, after what they gave: root can
# write anywhere, so only a user without root gets a hint. Within the prefix:
# a prefix of their own. Outside it (the files under /etc), when they gave a
# prefix: the part that goes under the prefix alone, and where the parts
# that go outside may go instead.
function(_mouse_hint path out)
  set(_hint "")
  execute_process(COMMAND id -u OUTPUT_VARIABLE _uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  # Within the prefix, or a folder above it that the install would make
  # the prefix in.
  string(FIND "${path}/" "${_root}${_prefix}/" _in)
  string(FIND "${_root}${_prefix}/" "${path}/" _above)
  if(_uid STREQUAL "0")
  elseif(_in EQUAL 0 OR _above EQUAL 0)
    if(_prefix STREQUAL MOUSE_CONFIGURED_PREFIX)
      set(_hint " Without root, install into a prefix of your own (--prefix DIR).")
    else()
      set(_hint " Without root, choose a prefix you may write (--prefix DIR).")
    endif()
  elseif(MOUSE_INSTALL_PART STREQUAL "autostart")
    set(_hint " Without root, install the programs alone (--component programs), and the autostart entry into "
              "a folder of your own (MOUSE_AUTOSTART_DIR=$HOME/.config/autostart ... --component autostart).")
  else()
    set(_hint " Without root, install the programs alone (--component programs); the udev rules need root.")
  endif()
  set(${out} "${_hint}" PARENT_SCOPE)
endfunction()

if(MOUSE_INSTALL_STEP STREQUAL "check")
  _mouse_part_paths("${MOUSE_INSTALL_PART}" _paths)
  if(NOT _paths)
    return()
  endif()
  _mouse_refuse_control_characters("${MOUSE_INSTALL_PART}" "${_paths}")
  execute_process(COMMAND sh "${MOUSE_DIST_SOURCE}/install-check.sh" "${_root}" ${_paths}
                  RESULT_VARIABLE _unwritable OUTPUT_VARIABLE _out OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(_unwritable)
    string(REPLACE "\t" ";" _first "${_out}")
    list(GET _first 0 _path)
    list(GET _first 1 _why)
    _mouse_hint("${_path}" _hint)
    message(FATAL_ERROR "Cannot install the ${MOUSE_INSTALL_PART} component: cannot write ${_path} (${_why}); "
                        "nothing was installed.${_hint}")
  endif()
  # The folders this install makes are removed with it; kept for "record".
  string(REPLACE "\n" ";" MOUSE_INSTALL_MADE_${MOUSE_INSTALL_PART} "${_out}")
  return()
endif()

# An earlier list found in the program folder is taken up only as the
# uninstall command would act on it (trusted-list.sh): another user's list,
# or one another user could have put in its place, could name any file of
# ours, which our uninstall would then remove. Sets <text> to its text and
# <why> to "", or <why> to why not.
function(_mouse_read_earlier_list list text why)
  execute_process(
    COMMAND sh -c ". \"$0\"; if read_trusted_list \"$1\"; then printf '%s\\n' \"$list_text\"; \
                   else printf '%s\\n' \"$list_why\" >&2; exit 1; fi"
            "${MOUSE_DIST_SOURCE}/trusted-list.sh" "${list}"
    RESULT_VARIABLE _failed OUTPUT_VARIABLE _text ERROR_VARIABLE _why ERROR_STRIP_TRAILING_WHITESPACE)
  if(_failed)
    if(_why STREQUAL "")
      set(_why "it cannot be read")
    endif()
    set(${why} "${_why}" PARENT_SCOPE)
  else()
    set(${why} "" PARENT_SCOPE)
    set(${text} "${_text}" PARENT_SCOPE)
  endif()
endfunction()

# Lists what the part wrote and the folders it made, in the program folder,
# together with what an earlier install listed that is still there (the
# folders it made above all, which now exist), when that list may be taken
# up. Each file with its size and hash as written, so that the uninstall
# command keeps a file changed since. Where the part was installed without
# the program folder, nothing keeps the list.
function(_mouse_record part)
  set(_list "${_folder}/installed-${part}.list")
  if(NOT IS_DIRECTORY "${_folder}")
    message(STATUS "No program folder at ${_folder}: what the ${part} part installed is not listed there "
                   "for the uninstall command")
    return()
  endif()
  _mouse_part_paths("${part}" _paths)
  set(_lines)
  set(_listed)
  foreach(_entry IN LISTS _paths)
    string(REGEX MATCH "^[a-z]+" _kind "${_entry}")
    string(REGEX REPLACE "^[a-z]+:([^\t]*).*" "\\1" _path "${_entry}")
    set(_p "${_root}${_path}")
    if(_kind STREQUAL "link" AND IS_SYMLINK "${_p}")
      file(READ_SYMLINK "${_p}" _target)
      list(APPEND _lines "link\t${_path}\t${_target}")
      list(APPEND _listed "${_path}")
    elseif(_kind STREQUAL "file" AND EXISTS "${_p}" AND NOT IS_DIRECTORY "${_p}" AND NOT IS_SYMLINK "${_p}")
      # The list is written last; it is no file the uninstall checks.
      if(_path STREQUAL "${MOUSE_INSTALL_PROGRAM_DIR}/installed-${part}.list")
        continue()
      endif()
      file(SIZE "${_p}" _size)
      file(SHA256 "${_p}" _hash)
      list(APPEND _lines "file\t${_path}\t${_size}\t${_hash}")
      list(APPEND _listed "${_path}")
    endif()
  endforeach()
  foreach(_made IN LISTS MOUSE_INSTALL_MADE_${part})
    list(APPEND _lines "folder\t${_made}")
  endforeach()
  if(EXISTS "${_list}" OR IS_SYMLINK "${_list}")
    _mouse_read_earlier_list("${_list}" _earlier _why)
    if(_why)
      message(STATUS "Not taking up the earlier list ${_list}: ${_why}. The new list names only what this "
                     "install put in place.")
    else()
      # One line an entry; a path holds no newline (the check step saw to that).
      string(REPLACE ";" "\\;" _earlier "${_earlier}")
      string(REPLACE "\n" ";" _earlier "${_earlier}")
      foreach(_line IN LISTS _earlier)
        if(NOT _line MATCHES "^(file|link|folder)\t(/[^\t]*)")
          continue()
        endif()
        set(_path "${CMAKE_MATCH_2}")
        list(FIND _listed "${_path}" _again)
        if(_again EQUAL -1 AND (EXISTS "${_root}${_path}" OR IS_SYMLINK "${_root}${_path}"))
          list(APPEND _lines "${_line}")
        endif()
      endforeach()
    endif()
  endif()
  list(REMOVE_DUPLICATES _lines)
  list(SORT _lines)
  list(JOIN _lines "\n" _text)
  # Written whole, then moved into place: a list cut short would leave
  # files no uninstall knows of. Readable by all, written by its owner
  # alone, whatever the umask: the uninstall command refuses any other.
  message(STATUS "Installing: ${_list}")
  file(REMOVE "${_list}.new")
  file(WRITE "${_list}.new" "# What the install of the ${part} part put in place (DESTDIR left out): each\n"
                            "# file with its size and SHA-256 hash, each link, each folder it made, the\n"
                            "# fields parted by tabs. ${MOUSE_INSTALL_PROGRAM_DIR}/uninstall removes them.\n"
                            "${_text}\n")
  file(CHMOD "${_list}.new" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  file(RENAME "${_list}.new" "${_list}")
endfunction()

if(MOUSE_INSTALL_STEP STREQUAL "record")
  _mouse_record("${MOUSE_INSTALL_PART}")
  return()
endif()

if(MOUSE_INSTALL_PART STREQUAL "autostart")
  if(MOUSE_AUTOSTART_DIR STREQUAL "")
    return()
  endif()
endif()

# A rule written on the running system takes effect only once udev reads
# it again, and a device already there gets it only from a new event for
# it: for the mouse's nodes a trigger, for /dev/uinput (made before any
# rule) too. A package build (DESTDIR) tells the system nothing: the
# package's own scripts do that where it is installed.
if(MOUSE_INSTALL_PART STREQUAL "udev" OR MOUSE_INSTALL_PART STREQUAL "uinput")
  if(MOUSE_UDEV_RULES_DIR STREQUAL "")
    return()
  endif()
  if(MOUSE_INSTALL_PART STREQUAL "udev")
    set(_rule "${MOUSE_BUILT_RULE}")
    set(_apply --config "${MOUSE_STAGED_DIR}/config.ini" --apply mice)
  else()
    set(_rule "${MOUSE_DIST_SOURCE}/${MOUSE_UINPUT_RULE_NAME}")
    set(_apply --apply uinput)
  endif()
  file(INSTALL "${_rule}" DESTINATION "${MOUSE_UDEV_RULES_DIR}"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  _mouse_record(${MOUSE_INSTALL_PART})
  execute_process(COMMAND id -u OUTPUT_VARIABLE _uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(_root STREQUAL "" AND _uid STREQUAL "0")
    execute_process(COMMAND bash "${MOUSE_RULE_TOOL}" ${_apply})
  endif()
  return()
endif()

execute_process(COMMAND mktemp -d RESULT_VARIABLE _failed OUTPUT_VARIABLE _work OUTPUT_STRIP_TRAILING_WHITESPACE)
if(_failed)
  message(FATAL_ERROR "Cannot install: no temporary folder (mktemp -d failed; TMPDIR?)")
endif()

if(MOUSE_INSTALL_PART STREQUAL "autostart")
  configure_file("${MOUSE_DIST_SOURCE}/gaming-mouse-monitor.desktop.in"
                 "${_work}/gaming-mouse-monitor.desktop" @ONLY)
  file(INSTALL "${_work}/gaming-mouse-monitor.desktop"
       DESTINATION "${MOUSE_AUTOSTART_DIR}")
  file(REMOVE_RECURSE "${_work}")
  _mouse_record(autostart)
  return()
endif()

# The rule command writes where the udev component puts the rule; where that
# was left out, where root would put it.
if(MOUSE_UDEV_RULES_DIR STREQUAL "")
  set(MOUSE_RULE_FILE "/etc/udev/rules.d/${MOUSE_UDEV_RULE_NAME}")
else()
  set(MOUSE_RULE_FILE "${MOUSE_UDEV_RULES_DIR}/${MOUSE_UDEV_RULE_NAME}")
endif()

configure_file("${MOUSE_DIST_SOURCE}/gaming-mouse-config.desktop.in"
               "${_work}/gaming-mouse-config.desktop" @ONLY)
configure_file("${MOUSE_DIST_SOURCE}/gaming-mouse-udev-rule.in"
               "${_work}/gaming-mouse-udev-rule" @ONLY)
# The uninstall command stands alone in the program folder, with its own
# copy of the list check the install uses.
file(READ "${MOUSE_DIST_SOURCE}/trusted-list.sh" MOUSE_TRUSTED_LIST)
configure_file("${MOUSE_DIST_SOURCE}/uninstall.in" "${_work}/uninstall" @ONLY)

set(_executable OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(INSTALL "${_work}/gaming-mouse-config.desktop"
     DESTINATION "${_prefix}/share/applications")
file(INSTALL "${_work}/gaming-mouse-udev-rule"
     DESTINATION "${_prefix}/sbin"
     FILE_PERMISSIONS ${_executable})
file(INSTALL "${_work}/uninstall"
     DESTINATION "${MOUSE_INSTALL_PROGRAM_DIR}"
     FILE_PERMISSIONS ${_executable})
file(REMOVE_RECURSE "${_work}")
# The skin is asked for as "images/..." and as "Images/...": one folder, a link.
if(IS_DIRECTORY "${_folder}/Images")
  message(STATUS "Installing: ${_folder}/images -> Images")
  file(CREATE_LINK Images "${_folder}/images" SYMBOLIC)
endif()
# The programs find their folder through /proc/self/exe, so a link on the
# PATH runs them from the program folder.
file(MAKE_DIRECTORY "${_root}${MOUSE_INSTALL_BIN}")
foreach(_program Marvane tessold)
  if(EXISTS "${_folder}/${_program}")
    message(STATUS "Installing: ${_root}${MOUSE_INSTALL_BIN}/${_program} -> ${MOUSE_INSTALL_PROGRAM_DIR}/${_program}")
    file(CREATE_LINK "../lib/${MOUSE_INSTALL_FOLDER}/${_program}" "${_root}${MOUSE_INSTALL_BIN}/${_program}" SYMBOLIC)
  else()
    message(STATUS "Not built, not linked: ${_program}")
  endif()
endforeach()
_mouse_record(programs)
