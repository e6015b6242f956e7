# Makes the icon font as the build does and checks that the step says nothing on a good run (its
# output is the build's output) and that fontconfig reads the result as the font "SandpiperIcons".
#   cmake -DPYTHON=<python3> -DSCRIPT=<make_icon_font.py> -DTABLE=<iconfont.txt> -DOUT=<folder>
#         -P RunIconFont.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
set(font "${OUT}/sandpiper_icons.ttf")
execute_process(COMMAND "${PYTHON}" "${SCRIPT}" "${TABLE}" "${font}"
                OUTPUT_VARIABLE said ERROR_VARIABLE complained RESULT_VARIABLE code)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "the icon font step failed (${code}):\n${said}${complained}")
endif()
if(NOT said STREQUAL "" OR NOT complained STREQUAL "")
  message(FATAL_ERROR "the icon font step printed on a good run:\n${said}${complained}")
endif()
execute_process(COMMAND fc-scan --format "%{family}" "${font}" OUTPUT_VARIABLE family RESULT_VARIABLE code)
if(NOT code EQUAL 0 OR NOT family STREQUAL "SandpiperIcons")
  message(FATAL_ERROR "fc-scan does not read ${font} as SandpiperIcons (${code}): ${family}")
endif()
file(REMOVE_RECURSE "${OUT}")
