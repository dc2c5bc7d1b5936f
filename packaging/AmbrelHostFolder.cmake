# ambrel_add_host_folder(TARGET DESTINATION [RESOURCES DIR])
#
# Makes the folder of the executable TARGET a host folder: the library finds
# everything from the folder of the program that loaded it, so res/ (the
# notice's layout and texts, the collection script) lies beside the program,
# and the collection leaves log/ there.
#   - in the build tree, res/ is copied beside the built program after each
#     link, so that it runs where it is built;
#   - `cmake --install` puts the program into DESTINATION and res/ into
#     DESTINATION/res.
# RESOURCES names a res/ of the vendor's own (default: the package's,
# AMBREL_RESOURCE_DIR). The collection script runs as root: DESTINATION
# must be a folder that only root can write, such as /opt/<vendor>/<program>.
function(ambrel_add_host_folder target destination)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "RESOURCES" "")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "ambrel_add_host_folder: unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  set(resources ${AMBREL_RESOURCE_DIR})
  if(arg_RESOURCES)
    set(resources ${arg_RESOURCES})
  endif()
  if(NOT IS_DIRECTORY "${resources}")
    message(FATAL_ERROR "ambrel_add_host_folder: no res/ folder at ${resources}")
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_directory "${resources}" "$<TARGET_FILE_DIR:${target}>/res"
    VERBATIM)
  install(TARGETS ${target} RUNTIME DESTINATION "${destination}")
  install(DIRECTORY "${resources}/" DESTINATION "${destination}/res" USE_SOURCE_PERMISSIONS)
endfunction()
