# What every subsystem shares: the module tag, logging and the module handle.
nimbrel_add_subsystem(nimbrel-base
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/module-log.hpp
    ${CMAKE_CURRENT_LIST_DIR}/module-handle.cpp
    ${CMAKE_CURRENT_LIST_DIR}/module-handle.hpp)

# Module entry, runtime assembly and host events.
nimbrel_add_subsystem(nimbrel-plugin
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/module-lifecycle.cpp
    ${CMAKE_CURRENT_LIST_DIR}/module-lifecycle.hpp
    ${CMAKE_CURRENT_LIST_DIR}/runtime.cpp
    ${CMAKE_CURRENT_LIST_DIR}/runtime.hpp
  DEPENDS nimbrel-base nimbrel-config nimbrel-mux OBS::obs-frontend-api Qt6::Core Qt6::Widgets)
