# Warnings for our own code, errors by default. Third-party headers come in through the system
# include paths (Debian packages, imported targets), where the compiler does not warn.
#   -Wshadow               a name that hides another (a member, a parameter, an outer local)
#   -Wnon-virtual-dtor     a class with virtual functions whose destructor is not virtual
#   -Woverloaded-virtual   a function that hides a base class's virtual overload
#   -Wsuggest-override     an override without `override`
# SANDPIPER_WERROR=OFF keeps them warnings (a newer compiler may find more than ours did).
option(SANDPIPER_WERROR "Treat compiler warnings as errors" ON)
add_compile_options(-Wall -Wextra -Wno-multichar -Wshadow
  $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>
  $<$<COMPILE_LANGUAGE:CXX>:-Woverloaded-virtual>
  $<$<COMPILE_LANGUAGE:CXX>:-Wsuggest-override>)
if(SANDPIPER_WERROR)
  add_compile_options(-Werror)
endif()
# GCC 12 at -O2 and above reports -Wrestrict inside libstdc++'s own std::string code when a literal
# is prepended to a temporary string (a known false positive of that compiler: the inlined memcpy
# is given an impossible size). It stays a warning there instead of breaking optimised builds.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:-Wno-error=restrict>)
endif()
