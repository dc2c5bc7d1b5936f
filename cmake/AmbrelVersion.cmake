# What the built files say of their version, all from project(VERSION): the
# SONAMEs on Linux (libAmbrel.so.1, a link to libAmbrel.so.1.0.0) and the
# VERSIONINFO resources on Windows.
set(AMBREL_PRODUCT_NAME "Ambrel")
# Who makes it: the version resources' CompanyName and the copyright holder.
set(AMBREL_COMPANY_NAME "The Ambrel authors")
set(AMBREL_COPYRIGHT "Copyright (c) 2026 ${AMBREL_COMPANY_NAME}")
# Who answers for the packages (their Maintainer field and changelog); the
# Homepage is project(HOMEPAGE_URL).
set(AMBREL_MAINTAINER "Ambrel maintainers <maintainers@ambrel.org>")

# ambrel_shared_library_version(TARGET): the library's SONAME names the
# major version, its file the whole version.
function(ambrel_shared_library_version target)
  if(NOT WIN32)
    set_target_properties(${target} PROPERTIES
      VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  endif()
endfunction()

# ambrel_version_resource(TARGET FILE_NAME DESCRIPTION): on Windows, the
# VERSIONINFO resource of the target's file FILE_NAME.
function(ambrel_version_resource target file_name description)
  if(NOT WIN32)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(AMBREL_VERSION_FILE_TYPE VFT_APP)
  else()
    set(AMBREL_VERSION_FILE_TYPE VFT_DLL)
  endif()
  set(AMBREL_VERSION_FILE_NAME "${file_name}")
  set(AMBREL_VERSION_DESCRIPTION "${description}")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_target_properties(${target} PROPERTIES AMBREL_VERSION_DESCRIPTION "${description}")
endfunction()
