# Command line, parameter report and main flow of Calvorn2.
target_sources(calvorn2_core PRIVATE params.cc main_flow.cc)
