# What the release needs of a build: the same bytes from any build
# directory, a linker map of each shipped binary (for the notices), the
# names of the built files for scripts/pack-release, and the Debian
# packages of the library (CPack, components runtime and dev).

# Paths of the checkout and of the build tree stay out of the objects
# (__FILE__, debug information). GCC tries the last of these first, so the
# build tree, which may lie inside the checkout, is mapped before it.
add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=" "-ffile-prefix-map=${PROJECT_BINARY_DIR}/=")
if(WIN32)
  # No link time in the PE header; each DLL gets its fixed image base in
  # ambrel_release_targets (MinGW's automatic base hashes the output path).
  add_link_options("LINKER:--no-insert-timestamp")
endif()

# Directories that an install makes are rwxr-xr-x whatever the umask (the
# files' modes are install()'s own).
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

include(GNUInstallDirs)
set(AMBREL_DEB_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE})
# The suite's component and the other libraries that only the library uses
# lie in a folder of their own, found through the library's RUNPATH.
set(AMBREL_DEB_PRIVATE_LIBDIR ${AMBREL_DEB_LIBDIR}/ambrel)

# ambrel_install_resources(DESTINATION [install() options]): the default
# res/ of this system: the layout, the language files and the collection
# script (executable). The host folder and the -dev package's data both
# install it through here.
function(ambrel_install_resources destination)
  # The collection script and the texts of the notice, which says what that
  # script collects, are each system's own: on POSIX the shell script and
  # res/values/*.xml, on Windows the batch file and the texts of
  # res/script/StabilityLog/windows/ and res/values/windows/. Each is
  # installed by a rule of its own: one installed over the other would be
  # skipped as up to date whenever the two files have the same time, as in a
  # fresh checkout.
  set(res ${PROJECT_SOURCE_DIR}/res)
  install(DIRECTORY ${res}/ DESTINATION ${destination} ${ARGN}
    PATTERN "windows" EXCLUDE
    PATTERN "values" EXCLUDE
    PATTERN "Collectlogs.cmd" EXCLUDE)
  if(WIN32)
    set(texts ${res}/values/windows)
  else()
    set(texts ${res}/values)
  endif()
  file(GLOB text_files CONFIGURE_DEPENDS ${texts}/*.xml)
  install(FILES ${text_files} DESTINATION ${destination}/values ${ARGN})
  if(WIN32)
    install(FILES ${res}/script/StabilityLog/windows/Collectlogs.cmd
      DESTINATION ${destination}/script/StabilityLog ${ARGN})
  else()
    install(PROGRAMS ${res}/script/StabilityLog/Collectlogs.cmd
      DESTINATION ${destination}/script/StabilityLog ${ARGN})
  endif()
endfunction()

# The revision of the Debian packages: one per Debian release they are built
# on (1~deb12u1 on Debian 12, 1~deb13u1 on 13), so that the packages of two
# releases never share a version; the changelog names that release. The
# runtime package is pinned to that release by its base-files (base-files
# (>= 12), base-files (<< 13) on 12): on another release apt refuses it
# with a line that names the release's own package, whatever libraries the
# two releases share.
function(ambrel_debian_revision revision_var distribution_var pin_var)
  set(revision 1)
  set(distribution unstable)
  set(pin "")
  if(EXISTS /etc/os-release)
    file(STRINGS /etc/os-release os_release REGEX "^(ID|VERSION_ID|VERSION_CODENAME)=")
    foreach(line IN LISTS os_release)
      if(line MATCHES "^([A-Z_]+)=\"?([^\"]*)\"?$")
        set(os_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
      endif()
    endforeach()
    if(os_ID STREQUAL "debian" AND os_VERSION_ID MATCHES "^[0-9]+$")
      set(revision 1~deb${os_VERSION_ID}u1)
      set(distribution ${os_VERSION_CODENAME})
      math(EXPR next "${os_VERSION_ID} + 1")
      set(pin "base-files (>= ${os_VERSION_ID}), base-files (<< ${next})")
    endif()
  endif()
  set(${revision_var} ${revision} PARENT_SCOPE)
  set(${distribution_var} ${distribution} PARENT_SCOPE)
  set(${pin_var} "${pin}" PARENT_SCOPE)
endfunction()

# Called once every target exists.
function(ambrel_release_targets)
  set(shipped Ambrel KtSuite PcDiagHost)
  foreach(target IN LISTS shipped)
    # Which archives and objects went into the binary: scripts/pack-release
    # traces each to its source package for THIRD-PARTY-NOTICES.
    target_link_options(${target} PRIVATE "LINKER:-Map=$<TARGET_FILE:${target}>.map")
  endforeach()
  if(WIN32)
    target_link_options(Ambrel PRIVATE "LINKER:--image-base=0x66000000")
    target_link_options(KtSuite PRIVATE "LINKER:--image-base=0x65000000")
  endif()

  # The files of a build, by target, for scripts/pack-release.
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/release-files.txt CONTENT
"version=${PROJECT_VERSION}
system=${AMBREL_SYSTEM}
source_dir=${PROJECT_SOURCE_DIR}
build_dir=${PROJECT_BINARY_DIR}
library=$<TARGET_FILE:Ambrel>
library_map=$<TARGET_FILE:Ambrel>.map
suite=$<TARGET_FILE:KtSuite>
suite_map=$<TARGET_FILE:KtSuite>.map
host=$<TARGET_FILE:PcDiagHost>
host_map=$<TARGET_FILE:PcDiagHost>.map
import_library=$<$<BOOL:${WIN32}>:$<TARGET_LINKER_FILE:Ambrel>>
module_definition=${PROJECT_SOURCE_DIR}/src/ambrel/win/Ambrel.def
public_headers=${PROJECT_SOURCE_DIR}/src/ambrel/include
product_name=${AMBREL_PRODUCT_NAME}
copyright=${AMBREL_COPYRIGHT}
company_name=${AMBREL_COMPANY_NAME}
library_description=$<TARGET_PROPERTY:Ambrel,AMBREL_VERSION_DESCRIPTION>
host_description=$<TARGET_PROPERTY:PcDiagHost,AMBREL_VERSION_DESCRIPTION>
suite_description=$<TARGET_PROPERTY:KtSuite,AMBREL_VERSION_DESCRIPTION>
")
  if(NOT WIN32)
    ambrel_debian_packages()
  endif()
endfunction()

# libambrel1: the library (SONAME'd) and its private libraries;
# libambrel-dev: the header, the link name, the CMake package (Ambrel::Ambrel)
# and ambrel.pc. These rules belong to the packages only: a plain
# `cmake --install` still lays out the host folder and nothing else.
function(ambrel_debian_packages)
  # In the package the private libraries lie in the folder below the
  # library, and its RUNPATH names that folder alone: a libKtSuite.so.1 in
  # the public libdir beside it is never taken for the private one. (The
  # host folder's install sets $ORIGIN, where they lie there:
  # src/ambrel/CMakeLists.txt.)
  set_target_properties(Ambrel PROPERTIES INSTALL_RPATH "$ORIGIN/ambrel")
  target_include_directories(Ambrel INTERFACE "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")
  # The header needs C++20 (std::basic_string_view::starts_with).
  target_compile_features(Ambrel INTERFACE cxx_std_20)

  install(TARGETS Ambrel EXPORT AmbrelTargets
    LIBRARY DESTINATION ${AMBREL_DEB_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
    EXCLUDE_FROM_ALL)
  install(TARGETS KtSuite LIBRARY DESTINATION ${AMBREL_DEB_PRIVATE_LIBDIR} COMPONENT runtime
    NAMELINK_SKIP EXCLUDE_FROM_ALL)
  # The build's own log4cplus, under the name the libraries ask for.
  set(log4cplus_file ${AMBREL_LOG4CPLUS_FILE})
  set(log4cplus_soname ${AMBREL_LOG4CPLUS_SONAME})
  install(FILES ${log4cplus_file} DESTINATION ${AMBREL_DEB_PRIVATE_LIBDIR}
    RENAME ${log4cplus_soname} COMPONENT runtime EXCLUDE_FROM_ALL)
  # CPack strips the targets only.
  install(CODE "execute_process(COMMAND ${CMAKE_STRIP} --strip-unneeded
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${AMBREL_DEB_PRIVATE_LIBDIR}/${log4cplus_soname}\"
    COMMAND_ERROR_IS_FATAL ANY)" COMPONENT runtime EXCLUDE_FROM_ALL)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/src/ambrel/include/ambrel
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev EXCLUDE_FROM_ALL)
  # The example host of the docs, which builds from what the package installs.
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/example/host.cpp
    ${PROJECT_SOURCE_DIR}/packaging/example/CMakeLists.txt
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libambrel-dev/examples COMPONENT dev EXCLUDE_FROM_ALL)
  # The default res/ that a host folder needs beside its program, as data
  # (ambrel_add_host_folder of the CMake package lays it out).
  set(AMBREL_RESOURCE_DIR ${CMAKE_INSTALL_DATADIR}/ambrel/res)
  ambrel_install_resources(${AMBREL_RESOURCE_DIR} COMPONENT dev EXCLUDE_FROM_ALL)

  set(cmake_dir ${AMBREL_DEB_LIBDIR}/cmake/Ambrel)
  install(EXPORT AmbrelTargets NAMESPACE Ambrel:: DESTINATION ${cmake_dir}
    COMPONENT dev EXCLUDE_FROM_ALL)
  include(CMakePackageConfigHelpers)
  set(packaging ${PROJECT_SOURCE_DIR}/packaging)
  set(out ${PROJECT_BINARY_DIR}/packaging)
  configure_package_config_file(${packaging}/AmbrelConfig.cmake.in ${out}/AmbrelConfig.cmake
    INSTALL_DESTINATION ${cmake_dir} PATH_VARS AMBREL_RESOURCE_DIR)
  write_basic_package_version_file(${out}/AmbrelConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
  install(FILES ${out}/AmbrelConfig.cmake ${out}/AmbrelConfigVersion.cmake
    ${packaging}/AmbrelHostFolder.cmake DESTINATION ${cmake_dir} COMPONENT dev EXCLUDE_FROM_ALL)
  # The pkg-config file links by the target's link name.
  configure_file(${packaging}/ambrel.pc.in ${out}/ambrel.pc.genex @ONLY)
  file(GENERATE OUTPUT ${out}/ambrel.pc INPUT ${out}/ambrel.pc.genex)
  install(FILES ${out}/ambrel.pc DESTINATION ${AMBREL_DEB_LIBDIR}/pkgconfig
    COMPONENT dev EXCLUDE_FROM_ALL)

  # Each package's changelog, dated by the last commit.
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(epoch $ENV{SOURCE_DATE_EPOCH})
  else()
    execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
      OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
    if(failed)
      set(epoch 0)
    endif()
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
  string(TIMESTAMP AMBREL_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  ambrel_debian_revision(AMBREL_DEB_REVISION AMBREL_DEB_DISTRIBUTION AMBREL_DEB_RELEASE_PIN)
  set(AMBREL_DEB_VERSION ${PROJECT_VERSION}-${AMBREL_DEB_REVISION})
  foreach(package libambrel1 libambrel-dev)
    set(AMBREL_DEB_PACKAGE ${package})
    configure_file(${packaging}/debian/changelog.in ${out}/${package}/changelog.Debian @ONLY)
    execute_process(COMMAND gzip -n -9 -f ${out}/${package}/changelog.Debian
      COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  # Their copyright files (DEP-5) are written by scripts/pack-release, from
  # what each package holds and what its binaries compile in.
  install(FILES ${out}/libambrel1/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libambrel1 COMPONENT runtime EXCLUDE_FROM_ALL)
  install(FILES ${out}/libambrel-dev/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libambrel-dev COMPONENT dev EXCLUDE_FROM_ALL)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME ambrel)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_CONTACT "${AMBREL_MAINTAINER}")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_COMPONENTS_ALL runtime dev)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_RELEASE ${AMBREL_DEB_REVISION})
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${PROJECT_HOMEPAGE_URL}")
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libambrel1)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
  # The release pin first, then what dpkg-shlibdeps finds.
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "${AMBREL_DEB_RELEASE_PIN}")
  get_filename_component(log4cplus_dir ${log4cplus_file} DIRECTORY)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    "${PROJECT_BINARY_DIR}/src/suite;${log4cplus_dir}")
  # The shlibs file names the public library alone: the private ones are no
  # other package's to link, and the private log4cplus has the soname of
  # Debian's liblog4cplus-2.0.so.3, which is Debian's package's to provide.
  file(WRITE ${out}/libambrel1/shlibs
    "libAmbrel ${PROJECT_VERSION_MAJOR} libambrel1 (>= ${AMBREL_DEB_VERSION})\n")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    "${packaging}/debian/triggers;${out}/libambrel1/shlibs")
  set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
"log collection of a PC diagnostics host
The shared library whose one call, StabilityLog, asks the user for
consent, runs the host's collection script, packs the log folder into one
zip archive and removes what is safely in it, and returns a JSON report.")
  set(CPACK_DEBIAN_DEV_PACKAGE_NAME libambrel-dev)
  set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libambrel1 (= ${AMBREL_DEB_VERSION})")
  set(CPACK_COMPONENT_DEV_DESCRIPTION
"log collection of a PC diagnostics host (development files)
The header of the StabilityLog export and its result codes, the link
name, a CMake package (find_package(Ambrel), target Ambrel::Ambrel, and
ambrel_add_host_folder, which lays out a host folder beside a program),
the pkg-config file ambrel.pc, and the default res/ of a host folder in
/usr/share/ambrel/res.")
  include(CPack)
endfunction()
