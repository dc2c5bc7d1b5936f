# Every dependency comes from the system's packages, but log4cplus on Linux:
# that is built from Debian's source package into the build tree, once
# (scripts/linux-deps), without the thread pool that Debian's build starts
# when it is loaded. The Windows build's comes from scripts/mingw-deps.
find_package(PkgConfig REQUIRED)
find_package(ZLIB REQUIRED)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
pkg_check_modules(TINYXML2 REQUIRED IMPORTED_TARGET tinyxml2)
if(WIN32)
  find_package(log4cplus REQUIRED CONFIG)
else()
  set(AMBREL_LINUX_DEPS ${PROJECT_SOURCE_DIR}/scripts/linux-deps)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${AMBREL_LINUX_DEPS} ${PROJECT_SOURCE_DIR}/scripts/lib/source-build.sh)
  execute_process(COMMAND ${AMBREL_LINUX_DEPS} ${CMAKE_BINARY_DIR} RESULT_VARIABLE deps_result)
  if(NOT deps_result EQUAL 0)
    message(FATAL_ERROR "scripts/linux-deps could not build log4cplus (${deps_result})")
  endif()
  find_package(log4cplus REQUIRED CONFIG PATHS ${CMAKE_BINARY_DIR}/deps NO_DEFAULT_PATH)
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
