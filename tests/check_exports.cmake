# check_exports.cmake - fails unless the DLL's export name table holds each row
# converter and each function of the C interface under its plain name, and no
# other name that contains "WA_Conv" or "QornC_" (a decorated or mangled
# variant, such as _QornC_GetInfo or QornC_GetInfo@8, would not be found by
# GetProcAddress under the plain name).
#   cmake -DOBJDUMP=<objdump> -DDLL=<Qorn.dll> -DQORNC_NAMES=<name,name,...> -P check_exports.cmake
set(converters WA_Conv_1_To_8 WA_Conv_4_To_8 WA_Conv_1_To_Gray WA_Conv_4_To_Gray WA_Conv_8_To_Gray
               WA_Conv_RGB_To_Gray WA_Conv_1_To_RGB WA_Conv_4_To_RGB WA_Conv_8_To_RGB WA_Conv_Gray_To_RGB)
string(REPLACE "," ";" capi "${QORNC_NAMES}")
list(LENGTH capi capi_count)
if(capi_count LESS 10)
  message(FATAL_ERROR "too few C interface names given: ${QORNC_NAMES}")
endif()

execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed: ${result}")
endif()

# Name table lines read "\t[   9] WA_Conv_1_To_8".
function(check_names marker wanted)
  string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]*${marker}[^\n]*" lines "${dump}")
  set(found "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" name "${line}")
    list(APPEND found "${name}")
  endforeach()
  list(SORT wanted)
  list(SORT found)
  if(NOT found STREQUAL wanted)
    message(FATAL_ERROR "exported ${marker} names differ\n  wanted: ${wanted}\n  found:  ${found}")
  endif()
endfunction()

check_names(WA_Conv "${converters}")
check_names(QornC_ "${capi}")
message(STATUS "the ten converters and ${capi_count} C interface functions exported by their plain names")
