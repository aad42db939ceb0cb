# The program: the window as a library (so tests link the real window), the start, the artwork
# generator and the desktop integration.

add_library(glowtick_window STATIC
    main.h main.cpp
    controls.h controls.cpp
    failurebox.h failurebox.cpp
    wmframe.h wmframe.cpp
    resources/main.ui)
set_target_properties(glowtick_window PROPERTIES AUTOUIC_SEARCH_PATHS ${CMAKE_CURRENT_SOURCE_DIR}/resources)
target_include_directories(glowtick_window PUBLIC
    ${CMAKE_CURRENT_SOURCE_DIR}
    # main.h includes the layout's generated ui_main.h.
    ${CMAKE_CURRENT_BINARY_DIR}/glowtick_window_autogen/include)
# xcb: the window manager's frame is asked for before the window is mapped (wmframe.h).
find_package(PkgConfig REQUIRED)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
target_link_libraries(glowtick_window PUBLIC Qt6::Widgets glowtick_clock glowtick_comm)
target_link_libraries(glowtick_window PRIVATE PkgConfig::XCB)
# The window's pictures, compiled in; linked so that they survive the static library.
qt_add_resources(glowtick_window glowtick_pictures
    PREFIX /
    BASE resources
    FILES resources/logo.jpg resources/clock64.png)

add_executable(glowtick serial.cpp)
target_link_libraries(glowtick PRIVATE glowtick_window)

# Redraws the committed artwork in resources/ (not part of the normal build).
add_executable(glowtick_artwork EXCLUDE_FROM_ALL resources/tools/artwork.cpp)
target_link_libraries(glowtick_artwork PRIVATE Qt6::Gui)

include(GNUInstallDirs)
install(TARGETS glowtick RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES resources/glowtick.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES resources/glowtick32.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps
        RENAME glowtick.png)
