// Default options of AddressSanitizer and UndefinedBehaviorSanitizer for the
// programs of a sanitizer build (QRN_SANITIZE): every report is written to a
// file in the build's log folder, whichever process finds it and whatever
// environment it was started with, so one look at the folder after the test
// suite tells whether any process of it misbehaved.

#ifndef QRN_SANITIZER_LOGS
#error "QRN_SANITIZER_LOGS names the folder for the reports"
#endif

extern "C" {

const char* __asan_default_options() { return "log_path=" QRN_SANITIZER_LOGS "/report"; }

const char* __ubsan_default_options() { return "log_path=" QRN_SANITIZER_LOGS "/report:print_stacktrace=1"; }

}  // extern "C"
