# The serial port component, the COM mapping and the simulated clock, on real pseudo-terminals.
glowtick_qtest(NAME tst_comm SOURCES tst_comm.cpp ptyfixture.h LIBS glowtick_comm ENV "LC_ALL=C")
target_include_directories(tst_comm PRIVATE ${PROJECT_SOURCE_DIR})
