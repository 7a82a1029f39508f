# The Debian package (cpack -G DEB in a build folder): what `cmake --install` installs, under /usr, with the
# program stripped. Its dependencies are computed from the program's libraries by dpkg-shlibdeps; adb, which
# only the device half needs, is recommended.
set(CPACK_PACKAGE_NAME corvalen)
set(CPACK_PACKAGE_VENDOR Brantwick)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Look into and change SQLite databases, on this disk and in Android apps")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Corvalen shows and edits SQLite databases: database files on the local disk, and the private databases of "
  "debuggable Android applications on a phone or an emulator, reached through adb. It serves AI coding "
  "assistants through a local Model Context Protocol server.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER Brantwick)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS adb)
include(CPack)
