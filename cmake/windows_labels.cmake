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
  "^TokenCache\\.AStateFolderThatCannotBeWritten$" "^TokenCache\\.ACrashReportThatCannotBeWritten$"
  "^Output\\.AFileInAFolderThatTakesNoNewFileIsWrittenInPlace$")
# The manual pages' examples, run by bash and zsh with the program on their
# PATH as qrn (and --follow ended by SIGINT).
set(QRN_POSIX_ONLY_SHELLS "^ManPages\\.ExamplesRunAgainstTheSandbox$")
# POSIX symbolic links, file names Windows refuses (with '"' or '\\'), and
# messages that name the state folder in its Linux form (qrn.exe names it as
# Windows does, Z:\tmp\...).
set(QRN_POSIX_ONLY_PATHS
  "^Output\\.ASuccessReplacesTheFileThroughItsLinks$" "^Output\\.QrnsOwnFilesAreRefusedBeforeAnythingIsSent$"
  "^Workflows\\.MultipartStartAsItArrived$")
# Tests that expect Linux's own error texts (errno's, OpenSSL's): qrn.exe
# reports the same failures in the texts of Windows and Schannel.
set(QRN_POSIX_ONLY_TEXTS
  "^Api\\.AnUnreadableBodyIsNamedWithItsCause$" "^Faults\\.EachEndsTheCommandAndKeepsTheFiles$"
  "^Output\\.EveryFailureLeavesTheFileAsItWas$" "^Profiles\\.InvalidFileStopsBeforeAnyCommand$"
  "^Workflows\\.AttachmentFromAPipeGoesChunked$" "^Secrets\\.ConnectionsProbeAPeerThatFallsSilent$"
  "^TokenCache\\.ALiveTokenSavesTheIdentityServerRoundTrips$")
# What Wine cannot show (label wine-limit): its Schannel offers no ALPN, so
# no HTTP/2 over TLS; its chain check accepted the sandbox's certificate
# without its CA; the standard input it makes from a Unix descriptor has no
# file information (the same-file rule and the folder check of "< file").
set(QRN_WINE_LIMITS
  "^Http2\\.LoginRefreshListUploadAndDownloadGoOverHttp2$" "^Api\\.TlsWithTheSandboxCa$"
  "^Trust\\.AnOutputThatIsAnInputIsRefusedBeforeItIsEmptied$" "^Trust\\.AFolderIsNotABody$")
# Behaviour still to be mended on Windows: label windows-todo (none now).
set(QRN_WINDOWS_TODO)
# The patterns of each label.
set(QRN_PATTERNS_posix-only ${QRN_POSIX_ONLY_PTY} ${QRN_POSIX_ONLY_SIGNALS} ${QRN_POSIX_ONLY_MODES}
                            ${QRN_POSIX_ONLY_PATHS} ${QRN_POSIX_ONLY_TEXTS} ${QRN_POSIX_ONLY_SHELLS})
set(QRN_PATTERNS_wine-limit ${QRN_WINE_LIMITS})
set(QRN_PATTERNS_windows-todo ${QRN_WINDOWS_TODO})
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
      foreach(label IN ITEMS posix-only wine-limit windows-todo)
        foreach(pattern IN LISTS QRN_PATTERNS_${label})
          if(name MATCHES "${pattern}")
            list(APPEND labels ${label})
            break()
          endif()
        endforeach()
      endforeach()
      set_tests_properties("${name}" PROPERTIES LABELS "${labels}")
    endif()
  endforeach()
endforeach()
