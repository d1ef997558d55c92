# Runs one fuzz target on its committed corpus for a number of runs (-1: no limit) or a time.
#   cmake -DFUZZER=<program> -DCORPUS=<dir> -DSCRATCH=<dir> -DRUNS=<n> -DMAX_SECONDS=<s>
#         -P run_fuzz.cmake
# libFuzzer writes the inputs it finds into the first corpus directory it is given, so a fresh
# scratch directory goes first and the committed corpus second, where it is only read. A crash is
# saved in the scratch directory too, and its path is printed. An input that runs for 30 seconds
# is a hang, and fails the run as a crash would: the time limit of the whole run does not end one.
foreach(var FUZZER CORPUS SCRATCH RUNS MAX_SECONDS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run_fuzz.cmake: ${var} is not set")
  endif()
endforeach()
if(NOT IS_DIRECTORY "${CORPUS}")
  message(FATAL_ERROR "run_fuzz.cmake: no corpus at ${CORPUS}")
endif()

# The targets link the fake clock only, but they are still kronlog code: they run without the
# right to set the clock all the same.
find_program(SETPRIV setpriv)
if(NOT SETPRIV)
  message(FATAL_ERROR "run_fuzz.cmake: setpriv (util-linux) is needed to drop CAP_SYS_TIME")
endif()

file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}/new")

execute_process(
  COMMAND "${SETPRIV}" --bounding-set=-sys_time --inh-caps=-sys_time
          "${FUZZER}" -runs=${RUNS} -max_total_time=${MAX_SECONDS} -seed=1 -timeout=30
          -artifact_prefix=${SCRATCH}/ "${SCRATCH}/new" "${CORPUS}"
  INPUT_FILE /dev/null
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${status}); the input is saved in ${SCRATCH}")
endif()
