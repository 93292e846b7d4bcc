# The dock, its live preview and the dialogs. On X11 the preview waits on the
# window system through Qt's xcb connection.
if(UNIX AND NOT APPLE)
  pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
  set(_nimbrel_ui_platform PkgConfig::XCB)
endif()
nimbrel_add_subsystem(nimbrel-ui
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/dock-layout.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dock-layout.hpp
    ${CMAKE_CURRENT_LIST_DIR}/item-edit.cpp
    ${CMAKE_CURRENT_LIST_DIR}/item-edit.hpp
    ${CMAKE_CURRENT_LIST_DIR}/layout-audit.cpp
    ${CMAKE_CURRENT_LIST_DIR}/layout-audit.hpp
    ${CMAKE_CURRENT_LIST_DIR}/preview-editor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/preview-editor.hpp
    ${CMAKE_CURRENT_LIST_DIR}/preview-geometry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/preview-geometry.hpp
    ${CMAKE_CURRENT_LIST_DIR}/scene-config-dialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scene-config-dialog.hpp
    ${CMAKE_CURRENT_LIST_DIR}/scene-items-panel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scene-items-panel.hpp
    ${CMAKE_CURRENT_LIST_DIR}/settings-dialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/settings-dialog.hpp
    ${CMAKE_CURRENT_LIST_DIR}/status-indicator.cpp
    ${CMAKE_CURRENT_LIST_DIR}/status-indicator.hpp
    ${CMAKE_CURRENT_LIST_DIR}/stream-status-line.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stream-status-line.hpp
    ${CMAKE_CURRENT_LIST_DIR}/vertical-dock.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vertical-dock.hpp
    ${CMAKE_CURRENT_LIST_DIR}/vertical-preview-widget.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vertical-preview-widget.hpp
  DEPENDS nimbrel-base nimbrel-config nimbrel-canvas nimbrel-output OBS::obs-frontend-api Qt6::Widgets ${_nimbrel_ui_platform})
