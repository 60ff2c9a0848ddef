# Installation (programs, man pages, bash completion) and the Debian package.
include(GNUInstallDirs)

set(DBTOOLS_ALL_PROGRAMS dbregex dbfind dbzap dbpack dbtally dbstruct)
set(DBTOOLS_INSTALLED_PROGRAMS)
foreach(prog IN LISTS DBTOOLS_ALL_PROGRAMS)
  if(TARGET ${prog})
    list(APPEND DBTOOLS_INSTALLED_PROGRAMS ${prog})
  endif()
endforeach()
install(TARGETS ${DBTOOLS_INSTALLED_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Man pages, gzipped at build time; -n keeps name and time out of the
# archive so that the result depends on the page alone.
find_program(GZIP_EXECUTABLE gzip REQUIRED)
set(DBTOOLS_MAN_DIR ${PROJECT_BINARY_DIR}/man)
set(DBTOOLS_MAN_PAGES)
foreach(prog IN LISTS DBTOOLS_ALL_PROGRAMS)
  set(page ${PROJECT_SOURCE_DIR}/man/${prog}.1)
  set(packed ${DBTOOLS_MAN_DIR}/${prog}.1.gz)
  add_custom_command(OUTPUT ${packed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${DBTOOLS_MAN_DIR}
    COMMAND ${GZIP_EXECUTABLE} -9 -n -c ${page} > ${packed}
    DEPENDS ${page}
    COMMENT "Compressing man page ${prog}.1"
    VERBATIM)
  list(APPEND DBTOOLS_MAN_PAGES ${packed})
endforeach()
add_custom_target(manpages ALL DEPENDS ${DBTOOLS_MAN_PAGES})
install(FILES ${DBTOOLS_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# One completion script serves all six programs; bash-completion loads it
# by the name of the command being completed.
foreach(prog IN LISTS DBTOOLS_ALL_PROGRAMS)
  install(FILES ${PROJECT_SOURCE_DIR}/completion/dbtools
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
    RENAME ${prog})
endforeach()

# The documents: NEWS as the changelog, and the licence. A Debian package
# carries the licence in its machine-readable copyright file and NEWS once
# more as a Debian changelog; a plain install carries LICENSE as it is.
set(DBTOOLS_DOC_DIR ${PROJECT_BINARY_DIR}/doc)
set(DBTOOLS_MAINTAINER "dbtools authors <dbtools@example.org>" CACHE STRING
  "Maintainer named in the Debian package")
include(${CMAKE_CURRENT_LIST_DIR}/DebianDocs.cmake)
dbtools_debian_changelog(${PROJECT_SOURCE_DIR}/NEWS ${DBTOOLS_DOC_DIR}/changelog.Debian)
dbtools_debian_copyright(${PROJECT_SOURCE_DIR}/LICENSE ${DBTOOLS_DOC_DIR}/copyright)
add_custom_command(OUTPUT ${DBTOOLS_DOC_DIR}/changelog.gz
  COMMAND ${GZIP_EXECUTABLE} -9 -n -c ${PROJECT_SOURCE_DIR}/NEWS > ${DBTOOLS_DOC_DIR}/changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/NEWS
  COMMENT "Compressing NEWS as changelog.gz"
  VERBATIM)
add_custom_command(OUTPUT ${DBTOOLS_DOC_DIR}/changelog.Debian.gz
  COMMAND ${GZIP_EXECUTABLE} -9 -n -c ${DBTOOLS_DOC_DIR}/changelog.Debian > ${DBTOOLS_DOC_DIR}/changelog.Debian.gz
  DEPENDS ${DBTOOLS_DOC_DIR}/changelog.Debian
  COMMENT "Compressing changelog.Debian"
  VERBATIM)
set(DBTOOLS_PACKED_DOCS ${DBTOOLS_DOC_DIR}/changelog.gz ${DBTOOLS_DOC_DIR}/changelog.Debian.gz)
add_custom_target(docs ALL DEPENDS ${DBTOOLS_PACKED_DOCS})
install(FILES ${DBTOOLS_DOC_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT licence)
install(FILES ${DBTOOLS_DOC_DIR}/copyright ${DBTOOLS_DOC_DIR}/changelog.Debian.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
# The package: everything but LICENSE, and the Debian documents.
set(CPACK_INSTALL_CMAKE_PROJECTS
  "${PROJECT_BINARY_DIR};${PROJECT_NAME};Unspecified;/"
  "${PROJECT_BINARY_DIR};${PROJECT_NAME};debian;/")
set(CPACK_PACKAGE_NAME dbtools)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${DBTOOLS_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line tools for dBase III table files")
# The extended description, one line of the package's control file each.
set(CPACK_PACKAGE_DESCRIPTION [[Six small programs that work directly on dBase III tables (.dbf files),
without a database engine: dbregex and dbfind search the records with a
regular expression or a plain string, dbzap empties tables, dbpack removes
the records marked deleted, dbtally counts records and dbstruct lists the
fields. They are meant for scripts: results go to standard output,
messages to standard error, and the exit status tells what happened.]])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS bash-completion)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
include(CPack)
