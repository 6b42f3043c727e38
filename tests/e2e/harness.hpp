// End-to-end test support: a sandbox platform started per fixture, a fresh
// HOME per test, qrn run as a child process with controlled input,
// environment and time limit, the texts qrn prints that many tests expect,
// and the one runner of wire tables (a command line, the request it sends,
// what it prints).
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qrn::e2e {

using Json = nlohmann::ordered_json;
using Env = std::map<std::string, std::string>;

// The qrn program under test: the one of this build, or the one named by
// QRN_E2E_QRN (the sanitized pass runs this suite against its instrumented
// program).
const char* QrnBinary();

// A program, its arguments and its whole environment, made ready for execve
// before a fork: a child of a process with threads must not allocate.
class ExecLine {
 public:
  // With `inheritPath`, this process's PATH comes first in the environment.
  ExecLine(const std::string& program, const std::vector<std::string>& args, const Env& env, bool inheritPath);
  ExecLine(const ExecLine&) = delete;
  ExecLine& operator=(const ExecLine&) = delete;
  // In the forked child: default handling and no blocked signal, whatever the
  // test runner set (one started in the background ignores SIGINT, and the
  // tests of CTRL+C need the default), then the program. Never returns.
  [[noreturn]] void Exec() const;

 private:
  std::string program_;
  std::vector<std::string> texts_;
  std::vector<char*> argv_, envp_;
};

struct ProcessResult {
  int status = -1;        // exit status; 128 + signal number when killed by a signal
  std::string out, err;   // everything written to standard output and error
  bool timedOut = false;  // the time limit ran out and the process was killed
};

// Runs `program` with `args` in an environment made only of PATH (inherited)
// and `env`, feeding `input` on standard input then closing it. Kills the
// process when `timeout` runs out.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args, const Env& env,
                         const std::string& input = "", std::chrono::milliseconds timeout = std::chrono::seconds(30));

// A child process started like RunProcess but left running: a test can
// signal it, then collect its result. A process still running when the
// object goes is killed.
class Process {
 public:
  Process(const std::string& program, const std::vector<std::string>& args, const Env& env,
          const std::string& input = "");
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t Pid() const { return pid_; }
  // Sends `sig` to the process (nothing once it has been collected).
  void Signal(int sig) const;
  // Feeds the input, collects the output and waits for the end, killing the
  // process when `timeout` runs out. Call once.
  ProcessResult Wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string input_;
};

struct HttpResponse {
  int status = 0;  // 0: no answer (connection failed)
  std::string body;
  std::multimap<std::string, std::string> headers;    // names as sent by the server
  std::string Header(const std::string& name) const;  // case-insensitive; first value or ""
  Json JsonBody() const;                              // throws when the body is not JSON
};

// One qrn-sandbox process on a free port, stopped when the object goes.
class Sandbox {
 public:
  struct Options {
    bool tls = false;
    std::vector<std::string> args = {};  // extra command-line options (--user, --seed, ...)
    Env env = {};                        // extra environment (QRN_SANDBOX_USERS, ...)
  };
  Sandbox();
  explicit Sandbox(Options options);
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // The base URL as printed, e.g. "http://qdp.localhost:41234": what a profile stores.
  const std::string& Url() const { return url_; }
  int Port() const { return port_; }
  // With tls: the CA certificate file that verifies the sandbox.
  const std::string& CaFile() const { return caFile_; }
  // The identity realm, the base URL's first host label.
  const std::string& Realm() const { return realm_; }
  // "http(s)://localhost:PORT", the identity server's origin.
  std::string LocalOrigin() const;

  // A request sent straight to the sandbox (it is journaled like any other).
  HttpResponse Request(const std::string& method, const std::string& target, const std::string& body = "",
                       const Env& headers = {}) const;

  // The journal: every request received apart from test-support ones, oldest
  // first, as objects with method, path, query (raw), version, headers (an
  // array of [name, value]), body (or body_base64) and body_size.
  Json Journal() const;
  void ClearJournal() const;
  // The journal entries for one raw path (and method, when given).
  std::vector<Json> Requests(const std::string& path, const std::string& method = "") const;

  // Sets a fault for the next request(s) on a raw path. Members: path,
  // method, times (default 1, -1 = always), status, content_type, body,
  // body_size (+ body_fill), delay_ms, redirect, headers.
  void Fault(const Json& spec) const;
  void ClearFaults() const;
  // The identity server's refresh grants so far, oldest first, as objects
  // {"presented", "issued"} ("issued" is "" for a refused grant); cleared by
  // ClearRefreshes and Reset.
  Json Refreshes() const;
  void ClearRefreshes() const;
  // Everything back to how it was at start (data, journal, faults), so one
  // sandbox serves a whole suite. Tokens issued so far stay valid.
  void Reset() const;

  // Device login: the pending user codes, and a decision taken for a user.
  std::vector<std::string> PendingUserCodes() const;
  void DecideDevice(const std::string& userCode, bool approve, const std::string& username = "demo") const;

  // A refresh and access token from the password grant (throws on refusal).
  Json PasswordGrant(const std::string& username = "demo", const std::string& password = "demo") const;
  // An access token made by the sandbox, live for `lifetime` seconds (may be negative).
  std::string MintAccessToken(const std::string& username = "demo", int lifetime = 300) const;
  // Log entries added to the log store.
  void AddLogs(const Json& entries) const;

  // Stops the sandbox with SIGTERM and returns its exit status.
  int Stop();

 private:
  Json Support(const std::string& method, const std::string& what, const Json& body = nullptr) const;
  pid_t pid_ = -1;
  int port_ = 0;
  bool tls_ = false;
  std::string url_, realm_, caFile_, tmp_;
};

// One plain sandbox for the whole test process, started on first use. Tests
// that change data call Reset() first (a fixture's SetUp).
Sandbox& SharedSandbox();

// The base of a fixture whose suite has a sandbox of its own, started before
// its first test and stopped after its last: for suites that leave work behind
// them (grants answered late, faults, connections held open) or that must see
// a journal no other suite writes into.
class OwnSandboxTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sandbox_ = new Sandbox(); }
  static void TearDownTestSuite() {
    delete sandbox_;
    sandbox_ = nullptr;
  }
  static Sandbox& sb() { return *sandbox_; }

 private:
  inline static Sandbox* sandbox_ = nullptr;
};

// Polls `done` every 20 ms until it holds; false when `limit` passes first.
bool Eventually(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20));

// A TCP port on 127.0.0.1, bound but not listening while the object lives:
// connections to it are refused and nobody else takes it. Release() lets it
// go for a server the test starts.
class ReservedPort {
 public:
  ReservedPort();
  ~ReservedPort();
  ReservedPort(const ReservedPort&) = delete;
  ReservedPort& operator=(const ReservedPort&) = delete;
  int Port() const { return port_; }
  void Release();

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A TCP server of the test's own on 127.0.0.1, for peers the sandbox cannot
// play (one that stops reading halfway, say): each connection is handed to
// `serve` on a thread of its own and closed when it returns. The server
// stops accepting, and waits for every `serve`, when the object goes.
class RawServer {
 public:
  explicit RawServer(std::function<void(int fd)> serve);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;
  int Port() const { return port_; }
  // "http://qdp.localhost:PORT": a base URL a profile can store.
  std::string Url() const;

 private:
  std::function<void(int fd)> serve_;
  int fd_ = -1, stop_[2] = {-1, -1};
  int port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> connections_;
};

// Reads from `fd` until the peer closes it or `timeout` runs out; what came.
std::string ReadAll(int fd, std::chrono::milliseconds timeout = std::chrono::seconds(30));
// Reads from `fd` until `text` has been seen (or the peer closes it, or
// `timeout` runs out); what came, `text` included.
std::string ReadUntil(int fd, const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The bytes of a file ("" when it cannot be read).
std::string ReadFile(const std::filesystem::path& path);

// The demo credentials of a sandbox started without --user / --api-key.
inline constexpr const char* kDemoUser = "demo";
inline constexpr const char* kDemoPassword = "demo";
inline constexpr const char* kDemoApiKey = "demo-api-key";

// A fresh temporary HOME, removed with the object.
class Home {
 public:
  Home();
  ~Home();
  Home(const Home&) = delete;
  Home& operator=(const Home&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path ConfigFile() const { return path_ / ".qrn" / "config.yaml"; }
  void WriteConfig(const std::string& yaml) const;
  std::string ReadConfig() const;  // "" when there is none
  // The access tokens qrn keeps between runs; forgetting them makes the next
  // command of a password profile ask the identity server again.
  std::filesystem::path TokenCacheFile() const { return path_ / ".qrn" / "token-cache.json"; }
  void ForgetCachedTokens() const;
  // Writes a file below HOME (folders created) and returns its path.
  std::filesystem::path WriteFile(const std::string& relative, const std::string& content) const;

  // Runs build/qrn with HOME set to this folder.
  ProcessResult Qrn(const std::vector<std::string>& args, const std::string& input = "", const Env& env = {},
                    std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  // Starts build/qrn with HOME set to this folder and leaves it running.
  std::unique_ptr<Process> StartQrn(const std::vector<std::string>& args, const std::string& input = "",
                                    const Env& env = {}) const;

 private:
  std::filesystem::path path_;
};

// A profile logged in with the password grant against `sandbox`, as YAML for
// WriteConfig (the refresh token is a live one).
std::string PasswordProfileYaml(const Sandbox& sandbox, const std::string& profile = "default",
                                const std::string& username = kDemoUser, const std::string& password = kDemoPassword);
// A profile authenticating with an API key.
std::string ApiKeyProfileYaml(const Sandbox& sandbox, const std::string& profile = "default",
                              const std::string& key = kDemoApiKey);

// ---- what qrn prints, as many tests expect it ---------------------------------

// The outcome line of a platform request, on standard error.
inline const std::string kSuccess = " \nREST API call successful\n";
// ... of one whose answer the server marks experimental.
inline const std::string kSuccessExperimental =
    kSuccess + "\n\nCAUTION: This is an experimental feature (subject to changes without further notice).\n";
// ... of one answered with `status` (anything but 2xx).
std::string Failed(int status);
inline const std::string kReadOnly = "Read-only mode, the request is rejected.\n";
// The confirmation a deletion or a purge asks for first.
inline const std::string kDeleteWarning =
    "WARNING: This command will delete the specified resource. Press ENTER to proceed or CTRL+C to cancel.\n";
inline const std::string kApiKeysRefused =
    "For this command, API keys are not supported. Please use another authentication method.\n";
// A typed name that would address another resource, refused before anything is sent.
std::string DotSegment(const std::string& name);
inline const std::string kEmptyName =
    "An empty name cannot be used here: the request would address the whole collection.\n";
std::string CannotOpen(const std::string& file);
// The parser's refusal of a command line: "Error: '<text>'".
std::string UsageError(const std::string& text);
std::string MissingSubcommand(const std::string& group);

// ---- the platform's paths and the request journal --------------------------------

// The sandbox's roots of the platform's services, as a path.
inline const std::string kDmRoot = "/dm/api/rest";
inline const std::string kRoles = kDmRoot + "/admin/roles";
inline const std::string kDmApiRoot = "/dm/api";
inline const std::string kDgRoot = "/api/pqg/v1";
// `path` with a leading "{dm}", "{dm-api}", "{dg}" or "{base}" (the roots as
// the command index writes them) replaced by the root's path.
std::string ExpandRoot(const std::string& path);

inline const std::string kJson = "application/json";
inline const std::string kBytes = "application/octet-stream";

// A header of a journal entry, its name in any letter case: the first value,
// or "" when there is none.
std::string JournalHeader(const Json& entry, const std::string& name);
bool HasJournalHeader(const Json& entry, const std::string& name);
// The body of a journal entry as bytes (the journal keeps a body that is not
// UTF-8 in base64).
std::string JournalBody(const Json& entry);
std::string Base64Decode(const std::string& text);
// The journal's platform requests, oldest first: identity requests (a
// password profile's token refresh) left out.
std::vector<Json> PlatformRequests(const Sandbox& sandbox);

// ---- wire tables -------------------------------------------------------------------

// The one request a command line sends, as the platform receives it.
struct Wire {
  std::string method;
  std::string path;        // raw, from the server's root; may start with a root: "{dm}/admin/roles/R"
  std::string query = "";  // raw, as sent
  std::string body = "";   // the exact bytes
  std::string contentType = kJson;
  std::string accept = kJson;

  Wire Query(std::string raw) const;
};
Wire Get(std::string path, std::string query = "");
Wire Post(std::string path, std::string body = "");
Wire Put(std::string path, std::string body);
Wire Patch(std::string path, std::string body);
Wire Delete(std::string path);
// An archive asked for: Accept application/octet-stream.
Wire Download(std::string path);
// An archive sent: the bytes, as application/octet-stream.
Wire Upload(std::string method, std::string path, std::string bytes);

// The profile a case runs with, made by the runner; the request must carry
// its credentials (the demo API key, or a bearer token and no key).
enum class Profile { ApiKey, ReadOnlyApiKey, Password };

// One command line of a wire table: what it needs, what it sends, what it prints.
struct WireCase {
  std::vector<std::string> args;        // the command line; "{home}" stands for the HOME folder
  std::optional<Wire> wire;             // the one platform request; none: nothing is sent
  std::optional<std::string> out = "";  // standard output, exactly; none: not checked
  std::string outHas = "";              // instead: a part of standard output
  std::string err = kSuccess;           // standard error, exactly ("{home}" as in args)
  int status = 0;                       // exit status
  std::string input = "";               // standard input
  Json fault = nullptr;                 // set on the sandbox just before the run ("{dm}" in its path)
  std::vector<std::pair<std::string, std::string>> files = {};  // written below HOME first
  Profile profile = Profile::ApiKey;

  WireCase Out(std::string text) const;
  WireCase Has(std::string text) const;
  WireCase AnyOut() const;
  WireCase Err(std::string text, int exit = 1) const;
  // The server refused with `httpStatus`: its error document rendered, the failure line.
  WireCase Fails(int httpStatus) const;
  WireCase In(std::string text) const;
  WireCase Fault(Json spec) const;
  WireCase File(std::string relative, std::string content) const;
  WireCase As(Profile profile) const;
};

// A command line and the one request it sends.
WireCase Sends(std::vector<std::string> args, Wire wire);
// A command line that sends nothing (refused before any request: give its Err).
WireCase SendsNothing(std::vector<std::string> args);

// Runs the cases in order with `home` as HOME (its config.yaml made for each
// case's profile), each against the sandbox as seeded (it is reset before
// the first case and after every case that may have changed it: one that
// sent anything but a GET, or set a fault), and
// checks each: exit status, standard error and output, and the journal (the
// one request with its method, path, query, body, content type, accept,
// credentials and request id, or nothing at all).
void RunWireTable(const std::vector<WireCase>& cases, const Home& home, const Sandbox& sandbox = SharedSandbox());

}  // namespace qrn::e2e
