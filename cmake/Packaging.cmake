# Debian packages of the project, one per install component, made by
# `cpack -G DEB` in a configured build tree (scripts/package.sh does it all).
#   runtime     -> libcawvapi0      the shared library and its server store
#                                   module (libcawvapi-server.so.0), the README
#   tools       -> cawv-tools       Calvorn2, Wrenfold, cawvsend, cawvadmin
#   development -> libcawvapi-dev   headers, libcawvapi.so, pkg-config and
#                                   CMake package files
set(CAWV_PACKAGE_MAINTAINER "cawv maintainers <cawv-maintainers@localhost>"
    CACHE STRING "Maintainer field of the Debian packages")

set(CPACK_PACKAGE_NAME "cawv")
set(CPACK_PACKAGE_VENDOR "cawv")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "CAWVAPI client library and its tools")
set(CPACK_PACKAGE_CONTACT "${CAWV_PACKAGE_MAINTAINER}")
# Packages install under /usr whatever prefix the build tree was set up with.
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)

set(CPACK_GENERATOR "DEB")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime tools development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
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
    "CAWVAPI client library\n The shared library libcawvapi.so.0 with the TNGWV_ operations\n on local (SQLite) and server (PostgreSQL) repositories; the server\n store is the module libcawvapi-server.so.0 beside it.")
# A shlibs file for the package with the library (the only one with a shared
# library to link against; the module has no soname), so that packages built against it depend on this version or a
# later one. CPack adds the ldconfig calls of a library in /usr/lib.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME "cawv-tools")
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
    "CAWVAPI tools: Calvorn2, Wrenfold, cawvsend and cawvadmin\n Calvorn2 sets the status of objects, Wrenfold checks a sign-on,\n cawvsend applies many updates over one sign-on and cawvadmin creates\n and administers repositories.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME "libcawvapi-dev")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "CAWVAPI client library: development files\n Headers, the libcawvapi.so link, a pkg-config file and a CMake package\n (find_package(cawvapi), target cawvapi::cawvapi).")

include(CPack)

cpack_add_component(runtime DISPLAY_NAME "Client library")
cpack_add_component(tools DISPLAY_NAME "Tools" DEPENDS runtime)
cpack_add_component(development DISPLAY_NAME "Development files" DEPENDS runtime)
