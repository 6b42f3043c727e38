#include "harness.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "../loopback.hpp"

namespace qrn::e2e {

// The choice is made once, on the first call, and an empty variable counts as unset. The pointer
// getenv returned is kept, so the variable must not be changed afterwards.
const char* QrnBinary() {
  static const char* const bin = [] {
    const char* chosen = std::getenv("QRN_E2E_QRN");
    return chosen != nullptr && *chosen != '\0' ? chosen : QRN_BIN;
  }();
  return bin;
}

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Folds a raw wait status into one number as a shell does: exit 3 gives 3, death by SIGINT (2)
// gives 130. -1 means neither an exit nor a signal.
int ExitStatus(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

// Plain numbers without a destructor: whoever receives a Child must close the descriptors and reap
// the pid.
struct Child {
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;  // our ends of the pipes; -1 when not piped
};

// Starts `program` with its standard streams on pipes (stderr inherited when
// `pipeErr` is false).
Child Spawn(const std::string& program, const std::vector<std::string>& args, const Env& env, bool pipeErr) {
  // Close-on-exec keeps these pipes out of children started later, where an inherited write end
  // would hold back end of file. The copies dup2 makes on 0, 1 and 2 do not carry the flag, so the
  // program keeps those.
  int in[2], out[2], err[2] = {-1, -1};
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || (pipeErr && pipe2(err, O_CLOEXEC)))
    throw std::runtime_error("pipe failed");
  // Built before fork because it allocates memory: in the child of a process with several threads,
  // another thread may have held the allocator's lock at the moment of the fork.
  const ExecLine line(program, args, env, true);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    if (pipeErr) dup2(err[1], 2);
    // Does not return: it either becomes the program or ends the child with 127.
    line.Exec();
  }
  // The parent must drop the child's ends. With out[1] still open here, reading out[0] would not
  // reach end of file after the child has ended.
  close(in[0]);
  close(out[1]);
  if (pipeErr) close(err[1]);
  return Child{pid, in[1], out[0], pipeErr ? err[0] : -1};
}

// Waits for the child to end, up to `limit`; returns false when it has not.
bool WaitExit(pid_t pid, int& raw, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (true) {
    pid_t r = waitpid(pid, &raw, WNOHANG);
    if (r == pid) return true;
    // An error other than EINTR, such as ECHILD for a child already reaped, also counts as ended;
    // `raw` then keeps the value the caller gave it.
    if (r < 0 && errno != EINTR) return true;
    // Checked after waitpid, so a limit of zero still asks once. The Sandbox methods use that to
    // test whether their child is alive.
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A missing file and an empty one both come back as an empty string.
std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// mkdtemp replaces the six X in place, so `tmpl` ends up as the real name. The caller has to
// remove the directory.
std::string MakeTempDir(const char* prefix) {
  std::string tmpl = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

}  // namespace

// The environment is `env` plus, on request, the caller's PATH, and nothing else of the test's
// own. The argument pointers refer to the caller's strings, so `args` must outlive the call to
// Exec.
ExecLine::ExecLine(const std::string& program, const std::vector<std::string>& args, const Env& env, bool inheritPath)
    : program_(program) {
  if (const char* path = std::getenv("PATH"); inheritPath && path != nullptr)
    texts_.push_back(std::string("PATH=") + path);
  for (const auto& [k, v] : env) texts_.push_back(k + "=" + v);
  argv_.push_back(program_.data());
  for (const auto& a : args) argv_.push_back(const_cast<char*>(a.c_str()));
  argv_.push_back(nullptr);
  // Pointers are taken only once texts_ is complete: a push_back that reallocates would move the
  // strings and leave earlier pointers dangling.
  for (auto& e : texts_) envp_.push_back(e.data());
  envp_.push_back(nullptr);
}

// Runs in the forked child. Blocked and ignored signals survive execve, and Process ignores
// SIGPIPE in the test run, so both are put back; otherwise the program would start with signal
// behaviour it does not have in a shell.
void ExecLine::Exec() const {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
  execve(program_.c_str(), argv_.data(), envp_.data());
  dprintf(2, "cannot run %s: %s\n", program_.c_str(), std::strerror(errno));
  // 127 is the shell's status for a command that cannot be run. _exit skips the exit handlers and
  // stream buffers copied from the test process.
  _exit(127);
}

Process::Process(const std::string& program, const std::vector<std::string>& args, const Env& env,
                 const std::string& input)
    : input_(input) {
  signal(SIGPIPE, SIG_IGN);  // a child that stops reading must not end the test run
  Child c = Spawn(program, args, env, true);
  pid_ = c.pid;
  in_ = c.in;
  out_ = c.out;
  err_ = c.err;
  // Without input the child sees end of file on its standard input at once instead of waiting for
  // it.
  if (input_.empty()) close(in_), in_ = -1;
  // Wait serves all three pipes from one loop. A blocking write of an input larger than the pipe's
  // buffer would stop it from draining output, and both sides could then wait for each other.
  for (int fd : {in_, out_, err_})
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// After Wait the pid is -1 and there is nothing left to do. A child nobody waited for is killed
// and reaped, so a test that leaves early leaves no process or zombie behind.
Process::~Process() {
  for (int fd : {in_, out_, err_})
    if (fd >= 0) close(fd);
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    int raw;
    waitpid(pid_, &raw, 0);
  }
}

// The guard matters once Wait has set pid_ to -1: kill(-1, sig) would signal every process this
// user may signal.
void Process::Signal(int sig) const {
  if (pid_ > 0) kill(pid_, sig);
}

// Feeds the input and collects both outputs until each has reached end of file, and only then
// reaps the child. End of file needs every holder of the write ends to be gone, including
// processes the child started itself. It gives up the pid, so it is meant to be called once.
ProcessResult Process::Wait(std::chrono::milliseconds timeout) {
  ProcessResult result;
  size_t written = 0;
  auto deadline = Clock::now() + timeout;
  while (out_ >= 0 || err_ >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      // The output read so far stays in the result, so a failing test can still show it.
      result.timedOut = true;
      kill(pid_, SIGKILL);
      break;
    }
    // poll skips negative descriptors and reports no events for them, so closed pipes can stay in
    // the array and the indexes stay fixed.
    pollfd fds[3] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}, {in_, POLLOUT, 0}};
    if (poll(fds, 3, static_cast<int>(std::min<long>(left, 100))) < 0 && errno != EINTR) break;
    char buf[65536];
    for (int i = 0; i < 2; ++i) {
      int& fd = i == 0 ? out_ : err_;
      // A hang-up is read as well: data may still be in the pipe, and only a read of 0 bytes shows
      // the end.
      if (fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0)
        (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
      else if (n == 0 || errno != EAGAIN)
        close(fd), fd = -1;
    }
    if (in_ >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = write(in_, input_.data() + written, input_.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      // A closed reader shows up here as EPIPE because the constructor ignores SIGPIPE. Marking
      // all the input as written makes the next line close the pipe.
      if (n < 0 && errno != EAGAIN) written = input_.size();  // the child closed its input
      if (written == input_.size()) close(in_), in_ = -1;
    }
  }
  // The input can still be open here when the child closed its outputs without reading everything.
  for (int* fd : {&in_, &out_, &err_})
    if (*fd >= 0) close(*fd), *fd = -1;
  int raw = 0;
  // A child may close its outputs and keep running, so its end gets a time limit of its own. With
  // a timeout of 20 seconds the whole call can thus take up to about 40; after a kill, 5 more are
  // allowed.
  if (!WaitExit(pid_, raw, result.timedOut ? std::chrono::seconds(5) : timeout)) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &raw, 0);
    result.timedOut = true;
  }
  pid_ = -1;
  result.status = ExitStatus(raw);
  return result;
}

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args, const Env& env,
                         const std::string& input, std::chrono::milliseconds timeout) {
  return Process(program, args, env, input).Wait(timeout);
}

// Names compare without regard to case and the first match wins. An absent header and an empty one
// both give "".
std::string HttpResponse::Header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  return "";
}

Json HttpResponse::JsonBody() const { return Json::parse(body); }

Sandbox::Sandbox() : Sandbox(Options{}) {}

Sandbox::Sandbox(Options options) : tls_(options.tls) {
  tmp_ = MakeTempDir("qrn-e2e-sandbox-");
  std::vector<std::string> args = options.args;
  if (tls_) {
    caFile_ = tmp_ + "/ca.pem";
    args.insert(args.begin(), {"--tls", "--cert-out", caFile_});
  }
  Env env = options.env;
  // emplace leaves a HOME given in the options alone; the temporary directory is only the default.
  env.emplace("HOME", tmp_);
  // Standard error is inherited, so what the sandbox reports there appears in the test's own
  // output.
  Child c = Spawn(QRN_SANDBOX_BIN, args, env, false);
  close(c.in);
  pid_ = c.pid;

  // The first line of standard output is the base URL, printed once the port is bound.
  std::string line;
  auto deadline = Clock::now() + std::chrono::seconds(20);
  while (line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd fd{c.out, POLLIN, 0};
    if (left <= 0 || poll(&fd, 1, static_cast<int>(left)) <= 0) break;
    char buf[256];
    ssize_t n = read(c.out, buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  // Nothing reads the sandbox's standard output after its first line, so a later write there would
  // meet a closed pipe.
  close(c.out);
  auto nl = line.find('\n');
  auto colon = line.rfind(':', nl);
  if (nl == std::string::npos || colon == std::string::npos) {
    // A constructor that throws gets no destructor call, so the child has to be ended here.
    Stop();
    throw std::runtime_error("qrn-sandbox printed no URL: \"" + line + "\"");
  }
  url_ = line.substr(0, nl);
  port_ = std::stoi(url_.substr(colon + 1));
  auto scheme = url_.find("://");
  realm_ = url_.substr(scheme + 3, url_.find('.', scheme) - scheme - 3);

  // Ready once it answers; the listening socket may lag the printed line.
  deadline = Clock::now() + std::chrono::seconds(20);
  while (Request("GET", "/_sandbox/health").status != 200) {
    int raw;
    if (WaitExit(pid_, raw, std::chrono::milliseconds(0))) {
      // WaitExit has already reaped the child, so its pid may be reused and must not be signalled
      // again.
      pid_ = -1;
      throw std::runtime_error("qrn-sandbox ended before it became ready at " + url_);
    }
    if (Clock::now() > deadline) {
      Stop();
      throw std::runtime_error("qrn-sandbox did not become ready at " + url_);
    }
  }
}

Sandbox::~Sandbox() {
  Stop();
  // The directory is the child's default HOME, so it goes only after Stop. The error_code overload
  // keeps the destructor from throwing.
  std::error_code ec;
  fs::remove_all(tmp_, ec);
}

// Asks with SIGTERM and, after 10 seconds, forces the end with SIGKILL, which shows as 137. A
// repeated call returns -1, so a test may stop the sandbox itself before the destructor does.
int Sandbox::Stop() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int raw = 0;
  if (!WaitExit(pid_, raw, std::chrono::seconds(10))) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &raw, 0);
  }
  pid_ = -1;
  return ExitStatus(raw);
}

std::string Sandbox::LocalOrigin() const {
  return std::string(tls_ ? "https" : "http") + "://localhost:" + std::to_string(port_);
}

HttpResponse Sandbox::Request(const std::string& method, const std::string& target, const std::string& body,
                              const Env& headers) const {
  std::unique_ptr<httplib::Client> client;
  const std::string origin = std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
  client = std::make_unique<httplib::Client>(origin);
  if (tls_) {
    client->set_ca_cert_path(caFile_.c_str());
    client->enable_server_certificate_verification(true);
  }
  client->set_connection_timeout(std::chrono::seconds(5));
  client->set_read_timeout(std::chrono::seconds(60));
  httplib::Request req;
  req.method = method;
  req.path = target;
  std::string contentType = "application/json";
  for (const auto& [k, v] : headers) {
    // The content type is held back and set only together with a body, replacing the JSON default
    // instead of adding a second header.
    if (strcasecmp(k.c_str(), "Content-Type") == 0)
      contentType = v;
    else
      req.set_header(k, v);
  }
  // These methods carry a body and a content type even when the body is empty.
  if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
    req.body = body;
    req.set_header("Content-Type", contentType);
  }
  HttpResponse out;
  auto res = client->send(req);
  if (!res) return out;
  out.status = res->status;
  out.body = res->body;
  for (const auto& [k, v] : res->headers) out.headers.emplace(k, v);
  return out;
}

// The way in for the sandbox's own controls. Whatever is not a 200 becomes an exception, so
// callers can use the returned JSON without checking a status; a null body is sent as no body.
Json Sandbox::Support(const std::string& method, const std::string& what, const Json& body) const {
  HttpResponse r = Request(method, "/_sandbox/" + what, body.is_null() ? "" : body.dump());
  // No answer at all: a sandbox that has ended is the test's failure, said
  // as such; one still running is asked again (a connection refused under
  // a heavy load), and the next tries say on standard error that it happened.
  for (int retry = 0; r.status == 0 && retry < 5; ++retry) {
    int raw = 0;
    if (pid_ <= 0 || WaitExit(pid_, raw, std::chrono::milliseconds(0)))
      throw std::runtime_error(method + " /_sandbox/" + what + ": qrn-sandbox has ended (status " +
                               std::to_string(ExitStatus(raw)) + ")");
    std::fprintf(stderr, "harness: %s /_sandbox/%s got no answer; asking again\n", method.c_str(), what.c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    r = Request(method, "/_sandbox/" + what, body.is_null() ? "" : body.dump());
  }
  if (r.status != 200)
    throw std::runtime_error(method + " /_sandbox/" + what + " answered " + std::to_string(r.status) + ": " + r.body);
  return r.JsonBody();
}

Sandbox& SharedSandbox() {
  // Destroyed when the process exits, which stops the child (it holds the
  // test's output pipes: left running, the test would never end).
  static Sandbox shared;
  return shared;
}

// The condition is tested before the clock, so it is tried at least once even with a limit of
// zero.
bool Eventually(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

Json Sandbox::Journal() const { return Support("GET", "journal"); }
void Sandbox::ClearJournal() const { Support("DELETE", "journal"); }
void Sandbox::Reset() const { Support("POST", "reset", Json::object()); }

// Returns matching journal entries in journal order; an empty method matches every method.
std::vector<Json> Sandbox::Requests(const std::string& path, const std::string& method) const {
  std::vector<Json> out;
  for (const auto& e : Journal())
    if (e["path"] == path && (method.empty() || e["method"] == method)) out.push_back(e);
  return out;
}

void Sandbox::Fault(const Json& spec) const { Support("POST", "faults", spec); }
void Sandbox::ClearFaults() const { Support("DELETE", "faults"); }
Json Sandbox::Refreshes() const { return Support("GET", "refreshes"); }
void Sandbox::ClearRefreshes() const { Support("DELETE", "refreshes"); }

std::vector<std::string> Sandbox::PendingUserCodes() const {
  std::vector<std::string> out;
  for (const auto& c : Support("GET", "device")) out.push_back(c["user_code"]);
  return out;
}

void Sandbox::DecideDevice(const std::string& userCode, bool approve, const std::string& username) const {
  Support("POST", "device",
          Json{{"user_code", userCode}, {"action", approve ? "approve" : "deny"}, {"username", username}});
}

// Goes to the token endpoint itself, not to /_sandbox/. OAuth 2.0 wants the fields form-encoded,
// hence the explicit content type in place of Request's JSON default.
Json Sandbox::PasswordGrant(const std::string& username, const std::string& password) const {
  HttpResponse r = Request(
      "POST", "/auth/realms/" + realm_ + "/protocol/openid-connect/token",
      httplib::detail::params_to_query_str(httplib::Params{
          {"grant_type", "password"}, {"client_id", "fkv-wcy-dhy"}, {"username", username}, {"password", password}}),
      {{"Content-Type", "application/x-www-form-urlencoded"}});
  if (r.status != 200) throw std::runtime_error("password grant refused: " + r.body);
  return r.JsonBody();
}

std::string Sandbox::MintAccessToken(const std::string& username, int lifetime) const {
  return Support("POST", "tokens", Json{{"username", username}, {"lifetime", lifetime}})["access_token"];
}

void Sandbox::AddLogs(const Json& entries) const { Support("POST", "logs", entries); }

ReservedPort::ReservedPort() { fd_ = qrn::testing::BindLoopback(0, port_); }

ReservedPort::~ReservedPort() { Release(); }

// Can be called repeatedly: the descriptor is set to -1, so the destructor does not close a number
// that may have been reused since.
void ReservedPort::Release() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

// One thread accepts, and each connection gets a thread of its own running `serve`. The descriptor
// is closed after `serve` returns, so `serve` must not close it.
RawServer::RawServer(std::function<void(int fd)> serve) : serve_(std::move(serve)) {
  fd_ = qrn::testing::BindLoopback(16, port_);
  if (pipe2(stop_, O_CLOEXEC) != 0) {
    close(fd_);
    throw std::runtime_error("cannot make the stop pipe of a server on 127.0.0.1");
  }
  // Started last, because the thread uses the listening socket and the stop pipe from its first
  // step.
  acceptor_ = std::thread([this] {
    for (;;) {
      // Waits without a time limit; a byte in the stop pipe is what wakes it when the server is
      // destroyed.
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      connections_.emplace_back([this, c] {
        serve_(c);
        close(c);
      });
    }
  });
}

// The order counts: the acceptor is joined first, after which connections_ can no longer grow and
// can be walked, and the descriptors are closed when no thread uses them. This blocks until each
// running `serve` has returned.
RawServer::~RawServer() {
  (void)!write(stop_[1], "x", 1);
  acceptor_.join();
  for (std::thread& t : connections_) t.join();
  close(fd_);
  close(stop_[0]);
  close(stop_[1]);
}

std::string RawServer::Url() const { return "http://qdp.localhost:" + std::to_string(port_); }

namespace {

// Reads what comes on `fd` until `done` says so, the peer closes it, or
// `timeout` runs out.
template <class Done>
std::string readWhile(int fd, std::chrono::milliseconds timeout, Done done) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  std::string got;
  char buffer[65536];
  // Tested before each read, so a condition that already holds returns without waiting. On a
  // timeout the caller gets what came so far and must check for itself whether it is complete.
  while (!done(got)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    // A timeout and an interrupted poll both go round again, where the remaining time decides.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

}  // namespace

std::string ReadAll(int fd, std::chrono::milliseconds timeout) {
  return readWhile(fd, timeout, [](const std::string&) { return false; });
}

// The result can run on past `text`, since a read takes whatever has arrived.
std::string ReadUntil(int fd, const std::string& text, std::chrono::milliseconds timeout) {
  return readWhile(fd, timeout, [&text](const std::string& got) { return got.find(text) != std::string::npos; });
}

std::string ReadFile(const fs::path& path) { return Slurp(path); }

Home::Home() : path_(MakeTempDir("qrn-e2e-home-")) {}

Home::~Home() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void Home::WriteConfig(const std::string& yaml) const { WriteFile(".qrn/config.yaml", yaml); }

std::string Home::ReadConfig() const { return fs::exists(ConfigFile()) ? Slurp(ConfigFile()) : ""; }

// A missing cache is no error: remove just returns false, so this may be called before the first
// run.
void Home::ForgetCachedTokens() const { fs::remove(TokenCacheFile()); }

fs::path Home::WriteFile(const std::string& relative, const std::string& content) const {
  fs::path p = path_ / relative;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
  // Flushing here brings out write errors, such as a full disk, that the stream's destructor would
  // swallow.
  if (!out.flush()) throw std::runtime_error("cannot write " + p.string());
  return p;
}

ProcessResult Home::Qrn(const std::vector<std::string>& args, const std::string& input, const Env& env,
                        std::chrono::milliseconds timeout) const {
  Env all = env;
  // Assigned after the copy, so this directory wins over a HOME in `env`, the reverse of what
  // Sandbox does.
  all["HOME"] = path_.string();
  return RunProcess(QrnBinary(), args, all, input, timeout);
}

std::unique_ptr<Process> Home::StartQrn(const std::vector<std::string>& args, const std::string& input,
                                        const Env& env) const {
  Env all = env;
  all["HOME"] = path_.string();
  return std::make_unique<Process>(QrnBinary(), args, all, input);
}

// Each call logs in at the sandbox, which must be running, and stores only the refresh token, so a
// run still has to obtain an access token. The values go in unquoted and must be plain YAML
// scalars.
std::string PasswordProfileYaml(const Sandbox& sandbox, const std::string& profile, const std::string& username,
                                const std::string& password) {
  const std::string token = sandbox.PasswordGrant(username, password)["refresh_token"];
  return "profiles:\n  " + profile + ":\n    authentication-method: password\n    username: " + username +
         "\n    base-url: " + sandbox.Url() + "\n    token: " + token + "\ndefault-profile: " + profile + "\n";
}

std::string ApiKeyProfileYaml(const Sandbox& sandbox, const std::string& profile, const std::string& key) {
  return "profiles:\n  " + profile + ":\n    authentication-method: api_key\n    base-url: " + sandbox.Url() +
         "\n    api-key: " + key + "\ndefault-profile: " + profile + "\n";
}

// ---- what qrn prints ------------------------------------------------------------------

std::string Failed(int status) { return " \nREST API call has failed: StatusCode = " + std::to_string(status) + "\n"; }

// A case that passes such a text to Err has it compared with standard error as a whole, spaces and
// final newline included.
std::string DotSegment(const std::string& name) {
  return "The name " + name +
         " cannot be used: it holds a \".\" or \"..\" path segment, which would make the request address another "
         "resource.\n";
}

std::string CannotOpen(const std::string& file) { return "Cannot open file " + file + "\n"; }

std::string UsageError(const std::string& text) { return "Error: '" + text + "'\n"; }

std::string MissingSubcommand(const std::string& group) {
  return "Missing subcommand for " + group + ". Use --help to see available subcommands.\n";
}

// ---- paths and the journal -------------------------------------------------------------

std::string ExpandRoot(const std::string& path) {
  static const std::string base;  // the base URL's own path: the sandbox serves at its root
  for (const auto& [root, expanded] :
       {std::pair{"{dm}", &kDmRoot}, {"{dm-api}", &kDmApiRoot}, {"{dg}", &kDgRoot}, {"{base}", &base}})
    if (path.starts_with(root)) return *expanded + path.substr(std::strlen(root));
  // Only a leading root is replaced: "{dm}/admin/roles/X" becomes kDmRoot followed by
  // "/admin/roles/X", and any other path is taken as written.
  return path;
}

std::string JournalHeader(const Json& entry, const std::string& name) {
  for (const auto& h : entry["headers"])
    if (strcasecmp(h[0].get<std::string>().c_str(), name.c_str()) == 0) return h[1];
  return "";
}

// Tells an absent header from an empty one, which JournalHeader cannot.
bool HasJournalHeader(const Json& entry, const std::string& name) {
  for (const auto& h : entry["headers"])
    if (strcasecmp(h[0].get<std::string>().c_str(), name.c_str()) == 0) return true;
  return false;
}

// Collects 6 bits per character and emits a byte whenever 8 are there. "TWE=" has the values 19,
// 22 and 4: after two characters 12 bits are held and the top 8 give 77, "M"; the third makes 10
// and gives 97, "a"; the last 2 bits are dropped. Old bits pushed out of the top of `bits` have
// already been emitted.
std::string Base64Decode(const std::string& text) {
  static const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    const size_t v = digits.find(c);
    if (v == std::string::npos) continue;  // padding
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

// An entry with "body_base64" is decoded to its raw bytes; one with neither field has an empty
// body.
std::string JournalBody(const Json& entry) {
  if (entry.contains("body_base64")) return Base64Decode(entry["body_base64"]);
  return entry.value("body", "");
}

// Token requests under /auth/ are left out, so a refresh during a run does not count as a request
// of the command.
std::vector<Json> PlatformRequests(const Sandbox& sandbox) {
  std::vector<Json> out;
  for (const Json& e : sandbox.Journal())
    if (!e["path"].get<std::string>().starts_with("/auth/")) out.push_back(e);
  return out;
}

// ---- wire tables -----------------------------------------------------------------------

Wire Get(std::string path, std::string query) { return {"GET", std::move(path), std::move(query)}; }
Wire Post(std::string path, std::string body) { return {"POST", std::move(path), "", std::move(body)}; }
Wire Put(std::string path, std::string body) { return {"PUT", std::move(path), "", std::move(body)}; }
Wire Patch(std::string path, std::string body) { return {"PATCH", std::move(path), "", std::move(body)}; }
Wire Delete(std::string path) { return {"DELETE", std::move(path)}; }
Wire Download(std::string path) { return {"GET", std::move(path), "", "", kJson, kBytes}; }
Wire Upload(std::string method, std::string path, std::string bytes) {
  return {std::move(method), std::move(path), "", std::move(bytes), kBytes, kJson};
}
Wire Wire::Query(std::string raw) const {
  Wire w = *this;
  w.query = std::move(raw);
  return w;
}

namespace {

// Changes a copy, so a case can serve as the base of several others and the calls can be chained
// on a temporary.
template <class F>
WireCase with(const WireCase& c, F change) {
  WireCase changed = c;
  change(changed);
  return changed;
}

std::string withHome(std::string text, const Home& home) {
  for (size_t at; (at = text.find("{home}")) != std::string::npos;) text.replace(at, 6, home.Path().string());
  return text;
}

std::string profileYaml(Profile profile, const Sandbox& sandbox) {
  if (profile == Profile::Password) return PasswordProfileYaml(sandbox);
  std::string yaml = ApiKeyProfileYaml(sandbox);
  // Inserted before the line break that precedes "default-profile", so the new line lands at the
  // end of the profile's own block with its four-space indent. If ApiKeyProfileYaml lost that
  // text, find would give npos and insert would throw.
  if (profile == Profile::ReadOnlyApiKey) yaml.insert(yaml.find("\ndefault-profile"), "\n    read-only: true");
  return yaml;
}

}  // namespace

WireCase WireCase::Out(std::string text) const {
  return with(*this, [&](WireCase& c) { c.out = std::move(text); });
}
// When set, this replaces the exact comparison of standard output, whatever Out holds.
WireCase WireCase::Has(std::string text) const {
  return with(*this, [&](WireCase& c) { c.outHas = std::move(text); });
}
WireCase WireCase::AnyOut() const {
  return with(*this, [](WireCase& c) { c.out.reset(); });
}
WireCase WireCase::Err(std::string text, int exit) const {
  return with(*this, [&](WireCase& c) {
    c.err = std::move(text);
    c.status = exit;
  });
}
// For 404, standard error must be exactly Failed(404), while standard output only has to contain
// the line "status: 404".
WireCase WireCase::Fails(int httpStatus) const {
  return Err(Failed(httpStatus)).Has("status: " + std::to_string(httpStatus) + "\n");
}
WireCase WireCase::In(std::string text) const {
  return with(*this, [&](WireCase& c) { c.input = std::move(text); });
}
WireCase WireCase::Fault(Json spec) const {
  return with(*this, [&](WireCase& c) { c.fault = std::move(spec); });
}
// Adds to the list, so repeated calls give a case several files; the other setters replace their
// value.
WireCase WireCase::File(std::string relative, std::string content) const {
  return with(*this, [&](WireCase& c) { c.files.emplace_back(std::move(relative), std::move(content)); });
}
WireCase WireCase::As(Profile profile) const {
  return with(*this, [&](WireCase& c) { c.profile = profile; });
}

WireCase Sends(std::vector<std::string> args, Wire wire) { return WireCase{std::move(args), std::move(wire)}; }
// The empty wire makes RunWireTable insist that no platform request was sent; requests under
// /auth/ are still allowed.
WireCase SendsNothing(std::vector<std::string> args) { return WireCase{std::move(args), std::nullopt}; }

void RunWireTable(const std::vector<WireCase>& cases, const Home& home, const Sandbox& sandbox) {
  bool dirty = true;  // the sandbox as an earlier test left it
  std::optional<Profile> written;
  for (size_t n = 0; n < cases.size(); ++n) {
    const WireCase& c = cases[n];
    std::vector<std::string> args;
    std::string line;
    for (const std::string& a : c.args) {
      args.push_back(withHome(a, home));
      line += " " + (a.empty() ? "''" : a);
    }
    SCOPED_TRACE("case " + std::to_string(n + 1) + ": qrn" + line);
    // `written` starts empty, so the first case writes the file. While the profile stays the same,
    // the configuration is left as the previous run of the command left it.
    if (written != c.profile) {
      home.WriteConfig(profileYaml(c.profile, sandbox));
      written = c.profile;
    }
    if (dirty) {
      sandbox.Reset();
    } else {
      sandbox.ClearJournal();
    }
    // A full reset is needed only after a case that set a fault or sent something other than a
    // GET. For GET, POST, GET the first case resets, the second only clears the journal, and the
    // third resets again.
    dirty = !c.fault.is_null() || (c.wire && c.wire->method != "GET");
    for (const auto& [relative, content] : c.files) home.WriteFile(relative, content);
    if (!c.fault.is_null()) {
      Json fault = c.fault;
      fault["path"] = ExpandRoot(fault.value("path", ""));
      sandbox.Fault(fault);
    }

    const ProcessResult r = home.Qrn(args, c.input);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, withHome(c.err, home));
    if (!c.outHas.empty()) {
      EXPECT_NE(r.out.find(c.outHas), std::string::npos) << r.out;
    } else if (c.out) {
      EXPECT_EQ(r.out, *c.out);
    }

    const std::vector<Json> sent = PlatformRequests(sandbox);
    if (!c.wire) {
      EXPECT_TRUE(sent.empty()) << sent.front().dump(1);
      continue;
    }
    // The checks below read sent[0], and a failed EXPECT does not stop the test, so any other
    // count has to skip them.
    if (sent.size() != 1) {
      ADD_FAILURE() << "one request expected, " << sent.size() << " sent:\n" << Json(sent).dump(1);
      continue;
    }
    const Json& e = sent[0];
    const Wire& w = *c.wire;
    EXPECT_EQ(e["method"], w.method);
    EXPECT_EQ(e["path"], ExpandRoot(w.path));
    EXPECT_EQ(e["query"], w.query);
    EXPECT_EQ(JournalBody(e), w.body);
    EXPECT_EQ(JournalHeader(e, "Content-Type"), w.contentType);
    EXPECT_EQ(JournalHeader(e, "Accept"), w.accept);
    if (c.profile == Profile::Password) {
      EXPECT_TRUE(JournalHeader(e, "Authorization").starts_with("Bearer ")) << e.dump(1);
      EXPECT_FALSE(HasJournalHeader(e, "Api-Key"));
    } else {
      // Both API key profiles end up here; each profile must send its own credential and not the
      // other kind.
      EXPECT_EQ(JournalHeader(e, "Api-Key"), kDemoApiKey);
      EXPECT_FALSE(HasJournalHeader(e, "Authorization"));
    }
    // 36 is the length of a UUID in text form, 32 hex digits and 4 hyphens; only the length is
    // checked.
    EXPECT_EQ(JournalHeader(e, "X-Request-Id").size(), 36u);
  }
}

}  // namespace qrn::e2e
