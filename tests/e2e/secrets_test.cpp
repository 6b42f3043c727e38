// Secrets, bounds and the user's terminal: a token or a new API key written
// into a file only its owner reads, secrets masked wherever --debug shows an
// answer, a CTRL+C that cannot cost the login, answers that cannot take the
// machine's memory, connections that notice a silent peer, and a body typed
// at a terminal.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../loopback.hpp"
#include "harness.hpp"
#include "terminal.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qrn::e2e::Eventually;
using qrn::e2e::Home;
using qrn::e2e::Json;
using qrn::e2e::kRoles;
using qrn::e2e::kSuccess;
using qrn::e2e::ReadFile;

namespace {

fs::perms modeOf(const fs::path& file) { return fs::status(file).permissions() & fs::perms::all; }

// Runs `body` with the process's umask set to `mask`: the children started
// meanwhile inherit it.
template <class F>
void withUmask(mode_t mask, F body) {
  const mode_t saved = ::umask(mask);
  body();
  ::umask(saved);
}

// Whether no signal waits to be delivered to process `pid` (its own and its
// thread group's pending sets in /proc are empty).
bool noSignalPending(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  bool seen = false;
  while (std::getline(status, line)) {
    if (!line.starts_with("SigPnd:") && !line.starts_with("ShdPnd:")) continue;
    seen = true;
    if (line.find_first_not_of("0\t ", 7) != std::string::npos) return false;
  }
  return seen;
}

// A sandbox of this suite's own: the CTRL+C cases leave refresh grants that
// the server answers after the test has moved on.
class Secrets : public qrn::e2e::OwnSandboxTest {
 protected:
  void SetUp() override {
    sb().Reset();
    home_.WriteConfig(qrn::e2e::ApiKeyProfileYaml(sb()));
  }
  static std::string tokenPath() { return "/auth/realms/" + sb().Realm() + "/protocol/openid-connect/token"; }

  // A password profile whose next command refreshes, and a refresh grant
  // that the identity server answers after `delayMs`.
  void slowRefresh(int delayMs) {
    sb().Reset();
    sb().ClearRefreshes();
    home_.WriteConfig(qrn::e2e::PasswordProfileYaml(sb()));
    home_.ForgetCachedTokens();
    sb().ClearJournal();  // the grant that made the profile
    sb().Fault({{"path", tokenPath()}, {"method", "POST"}, {"delay_ms", delayMs}});
  }

  // The one refresh of the run was answered and its rotated token saved,
  // the platform was not asked, and the next command works on that login.
  void expectRotatedTokenSaved() {
    const Json refreshes = sb().Refreshes();
    ASSERT_EQ(refreshes.size(), 1u) << refreshes.dump();
    const std::string issued = refreshes[0]["issued"];
    ASSERT_FALSE(issued.empty());
    EXPECT_NE(home_.ReadConfig().find("token: " + issued + "\n"), std::string::npos) << home_.ReadConfig();
    EXPECT_TRUE(sb().Requests(kRoles).empty()) << "the signal took effect after the save";
    EXPECT_TRUE(sb().Requests(kRoles + "/ADMIN").empty());
    const auto next = home_.Qrn({"dm", "admin", "roles", "get", "ADMIN", "--path", "$.name"});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(next.out, "ADMIN\n");
  }

  Home home_;
};

// ---- secrets in files and in the debug output -----------------------------------

// With --output, an access token or a new API key goes into a file that only
// its owner can read, whatever the umask and whatever the mode of a file that
// was there before; nothing reaches standard output (a CI log keeps it).
TEST_F(Secrets, TokensAndNewKeysGoIntoOwnerOnlyFiles) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string input;
    std::function<void(const std::string& file, const std::string& err)> check;
  };
  const Case cases[] = {
      {"auth token",
       {"auth", "token"},
       "",
       [](const std::string& file, const std::string& err) {
         ASSERT_GT(file.size(), 1u);
         EXPECT_EQ(file.back(), '\n');
         EXPECT_EQ(std::count(file.begin(), file.end(), '.'), 2) << "a JWT: " << file;
         EXPECT_EQ(err.find(file.substr(0, file.size() - 1)), std::string::npos);
         EXPECT_NE(err.find("This token will expire at "), std::string::npos) << err;
       }},
      {"dm admin api-keys create",
       {"dm", "admin", "api-keys", "create"},
       R"({"name":"k9"})",
       [](const std::string& file, const std::string& err) {
         EXPECT_NE(file.find("\nkey: qdp_"), std::string::npos) << file;
         EXPECT_NE(file.find("\nname: k9\n"), std::string::npos) << file;
         EXPECT_EQ(err, kSuccess);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool existed : {false, true}) {
      sb().Reset();
      home_.WriteConfig(c.args[0] == "auth" ? qrn::e2e::PasswordProfileYaml(sb()) : qrn::e2e::ApiKeyProfileYaml(sb()));
      const fs::path out = home_.Path() / "secret.out";
      fs::remove(out);
      if (existed) {
        home_.WriteFile("secret.out", "what was there before\n");
        fs::permissions(out, fs::perms(0644));
      }
      std::vector<std::string> args = c.args;
      args.insert(args.end(), {"-o", out.string()});
      qrn::e2e::ProcessResult r;
      withUmask(0, [&] { r = home_.Qrn(args, c.input); });
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(modeOf(out), fs::perms(0600)) << (existed ? "an existing file" : "a new file");
      c.check(ReadFile(out), r.err);
    }
  }
}

// The "Response:" line of --debug shows the rendered answer with the secret
// members masked as the trace above it masks them, in every output mode, a
// value selected by --path included; the output itself is the answer.
TEST_F(Secrets, DebugShowsTheRenderedAnswerWithItsSecretsMasked) {
  const std::string answer = R"({"name":"SVC","password":"s3cr3t","vault":{"secret":["s1",2]},"count":7})";
  struct Case {
    std::vector<std::string> flags;
    std::string out, shown;
  };
  const Case cases[] = {
      {{},
       "count: 7\nname: SVC\npassword: s3cr3t\nvault:\n  secret:\n    - s1\n    - 2\n",
       "count: 7\nname: SVC\npassword: ****************\nvault:\n  secret:\n    - ****************\n    - "
       "****************\n"},
      {{"--json", "--path", "$.password"}, "\"s3cr3t\"\n", "\"****************\"\n"},
      {{"--jsonr", "--path", "$.password"}, "s3cr3t\n", "****************\n"},
      {{"--jsonr", "--path", "$.vault"},
       "{\n  \"secret\": [\n    \"s1\",\n    2\n  ]\n}\n",
       "{\n  \"secret\": [\n    \"****************\",\n    \"****************\"\n  ]\n}\n"},
  };
  for (const Case& c : cases) {
    sb().Fault({{"path", kRoles + "/SVC"}, {"status", 200}, {"content_type", "application/json"}, {"body", answer}});
    std::vector<std::string> args = {"--debug", "dm", "admin", "roles", "get", "SVC"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const auto r = home_.Qrn(args);
    SCOPED_TRACE(args.back());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_NE(r.err.find("\nout: standard output\nResponse: " + c.shown + "\n" + kSuccess), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("s3cr3t"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("\"s1\""), std::string::npos) << r.err;
  }

  // A new API key is masked under its plain name "key", in the trace and in
  // the rendered answer: the output is the only place it shows.
  const auto r = home_.Qrn({"--debug", "dm", "admin", "api-keys", "create"}, R"({"name":"k10"})");
  ASSERT_EQ(r.status, 0) << r.err;
  const size_t at = r.out.find("\nkey: ");
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::string key = r.out.substr(at + 6, r.out.find('\n', at + 1) - at - 6);
  ASSERT_TRUE(key.starts_with("qdp_")) << key;
  EXPECT_EQ(r.err.find(key), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(R"("key": "****************")"), std::string::npos) << "the trace: " << r.err;
  EXPECT_NE(r.err.find("\nkey: ****************\n"), std::string::npos) << "the rendered answer: " << r.err;
  EXPECT_NE(r.err.find("\nkeyPrefix: qdp_"), std::string::npos) << "other members stay: " << r.err;
}

// ---- CTRL+C and the rotated refresh token ------------------------------------------

// Once the identity server has the refresh grant, the token presented may be
// revoked: a CTRL+C then waits until the token of the answer is saved, and
// takes effect right after (nothing else is sent), for a command and for a
// completion list alike. The login survives.
TEST_F(Secrets, CtrlCDuringARefreshTakesEffectOnceTheRotatedTokenIsSaved) {
  struct Case {
    const char* what;
    std::string line;
  };
  const Case cases[] = {
      {"a command", "qrn dm admin roles get ADMIN"},
      {"a completion list", "qrn __completeNoDesc dm admin roles get ''"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    slowRefresh(1500);
    auto bash = qrn::e2e::Terminal::Bash(home_);
    bash.Type(c.line + "\r");
    ASSERT_TRUE(Eventually([] { return !sb().Requests(tokenPath(), "POST").empty(); })) << bash.Output();
    bash.Type("\x03");
    ASSERT_TRUE(bash.WaitFor("$ ")) << bash.Output();
    bash.Type("echo status=$?\r");
    ASSERT_TRUE(bash.WaitFor("status=130")) << bash.Output();
    expectRotatedTokenSaved();
  }
}

// Every signal that asks a process to stop is held the same way: SIGTERM
// (`timeout`, service managers, CI cancellation), SIGHUP (a closed
// terminal) and SIGQUIT as much as SIGINT. The process then ends by that
// signal, after the rotated token is saved, and the next command works.
TEST_F(Secrets, AStopSignalDuringARefreshTakesEffectOnceTheRotatedTokenIsSaved) {
  struct Case {
    const char* what;
    int sig;
  };
  const Case cases[] = {
      {"SIGINT", SIGINT},
      {"SIGTERM", SIGTERM},
      {"SIGHUP", SIGHUP},
      {"SIGQUIT", SIGQUIT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    slowRefresh(1500);
    auto run = home_.StartQrn({"dm", "admin", "roles", "get", "ADMIN"});
    ASSERT_TRUE(Eventually([] { return !sb().Requests(tokenPath(), "POST").empty(); }));
    run->Signal(c.sig);
    const auto r = run->Wait(std::chrono::seconds(20));
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 128 + c.sig) << r.err;
    EXPECT_EQ(r.out, "");
    expectRotatedTokenSaved();
  }
}

// A second stop signal, of the same kind or another, ends a held refresh at
// once, before the server has answered, by the second signal.
TEST_F(Secrets, ASecondStopSignalEndsAHeldRefreshAtOnce) {
  struct Case {
    const char* what;
    int first, second;
  };
  const Case cases[] = {
      {"SIGTERM twice", SIGTERM, SIGTERM},
      {"SIGHUP then SIGTERM", SIGHUP, SIGTERM},
      {"SIGINT then SIGQUIT", SIGINT, SIGQUIT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    slowRefresh(15000);
    auto run = home_.StartQrn({"dm", "admin", "roles", "get", "ADMIN"});
    ASSERT_TRUE(Eventually([] { return !sb().Requests(tokenPath(), "POST").empty(); }));
    run->Signal(c.first);
    // The second must come after the first was handled: a signal already
    // pending is not counted twice. A held first signal leaves the process
    // running; only the second ends it.
    ASSERT_TRUE(Eventually([&] { return noSignalPending(run->Pid()); }));
    run->Signal(c.second);
    const auto r = run->Wait(std::chrono::seconds(10));
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 128 + c.second) << r.err;
    EXPECT_TRUE(sb().Refreshes().empty()) << "the server still held the grant when the command ended";
    EXPECT_TRUE(sb().Requests(kRoles + "/ADMIN").empty());
  }
}

// A person who insists on leaving is not held by a hung identity server: the
// second CTRL+C ends the command at once, before the server has answered.
TEST_F(Secrets, ASecondCtrlCEndsAHeldRefreshAtOnce) {
  home_.WriteConfig(qrn::e2e::PasswordProfileYaml(sb()));
  sb().ClearRefreshes();
  sb().ClearJournal();  // the grant that made the profile
  sb().Fault({{"path", tokenPath()}, {"method", "POST"}, {"delay_ms", 15000}});
  auto bash = qrn::e2e::Terminal::Bash(home_);
  bash.Type("qrn dm admin roles get ADMIN\r");
  ASSERT_TRUE(Eventually([] { return !sb().Requests(tokenPath(), "POST").empty(); })) << bash.Output();
  // A second CTRL+C that comes before the first was handled is the same
  // signal to the process: press again until the prompt is back.
  bool ended = false;
  for (int i = 0; i < 20 && !ended; ++i) {
    bash.Type("\x03");
    ended = bash.WaitFor("$ ", 300ms);
  }
  ASSERT_TRUE(ended) << bash.Output();
  bash.Type("echo status=$?\r");
  ASSERT_TRUE(bash.WaitFor("status=130")) << bash.Output();
  EXPECT_TRUE(sb().Refreshes().empty()) << "the server still held the grant when the command ended";
  EXPECT_TRUE(sb().Requests(kRoles + "/ADMIN").empty());
}

// ---- bounds on what is read into memory -------------------------------------------

// A server of the test's own on 127.0.0.1 that answers every request with a
// JSON text that never ends (chunked, no length) and counts the bytes it
// sent before the client went away (it gives up at kCap).
class EndlessServer {
 public:
  static constexpr size_t kCap = size_t{512} << 20;

  // The body begins with `opening`, then `fill` without end.
  explicit EndlessServer(std::string opening = "{\"a\": \"a", char fill = 'a')
      : opening_(std::move(opening)), fill_(fill) {
    listen_ = qrn::testing::BindLoopback(8, port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~EndlessServer() {
    ::shutdown(listen_, SHUT_RDWR);
    thread_.join();
    ::close(listen_);
  }
  int Port() const { return port_; }
  // Bytes sent on the connections that have ended, once `connections` have.
  std::optional<size_t> SentOver(int connections) {
    if (!Eventually([&] { return ended_ >= connections; }, 60s)) return std::nullopt;
    return sent_.load();
  }

 private:
  void serve() {
    for (;;) {
      const int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      (void)qrn::testing::ReadRequestHead(c);  // the request itself does not matter here
      const std::string piece(1 << 16, fill_);
      char size[16];
      std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
      const std::string chunk = size + piece + "\r\n";
      std::snprintf(size, sizeof size, "%zx\r\n", opening_.size());
      bool open = sendAll(c, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                 std::string(size) + opening_ + "\r\n");
      for (size_t sent = 0; open && sent < kCap; sent += piece.size()) {
        open = sendAll(c, chunk);
        if (open) sent_ += piece.size();
      }
      ::close(c);
      ++ended_;
    }
  }
  static bool sendAll(int fd, std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  std::string opening_;
  char fill_;
  int listen_ = -1, port_ = 0;
  std::thread thread_;
  std::atomic<size_t> sent_{0};
  std::atomic<int> ended_{0};
};

// An answer without end from the identity server or the log service stops
// being read at its bound (1 MiB, 64 MiB): the command ends as an
// unreadable answer does, with a text that names the bound, long before the
// memory is gone.
TEST_F(Secrets, AnswersWithoutEndStopAtTheirBound) {
  EndlessServer endless;
  const std::string endlessUrl = "http://qdp.localhost:" + std::to_string(endless.Port());
  struct Case {
    const char* what;
    std::string profile;  // the profile's file
    std::vector<std::string> args;
    Json fault;  // on the shared sandbox; null: the endless server answers
    std::string err;
    size_t bound;
  };
  const Case cases[] = {
      {"a discovery document without end",
       "",
       {"auth", "login", endlessUrl, "--username", "u", "--password", "p"},
       nullptr,
       "answer larger than 1 MiB from the identity server",
       size_t{1} << 20},
      {"a token answer of 3 MiB",
       qrn::e2e::PasswordProfileYaml(sb()),
       {"auth", "token"},
       {{"path", tokenPath()}, {"method", "POST"}, {"content_type", "application/json"}, {"body_size", 3 << 20}},
       "answer larger than 1 MiB from the identity server",
       0},
      {"a log page of 96 MiB",
       qrn::e2e::PasswordProfileYaml(sb()),
       {"logs", "--after", "2020-01-01 00:00:00", "--before", "2020-01-02 00:00:00"},
       {{"path", "/logs/search"}, {"content_type", "application/json"}, {"body_size", 96 << 20}},
       "answer larger than 64 MiB",
       0},
  };
  int endlessRuns = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sb().ClearFaults();
    if (c.profile.empty()) {
      fs::remove(home_.ConfigFile());
    } else {
      home_.WriteConfig(c.profile);
    }
    if (!c.fault.is_null()) sb().Fault(c.fault);
    const auto r = home_.Qrn(c.args, "", {}, 90s);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("bad_alloc"), std::string::npos) << r.err;
    if (c.fault.is_null()) {
      // Stopped at the bound: what the server could send beyond it is what
      // the sockets' buffers hold, not the rest of the answer.
      const auto sent = endless.SentOver(++endlessRuns);
      ASSERT_TRUE(sent.has_value());
      EXPECT_LT(*sent, c.bound + (size_t{32} << 20));
    }
  }
}

// An answer that nests without end is refused as soon as it passes the
// parser's limit, its opening shown: what the server could send by then is
// what the sockets' buffers hold, and the memory stays in megabytes.
TEST_F(Secrets, NestingWithoutEndIsRefusedAsItArrives) {
  EndlessServer brackets("[", '[');
  home_.WriteConfig("profiles:\n  default:\n    authentication-method: api_key\n    base-url: http://qdp.localhost:" +
                    std::to_string(brackets.Port()) + "\n    api-key: k\ndefault-profile: default\n");
  const auto r = home_.Qrn({"api", "GET", "/roles"}, "", {}, 90s);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Unable to parse response as a JSON object, got:\n$" + std::string(4096, '[') + "\xe2\x80\xa6\n");
  const auto sent = brackets.SentOver(1);
  ASSERT_TRUE(sent.has_value());
  EXPECT_LT(*sent, size_t{32} << 20);
}

// ---- TCP keepalive -----------------------------------------------------------------

// The socket of process `pid` connected to 127.0.0.1:`port`, as a
// descriptor of this process (-1 when there is none).
int peerSocket(pid_t pid, int port) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return -1;
  int found = -1;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code ec;
    if (!fs::read_symlink(entry.path(), ec).string().starts_with("socket:")) continue;
    const int fd = static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, std::stoi(entry.path().filename()), 0));
    if (fd < 0) continue;
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 && peer.sin_family == AF_INET &&
        ntohs(peer.sin_port) == port) {
      found = fd;
      break;
    }
    ::close(fd);
  }
  ::close(pidfd);
  return found;
}

// A request whose answer is slow to come waits on a socket with keepalive
// on: a peer that went away ends the wait with a transport failure after
// about 60 s of silence and probes every 15 s, a slow one does not.
TEST_F(Secrets, ConnectionsProbeAPeerThatFallsSilent) {
  sb().Fault({{"path", kRoles + "/ADMIN"}, {"delay_ms", 4000}});
  auto run = home_.StartQrn({"dm", "admin", "roles", "get", "ADMIN"});
  ASSERT_TRUE(Eventually([] { return !sb().Requests(kRoles + "/ADMIN").empty(); }));
  const int fd = peerSocket(run->Pid(), sb().Port());
  ASSERT_GE(fd, 0) << "no connection of qrn to the sandbox (or pidfd_getfd refused)";
  int on = 0, idle = 0, interval = 0;
  socklen_t len = sizeof(int);
  ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, &len), 0);
  ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &len), 0);
  ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, &len), 0);
  ::close(fd);
  EXPECT_EQ(on, 1);
  EXPECT_EQ(idle, 60);
  EXPECT_EQ(interval, 15);
  const auto r = run->Wait();
  EXPECT_EQ(r.status, 0) << "a slow server is still waited for: " << r.err;
}

// ---- the terminal ------------------------------------------------------------------

std::string slurpProc(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whether process `pid` descends from this test's process.
bool descendsFromUs(pid_t pid) {
  while (pid > 1) {
    if (pid == ::getpid()) return true;
    // "PID (COMMAND) STATE PPID ...": the command may hold spaces and parentheses.
    const std::string stat = slurpProc("/proc/" + std::to_string(pid) + "/stat");
    const size_t end = stat.rfind(')');
    if (end == std::string::npos) return false;
    std::istringstream rest(stat.substr(end + 1));
    std::string state;
    rest >> state >> pid;
  }
  return false;
}

// The qrn process started below this test whose command line holds `word`
// (-1 while there is none).
pid_t qrnBelowUs(const std::string& word) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string cmdline = slurpProc(entry.path() / "cmdline");
    const std::string program = cmdline.substr(0, cmdline.find('\0'));
    if (fs::path(program).filename() != "qrn" || cmdline.find('\0' + word + '\0') == std::string::npos) continue;
    if (descendsFromUs(std::stoi(name))) return std::stoi(name);
  }
  return -1;
}

// Whether every thread of process `pid` is blocked, the main one in a read
// of standard input: "NR FD ..." in /proc/PID/task/TID/syscall is the call
// a thread is blocked in, "running" when it is not blocked.
bool blockedReadingStandardInput(pid_t pid) {
  const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  bool readingStdin = false;
  for (const auto& task : fs::directory_iterator(tasks, ec)) {
    std::istringstream call(slurpProc(task.path() / "syscall"));
    std::string nr, fd;
    call >> nr >> fd;
    if (nr.empty() || nr == "running") return false;
    if (task.path().filename() == std::to_string(pid)) readingStdin = nr == std::to_string(SYS_read) && fd == "0x0";
  }
  return readingStdin;
}

// The bytes process `pid` has read so far ("rchar" of /proc/PID/io).
long bytesRead(pid_t pid) {
  std::istringstream io(slurpProc("/proc/" + std::to_string(pid) + "/io"));
  for (std::string key, value; io >> key >> value;)
    if (key == "rchar:") return std::stol(value);
  return -1;
}

// The sockets process `pid` holds.
int socketsOf(pid_t pid) {
  int n = 0;
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
    if (fs::read_symlink(fd.path(), ec).string().starts_with("socket:")) ++n;
  return n;
}

// A body typed at the terminal is read to its end, one CTRL+D at the start of
// a line, before anything is sent (the identity server included: a refresh
// must not wait for a person to type either); then it goes out chunked. The
// test waits each time until qrn is blocked reading the terminal, having
// read what was typed so far, and then looks: no request in the journal, no
// connection open (a client that streams the body as it reads it would hold
// one) — whatever qrn would do before the body is whole, it has done by then.
TEST_F(Secrets, ABodyTypedAtTheTerminalIsReadBeforeAnythingIsSent) {
  home_.WriteConfig(qrn::e2e::PasswordProfileYaml(sb()));
  sb().ClearJournal();
  auto bash = qrn::e2e::Terminal::Bash(home_);
  bash.Type("qrn dm admin roles set TYPED\r");
  pid_t qrn = -1;
  ASSERT_TRUE(Eventually([&] { return (qrn = qrnBelowUs("TYPED")) > 0; })) << bash.Output();
  // Waits until qrn waits for the terminal, having read `atLeast` bytes, and
  // checks that nothing went out.
  const auto waitsForMore = [&](long atLeast) {
    ASSERT_TRUE(Eventually([&] { return bytesRead(qrn) >= atLeast && blockedReadingStandardInput(qrn); }))
        << "not blocked reading the terminal: " << slurpProc("/proc/" + std::to_string(qrn) + "/syscall")
        << bash.Output();
    EXPECT_EQ(socketsOf(qrn), 0) << "a connection is open while the body is being typed";
    EXPECT_TRUE(sb().Journal().empty()) << sb().Journal().dump(1);
  };
  waitsForMore(0);
  const long before = bytesRead(qrn);
  const std::string first = "{\"name\":\"TYPED\",";
  bash.Type(first + "\r");
  ASSERT_TRUE(bash.WaitFor(first + "\r\n")) << bash.Output();
  waitsForMore(before + static_cast<long>(first.size()) + 1);  // the line and its end
  bash.Type("\"description\":\"typed\"}\r");
  ASSERT_TRUE(bash.WaitFor("\"description\":\"typed\"}\r\n")) << bash.Output();
  bash.Type("\x04");
  ASSERT_TRUE(bash.WaitFor("REST API call successful")) << bash.Output();
  ASSERT_TRUE(bash.WaitFor("$ ")) << bash.Output();
  bash.Type("echo status=$?\r");
  ASSERT_TRUE(bash.WaitFor("status=0")) << bash.Output();

  const auto sent = sb().Requests(kRoles + "/TYPED", "PUT");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["body"], "{\"name\":\"TYPED\",\n\"description\":\"typed\"}\n");
  EXPECT_EQ(qrn::e2e::JournalHeader(sent[0], "Transfer-Encoding"), "chunked");
}

}  // namespace
