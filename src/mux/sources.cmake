find_package(Threads REQUIRED)

# The byte-level and rule routines of the mux output, with no host
# dependency: unit-tested and fuzzed on their own.
add_library(nimbrel-mux-core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/av-handles.hpp
  ${CMAKE_CURRENT_LIST_DIR}/av1-units.cpp
  ${CMAKE_CURRENT_LIST_DIR}/av1-units.hpp
  ${CMAKE_CURRENT_LIST_DIR}/backoff.cpp
  ${CMAKE_CURRENT_LIST_DIR}/backoff.hpp
  ${CMAKE_CURRENT_LIST_DIR}/connect-errors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connect-errors.hpp
  ${CMAKE_CURRENT_LIST_DIR}/connect-target.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connect-target.hpp
  ${CMAKE_CURRENT_LIST_DIR}/congestion-figure.cpp
  ${CMAKE_CURRENT_LIST_DIR}/congestion-figure.hpp
  ${CMAKE_CURRENT_LIST_DIR}/container.cpp
  ${CMAKE_CURRENT_LIST_DIR}/container.hpp
  ${CMAKE_CURRENT_LIST_DIR}/destination.cpp
  ${CMAKE_CURRENT_LIST_DIR}/destination.hpp
  ${CMAKE_CURRENT_LIST_DIR}/hevc-units.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hevc-units.hpp
  ${CMAKE_CURRENT_LIST_DIR}/nal-units.cpp
  ${CMAKE_CURRENT_LIST_DIR}/nal-units.hpp
  ${CMAKE_CURRENT_LIST_DIR}/packet-buffers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/packet-buffers.hpp
  ${CMAKE_CURRENT_LIST_DIR}/packet-queue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/packet-queue.hpp
  ${CMAKE_CURRENT_LIST_DIR}/timestamps.cpp
  ${CMAKE_CURRENT_LIST_DIR}/timestamps.hpp
  ${CMAKE_CURRENT_LIST_DIR}/video-codec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/video-codec.hpp
  ${CMAKE_CURRENT_LIST_DIR}/write-errors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/write-errors.hpp)
target_include_directories(nimbrel-mux-core PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_compile_options(nimbrel-mux-core PRIVATE -Wall -Wextra -Wno-unused-parameter)
target_link_libraries(nimbrel-mux-core PUBLIC PkgConfig::FFMPEG Threads::Threads)

# The registered output type: callbacks, the connection (muxer, write
# thread), its preparation on the packet thread, the packet pipeline, the
# connect thread and reconnect mode.
nimbrel_add_subsystem(nimbrel-mux
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/connection.cpp
    ${CMAKE_CURRENT_LIST_DIR}/connection.hpp
    ${CMAKE_CURRENT_LIST_DIR}/mux-output.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mux-output.hpp
    ${CMAKE_CURRENT_LIST_DIR}/mux-state.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mux-state.hpp
    ${CMAKE_CURRENT_LIST_DIR}/muxer-open.cpp
    ${CMAKE_CURRENT_LIST_DIR}/muxer-open.hpp
    ${CMAKE_CURRENT_LIST_DIR}/packet-pipeline.cpp
    ${CMAKE_CURRENT_LIST_DIR}/packet-pipeline.hpp
    ${CMAKE_CURRENT_LIST_DIR}/reconnect.cpp
    ${CMAKE_CURRENT_LIST_DIR}/reconnect.hpp
    ${CMAKE_CURRENT_LIST_DIR}/srt-library.cpp
    ${CMAKE_CURRENT_LIST_DIR}/srt-library.hpp
  DEPENDS nimbrel-base nimbrel-mux-core Threads::Threads ${CMAKE_DL_LIBS})
