# The ground every subsystem stands on: the module tag, logging and the
# module handle. It includes nothing of ours.
nimbrel_add_subsystem(nimbrel-base
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/module-log.hpp
    ${CMAKE_CURRENT_LIST_DIR}/module-handle.cpp
    ${CMAKE_CURRENT_LIST_DIR}/module-handle.hpp)
