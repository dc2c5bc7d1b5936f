# Installs the build into HOST_FOLDER, runs PcDiagHost.exe there through
# EMULATOR, and checks its report, its exit status and that, nobody having
# agreed, it made no log file.
file(REMOVE_RECURSE "${HOST_FOLDER}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${HOST_FOLDER}"
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
foreach(file PcDiagHost.exe Ambrel.dll KtSuite.dll liblog4cplus.dll libstdc++-6.dll
             libgcc_s_dw2-1.dll libwinpthread-1.dll res/layout/remotelog.xml
             res/values/en-US.xml res/values/zh-CN.xml)
  if(NOT EXISTS "${HOST_FOLDER}/${file}")
    message(FATAL_ERROR "the host folder lacks ${file}")
  endif()
endforeach()
# The collection script is the batch file, not the POSIX shell script.
file(STRINGS "${HOST_FOLDER}/res/script/StabilityLog/Collectlogs.cmd" first_line LIMIT_COUNT 1)
if(NOT first_line STREQUAL "@echo off")
  message(FATAL_ERROR "the host folder's collection script is no batch file: ${first_line}")
endif()
# The notice's texts are Windows' own: they name the Windows script's logs
# and the archive with a backslash, and the POSIX texts stay out.
foreach(language en-US zh-CN)
  file(READ "${HOST_FOLDER}/res/values/${language}.xml" installed)
  file(READ "${SOURCE_DIR}/res/values/windows/${language}.xml" windows)
  if(NOT installed STREQUAL windows OR NOT installed MATCHES "log\\\\Stabilitylog\\.zip")
    message(FATAL_ERROR "the host folder's ${language}.xml is not the Windows notice")
  endif()
endforeach()
if(EXISTS "${HOST_FOLDER}/res/values/windows")
  message(FATAL_ERROR "the host folder holds the texts of another system")
endif()
# No --path: the host must find every DLL in its own folder.
list(FIND EMULATOR "--path" path_at)
if(path_at GREATER -1)
  math(EXPR value_at "${path_at} + 1")
  list(REMOVE_AT EMULATOR ${value_at} ${path_at})
endif()
execute_process(COMMAND ${EMULATOR} "${HOST_FOLDER}/PcDiagHost.exe"
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT status EQUAL 1)
  message(FATAL_ERROR "exit status ${status}, expected 1\n${output}\n${errors}")
endif()
# Without a display nobody was asked: that is not called a refusal.
if(NOT output MATCHES "\"errorCode\":28672}" OR
   NOT output MATCHES "the notice could not be shown \\(28672\\)")
  message(FATAL_ERROR "unexpected output:\n${output}\n${errors}")
endif()
# Nobody agreed: no log folder or log file was made; the call's lines went
# to standard error.
if(EXISTS "${HOST_FOLDER}/log")
  message(FATAL_ERROR "a host that nobody agreed with made log\\")
endif()
if(NOT errors MATCHES "the notice could not be shown")
  message(FATAL_ERROR "the call's lines are not on standard error:\n${errors}")
endif()
# Again with log a link to a folder outside: the host's log file is not
# made there.
set(outside "${HOST_FOLDER}-outside")
file(REMOVE_RECURSE "${outside}" "${HOST_FOLDER}/log")
file(MAKE_DIRECTORY "${outside}")
file(CREATE_LINK "${outside}" "${HOST_FOLDER}/log" SYMBOLIC)
execute_process(COMMAND ${EMULATOR} "${HOST_FOLDER}/PcDiagHost.exe"
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
file(GLOB written "${outside}/*")
file(REMOVE "${HOST_FOLDER}/log")
file(REMOVE_RECURSE "${outside}")
if(NOT status EQUAL 1 OR written)
  message(FATAL_ERROR "through the linked log folder: exit status ${status}, wrote "
                      "'${written}'\n${output}\n${errors}")
endif()
