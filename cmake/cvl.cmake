# Shared build settings and helpers of the Corvalen tree.

option(CVL_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)
# Builds `corvalen-teste` beside `corvalen`: the same program with the hooks the window tests drive (see
# libs/shell/README.md). `corvalen` itself never has them.
option(CVL_GANCHOS_DE_TESTE "Also build the window program with its test hooks" OFF)
# The sanitizer builds want the C++ code and its tests alone: no front end (npm), no window program, and none of
# the tests that need them (front end, browser, real peers over node, the window under Xvfb).
option(CVL_APENAS_CPP "Build only the C++ libraries, programs and their GoogleTest tests" OFF)
# The fuzz build (clang with libFuzzer): fuzz/ makes libFuzzer programs instead of the programs that replay the
# corpora under ctest in every other build.
option(CVL_FUZZ "Build the fuzz targets with libFuzzer (needs clang)" OFF)

find_package(GTest REQUIRED)
include(GoogleTest)

# Source paths in error locations are relative to the tree ("libs/core/src/regras.cpp:42").
add_compile_options("-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=")

# libstdc++ 12 offers <expected> only when __cpp_concepts announces C++20 concepts in full. Clang 16 to 18 have
# what it needs (conditionally trivial special members) but still announce 201907.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 16 AND
   CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
  add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:-U__cpp_concepts;-D__cpp_concepts=202002L>")
endif()

# Compile options for the tests' own code only (the test programs, their fixtures and the fake programs they
# start), put after the build type's: the CI presets build it with little optimisation and no debug
# information, which makes it several times quicker to compile, while the code under test keeps the build
# type's options. A list; empty (the build type's options) by default.
set(CVL_OPCOES_DOS_TESTES "" CACHE STRING "Compile options for test code only, after the build type's (a list)")
function(cvl_codigo_de_teste target)
  target_compile_options(${target} PRIVATE ${CVL_OPCOES_DOS_TESTES})
endfunction()

function(cvl_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(CVL_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# cvl_library(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# Makes the library cvl_<name> with the alias cvl::<name> and its public include folder.
function(cvl_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(cvl_${name} STATIC ${ARG_SOURCES})
  add_library(cvl::${name} ALIAS cvl_${name})
  target_include_directories(cvl_${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(cvl_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  cvl_warnings(cvl_${name})
endfunction()

# cvl_add_tests(<name> <sources...> [LIBS ...] [PROPERTIES ...])
# One GoogleTest program cvl_<name>_tests; every TEST is its own ctest entry.
function(cvl_add_tests name)
  cmake_parse_arguments(ARG "" "" "LIBS;PROPERTIES" ${ARGN})
  set(target cvl_${name}_tests)
  add_executable(${target} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} cvl::teste_apoio GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE CVL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  cvl_warnings(${target})
  cvl_codigo_de_teste(${target})
  gtest_discover_tests(${target} TEST_PREFIX "${name}." DISCOVERY_TIMEOUT 60 PROPERTIES ${ARG_PROPERTIES})
endfunction()
