# Each subsystem declares its own library in its folder.
foreach(_subsystem plugin control config canvas output mux ui)
  if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/${_subsystem}/sources.cmake)
    include(${CMAKE_CURRENT_LIST_DIR}/${_subsystem}/sources.cmake)
  endif()
endforeach()
