# Makes the import library of a 32-bit stdcall DLL whose exports are plain
# names: each export of DEF is found decorated ("name@N") in OBJECTS, and
# dlltool -k writes an import library that links "name@N" to the plain name.
#   cmake -DDEF=x.def -DOBJECTS=a.obj;b.obj -DNM=nm -DDLLTOOL=dlltool -DDLL=x.dll
#         -DIMPLIB=libx.dll.a -DWORK=dir -P stdcall_implib.cmake
execute_process(COMMAND ${NM} --defined-only ${OBJECTS} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${OBJECTS}")
endif()

file(STRINGS ${DEF} lines)
set(decorated_def "LIBRARY ${DLL}\nEXPORTS\n")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^[ \t]+([A-Za-z_][A-Za-z0-9_]*)[ \t]+@([0-9]+)")
    continue()
  endif()
  set(name ${CMAKE_MATCH_1})
  set(ordinal ${CMAKE_MATCH_2})
  if(NOT symbols MATCHES " T _${name}(@[0-9]+)\n")
    message(FATAL_ERROR "${name}: no stdcall definition in ${OBJECTS}")
  endif()
  string(APPEND decorated_def "    ${name}${CMAKE_MATCH_1} @${ordinal}\n")
endforeach()

set(decorated ${WORK}/${DLL}.decorated.def)
file(WRITE ${decorated} "${decorated_def}")
execute_process(COMMAND ${DLLTOOL} -k -d ${decorated} -D ${DLL} -l ${IMPLIB} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${DLLTOOL} could not write ${IMPLIB}")
endif()
