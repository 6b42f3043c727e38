// Input, output and the rendering entry points.
#include "io/io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "env/env.hpp"
#include "i18n/i18n.hpp"
#include "io/internal.hpp"
#include "io/jsonpath.hpp"
#include "pr/pr.hpp"
#include "utils/utils.hpp"

namespace qrn::io {

using namespace detail;

namespace {

struct Handles {
  std::vector<FILE*> inputs;
  std::vector<FILE*> outputs;
  bool hookRegistered = false;
};

Handles& handles() {
  static Handles h;
  return h;
}

// Go's form of a system error: "open PATH: no such file or directory".
std::string SystemError(const char* op, const std::string& path, int err) {
  std::string msg = std::strerror(err);
  if (!msg.empty() && msg[0] >= 'A' && msg[0] <= 'Z') msg[0] = static_cast<char>(msg[0] - 'A' + 'a');
  return std::string(op) + " " + path + ": " + msg;
}

}  // namespace

FILE* Input() {
  const std::string& path = env::Options().input;
  if (path.empty()) return stdin;
  FILE* f = std::fopen(path.c_str(), "rbe");
  if (f == nullptr) pr::Fail(i18n::GetP("error.cannot_open_file", {{"File", path}}));
  handles().inputs.push_back(f);
  return f;
}

FILE* Output() {
  const std::string& path = env::Options().output;
  if (path.empty()) return stdout;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw utils::Unexpected(SystemError("open", path, errno));
  FILE* f = ::fdopen(fd, "w+");
  if (f == nullptr) {
    const int err = errno;
    ::close(fd);
    throw utils::Unexpected(SystemError("open", path, err));
  }
  Handles& h = handles();
  h.outputs.push_back(f);
  if (!h.hookRegistered) {
    h.hookRegistered = true;
    // A failure after some output still gets that output into the file.
    utils::OnExit([] {
      for (FILE* out : handles().outputs) std::fflush(out);
    });
  }
  return f;
}

void Close() {
  Handles& h = handles();
  for (FILE* f : h.inputs) std::fclose(f);
  h.inputs.clear();
  for (FILE* f : h.outputs) std::fclose(f);
  h.outputs.clear();
  std::fflush(stdout);
}

void Write(FILE* out, std::string_view chunk) {
  if (chunk.empty()) return;
  if (std::fwrite(chunk.data(), 1, chunk.size(), out) != chunk.size())
    throw utils::Unexpected(std::string("cannot write the output: ") + std::strerror(errno));
}

void Flush(FILE* out) {
  if (std::fflush(out) != 0 || std::ferror(out) != 0)
    throw utils::Unexpected(std::string("cannot write the output: ") + std::strerror(errno));
}

// ---------------------------------------------------------------------------
// Rendering

RenderOptions OptionsFromFlags() {
  const auto& o = env::Options();
  RenderOptions r;
  r.mode = o.jsonr ? Mode::RawJson : o.json ? Mode::Json : Mode::Yaml;
  r.path = o.path.empty() ? "$" : o.path;
  return r;
}

namespace {

void RenderMatch(const Document& doc, uint64_t w, Mode mode, OutBuf& out) {
  switch (mode) {
    case Mode::Yaml: WriteYaml(doc, w, out); return;
    case Mode::Json: WriteJson(doc, w, out); break;
    case Mode::RawJson:
      if (IsStringTag(TagOf(w))) {
        // The JSON text without its first and last double quote.
        std::string scratch;
        WriteJsonStringContent(DecodedOf(doc.text(), w, scratch), out);
      } else {
        WriteJson(doc, w, out);
      }
      break;
  }
  out.Put('\n');
}

RenderStatus RenderInto(std::string_view body, const RenderOptions& options, OutBuf& out) {
  if (body.size() > kMaxText)
    throw utils::Unexpected("the answer (" + std::to_string(body.size()) + " bytes) is too large to render");
  std::optional<Document> doc = TryParse(body);
  if (!doc) return RenderStatus::NotJson;
  std::optional<JsonPath> path = JsonPath::Compile(options.path.empty() ? "$" : options.path);
  if (!path) return RenderStatus::BadPath;
  if (path->IsRoot()) {
    RenderMatch(*doc, doc->Root().word(), options.mode, out);
  } else {
    path->ForEach(doc->Root(), [&](Node n) { RenderMatch(*doc, n.word(), options.mode, out); });
  }
  return RenderStatus::Ok;
}

[[noreturn]] void FailFor(RenderStatus status, std::string_view body, const RenderOptions& options) {
  if (status == RenderStatus::NotJson) pr::Fail(i18n::GetP("error.json_parsing", {{"Response", std::string(body)}}));
  pr::Fail(i18n::GetP("error.jsonpath_parsing", {{"Path", options.path}}));
}

}  // namespace

RenderStatus Render(std::string_view body, const RenderOptions& options, std::string& out) {
  OutBuf buf;
  RenderStatus s = RenderInto(body, options, buf);
  if (s == RenderStatus::Ok) out += buf.Take();
  return s;
}

RenderStatus RenderTo(std::string_view body, const RenderOptions& options, FILE* out) {
  OutBuf buf(out);
  RenderStatus s = RenderInto(body, options, buf);
  if (s == RenderStatus::Ok) buf.Flush();
  return s;
}

std::string Adapt(std::string_view body) {
  const RenderOptions options = OptionsFromFlags();
  std::string out;
  const RenderStatus s = Render(body, options, out);
  if (s != RenderStatus::Ok) FailFor(s, body, options);
  return out;
}

void AdaptTo(std::string_view body, FILE* out) {
  const RenderOptions options = OptionsFromFlags();
  const RenderStatus s = RenderTo(body, options, out);
  if (s != RenderStatus::Ok) FailFor(s, body, options);
}

}  // namespace qrn::io
