# Makes what is installed beside the program, from a built qrn: its shell
# completion scripts ("qrn completion <shell>") and its manual pages (the
# manpages tool), in OUT:
#   bash/qrn  zsh/_qrn  fish/qrn.fish  man1/*.1  man1gz/*.1.gz (when GZIP is given)
# Every program runs with HOME in a fresh empty folder: the builder's
# profiles and base URL must not reach the pages, and a run of qrn must not
# clean up the builder's own crash reports.
# Usage: cmake -DQRN=<qrn> -DMANPAGES=<manpages> -DOUT=<folder> [-DGZIP=<gzip>] -P generate.cmake
foreach(var QRN MANPAGES OUT)
  if(NOT ${var})
    message(FATAL_ERROR "generate.cmake: ${var} is not set")
  endif()
endforeach()

set(home "${OUT}.home")
file(REMOVE_RECURSE "${OUT}" "${home}")
file(MAKE_DIRECTORY "${OUT}/bash" "${OUT}/zsh" "${OUT}/fish" "${home}")
set(ENV{HOME} "${home}")
# Nothing of the builder's session either.
foreach(var XDG_CONFIG_HOME QRN_USERNAME QRN_PASSWORD QRN_API_KEY)
  unset(ENV{${var}})
endforeach()

function(run)
  cmake_parse_arguments(RUN "" "OUTPUT" "COMMAND" ${ARGN})
  if(RUN_OUTPUT)
    execute_process(COMMAND ${RUN_COMMAND} OUTPUT_FILE "${RUN_OUTPUT}" RESULT_VARIABLE status)
  else()
    execute_process(COMMAND ${RUN_COMMAND} RESULT_VARIABLE status)
  endif()
  if(NOT status EQUAL 0)
    list(JOIN RUN_COMMAND " " line)
    message(FATAL_ERROR "${line}: ${status}")
  endif()
endfunction()

run(COMMAND "${QRN}" completion bash OUTPUT "${OUT}/bash/qrn")
run(COMMAND "${QRN}" completion zsh OUTPUT "${OUT}/zsh/_qrn")
run(COMMAND "${QRN}" completion fish OUTPUT "${OUT}/fish/qrn.fish")
run(COMMAND "${MANPAGES}" "${OUT}/man1")

if(GZIP)
  file(MAKE_DIRECTORY "${OUT}/man1gz")
  file(GLOB pages RELATIVE "${OUT}/man1" "${OUT}/man1/*.1")
  foreach(page ${pages})
    # -n: no name or time stamp inside, so the package is reproducible.
    run(COMMAND "${GZIP}" -9nc "${OUT}/man1/${page}" OUTPUT "${OUT}/man1gz/${page}.gz")
  endforeach()
endif()

file(REMOVE_RECURSE "${home}")
