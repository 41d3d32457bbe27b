# Build helpers shared by every folder.

# wx-config gives the flags of one wx library set; an imported target wraps them.
function(velmora_wx_target name libs)
  execute_process(COMMAND wx-config --cxxflags ${libs} OUTPUT_VARIABLE _cflags
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND wx-config --libs ${libs} OUTPUT_VARIABLE _libs
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(_cflags UNIX_COMMAND "${_cflags}")
  separate_arguments(_libs UNIX_COMMAND "${_libs}")
  set(_incs "")
  set(_defs "")
  set(_opts "")
  foreach(f IN LISTS _cflags)
    if(f MATCHES "^-I(.*)")
      list(APPEND _incs "${CMAKE_MATCH_1}")
    elseif(f MATCHES "^-D(.*)")
      list(APPEND _defs "${CMAKE_MATCH_1}")
    else()
      list(APPEND _opts "${f}")
    endif()
  endforeach()
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${_incs}"
    INTERFACE_COMPILE_DEFINITIONS "${_defs}"
    INTERFACE_COMPILE_OPTIONS "${_opts}"
    INTERFACE_LINK_LIBRARIES "${_libs}")
endfunction()

# One object library per source folder: every .cpp in the folders given.
function(velmora_objects name)
  set(_srcs "")
  foreach(dir IN LISTS ARGN)
    file(GLOB _found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND _srcs ${_found})
  endforeach()
  if(NOT _srcs)
    set(_stub ${CMAKE_BINARY_DIR}/stub_${name}.cpp)
    file(WRITE ${_stub} "// empty\n")
    set(_srcs ${_stub})
  endif()
  add_library(${name} OBJECT ${_srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include
                             ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC wx_base Boost::headers Threads::Threads)
endfunction()

# A test source that many tests share (the test entries, the worker join at
# exit), compiled once and linked into each: an object library keeps its
# static registrations, which a static library would drop.
function(velmora_test_object name source lib)
  if(TARGET ${name})
    return()
  endif()
  add_library(${name} OBJECT ${CMAKE_SOURCE_DIR}/${source})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include
                             ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${lib} GTest::gtest)
  target_compile_definitions(${name} PRIVATE
    VELMORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VELMORA_BINARY_DIR="${CMAKE_BINARY_DIR}")
endfunction()

# velmora_test(NAME n SOURCES ... LABELS ... [GUI] [LAB] [LAB_HOST] [TSAN] [JOIN_WORKERS] [LIBS ...] [TIMEOUT s])
#  GUI      links the windows; the test starts its own Xvfb when there is no display
#  LAB      runs inside the lab's subscriber namespace (needs root; skipped otherwise)
#  LAB_HOST needs the lab but runs in the host namespace (drives lab/lab itself)
#  TSAN     thread-heavy: also built and run in the ThreadSanitizer configuration
#  JOIN_WORKERS joins the registry's workers left at the end (tests/support/join_workers.cpp)
function(velmora_test)
  cmake_parse_arguments(T "GUI;LAB;LAB_HOST;TSAN;JOIN_WORKERS" "NAME;TIMEOUT" "SOURCES;LABELS;LIBS" ${ARGN})
  set(_is_lab FALSE)
  if(T_LAB OR T_LAB_HOST)
    set(_is_lab TRUE)
  endif()
  if(VELMORA_SANITIZE)
    if(T_GUI OR _is_lab)
      return()
    endif()
    if(VELMORA_SANITIZE MATCHES "thread" AND NOT T_TSAN)
      return()
    endif()
  endif()
  if(VELMORA_CORE_ONLY AND T_GUI)
    return()
  endif()

  add_executable(${T_NAME} ${T_SOURCES})
  if(T_GUI)
    velmora_test_object(velmora_test_gui_main tests/support/gui_main.cpp velmora_gui)
    target_link_libraries(${T_NAME} PRIVATE velmora_test_gui_main velmora_gui)
    list(APPEND T_LABELS gui)
  else()
    velmora_test_object(velmora_test_main tests/support/test_main.cpp velmora_core)
    target_link_libraries(${T_NAME} PRIVATE velmora_test_main velmora_core)
  endif()
  if(T_JOIN_WORKERS)
    velmora_test_object(velmora_test_join_workers tests/support/join_workers.cpp velmora_core)
    target_link_libraries(${T_NAME} PRIVATE velmora_test_join_workers)
  endif()
  target_include_directories(${T_NAME} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include
                             ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${T_NAME} PRIVATE GTest::gtest GTest::gmock ${T_LIBS})
  target_compile_definitions(${T_NAME} PRIVATE
    VELMORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VELMORA_BINARY_DIR="${CMAKE_BINARY_DIR}")
  # Failure messages show wx texts as texts.
  target_compile_options(${T_NAME} PRIVATE -include ${CMAKE_SOURCE_DIR}/tests/support/printers.h)

  set(_cmd $<TARGET_FILE:${T_NAME}>)
  set(_env "LANG=C.UTF-8" "LC_ALL=C.UTF-8" "VELMORA_LAB_PREFIX=${VELMORA_LAB_PREFIX}"
           "VELMORA_SOURCE_DIR=${CMAKE_SOURCE_DIR}" "VELMORA_BINARY_DIR=${CMAKE_BINARY_DIR}")
  if(T_LAB)
    set(_cmd ${CMAKE_SOURCE_DIR}/lab/lab exec ${_cmd})
  endif()
  if(_is_lab)
    list(APPEND T_LABELS lab)
    list(APPEND _env "VELMORA_NEED_ROOT=1")
  endif()
  add_test(NAME ${T_NAME} COMMAND ${_cmd})
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" ENVIRONMENT "${_env}"
                       SKIP_RETURN_CODE 77)
  if(_is_lab)
    set_tests_properties(${T_NAME} PROPERTIES FIXTURES_REQUIRED lab RESOURCE_LOCK lab)
  endif()
  if(T_TIMEOUT)
    set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT})
  else()
    set_tests_properties(${T_NAME} PROPERTIES TIMEOUT 300)
  endif()
endfunction()
