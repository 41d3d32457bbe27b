# Turns every picture file of a folder into one generated source with a
# name-to-bytes table (see common/resources.h) and adds it to a target.
function(velmora_embed_resources target dir)
  file(GLOB _files CONFIGURE_DEPENDS ${dir}/*.png ${dir}/*.jpg ${dir}/*.gif)
  list(SORT _files)
  set(_out ${CMAKE_BINARY_DIR}/generated/velmora_resources.cpp)
  add_custom_command(OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${_out} "-DFILES=${_files}"
            -P ${CMAKE_SOURCE_DIR}/cmake/embed_resources.cmake
    DEPENDS ${_files} ${CMAKE_SOURCE_DIR}/cmake/embed_resources.cmake
    COMMENT "Embedding ${dir} pictures"
    VERBATIM)
  target_sources(${target} PRIVATE ${_out})
endfunction()
