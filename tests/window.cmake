# The main window: widget tests offscreen, and the real program in its own X server.
glowtick_qtest(NAME tst_window SOURCES tst_window.cpp LIBS glowtick_window)

find_package(PkgConfig REQUIRED)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
# Closes a window the way a window manager's close box does (WM_DELETE_WINDOW).
add_executable(x11_close x11_close.cpp)
target_link_libraries(x11_close PRIVATE PkgConfig::XCB)

add_test(NAME real_window
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/real_window.sh $<TARGET_FILE:glowtick> $<TARGET_FILE:x11_close>)
set_tests_properties(real_window PROPERTIES TIMEOUT 120)
