# Installing qrn, included at the end of the top-level CMakeLists.txt:
#  - `cmake --install <build> [--prefix P]` installs bin/qrn, its completion
#    scripts where bash-completion, zsh and fish look for them, and its manual
#    pages; qrn-sandbox, a development tool, only with `--component sandbox`;
#  - `cpack -G DEB` in the build folder makes the Debian package of the same.
# Scripts and pages are made at build time by running the program itself
# (cmake/generate.cmake), so they follow the command tree.
include(GNUInstallDirs)

add_executable(manpages tools/manpages/main.cpp)
target_link_libraries(manpages PRIVATE qrnmanpages qrncore ${QRN_YAML})

find_program(QRN_GZIP gzip)
set(QRN_DOCS ${CMAKE_CURRENT_BINARY_DIR}/docs)
set(QRN_GENERATE_SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/cmake/generate.cmake)
add_custom_command(
  OUTPUT ${QRN_DOCS}.stamp
  COMMAND ${CMAKE_COMMAND} -DQRN=$<TARGET_FILE:qrn> -DMANPAGES=$<TARGET_FILE:manpages> -DOUT=${QRN_DOCS}
          -DGZIP=${QRN_GZIP} -P ${QRN_GENERATE_SCRIPT}
  COMMAND ${CMAKE_COMMAND} -E touch ${QRN_DOCS}.stamp
  DEPENDS qrn manpages ${QRN_GENERATE_SCRIPT}
  COMMENT "Making the shell completion scripts and manual pages"
  VERBATIM)
add_custom_target(docs ALL DEPENDS ${QRN_DOCS}.stamp)

install(TARGETS qrn RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT qrn)
install(FILES ${QRN_DOCS}/bash/qrn DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT qrn)
install(FILES ${QRN_DOCS}/zsh/_qrn DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions COMPONENT qrn)
install(FILES ${QRN_DOCS}/fish/qrn.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d COMPONENT qrn)
if(QRN_GZIP)
  install(DIRECTORY ${QRN_DOCS}/man1gz/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT qrn)
else()
  install(DIRECTORY ${QRN_DOCS}/man1/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT qrn)
endif()
# The package's copyright file (machine-readable, with the licences of what
# the program links) and its changelog, gzipped as Debian ships the changelog
# of a native package; the date follows SOURCE_DATE_EPOCH when it is set.
# The maintainer signs the changelog too, so it is known before the changelog
# is made.
set(QRN_PACKAGE_MAINTAINER "Quarnel Data Platform CLI team <qrn@quarnel.invalid>"
    CACHE STRING "Maintainer field of the Debian package")
string(TIMESTAMP QRN_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog @ONLY)
set(QRN_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/qrn)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian/copyright DESTINATION ${QRN_DOC_DIR} COMPONENT qrn)
if(QRN_GZIP)
  set(QRN_CHANGELOG_GZ ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz)
  add_custom_command(
    OUTPUT ${QRN_CHANGELOG_GZ}
    COMMAND ${QRN_GZIP} -9nkf ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog
    COMMENT "Compressing the package's changelog"
    VERBATIM)
  add_custom_target(changelog ALL DEPENDS ${QRN_CHANGELOG_GZ})
  install(FILES ${QRN_CHANGELOG_GZ} DESTINATION ${QRN_DOC_DIR} COMPONENT qrn)
else()
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog DESTINATION ${QRN_DOC_DIR} COMPONENT qrn)
endif()
if(TARGET qrn-sandbox)
  install(TARGETS qrn-sandbox RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT sandbox EXCLUDE_FROM_ALL)
endif()

# The Debian package (cpack -G DEB in the build folder).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qrn)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${QRN_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QRN_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line client of the Quarnel Data Platform")
# Lines of the extended description, as Debian wants them: short.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "qrn drives the Quarnel Data Platform from a console: log in to a platform"
  "instance, keep named connection profiles, and call the platform's REST"
  "services for administration, dashboards, probes, data locations, job"
  "executions, data notifications, workflows, harvesting and logs. JSON"
  "answers are printed as YAML or JSON."
  ""
  "The package holds the program, its manual pages and its completion for"
  "bash, zsh and fish.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the program links (the C library) are found by dpkg-shlibdeps;
# libcurl is loaded at run time (libcurl.so.4, the OpenSSL build, with the
# options of 7.85), so it is declared here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.85.0)")
# Certificates of the platform are verified against the system's store.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};qrn;/")
include(CPack)

# Tests of the pages and of the installed tree (run by ctest).
if(TARGET e2e_tests)
  find_package(yaml-cpp REQUIRED)
  target_link_libraries(e2e_tests PRIVATE yaml-cpp)
  target_compile_definitions(e2e_tests PRIVATE
    QRN_CMAKE_COMMAND="${CMAKE_COMMAND}"
    QRN_BUILD_DIR="${CMAKE_BINARY_DIR}"
    QRN_MANPAGES_BIN="$<TARGET_FILE:manpages>"
    QRN_GENERATE_SCRIPT="${QRN_GENERATE_SCRIPT}")
  add_dependencies(e2e_tests manpages docs)
endif()
