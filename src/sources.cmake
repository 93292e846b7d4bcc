# Each subsystem declares its own library in its folder, the lowest first.
foreach(_subsystem base config canvas mux output control ui plugin)
  if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/${_subsystem}/sources.cmake)
    include(${CMAKE_CURRENT_LIST_DIR}/${_subsystem}/sources.cmake)
  endif()
endforeach()
