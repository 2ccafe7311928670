# Trace, log file, platform layer and object update of Calvorn2.
target_sources(calvorn2_core PRIVATE
  fixed_text.cc
  pause.cc
  severity_icons.cc
  trace.cc
  update.cc)
if(WIN32)
  target_sources(calvorn2_core PRIVATE platform-win32.cc)
else()
  target_sources(calvorn2_core PRIVATE platform-posix.cc)
endif()
