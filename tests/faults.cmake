# Faults met through the window's handlers on real pseudo-terminals (offscreen), and the real
# program closed in an X server of its own while its line is busy.
glowtick_qtest(NAME tst_faults SOURCES tst_faults.cpp ptyfixture.h LIBS glowtick_window
               ENV "LC_ALL=C")
target_include_directories(tst_faults PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(tst_faults PRIVATE GLOWTICK_SIM="$<TARGET_FILE:glowtick-sim>")
add_dependencies(tst_faults glowtick-sim)
set_tests_properties(tst_faults PROPERTIES TIMEOUT 240)

glowtick_qtest(NAME tst_faults_exit SOURCES tst_faults_exit.cpp ptyfixture.h
               LIBS glowtick_clock glowtick_comm ENV "LC_ALL=C")
target_include_directories(tst_faults_exit PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(tst_faults_exit PRIVATE GLOWTICK_EXE="$<TARGET_FILE:glowtick>"
                                                   X11_CLOSE="$<TARGET_FILE:x11_close>")
add_dependencies(tst_faults_exit glowtick x11_close)
set_tests_properties(tst_faults_exit PROPERTIES TIMEOUT 180)
