// A reader that leaves early (`qrn ... | head`) ends qrn the way it ends any
// other filter: killed by SIGPIPE on its next write, quietly, with no message
// and no crash report. The program must neither catch nor ignore the signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "harness.hpp"

namespace fs = std::filesystem;
using qrn::e2e::Env;
using qrn::e2e::ExecLine;
using qrn::e2e::Home;

namespace {

struct Ended {
  int raw = 0;
  bool ended = false;
  std::string err;
};

// Runs qrn with standard output on a pipe nobody reads any more (its read end
// is closed before the program starts) and standard error on a file; with
// `ignored`, from a parent that ignores SIGPIPE (a shell's trap, some
// service managers), which qrn inherits.
Ended RunIntoClosedPipe(const Home& home, const std::vector<std::string>& args, bool ignored = false) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  close(out[0]);
  const fs::path errFile = home.Path() / "stderr.txt";
  const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::vector<std::string> argv = args;
  std::string program = qrn::e2e::QrnBinary();
  if (ignored) {
    argv.insert(argv.begin(), {"-c", "trap '' PIPE; exec \"$0\" \"$@\"", program});
    program = "/bin/sh";
  }
  const ExecLine line(program, argv, Env{{"HOME", home.Path().string()}}, true);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err, 2);
    line.Exec();
  }
  close(out[1]);
  close(err);
  Ended e;
  e.ended = qrn::e2e::Eventually([&] { return waitpid(pid, &e.raw, WNOHANG) == pid; }, std::chrono::seconds(30));
  if (!e.ended) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
  e.err = qrn::e2e::ReadFile(errFile);
  return e;
}

TEST(Sigpipe, AReaderThatLeftEndsQrnQuietly) {
  // A command that answers from the program itself, and one whose answer
  // comes from the platform after libcurl has been loaded and used.
  qrn::e2e::Sandbox& sandbox = qrn::e2e::SharedSandbox();
  const std::vector<std::vector<std::string>> cases = {
      {"completion", "bash"},
      {"dm", "admin", "roles"},
  };
  for (const bool ignored : {false, true})
    for (const auto& args : cases) {
      SCOPED_TRACE(args.front() + " " + args[1] + (ignored ? ", SIGPIPE ignored by the parent" : ""));
      Home home;
      home.WriteConfig(qrn::e2e::ApiKeyProfileYaml(sandbox));
      const Ended e = RunIntoClosedPipe(home, args, ignored);
      ASSERT_TRUE(e.ended) << "still running after 30 s";
      EXPECT_TRUE(WIFSIGNALED(e.raw) && WTERMSIG(e.raw) == SIGPIPE)
          << (WIFEXITED(e.raw) ? "exit status " + std::to_string(WEXITSTATUS(e.raw))
                               : "signal " + std::to_string(WTERMSIG(e.raw)));
      EXPECT_EQ(e.err, "");
      for (const auto& entry : fs::directory_iterator(home.Path() / ".qrn"))
        EXPECT_FALSE(entry.path().filename().string().starts_with("panic.")) << entry.path();
    }
}

}  // namespace
