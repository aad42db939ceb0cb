# The command-line companion: its reckoning on plain values, and glowtick-sync itself with the
# simulated clock on pseudo-terminals.
glowtick_qtest(NAME tst_sync SOURCES tst_sync.cpp ptyfixture.h syncfixture.h
               LIBS glowtick_synccore glowtick_comm glowtick_simcore ENV "LC_ALL=C")
target_include_directories(tst_sync PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(tst_sync PRIVATE GLOWTICK_SIM="$<TARGET_FILE:glowtick-sim>"
                                            GLOWTICK_SYNC="$<TARGET_FILE:glowtick-sync>")
add_dependencies(tst_sync glowtick-sim glowtick-sync)
set_tests_properties(tst_sync PROPERTIES TIMEOUT 180)
