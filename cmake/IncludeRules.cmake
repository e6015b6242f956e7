# Include rules: which folder's headers a folder may include, so that libraries depend downwards
# only (platform <- Utility <- Share <- net, bootrecord, disk, RUV <- toolkit <- uikit <- UI <- app).
#
# Every quoted #include of a source or header below a folder of the table is checked: the file
# it names (looked for beside the including file, then from the repository root) must lie in
# the same folder or in one the table lists for it. A folder's row is its longest prefix in the
# table ("platform/core" before "platform"). Angle-bracket includes are not looked at.
#
# Included from the root CMakeLists.txt, this file adds the target sandpiper_include_rules,
# which every library and program of the build depends on: the build stops, naming the file, the
# line and the rule, when an include breaks the table. `cmake -DSOURCE_DIR=<repository>
# -P cmake/IncludeRules.cmake` runs the same check by hand.

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_policy(VERSION 3.25)
endif()

# <folder>: <folders it may include besides itself>. A folder missing here may include nothing
# but itself; anything not below a folder of the table is not checked.
set(SANDPIPER_INCLUDE_RULES
  # The platform's core (with the code pages built into it) is its bottom; the other platform
  # services use it and one another.
  "platform/core: platform/codepage"
  "platform/codepage: platform/core"
  "platform: platform"
  "Utility: platform"
  "Share: Utility platform"
  "net: Share Utility platform"
  "bootrecord: Share Utility platform"
  "disk: bootrecord Share Utility platform"
  "RUV: net disk bootrecord Share Utility platform"
  "toolkit: RUV disk bootrecord net Share Utility platform"
  "res: toolkit RUV disk bootrecord net Share Utility platform"
  "uikit: toolkit res RUV disk bootrecord net Share Utility platform"
  "UI: uikit toolkit res RUV disk bootrecord net Share Utility platform"
  "app: UI uikit toolkit res RUV disk bootrecord net Share Utility platform"
  # Stand-ins use the platform and the folder whose interface they serve (add it here when a
  # stand-in starts serving one). The maker-api stand-in issues the tokens the p2sp module
  # stand-in checks, with its code.
  "standins/tools: platform"
  "standins/modules: net platform"
  # The crash catcher stand-in serves the crash-observer interfaces that Share declares.
  "standins/modules/crashcatcher: Share platform"
  # The advertising module stand-in serves the module interface that UI declares.
  "standins/modules/adv: standins/modules UI platform"
  # The GPU vendor library stand-ins serve the entry points that RUV declares.
  "standins/modules/gpu: standins/modules RUV platform"
  "standins/maker-api: standins/modules/p2sp platform"
  # Tests and benchmarks may include anything.
  "tests: *"
  "bench: *")

# The table's folders, longest first, each with its list in _sandpiper_rule_<folder>.
set(_sandpiper_rule_folders "")
foreach(rule IN LISTS SANDPIPER_INCLUDE_RULES)
  string(REGEX MATCH "^([^:]+):(.*)$" _ "${rule}")
  string(STRIP "${CMAKE_MATCH_2}" allowed)
  string(REPLACE " " ";" "_sandpiper_rule_${CMAKE_MATCH_1}" "${allowed}")
  list(APPEND _sandpiper_rule_folders "${CMAKE_MATCH_1}")
endforeach()
list(SORT _sandpiper_rule_folders ORDER DESCENDING)  # "platform/core" before "platform"

# The table's row for a repository-relative path: sets <out_folder> to the longest folder of the
# table that holds the path (empty when none does) and <out_allowed> to its list.
function(_sandpiper_include_row path out_folder out_allowed)
  foreach(folder IN LISTS _sandpiper_rule_folders)
    string(FIND "${path}/" "${folder}/" at)
    if(at EQUAL 0)
      set(${out_folder} "${folder}" PARENT_SCOPE)
      set(${out_allowed} "${_sandpiper_rule_${folder}}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out_folder} "" PARENT_SCOPE)
  set(${out_allowed} "" PARENT_SCOPE)
endfunction()

# Whether <path> lies in <folder> (a folder of the table).
function(_sandpiper_in_folder path folder out)
  string(FIND "${path}/" "${folder}/" at)
  if(at EQUAL 0)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# The source folders the check reads (the first component of every row that limits anything).
function(_sandpiper_include_roots out)
  set(roots "")
  foreach(folder IN LISTS _sandpiper_rule_folders)
    if(NOT _sandpiper_rule_${folder} STREQUAL "*")
      string(REGEX MATCH "^[^/]+" root "${folder}")
      list(APPEND roots "${root}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES roots)
  set(${out} "${roots}" PARENT_SCOPE)
endfunction()

function(_sandpiper_include_files source_dir out)
  _sandpiper_include_roots(roots)
  set(globs "")
  foreach(root IN LISTS roots)
    foreach(ext h hpp inc c cc cpp)
      list(APPEND globs "${source_dir}/${root}/*.${ext}")
    endforeach()
  endforeach()
  file(GLOB_RECURSE files ${ARGN} ${globs})
  set(${out} "${files}" PARENT_SCOPE)
endfunction()

# Checks every file; stops with the list of broken includes.
function(sandpiper_check_include_rules source_dir)
  _sandpiper_include_files("${source_dir}" files)
  set(broken "")
  foreach(file IN LISTS files)
    file(RELATIVE_PATH relative "${source_dir}" "${file}")
    _sandpiper_include_row("${relative}" folder allowed)
    if(folder STREQUAL "" OR allowed STREQUAL "*")
      continue()
    endif()
    file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    if(NOT includes)
      continue()
    endif()
    get_filename_component(dir "${file}" DIRECTORY)
    foreach(line IN LISTS includes)
      string(REGEX MATCH "\"([^\"]+)\"" _ "${line}")
      set(name "${CMAKE_MATCH_1}")
      if(EXISTS "${dir}/${name}")
        get_filename_component(target "${dir}/${name}" ABSOLUTE)
        file(RELATIVE_PATH target "${source_dir}" "${target}")
      else()
        set(target "${name}")  # from the root, or generated in the build tree under that name
      endif()
      _sandpiper_include_row("${target}" targetFolder _)
      if(targetFolder STREQUAL "")
        continue()  # outside every folder of the table
      endif()
      _sandpiper_in_folder("${target}" "${folder}" same)
      set(ok ${same})
      foreach(a IN LISTS allowed)
        _sandpiper_in_folder("${target}" "${a}" inside)
        if(inside)
          set(ok TRUE)
        endif()
      endforeach()
      if(NOT ok)
        # The line number, for the message.
        file(READ "${file}" text)
        string(FIND "${text}" "${line}" at)
        string(SUBSTRING "${text}" 0 ${at} before)
        string(REGEX MATCHALL "\n" breaks "${before}")
        list(LENGTH breaks number)
        math(EXPR number "${number} + 1")
        string(STRIP "${line}" shown)
        if(allowed)
          string(REPLACE ";" ", " may "${allowed}")
        else()
          set(may "nothing else")
        endif()
        string(APPEND broken "  ${relative}:${number}: ${shown}\n"
                             "      ${folder}/ may include only itself and: ${may}\n")
      endif()
    endforeach()
  endforeach()
  if(broken)
    message(FATAL_ERROR "Includes that break the include rules (cmake/IncludeRules.cmake):\n${broken}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  if(NOT SOURCE_DIR)
    get_filename_component(SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
  endif()
  sandpiper_check_include_rules("${SOURCE_DIR}")
  if(STAMP)
    file(TOUCH "${STAMP}")
  endif()
  return()
endif()

# In the build: checked again whenever a checked file changes, before anything is compiled.
_sandpiper_include_files("${PROJECT_SOURCE_DIR}" checked_files CONFIGURE_DEPENDS)
set(_sandpiper_include_stamp "${CMAKE_BINARY_DIR}/include-rules.stamp")
add_custom_command(
  OUTPUT "${_sandpiper_include_stamp}"
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DSTAMP=${_sandpiper_include_stamp}
          -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${checked_files} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Checking the include rules"
  VERBATIM)
add_custom_target(sandpiper_include_rules DEPENDS "${_sandpiper_include_stamp}")

# Every library and program of the build waits for the check.
function(_sandpiper_depend_on_include_rules dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      add_dependencies(${t} sandpiper_include_rules)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _sandpiper_depend_on_include_rules("${sub}")
  endforeach()
endfunction()
_sandpiper_depend_on_include_rules("${PROJECT_SOURCE_DIR}")
