# The serial port component, the COM mapping and the simulated clock, on real pseudo-terminals.
glowtick_qtest(NAME tst_comm SOURCES tst_comm.cpp ptyfixture.h LIBS glowtick_comm glowtick_simcore
               ENV "LC_ALL=C")
target_include_directories(tst_comm PRIVATE ${PROJECT_SOURCE_DIR})
glowtick_qtest(NAME tst_devices SOURCES tst_devices.cpp ptyfixture.h LIBS glowtick_comm ENV "LC_ALL=C")
target_include_directories(tst_devices PRIVATE ${PROJECT_SOURCE_DIR})
glowtick_qtest(NAME tst_sim SOURCES tst_sim.cpp ptyfixture.h LIBS glowtick_comm glowtick_simcore
               ENV "LC_ALL=C")
target_include_directories(tst_sim PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(tst_sim PRIVATE GLOWTICK_SIM="$<TARGET_FILE:glowtick-sim>")
add_dependencies(tst_sim glowtick-sim)
