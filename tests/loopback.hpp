#pragma once
// A socket of the tests' own servers: bound to a free port of 127.0.0.1,
// the only address tests may serve on. Header-only, for the unit and the
// end-to-end tests alike.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace qrn::testing {

// The socket, listening when `backlog` is above 0, and its port in `port`.
// Throws when no port can be had.
inline int BindLoopback(int backlog, int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      (backlog > 0 && ::listen(fd, backlog) != 0) || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error(backlog > 0 ? "cannot listen on 127.0.0.1" : "cannot reserve a port on 127.0.0.1");
  }
  port = ntohs(addr.sin_port);
  return fd;
}

// Reads from the connection `c` up to the end of a request's head (its
// empty line), or until the peer stops; returns what was read.
inline std::string ReadRequestHead(int c) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    head.append(buffer, static_cast<size_t>(n));
  }
  return head;
}

}  // namespace qrn::testing
