# Every dependency comes from the system's packages, but log4cplus and
# tinyxml2 on Linux: those are built from Debian's source packages into the
# build tree, once (scripts/linux-deps): log4cplus without the thread pool
# that Debian's build starts when it is loaded, tinyxml2 as a static library
# that the library keeps to itself. The Windows build's come from
# scripts/mingw-deps.
find_package(PkgConfig REQUIRED)
find_package(ZLIB REQUIRED)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
# tinyxml2 by one name on both systems.
add_library(ambrel_tinyxml2 INTERFACE)
if(WIN32)
  pkg_check_modules(TINYXML2 REQUIRED IMPORTED_TARGET tinyxml2)
  target_link_libraries(ambrel_tinyxml2 INTERFACE PkgConfig::TINYXML2)
  find_package(log4cplus REQUIRED CONFIG)
else()
  set(AMBREL_LINUX_DEPS ${PROJECT_SOURCE_DIR}/scripts/linux-deps)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${AMBREL_LINUX_DEPS} ${PROJECT_SOURCE_DIR}/scripts/lib/source-build.sh)
  execute_process(COMMAND ${AMBREL_LINUX_DEPS} ${CMAKE_BINARY_DIR} RESULT_VARIABLE deps_result)
  if(NOT deps_result EQUAL 0)
    message(FATAL_ERROR "scripts/linux-deps could not build log4cplus and tinyxml2 (${deps_result})")
  endif()
  find_package(log4cplus REQUIRED CONFIG PATHS ${CMAKE_BINARY_DIR}/deps NO_DEFAULT_PATH)
  find_package(tinyxml2 REQUIRED CONFIG PATHS ${CMAKE_BINARY_DIR}/deps NO_DEFAULT_PATH)
  target_link_libraries(ambrel_tinyxml2 INTERFACE tinyxml2::tinyxml2)
  # Whatever links it keeps it local: no tinyxml2 symbol in its dynamic
  # table, where another tinyxml2 of the process could bind to it.
  target_link_options(ambrel_tinyxml2 INTERFACE "LINKER:--exclude-libs,libtinyxml2.a")
  # Its file and SONAME, for the host folder and the package, which carry
  # it under that name (built as Debian builds it, of build type None).
  get_target_property(log4cplus_configs log4cplus::log4cplus IMPORTED_CONFIGURATIONS)
  list(GET log4cplus_configs 0 log4cplus_config)
  get_target_property(AMBREL_LOG4CPLUS_FILE log4cplus::log4cplus
    IMPORTED_LOCATION_${log4cplus_config})
  get_target_property(AMBREL_LOG4CPLUS_SONAME log4cplus::log4cplus
    IMPORTED_SONAME_${log4cplus_config})
endif()
find_package(nlohmann_json 3.7 REQUIRED CONFIG)
find_package(Threads REQUIRED)
if(AMBREL_TESTS)
  find_package(GTest REQUIRED CONFIG)
endif()
if(AMBREL_BENCH)
  find_package(benchmark REQUIRED CONFIG)
endif()
