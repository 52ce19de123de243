# Shared build helpers.

set(MERIVANE_PCH_HEADERS
  <string> <string_view> <vector> <map> <memory> <optional> <expected>
  <functional> <mutex> <chrono> <variant>
  <nlohmann/json.hpp> <fmt/format.h>)

# merivane_area(<name> [DEPS ...] [SOURCES ...])
# A static library `merivane_<name>` from every .cpp in the calling folder (recursively, except
# files ending in _main.cpp), unless SOURCES is given.
function(merivane_area name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  if(ARG_SOURCES)
    set(srcs ${ARG_SOURCES})
  else()
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_library(merivane_${name} STATIC ${srcs})
  target_include_directories(merivane_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(merivane_${name} PUBLIC ${ARG_DEPS})
  target_compile_options(merivane_${name} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
  target_precompile_headers(merivane_${name} PRIVATE ${MERIVANE_PCH_HEADERS})
endfunction()

# merivane_test(<name> LIBS ... [SOURCES ...])
# One GoogleTest binary `<name>` from every *_test.cpp in the calling folder unless SOURCES is given.
function(merivane_test name)
  cmake_parse_arguments(ARG "" "" "LIBS;SOURCES" ${ARGN})
  if(ARG_SOURCES)
    set(srcs ${ARG_SOURCES})
  else()
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_executable(${name} ${srcs})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_options(${name} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
  target_precompile_headers(${name} PRIVATE ${MERIVANE_PCH_HEADERS} <gtest/gtest.h>)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# merivane_bench(<name> LIBS ... SOURCES ...): a Google Benchmark program.
function(merivane_bench name)
  cmake_parse_arguments(ARG "" "" "LIBS;SOURCES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
