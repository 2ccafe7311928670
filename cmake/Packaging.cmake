# Debian packages of the project, one per install component, made by
# `cpack -G DEB` in a configured build tree (scripts/package.sh does it all).
#   runtime     -> libcawvapi0      the shared library and its server store
#                                   module (libcawvapi-server.so.0)
#   tools       -> cawv-tools       Calvorn2, Wrenfold, cawvsend, cawvadmin,
#                                   their man pages and completions, the
#                                   README and docs/, /var/log/velm
#   development -> libcawvapi-dev   headers, libcawvapi.so, pkg-config and
#                                   CMake package files, cawvapi(7)
#   web         -> cawv-web         cawvweb, its page assets and its systemd
#                                   unit, when the build has cawvweb
# Every package carries /usr/share/doc/PACKAGE/copyright and
# changelog.Debian.gz. What only a package holds (those two, the lintian
# override, places outside the prefix such as /var/log/velm and
# /lib/systemd/system) is installed with EXCLUDE_FROM_ALL: CPack installs
# each component by itself and so takes them, a plain `cmake --install`
# leaves them out and touches nothing outside its prefix.
set(cawv_default_maintainer "cawv maintainers <maintainers@cawv.dev>")
set(CAWV_PACKAGE_MAINTAINER "${cawv_default_maintainer}"
    CACHE STRING "Maintainer field of the Debian packages: a name and an address that takes mail")
# Trees configured before the default was an address at a real mail host.
if(CAWV_PACKAGE_MAINTAINER STREQUAL "cawv maintainers <cawv-maintainers@localhost>")
  set_property(CACHE CAWV_PACKAGE_MAINTAINER PROPERTY VALUE "${cawv_default_maintainer}")
endif()
# The Debian revision of this version's packages: 0.1.0-1 is the first.
set(CAWV_DEBIAN_RELEASE 1)
set(CAWV_DEBIAN_VERSION "${PROJECT_VERSION}-${CAWV_DEBIAN_RELEASE}")

set(cawv_packages runtime:libcawvapi0 tools:cawv-tools development:libcawvapi-dev)
if(TARGET cawvweb)
  list(APPEND cawv_packages web:cawv-web)
endif()

# The Debian texts of every package: copyright (machine-readable) and the
# changelog, compressed without a name or a time in it, so that two builds
# make the same bytes.
set(cawv_debian_dir "${PROJECT_SOURCE_DIR}/packaging/debian")
set(cawv_debian_out "${PROJECT_BINARY_DIR}/packaging/debian")
configure_file("${cawv_debian_dir}/copyright" "${cawv_debian_out}/copyright" @ONLY)
configure_file("${cawv_debian_dir}/changelog.in" "${cawv_debian_out}/changelog.Debian" @ONLY)
add_custom_command(
  OUTPUT "${cawv_debian_out}/changelog.Debian.gz"
  COMMAND gzip -9n -c changelog.Debian > changelog.Debian.gz.tmp
  COMMAND "${CMAKE_COMMAND}" -E rename changelog.Debian.gz.tmp changelog.Debian.gz
  DEPENDS "${cawv_debian_out}/changelog.Debian"
  WORKING_DIRECTORY "${cawv_debian_out}"
  COMMENT "Debian changelog"
  VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS "${cawv_debian_out}/changelog.Debian.gz")

foreach(entry IN LISTS cawv_packages)
  string(REPLACE ":" ";" entry "${entry}")
  list(GET entry 0 component)
  list(GET entry 1 package)
  install(FILES "${cawv_debian_out}/copyright" "${cawv_debian_out}/changelog.Debian.gz"
          DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}"
          COMPONENT ${component} EXCLUDE_FROM_ALL)
  # lintian's overrides: those of every package, then the package's own
  # (packaging/debian/PACKAGE.lintian-overrides); each says why.
  file(READ "${cawv_debian_dir}/lintian-overrides.in" overrides)
  if(EXISTS "${cawv_debian_dir}/${package}.lintian-overrides")
    file(READ "${cawv_debian_dir}/${package}.lintian-overrides" own_overrides)
    string(APPEND overrides "${own_overrides}")
  endif()
  file(CONFIGURE OUTPUT "${cawv_debian_out}/${package}.lintian-overrides"
       CONTENT "${overrides}" @ONLY)
  install(FILES "${cawv_debian_out}/${package}.lintian-overrides"
          DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides"
          RENAME ${package}
          COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

# The README and its guides go with the tools, which they are about.
install(FILES "${PROJECT_SOURCE_DIR}/README.md"
        DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/cawv-tools"
        COMPONENT tools EXCLUDE_FROM_ALL)
install(FILES ${cawv_docs}
        DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/cawv-tools/docs"
        COMPONENT tools EXCLUDE_FROM_ALL)
# Where Calvorn2's /log writes when TMP names no directory
# (statustool/platform-posix.cc): root's, like the rest of /var/log.
install(DIRECTORY DESTINATION /var/log/velm
        DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                              GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE
        COMPONENT tools EXCLUDE_FROM_ALL)
if(TARGET cawvweb)
  # One status page per repository: cawvweb@NAME.service.
  install(FILES "${PROJECT_SOURCE_DIR}/packaging/systemd/cawvweb@.service"
          DESTINATION /lib/systemd/system
          COMPONENT web EXCLUDE_FROM_ALL)
endif()

set(CPACK_PACKAGE_NAME "cawv")
set(CPACK_PACKAGE_VENDOR "cawv")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
# No CPACK_PACKAGE_DESCRIPTION_SUMMARY: CPack would put that one line in
# front of every package's description; each package's own first line is
# its synopsis instead. The lines after it are written without the leading
# space of a Debian control field: CPack puts one before each.
set(CPACK_PACKAGE_CONTACT "${CAWV_PACKAGE_MAINTAINER}")
# Packages install under /usr whatever prefix the build tree was set up with.
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)

set(CPACK_GENERATOR "DEB")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL "")
foreach(entry IN LISTS cawv_packages)
  string(REGEX REPLACE ":.*" "" component "${entry}")
  list(APPEND CPACK_COMPONENTS_ALL ${component})
endforeach()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE "${CAWV_DEBIAN_RELEASE}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CAWV_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends on the system's libraries come from dpkg-shlibdeps; the ones
# between our packages from the components' DEPENDS below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# dpkg-shlibdeps runs in the staging folder of each component; the tools'
# libcawvapi.so.0 is found in the runtime component's one beside it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    "../runtime${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME "libcawvapi0")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "client library for CAWVAPI status repositories\nThe shared library libcawvapi.so.0 with the TNGWV_ operations on local\n(SQLite) and server (PostgreSQL) repositories. The server store is the\nmodule libcawvapi-server.so.0 beside it, loaded only for a server\nrepository.")
# A shlibs file for the package with the library, so that packages built
# against it depend on this version or a later one.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# ldconfig runs once per dpkg run through this trigger; the postinst and
# postrm that CPack writes to call it are taken out after the build.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA "${cawv_debian_dir}/triggers")
set(CPACK_POST_BUILD_SCRIPTS "${cawv_debian_dir}/drop_ldconfig_scripts.cmake")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME "cawv-tools")
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS "bash-completion")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
    "command-line tools that set and check the status of CAWVAPI objects\nCalvorn2 sets the status of an object, Wrenfold checks a sign-on,\ncawvsend applies many updates over one sign-on and cawvadmin creates\nand administers repositories, local or on a PostgreSQL server.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME "libcawvapi-dev")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "development files for the CAWVAPI client library\nHeaders, the libcawvapi.so link, a pkg-config file and a CMake package\n(find_package(cawvapi), target cawvapi::cawvapi) for programs that use\nlibcawvapi0, and the cawvapi(7) manual page.")

set(CPACK_DEBIAN_WEB_PACKAGE_NAME "cawv-web")
set(CPACK_DEBIAN_WEB_PACKAGE_SECTION web)
set(CPACK_DEBIAN_WEB_DESCRIPTION
    "read-only web status page of CAWVAPI repositories\ncawvweb serves the status of a repository's objects as web pages, on\nthe loopback address by default. The systemd unit cawvweb@.service\nruns one page per repository.")

include(CPack)

cpack_add_component(runtime DISPLAY_NAME "Client library")
cpack_add_component(tools DISPLAY_NAME "Tools" DEPENDS runtime)
cpack_add_component(development DISPLAY_NAME "Development files" DEPENDS runtime)
if(TARGET cawvweb)
  cpack_add_component(web DISPLAY_NAME "Status page" DEPENDS runtime)
endif()
