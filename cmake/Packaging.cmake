# cmake/Packaging.cmake: what `cmake --install` puts where, and the packages CPack makes.
#
# The top-level CMakeLists.txt includes this file after every program folder, so the
# program targets exist here.
#
#   cmake --install build/native --prefix DIR     the kit layout below, under DIR
#   cpack --config build/native/CPackConfig.cmake -B DIR
#       DIR/sasburn_<version>_<arch>.deb            sasburn, updater, sasburn-capture
#       DIR/sasburn-rehearsal_<version>_<arch>.deb  fmxsim, fwimage, bootimage
#       DIR/sasburn-<version>-linux-<arch>.tar.gz   one folder with the kit layout
# <arch> is i386 in the 32-bit build (cmake/i386.cmake), amd64 otherwise.
#
# Kit layout (the .tar.gz and `cmake --install`; install component "kit"):
#   bin/sasburn, bin/updater      side by side: updater runs ./sasburn from its working
#                                 directory, so the two always travel together
#   bin/sasburn-capture           records a server's controllers as a scenario (a twin)
#   tools/fmxsim, tools/fwimage,  the emulator and the image builders, for rehearsals and
#   tools/bootimage               tests only; nothing in bin/ needs them
#   share/man/man8/sasburn.8, share/man/man8/updater.8, share/man/man8/sasburn-capture.8,
#   share/man/man1/fmxsim.1
#   share/doc/sasburn/README.md, updater.md, fmxsim.md (sim/README.md: scenarios)
# man finds the pages without MANPATH when bin/ is on PATH (share/man beside bin/).
#
# Debian layout (the two .deb; components "sasburn" and "rehearsal", which a plain
# `cmake --install` leaves out):
#   sasburn            /opt/sasburn/bin/{sasburn,updater,sasburn-capture}
#                      /usr/share/man/man8/{sasburn,updater,sasburn-capture}.8.gz
#                      /usr/share/doc/sasburn/{README.md,updater.md,copyright,changelog.gz}
#                      /etc/logrotate.d/sasburn (a conffile), /var/qxc/
#                      Depends: what the programs link (libc6, libstdc++6, libgcc-s1)
#   sasburn-rehearsal  /opt/sasburn/tools/{fmxsim,fwimage,bootimage}
#                      /usr/share/man/man1/fmxsim.1.gz
#                      /usr/share/doc/sasburn-rehearsal/{fmxsim.md,copyright,changelog.gz}
#                      Depends: sasburn of the same version, umockdev (the preload library
#                      fmxsim runs its command with) and the libraries fmxsim links (GLib,
#                      libumockdev0)
# The programs stay in /opt/sasburn (see packaging/*.lintian-overrides); the manual pages
# are in man's own search path, so `man sasburn` works without PATH or MANPATH.
# Dependencies come from dpkg-shlibdeps (package dpkg-dev); in the 32-bit build it is told
# the host architecture is i386, so that it names the i386 libraries (libstdc++6:i386),
# not the amd64 multilib ones g++-multilib links against (lib32stdc++6).
# packaging/ holds the copyright file (copyright.in: its contact and holder come from
# FMX_PACKAGE_MAINTAINER and FMX_COPYRIGHT_HOLDER), the changelog, the logrotate rule and
# the lintian overrides; tests/release/package_test.sh checks the packages with lintian
# and installs them with apt.

include_guard(GLOBAL)
include(GNUInstallDirs)

# `cmake --install`, cpack and the package test take the programs as they are built; they
# never start a build of their own (build first: cmake --build DIR).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(FMX_INSTALL_TOOLSDIR "tools" CACHE STRING
  "Folder under the install prefix for fmxsim and the image builders")
# Who answers for the packages and who holds the copyright: the Maintainer field of both
# .deb and the copyright file's Upstream-Contact, and its Copyright line. A distribution
# that builds the packages sets them when it configures (docs/development.md).
set(FMX_PACKAGE_MAINTAINER "sasburn maintainers <sasburn-maintainers@norvane.example>" CACHE STRING
  "Maintainer of the .deb packages and contact in their copyright file: Name <address>")
set(FMX_COPYRIGHT_HOLDER "2008-2026 Norvane Corporation" CACHE STRING
  "Copyright line of the packages' copyright file: years and holder")

set(_fmx_pkg ${PROJECT_SOURCE_DIR}/packaging)
set(_fmx_man ${PROJECT_SOURCE_DIR}/man)
set(_fmx_operator_docs ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/updater.md)

# ------------------------------------------------------------------ kit layout
foreach(program sasburn updater sasburn-capture)
  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT kit)
endforeach()
foreach(program fmxsim fwimage bootimage)
  install(TARGETS ${program} RUNTIME DESTINATION ${FMX_INSTALL_TOOLSDIR} COMPONENT kit)
endforeach()
install(FILES ${_fmx_man}/sasburn.8 ${_fmx_man}/updater.8 ${_fmx_man}/sasburn-capture.8
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT kit)
install(FILES ${_fmx_man}/fmxsim.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT kit)
install(FILES ${_fmx_operator_docs} DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT kit)
install(FILES ${PROJECT_SOURCE_DIR}/sim/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
  RENAME fmxsim.md COMPONENT kit)

# ------------------------------------------------------------------ Debian layout
# Paths relative to the root: CPack installs the components with the prefix "/".
# Manual pages and the changelog are compressed with gzip -9n (no name, no time stamp), as
# Debian's tools do, when the build folder is configured; editing them configures anew.
set(_fmx_deb ${PROJECT_BINARY_DIR}/deb)
file(MAKE_DIRECTORY ${_fmx_deb}/sasburn ${_fmx_deb}/empty)
foreach(source ${_fmx_man}/sasburn.8 ${_fmx_man}/updater.8 ${_fmx_man}/sasburn-capture.8
               ${_fmx_man}/fmxsim.1 ${_fmx_pkg}/changelog)
  get_filename_component(name ${source} NAME)
  execute_process(COMMAND gzip -9nc ${source} OUTPUT_FILE ${_fmx_deb}/${name}.gz
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${source} failed")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
endforeach()
configure_file(${_fmx_pkg}/copyright.in ${_fmx_deb}/copyright @ONLY)
# dpkg keeps an operator's edits of a conffile over an upgrade.
file(WRITE ${_fmx_deb}/sasburn/conffiles "/etc/logrotate.d/sasburn\n")

foreach(program sasburn updater sasburn-capture)
  install(TARGETS ${program} RUNTIME DESTINATION opt/sasburn/bin COMPONENT sasburn
    EXCLUDE_FROM_ALL)
endforeach()
install(FILES ${_fmx_deb}/sasburn.8.gz ${_fmx_deb}/updater.8.gz ${_fmx_deb}/sasburn-capture.8.gz
  DESTINATION usr/share/man/man8
  COMPONENT sasburn EXCLUDE_FROM_ALL)
install(FILES ${_fmx_operator_docs} ${_fmx_deb}/copyright ${_fmx_deb}/changelog.gz
  DESTINATION usr/share/doc/sasburn COMPONENT sasburn EXCLUDE_FROM_ALL)
install(FILES ${_fmx_pkg}/sasburn.logrotate DESTINATION etc/logrotate.d RENAME sasburn
  COMPONENT sasburn EXCLUDE_FROM_ALL)
install(FILES ${_fmx_pkg}/sasburn.lintian-overrides DESTINATION usr/share/lintian/overrides
  RENAME sasburn COMPONENT sasburn EXCLUDE_FROM_ALL)
# updater writes its log there; dpkg removes the folder with the package when it is empty.
install(DIRECTORY ${_fmx_deb}/empty/ DESTINATION var/qxc COMPONENT sasburn EXCLUDE_FROM_ALL)

foreach(program fmxsim fwimage bootimage)
  install(TARGETS ${program} RUNTIME DESTINATION opt/sasburn/tools COMPONENT rehearsal
    EXCLUDE_FROM_ALL)
endforeach()
install(FILES ${_fmx_deb}/fmxsim.1.gz DESTINATION usr/share/man/man1
  COMPONENT rehearsal EXCLUDE_FROM_ALL)
install(FILES ${_fmx_deb}/copyright ${_fmx_deb}/changelog.gz
  DESTINATION usr/share/doc/sasburn-rehearsal COMPONENT rehearsal EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/sim/README.md DESTINATION usr/share/doc/sasburn-rehearsal
  RENAME fmxsim.md COMPONENT rehearsal EXCLUDE_FROM_ALL)
install(FILES ${_fmx_pkg}/sasburn-rehearsal.lintian-overrides
  DESTINATION usr/share/lintian/overrides RENAME sasburn-rehearsal
  COMPONENT rehearsal EXCLUDE_FROM_ALL)

# ------------------------------------------------------------------------- CPack
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(FMX_PACKAGE_ARCH i386)
else()
  set(FMX_PACKAGE_ARCH amd64)
endif()

set(CPACK_PACKAGE_NAME sasburn)
set(CPACK_PACKAGE_VENDOR "Norvane")
set(CPACK_PACKAGE_CONTACT "${FMX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_FILE_NAME "sasburn-${PROJECT_VERSION}-linux-${FMX_PACKAGE_ARCH}")
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)   # the .tar.gz: one archive of the "kit" component

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)   # <package>_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${FMX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SOURCE sasburn)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${FMX_PACKAGE_ARCH})
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_SASBURN_PACKAGE_NAME sasburn)
set(CPACK_DEBIAN_SASBURN_DESCRIPTION
  "firmware update tools for SAS-2 RAID and HBA controllers
sasburn lists SAS-2 RAID and HBA controllers and flashes their firmware
and boot images. updater brings every configured controller of a server to
the firmware named in firmware.cfg and reports the outcome in its exit
status, for a deployment framework. sasburn-capture records a server's
controllers, read-only, as a scenario on which an update can be rehearsed.
.
The programs are in /opt/sasburn/bin: updater runs ./sasburn from its
working directory. The rehearsal tools are in sasburn-rehearsal.")
set(CPACK_DEBIAN_SASBURN_PACKAGE_CONTROL_EXTRA ${_fmx_deb}/sasburn/conffiles)

set(CPACK_DEBIAN_REHEARSAL_PACKAGE_NAME sasburn-rehearsal)
set(CPACK_DEBIAN_REHEARSAL_PACKAGE_DEPENDS "sasburn (= ${PROJECT_VERSION}), umockdev")
set(CPACK_DEBIAN_REHEARSAL_DESCRIPTION
  "rehearse SAS-2 controller firmware updates on emulated controllers
fmxsim emulates the driver of SAS-2 RAID and HBA controllers and the
controllers behind it, so that sasburn and updater can be run and an update
rehearsed on a workstation, without the hardware. fwimage and bootimage make
firmware and boot image files for the emulated controllers.
.
The tools are in /opt/sasburn/tools; they are not needed on a server.")

# The .deb install under the root, the archive holds one folder with the kit layout.
# dpkg-shlibdeps reads the host architecture from DEB_HOST_ARCH.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE}
  "# Written by cmake/Packaging.cmake; CPack reads it once per generator.\n"
  "if(CPACK_GENERATOR STREQUAL \"DEB\")\n"
  "  set(CPACK_COMPONENTS_ALL sasburn rehearsal)\n"
  "  set(CPACK_PACKAGING_INSTALL_PREFIX \"/\")\n"
  "  set(ENV{DEB_HOST_ARCH} \"${FMX_PACKAGE_ARCH}\")\n"
  "else()\n"
  "  set(CPACK_COMPONENTS_ALL kit)\n"
  "  set(CPACK_PACKAGING_INSTALL_PREFIX \"/\")\n"
  "endif()\n")

include(CPack)

# ------------------------------------------------------------------------- Ansible collection
# The fleet role, its modules, playbook and report tool as the Ansible collection
# sasburn.fleet, a release file beside the packages:
#   cmake --build build/native --target fleet-collection
#       build/native/sasburn-fleet-<version>.tar.gz   (ansible-galaxy collection install FILE)
# Its version is the project's: configuring stops when galaxy.yml says another.
set(_fmx_collection ${PROJECT_SOURCE_DIR}/deploy/ansible/collections/ansible_collections/sasburn/fleet)
file(STRINGS ${_fmx_collection}/galaxy.yml _fmx_galaxy_version REGEX "^version: ")
string(REGEX REPLACE "^version: *" "" _fmx_galaxy_version "${_fmx_galaxy_version}")
if(NOT _fmx_galaxy_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "${_fmx_collection}/galaxy.yml says version "
                      "\"${_fmx_galaxy_version}\"; the project is ${PROJECT_VERSION}")
endif()
find_program(FMX_ANSIBLE_GALAXY ansible-galaxy)
if(FMX_ANSIBLE_GALAXY)
  add_custom_target(fleet-collection
    COMMAND ${FMX_ANSIBLE_GALAXY} collection build --force --output-path ${PROJECT_BINARY_DIR}
            ${_fmx_collection}
    COMMENT "ansible-galaxy collection build: sasburn-fleet-${PROJECT_VERSION}.tar.gz"
    VERBATIM)
endif()
unset(_fmx_galaxy_version)
