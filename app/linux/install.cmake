# Installs the Linux desktop entry and its icons into the freedesktop.org locations under the
# install prefix. Included from the top CMakeLists.txt on platforms other than Windows.

install(FILES ${CMAKE_CURRENT_LIST_DIR}/kestrova.desktop DESTINATION share/applications)

foreach(size 16 24 32 48 64 128 256)
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/icons/hicolor/${size}x${size}/apps/kestrova.png
        DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()
