# The GCC runtime DLLs that Qorn.dll and the programs built with it need,
# copied beside them in the build tree.
set(QORN_MINGW_RUNTIME_DLLS "")
foreach(dll libgcc_s_dw2-1.dll libstdc++-6.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    message(FATAL_ERROR "GCC runtime ${dll} not found by ${CMAKE_CXX_COMPILER}")
  endif()
  get_filename_component(path "${path}" REALPATH)
  list(APPEND QORN_MINGW_RUNTIME_DLLS "${path}")
endforeach()
if(CMAKE_RUNTIME_OUTPUT_DIRECTORY)
  file(COPY ${QORN_MINGW_RUNTIME_DLLS} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
endif()
