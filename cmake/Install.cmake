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
set(VANTOREL_INSTALLED_PROGRAM ${CMAKE_INSTALL_FULL_BINDIR}/vantorel)
configure_file(${PROJECT_SOURCE_DIR}/resources/${VANTOREL_APP_ID}.desktop.in
  ${PROJECT_BINARY_DIR}/resources/${VANTOREL_APP_ID}.desktop @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/resources/${VANTOREL_APP_ID}.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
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
