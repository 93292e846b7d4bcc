# The dock, its live preview and the dialogs.
nimbrel_add_subsystem(nimbrel-ui
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/preview-geometry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/preview-geometry.hpp
    ${CMAKE_CURRENT_LIST_DIR}/scene-config-dialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scene-config-dialog.hpp
    ${CMAKE_CURRENT_LIST_DIR}/settings-dialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/settings-dialog.hpp
  DEPENDS nimbrel-base nimbrel-config OBS::obs-frontend-api Qt6::Widgets)
