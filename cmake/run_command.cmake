# krv_run(WHO COMMAND...) for the build's cmake -P scripts: runs COMMAND and
# stops the script with WHO, the command and its output when it fails.
function(krv_run who)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${who}: '${command}' failed (${result}): ${output}")
  endif()
endfunction()
