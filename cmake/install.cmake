# Installing and packaging: the programs in bin, the manual pages in
# share/man, the example board and settings in share/doc/vexul/examples, and
# a Debian package of all of it made by CPack.
include(GNUInstallDirs)

install(TARGETS vexul ${VEXUL_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages: docs/man/<name>.<section>.scd, made into roff by scdoc and
# compressed as Debian installs them. Without scdoc a developer's build goes
# on without them (the package and scripts/install-deps.sh have it);
# VEXUL_MAN_PAGES tells the tests which it was.
find_program(SCDOC scdoc)
find_program(GZIP gzip REQUIRED)
if(SCDOC)
  set(VEXUL_MAN_PAGES ON)
else()
  set(VEXUL_MAN_PAGES OFF)
  message(STATUS "scdoc not found: the manual pages are not built or installed, and their tests skip")
endif()
file(GLOB VEXUL_MAN_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/docs/man/*.scd)
set(VEXUL_MAN_ROFF)
foreach(src ${VEXUL_MAN_SOURCES})
  if(NOT VEXUL_MAN_PAGES)
    break()
  endif()
  get_filename_component(page ${src} NAME_WLE)   # vexul.1, vexul.cfg.5
  string(REGEX MATCH "[0-9]$" section ${page})
  set(roff ${CMAKE_CURRENT_BINARY_DIR}/man/${page})
  add_custom_command(OUTPUT ${roff} ${roff}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
    COMMAND sh -c "'${SCDOC}' < '${src}' > '${roff}' && '${GZIP}' -9n < '${roff}' > '${roff}.gz'"
    DEPENDS ${src} VERBATIM)
  list(APPEND VEXUL_MAN_ROFF ${roff})
  install(FILES ${roff}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
if(VEXUL_MAN_PAGES)
  add_custom_target(vexul_man ALL DEPENDS ${VEXUL_MAN_ROFF})
endif()

set(VEXUL_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/vexul)
install(FILES examples/board.drl examples/vexul.cfg examples/vexul.travel DESTINATION ${VEXUL_DOC_DIR}/examples)
file(GLOB VEXUL_EXAMPLE_DRILLS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/examples/*.drl)
list(REMOVE_ITEM VEXUL_EXAMPLE_DRILLS ${CMAKE_CURRENT_SOURCE_DIR}/examples/board.drl)
install(FILES ${VEXUL_EXAMPLE_DRILLS} DESTINATION ${VEXUL_DOC_DIR}/examples)
install(FILES packaging/copyright DESTINATION ${VEXUL_DOC_DIR})
# The bridge board's firmware image to flash with avrdude. The ELF stays in
# the build: an AVR binary in the package is refused by lintian.
if(VEXUL_AVR_GCC)
  install(FILES ${VEXUL_FIRMWARE_DIR}/vexul-bridge.hex DESTINATION ${CMAKE_INSTALL_DATADIR}/vexul/firmware)
endif()
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
  COMMAND sh -c "'${GZIP}' -9n < '${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog' > '${CMAKE_CURRENT_BINARY_DIR}/changelog.gz'"
  DEPENDS packaging/changelog VERBATIM)
add_custom_target(vexul_changelog ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz DESTINATION ${VEXUL_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vexul)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "vexul maintainers <maintainers@users.noreply.c-seed-b8757058.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "controller of a three-axis PCB boring machine")
set(CPACK_PACKAGE_DESCRIPTION
"vexul drives a small machine that bores the holes of a printed-circuit
board through a PC parallel port (the Linux ppdev driver): three stepper
motors, home switches and a plunge-end sensor. It homes the machine, bores a
hole file hole by hole, re-homes an axis when its rounding error adds up and
keeps a resume file so a job cut short can go on. Without a machine it drives
a simulated one. Companion programs turn Excellon drill files from CAD tools
into hole files in the shortest drill path, draw pictures of a job, check
that a PC keeps the motors' time, and check a newly connected machine's
switches, sensor and motors by hand.")
include(CPack)
