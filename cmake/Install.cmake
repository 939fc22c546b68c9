# What an installed program has, under CMAKE_INSTALL_PREFIX: the program in bin/, its
# information file in share/vantorel/ (the two together make a run count as installed), the
# desktop entry, the icon, the AppStream data and the manual page. bin/vantorel is the launcher,
# which loads the program's module vantorel-app.so from libexec/vantorel/. A program's helper
# executable (the verification helper, the text recognition helper) installs with
# vantorel_install_helper() into libexec/vantorel/ too.
include(GNUInstallDirs)

set(VANTOREL_DATA_DIR ${CMAKE_INSTALL_DATADIR}/vantorel)
set(VANTOREL_HELPER_DIR ${CMAKE_INSTALL_LIBEXECDIR}/vantorel)
set(VANTOREL_APP_ID dev.dorvik.vantorel)

# vantorel_install_helper(TARGET): installs a helper executable the program starts.
function(vantorel_install_helper target)
  install(TARGETS ${target} RUNTIME DESTINATION ${VANTOREL_HELPER_DIR})
endfunction()

# bin/vantorel is the launcher; the program itself is the module it loads from libexec/vantorel/.
install(TARGETS vantorel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS vantorel-app LIBRARY DESTINATION ${VANTOREL_HELPER_DIR})
install(FILES ${VANTOREL_INFO_FILE} DESTINATION ${VANTOREL_DATA_DIR})

# The desktop entry runs the program by its full installed path: KWin lets a program use its
# screenshot service only when the entry whose Exec is that program's own file lists the
# service in X-KDE-DBUS-Restricted-Interfaces, and a bare name found on the PATH does not count.
# The path is known only when installing (`cmake --install --prefix P` changes the prefix after
# configuring), so the entry is written then, from the prefix as given to the install; DESTDIR
# stages it without entering the entry (a package built for /usr says /usr/bin/vantorel). The
# entry is a component of its own, so that `cmake --install --component desktop-entry` writes
# only it.
install(CODE "
  set(vantorel_entry_template \"${PROJECT_SOURCE_DIR}/resources/${VANTOREL_APP_ID}.desktop.in\")
  set(vantorel_entry_staging \"${PROJECT_BINARY_DIR}/resources/installing\")
  set(vantorel_entry_name \"${VANTOREL_APP_ID}.desktop\")
  set(vantorel_entry_bindir \"${CMAKE_INSTALL_BINDIR}\")
  set(vantorel_entry_destination \"${CMAKE_INSTALL_DATADIR}/applications\")
" COMPONENT desktop-entry)
install(CODE [[
  # A relative directory is under the prefix the install was given, and a relative prefix under
  # the folder the install runs in, as for every other file.
  foreach(dir vantorel_entry_bindir vantorel_entry_destination)
    if(NOT IS_ABSOLUTE "${${dir}}")
      set(${dir} "${CMAKE_INSTALL_PREFIX}/${${dir}}")
    endif()
    get_filename_component(${dir} "${${dir}}" ABSOLUTE)
  endforeach()
  set(vantorel_program "${vantorel_entry_bindir}/vantorel")
  if(vantorel_program MATCHES "[\n\r\t]")
    message(FATAL_ERROR "The desktop entry cannot name the program at \"${vantorel_program}\": "
      "install into a prefix whose path has no line breaks or tabs.")
  endif()
  # One Exec argument: quoted when it holds a character the desktop entry reserves, with ", `, $
  # and \ escaped inside the quotes; then, the value being a string, each backslash doubled and
  # each % written %%.
  set(vantorel_exec "${vantorel_program}")
  if(vantorel_exec MATCHES "[ \"'\\\\><~|&;$*?#()`%]")
    string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" vantorel_exec "${vantorel_exec}")
    set(vantorel_exec "\"${vantorel_exec}\"")
    string(REPLACE "\\" "\\\\" vantorel_exec "${vantorel_exec}")
    string(REPLACE "%" "%%" vantorel_exec "${vantorel_exec}")
  endif()
  file(READ "${vantorel_entry_template}" vantorel_entry)
  string(REPLACE "@VANTOREL_INSTALLED_PROGRAM@" "${vantorel_exec}" vantorel_entry "${vantorel_entry}")
  file(WRITE "${vantorel_entry_staging}/${vantorel_entry_name}" "${vantorel_entry}")
  file(INSTALL DESTINATION "${vantorel_entry_destination}" TYPE FILE FILES "${vantorel_entry_staging}/${vantorel_entry_name}")
  file(REMOVE_RECURSE "${vantorel_entry_staging}")
]] COMPONENT desktop-entry)
configure_file(${PROJECT_SOURCE_DIR}/resources/${VANTOREL_APP_ID}.metainfo.xml.in
  ${PROJECT_BINARY_DIR}/resources/${VANTOREL_APP_ID}.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/resources/${VANTOREL_APP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The icon: the drawing and the sizes rendered from it (resources/icons/render-icons).
install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/vantorel.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 16 22 24 32 48 64 128 256 512)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/${size}/vantorel.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/resources/vantorel.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The security-verification helper, the one program that loads the web engine.
vantorel_install_helper(vantorel-verification-helper)

# The text recognition helper, the one program that loads Tesseract, started by the program on
# its first recognition.
vantorel_install_helper(vantorel-ocr-helper)
