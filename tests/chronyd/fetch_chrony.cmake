# Takes chrony's Debian package and unpacks it into the build tree, never installing it: the
# package would start a daemon that steers this machine's clock.
#   cmake -DDEST=<dir> -DSTAMP=<file> [-DPACKAGE=<name> -DBINARY=<path>] -P fetch_chrony.cmake
# Leaves DEST/root/usr/sbin/chronyd, or DEST/unavailable.txt saying why there is none; either way
# it succeeds, so that a machine without the Debian archive still builds, and the tests that need
# chronyd skip with that reason. Another package whose daemon must not run as installed is taken
# the same way with PACKAGE, BINARY naming the program it must hold.
if(NOT DEFINED PACKAGE)
  set(PACKAGE chrony)
  set(BINARY usr/sbin/chronyd)
endif()
foreach(var DEST STAMP BINARY)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "fetch_chrony.cmake: ${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE "${DEST}")
file(MAKE_DIRECTORY "${DEST}/download")

function(unavailable why)
  file(WRITE "${DEST}/unavailable.txt" "${why}\n")
  message(STATUS "${BINARY} of ${PACKAGE} for the tests is unavailable: ${why}")
  file(TOUCH "${STAMP}")
endfunction()

find_program(APT_GET apt-get)
find_program(DPKG dpkg)
if(NOT APT_GET OR NOT DPKG)
  unavailable("apt-get and dpkg are needed to take the package ${PACKAGE}")
  return()
endif()

execute_process(
  COMMAND "${APT_GET}" download ${PACKAGE}
  WORKING_DIRECTORY "${DEST}/download"
  RESULT_VARIABLE status
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output
  TIMEOUT 180)
file(GLOB packages "${DEST}/download/${PACKAGE}_*.deb")
if(NOT status EQUAL 0 OR NOT packages)
  string(STRIP "${output}" output)
  unavailable("apt-get download ${PACKAGE} failed (${status}): ${output}")
  return()
endif()
list(GET packages 0 package)

execute_process(
  COMMAND "${DPKG}" -x "${package}" "${DEST}/root"
  RESULT_VARIABLE status
  ERROR_VARIABLE output)
if(NOT status EQUAL 0 OR NOT EXISTS "${DEST}/root/${BINARY}")
  unavailable("dpkg -x ${package} failed (${status}): ${output}")
  return()
endif()
message(STATUS "${PACKAGE} for the tests: ${DEST}/root/${BINARY}")
file(TOUCH "${STAMP}")
