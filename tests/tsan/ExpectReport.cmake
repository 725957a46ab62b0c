# Runs PROGRAM with ARG and passes only if ThreadSanitizer reported a data
# race with FRAME on one side: a run that ends cleanly means the
# suppressions (or the build) hide races in our own slots.
#   cmake -DPROGRAM=... -DARG=... -DFRAME=... -P ExpectReport.cmake
execute_process(COMMAND "${PROGRAM}" "${ARG}"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 200)
message("${out}${err}")
if(err MATCHES "the slot never ran")
  message(FATAL_ERROR "the slot never ran")
endif()
if(NOT err MATCHES "WARNING: ThreadSanitizer: data race")
  message(FATAL_ERROR "no data race reported (status ${status}); a suppression, an option or the model of Qt's hand-overs hides races in our own slots")
endif()
if(NOT err MATCHES "${FRAME}")
  message(FATAL_ERROR "a data race was reported, but not the one in ${FRAME}")
endif()
message("reported as it should be (status ${status})")
