// qrn-sandbox: a local platform and identity server on 127.0.0.1, for trying
// qrn and for the end-to-end tests.
#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <thread>

#include "identity.hpp"
#include "logs.hpp"
#include "seed.hpp"
#include "settings.hpp"
#include "store.hpp"
#include "testsupport.hpp"
#include "tls.hpp"

using namespace sandbox;

namespace {

struct Platform {
  const Settings& settings;
  Identity identity;
  Store store{Routes()};
  LogStore logs;
  TestSupport support{identity, logs};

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

  void Serve(const httplib::Request& req, httplib::Response& res) {
    auto [rawPath, rawQuery] = SplitTarget(req.target);
    if (support.Handle(req, res, rawPath)) return;
    support.Record(req, rawPath, rawQuery);
    if (support.ApplyFault(req, res, rawPath)) return;
    if (identity.Handle(req, res, rawPath)) return;
    if (!Authorized(req, res, rawPath)) return;
    if (logs.Handle(req, res, rawPath, rawQuery)) return;
    if (store.Handle(req, res, rawPath, rawQuery)) return;
    SendError(res, 404, "No such resource: " + rawPath);
  }
};

std::string loadSeed(Store& store, const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return "cannot read the seed file " + file;
  json docs = json::parse(in, nullptr, false);
  if (docs.is_discarded()) return "the seed file " + file + " is not JSON";
  return store.Load(docs);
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

  int port = settings.port;
  if (port == 0)
    port = server->bind_to_any_port("127.0.0.1");
  else if (!server->bind_to_port("127.0.0.1", port))
    port = -1;
  if (port <= 0) {
    std::cerr << "qrn-sandbox: cannot listen on 127.0.0.1:" << settings.port << "\n";
    return 1;
  }
  const std::string scheme = settings.tls ? "https" : "http";
  Platform platform(settings, scheme + "://localhost:" + std::to_string(port));
  SeedDefaults(platform.store, platform.logs);
  if (!settings.seedFile.empty()) {
    if (std::string err = loadSeed(platform.store, settings.seedFile); !err.empty()) {
      std::cerr << "qrn-sandbox: " << err << "\n";
      return 1;
    }
  }

  auto serve = [&](const httplib::Request& req, httplib::Response& res) { platform.Serve(req, res); };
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
