# What the Windows build ships, and how: a version resource in each tool
# (packaging/windows/version.rc.in through windres), and the target
# `windows_package`, which makes build-windows/package/cawv-tools-<version>-win32.zip
# holding the stripped Calvorn2.exe, Wrenfold.exe and cawvsend.exe, INSTALL.txt
# and SHA256SUMS.txt (the stripped executables' checksums, written by
# WindowsChecksums.cmake) in a folder cawv-tools-<version>/. The test
# CAWVAPI.dll is built into testdll/, never into bin/, and nothing here reads
# testdll/.
#
# Included once, from api/ (before the tools' folders): the tools' targets
# do not exist yet, so the steps that need them run at the end of the
# top-level folder.

# The places of this file, as macro so that the deferred step, which runs in
# another folder's scope, has them too.
macro(cawv_windows_deploy_paths)
  set(cawv_packaging_dir "${PROJECT_SOURCE_DIR}/packaging/windows")
  set(cawv_deploy_dir "${CMAKE_BINARY_DIR}/deploy")
  set(cawv_package_name "cawv-tools-${PROJECT_VERSION}")
  set(cawv_package "${CMAKE_BINARY_DIR}/package/${cawv_package_name}-win32.zip")
endmacro()
cawv_windows_deploy_paths()

if(NOT CMAKE_RC_COMPILER OR NOT CMAKE_STRIP)
  message(FATAL_ERROR "windres or strip not found: "
                      "configure with cmake/toolchain-i686-w64-mingw32.cmake")
endif()

# The version resource of TOOL as an object file and a target that makes it;
# linked into TOOL once that exists.
function(cawv_windows_version_resource tool description)
  set(CAWV_TOOL_NAME "${tool}")
  set(CAWV_TOOL_DESCRIPTION "${description}")
  set(rc "${cawv_deploy_dir}/${tool}-version.rc")
  set(object "${cawv_deploy_dir}/${tool}-version.o")
  configure_file("${cawv_packaging_dir}/version.rc.in" "${rc}" @ONLY)
  add_custom_command(
    OUTPUT "${object}"
    COMMAND "${CMAKE_RC_COMPILER}" --input-format=rc --output-format=coff -i "${rc}" -o "${object}"
    DEPENDS "${rc}"
    COMMENT "Version resource of ${tool}.exe"
    VERBATIM)
  add_custom_target(${tool}_version_resource DEPENDS "${object}")
endfunction()

cawv_windows_version_resource(Calvorn2 "Sets the status of an object in a repository")
cawv_windows_version_resource(Wrenfold "Checks that a user can sign on to a repository")
cawv_windows_version_resource(cawvsend "Applies many status updates over one sign-on")

# INSTALL.txt with Windows line ends, so that every editor shows its lines.
configure_file("${cawv_packaging_dir}/INSTALL.txt.in" "${cawv_deploy_dir}/INSTALL.lf.txt" @ONLY)
file(READ "${cawv_deploy_dir}/INSTALL.lf.txt" cawv_install_text)
string(REPLACE "\n" "\r\n" cawv_install_text "${cawv_install_text}")
file(WRITE "${cawv_deploy_dir}/INSTALL.txt.new" "${cawv_install_text}")
file(COPY_FILE "${cawv_deploy_dir}/INSTALL.txt.new" "${cawv_deploy_dir}/INSTALL.txt"
     ONLY_IF_DIFFERENT)

function(cawv_windows_deploy)
  cawv_windows_deploy_paths()
  set(tools Calvorn2 Wrenfold cawvsend)
  set(checksums "${PROJECT_SOURCE_DIR}/cmake/WindowsChecksums.cmake")
  set(executables "")
  set(stage "${cawv_deploy_dir}/stage")
  set(folder "${stage}/${cawv_package_name}")
  set(commands
    COMMAND "${CMAKE_COMMAND}" -E rm -rf "${stage}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${folder}")
  foreach(tool IN LISTS tools)
    if(NOT TARGET ${tool})
      message(FATAL_ERROR "the Windows package needs ${tool}, which this build does not define")
    endif()
    set(object "${cawv_deploy_dir}/${tool}-version.o")
    add_dependencies(${tool} ${tool}_version_resource)
    target_link_libraries(${tool} PRIVATE "${object}")
    set_property(TARGET ${tool} APPEND PROPERTY LINK_DEPENDS "${object}")
    list(APPEND commands
      COMMAND "${CMAKE_STRIP}" --strip-all -o "${folder}/${tool}.exe" "$<TARGET_FILE:${tool}>")
    list(APPEND executables "${tool}.exe")
  endforeach()
  get_filename_component(package_dir "${cawv_package}" DIRECTORY)
  add_custom_command(
    OUTPUT "${cawv_package}"
    ${commands}
    COMMAND "${CMAKE_COMMAND}" -E copy "${cawv_deploy_dir}/INSTALL.txt" "${folder}/INSTALL.txt"
    COMMAND "${CMAKE_COMMAND}" -P "${checksums}" "${folder}" ${executables}
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${package_dir}"
    COMMAND "${CMAKE_COMMAND}" -E rm -f "${cawv_package}"
    COMMAND "${CMAKE_COMMAND}" -E chdir "${stage}"
            "${CMAKE_COMMAND}" -E tar cf "${cawv_package}" --format=zip
            "${cawv_package_name}/Calvorn2.exe" "${cawv_package_name}/Wrenfold.exe"
            "${cawv_package_name}/cawvsend.exe"
            "${cawv_package_name}/INSTALL.txt" "${cawv_package_name}/SHA256SUMS.txt"
    DEPENDS ${tools} "${cawv_deploy_dir}/INSTALL.txt" "${checksums}"
    COMMENT "Windows package ${cawv_package}"
    VERBATIM)
  add_custom_target(windows_package DEPENDS "${cawv_package}")
endfunction()
cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL cawv_windows_deploy)
