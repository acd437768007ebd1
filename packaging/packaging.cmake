# What the packages carry beside the programs, and CPack's settings for them. Included from the top
# CMakeLists.txt after the programs' own install rules.
#   Linux:   --target package in build/linux-package (preset linux-package):
#            kestrova_<version>_amd64.deb
#   Windows: --target package in build/windows: Kestrova-<version>-win64.zip and
#            Kestrova-<version>-setup.exe (NSIS)
set(KESTROVA_PACKAGE_CONTACT "Orrisdale <kestrova@orrisdale.invalid>" CACHE STRING
    "Maintainer of the Debian package and contact of the Windows installer, as Name <address>")

set(packaging_out ${CMAKE_CURRENT_BINARY_DIR}/packaging)
# Software centres show this picture of the window (packaging/screenshots, made with
# scripts/screenshots.sh); the address is the file in the published repository at the release tag.
set(KESTROVA_SCREENSHOT_URL
    "https://raw.githubusercontent.com/kestrova/kestrova/v${PROJECT_VERSION}/packaging/screenshots/kestrova-window.png")

if(NOT WIN32)
    # Debian wants its changelog dates in the RFC 2822 form, weekday and all; date(1) makes it from
    # the one release date.
    execute_process(COMMAND date -u -R -d "${KESTROVA_RELEASE_DATE}"
        OUTPUT_VARIABLE KESTROVA_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE
        COMMAND_ERROR_IS_FATAL ANY)

    configure_file(${CMAKE_CURRENT_LIST_DIR}/man/kestrova.1.in ${packaging_out}/kestrova.1 @ONLY)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/man/kestrova-split.1.in
        ${packaging_out}/kestrova-split.1 @ONLY)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${packaging_out}/changelog @ONLY)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/io.github.kestrova.Kestrova.metainfo.xml.in
        ${packaging_out}/io.github.kestrova.Kestrova.metainfo.xml @ONLY)

    # Manual pages and the changelog go in compressed the way Debian's tools compress them: gzip -9
    # without a name or time stamp, so the same sources give the same bytes.
    find_program(KESTROVA_GZIP gzip REQUIRED)
    set(compressed "")
    foreach(name kestrova.1 kestrova-split.1 changelog)
        add_custom_command(OUTPUT ${packaging_out}/${name}.gz
            COMMAND sh -c "\"$0\" -9nc \"$1\" > \"$2\"" ${KESTROVA_GZIP}
                ${packaging_out}/${name} ${packaging_out}/${name}.gz
            DEPENDS ${packaging_out}/${name}
            COMMENT "Compressing ${name}" VERBATIM)
        list(APPEND compressed ${packaging_out}/${name}.gz)
    endforeach()
    add_custom_target(kestrova_package_files ALL DEPENDS ${compressed})

    install(FILES ${packaging_out}/kestrova.1.gz ${packaging_out}/kestrova-split.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${packaging_out}/io.github.kestrova.Kestrova.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo)
    # bash-completion loads a command's completion from this folder the first time it is needed.
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/bash-completion/kestrova-split
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
    # Debian's place for a package's documents is named after the package, not the project.
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${packaging_out}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/kestrova)
else()
    # Windows keeps CRLF text files; Notepad of old shows LF ones as one long line.
    configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/README.txt.in ${packaging_out}/README.txt
        @ONLY NEWLINE_STYLE CRLF)
    install(FILES ${packaging_out}/README.txt DESTINATION ${KESTROVA_INSTALL_BINDIR})
endif()

set(CPACK_PACKAGE_NAME Kestrova)
set(CPACK_PACKAGE_VENDOR Orrisdale)
set(CPACK_PACKAGE_CONTACT "${KESTROVA_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Debian shows the description on 80-column terminals: its lines stay shorter.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Kestrova walks a folder and every folder beneath it and copies each\n"
    "readable file into numbered batch folders data1, data2, ... of a target\n"
    "folder, opening the next batch folder when the next file would take the\n"
    "current one past 5 MiB. A larger file has a batch folder of its own, and\n"
    "the last file goes into the current folder all the same, so it may take\n"
    "that folder past the limit (a 1 MB and then a 6 MB file give one 7 MB\n"
    "data1). At the end it lists every batch folder with its files in file.txt\n"
    "(UTF-16LE) in the target folder. Nothing is deleted, and a cancelled run\n"
    "keeps what it copied.\n"
    "\n"
    "The package holds the window (kestrova, Qt 6) and the same job for the\n"
    "terminal (kestrova-split).")
set(CPACK_PACKAGE_INSTALL_DIRECTORY Kestrova)
# A later version finds the earlier one under the same key and replaces it.
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY Kestrova)
set(CPACK_STRIP_FILES ON)
# Sets each generator's file name (kestrova_<version>_amd64.deb, Kestrova-<version>-win64.zip,
# Kestrova-<version>-setup.exe).
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack-options.cmake)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/packages)

if(WIN32)
    set(CPACK_GENERATOR ZIP NSIS)
    # NSIS: into Program Files (the 64-bit one: the programs are 64-bit), a Start menu shortcut to
    # Kestrova.exe, an uninstaller in Add/Remove Programs.
    set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
    # A 64-bit installer as well: a 32-bit one would need the 32-bit half of Windows (WoW64),
    # which a 64-bit Wine without its 32-bit part lacks, and would register in the 32-bit view.
    set(CPACK_NSIS_DEFINES "Target amd64-unicode")
    set(CPACK_NSIS_PACKAGE_NAME Kestrova)
    set(CPACK_NSIS_DISPLAY_NAME Kestrova)
    set(CPACK_PACKAGE_EXECUTABLES Kestrova Kestrova)
    set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
    set(CPACK_NSIS_INSTALLED_ICON_NAME Kestrova.exe)
    set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/app/res/kestrova.ico)
    set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/app/res/kestrova.ico)
    set(CPACK_NSIS_URL_INFO_ABOUT "${PROJECT_HOMEPAGE_URL}")
    set(CPACK_NSIS_CONTACT "${KESTROVA_PACKAGE_CONTACT}")
    set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
    set(CPACK_NSIS_MODIFY_PATH OFF)
    # No license text has been chosen yet: CPack's stand-in text would be shown instead.
    set(CPACK_NSIS_IGNORE_LICENSE_PAGE ON)
else()
    set(CPACK_GENERATOR DEB)
    set(CPACK_DEBIAN_PACKAGE_NAME kestrova)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
    # The libraries come from dpkg-shlibdeps. What is loaded without being linked is named here:
    # the window system plugins Qt opens at start, and a font with the window's Chinese glyphs.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-wqy-microhei | fonts-noto-cjk")
endif()

include(CPack)
