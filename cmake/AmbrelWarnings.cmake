# Warning flags for every target of the project, and the sanitizers.
add_library(ambrel_warnings INTERFACE)
target_compile_options(ambrel_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow
  -Wconversion -Wno-sign-conversion -Wnon-virtual-dtor -Wold-style-cast)
# GCC 12 at -O3 reports overlapping copies inside std::string's own inlined
# code (GCC bug 105651, fixed in 13), where there is none.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(ambrel_warnings INTERFACE -Wno-restrict)
endif()
if(AMBREL_WERROR)
  target_compile_options(ambrel_warnings INTERFACE -Werror)
endif()

if(AMBREL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
# GCC 12 at -O3 takes chains of std::string concatenation for overlapping
# copies (GCC bug 105329, fixed in GCC 13): -Wrestrict is left out of the
# optimised builds there, so that they build with the warnings as errors.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(ambrel_warnings INTERFACE $<$<CONFIG:Release>:-Wno-restrict>)
endif()
