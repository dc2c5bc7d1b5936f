# Lays out a fresh host folder from a build:
#   cmake -DBUILD_DIR=<build> -DHOST_FOLDER=<folder> -P install_host_folder.cmake
file(REMOVE_RECURSE ${HOST_FOLDER})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${HOST_FOLDER}
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
