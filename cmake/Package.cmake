# The Debian package that tools/package makes: what `cmake --install` puts
# under /usr, with Depends found from the libraries the program links.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmarin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Velmarin developers <velmarin@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "carries the records of Access tables through exchange files")
set(CPACK_PACKAGE_DESCRIPTION
    "Exports a table of an Access (.mdb) or SQLite database to an exchange file (.ddt), in the order of an
index or selected by a condition, and imports such files into another database, changing or adding
each record. Scenario files (.ddts) carry many tables at once. Exchange files move unchanged between
this program and the Windows one. Runs from a Russian desktop window or from the command line.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Installed as into /usr, under a staging folder: the desktop entry must name
# /usr/bin/velmarin, and the caches are left to the system.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX ${CPACK_PACKAGING_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The windows load Qt's own Russian texts (buttons, file dialogs) from Qt's
# folder; without them they are English, and everything else works.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-translations-l10n)
include(CPack)
