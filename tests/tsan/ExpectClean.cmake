# Runs PROGRAM with ARG and passes only if it ends cleanly, ThreadSanitizer
# silent and the slot having read what the thread wrote: a hand-over Qt
# orders must not be reported as a race.
#   cmake -DPROGRAM=... -DARG=... -P ExpectClean.cmake
execute_process(COMMAND "${PROGRAM}" "${ARG}"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 200)
message("${out}${err}")
if(err MATCHES "ThreadSanitizer")
  message(FATAL_ERROR "ThreadSanitizer reported a hand-over that Qt orders (status ${status})")
endif()
if(NOT status EQUAL 0 OR NOT out MATCHES "slot read 1")
  message(FATAL_ERROR "the slot did not read the thread's write (status ${status})")
endif()
