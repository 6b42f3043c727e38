# Read by ctest after the tests gtest_discover_tests found (as slow_labels.cmake):
# the end-to-end tests that cannot run against qrn.exe under Wine get the
# label "posix-only", with the reason in the group they are listed under;
# scripts/test-windows.sh leaves them out and counts them. Patterns are
# regular expressions over the test name.
set(QRN_POSIX_ONLY_PTY
  "^Terminal\\." "InATerminal" "OnATerminal" "AtTheTerminal" "ToTheTerminal" "^ShellCompletion\\."
  "^DmAdmin\\.BashCompletesServerNames$" "^Faults\\.CtrlCInATerminal")
set(QRN_POSIX_ONLY_SIGNALS
  "CtrlC" "StopSignal" "AnInterrupt" "^Faults\\.Interrupt" "^Sigpipe\\." "^Soak\\.KillDuringSaves")
set(QRN_POSIX_ONLY_MODES
  "^Secrets\\.TokensAndNewKeysGoIntoOwnerOnlyFiles$" "^Shell\\.ResultsThatCannotBeWrittenAreAFailure$"
  "^Shell\\.CrashReportWhenTheStateFolderCannotBeMade$" "^ApiCommand\\.AnEndpointKeepsTheGuardsOfItsCommand$"
  "^TokenCache\\.AStateFolderThatCannotBeWritten$")
# POSIX symbolic links, and messages that name the state folder in its Linux
# form (qrn.exe names it as Windows does, Z:\tmp\...).
set(QRN_POSIX_ONLY_PATHS
  "^Output\\.ASuccessReplacesTheFileThroughItsLinks$" "^Output\\.QrnsOwnFilesAreRefusedBeforeAnythingIsSent$")
# Behaviour still to be mended on Windows: label windows-todo.
set(QRN_WINDOWS_TODO
  "^Soak\\.TwoHundredRunsAtOnceHandTheRefreshTokenOn$" "^Api\\.AnUnreadableBodyIsNamedWithItsCause$"
  "^Api\\.TlsWithTheSandboxCa$" "^Faults\\.EachEndsTheCommandAndKeepsTheFiles$"
  "^Http2\\.LoginRefreshListUploadAndDownloadGoOverHttp2$" "^Profiles\\.InvalidFileStopsBeforeAnyCommand$"
  "^Secrets\\.ConnectionsProbeAPeerThatFallsSilent$" "^TokenCache\\.ALiveTokenSavesTheIdentityServerRoundTrips$"
  "^Trust\\.AnOutputThatIsAnInputIsRefusedBeforeItIsEmptied$" "^Trust\\.AFolderIsNotABody$"
  "^Workflows\\.MultipartStartAsItArrived$" "^Workflows\\.AttachmentsThatCannotBeSent$"
  "^Workflows\\.AttachmentFromAPipeGoesChunked$" "^Output\\.EveryFailureLeavesTheFileAsItWas$")
file(GLOB discovered "${CMAKE_CURRENT_LIST_DIR}/e2e_tests*_tests.cmake")
foreach(file IN LISTS discovered)
  file(STRINGS "${file}" lines REGEX "^set_tests_properties\\(\\[=\\[.*LABELS (e2e|slow)\\)$")
  foreach(line IN LISTS lines)
    if(line MATCHES "^set_tests_properties\\(\\[=\\[([^]]*)\\]=\\].*LABELS (e2e|slow)\\)$")
      set(name "${CMAKE_MATCH_1}")
      set(labels e2e)
      if(CMAKE_MATCH_2 STREQUAL "slow")
        set(labels e2e slow)
      endif()
      foreach(pattern IN LISTS QRN_POSIX_ONLY_PTY QRN_POSIX_ONLY_SIGNALS QRN_POSIX_ONLY_MODES QRN_POSIX_ONLY_PATHS)
        if(name MATCHES "${pattern}")
          list(APPEND labels posix-only)
          break()
        endif()
      endforeach()
      foreach(pattern IN LISTS QRN_WINDOWS_TODO)
        if(name MATCHES "${pattern}")
          list(APPEND labels windows-todo)
          break()
        endif()
      endforeach()
      set_tests_properties("${name}" PROPERTIES LABELS "${labels}")
    endif()
  endforeach()
endforeach()
