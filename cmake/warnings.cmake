# Strict warnings for our own targets only; third-party headers come in as system includes.
function(tarvo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor
    -Wno-missing-field-initializers -Werror)
  # Merged sources see each other's anonymous-namespace types as members of named ones.
  if(CMAKE_UNITY_BUILD)
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# One static library per source folder: tarvo_add_library(name SOURCES ... DEPS ...)
function(tarvo_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(tarvo_${name} STATIC ${ARG_SOURCES})
  target_include_directories(tarvo_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(tarvo_${name} PUBLIC ${ARG_DEPS})
  tarvo_warnings(tarvo_${name})
endfunction()

# One test binary per subsystem: tarvo_add_test(name SOURCES ... DEPS ...)
function(tarvo_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name}_tests ${ARG_SOURCES})
  target_link_libraries(${name}_tests PRIVATE ${ARG_DEPS} tarvo_test_support GTest::gmock GTest::gtest_main)
  tarvo_warnings(${name}_tests)
  gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
