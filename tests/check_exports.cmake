# check_exports.cmake - fails unless the DLL's export name table holds each row
# converter under its plain name, and no other name that contains "WA_Conv"
# (a decorated or mangled variant would not be found by GetProcAddress).
#   cmake -DOBJDUMP=<objdump> -DDLL=<Qorn.dll> -P check_exports.cmake
set(wanted WA_Conv_1_To_8 WA_Conv_4_To_8 WA_Conv_1_To_Gray WA_Conv_4_To_Gray WA_Conv_8_To_Gray
           WA_Conv_RGB_To_Gray WA_Conv_1_To_RGB WA_Conv_4_To_RGB WA_Conv_8_To_RGB WA_Conv_Gray_To_RGB)

execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed: ${result}")
endif()

# Name table lines read "\t[   9] WA_Conv_1_To_8".
string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]*WA_Conv[^\n]*" lines "${dump}")
set(found "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" name "${line}")
  list(APPEND found "${name}")
endforeach()

list(SORT wanted)
list(SORT found)
if(NOT found STREQUAL wanted)
  message(FATAL_ERROR "exported converter names differ\n  wanted: ${wanted}\n  found:  ${found}")
endif()
message(STATUS "all ten converters exported by their plain names")
