# What `cmake --install` puts below the prefix (GNU layout), and the Debian package that
# cpack builds from it (scripts/package).
include(GNUInstallDirs)

install(TARGETS tbm-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
set(tbm_man_pages tbm-cli)
if(TBM_BUILD_GUI)
  install(TARGETS tbm RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/resources/desktop/tbm.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/desktop/tbm.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
  list(APPEND tbm_man_pages tbm)
endif()

# The program carries its templates, schemas and skins inside itself and reads none of these
# copies; they are there to read, to check a bill with xmllint --schema, and to start a skin
# from. The folder beside bin/ is also what tells the program it runs as an installed copy.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/templates ${PROJECT_SOURCE_DIR}/resources/schemas
                  ${PROJECT_SOURCE_DIR}/resources/skins
        DESTINATION ${CMAKE_INSTALL_DATADIR}/tbm)

# Man pages carry the version; installed compressed without a time stamp, as Debian does.
foreach(page IN LISTS tbm_man_pages)
  set(man_page ${CMAKE_BINARY_DIR}/man/${page}.1)
  configure_file(${PROJECT_SOURCE_DIR}/docs/man/${page}.1.in ${man_page} @ONLY)
  add_custom_command(OUTPUT ${man_page}.gz COMMAND gzip -9nkf ${man_page} DEPENDS ${man_page} VERBATIM)
  list(APPEND tbm_compressed_man_pages ${man_page}.gz)
endforeach()
add_custom_target(tbm_man_pages ALL DEPENDS ${tbm_compressed_man_pages})
install(FILES ${tbm_compressed_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${PROJECT_SOURCE_DIR}/resources/completion/tbm-cli
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# The Debian package: cpack -G DEB in the build folder.
set(TBM_PACKAGE_MAINTAINER "tbm developers <tbm@localhost>"
    CACHE STRING "The Maintainer field of the Debian package (Name <address>)")
set(CPACK_PACKAGE_NAME tbm)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TBM_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bid workbench: prepare, seal and check an electronic tender bid")
set(CPACK_PACKAGE_DESCRIPTION
    "A desktop workbench (投标文件管理) in which a construction company prepares its electronic bid
for a public tender: it turns the published tender file (.zbs, .zgy) into an editable
bid (.tbt), converts it for sealing (.tbz), seals its PDFs with the company's
certificate key and writes the encrypted, signed formal bid (.tbs, .zgs) that the
tendering platform receives. tbm-cli runs the same operations from the command line.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so dpkg-shlibdeps cannot see them: Qt's SVG icon engine draws the
# icons; the rest makes demo tokens, Chinese dialogs and office previews work.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "libsofthsm2, qt6-translations-l10n, fonts-noto-cjk | fonts-wqy-microhei, libreoffice-writer-nogui | libreoffice-writer, libreoffice-calc-nogui | libreoffice-calc, bubblewrap")
include(CPack)
