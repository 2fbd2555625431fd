# qorn_copy_runtime_dlls(target) - for a Windows program or DLL that links
# Qorn::Qorn (or Qorn itself), copies beside it after each build the DLLs it
# needs to start: Qorn.dll (and every other DLL target it links) and the GCC
# runtime DLLs Qorn.dll needs, which Qorn::Qorn lists in its property
# QORN_GCC_RUNTIME_DLLS. Does nothing on other systems, where the library is
# found through its rpath.
# Part of the project (add_subdirectory) and of the installed package alike.
function(qorn_copy_runtime_dlls target)
  if(NOT WIN32)
    return()
  endif()
  get_target_property(runtime Qorn::Qorn QORN_GCC_RUNTIME_DLLS)
  if(NOT runtime)
    message(FATAL_ERROR "Qorn::Qorn lists no GCC runtime DLLs")
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_RUNTIME_DLLS:${target}> ${runtime}
            $<TARGET_FILE_DIR:${target}>
    COMMAND_EXPAND_LISTS VERBATIM)
endfunction()
