# cawv_write_stdcall_def(PLAIN_DEF HEADER OUT): writes OUT, a copy of the
# module definition PLAIN_DEF in which each exported NAME becomes
# NAME@BYTES, as a stdcall caller refers to it. BYTES is 4 per argument of
# NAME's declaration in HEADER: every argument of the client operations is
# one 32-bit value. The header stays the one place that says how many there
# are, and a name the header does not declare stops the configuration.
function(cawv_write_stdcall_def plain_def header out)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${plain_def}" "${header}")
  file(READ "${header}" declarations)
  string(REGEX REPLACE "[\r\n\t ]+" " " declarations "${declarations}")
  file(STRINGS "${plain_def}" lines)
  set(text "")
  foreach(line IN LISTS lines)
    set(name "")
    if(line MATCHES "^([ \t]*)([A-Za-z_][A-Za-z0-9_]*)([ \t]+@[0-9]+.*)$")
      set(indent "${CMAKE_MATCH_1}")
      set(name "${CMAKE_MATCH_2}")
      set(rest "${CMAKE_MATCH_3}")
    endif()
    if(name STREQUAL "")
      string(APPEND text "${line}\n")
      continue()
    endif()
    if(NOT declarations MATCHES " ${name} ?\\(([^)]*)\\)")
      message(FATAL_ERROR "${plain_def} exports ${name}, which ${header} does not declare")
    endif()
    string(REGEX REPLACE "[^,]" "" commas "${CMAKE_MATCH_1}")
    string(LENGTH "${commas}" count)
    math(EXPR bytes "4 * (${count} + 1)")
    string(APPEND text "${indent}${name}@${bytes}${rest}\n")
  endforeach()
  # Rewritten only when it changes, so that a new configuration does not
  # relink everything.
  set(old "")
  if(EXISTS "${out}")
    file(READ "${out}" old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE "${out}" "${text}")
  endif()
endfunction()
