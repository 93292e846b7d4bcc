# Module entry, runtime assembly and host events.
nimbrel_add_subsystem(nimbrel-plugin
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/canvas-offer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/canvas-offer.hpp
    ${CMAKE_CURRENT_LIST_DIR}/collection-events.cpp
    ${CMAKE_CURRENT_LIST_DIR}/collection-events.hpp
    ${CMAKE_CURRENT_LIST_DIR}/control-wiring.cpp
    ${CMAKE_CURRENT_LIST_DIR}/control-wiring.hpp
    ${CMAKE_CURRENT_LIST_DIR}/frontend-events.cpp
    ${CMAKE_CURRENT_LIST_DIR}/frontend-events.hpp
    ${CMAKE_CURRENT_LIST_DIR}/module-lifecycle.cpp
    ${CMAKE_CURRENT_LIST_DIR}/module-lifecycle.hpp
    ${CMAKE_CURRENT_LIST_DIR}/runtime-assembly.cpp
    ${CMAKE_CURRENT_LIST_DIR}/runtime-assembly.hpp
    ${CMAKE_CURRENT_LIST_DIR}/runtime.cpp
    ${CMAKE_CURRENT_LIST_DIR}/runtime.hpp
    # The scene list is saved from and restored into the runtime's canvas.
    ${CMAKE_CURRENT_LIST_DIR}/scene-list-store.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scene-list-store.hpp
  DEPENDS nimbrel-base nimbrel-config nimbrel-canvas nimbrel-output nimbrel-mux nimbrel-ui nimbrel-control OBS::obs-frontend-api Qt6::Core Qt6::Widgets)
