# Run at install time (see CMakeLists.txt), in steps, once per component
# (MOUSE_INSTALL_PART "programs", "autostart", "udev" or "uinput"). Each
# step runs as whoever runs `cmake --install`, root or a user; the files it
# reads and runs (this one, install-check.sh, trusted-list.sh, the staged
# files) come from the source and build trees, which that one trusts by
# running the install at all.
#
# step     part     reads                 trusts               writes
# -------  -------  --------------------  -------------------  -----------------------------
# check    all      the part's paths      no destination:      nothing; a refusal names the
#                   (_mouse_part_paths)   as root, refuses     path (a character the list
#                                         one whose folder     cannot hold, a folder it
#                                         chain another user   cannot write, one another
#                                         owns or may write    user controls)
#                                         (trusted-list.sh)
# folders  all      what check found      the folders check    the folders the part makes,
#          (after every part's check)     passed               0755 whatever the umask
# entries  programs the .in files, the    the folders check    the menu entry, the rule
#                   source's trusted-     passed               command, the uninstall command
#                   list.sh                                    (made in a temporary folder),
#                                                              the skin's link, the links on
#                                                              the PATH
#          autostart its .in file         "                    the monitor's autostart entry
#          udev,    the built rule, the   "                    the rule
#          uinput   shipped uinput rule
# apply    udev,    /sys/class/misc/      the PATH's modprobe  nothing on disk: loads uinput
#          uinput   uinput                and udevadm, as      where it is not loaded, has
#          (root, no DESTDIR)             root's own           udev read its rules and
#                                                              trigger the mice or
#                                                              /dev/uinput; says what it did
# record   all      what the part wrote,  an earlier list      installed-<part>.list in the
#                   an earlier list       only as the          program folder: a new file
#                                         uninstall would      (mktemp), then renamed into
#                                         (read_trusted_list)  place
#
# The list, for the uninstall command:
#   file<TAB>PATH<TAB>SIZE<TAB>SHA256   a file, as it was written
#   link<TAB>PATH<TAB>TARGET            a symbolic link
#   folder<TAB>PATH                     a folder the install made
# (PATH without DESTDIR). Tabs part the fields, which no path of the install
# holds: the check step refuses control characters.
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
set(_mode_program OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(_mode_data OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
execute_process(COMMAND id -u OUTPUT_VARIABLE _uid OUTPUT_STRIP_TRAILING_WHITESPACE)

# What the part writes, each as KIND:PATH without DESTDIR (KIND as in
# install-check.sh), in the order it is written. Mirrors the install rules
# of CMakeLists.txt and the steps below.
function(_mouse_part_paths part out)
  set(_paths)
  set(_list "list:${MOUSE_INSTALL_PROGRAM_DIR}/installed-${part}.list")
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
      list(APPEND _paths "folder:${MOUSE_AUTOSTART_DIR}" "file:${MOUSE_AUTOSTART_DIR}/gaming-mouse-monitor.desktop"
                         "${_list}")
    endif()
  elseif(MOUSE_UDEV_RULES_DIR STREQUAL "")
  elseif(part STREQUAL "udev")
    list(APPEND _paths "folder:${MOUSE_UDEV_RULES_DIR}" "file:${MOUSE_UDEV_RULES_DIR}/${MOUSE_UDEV_RULE_NAME}"
                       "${_list}")
  elseif(part STREQUAL "uinput")
    list(APPEND _paths "folder:${MOUSE_UDEV_RULES_DIR}"
                       "file:${MOUSE_UDEV_RULES_DIR}/${MOUSE_UINPUT_RULE_NAME}\t${MOUSE_DIST_SOURCE}/${MOUSE_UINPUT_RULE_NAME}"
                       "${_list}")
  endif()
  set(${out} "${_paths}" PARENT_SCOPE)
endfunction()

# _mouse_shown(text out): text with its control characters as escapes, so a
# message can name the path.
function(_mouse_shown text out)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  string(REPLACE "\t" "\\t" text "${text}")
  string(REPLACE "\r" "\\r" text "${text}")
  foreach(_code RANGE 1 31)
    string(ASCII ${_code} _c)
    math(EXPR _hex "${_code}" OUTPUT_FORMAT HEXADECIMAL)
    string(REGEX REPLACE "^0x" "" _hex "${_hex}")
    string(LENGTH "${_hex}" _digits)
    if(_digits EQUAL 1)
      set(_hex "0${_hex}")
    endif()
    string(REPLACE "${_c}" "\\x${_hex}" text "${text}")
  endforeach()
  string(ASCII 127 _c)
  string(REPLACE "${_c}" "\\x7f" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# A list of installed files holds one path a line, its fields parted by
# tabs: a path with a newline would make the uninstall command read a path
# that is not the install's. Every control character is refused. So are
# ";", "[", "]" and "\": the paths pass through CMake's lists, where ";"
# parts one path in two, and an open "[" or a "\" before the ";" joins
# paths; a list would then name files that are not the install's. CMake's
# file commands also read "\" as "/". Each place that the part's
# paths are made of is looked at as given, before any list holds it, and
# named.
function(_mouse_refuse_unlistable part)
  set(_controls)
  foreach(_code RANGE 1 31)
    string(ASCII ${_code} _c)
    string(APPEND _controls "${_c}")
  endforeach()
  string(ASCII 127 _c)
  string(APPEND _controls "${_c}")
  foreach(_what IN ITEMS prefix DESTDIR "program folder name" "autostart folder" "udev rules folder")
    if(_what STREQUAL "prefix")
      set(_value "${_prefix}")
    elseif(_what STREQUAL "DESTDIR")
      set(_value "${_root}")
    elseif(_what STREQUAL "program folder name")
      set(_value "${MOUSE_INSTALL_FOLDER}")
    elseif(_what STREQUAL "autostart folder" AND part STREQUAL "autostart")
      set(_value "${MOUSE_AUTOSTART_DIR}")
    elseif(_what STREQUAL "udev rules folder" AND (part STREQUAL "udev" OR part STREQUAL "uinput"))
      set(_value "${MOUSE_UDEV_RULES_DIR}")
    else()
      continue()
    endif()
    _mouse_shown("${_value}" _shown)
    if(_value MATCHES "[${_controls}]")
      message(FATAL_ERROR "Cannot install the ${part} component: the ${_what} ${_shown} holds a control character, "
                          "which the list of installed files cannot hold; nothing was installed. "
                          "Choose a prefix (and DESTDIR, and folders) without one.")
    endif()
    # ";", "[", "]" and "\"
    foreach(_code IN ITEMS 59 91 93 92)
      string(ASCII ${_code} _char)
      string(FIND "${_value}" "${_char}" _at)
      if(_at GREATER_EQUAL 0)
        message(FATAL_ERROR "Cannot install the ${part} component: the ${_what} ${_shown} holds \"${_char}\", "
                            "which the install cannot carry (CMake's lists part paths at a semicolon and join "
                            "them at a bracket or a backslash, and its file commands take a backslash for a "
                            "slash); nothing was installed. Choose a prefix (and DESTDIR, and folders) without "
                            "semicolons, brackets and backslashes.")
      endif()
    endforeach()
  endforeach()
endfunction()

# What helps one who cannot write PATH, after what they gave: root can
# write anywhere, so only a user without root gets a hint. Within the prefix:
# a prefix of their own. Outside it (the files under /etc), when they gave a
# prefix: the part that goes under the prefix alone, and where the parts
# that go outside may go instead.
function(_mouse_hint path out)
  set(_hint "")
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

# Step "check": before the part's first file is copied, every path it
# writes can hold in a list, can be written and, for root, lies in folders
# no other user controls; an install that cannot finish copies nothing.
# Keeps the folders the part will make for "folders" and "record".
function(_mouse_step_check part)
  _mouse_refuse_unlistable("${part}")
  _mouse_part_paths("${part}" _paths)
  if(NOT _paths)
    return()
  endif()
  execute_process(COMMAND sh "${MOUSE_DIST_SOURCE}/install-check.sh" "${_root}" ${_paths}
                  RESULT_VARIABLE _refused OUTPUT_VARIABLE _out OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(_refused)
    string(REPLACE "\t" ";" _first "${_out}")
    list(GET _first 0 _path)
    list(GET _first 1 _why)
    list(GET _first 2 _kind)
    if(_kind STREQUAL "untrusted")
      message(FATAL_ERROR "Cannot install the ${part} component as root: ${_path} lies where another user could "
                          "turn what root writes onto another file (${_why}); nothing was installed. As root, "
                          "install only into folders that no other user owns or may write.")
    endif()
    _mouse_hint("${_path}" _hint)
    message(FATAL_ERROR "Cannot install the ${part} component: cannot write ${_path} (${_why}); "
                        "nothing was installed.${_hint}")
  endif()
  string(REPLACE "\n" ";" _made "${_out}")
  set(MOUSE_INSTALL_MADE_${part} "${_made}" PARENT_SCOPE)
endfunction()

# Step "folders", once every part's check has passed: makes the folders the
# part needs, 0755 whatever the umask (a user's umask 002 would leave them
# open to the user's group, and the uninstall then refuses the lists in
# them), shallowest first, so that each is made in one made before.
function(_mouse_step_folders part)
  foreach(_made IN LISTS MOUSE_INSTALL_MADE_${part})
    file(MAKE_DIRECTORY "${_root}${_made}")
    file(CHMOD "${_root}${_made}" PERMISSIONS ${_mode_program})
  endforeach()
endfunction()

# _mouse_desktop_exec(path out): PATH as the Exec key of a desktop entry
# has it: quoted, with the four characters that quoting leaves special
# escaped, "%" doubled (a field code otherwise), and then every backslash
# doubled, as the string value's own escape asks.
function(_mouse_desktop_exec path out)
  string(REPLACE "\\" "\\\\" path "${path}")
  string(REPLACE "\"" "\\\"" path "${path}")
  string(REPLACE "`" "\\`" path "${path}")
  string(REPLACE "$" "\\$" path "${path}")
  string(REPLACE "%" "%%" path "${path}")
  string(REPLACE "\\" "\\\\" path "\"${path}\"")
  set(${out} "${path}" PARENT_SCOPE)
endfunction()
function(_mouse_desktop_string text out)
  string(REPLACE "\\" "\\\\" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# _mouse_configure_entry(template name): a desktop entry from its template,
# for this prefix, in folder _work.
function(_mouse_configure_entry template name)
  _mouse_desktop_exec("${MOUSE_INSTALL_BIN}/Marvane" MOUSE_DESKTOP_MARVANE)
  _mouse_desktop_exec("${MOUSE_INSTALL_BIN}/tessold" MOUSE_DESKTOP_TESSOLD)
  _mouse_desktop_string("${MOUSE_INSTALL_PROGRAM_DIR}/Images/0409/icons/logo.png" MOUSE_DESKTOP_ICON)
  configure_file("${MOUSE_DIST_SOURCE}/${template}" "${_work}/${name}" @ONLY)
endfunction()

# A temporary folder, never the build tree: the one who installs need not own it.
function(_mouse_work_folder)
  execute_process(COMMAND mktemp -d RESULT_VARIABLE _failed OUTPUT_VARIABLE _made OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(_failed)
    message(FATAL_ERROR "Cannot install: no temporary folder (mktemp -d failed; TMPDIR?)")
  endif()
  set(_work "${_made}" PARENT_SCOPE)
endfunction()

# Step "entries", part "programs": the files that name the install prefix
# (the menu entry, the rule command, the uninstall command) for the prefix
# being installed to, the skin's second name and the links on the PATH.
function(_mouse_step_entries_programs)
  _mouse_work_folder()
  _mouse_configure_entry(gaming-mouse-config.desktop.in gaming-mouse-config.desktop)
  # The rule command writes where the udev component puts the rule; where
  # that was left out, where root would put it.
  if(MOUSE_UDEV_RULES_DIR STREQUAL "")
    set(MOUSE_RULE_FILE "/etc/udev/rules.d/${MOUSE_UDEV_RULE_NAME}")
  else()
    set(MOUSE_RULE_FILE "${MOUSE_UDEV_RULES_DIR}/${MOUSE_UDEV_RULE_NAME}")
  endif()
  # The rule command and the uninstall command stand alone, each with its
  # own copy of the folder walk and list check the install uses.
  file(READ "${MOUSE_DIST_SOURCE}/trusted-list.sh" MOUSE_TRUSTED_LIST)
  configure_file("${MOUSE_DIST_SOURCE}/gaming-mouse-udev-rule.in" "${_work}/gaming-mouse-udev-rule" @ONLY)
  configure_file("${MOUSE_DIST_SOURCE}/uninstall.in" "${_work}/uninstall" @ONLY)

  file(INSTALL "${_work}/gaming-mouse-config.desktop" DESTINATION "${_prefix}/share/applications"
       FILE_PERMISSIONS ${_mode_data})
  file(INSTALL "${_work}/gaming-mouse-udev-rule" DESTINATION "${_prefix}/sbin" FILE_PERMISSIONS ${_mode_program})
  file(INSTALL "${_work}/uninstall" DESTINATION "${MOUSE_INSTALL_PROGRAM_DIR}" FILE_PERMISSIONS ${_mode_program})
  file(REMOVE_RECURSE "${_work}")
  # The skin is asked for as "images/..." and as "Images/...": one folder, a link.
  if(IS_DIRECTORY "${_folder}/Images")
    message(STATUS "Installing: ${_folder}/images -> Images")
    file(CREATE_LINK Images "${_folder}/images" SYMBOLIC)
  endif()
  # The programs find their folder through /proc/self/exe, so a link on the
  # PATH runs them from the program folder.
  foreach(_program Marvane tessold)
    if(EXISTS "${_folder}/${_program}")
      message(STATUS "Installing: ${_root}${MOUSE_INSTALL_BIN}/${_program} -> ${MOUSE_INSTALL_PROGRAM_DIR}/${_program}")
      file(CREATE_LINK "../lib/${MOUSE_INSTALL_FOLDER}/${_program}" "${_root}${MOUSE_INSTALL_BIN}/${_program}" SYMBOLIC)
    else()
      message(STATUS "Not built, not linked: ${_program}")
    endif()
  endforeach()
endfunction()

# Step "entries", part "autostart": the monitor's autostart entry.
function(_mouse_step_entries_autostart)
  _mouse_work_folder()
  _mouse_configure_entry(gaming-mouse-monitor.desktop.in gaming-mouse-monitor.desktop)
  file(INSTALL "${_work}/gaming-mouse-monitor.desktop" DESTINATION "${MOUSE_AUTOSTART_DIR}"
       FILE_PERMISSIONS ${_mode_data})
  file(REMOVE_RECURSE "${_work}")
endfunction()

# Step "entries", parts "udev" and "uinput": the rule.
function(_mouse_step_entries_rule part)
  if(part STREQUAL "udev")
    set(_rule "${MOUSE_BUILT_RULE}")
  else()
    set(_rule "${MOUSE_DIST_SOURCE}/${MOUSE_UINPUT_RULE_NAME}")
  endif()
  file(INSTALL "${_rule}" DESTINATION "${MOUSE_UDEV_RULES_DIR}" FILE_PERMISSIONS ${_mode_data})
endfunction()

# Step "apply": a rule written on the running system takes effect only once
# udev reads it again, and a device already there gets it only from a new
# event for it: for the mouse's nodes a trigger, for /dev/uinput too. udev
# applies "static_node=" only when it starts, so a /dev/uinput that the
# module has not made yet gets the rule from the module's arrival: root
# loads it here, before the trigger. Whatever the rules folder, root's
# install on the running system (no DESTDIR) does this; a package build
# tells the system nothing (the package's own scripts do that where it is
# installed), nor does a user without root, whom udev would not answer.
function(_mouse_step_apply part)
  if(NOT _root STREQUAL "" OR NOT _uid STREQUAL "0")
    return()
  endif()
  if(part STREQUAL "udev")
    execute_process(COMMAND bash "${MOUSE_RULE_TOOL}" --config "${MOUSE_STAGED_DIR}/config.ini" --apply mice)
    return()
  endif()
  if(NOT EXISTS /sys/class/misc/uinput)
    execute_process(COMMAND modprobe uinput RESULT_VARIABLE _failed OUTPUT_QUIET ERROR_VARIABLE _said
                    ERROR_STRIP_TRAILING_WHITESPACE)
    if(_failed OR NOT EXISTS /sys/class/misc/uinput)
      if(_said STREQUAL "")
        set(_said "status ${_failed}")
      endif()
      string(REPLACE "\n" "; " _said "${_said}")
      message(STATUS "The uinput module is not loaded, and \"modprobe uinput\" did not load it (${_said}): "
                     "/dev/uinput gets the rule at the next boot, or when the module is loaded")
      return()
    endif()
    message(STATUS "Loaded the uinput module (modprobe uinput)")
  endif()
  execute_process(COMMAND bash "${MOUSE_RULE_TOOL}" --apply uinput)
endfunction()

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

# _mouse_write_new(path text): PATH holds TEXT, readable by all and written
# by its owner alone, whatever the umask (the uninstall command refuses any
# other). Written whole as a new file that mktemp makes beside it, then
# renamed into place: a file cut short would leave files no uninstall knows
# of, and no name that someone may have put there (a link to another file)
# is ever opened.
function(_mouse_write_new path text)
  get_filename_component(_dir "${path}" DIRECTORY)
  execute_process(COMMAND mktemp "${_dir}/.gaming-mouse-list.XXXXXX"
                  RESULT_VARIABLE _failed OUTPUT_VARIABLE _new OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(_failed)
    message(FATAL_ERROR "Cannot write ${path}: mktemp failed in ${_dir}")
  endif()
  file(WRITE "${_new}" "${text}")
  file(CHMOD "${_new}" PERMISSIONS ${_mode_data})
  file(RENAME "${_new}" "${path}")
endfunction()

# Step "record": lists what the part wrote and the folders it made, in the
# program folder, together with what an earlier install listed that is
# still there (the folders it made above all, which now exist), when that
# list may be taken up. Each file with its size and hash as written, so that
# the uninstall command keeps a file changed since. Where the part was
# installed without the program folder, nothing keeps the list.
function(_mouse_step_record part)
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
  message(STATUS "Installing: ${_list}")
  string(CONCAT _text
    "# What the install of the ${part} part put in place (DESTDIR left out): each\n"
    "# file with its size and SHA-256 hash, each link, each folder it made, the\n"
    "# fields parted by tabs. ${MOUSE_INSTALL_PROGRAM_DIR}/uninstall removes them.\n"
    "${_text}\n")
  _mouse_write_new("${_list}" "${_text}")
endfunction()

if(MOUSE_INSTALL_STEP STREQUAL "check")
  _mouse_step_check("${MOUSE_INSTALL_PART}")
elseif(MOUSE_INSTALL_STEP STREQUAL "folders")
  _mouse_step_folders("${MOUSE_INSTALL_PART}")
elseif(MOUSE_INSTALL_STEP STREQUAL "entries")
  if(MOUSE_INSTALL_PART STREQUAL "programs")
    _mouse_step_entries_programs()
  elseif(MOUSE_INSTALL_PART STREQUAL "autostart")
    if(MOUSE_AUTOSTART_DIR STREQUAL "")
      return()
    endif()
    _mouse_step_entries_autostart()
  else()
    if(MOUSE_UDEV_RULES_DIR STREQUAL "")
      return()
    endif()
    _mouse_step_entries_rule("${MOUSE_INSTALL_PART}")
  endif()
  _mouse_step_record("${MOUSE_INSTALL_PART}")
  if(MOUSE_INSTALL_PART STREQUAL "udev" OR MOUSE_INSTALL_PART STREQUAL "uinput")
    _mouse_step_apply("${MOUSE_INSTALL_PART}")
  endif()
endif()
