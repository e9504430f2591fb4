# What `cmake --install` and the Debian package put where: the program, its
# manual pages and, with the user interface, its desktop entry, file types
# and icons. The desktop entry names the program at the prefix it is
# installed to, which `cmake --install --prefix` may change after configuring.
include(GNUInstallDirs)

install(TARGETS velmarin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The Russian page is the program's own; English readers find theirs under
# the "en" locale, where man looks first when LANG is English.
set(velmarin_man_pages "")
foreach(page "velmarin.1|man1" "en/velmarin.1|en/man1")
    string(REPLACE "|" ";" page "${page}")
    list(GET page 0 source)
    list(GET page 1 folder)
    set(built ${PROJECT_BINARY_DIR}/man/${folder}/velmarin.1)
    configure_file(${PROJECT_SOURCE_DIR}/man/${source} ${built} @ONLY)
    add_custom_command(OUTPUT ${built}.gz
        COMMAND gzip -9nkf ${built}
        DEPENDS ${built}
        COMMENT "Compressing the manual page ${folder}/velmarin.1")
    list(APPEND velmarin_man_pages ${built}.gz)
    install(FILES ${built}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/${folder})
endforeach()
add_custom_target(velmarin_man ALL DEPENDS ${velmarin_man_pages})
# A build of the program alone (tools/build) can be installed too.
add_dependencies(velmarin velmarin_man)

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/velmarin)

if(VELMARIN_GUI)
    install(FILES ${PROJECT_SOURCE_DIR}/res/velmarin-mime.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME velmarin.xml)
    foreach(size 16 22 24 32 48 64 128 256)
        install(FILES ${PROJECT_SOURCE_DIR}/res/velmarin-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME velmarin.png)
    endforeach()
    install(FILES ${PROJECT_SOURCE_DIR}/res/velmarin.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
    install(CODE "
        set(VELMARIN_DESKTOP_TEMPLATE \"${PROJECT_SOURCE_DIR}/res/velmarin.desktop.in\")
        set(VELMARIN_STAGING \"${PROJECT_BINARY_DIR}/install-staging\")
        set(VELMARIN_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
        set(VELMARIN_DATADIR \"${CMAKE_INSTALL_DATADIR}\")")
    install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/InstallDesktopEntry.cmake)
endif()
