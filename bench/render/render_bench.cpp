// Renders a JSON answer file the way the request layer does: the body is in
// memory (here the file mapped into memory, standing for the body already
// received) and json::RenderTo writes the rendering straight into the output.
// Used by bench/render/run.py.
// usage: render_bench yaml|json|jsonr FILE [JSONPATH]
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "io/io.hpp"
#include "json/render.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s yaml|json|jsonr FILE [JSONPATH]\n", argv[0]);
    return 2;
  }
  qrn::json::RenderOptions options;
  options.mode = std::strcmp(argv[1], "json") == 0    ? qrn::json::Mode::Json
                 : std::strcmp(argv[1], "jsonr") == 0 ? qrn::json::Mode::RawJson
                                                      : qrn::json::Mode::Yaml;
  if (argc > 3) options.path = argv[3];
  const int fd = open(argv[2], O_RDONLY);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  void* p = size ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0) : nullptr;
  if (p == MAP_FAILED) {
    std::perror("mmap");
    return 1;
  }
  const std::string_view body(static_cast<const char*>(p), size);
  const auto status = qrn::json::RenderTo(body, options, stdout);
  std::fflush(stdout);
  return status == qrn::json::RenderStatus::Ok ? 0 : 1;
}
