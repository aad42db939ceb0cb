# The serial link end to end: the window's handlers on pseudo-terminals (offscreen), and the real
# program with the simulated clock in its own X server.
glowtick_qtest(NAME tst_link SOURCES tst_link.cpp ptyfixture.h LIBS glowtick_window ENV "LC_ALL=C")
target_include_directories(tst_link PRIVATE ${PROJECT_SOURCE_DIR})
