set(SANDPIPER_TEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/SandpiperTestSuites.cmake)

# sandpiper_unity(<target> <ON|OFF> [<files...>])
#   Compiles the target's files in unity batches: one compiler run includes eight .cpp files, so
#   the headers they share (the standard library, GoogleTest, the toolkit's and platform's
#   headers) are parsed, and their inline code generated, once per batch instead of once per
#   file. The files listed (relative to the calling folder) compile alone. A cold build's
#   compile steps are most of its time; see "Build time" in the README for what batches save.
#   The price: the files of one batch share a translation unit, so two files may not both
#   define a helper of the same name at namespace scope, unnamed namespaces and file-static
#   functions included. Give a file-local helper a name of its own, move a shared one into a
#   header, or list the file that clashes only by chance under NO_UNITY. Same names do not
#   always fail to compile: an overload in one file can quietly take another file's call, so the
#   CTest test UnityNames.TheRepositoryHasNone (cmake/UnityNames.py) names every such clash.
#   A file can also lean on an include of the file before it in its batch and compile only
#   there: configure with -DSANDPIPER_UNITY_LIBRARIES=OFF -DSANDPIPER_UNITY_TESTS=OFF to compile
#   every file alone. Failures still name the original file and line.
option(SANDPIPER_UNITY_LIBRARIES "Compile each product library's files in unity batches" ON)
function(sandpiper_unity target enabled)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ${enabled} UNITY_BUILD_BATCH_SIZE 8)
  # A file's types in an unnamed namespace may be members of its classes; in a unity file GCC
  # takes the included .cpp for a header and warns about that, which is harmless here.
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  foreach(src IN LISTS ARGN)
    set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/${src} TARGET_DIRECTORY ${target}
                                PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()

# sandpiper_library(<name> [DEPS <targets...>] [NO_UNITY <files...>])
#   A static library from every .cpp below the calling folder. The repository root is on the
#   include path, so headers are included as "Utility/StringConv.h", "platform/core/Errors.h".
#   The library compiles in unity batches like the test programs (sandpiper_unity() above);
#   NO_UNITY lists files, relative to the calling folder, that compile alone.
function(sandpiper_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;NO_UNITY" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    sandpiper_unity(${name} ${SANDPIPER_UNITY_LIBRARIES} ${ARG_NO_UNITY})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# sandpiper_tests(<name> [DEPS <targets...>] [LOCK <resource>] [TIMEOUT <seconds>] [SPLIT <suites...>]
#                 [NO_UNITY <files...>])
#   One GoogleTest executable from every .cpp directly in the calling test folder (sub-folders
#   hold child programs and fixtures that the folder's CMakeLists.txt builds itself).
#
#   How the tests reach CTest: one CTest test per test suite, named "<name>.<Suite>", which runs
#   the executable with --gtest_filter=<Suite>.* in the build folder of the test directory, with
#   SANDPIPER_TEST_BIN_DIR set to the build root. A process per suite instead of a process per
#   test case: a sanitised process costs about a quarter of a second to start, more than most
#   cases take. The suites are read from `<name> --gtest_list_tests` when CTest starts, each time
#   the executable is newer than the saved listing (cmake/SandpiperTestSuites.cmake).
#   The cases of a suite share one process: a case that needs a fresh process state starts a
#   process of its own (a death test, as the dispatcher tests do).
#   - A failing test shows the whole suite's output with --output-on-failure; GoogleTest's
#     "[  FAILED  ]" lines at its end name the cases. Rerun one case with
#     `<name> --gtest_filter=Suite.Case` or one suite with `ctest -R '<name>\.Suite$'`;
#     `ctest -L <name>` runs one program's suites.
#   - TIMEOUT (seconds, default 300) bounds each suite; a suite that hangs is stopped and its
#     output ends at the "[ RUN      ]" line of the case that hung.
#   - LOCK puts every suite of the program under one RESOURCE_LOCK (tests that share process-wide
#     state); within a suite the cases already run one after another.
#   - LABELS adds CTest labels to every test of the program beside its own name ("e2e" for the
#     end-to-end runs; `ctest -L e2e`).
#   - SLOW names suites that take minutes: their tests carry the label "slow" as well (CI runs
#     them; `ctest -LE slow` leaves them out of a quick run).
#   - SPLIT names suites whose cases are slow enough (machine boots, for instance) to be worth a
#     CTest test each ("<name>.<Suite>.<Case>"), so they run in parallel.
#   - A program that cannot list its tests shows up as a failing "<name>.ListTests"; one whose
#     parameterised tests or typed suites end in a bare index ("/0", "/1"...) fails
#     "<name>.ReadableNames": give INSTANTIATE_TEST_SUITE_P a name generator (or
#     TYPED_TEST_SUITE a name class) so that a failure says which case it was.
#   Death tests and tests that fork run as they do under any other filter.
#   Unity build: the test files compile in batches of eight (one compiler run includes eight
#   .cpp files), so GoogleTest, GoogleMock and the heavy library headers are parsed, and their
#   inline code generated, once per batch instead of once per file. Measured on the whole tree's
#   test objects (ASan debug build, no compiler cache): 1404 CPU-seconds per file against 822 in
#   batches, 41 % less; the test objects are about four fifths of a cold build. The price: the
#   files of one program share a translation unit, so two files may not both define a helper of
#   the same name at namespace scope, unnamed namespaces included. Put a helper that two files
#   need into a shared header (tests/fixtures/, or the folder's *TestSupport.h), give a
#   file-local one a name of its own, or, where a file clashes only by chance, list it under
#   NO_UNITY so it compiles alone. Same names do not always fail to compile: an overload in one
#   file can quietly take another file's call, so the CTest test UnityNames.TheRepositoryHasNone
#   (cmake/UnityNames.py) names every helper, constant, type or alias defined at the start of a
#   line in two files of one program. A file can also lean on an include or a using-declaration
#   of the file before it in its batch and compile only there: configure with
#   -DSANDPIPER_UNITY_TESTS=OFF to compile every test file alone. Failures still name the
#   original file and line.
#   No precompiled header: gtest and gmock precompiled make a 130 MB file that every test file
#   loads, and on our build machines that cost as much as the parsing it saved.
option(SANDPIPER_UNITY_TESTS "Compile each test program's files in unity batches" ON)
function(sandpiper_tests name)
  cmake_parse_arguments(ARG "" "LOCK;TIMEOUT" "DEPS;SPLIT;NO_UNITY;LABELS;SLOW" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  sandpiper_unity(${name} ${SANDPIPER_UNITY_TESTS} ${ARG_NO_UNITY})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} sandpiper_test_support sandpiper_test_machine GTest::gmock GTest::gtest_main)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(props
    ENVIRONMENT "SANDPIPER_TEST_BIN_DIR=${CMAKE_BINARY_DIR}"
    TIMEOUT ${ARG_TIMEOUT}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  if(ARG_LOCK)
    list(APPEND props RESOURCE_LOCK ${ARG_LOCK})
  endif()
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake)
  file(GENERATE OUTPUT ${include_file} CONTENT
"# Generated by sandpiper_tests(); CTest includes this file before it runs any test.
set(SANDPIPER_PROGRAM [==[${name}]==])
set(SANDPIPER_EXE [==[$<TARGET_FILE:${name}>]==])
set(SANDPIPER_LISTING [==[${CMAKE_CURRENT_BINARY_DIR}/${name}_tests.txt]==])
set(SANDPIPER_WORKDIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(SANDPIPER_SPLIT [==[${ARG_SPLIT}]==])
set(SANDPIPER_PROPERTIES [==[${props}]==])
set(SANDPIPER_LABELS [==[${name};${ARG_LABELS}]==])
set(SANDPIPER_SLOW [==[${ARG_SLOW}]==])
set(SANDPIPER_CMAKE [==[${CMAKE_COMMAND}]==])
include([==[${SANDPIPER_TEST_SUITES_SCRIPT}]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
