# The vertical stream's encoders and the output controller.
nimbrel_add_subsystem(nimbrel-output
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/encoder-candidates.cpp
    ${CMAKE_CURRENT_LIST_DIR}/encoder-candidates.hpp
    ${CMAKE_CURRENT_LIST_DIR}/encoder-setup.cpp
    ${CMAKE_CURRENT_LIST_DIR}/encoder-setup.hpp
    ${CMAKE_CURRENT_LIST_DIR}/file-watch.cpp
    ${CMAKE_CURRENT_LIST_DIR}/file-watch.hpp
    ${CMAKE_CURRENT_LIST_DIR}/output-config.hpp
    ${CMAKE_CURRENT_LIST_DIR}/output-end.hpp
    ${CMAKE_CURRENT_LIST_DIR}/recording-path.cpp
    ${CMAKE_CURRENT_LIST_DIR}/recording-path.hpp
    ${CMAKE_CURRENT_LIST_DIR}/shared-encoders.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shared-encoders.hpp
    ${CMAKE_CURRENT_LIST_DIR}/start-problem.cpp
    ${CMAKE_CURRENT_LIST_DIR}/start-problem.hpp
    ${CMAKE_CURRENT_LIST_DIR}/stream-error-box.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stream-error-box.hpp
    ${CMAKE_CURRENT_LIST_DIR}/stream-status.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stream-status.hpp
    ${CMAKE_CURRENT_LIST_DIR}/unique-name.cpp
    ${CMAKE_CURRENT_LIST_DIR}/unique-name.hpp
    ${CMAKE_CURRENT_LIST_DIR}/vertical-output.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vertical-output.hpp
    ${CMAKE_CURRENT_LIST_DIR}/vertical-recording.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vertical-recording.hpp
  DEPENDS nimbrel-base nimbrel-canvas nimbrel-mux-core Qt6::Core Qt6::Widgets)
