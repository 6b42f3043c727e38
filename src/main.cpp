// Program entry: builds the command tree, runs the command line, and turns
// every unexpected failure (an exception, a fatal signal) into one message on
// standard error plus a crash report in the state folder. Exit status is
// always 0 or 1.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "config/config.hpp"
#include "crash/crash.hpp"
#include "env/env.hpp"
#include "io/io.hpp"
#include "platform/platform.hpp"
#include "pr/pr.hpp"
#include "qrn/root.hpp"
#include "utils/utils.hpp"

namespace {

// The input and output files are closed before the crash handler runs: an
// output file written in place keeps what the command wrote before it
// failed, one written through a temporary file is left as it was.
void closeFiles() { qrn::io::Discard(); }

}  // namespace

int main(int argc, char** argv) {
  qrn::io::HoldStandardStreams();
  // A reader that leaves early ends qrn as it ends any filter, quietly, even
  // when a parent started it with SIGPIPE ignored (the write would then fail
  // and be reported as a crash). libcurl never raises it: its sockets are
  // written without the signal. On Windows: UTF-8 on the console.
  qrn::platform::Start();
  // A console program started from the graphical file manager would flash a
  // window and close it: it says what it is and waits for the user to read it.
  if (qrn::platform::StartedFromFileManager(qrn::platform::ParentProgram())) {
    std::fputs("This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n", stderr);
    qrn::platform::SleepSeconds(5);
    return 1;
  }
  const std::vector<std::string> args = qrn::platform::Arguments(argc, argv);
  qrn::crash::SetArgs(args);
  qrn::crash::InstallSignalHandlers();
  try {
    try {
      // No --output may name these: a failed or even a successful command
      // would replace the profiles or the logins with an answer.
      qrn::io::SetOwnFiles(
          {.folder = qrn::env::QrnFolder(),
           .files = {qrn::config::ConfigPath(), qrn::config::TokenCachePath(), qrn::config::LockPath()}});
      qrn::crash::CleanUp(qrn::env::QrnFolder(), qrn::crash::Now());
    } catch (const qrn::utils::Unexpected&) {
      // No home folder: nothing to clean; a command that needs it fails later.
    }
    qrn::config::Load();
    auto root = qrn::commands::BuildRoot();
    const auto error = qrn::cli::Execute(*root, {args.begin() + 1, args.end()});
    if (error) qrn::pr::Fail("Error: '" + *error + "'");
    // Results printed outside a request (profiles, auth token, help) are still
    // in the buffer: a full disk or a closed pipe must not pass for success.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      throw qrn::utils::Unexpected(std::string("cannot write the output: ") + std::strerror(errno));
    }
    // The end of a successful run: a temporary output replaces its file.
    qrn::io::Close();
    qrn::utils::Exit(0);
  } catch (const qrn::pr::Failure& failure) {
    // A failure the command reports itself: its message, exit status 1.
    qrn::pr::Err(failure.message + "\n");
    qrn::utils::Exit(1);
  } catch (const std::exception& e) {
    const std::string stack = qrn::crash::ThrownStack();
    closeFiles();
    qrn::crash::OnPanic(e.what(), stack);
  } catch (...) {
    const std::string stack = qrn::crash::ThrownStack();
    closeFiles();
    qrn::crash::OnPanic("unknown failure", stack);
  }
}
