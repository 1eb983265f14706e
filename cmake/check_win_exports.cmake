# Fails unless the Windows DLL exports exactly these 32 plain names at these
# ordinals, and nothing else (read with objdump -p).
#   cmake -DDLL=korva_velta3.dll -DOBJDUMP=i686-w64-mingw32-objdump -P check_win_exports.cmake
set(expected
  "34 VELTA3_Init"
  "33 VELTA3_InitDiag"
  "32 VELTA3_Done"
  "31 VELTA3_InterfaceVersion"
  "30 VELTA3_DriverVersion"
  "29 VELTA3_DevicesInSystem"
  "28 VELTA3_Device_VID"
  "27 VELTA3_Device_PID"
  "26 VELTA3_Device_Status"
  "25 VELTA3_Device_SerNo"
  "24 VELTA3_Device_TypeNo"
  "23 VELTA3_Device_TypeName"
  "22 VELTA3_Device_Info"
  "21 VELTA3_Device_InfoEx"
  "20 VELTA3_Open"
  "19 VELTA3_GetKR7Description"
  "18 VELTA3_GetDeviceDescription"
  "17 VELTA3_GetDeviceStatus"
  "16 VELTA3_DeviceReset"
  "15 VELTA3_Clear"
  "14 VELTA3_Close"
  "13 VELTA3_SendCommand"
  "12 VELTA3_ReadCommandResponse"
  "11 VELTA3_SendKR7Command"
  "10 VELTA3_ReadKR7CommandResponse"
  "9 VELTA3_GetDataBuffersStatus"
  "8 VELTA3_GetDeviceBuffersStatus"
  "7 VELTA3_ReadDataBuffer"
  "6 VELTA3_WriteDataBuffer"
  "5 VELTA3_StartStopDataBufferTransfer"
  "4 VELTA3_ClearDataBuffers"
  "3 VELTA3_ListDiag"
)

execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p failed on ${DLL}")
endif()
if(NOT dump MATCHES "\nName[ \t]+[0-9a-fA-F]+ ([^\n]+)\nOrdinal Base[ \t]+([0-9]+)\n")
  message(FATAL_ERROR "${DLL}: no export table")
endif()
set(dll_name ${CMAKE_MATCH_1})
set(base ${CMAKE_MATCH_2})
if(NOT dll_name STREQUAL "korva_velta3.dll")
  message(FATAL_ERROR "${DLL}: export table names the DLL \"${dll_name}\"")
endif()

# Every exported address, by ordinal; and every exported name, with its
# ordinal (objdump shows it as an index from the base).
string(REGEX MATCHALL "\\+base\\[ *[0-9]+\\]" addressed "${dump}")
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n(\t\\[ *[0-9]+\\] [^\n]+\n)*" name_table "${dump}")
string(REGEX MATCHALL "\t\\[ *[0-9]+\\] [^\n]+" name_lines "${name_table}")

set(found "")
foreach(line IN LISTS name_lines)
  string(REGEX REPLACE "^\t\\[ *([0-9]+)\\] (.+)$" "\\1;\\2" parts "${line}")
  list(GET parts 0 index)
  list(GET parts 1 name)
  math(EXPR ordinal "${base} + ${index}")
  list(APPEND found "${ordinal} ${name}")
endforeach()

list(SORT expected)
list(SORT found)
list(LENGTH expected expected_count)
list(LENGTH addressed addressed_count)
list(LENGTH found found_count)
set(missing ${expected})
list(REMOVE_ITEM missing ${found})
set(unexpected ${found})
list(REMOVE_ITEM unexpected ${expected})
if(missing OR unexpected OR NOT found_count EQUAL expected_count OR NOT addressed_count EQUAL expected_count)
  list(JOIN missing ", " missing)
  list(JOIN unexpected ", " unexpected)
  message(FATAL_ERROR "${DLL}: export table differs\n  missing: ${missing}\n  unexpected: ${unexpected}\n"
                      "  exported names: ${found_count}, addresses: ${addressed_count} (expected ${expected_count} each)")
endif()
message(STATUS "${DLL}: ${expected_count} exports at their ordinals, nothing else")
