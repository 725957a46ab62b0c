# Run at install time (see CMakeLists.txt), in steps, once per component
# (MOUSE_INSTALL_PART "programs", "autostart" or "udev"):
#   check    before the component's first file is copied: every file and
#            folder it writes can be written, so that an install that cannot
#            finish copies nothing; notes the folders it will make
#   entries  "programs": the files that name the install prefix (the menu
#            entry, the rule command, the uninstall command) for the prefix
#            being installed to and the links on the PATH; "autostart" the
#            monitor's autostart entry; then as "record"
#   record   lists what the component wrote and the folders it made in the
#            program folder (installed-<part>.list), for the uninstall command
# The entries are made in a temporary folder, never in the build tree: the
# one who installs need not own it.
# file(INSTALL) puts DESTDIR in front by itself; the links need it spelled out.
set(_prefix "${CMAKE_INSTALL_PREFIX}")
# The autostart folder can be named at install time, for a user who cannot
# configure the build tree again.
if(DEFINED ENV{MOUSE_AUTOSTART_DIR})
  set(MOUSE_AUTOSTART_DIR "$ENV{MOUSE_AUTOSTART_DIR}")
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
  elseif(NOT MOUSE_UDEV_RULES_DIR STREQUAL "")
    list(APPEND _paths "folder:${MOUSE_UDEV_RULES_DIR}" "file:${MOUSE_UDEV_RULES_DIR}/${MOUSE_UDEV_RULE_NAME}")
  endif()
  set(${out} "${_paths}" PARENT_SCOPE)
endfunction()

if(MOUSE_INSTALL_STEP STREQUAL "check")
  _mouse_part_paths("${MOUSE_INSTALL_PART}" _paths)
  if(NOT _paths)
    return()
  endif()
  execute_process(COMMAND sh "${MOUSE_DIST_SOURCE}/install-check.sh" "${_root}" ${_paths}
                  RESULT_VARIABLE _unwritable OUTPUT_VARIABLE _out OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(_unwritable)
    string(REPLACE "\t" ";" _first "${_out}")
    list(GET _first 0 _path)
    list(GET _first 1 _why)
    message(FATAL_ERROR "Cannot install the ${MOUSE_INSTALL_PART} component: cannot write ${_path} (${_why}); "
                        "nothing was installed. Without root, install into a prefix of your own "
                        "(--prefix DIR) or choose the folder.")
  endif()
  # The folders this install makes are removed with it; kept for "record".
  string(REPLACE "\n" ";" MOUSE_INSTALL_MADE_${MOUSE_INSTALL_PART} "${_out}")
  return()
endif()

# Lists what the part wrote and the folders it made, in the program folder,
# together with what an earlier install listed that is still there (the
# folders it made above all, which now exist). Where the part was installed
# without the program folder, nothing keeps the list.
function(_mouse_record part)
  set(_list "${_folder}/installed-${part}.list")
  if(NOT IS_DIRECTORY "${_folder}")
    message(STATUS "No program folder at ${_folder}: what the ${part} part installed is not listed there "
                   "for the uninstall command")
    return()
  endif()
  _mouse_part_paths("${part}" _paths)
  # The list itself goes with what it lists.
  set(_lines "file ${MOUSE_INSTALL_PROGRAM_DIR}/installed-${part}.list")
  foreach(_entry IN LISTS _paths)
    string(REGEX MATCH "^[a-z]+" _kind "${_entry}")
    string(REGEX REPLACE "^[a-z]+:([^\t]*).*" "\\1" _path "${_entry}")
    if(_kind STREQUAL "file" OR _kind STREQUAL "link")
      list(APPEND _lines "file ${_path}")
    endif()
  endforeach()
  foreach(_made IN LISTS MOUSE_INSTALL_MADE_${part})
    list(APPEND _lines "folder ${_made}")
  endforeach()
  if(EXISTS "${_list}")
    file(STRINGS "${_list}" _earlier)
    foreach(_line IN LISTS _earlier)
      string(REGEX REPLACE "^[a-z]+ " "" _path "${_line}")
      if(_line MATCHES "^(file|folder) /" AND (EXISTS "${_root}${_path}" OR IS_SYMLINK "${_root}${_path}"))
        list(APPEND _lines "${_line}")
      endif()
    endforeach()
  endif()
  list(REMOVE_DUPLICATES _lines)
  list(SORT _lines)
  list(JOIN _lines "\n" _text)
  # Written whole, then moved into place: a list cut short would leave
  # files no uninstall knows of.
  message(STATUS "Installing: ${_list}")
  file(WRITE "${_list}.new" "# What the install of the ${part} part put in place (DESTDIR left out): each\n"
                            "# file, then each folder it made. ${MOUSE_INSTALL_PROGRAM_DIR}/uninstall removes them.\n"
                            "${_text}\n")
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
