# The TCP settings stand-in, built beside velmora_3 (the program runs it by
# absolute path from its own folder).
add_executable(netsh ${CMAKE_SOURCE_DIR}/platform/netsh/main.cpp ${CMAKE_SOURCE_DIR}/platform/netsh.cpp
               ${CMAKE_SOURCE_DIR}/platform/sysroot.cpp)
target_include_directories(netsh PRIVATE ${CMAKE_SOURCE_DIR})
set_target_properties(netsh PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
