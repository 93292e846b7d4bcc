# The ground every subsystem stands on: the module tag, logging, the module
# handle, and the facts and defaults more than one subsystem needs. It
# includes nothing of ours.
# The English texts, built in from the locale file itself.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/data/locale/en-US.ini)
file(READ ${CMAKE_SOURCE_DIR}/data/locale/en-US.ini NB_EN_US_INI)
configure_file(${CMAKE_CURRENT_LIST_DIR}/builtin-locale.hpp.in ${CMAKE_CURRENT_BINARY_DIR}/generated/base/builtin-locale.hpp
               @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.hpp.in ${CMAKE_CURRENT_BINARY_DIR}/generated/base/version.hpp @ONLY)
nimbrel_add_subsystem(nimbrel-base
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/defaults.hpp
    ${CMAKE_CURRENT_LIST_DIR}/module-log.hpp
    ${CMAKE_CURRENT_LIST_DIR}/module-handle.cpp
    ${CMAKE_CURRENT_LIST_DIR}/module-handle.hpp
    ${CMAKE_CURRENT_LIST_DIR}/module-text.cpp
    ${CMAKE_CURRENT_LIST_DIR}/module-text.hpp
    ${CMAKE_CURRENT_LIST_DIR}/recording-defaults.hpp
    ${CMAKE_CURRENT_BINARY_DIR}/generated/base/builtin-locale.hpp
    ${CMAKE_CURRENT_BINARY_DIR}/generated/base/version.hpp)
target_include_directories(nimbrel-base PUBLIC ${CMAKE_CURRENT_BINARY_DIR}/generated)
