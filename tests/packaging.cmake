# Tests of what is installed and packaged, and of tables shared with other
# dBase III software. Each test exits 77, a skip, where a tool it needs is
# missing; DBTOOLS_PROGRAMS names the programs that are built.
set(DBTOOLS_TEST_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR})
set(DBTOOLS_TEST_BIN ${CMAKE_BINARY_DIR}/bin)

# The texts of bad patterns are dbregex's own once it has its dialect.
set(DBTOOLS_MAN_TEST_DIALECT)
if(TARGET rxdialect)
  set(DBTOOLS_MAN_TEST_DIALECT dialect)
endif()
add_test(NAME man_pages
  COMMAND sh ${DBTOOLS_TEST_SCRIPTS}/man_test.sh ${PROJECT_SOURCE_DIR}/man ${DBTOOLS_TEST_BIN}
          ${DBTOOLS_MAN_TEST_DIALECT})
add_test(NAME install_prefix
  COMMAND bash ${DBTOOLS_TEST_SCRIPTS}/install_test.sh ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR}
          ${PROJECT_SOURCE_DIR}/examples ${DBTOOLS_PROGRAMS})
add_test(NAME deb_package
  COMMAND bash ${DBTOOLS_TEST_SCRIPTS}/deb_test.sh ${CMAKE_CPACK_COMMAND} ${CMAKE_BINARY_DIR}
          ${PROJECT_VERSION} ${DBTOOLS_PROGRAMS})
add_test(NAME deb_lintian
  COMMAND bash ${DBTOOLS_TEST_SCRIPTS}/lintian_test.sh ${CMAKE_CPACK_COMMAND} ${CMAKE_BINARY_DIR})

# Every example of README.md and the man pages, run on a terminal of its own.
add_executable(on_terminal support/on_terminal.cpp)
target_link_libraries(on_terminal PRIVATE util)
add_test(NAME documented_examples
  COMMAND bash ${DBTOOLS_TEST_SCRIPTS}/examples_test.sh $<TARGET_FILE:on_terminal> ${DBTOOLS_TEST_BIN}
          ${PROJECT_SOURCE_DIR} $<TARGET_FILE:make_examples>)

# The peers: python3-dbf and dbfread under the system's own python, and
# shapelib's command-line tools.
foreach(group read search rewrite foxpro clipper)
  add_test(NAME interop_python_dbf_${group}
    COMMAND sh -c "[ -x /usr/bin/python3 ] || { echo 'no /usr/bin/python3'; exit 77; }; exec /usr/bin/python3 \"$@\""
            sh ${DBTOOLS_TEST_SCRIPTS}/interop/dbf_peer.py ${group} ${DBTOOLS_TEST_BIN})
  list(APPEND DBTOOLS_PEER_TESTS interop_python_dbf_${group})
endforeach()
add_test(NAME interop_shapelib
  COMMAND bash ${DBTOOLS_TEST_SCRIPTS}/interop/shapelib_peer.sh ${DBTOOLS_TEST_BIN})

set_tests_properties(man_pages install_prefix deb_package deb_lintian documented_examples
  interop_shapelib ${DBTOOLS_PEER_TESTS}
  PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
