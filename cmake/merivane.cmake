# Shared build helpers.
#
# Compile time is kept down by four things that every target gets from the functions below:
# - one precompiled header for all libraries (merivane_pch) and one for all test and benchmark
#   programs (merivane_test_pch); every other target reuses theirs, so the options that decide
#   whether a precompiled header is valid (optimisation, debug level, PIC) match within each group;
# - unity builds in batches of 16, fewer where a target's files are heavy or share little
#   (merivane_unity_batch; MERIVANE_UNITY_BUILD=OFF builds each file alone, which shows a
#   missing include that a batch neighbour hid);
# - tests at -Og -g0 (about a fifth less compile time than -O1, about as fast to run; line tables
#   cost a sixth more), libraries at -O1 -g1 in RelWithDebInfo (-g0 in scripts/test, see
#   merivane_library_options),
#   benchmarks at -O1 without line tables (merivane_bench_options), GCC's collector at a larger heap;
# - ccache keyed without the checkout folder (cmake/ccache-launcher), so a fresh clone on the same
#   machine reuses the objects of another: no definition names a folder of the clone
#   (merivane_finish_targets).

option(MERIVANE_UNITY_BUILD "Compile each target as unity batches" ON)
# 0 puts all files of a target in one batch: a build with -fsyntax-only then finds every pair of
# files whose file-local names clash, whichever batch a later file list would put them in.
set(MERIVANE_UNITY_BATCH_SIZE 16 CACHE STRING "Files per unity batch (0: one batch per target)")
set(CMAKE_UNITY_BUILD ${MERIVANE_UNITY_BUILD})
set(CMAKE_UNITY_BUILD_BATCH_SIZE ${MERIVANE_UNITY_BATCH_SIZE})

# merivane_unity_batch(<target> <size>): batches of <size> files for a target whose files are heavy to
# compile. A one-batch build (MERIVANE_UNITY_BATCH_SIZE 0, scripts/check-unity) keeps one batch.
function(merivane_unity_batch target size)
  if(NOT MERIVANE_UNITY_BATCH_SIZE EQUAL 0)
    set_target_properties(${target} PROPERTIES UNITY_BUILD_BATCH_SIZE ${size})
  endif()
endfunction()

# merivane_unity_group(<target> <group> <sources>...): the sources share the target's batch <group>
# (CMake's group mode) instead of batches in list order, for files that share what they instantiate.
# A one-batch build (MERIVANE_UNITY_BATCH_SIZE 0) and a build without unity batches ignore it.
function(merivane_unity_group target group)
  if(MERIVANE_UNITY_BUILD AND NOT MERIVANE_UNITY_BATCH_SIZE EQUAL 0)
    set_target_properties(${target} PROPERTIES UNITY_BUILD_MODE GROUP)
    set_source_files_properties(${ARGN} PROPERTIES UNITY_GROUP ${group})
  endif()
endfunction()

# __FILE__ (assertion and log locations) relative to the source root: objects do not depend on
# where the clone is.
add_compile_options(-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)

# Debian's mold links a test program four to five times faster than the default linker (about 1 s
# against 5 s); scripts/setup installs it. MERIVANE_MOLD=OFF keeps the default linker. By default
# mold answers from a forked child that still holds the output open for a moment, and the test
# discovery that runs the program right after its link then fails with "Text file busy": --no-fork.
option(MERIVANE_MOLD "Link with mold when it is installed" ON)
find_program(MERIVANE_MOLD_PROGRAM mold)
if(MERIVANE_MOLD AND MERIVANE_MOLD_PROGRAM)
  add_link_options(-fuse-ld=mold -Wl,--no-fork)
endif()

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_CXX_COMPILER_LAUNCHER sh ${PROJECT_SOURCE_DIR}/cmake/ccache-launcher ${PROJECT_SOURCE_DIR} ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_CXX_COMPILER_LAUNCHER})
endif()

set(MERIVANE_PCH_HEADERS
  <string> <string_view> <vector> <map> <memory> <optional> <expected>
  <functional> <mutex> <chrono> <variant>
  <nlohmann/json.hpp> <fmt/format.h> ${PROJECT_SOURCE_DIR}/src/support/json/shared_instances.hpp)
set(MERIVANE_TEST_PCH_HEADERS ${MERIVANE_PCH_HEADERS} <gtest/gtest.h>)

set(MERIVANE_WARNINGS -Wall -Wextra -Wno-missing-field-initializers -Werror=unused-result)
if(MERIVANE_UNITY_BUILD)
  # In a batch a .cpp is no longer the main file, so its anonymous-namespace types look to GCC as
  # if they came from a header.
  list(APPEND MERIVANE_WARNINGS -Wno-subobject-linkage)
endif()
# -pthread (it defines _REENTRANT) on every target and both precompiled headers: a package whose
# compile flags carry it (re2) would otherwise make the shared headers invalid for the targets
# that link it, and those would compile every header from scratch. A header found invalid fails
# the build.
# GCC's collector at a larger heap: it runs less often (about a sixth less time on a heavy batch, a
# tenth more memory). The `--param=` form keeps CMake from folding the repeated `--param` words.
set(MERIVANE_COMMON_OPTIONS ${MERIVANE_WARNINGS} -pthread -Werror=invalid-pch
    --param=ggc-min-expand=200 --param=ggc-min-heapsize=262144)

# Options of library code. RelWithDebInfo, the configuration of scripts/test and scripts/run, builds
# the program at -O1 -g1: a third less compile time than -O2 on the codec and table files; Release
# keeps its -O3. MERIVANE_LINE_TABLES=OFF leaves out the line tables, which change no instruction
# and which only a debugger reads (a panic's backtrace names the exported symbols): 2-14% less
# compile time on a library batch. scripts/test builds without them unless asked.
option(MERIVANE_LINE_TABLES "Line tables in the libraries of a RelWithDebInfo build" ON)
if(MERIVANE_LINE_TABLES)
  set(MERIVANE_LIBRARY_DEBUG -g1)
else()
  set(MERIVANE_LIBRARY_DEBUG -g0)
endif()
function(merivane_library_options target)
  target_compile_options(${target} PRIVATE ${MERIVANE_COMMON_OPTIONS} "$<$<CONFIG:RelWithDebInfo>:-O1;${MERIVANE_LIBRARY_DEBUG}>")
endfunction()

# Options of benchmark code: the libraries' optimisation, so that what a benchmark inlines from
# headers runs as fast as in the program, without their line tables, which no benchmark reads. A
# precompiled header built with debug information serves a compilation without it, so they reuse
# the libraries' one.
function(merivane_bench_options target)
  target_compile_options(${target} PRIVATE ${MERIVANE_COMMON_OPTIONS} "$<$<CONFIG:RelWithDebInfo>:-O1;-g0>")
endfunction()

# Options of test code. Position-independence is left to the compiler's default so
# that the test helper library and the programs share one precompiled header.
function(merivane_test_options target)
  target_compile_options(${target} PRIVATE ${MERIVANE_COMMON_OPTIONS} "$<$<NOT:$<CONFIG:Debug>>:-Og;-g0>")
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
endfunction()

# merivane_precompiled_headers(): the two precompiled-header targets. Called once, after the
# packages are found and before any area.
function(merivane_precompiled_headers)
  set(stub ${PROJECT_BINARY_DIR}/merivane_pch_stub.cpp)
  file(CONFIGURE OUTPUT ${stub} CONTENT "// Translation unit of the precompiled-header targets.\n")

  add_library(merivane_pch OBJECT ${stub})
  target_link_libraries(merivane_pch PRIVATE nlohmann_json::nlohmann_json fmt::fmt)
  merivane_library_options(merivane_pch)
  target_precompile_headers(merivane_pch PRIVATE ${MERIVANE_PCH_HEADERS})

  add_library(merivane_test_pch OBJECT ${stub})
  target_link_libraries(merivane_test_pch PRIVATE nlohmann_json::nlohmann_json fmt::fmt GTest::gtest)
  merivane_test_options(merivane_test_pch)
  target_precompile_headers(merivane_test_pch PRIVATE ${MERIVANE_TEST_PCH_HEADERS})
endfunction()

# Sources of the calling folder: every .cpp (recursively) except *_main.cpp, or the given list.
# Sources that the shared test libraries compile are left out: they are linked from them.
function(merivane_collect_sources out)
  if(ARGN)
    set(srcs ${ARGN})
  else()
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    list(FILTER srcs EXCLUDE REGEX "_main\\.cpp$")
  endif()
  foreach(library IN ITEMS merivane_testing merivane_db_test_server merivane_auth_peers)
    if(TARGET ${library})
      get_target_property(shared ${library} SOURCES)
      list(REMOVE_ITEM srcs ${shared})
    endif()
  endforeach()
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()

# The codec of a described type takes one to two seconds to compile. A file that instantiates
# MERIVANE_CODECS_ALONE or more of them leaves the unity batches and compiles on its own, so that
# no translation unit takes long and they build in parallel; one with more than
# MERIVANE_CODECS_PER_FILE gets a warning: split its list over several files.
#
# merivane_codec_files_alone(<srcs> [<target> <size>]): with a target (called again after
# merivane_area, for a library made mostly of codec files) the target's batches are set here: the
# codec files share batches of up to 80 codecs in the order of <srcs> (about 7 s at -O1, against 2-4
# s for each file alone: most of a file's time is the fixed cost of a translation unit), the other
# files batches of up to <size>; a file left out of <srcs> compiles alone. A one-batch build
# (MERIVANE_UNITY_BATCH_SIZE 0) keeps the codec files alone.
set(MERIVANE_CODECS_ALONE 8)
set(MERIVANE_CODECS_PER_FILE 32)
function(merivane_codec_files_alone srcs)
  set(target "")
  if(ARGC GREATER 2)
    set(target ${ARGV1})
    set(size ${ARGV2})
    if(NOT MERIVANE_UNITY_BUILD OR MERIVANE_UNITY_BATCH_SIZE EQUAL 0)
      return()
    endif()
  endif()
  set(codec_files "")
  set(codec_counts "")
  set(other_files "")
  set(total 0)
  foreach(src IN LISTS srcs)
    if(NOT IS_ABSOLUTE ${src})
      set(src ${CMAKE_CURRENT_SOURCE_DIR}/${src})
    endif()
    if(NOT src MATCHES "\\.cpp$" OR NOT EXISTS ${src})
      continue()
    endif()
    set(count 0)
    file(STRINGS ${src} marks REGEX "MERIVANE_WIRE_INSTANTIATE\\(" LIMIT_COUNT 1)
    if(marks)
      file(READ ${src} text)
      string(REGEX MATCHALL "MERIVANE_WIRE_INSTANTIATE\\([^)]*\\)" lists "${text}")
      list(LENGTH lists count)
      string(REGEX MATCHALL "," commas "${lists}")
      list(LENGTH commas more)
      math(EXPR count "${count} + ${more}")
    endif()
    if(target)
      get_source_file_property(alone ${src} SKIP_UNITY_BUILD_INCLUSION)
      if(count GREATER_EQUAL MERIVANE_CODECS_ALONE)
        list(APPEND codec_files ${src})
        list(APPEND codec_counts ${count})
        math(EXPR total "${total} + ${count}")
      elseif(NOT alone)
        list(APPEND other_files ${src})
      endif()
      continue()
    endif()
    if(count GREATER_EQUAL MERIVANE_CODECS_ALONE)
      set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
    if(count GREATER MERIVANE_CODECS_PER_FILE)
      message(WARNING "${src} instantiates ${count} codecs (more than ${MERIVANE_CODECS_PER_FILE}): "
                      "split the list over several files so that each compiles quickly")
    endif()
  endforeach()
  if(NOT target)
    return()
  endif()
  # As few batches as keep each within <size> files or 80 codecs, filled evenly (a codec file joins
  # the batch its middle falls in).
  list(LENGTH other_files files)
  math(EXPR batches "(${files} + ${size} - 1) / ${size}")
  set(done 0)
  foreach(src IN LISTS other_files)
    math(EXPR batch "(${done} * ${batches}) / ${files}")
    math(EXPR done "${done} + 1")
    merivane_unity_group(${target} files_${batch} ${src})
  endforeach()
  math(EXPR batches "(${total} + 79) / 80")
  set(done 0)
  foreach(src count IN ZIP_LISTS codec_files codec_counts)
    math(EXPR batch "((2 * ${done} + ${count}) * ${batches}) / (2 * ${total})")
    math(EXPR done "${done} + ${count}")
    set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION OFF)
    merivane_unity_group(${target} codecs_${batch} ${src})
  endforeach()
endfunction()

# merivane_area(<name> [DEPS ...] [SOURCES ...])
# A static library `merivane_<name>` from the calling folder's sources.
function(merivane_area name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  merivane_collect_sources(srcs ${ARG_SOURCES})
  merivane_codec_files_alone("${srcs}")
  add_library(merivane_${name} STATIC ${srcs})
  target_include_directories(merivane_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(merivane_${name} PUBLIC ${ARG_DEPS})
  merivane_library_options(merivane_${name})
  target_precompile_headers(merivane_${name} REUSE_FROM merivane_pch)
endfunction()

# The database tests' one server for the whole ctest run: the fixture "db_server" (tests/plugins/db)
# starts it in this folder, one per build folder, and each database test finds it through
# MERIVANE_TEST_DB_SERVER (run by hand without it, a test binary starts a server of its own). In
# memory where the machine has /dev/shm: each case makes and drops a database of some 300 files,
# and on a disk's file system the server spent a fifth more CPU and twice the time on them.
string(MD5 MERIVANE_BUILD_DIR_HASH "${PROJECT_BINARY_DIR}")
string(SUBSTRING "${MERIVANE_BUILD_DIR_HASH}" 0 12 MERIVANE_BUILD_DIR_HASH)
if(IS_DIRECTORY /dev/shm)
  set(MERIVANE_DB_SERVER_DIR /dev/shm/merivane-db-server-${MERIVANE_BUILD_DIR_HASH})
else()
  set(MERIVANE_DB_SERVER_DIR /tmp/merivane-db-server-${MERIVANE_BUILD_DIR_HASH})
endif()
set(MERIVANE_DB_TEST_PROPERTIES FIXTURES_REQUIRED db_server ENVIRONMENT MERIVANE_TEST_DB_SERVER=${MERIVANE_DB_SERVER_DIR})

# merivane_test(<name> [DB] [PROCESSORS <n>] [COST <seconds>] [HEAVY <filter> <n> [LANE <name>] ...]
#               [CHILD_ONLY <filter>] LIBS ... [SOURCES ...])
# One GoogleTest binary `<name>` from the calling folder's sources; each case is a ctest entry of
# its own. DB: the cases use the run's database server (merivane_db_test_server among the LIBS).
# PROCESSORS: the ctest slots each case takes (scripts/test gives ctest four slots per core, as
# most cases mostly wait); 2 for cases that keep a core busy, such as a whole program with its server.
# HEAVY: the cases that the GoogleTest filter names (patterns joined by ':') take <n> slots instead,
# and with LANE <name>, one case of that lane runs at a time, here or in another binary; several
# such entries may follow, naming disjoint cases. ctest passes over a case that needs more slots
# than are free for lighter ones, so a case of several slots mostly runs near the end of the run,
# beside the others like it; one that takes every slot runs alone after all others. The cases that
# drive Chromium take one slot in one of a few lanes instead: they start in the order of their
# costs, beside the light cases, and never more browsers at once than there are lanes, as a starved
# browser misses the program's own page-load waits. ctest runs the cases a fixture's cleanup waits
# for before all others, whatever their costs: a lane's cases are those of the fixture `lanes`,
# which the database server's stop also ends, so that they start beside the database cases rather
# than after them. The binary is discovered once per filter and
# once for the cases no filter names, so every case is still one entry.
# CHILD_ONLY: the cases that the filter names are no ctest entries: a case of the binary runs them
# in a child of its own, with the setting they need.
# COST: the order of the cases, higher first. ctest takes it over the timings it keeps and over the
# committed ones (tests/ctest_costs.txt, scripts/test), so it is for a case that the timings
# misplace.
function(merivane_test name)
  cmake_parse_arguments(ARG "DB" "PROCESSORS;COST;CHILD_ONLY" "LIBS;SOURCES;HEAVY" ${ARGN})
  merivane_collect_sources(srcs ${ARG_SOURCES})
  add_executable(${name} ${srcs})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  merivane_test_options(${name})
  target_precompile_headers(${name} REUSE_FROM merivane_test_pch)
  # No test reaches the machine's system bus (its power manager): a test wanting one starts its own.
  set(properties TIMEOUT 300 ENVIRONMENT_MODIFICATION
      "DBUS_SYSTEM_BUS_ADDRESS=set:unix:path=/dev/null/no-system-bus-in-tests")
  if(ARG_COST)
    list(APPEND properties COST ${ARG_COST})
  endif()
  if(ARG_DB)
    list(APPEND properties ${MERIVANE_DB_TEST_PROPERTIES})
  endif()
  set(named)
  set(heavy ${ARG_HEAVY})
  while(heavy)
    list(POP_FRONT heavy filter processors)
    if(NOT processors MATCHES "^[0-9]+$" OR filter MATCHES "-")
      message(FATAL_ERROR "merivane_test(${name}): HEAVY takes a filter of cases and their slots")
    endif()
    set(heavy_properties ${properties} PROCESSORS ${processors})
    if(heavy)
      list(GET heavy 0 next)
      if(next STREQUAL "LANE")
        list(POP_FRONT heavy next lane)
        list(APPEND heavy_properties RESOURCE_LOCK ${lane})
        if(NOT ARG_DB)
          list(APPEND heavy_properties FIXTURES_REQUIRED lanes)
        endif()
      endif()
    endif()
    set(discovered ${filter})
    if(ARG_CHILD_ONLY)
      set(discovered "${filter}-${ARG_CHILD_ONLY}")
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER ${discovered} PROPERTIES ${heavy_properties})
    list(APPEND named ${filter})
  endwhile()
  if(ARG_PROCESSORS)
    list(APPEND properties PROCESSORS ${ARG_PROCESSORS})
  endif()
  if(ARG_CHILD_ONLY)
    list(APPEND named ${ARG_CHILD_ONLY})
  endif()
  if(named)
    list(JOIN named ":" named)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER -${named} PROPERTIES ${properties})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
  endif()
endfunction()

# merivane_bench(<name> LIBS ... SOURCES ...): a Google Benchmark program, compiled at the
# program's optimisation (merivane_bench_options), so that what it inlines from headers runs as
# fast as in the program. Its code is position-independent as the libraries' is (-fPIC, linked into
# a position-independent program all the same), so it reuses their precompiled header.
function(merivane_bench name)
  cmake_parse_arguments(ARG "" "" "LIBS;SOURCES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  # The source root for the benchmarks' shared headers (bench/support).
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest benchmark::benchmark benchmark::benchmark_main)
  merivane_bench_options(${name})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(${name} PRIVATE -fPIC)
  target_precompile_headers(${name} REUSE_FROM merivane_pch)
endfunction()

# Every target defined in `dir` and the folders below it.
function(merivane_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    merivane_targets_below(${child} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# merivane_finish_targets(): run once at the end of the top-level CMakeLists.txt.
# - A target-wide definition whose value carries the source or build folder would make every
#   object of the target differ between clones, so ccache could share none of them. A string
#   value (NAME="...") moves to a small generated source of the target (build_values/<target>.cpp)
#   and the macro names it there through an assembler label, so the objects that use it are the
#   same in every clone; it is an expression for function bodies and initializers (not a literal
#   to concatenate, nor a constant expression), and stays on the target: its text is the same in
#   every clone. Any other definition naming a folder moves to the sources that name the macro (a
#   file with its own definitions also leaves its unity batch); one that no source names, e.g. one
#   used only in a header, stays on the target.
# - Generated sources leave the unity batches: regenerating one recompiles only itself.
function(merivane_finish_targets)
  merivane_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(srcs ${target} SOURCES)
    get_target_property(dir ${target} SOURCE_DIR)
    foreach(src IN LISTS srcs)
      get_source_file_property(generated ${src} TARGET_DIRECTORY ${target} GENERATED)
      if(generated)
        set_source_files_properties(${src} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()

    get_target_property(defs ${target} COMPILE_DEFINITIONS)
    if(NOT defs)
      continue()
    endif()
    set(kept)
    set(values)
    foreach(def IN LISTS defs)
      string(FIND "${def}" "${PROJECT_SOURCE_DIR}" in_source)
      string(FIND "${def}" "${PROJECT_BINARY_DIR}" in_build)
      string(FIND "${def}" "$<TARGET_FILE" target_file)
      if(in_source EQUAL -1 AND in_build EQUAL -1 AND target_file EQUAL -1)
        list(APPEND kept "${def}")
        continue()
      endif()
      string(REGEX REPLACE "=.*" "" macro "${def}")
      if(def MATCHES "^([A-Za-z_][A-Za-z0-9_]*)=(\".*\")$")
        string(MAKE_C_IDENTIFIER "merivane_build_value_${target}_${macro}" symbol)
        string(APPEND values "extern \"C\" const char ${symbol}[] = ${CMAKE_MATCH_2};\n")
        set(def "${macro}=[]{extern const char ${symbol}[] __asm__(\"${symbol}\")\;return +${symbol}\;}()")
        list(APPEND kept "${def}")
        continue()
      endif()
      set(users)
      foreach(src IN LISTS srcs)
        if(NOT IS_ABSOLUTE ${src})
          set(src ${dir}/${src})
        endif()
        if(src MATCHES "\\.(c|cc|cpp|cxx)$" AND EXISTS ${src})
          file(STRINGS ${src} uses REGEX "(^|[^A-Za-z0-9_])${macro}([^A-Za-z0-9_]|$)" LIMIT_COUNT 1)
          if(uses)
            list(APPEND users ${src})
          endif()
        endif()
      endforeach()
      if(users)
        set_property(SOURCE ${users} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_DEFINITIONS "${def}")
      else()
        list(APPEND kept "${def}")
      endif()
    endforeach()
    set_property(TARGET ${target} PROPERTY COMPILE_DEFINITIONS "${kept}")
    if(values)
      set(values_src ${PROJECT_BINARY_DIR}/build_values/${target}.cpp)
      file(GENERATE OUTPUT ${values_src} CONTENT "// Values of ${target} that name a folder of this clone.\n${values}")
      target_sources(${target} PRIVATE ${values_src})
      set_source_files_properties(${values_src} TARGET_DIRECTORY ${target} PROPERTIES
        GENERATED ON SKIP_UNITY_BUILD_INCLUSION ON SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()
