# The serial link end to end: the window's handlers on pseudo-terminals (offscreen), and the real
# program with the simulated clock in its own X server.
glowtick_qtest(NAME tst_link SOURCES tst_link.cpp ptyfixture.h LIBS glowtick_window glowtick_simcore
               ENV "LC_ALL=C")
target_include_directories(tst_link PRIVATE ${PROJECT_SOURCE_DIR})

add_test(NAME real_link
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/real_link.sh
            $<TARGET_FILE:glowtick> $<TARGET_FILE:glowtick-sim> $<TARGET_FILE:x11_close>)
set_tests_properties(real_link PROPERTIES TIMEOUT 120)
