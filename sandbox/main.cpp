// qrn-sandbox: a local platform and identity server on 127.0.0.1, for trying
// qrn and for the end-to-end tests.
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "archive.hpp"
#include "harvest.hpp"
#include "identity.hpp"
#include "logs.hpp"
#include "multipart.hpp"
#include "seed.hpp"
#include "settings.hpp"
#include "store.hpp"
#include "testsupport.hpp"
#include "tls.hpp"
#include "util.hpp"

using namespace sandbox;

namespace {

// Enough for a few hundred clients at once; idle threads cost no more than
// their stacks' address space.
constexpr size_t kServerThreads = 256;

struct Platform {
  const Settings& settings;
  Identity identity;
  Store store{Routes()};
  LogStore logs;
  TestSupport support{identity, logs};
  Harvests harvests{[this](const std::string& name) { return dataLocationExists(name); }};

  Platform(const Settings& s, const std::string& origin) : settings(s), identity(s, origin) {}

  // Access tokens are good on every service; API keys only on the DM module.
  bool Authorized(const httplib::Request& req, httplib::Response& res, const std::string& rawPath) {
    const std::string auth = req.get_header_value("Authorization");
    if (auth.rfind("Bearer ", 0) == 0 && identity.VerifyAccessToken(auth.substr(7))) return true;
    if (req.has_header("Api-Key")) {
      const std::string key = req.get_header_value("Api-Key");
      bool known = false;
      for (const auto& k : settings.apiKeys) known = SecureEquals(k, key) || known;
      if (known && rawPath.rfind("/dm/", 0) == 0) return true;
      SendError(res, 401, known ? "API keys are not accepted by this service" : "Invalid API key");
      return false;
    }
    res.set_header("WWW-Authenticate", "Bearer realm=\"" + settings.realm + "\"");
    SendError(res, 401, auth.empty() ? "Authentication required" : "Invalid or expired access token");
    return false;
  }

  bool dataLocationExists(const std::string& name) {
    const auto list = store.Get("/dm/api/rest/data-locations");
    if (!list || !list->is_array()) return false;
    for (const json& dl : *list)
      if (dl.is_object() && dl.value("name", "") == name) return true;
    return false;
  }

  // `upload`: the body of an upload path, read as it arrived (req.body is
  // then empty); `form`: a multipart form parsed as it arrived.
  void Serve(const httplib::Request& req, httplib::Response& res, const Upload* upload = nullptr,
             const Form* form = nullptr) {
    auto [rawPath, rawQuery] = SplitTarget(req.target);
    if (rawPath == "/_sandbox/archives") return store.HandleArchiveSupport(req, res);
    if (support.Handle(req, res, rawPath)) return;
    if (upload)
      support.Record(req, rawPath, rawQuery, upload->prefix, upload->size, upload->sha256);
    else
      support.Record(req, rawPath, rawQuery, req.body, req.body.size(), Sha256Hex(req.body));
    if (support.ApplyFault(req, res, rawPath)) return;
    if (identity.Handle(req, res, rawPath)) return;
    if (!Authorized(req, res, rawPath)) return;
    if (logs.Handle(req, res, rawPath, rawQuery)) return;
    if (harvests.Handle(req, res, rawPath, rawQuery)) return;
    if (upload && !form ? store.HandleUpload(req, res, rawPath, *upload)
                        : store.Handle(req, res, rawPath, rawQuery, form))
      return;
    SendError(res, 404, "No such resource: " + rawPath);
  }

  // A workflow start may carry attachments of any size: a multipart body is
  // parsed as it arrives (each file's size and digest kept, never its
  // bytes); any other body is read whole and served as usual.
  void ServeStreamed(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    const std::string boundary = BoundaryOf(req.get_header_value("Content-Type"));
    if (boundary.empty()) {
      httplib::Request whole = req;
      reader([&whole](const char* data, size_t n) {
        whole.body.append(data, n);
        return true;
      });
      return Serve(whole, res);
    }
    Upload upload(TestSupport::kMaxJournalBody);
    Form form;
    MultipartReader parts(boundary);
    // The server library parses any body announced as multipart itself and
    // hands out only the parts' contents; the journal and the checks here
    // want the bytes as sent. It reads the announced type when the reading
    // starts, so the request (its own, not const in truth) says "raw bytes"
    // for the time of the reading.
    auto& announced = const_cast<httplib::Request&>(req);
    const std::string type = req.get_header_value("Content-Type");
    announced.headers.erase("Content-Type");
    announced.headers.emplace("Content-Type", "application/octet-stream");
    reader([&](const char* data, size_t n) {
      upload.Feed(std::string_view(data, n));
      parts.Feed(std::string_view(data, n));
      return true;
    });
    upload.Finish();
    announced.headers.erase("Content-Type");
    announced.headers.emplace("Content-Type", type);
    if (parts.Finish()) {
      for (const auto& part : parts.Parts()) {
        if (!part.filename) {
          form.fields[part.name] = part.text;
          continue;
        }
        form.attachments.push_back(json{{"field", part.name},
                                        {"filename", *part.filename},
                                        {"contentType", part.contentType},
                                        {"size", part.size},
                                        {"sha256", part.sha256}});
      }
    } else {
      form.error = parts.Error();
    }
    Serve(req, res, &upload, &form);
  }
};

std::string loadSeed(Store& store, const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return "cannot read the seed file " + file;
  json docs = json::parse(in, nullptr, false);
  if (docs.is_discarded()) return "the seed file " + file + " is not JSON";
  return store.Load(docs);
}

// Why 127.0.0.1:`port` cannot be bound, as the system says it when asked
// again ("Address already in use"): the server library keeps the reason.
std::string bindFailure(int port) {
  const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return std::strerror(errno);
  int yes = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  std::string why = "the server could not bind it";
  if (::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    why = std::strerror(errno);
    if (errno == EADDRINUSE) why += " (another process listens there: choose another --port, or 0 for a free one)";
  }
  ::close(sock);
  return why;
}

}  // namespace

int main(int argc, char** argv) {
  bool help = false;
  auto parsed = ParseSettings(argc, argv, help);
  if (help) {
    std::cout << kUsage;
    return 0;
  }
  if (!parsed) return 2;
  const Settings settings = *parsed;

  // Signals are taken by one thread with sigwait, which can stop the server
  // safely; block them before any other thread exists.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<httplib::Server> server;
  std::string caFile;
  try {
    if (settings.tls) {
      TlsIdentity tls = MakeTlsIdentity(settings.realm);
      caFile = settings.certOut.empty()
                   ? (std::filesystem::temp_directory_path() / ("qrn-sandbox-ca-" + std::to_string(getpid()) + ".pem"))
                         .string()
                   : settings.certOut;
      std::ofstream out(caFile, std::ios::binary | std::ios::trunc);
      out << tls.caPem;
      if (!out.flush()) throw std::runtime_error("cannot write " + caFile);
      server = std::make_unique<httplib::SSLServer>(tls.cert, tls.key);
      // The server's TLS context holds references of its own.
      X509_free(tls.cert);
      EVP_PKEY_free(tls.key);
    } else {
      server = std::make_unique<httplib::Server>();
    }
  } catch (const std::exception& e) {
    std::cerr << "qrn-sandbox: " << e.what() << "\n";
    return 1;
  }
  if (!server->is_valid()) {
    std::cerr << "qrn-sandbox: the server could not be set up\n";
    return 1;
  }

  // A client keeps its connection for as long as it likes (a log reader's
  // thousands of pages), and small answers are not held back by Nagle's
  // algorithm waiting for the client's delayed acknowledgement.
  server->set_keep_alive_max_count(std::numeric_limits<size_t>::max());
  server->set_tcp_nodelay(true);

  // The server library sets SO_REUSEPORT, with which a second sandbox on a
  // port already taken binds too and the kernel splits the connections
  // between the two (each refusing the other's tokens). SO_REUSEADDR alone
  // still lets a sandbox restart on a port whose old connections linger,
  // and refuses one that another process holds.
  server->set_socket_options([](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  int port = settings.port;
  if (port == 0)
    port = server->bind_to_any_port("127.0.0.1");
  else if (!server->bind_to_port("127.0.0.1", port))
    port = -1;
  if (port <= 0) {
    std::cerr << "qrn-sandbox: cannot listen on 127.0.0.1:" << settings.port << ": " << bindFailure(settings.port)
              << "\n";
    return 1;
  }
  const std::string scheme = settings.tls ? "https" : "http";
  Platform platform(settings, scheme + "://localhost:" + std::to_string(port));
  // The data as at start: the built-in seed, then the seed file's documents.
  auto seed = [&]() -> std::string {
    platform.store.Clear();
    platform.logs.Clear();
    platform.harvests.Clear();
    SeedDefaults(platform.store, platform.logs);
    return settings.seedFile.empty() ? "" : loadSeed(platform.store, settings.seedFile);
  };
  if (std::string err = seed(); !err.empty()) {
    std::cerr << "qrn-sandbox: " << err << "\n";
    return 1;
  }
  platform.support.resetData = seed;

  // One thread per connection: a client that keeps its connection open while
  // it waits (for the configuration lock of parallel runs of one profile,
  // say) holds a thread, and the server library's default of a few threads
  // then queues everyone else behind idle connections for seconds.
  server->new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };

  // Archive uploads are hashed as they arrive, never held whole in memory.
  auto upload = [&](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
    Upload body(TestSupport::kMaxJournalBody);
    read([&](const char* data, size_t length) {
      body.Feed(std::string_view(data, length));
      return true;
    });
    body.Finish();
    platform.Serve(req, res, &body);
  };
  const std::string uploads = platform.store.UploadPattern();
  server->Put(uploads, upload).Post(uploads, upload);
  auto serve = [&](const httplib::Request& req, httplib::Response& res) { platform.Serve(req, res); };
  server->Post(R"(/dm/api/rest/workflows/[^/]+/workflow-definitions/[^/]+/start)",
               [&](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
                 platform.ServeStreamed(req, res, reader);
               });
  server->Get(R"(/.*)", serve)
      .Post(R"(/.*)", serve)
      .Put(R"(/.*)", serve)
      .Patch(R"(/.*)", serve)
      .Delete(R"(/.*)", serve)
      .Options(R"(/.*)", serve);
  server->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
    std::string what = "unexpected failure";
    try {
      std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    SendError(res, 500, what);
  });
  if (settings.verbose)
    server->set_logger([](const httplib::Request& req, const httplib::Response& res) {
      std::cerr << req.method << " " << req.target << " -> " << res.status << "\n";
    });

  std::thread stopper([&] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    server->stop();
  });

  std::cout << scheme << "://" << settings.realm << ".localhost:" << port << std::endl;
  if (!caFile.empty()) std::cerr << "qrn-sandbox: CA certificate written to " << caFile << "\n";
  bool ok = server->listen_after_bind();
  // Stopped some other way than by a signal: wake the signal thread.
  if (!ok) pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  return ok ? 0 : 1;
}
