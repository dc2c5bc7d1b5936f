# Lays out a fresh host folder from a build:
#   cmake -DBUILD_DIR=<build> -DHOST_FOLDER=<folder> -P install_host_folder.cmake
file(REMOVE_RECURSE ${HOST_FOLDER})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${HOST_FOLDER}
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
# With TEXTS_DIR, the folder's language files are exactly the system's own,
# those of TEXTS_DIR, and no other system's are beside them.
if(DEFINED TEXTS_DIR)
  file(GLOB expected RELATIVE ${TEXTS_DIR} ${TEXTS_DIR}/*.xml)
  file(GLOB installed RELATIVE ${HOST_FOLDER}/res/values ${HOST_FOLDER}/res/values/*)
  if(NOT expected STREQUAL installed)
    message(FATAL_ERROR "res/values holds ${installed}, expected ${expected}")
  endif()
  foreach(file IN LISTS expected)
    file(READ ${TEXTS_DIR}/${file} source)
    file(READ ${HOST_FOLDER}/res/values/${file} copy)
    if(NOT source STREQUAL copy)
      message(FATAL_ERROR "res/values/${file} is not ${TEXTS_DIR}/${file}")
    endif()
  endforeach()
endif()
