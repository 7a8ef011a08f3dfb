# The module definition that tarnolim.dll is linked with.
#
# src/frame/exports.def names every export of the finished library. While the
# subsystems are still arriving, some of those names have no definition yet and
# the linker would refuse them, so the module is linked with the names of
# exports.def that the export lists under tests/abi/exports/ name (the lists a
# subsystem adds once its exports are in). When every name is listed, this is
# exports.def itself. The export table check compares the result with the lists.
function(tarnolim_module_definition out_var)
  set(def ${PROJECT_SOURCE_DIR}/src/frame/exports.def)
  file(GLOB lists CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/abi/exports/*.txt)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def} ${lists})

  set(listed)
  foreach(list_file IN LISTS lists)
    file(STRINGS ${list_file} names REGEX "[^ \t]")
    foreach(name IN LISTS names)
      string(STRIP "${name}" name)
      list(APPEND listed ${name})
    endforeach()
  endforeach()

  file(STRINGS ${def} def_lines)
  set(header)
  set(kept)
  set(missing 0)
  set(in_exports OFF)
  foreach(line IN LISTS def_lines)
    string(STRIP "${line}" name)
    if(in_exports AND NOT name STREQUAL "")
      if(name IN_LIST listed)
        list(APPEND kept ${name})
      else()
        math(EXPR missing "${missing} + 1")
      endif()
    else()
      string(APPEND header "${line}\n")
      if(name STREQUAL "EXPORTS")
        set(in_exports ON)
      endif()
    endif()
  endforeach()

  if(missing EQUAL 0)
    set(${out_var} ${def} PARENT_SCOPE)
    return()
  endif()
  list(LENGTH kept kept_count)
  message(STATUS "tarnolim.dll: ${kept_count} of the names in exports.def are listed; exporting those")
  set(content "${header}")
  foreach(name IN LISTS kept)
    string(APPEND content "    ${name}\n")
  endforeach()
  set(generated ${PROJECT_BINARY_DIR}/tarnolim.def)
  file(CONFIGURE OUTPUT ${generated} CONTENT "${content}" @ONLY)
  set(${out_var} ${generated} PARENT_SCOPE)
endfunction()
