# SPDX-License-Identifier: MIT
# The dependency resolver's fixtures: tiny shared libraries in one folder,
# whose needs and run paths come from linker flags, which the tests copy
# into installations of their own. No build run path is set, so that what
# each one finds is what its own entries say. The linker writes one kind of
# run path per library; the test gives deps_both and deps_both_chain their
# DT_RUNPATH beside the DT_RPATH by turning their DT_AUXILIARY entry into one.
set(dependency_fixtures ${CMAKE_CURRENT_BINARY_DIR}/dependencies)

# deps_fixture(<name> [LINK <library>...] [LINKER <linker argument>...]):
# lib<name>.so. The linker reads its arguments from a file, so that no shell
# sees the $ORIGIN in them. The file is named as -Wl,@FILE, which gcc and
# clang both hand on to the linker; clang reads a bare @FILE itself, also
# after -Xlinker (CMake's LINKER: prefix), and refuses the linker's options.
# The fixtures and the probe are built without the sanitizers, whose
# run-times would stand among the needs that the tests compare; the resolver
# they test is built with them.
function(deps_unsanitized target)
  set_property(TARGET ${target} PROPERTY LINK_LIBRARIES corvane_warnings corvane_hardening)
  set_property(TARGET ${target} PROPERTY INTERFACE_LINK_LIBRARIES "")
endfunction()

function(deps_fixture name)
  cmake_parse_arguments(PARSE_ARGV 1 fixture "" "" "LINK;LINKER")
  add_library(${name} SHARED fixtures/dependency.c)
  deps_unsanitized(${name})
  target_link_libraries(${name} PRIVATE ${fixture_LINK})
  list(JOIN fixture_LINKER "\n" arguments)
  set(argumentFile ${CMAKE_CURRENT_BINARY_DIR}/dependency-arguments/${name})
  file(WRITE ${argumentFile} "--no-as-needed\n${arguments}\n")
  target_link_options(${name} PRIVATE -Wl,@${argumentFile})
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${argumentFile})
  set_target_properties(${name} PROPERTIES SKIP_BUILD_RPATH TRUE C_VISIBILITY_PRESET hidden
    LIBRARY_OUTPUT_DIRECTORY ${dependency_fixtures})
  add_dependencies(dependency_fixtures ${name})
endfunction()

add_custom_target(dependency_fixtures)
deps_fixture(deps_leaf)
deps_fixture(deps_mid LINK deps_leaf)
deps_fixture(deps_plain LINK deps_leaf)
deps_fixture(deps_runpath LINK deps_leaf LINKER --enable-new-dtags -rpath $ORIGIN/runpath)
deps_fixture(deps_rpath LINK deps_mid LINKER --disable-new-dtags -rpath $ORIGIN/rpath)
deps_fixture(deps_runpath_chain LINK deps_mid LINKER --enable-new-dtags -rpath $ORIGIN/rpath)
deps_fixture(deps_both LINK deps_leaf LINKER --disable-new-dtags -rpath $ORIGIN/rpath --auxiliary $ORIGIN/runpath)
deps_fixture(deps_both_chain LINK deps_mid LINKER --disable-new-dtags -rpath $ORIGIN/rpath --auxiliary $ORIGIN/runpath)
deps_fixture(deps_platform LINK deps_leaf LINKER --enable-new-dtags -rpath $ORIGIN/$PLATFORM)
deps_fixture(deps_lib LINK deps_leaf LINKER --enable-new-dtags -rpath $ORIGIN/$LIB)
deps_fixture(deps_nodefaultlib LINK deps_leaf LINKER -z nodefaultlib)
# A loop: deps_loop_b is linked against a stand-in that bears deps_loop_a's
# soname, and deps_loop_a against deps_loop_b.
deps_fixture(deps_loop_stand_in LINKER -soname libdeps_loop_a.so)
set_target_properties(deps_loop_stand_in PROPERTIES NO_SONAME TRUE LIBRARY_OUTPUT_DIRECTORY ${dependency_fixtures}/stand-in)
deps_fixture(deps_loop_b LINK deps_loop_stand_in)
deps_fixture(deps_loop_a LINK deps_loop_b)
# A library that needs libX11.so.6 of the system, linked against a stand-in
# of that name, which is kept out of every installation.
deps_fixture(deps_x11_stand_in LINKER -soname libX11.so.6)
set_target_properties(deps_x11_stand_in PROPERTIES NO_SONAME TRUE LIBRARY_OUTPUT_DIRECTORY ${dependency_fixtures}/stand-in)
deps_fixture(deps_system LINK deps_x11_stand_in)

# A need with a slash: a library without a soname, which the linker names
# by the path it was given, relative to the folder where it runs: the build
# folder under Ninja, the target's own folder under the Makefile generators
# (which debhelper's CMake support uses).
deps_fixture(deps_nameless)
set_target_properties(deps_nameless PROPERTIES NO_SONAME TRUE)
deps_fixture(deps_by_path LINK deps_nameless)
set(link_dir ${CMAKE_BINARY_DIR})
if(CMAKE_GENERATOR MATCHES "Makefiles")
  set(link_dir ${CMAKE_CURRENT_BINARY_DIR})
endif()
file(RELATIVE_PATH nameless ${link_dir} ${dependency_fixtures}/libdeps_nameless.so)

# The leaf of the other word size, with the same soname.
set(foreign_leaf ${dependency_fixtures}/foreign/libdeps_leaf.so)
add_custom_command(OUTPUT ${foreign_leaf}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${dependency_fixtures}/foreign
  COMMAND ${CORVANE_FOREIGN_CC} -shared -fPIC -nostdlib -Wl,-soname,libdeps_leaf.so -o ${foreign_leaf}
    ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/dependency.c
  DEPENDS fixtures/dependency.c
  COMMENT "Building a dependency of the other word size")
add_custom_target(deps_foreign_leaf DEPENDS ${foreign_leaf})
add_dependencies(dependency_fixtures deps_foreign_leaf)

# The real loader's answer, in a child process. It is the program of the
# installations too, and its DT_RPATH is one they may use.
add_executable(dependency_probe fixtures/dependencyProbe.c)
deps_unsanitized(dependency_probe)
target_link_libraries(dependency_probe PRIVATE ${CMAKE_DL_LIBS})
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/dependency-arguments/dependency_probe "--disable-new-dtags\n-rpath\n$ORIGIN/program-rpath\n")
target_link_options(dependency_probe PRIVATE -Wl,@${CMAKE_CURRENT_BINARY_DIR}/dependency-arguments/dependency_probe)
set_target_properties(dependency_probe PROPERTIES SKIP_BUILD_RPATH TRUE)

add_executable(dependency_tests dependenciesTest.cpp)
target_link_libraries(dependency_tests PRIVATE corvane_doctor_dependencies corvane_test_support elf GTest::gtest_main)
target_compile_definitions(dependency_tests PRIVATE
  DEPENDENCY_FIXTURES="${dependency_fixtures}"
  DEPENDENCY_NAMELESS="${nameless}"
  DEPENDENCY_PROBE="$<TARGET_FILE:dependency_probe>"
  # The platform's loader as a file here: on the cross tool chain's C library, below its root.
  LOADER_FILE="${CORVANE_CROSS_RUNTIME}${CORVANE_LOADER}")
add_dependencies(dependency_tests dependency_fixtures dependency_probe)
gtest_discover_tests(dependency_tests DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 300)
