# The Debian packages, one per install component: `cpack -G DEB` (scripts/package) from a tree
# configured for the prefix /usr. Their Depends are computed from the binaries by dpkg-shlibdeps.
set(KM_PACKAGE_MAINTAINER "kmsearch maintainers <kmsearch@kelmot.example>")
string(TIMESTAMP KM_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)

# Native package documents: the copyright file and a compressed changelog in each package.
set(km_doc ${CMAKE_BINARY_DIR}/package-doc)
configure_file(resources/debian/changelog.in ${km_doc}/changelog @ONLY)
execute_process(COMMAND gzip -9nf ${km_doc}/changelog RESULT_VARIABLE km_gzip)
if(NOT km_gzip EQUAL 0)
  message(FATAL_ERROR "gzip of the package changelog failed")
endif()
function(km_package component package)
  string(TOUPPER ${component} name)
  set(CPACK_DEBIAN_${name}_PACKAGE_NAME ${package} PARENT_SCOPE)
  install(FILES resources/debian/copyright ${km_doc}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endfunction()
km_package(library libkmdevice0)
km_package(development libkmdevice-dev)
km_package(application kmsearch)

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL library development application)
set(CPACK_PACKAGE_NAME kmsearch)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${KM_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(km_exact "(= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_LIBRARY_DESCRIPTION "printer and scanner access library
libkmdevice reaches printers and scanners on the local network (DNS-SD,
SNMPv1, IPP and eSCL at an address) and on USB (IEEE 1284 device IDs, PJL).
.
This package holds the shared library.")
# Opened at run time rather than linked, so dpkg-shlibdeps does not see them: GIO (GDBus, in
# libglib2.0-0), libcups, libusb, libxml2 and c-ares.
set(CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS
    "libglib2.0-0 (>= 2.26), libcups2 (>= 2.2), libusb-1.0-0 (>= 2:1.0.22), libxml2 (>= 2.9), libc-ares2 (>= 1.15)")
# SANE's listing (kmdevice-exchange) opens libsane too; without it only the scanners source is
# unavailable, and says so.
set(CPACK_DEBIAN_LIBRARY_PACKAGE_RECOMMENDS "libsane1")
# Only the library package has a library to list.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# ldconfig runs through the trigger; the post-build step drops the calls CPack adds for it.
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/resources/debian/triggers)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/DropLdconfigCalls.cmake)

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "printer and scanner access library (development files)
libkmdevice reaches printers and scanners on the local network (DNS-SD,
SNMPv1, IPP and eSCL at an address) and on USB (IEEE 1284 device IDs, PJL).
.
This package holds the headers, the link to the shared library and the CMake
package kmdevice (find_package(kmdevice), target kmdevice::kmdevice).")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libkmdevice0 ${km_exact}, libglib2.0-dev, pkg-config")

set(CPACK_DEBIAN_APPLICATION_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_APPLICATION_DESCRIPTION "finds printers and scanners and offers their OCR software
A desktop application that finds the owner's printers and scanners on the local
network (DNS-SD, SNMP) and on USB (IEEE 1284 device IDs) and offers the
download of the OCR package editions that go with them, and the command-line
tool kmdev, which runs the same search and each of its parts in a terminal.")
set(CPACK_DEBIAN_APPLICATION_PACKAGE_DEPENDS "libkmdevice0 ${km_exact}")
# Network discovery needs the mDNS daemon, .local host names the name-service module; Qt's own
# texts in German, a native window in a Wayland session, and xdg-open to hand a download to the
# desktop's browser.
set(CPACK_DEBIAN_APPLICATION_PACKAGE_RECOMMENDS
    "avahi-daemon, libnss-mdns, qt6-translations-l10n, qt6-wayland, xdg-utils")
include(CPack)
