# The vertical canvas: its view and video mix, the private vertical scenes and
# the placement of an OBS source inside one, the transition between them.
nimbrel_add_subsystem(nimbrel-canvas
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/canvas-config.hpp
    ${CMAKE_CURRENT_LIST_DIR}/framing-fill.cpp
    ${CMAKE_CURRENT_LIST_DIR}/framing-fill.hpp
    ${CMAKE_CURRENT_LIST_DIR}/framing.cpp
    ${CMAKE_CURRENT_LIST_DIR}/framing.hpp
    ${CMAKE_CURRENT_LIST_DIR}/item-order.cpp
    ${CMAKE_CURRENT_LIST_DIR}/item-order.hpp
    ${CMAKE_CURRENT_LIST_DIR}/placement.cpp
    ${CMAKE_CURRENT_LIST_DIR}/placement.hpp
    ${CMAKE_CURRENT_LIST_DIR}/scene-follow.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scene-follow.hpp
    ${CMAKE_CURRENT_LIST_DIR}/scene-draw.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scene-draw.hpp
    ${CMAKE_CURRENT_LIST_DIR}/scene-items.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scene-items.hpp
    ${CMAKE_CURRENT_LIST_DIR}/vertical-canvas.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vertical-canvas.hpp
    ${CMAKE_CURRENT_LIST_DIR}/vertical-transition.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vertical-transition.hpp
  DEPENDS nimbrel-base)
