# Python test scripts that list their own cases: `script --list` prints one
# line <test name>=<unittest id> for each. ambrel_add_python_cases adds one
# CTest test <prefix>.<test name> per line, running that case alone, and
# sets `out_names` to the tests' names, for the caller to give them their
# properties. A case that skips itself counts as skipped, not as passed.
function(ambrel_add_python_cases prefix script out_names)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${script})
  execute_process(COMMAND ${Python3_EXECUTABLE} ${script} --list
    OUTPUT_VARIABLE cases OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" cases "${cases}")
  set(names)
  foreach(line IN LISTS cases)
    string(REGEX REPLACE "=.*$" "" name "${line}")
    string(REGEX REPLACE "^[^=]*=" "" case "${line}")
    # The interpreter by its path: a cross build would start an imported
    # target through its emulator.
    add_test(NAME ${prefix}.${name} COMMAND ${Python3_EXECUTABLE} ${script} -v ${case})
    set_tests_properties(${prefix}.${name} PROPERTIES SKIP_REGULAR_EXPRESSION "OK \\(skipped=")
    list(APPEND names ${prefix}.${name})
  endforeach()
  set(${out_names} ${names} PARENT_SCOPE)
endfunction()
