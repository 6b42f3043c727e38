// Input, output and the rendering entry points.
#include "io/io.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include "env/env.hpp"
#include "i18n/i18n.hpp"
#include "io/table.hpp"
#include "json/jsonpath.hpp"
#include "json/render.hpp"
#include "pr/pr.hpp"
#include "utils/utils.hpp"

namespace qrn::io {

namespace {

struct Handles {
  std::vector<FILE*> inputs;
  std::vector<std::string> inputNames;  // the path of each input, as given
  std::vector<FILE*> outputs;
  bool readsStdin = false;  // Input() gave standard input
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

// An output that will hold a secret is readable by its owner only, also
// when it existed before with a wider mode (a file of another kind, a
// terminal or a pipe, is left as it is). Closes `fd` and throws when the
// mode cannot be narrowed.
void restrictToOwner(int fd, const std::string& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) == 0) return;
  if (::fchmod(fd, st.st_mode & 07700) == 0) return;
  const int err = errno;
  ::close(fd);
  throw utils::Unexpected(SystemError("chmod", path, err));
}

// A stream that shows what is written to it on the terminal `out` with its
// control characters made visible (pr::ControlEscaper): a rendering holds
// the server's texts as they came, and on a terminal their controls would
// drive it. Unbuffered: the rendering writes in large blocks.
struct TerminalFilter {
  FILE* out;
  pr::ControlEscaper escaper;
};

ssize_t filterWrite(void* cookie, const char* data, size_t size) {
  auto* f = static_cast<TerminalFilter*>(cookie);
  const std::string shown = f->escaper.Feed(std::string_view(data, size));
  if (std::fwrite(shown.data(), 1, shown.size(), f->out) != shown.size()) return -1;
  return static_cast<ssize_t>(size);
}

}  // namespace

void HoldStandardStreams() {
  // A descriptor the process was started without is taken by the next file
  // or socket opened: standard input would then read the configuration or
  // the server's connection, and results would go into them. Each missing
  // one is held by /dev/null opened the wrong way round, so that using it
  // still fails as a closed one does ("Bad file descriptor").
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = ::open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY));
    if (held >= 0 && held != fd) {
      ::dup2(held, fd);
      ::close(held);
    }
  }
}

namespace {

// An input that cannot be read is refused before anything is sent: a
// folder opens but does not read, and only its first read would tell, after
// the request's head (credentials included) had gone.
void requireReadable(FILE* f, const std::string& name) {
  struct stat st {};
  if (::fstat(fileno(f), &st) != 0) return;
  bool readable = !S_ISDIR(st.st_mode);
  if (readable && S_ISREG(st.st_mode)) {
    const int c = std::fgetc(f);
    if (c == EOF) {
      readable = !std::ferror(f);
      std::clearerr(f);
    } else {
      std::ungetc(c, f);
    }
  }
  if (!readable) pr::Fail(i18n::GetP("error.cannot_open_file", {{"File", name}}));
}

}  // namespace

FILE* Input() {
  const std::string& path = env::Options().input;
  if (path.empty()) {
    requireReadable(stdin, "standard input");
    handles().readsStdin = true;
    return stdin;
  }
  FILE* f = std::fopen(path.c_str(), "rbe");
  if (f == nullptr) pr::Fail(i18n::GetP("error.cannot_open_file", {{"File", path}}));
  handles().inputs.push_back(f);
  handles().inputNames.push_back(path);
  requireReadable(f, path);
  return f;
}

std::string InputName(FILE* f) {
  if (f == stdin) return "standard input";
  const Handles& h = handles();
  for (size_t i = 0; i < h.inputs.size(); ++i)
    if (h.inputs[i] == f) return h.inputNames[i];
  return "";
}

namespace {

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the regular file `out` is one this command reads: an input of
// Input() (standard input included, when it is a file) or one of `alsoRead`.
bool readByThisCommand(const struct stat& out, const std::vector<std::string>& alsoRead) {
  const Handles& h = handles();
  std::vector<int> fds;
  for (FILE* f : h.inputs) fds.push_back(fileno(f));
  if (h.readsStdin) fds.push_back(STDIN_FILENO);
  struct stat st {};
  for (const int fd : fds)
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && sameFile(st, out)) return true;
  for (const std::string& path : alsoRead)
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && sameFile(st, out)) return true;
  return false;
}

}  // namespace

FILE* Output(const OutputOptions& options) {
  const std::string& path = env::Options().output;
  if (path.empty()) return stdout;
  // Opened without truncating: when it is a file this command reads, it must
  // stay whole (the request would send an empty body, and the file would be
  // replaced by the server's answer).
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, options.ownerOnly ? 0600 : 0666);
  if (fd < 0) throw utils::Unexpected(SystemError("open", path, errno));
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    if (readByThisCommand(st, options.alsoRead)) {
      ::close(fd);
      pr::Fail(i18n::GetP("error.output_is_input", {{"File", path}}));
    }
    if (options.ownerOnly) restrictToOwner(fd, path);
    if (st.st_size > 0 && ::ftruncate(fd, 0) != 0) {
      const int err = errno;
      ::close(fd);
      throw utils::Unexpected(SystemError("truncate", path, err));
    }
  }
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
  h.inputNames.clear();
  h.readsStdin = false;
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

json::RenderOptions OptionsFromFlags() {
  const auto& o = env::Options();
  json::RenderOptions r;
  r.mode = o.jsonr ? json::Mode::RawJson : o.json ? json::Mode::Json : json::Mode::Yaml;
  r.path = o.path.empty() ? "$" : o.path;
  return r;
}

namespace {

[[noreturn]] void FailFor(json::RenderStatus status, std::string_view body, const json::RenderOptions& options) {
  if (status == json::RenderStatus::NotJson)
    pr::Fail(i18n::GetP("error.json_parsing", {{"Response", std::string(body)}}));
  pr::Fail(i18n::GetP("error.jsonpath_parsing", {{"Path", options.path}}));
}

}  // namespace

void RequireValidPath() {
  const json::RenderOptions options = OptionsFromFlags();
  if (!json::ValidPath(options.path)) pr::Fail(i18n::GetP("error.jsonpath_parsing", {{"Path", options.path}}));
}

namespace {

// The table options of this run: --columns, and the width of `out` when it
// is a terminal (0: nothing is cut).
TableOptions tableOptions(FILE* out) {
  TableOptions t{.columns = ColumnsOf(env::Options().columns), .width = 0};
  winsize size{};
  if (out != nullptr && ::isatty(fileno(out)) == 1 && ::ioctl(fileno(out), TIOCGWINSZ, &size) == 0)
    t.width = size.ws_col;
  return t;
}

// --table: each match as a table (as YAML when it is no list or object),
// handed to `flush` in blocks; nothing before the body and the path are
// known to be good.
json::RenderStatus renderTable(std::string_view body, const json::RenderOptions& options, const TableOptions& table,
                               std::string& out, const std::function<void(std::string&)>& flush) {
  auto doc = json::TryParse(body);
  if (!doc) return json::RenderStatus::NotJson;
  const auto path = json::JsonPath::Compile(options.path);
  if (!path) return json::RenderStatus::BadPath;
  path->ForEach(doc->Root(), [&](json::Node match) { AppendTable(match, table, out, flush); });
  return json::RenderStatus::Ok;
}

}  // namespace

json::RenderStatus Render(std::string_view body, std::string& out) {
  const json::RenderOptions options = OptionsFromFlags();
  if (env::Options().table) return renderTable(body, options, tableOptions(nullptr), out, nullptr);
  return json::Render(body, options, out);
}

std::string Adapt(std::string_view body) {
  std::string out;
  const json::RenderStatus s = Render(body, out);
  if (s != json::RenderStatus::Ok) FailFor(s, body, OptionsFromFlags());
  return out;
}

void AdaptTo(std::string_view body, FILE* out, json::AnswerCheck* checked) {
  const json::RenderOptions options = OptionsFromFlags();
  const auto render = [&](FILE* to) {
    if (!env::Options().table) return json::RenderTo(body, options, to, checked);
    std::string block;
    const auto flush = [to](std::string& text) {
      Write(to, text);
      text.clear();
    };
    const json::RenderStatus s = renderTable(body, options, tableOptions(out), block, flush);
    if (s == json::RenderStatus::Ok) flush(block);
    return s;
  };
  json::RenderStatus s;
  if (::isatty(fileno(out)) == 1) {
    TerminalFilter filter{out, {}};
    FILE* shown = ::fopencookie(&filter, "w", {nullptr, filterWrite, nullptr, nullptr});
    if (shown == nullptr) throw utils::Unexpected(std::string("cannot write the output: ") + std::strerror(errno));
    std::setvbuf(shown, nullptr, _IONBF, 0);
    try {
      s = render(shown);
    } catch (...) {
      std::fclose(shown);
      throw;
    }
    std::fclose(shown);
    Write(out, filter.escaper.Finish());
  } else {
    s = render(out);
  }
  if (s != json::RenderStatus::Ok) FailFor(s, body, options);
}

}  // namespace qrn::io
