# The GCC runtime DLLs that Qorn.dll and the programs built with it need
# (QORN_MINGW_RUNTIME_DLLS, their paths, and QORN_MINGW_RUNTIME_NAMES), listed
# on the target for qorn_copy_runtime_dlls, which also copies them beside
# Qorn.dll, where the project's own programs are built.
set(QORN_MINGW_RUNTIME_NAMES libgcc_s_dw2-1.dll libstdc++-6.dll libwinpthread-1.dll)
set(QORN_MINGW_RUNTIME_DLLS "")
foreach(dll IN LISTS QORN_MINGW_RUNTIME_NAMES)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    message(FATAL_ERROR "GCC runtime ${dll} not found by ${CMAKE_CXX_COMPILER}")
  endif()
  get_filename_component(path "${path}" REALPATH)
  list(APPEND QORN_MINGW_RUNTIME_DLLS "${path}")
endforeach()
set_property(TARGET Qorn PROPERTY QORN_GCC_RUNTIME_DLLS "${QORN_MINGW_RUNTIME_DLLS}")

# The licence texts of those DLLs, which the Windows install ships beside
# them (QornC.dll links the same runtime in): the copyright file of each
# Debian package that holds one of them, GCC's with its runtime library
# exception, mingw-w64's with winpthreads'.
set(QORN_MINGW_RUNTIME_LICENCES "")
foreach(path IN LISTS QORN_MINGW_RUNTIME_DLLS)
  execute_process(COMMAND dpkg-query -S ${path} OUTPUT_VARIABLE owner RESULT_VARIABLE found ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX REPLACE ":.*" "" package "${owner}")
  set(licence /usr/share/doc/${package}/copyright)
  if(NOT found EQUAL 0 OR NOT EXISTS ${licence})
    message(FATAL_ERROR "no licence text found for the GCC runtime ${path} (package '${package}')")
  endif()
  list(APPEND QORN_MINGW_RUNTIME_LICENCES ${package})
endforeach()
list(REMOVE_DUPLICATES QORN_MINGW_RUNTIME_LICENCES)
# GCC's copyright file names the GPL, version 3, to which the runtime library
# exception belongs, by its path on Debian alone: its text ships too.
set(QORN_MINGW_RUNTIME_GPL /usr/share/common-licenses/GPL-3)
if(NOT EXISTS ${QORN_MINGW_RUNTIME_GPL})
  message(FATAL_ERROR "the text of the GPL, version 3, is not found at ${QORN_MINGW_RUNTIME_GPL}")
endif()
