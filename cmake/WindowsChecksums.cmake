# cmake -P WindowsChecksums.cmake FOLDER FILE...
#
# Writes FOLDER/SHA256SUMS.txt for the Windows package: one line per FILE
# of FOLDER, in the order given, as sha256sum writes it (the 64 lower-case
# hexadecimal digits, two spaces, the name), with Windows line ends like
# the package's INSTALL.txt. GNU sha256sum -c reads it all the same.
if(CMAKE_ARGC LESS 5)
  message(FATAL_ERROR "usage: cmake -P WindowsChecksums.cmake FOLDER FILE...")
endif()
math(EXPR last "${CMAKE_ARGC} - 1")
set(folder "${CMAKE_ARGV3}")
set(sums "")
foreach(index RANGE 4 ${last})
  set(name "${CMAKE_ARGV${index}}")
  file(SHA256 "${folder}/${name}" hash)
  string(APPEND sums "${hash}  ${name}\r\n")
endforeach()
file(WRITE "${folder}/SHA256SUMS.txt" "${sums}")
