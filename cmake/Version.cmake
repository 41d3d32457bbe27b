# The version block that stands in for the executable's version resource,
# and the version numbers as a header, both from project(VERSION ...).
# VELMORA_VERSION_BLOCK is the source every executable that carries the block
# compiles in (an archive member nobody refers to would be dropped).
configure_file(${CMAKE_SOURCE_DIR}/cmake/velmora_version.h.in ${CMAKE_BINARY_DIR}/generated/velmora_version.h @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/cmake/versionblock.cpp.in ${CMAKE_BINARY_DIR}/generated/versionblock.cpp @ONLY)
set(VELMORA_VERSION_BLOCK ${CMAKE_BINARY_DIR}/generated/versionblock.cpp)
