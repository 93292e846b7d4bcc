# Remote control of the vertical stream: hotkeys, the obs-websocket vendor's
# requests and events, and the rules behind them.
nimbrel_add_subsystem(nimbrel-control
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/control-center.cpp
    ${CMAKE_CURRENT_LIST_DIR}/control-center.hpp
    ${CMAKE_CURRENT_LIST_DIR}/control-hooks.hpp
    ${CMAKE_CURRENT_LIST_DIR}/control-logic.cpp
    ${CMAKE_CURRENT_LIST_DIR}/control-logic.hpp
    ${CMAKE_CURRENT_LIST_DIR}/control-requests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/request-data.cpp
    ${CMAKE_CURRENT_LIST_DIR}/request-data.hpp
    ${CMAKE_CURRENT_LIST_DIR}/websocket-vendor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/websocket-vendor.hpp
  DEPENDS nimbrel-base nimbrel-config nimbrel-output Qt6::Core)
