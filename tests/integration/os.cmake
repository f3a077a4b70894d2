# The OS layer against real processes, sockets and files.
tavo_test(os_process_test LABEL integration SOURCES ${CMAKE_CURRENT_LIST_DIR}/os_process_test.cpp LIBS tavo_os)
target_compile_definitions(os_process_test PRIVATE OS_CHILD_PATH="${TAVO_TEST_PATH_PREFIX}$<TARGET_FILE:os_child>")
add_dependencies(os_process_test os_child)

tavo_test(os_net_test LABEL integration SOURCES ${CMAKE_CURRENT_LIST_DIR}/os_net_test.cpp LIBS tavo_os)

tavo_test(os_files_test LABEL integration SOURCES ${CMAKE_CURRENT_LIST_DIR}/os_files_test.cpp LIBS tavo_os)
target_compile_definitions(os_files_test PRIVATE OS_ATOMIC_WRITER_PATH="${TAVO_TEST_PATH_PREFIX}$<TARGET_FILE:os_atomic_writer>")
add_dependencies(os_files_test os_atomic_writer)
