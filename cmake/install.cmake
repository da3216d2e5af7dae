# Installation and the Debian package.
#
#   cmake --install build [--prefix PREFIX]
#
# puts the three programs, the settings file tarvex_configs, the icons and the
# user guide in PREFIX/lib/tarvex/ (the programs find their files beside their
# real file), relative symlinks to the programs in PREFIX/bin/, the manual
# pages, the bash completion, and the desktop entry of the launcher with its
# icon. With TARVEX_SETTINGS_IN_SYSCONFDIR (the Debian package's choice), the
# settings file goes to SYSCONFDIR/tarvex/ (/etc/tarvex for the prefix /usr),
# where upgrades keep a user's edits, and PREFIX/lib/tarvex/tarvex_configs is
# a symlink to it.
#
# ./package.sh builds the Debian package with CPack.
include(GNUInstallDirs)

option(TARVEX_SETTINGS_IN_SYSCONFDIR
       "Install tarvex_configs in SYSCONFDIR/tarvex, linked from PREFIX/lib/tarvex" OFF)

set(TARVEX_INSTALL_DIR lib/tarvex)
set(TARVEX_PROGRAMS tarvex arbocheck tarvex-gui)

install(TARGETS ${TARVEX_PROGRAMS} RUNTIME DESTINATION ${TARVEX_INSTALL_DIR})
install(FILES icons/tarvex.gif icons/tarvex.ico DESTINATION ${TARVEX_INSTALL_DIR}/icons)
install(FILES docs/guide.html docs/window-start.png docs/window-after-run.png
        DESTINATION ${TARVEX_INSTALL_DIR}/docs)

# Links are made in the build tree and installed as links.
set(TARVEX_LINKS ${CMAKE_BINARY_DIR}/install-links)
file(MAKE_DIRECTORY ${TARVEX_LINKS}/bin)
foreach(program ${TARVEX_PROGRAMS})
  file(CREATE_LINK ../${TARVEX_INSTALL_DIR}/${program} ${TARVEX_LINKS}/bin/${program} SYMBOLIC)
  install(FILES ${TARVEX_LINKS}/bin/${program} DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()

if(TARVEX_SETTINGS_IN_SYSCONFDIR)
  set(TARVEX_SETTINGS_DIR ${CMAKE_INSTALL_FULL_SYSCONFDIR}/tarvex)
  install(FILES tarvex_configs DESTINATION ${TARVEX_SETTINGS_DIR})
  file(CREATE_LINK ${TARVEX_SETTINGS_DIR}/tarvex_configs ${TARVEX_LINKS}/tarvex_configs SYMBOLIC)
  install(FILES ${TARVEX_LINKS}/tarvex_configs DESTINATION ${TARVEX_INSTALL_DIR})
else()
  install(FILES tarvex_configs DESTINATION ${TARVEX_INSTALL_DIR})
endif()

# Manual pages: roff sources in man/, the version filled in, compressed.
find_program(GZIP gzip REQUIRED)
set(TARVEX_MAN_PAGES)
foreach(page tarvex arbocheck tarvex-gui)
  configure_file(man/${page}.1.in ${CMAKE_BINARY_DIR}/man/${page}.1 @ONLY)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.1.gz
    COMMAND ${GZIP} -9nf -k ${CMAKE_BINARY_DIR}/man/${page}.1
    DEPENDS ${CMAKE_BINARY_DIR}/man/${page}.1)
  list(APPEND TARVEX_MAN_PAGES ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
endforeach()
add_custom_target(tarvex_man ALL DEPENDS ${TARVEX_MAN_PAGES})
install(FILES ${TARVEX_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Shell completion: one file serves the three commands, under each name.
foreach(program ${TARVEX_PROGRAMS})
  install(FILES dist/tarvex.bash-completion
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${program})
endforeach()

# The launcher in the desktop's menu.
install(FILES dist/tarvex-gui.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES icons/tarvex-32.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps
        RENAME tarvex.png)
install(FILES icons/tarvex-64.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/64x64/apps
        RENAME tarvex.png)
install(FILES icons/tarvex.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package: cpack -G DEB in a build configured with the prefix /usr.
set(CPACK_PACKAGE_NAME tarvex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "tarvex maintainers <maintainers@tarvex.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "make a folder tree the same as another, one way")
# The extended description: CPack puts it below the summary, a blank line
# becoming the paragraph mark.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "tarvex compares two folder trees by names, kinds, modification times and
sizes, reports what differs, and changes the destination item by item until
it mirrors the source, optionally saving every item it replaces or deletes
in dated backup folders that a restore run rolls back.

The package holds the command-line program tarvex, the byte-for-byte
checker arbocheck and the launcher window tarvex-gui.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
# The libraries the programs link, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The launcher's Help button opens the guide in the desktop's viewer; the
# completion file is read by bash-completion.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, bash-completion")
if(TARVEX_SETTINGS_IN_SYSCONFDIR)
  file(WRITE ${CMAKE_BINARY_DIR}/debian/conffiles "${TARVEX_SETTINGS_DIR}/tarvex_configs\n")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/conffiles)
endif()
set(CPACK_GENERATOR DEB)
include(CPack)
