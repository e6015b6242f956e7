# Runs the unity-name check on its fixture folder and compares the report with expected.txt:
#   cmake -DPYTHON=<python3> -DCHECK=<UnityNames.py> -DSOURCE_DIR=<root> -DTREE=<folder> [-DBUILD=<folder>]
#         -P RunUnityNames.cmake
# BUILD is a folder of unity batches as CMake writes them (the check's library mode).
# The check must fail (exit 1) and print exactly the expected lines before its summary line.
cmake_minimum_required(VERSION 3.25)
set(build_args)
if(BUILD)
  set(build_args --build "${BUILD}")
endif()
execute_process(COMMAND "${PYTHON}" "${CHECK}" "${SOURCE_DIR}" ${build_args} "${TREE}"
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 1)
  message(FATAL_ERROR "the check exited with ${code}, not 1:\n${out}${err}")
endif()
file(READ "${TREE}/expected.txt" expected)
string(REGEX REPLACE "[^\n]*name\\(s\\) defined twice[^\n]*\n$" "" reported "${out}")
if(NOT reported STREQUAL expected)
  message(FATAL_ERROR "reported:\n${reported}\nexpected:\n${expected}")
endif()
