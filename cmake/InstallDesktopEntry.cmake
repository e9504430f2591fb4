# Runs at install time: writes the desktop entry with Exec naming the
# program where it is being installed, then, for an install straight into a
# prefix (not into a package's staging folder), refreshes the desktop's
# caches there. A package leaves that to the system's triggers.
if(IS_ABSOLUTE "${VELMARIN_BINDIR}")
    set(program "${VELMARIN_BINDIR}/velmarin")
else()
    set(program "${CMAKE_INSTALL_PREFIX}/${VELMARIN_BINDIR}/velmarin")
endif()
if(IS_ABSOLUTE "${VELMARIN_DATADIR}")
    set(data "${VELMARIN_DATADIR}")
else()
    set(data "${CMAKE_INSTALL_PREFIX}/${VELMARIN_DATADIR}")
endif()

# Exec's quoting: the path in double quotes with the characters they reserve
# escaped, then escaped again for the entry's string syntax, where "\"
# starts an escape and "%" a field code.
set(exec "${program}")
string(REPLACE "\\" "\\\\" exec "${exec}")
string(REPLACE "\"" "\\\"" exec "${exec}")
string(REPLACE "`" "\\`" exec "${exec}")
string(REPLACE "$" "\\$" exec "${exec}")
set(exec "\"${exec}\"")
string(REPLACE "\\" "\\\\" exec "${exec}")
string(REPLACE "%" "%%" exec "${exec}")

file(READ "${VELMARIN_DESKTOP_TEMPLATE}" entry)
string(REPLACE "@EXEC@" "${exec}" entry "${entry}")
file(WRITE "${VELMARIN_STAGING}/velmarin.desktop" "${entry}")
file(INSTALL DESTINATION "${data}/applications" TYPE FILE FILES "${VELMARIN_STAGING}/velmarin.desktop")

if("$ENV{DESTDIR}" STREQUAL "")
    foreach(tool "update-mime-database|${data}/mime" "update-desktop-database|${data}/applications"
                 "gtk-update-icon-cache|-q;-t;-f;${data}/icons/hicolor")
        string(REPLACE "|" ";" tool "${tool}")
        list(POP_FRONT tool name)
        find_program(found_${name} ${name})
        if(found_${name})
            execute_process(COMMAND ${found_${name}} ${tool} OUTPUT_QUIET ERROR_QUIET)
        endif()
    endforeach()
endif()
