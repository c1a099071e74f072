# Shared build settings and helpers.

# Compiler settings every target of the project uses.
add_library(tavrix_settings INTERFACE)
target_compile_options(tavrix_settings INTERFACE -Wall -Wextra)
target_compile_definitions(tavrix_settings INTERFACE
    UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0601 WINVER=0x0601)

# Boost is header-only here. Only the boost/ folder of the host's headers is made
# visible to the cross compiler, never the rest of /usr/include.
set(TAVRIX_BOOST_ROOT /usr/include/boost CACHE PATH "Folder holding the Boost headers")
set(TAVRIX_BOOST_INCLUDE ${CMAKE_BINARY_DIR}/boost-include)
if(NOT EXISTS ${TAVRIX_BOOST_ROOT}/signals2.hpp)
    message(FATAL_ERROR "Boost headers not found in ${TAVRIX_BOOST_ROOT} (scripts/bootstrap installs them)")
endif()
file(MAKE_DIRECTORY ${TAVRIX_BOOST_INCLUDE})
file(CREATE_LINK ${TAVRIX_BOOST_ROOT} ${TAVRIX_BOOST_INCLUDE}/boost SYMBOLIC)
add_library(tavrix_boost INTERFACE)
target_include_directories(tavrix_boost SYSTEM INTERFACE ${TAVRIX_BOOST_INCLUDE})
target_compile_definitions(tavrix_boost INTERFACE BOOST_ALL_NO_LIB)

# Wine environment of the tests: a prefix of this build tree, with drives D:, E:
# (fixed) and F: (removable) mapped to folders below it (scripts/wine-prefix).
set(TAVRIX_WINEPREFIX ${CMAKE_BINARY_DIR}/wine/prefix)
set(TAVRIX_DRIVES_DIR ${CMAKE_BINARY_DIR}/wine/drives)
set(TAVRIX_TEST_ENV
    "WINEPREFIX=${TAVRIX_WINEPREFIX}"
    "WINEARCH=win32"
    "WINEDEBUG=-all"
    "WINEDLLOVERRIDES=mscoree,mshtml="
    "TAVRIX_DRIVES_DIR=${TAVRIX_DRIVES_DIR}")

# GoogleTest from the distribution's sources, built with the cross compiler.
if(BUILD_TESTING OR NOT DEFINED BUILD_TESTING)
    set(TAVRIX_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
    if(EXISTS ${TAVRIX_GTEST_SOURCE}/CMakeLists.txt AND NOT TARGET gtest)
        set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
        set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
        add_subdirectory(${TAVRIX_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/_deps/googletest EXCLUDE_FROM_ALL)
    endif()
endif()

# tavrix_add_test(NAME <name> SOURCES <files...> [LIBS <libs...>] [DRIVES] [DISPLAY]
#                 [DEPENDS <targets...>] [TIMEOUT <s>] [LABELS <labels...>]
#                 [WRAPPER <script>])
# Builds a GoogleTest program and registers it with CTest to run under Wine; with
# WRAPPER, `sh <script> wine <program>` runs it (the script prepares and cleans up).
# DRIVES marks tests that use the roots of the test drives: they hold a lock so
# that no two of them run at the same time.
# DISPLAY marks tests that show windows: the virtual display's pointer, focus and
# foreground window are shared, so no two of them run at the same time either.
# The locks of a test that uses the drives' roots or the display (see below).
function(tavrix_test_locks name drives display)
    if(drives)
        set_property(TEST ${name} APPEND PROPERTY RESOURCE_LOCK tavrix-drives)
    endif()
    if(display)
        set_property(TEST ${name} APPEND PROPERTY RESOURCE_LOCK tavrix-display)
    endif()
endfunction()

function(tavrix_add_test)
    cmake_parse_arguments(T "DRIVES;DISPLAY" "NAME;TIMEOUT;WRAPPER" "SOURCES;LIBS;DEPENDS;LABELS"
        ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE tavrix_settings GTest::gtest GTest::gmock
        ${TAVRIX_TEST_MAIN} ${T_LIBS})
    if(T_DEPENDS)
        add_dependencies(${T_NAME} ${T_DEPENDS})
    endif()
    if(T_WRAPPER)
        add_test(NAME ${T_NAME} COMMAND sh ${T_WRAPPER} ${TAVRIX_WINE} $<TARGET_FILE:${T_NAME}>)
    else()
        add_test(NAME ${T_NAME} COMMAND ${TAVRIX_WINE} $<TARGET_FILE:${T_NAME}>)
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${TAVRIX_TEST_ENV}" TIMEOUT ${T_TIMEOUT})
    tavrix_test_locks(${T_NAME} "${T_DRIVES}" "${T_DISPLAY}")
    if(T_LABELS)
        set_property(TEST ${T_NAME} APPEND PROPERTY LABELS ${T_LABELS})
    endif()
endfunction()

# tavrix_add_bench_smoke(<target> [DRIVES] [DISPLAY] [ARGS <args...>])
# Runs the benchmark program <target> in its smoke mode (--smoke: tiny sizes, one round)
# as the test bench_smoke_<target>, labelled bench-smoke: its figures are printed and
# never judged, but a benchmark that no longer runs fails the tests. DRIVES and DISPLAY
# take the same locks as for tavrix_add_test.
function(tavrix_add_bench_smoke target)
    cmake_parse_arguments(B "DRIVES;DISPLAY" "" "ARGS" ${ARGN})
    set(name bench_smoke_${target})
    add_test(NAME ${name} COMMAND ${TAVRIX_WINE} $<TARGET_FILE:${target}> --smoke ${B_ARGS})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${TAVRIX_TEST_ENV}" TIMEOUT 120
        LABELS bench-smoke)
    tavrix_test_locks(${name} "${B_DRIVES}" "${B_DISPLAY}")
endfunction()
