glowtick_qtest(NAME tst_clock SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_clock.cpp LIBS glowtick_clock)
