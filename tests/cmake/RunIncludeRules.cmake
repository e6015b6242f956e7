# Runs the include-rule check (cmake/IncludeRules.cmake) on a source tree and compares what it
# reports with the lines of the tree marked "// refused":
#   cmake -DRULES=<IncludeRules.cmake> -DTREE=<folder> -P RunIncludeRules.cmake
# A tree without marked lines must pass; one with marked lines must fail, naming exactly those
# lines (file and line number) and no other.
cmake_minimum_required(VERSION 3.25)

# The marked lines, as "<relative file>:<line>".
set(expected "")
file(GLOB_RECURSE files "${TREE}/*.h" "${TREE}/*.cpp")
foreach(file IN LISTS files)
  file(RELATIVE_PATH relative "${TREE}" "${file}")
  file(READ "${file}" text)
  set(number 1)
  while(NOT text STREQUAL "")
    string(FIND "${text}" "\n" end)
    if(end EQUAL -1)
      set(line "${text}")
      set(text "")
    else()
      string(SUBSTRING "${text}" 0 ${end} line)
      math(EXPR next "${end} + 1")
      string(SUBSTRING "${text}" ${next} -1 text)
    endif()
    if(line MATCHES "^[ \t]*#[ \t]*include.*// refused")
      list(APPEND expected "${relative}:${number}")
    endif()
    math(EXPR number "${number} + 1")
  endwhile()
endforeach()

execute_process(COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${TREE} -P "${RULES}"
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)

# The reported lines: "<relative file>:<line>: #include ..." (indented by the message).
set(reported "")
string(REGEX MATCHALL "\n *[^ \n]+:[0-9]+: +#" hits "${err}")
foreach(hit IN LISTS hits)
  string(REGEX REPLACE "^\n *([^ \n]+:[0-9]+): +#$" "\\1" where "${hit}")
  list(APPEND reported "${where}")
endforeach()

list(SORT expected)
list(SORT reported)
if(expected)
  if(code EQUAL 0)
    message(FATAL_ERROR "The check passed a tree with broken includes (${expected}):\n${err}")
  endif()
elseif(NOT code EQUAL 0)
  message(FATAL_ERROR "The check refused a sound tree:\n${err}")
endif()
if(NOT reported STREQUAL expected)
  message(FATAL_ERROR "Expected the check to name\n  ${expected}\nbut it named\n  ${reported}\n${err}")
endif()
list(LENGTH expected count)
message(STATUS "${count} broken includes named as expected")
