// The request layer over real HTTP/2: the sandbox speaks HTTP/1.1 only, so
// nginx, with a certificate authority of the test's own, fronts it over TLS
// and HTTP/2, and its access log tells which protocol each request used.
// A login, refreshes, a listing, an upload of unknown length (HTTP/2 has no
// chunked encoding: the body goes in DATA frames) and a download go through
// it. Without nginx or openssl the test fails: it must never pass unrun.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "harness.hpp"

namespace fs = std::filesystem;
using qrn::e2e::Env;
using qrn::e2e::Home;
using qrn::e2e::Json;
using qrn::e2e::Process;
using qrn::e2e::ReadFile;
using qrn::e2e::Sandbox;
using qrn::e2e::SharedSandbox;

namespace {

void spit(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) throw std::runtime_error("cannot write " + p.string());
}

// The program's path: on PATH or in the usual sbin folders (nginx lives in
// /usr/sbin, which a user's PATH may lack). Throws when there is none.
std::string findProgram(const std::string& name) {
  std::string dirs = std::getenv("PATH") ? std::getenv("PATH") : "";
  dirs += ":/usr/sbin:/usr/local/sbin:/sbin";
  std::stringstream ss(dirs);
  for (std::string dir; std::getline(ss, dir, ':');) {
    if (dir.empty()) continue;
    const fs::path p = fs::path(dir) / name;
    if (access(p.c_str(), X_OK) == 0) return p.string();
  }
  throw std::runtime_error(name + " is not installed (scripts/install-deps.sh installs it)");
}

// nginx on a free loopback port: TLS with a CA made for the test, HTTP/2,
// every request passed to `backend` as it streams (no buffering either way).
// The identity server's discovery document names the backend's own origin;
// nginx rewrites it so that the token requests come through the front too.
class Http2Front {
  static constexpr const char* kConf = R"(daemon off;
master_process off;
pid @DIR@/nginx.pid;
error_log @DIR@/error.log notice;
events { worker_connections 256; }
http {
  log_format proto '$server_protocol $connection $request_method $request_uri $status';
  access_log @DIR@/access.log proto;
  client_body_temp_path @DIR@/body;
  proxy_temp_path @DIR@/proxy;
  fastcgi_temp_path @DIR@/fastcgi;
  uwsgi_temp_path @DIR@/uwsgi;
  scgi_temp_path @DIR@/scgi;
  server {
    listen 127.0.0.1:@PORT@ ssl http2;
    ssl_certificate @DIR@/server.pem;
    ssl_certificate_key @DIR@/server.key;
    client_max_body_size 0;
    location / {
      proxy_pass @BACKEND@;
      proxy_http_version 1.1;
      proxy_request_buffering off;
      proxy_buffering off;
    }
    location ~ /\.well-known/openid-configuration$ {
      proxy_pass @BACKEND@;
      proxy_set_header Accept-Encoding "";
      sub_filter_types application/json;
      sub_filter_once off;
      sub_filter "@ORIGIN@" "https://localhost:@PORT@";
    }
  }
}
)";

 public:
  explicit Http2Front(const Sandbox& backend) {
    char tmpl[] = "/tmp/qrn-e2e-nginx-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    makeCertificates();
    qrn::e2e::ReservedPort free;
    port_ = free.Port();
    free.Release();
    std::string conf = kConf;
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"@DIR@", dir_.string()},
                                   {"@PORT@", std::to_string(port_)},
                                   {"@BACKEND@", "http://127.0.0.1:" + std::to_string(backend.Port())},
                                   {"@ORIGIN@", backend.LocalOrigin()}}) {
      for (size_t at = conf.find(from); at != std::string::npos; at = conf.find(from, at + to.size()))
        conf.replace(at, from.size(), to);
    }
    spit(dir_ / "nginx.conf", conf);
    const std::string d = dir_.string();
    nginx_ = std::make_unique<Process>(
        findProgram("nginx"), std::vector<std::string>{"-p", d, "-c", d + "/nginx.conf", "-e", "stderr"}, Env{});
    waitUntilServing();
  }

  ~Http2Front() {
    if (nginx_) {
      nginx_->Signal(SIGTERM);
      nginx_->Wait(std::chrono::seconds(10));
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The base URL a profile stores: the realm "qdp" below the front.
  std::string Url() const { return "https://qdp.localhost:" + std::to_string(port_); }
  std::string CaFile() const { return (dir_ / "ca.pem").string(); }
  // One line a request: protocol, connection number, method, URI, status.
  std::vector<std::string> AccessLog() const {
    std::vector<std::string> lines;
    std::stringstream ss(ReadFile(dir_ / "access.log"));
    for (std::string line; std::getline(ss, line);) lines.push_back(line);
    return lines;
  }

 private:
  void openssl(const std::vector<std::string>& args) const {
    const auto r = qrn::e2e::RunProcess(findProgram("openssl"), args, Env{});
    if (r.status != 0) throw std::runtime_error("openssl failed: " + r.err);
  }

  // A CA, and a server certificate it signs for the names the tests use.
  void makeCertificates() const {
    const std::string d = dir_.string();
    const std::vector<std::string> ec = {"-newkey", "ec",    "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                         "-nodes",  "-days", "2"};
    std::vector<std::string> ca = {"req",  "-x509",       "-keyout", d + "/ca.key",
                                   "-out", d + "/ca.pem", "-subj",   "/CN=qrn e2e test CA"};
    ca.insert(ca.end(), ec.begin(), ec.end());
    openssl(ca);
    std::vector<std::string> server = {"req",     "-x509",
                                       "-CA",     d + "/ca.pem",
                                       "-CAkey",  d + "/ca.key",
                                       "-keyout", d + "/server.key",
                                       "-out",    d + "/server.pem",
                                       "-subj",   "/CN=localhost",
                                       "-addext", "subjectAltName=DNS:localhost,DNS:qdp.localhost,IP:127.0.0.1",
                                       "-addext", "basicConstraints=critical,CA:FALSE"};
    server.insert(server.end(), ec.begin(), ec.end());
    openssl(server);
  }

  // Ready once a request through the front reaches the backend.
  void waitUntilServing() {
    httplib::Client client("https://127.0.0.1:" + std::to_string(port_));
    client.set_ca_cert_path(CaFile().c_str());
    client.enable_server_certificate_verification(true);
    client.set_connection_timeout(std::chrono::seconds(2));
    for (int i = 0; i < 200; ++i) {
      if (auto r = client.Get("/_sandbox/health"); r && r->status == 200) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const auto r = nginx_->Wait(std::chrono::seconds(1));
    nginx_.reset();
    throw std::runtime_error("nginx did not start: " + r.err + ReadFile(dir_ / "error.log"));
  }

  fs::path dir_;
  int port_ = 0;
  std::unique_ptr<Process> nginx_;
};

TEST(Http2, LoginRefreshListUploadAndDownloadGoOverHttp2) {
  Sandbox& sandbox = SharedSandbox();
  sandbox.Reset();
  const Http2Front front(sandbox);
  Home home;
  const Env env{{"CURL_CA_BUNDLE", front.CaFile()}};

  auto login = home.Qrn({"auth", "login", front.Url(), "--username", "demo"}, "",
                        {{"CURL_CA_BUNDLE", front.CaFile()}, {"QRN_PASSWORD", "demo"}});
  ASSERT_EQ(login.status, 0) << login.err;

  auto list = home.Qrn({"dm", "admin", "roles", "--path", "$[*].name"}, "", env);
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("DM_ADMIN\n"), std::string::npos) << list.out;

  // An archive read from a file of unknown length, then one served back.
  std::string archive;
  for (int i = 0; archive.size() < 300000; ++i) archive += "entry " + std::to_string(i) + "\n";
  const fs::path in = home.WriteFile("lib.zip", archive);
  const std::string path = qrn::e2e::kDmRoot + "/admin/image-libraries/LIB";
  home.ForgetCachedTokens();  // this one refreshes
  sandbox.Fault({{"path", path}, {"method", "PUT"}, {"status", 204}, {"body", ""}});
  const auto up = home.Qrn({"dm", "admin", "image-libraries", "import", "LIB", "--input", in.string()}, "", env);
  EXPECT_EQ(up.status, 0) << up.err;
  const auto puts = sandbox.Requests(path, "PUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_TRUE(puts[0]["body"] == archive) << "the sandbox received " << puts[0]["body_size"] << " bytes";

  sandbox.Fault({{"path", path},
                 {"method", "GET"},
                 {"content_type", "application/octet-stream"},
                 {"body_size", 3000000},
                 {"body_fill", "0123456789abcdef"}});
  const fs::path out = home.Path() / "export.zip";
  const auto down = home.Qrn({"dm", "admin", "image-libraries", "export", "LIB", "--output", out.string()}, "", env);
  EXPECT_EQ(down.status, 0) << down.err;
  std::string expected;
  while (expected.size() < 3000000) expected += "0123456789abcdef";
  EXPECT_TRUE(ReadFile(out) == expected) << "the export holds " << fs::file_size(out) << " bytes";

  // Every request of the program went over HTTP/2: the login's discovery
  // and password grant, the list with the access token the login got, the
  // upload after a discovery and a refresh (the two on one connection to the
  // identity server), the download with the token that refresh got.
  std::vector<std::string> log;
  for (const auto& line : front.AccessLog())
    if (line.find(" /_sandbox/") == std::string::npos) log.push_back(line);  // the fixture's own
  const std::vector<std::string> wanted = {
      "GET /auth/realms/qdp/.well-known/openid-configuration 200",
      "POST /auth/realms/qdp/protocol/openid-connect/token 200",
      "GET /dm/api/rest/admin/roles 200",
      "GET /auth/realms/qdp/.well-known/openid-configuration 200",
      "POST /auth/realms/qdp/protocol/openid-connect/token 200",
      "PUT " + path + " 204",
      "GET " + path + " 200",
  };
  ASSERT_EQ(log.size(), wanted.size()) << ::testing::PrintToString(log);
  std::vector<std::string> connections;
  for (size_t i = 0; i < log.size(); ++i) {
    std::stringstream ss(log[i]);
    std::string protocol, connection, rest;
    ss >> protocol >> connection;
    std::getline(ss >> std::ws, rest);
    EXPECT_EQ(protocol, "HTTP/2.0") << log[i];
    EXPECT_EQ(rest, wanted[i]);
    connections.push_back(connection);
  }
  for (const size_t i : {0, 3})
    EXPECT_EQ(connections[i], connections[i + 1]) << "discovery and token request share a connection: " << log[i];
  // The one refresh presented the token the login got.
  const Json refreshes = sandbox.Refreshes();
  ASSERT_EQ(refreshes.size(), 1u);
  EXPECT_NE(home.ReadConfig().find(refreshes[0]["issued"].get<std::string>()), std::string::npos);
}

}  // namespace
