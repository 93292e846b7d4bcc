# Two layouts a user meets:
#   system   lib/obs-plugins/ and share/obs/obs-plugins/<module>/ under the prefix
#   user     ~/.config/obs-studio/plugins/<module>/bin/64bit/ and data/
set(NIMBREL_INSTALL_LAYOUT "system" CACHE STRING "system or user")

if(NIMBREL_INSTALL_LAYOUT STREQUAL "user")
  if(DEFINED ENV{XDG_CONFIG_HOME})
    set(_config_home "$ENV{XDG_CONFIG_HOME}")
  else()
    set(_config_home "$ENV{HOME}/.config")
  endif()
  set(NIMBREL_USER_PLUGIN_DIR "${_config_home}/obs-studio/plugins/nimbrel-obs-vertical"
      CACHE PATH "Per-user plug-in folder")
  install(TARGETS nimbrel-obs-vertical LIBRARY DESTINATION "${NIMBREL_USER_PLUGIN_DIR}/bin/64bit")
  install(DIRECTORY data/ DESTINATION "${NIMBREL_USER_PLUGIN_DIR}/data")
else()
  install(TARGETS nimbrel-obs-vertical LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}/obs-plugins")
  install(DIRECTORY data/ DESTINATION "${CMAKE_INSTALL_DATADIR}/obs/obs-plugins/nimbrel-obs-vertical")
endif()
