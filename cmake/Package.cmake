# The Debian package: `cpack -G DEB` (scripts/package) from a tree configured for the prefix /usr.
# Its Depends are computed from the binaries by dpkg-shlibdeps.
set(KM_PACKAGE_MAINTAINER "kmsearch maintainers <kmsearch@kelmot.example>")
string(TIMESTAMP KM_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)

# Native package documents: the copyright file and a compressed changelog.
set(km_doc ${CMAKE_BINARY_DIR}/package-doc)
configure_file(resources/debian/changelog.in ${km_doc}/changelog @ONLY)
execute_process(COMMAND gzip -9nf ${km_doc}/changelog RESULT_VARIABLE km_gzip)
if(NOT km_gzip EQUAL 0)
  message(FATAL_ERROR "gzip of the package changelog failed")
endif()
install(FILES resources/debian/copyright ${km_doc}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kmsearch)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kmsearch)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${KM_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "finds printers and scanners and offers their OCR software")
set(CPACK_PACKAGE_DESCRIPTION
  "A desktop application that finds the owner's printers and scanners on the local\n\
network (DNS-SD) and on USB (IEEE 1284 device IDs) and offers the download of\n\
the OCR package editions that go with them; the device-access library\n\
libkmdevice (SNMPv1, DNS-SD, USB, PJL and interface helpers) and the\n\
command-line tool kmdev.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# Network discovery needs the mDNS daemon, and .local host names the name-service module.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "avahi-daemon, libnss-mdns, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Opened at run time rather than linked, so dpkg-shlibdeps does not see them: GIO (GDBus, in
# libglib2.0-0) and the DNS-SD compatibility library.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libglib2.0-0 (>= 2.26), libavahi-compat-libdnssd1 (>= 0.6.16)")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/resources/debian/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
