# Checks that the stand-in tools load no drawing or display library and not the shared C++
# run-time: they never draw, and each such library (with the ones it loads in turn) costs every
# start of a tool time in the loader. They only load a drawing one when a program is linked with
# unit-wide code it never calls, which the build's --gc-sections and --as-needed take away (see
# the top CMakeLists.txt); the C++ run-time is linked into each tool (standins/tools/CMakeLists.txt).
#   cmake -DREADELF=<readelf> -DTOOLS="<file>;<file>..." -P RunToolLibraries.cmake
cmake_minimum_required(VERSION 3.25)

set(refused "cairo|pixman|X11|Xext|Xrender|xcb|fontconfig|freetype|png|jpeg|gif|stdc\\+\\+|gcc_s")
set(failures "")
foreach(tool IN LISTS TOOLS)
  execute_process(COMMAND "${READELF}" -d "${tool}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE code)
  if(NOT code EQUAL 0)
    list(APPEND failures "${tool}: readelf failed (${code})")
    continue()
  endif()
  string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]*\\]" needed "${dynamic}")
  if(needed STREQUAL "")
    list(APPEND failures "${tool}: no NEEDED entries read (is it a dynamic program?)")
  endif()
  foreach(entry IN LISTS needed)
    string(REGEX REPLACE ".*\\[(.*)\\]" "\\1" library "${entry}")
    if(library MATCHES "^lib(${refused})[-.0-9]*\\.so")
      list(APPEND failures "${tool}: loads ${library}")
    endif()
  endforeach()
endforeach()
if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "stand-in tools that load drawing, display or C++ run-time libraries:\n  ${text}")
endif()
list(LENGTH TOOLS count)
message(STATUS "${count} tools, none loads a drawing, display or C++ run-time library")
