nimbrel_add_subsystem(nimbrel-config
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/config-store.cpp
    ${CMAKE_CURRENT_LIST_DIR}/config-store.hpp
    ${CMAKE_CURRENT_LIST_DIR}/dock-placement.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dock-placement.hpp
    ${CMAKE_CURRENT_LIST_DIR}/key-protection.cpp
    ${CMAKE_CURRENT_LIST_DIR}/key-protection.hpp
    ${CMAKE_CURRENT_LIST_DIR}/setting-limits.cpp
    ${CMAKE_CURRENT_LIST_DIR}/setting-limits.hpp
    ${CMAKE_CURRENT_LIST_DIR}/settings-file.cpp
    ${CMAKE_CURRENT_LIST_DIR}/settings-file.hpp
    ${CMAKE_CURRENT_LIST_DIR}/vertical-settings.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vertical-settings.hpp
  DEPENDS nimbrel-base OBS::obs-frontend-api OpenSSL::Crypto Qt6::Widgets)
