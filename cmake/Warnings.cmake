# Warning flags for the project's own targets only: link cawv_warnings.
add_library(cawv_warnings INTERFACE)
target_compile_options(cawv_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wformat=2 -Wundef -Wcast-align
  $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Wold-style-cast>)
if(CAWV_WERROR)
  target_compile_options(cawv_warnings INTERFACE -Werror)
endif()
