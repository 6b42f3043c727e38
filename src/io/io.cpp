// Input, output and the rendering entry points.
#include "io/io.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <functional>
#include <list>
#include <vector>

#include "crash/crash.hpp"
#include "env/env.hpp"
#include "i18n/i18n.hpp"
#include "io/table.hpp"
#include "io/yaml_input.hpp"
#include "json/jsonpath.hpp"
#include "json/render.hpp"
#include "platform/platform.hpp"
#include "pr/pr.hpp"
#include "utils/utils.hpp"

namespace qrn::io {

namespace {

struct Handles {
  std::vector<FILE*> inputs;
  std::vector<std::string> inputNames;  // the path of each input, as given
  std::list<std::string> converted;     // the JSON of YAML inputs, read by their streams
  bool readsStdin = false;              // Input() gave standard input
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
  platform::FileInfo st;
  if (!platform::StatDescriptor(fd, st) || !st.IsRegular() || (st.mode & 077) == 0) return;
  if (platform::Protect(fd, st.mode & 07700) == 0) return;
  const int err = errno;
  platform::Close(fd);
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

std::ptrdiff_t filterWrite(void* cookie, const char* data, size_t size) {
  auto* f = static_cast<TerminalFilter*>(cookie);
  const std::string shown = f->escaper.Feed(std::string_view(data, size));
  if (std::fwrite(shown.data(), 1, shown.size(), f->out) != shown.size()) return -1;
  return static_cast<std::ptrdiff_t>(size);
}

}  // namespace

void HoldStandardStreams() {
  // A descriptor the process was started without is taken by the next file
  // or socket opened: standard input would then read the configuration or
  // the server's connection, and results would go into them. Each missing
  // one is held by /dev/null opened the wrong way round, so that using it
  // still fails as a closed one does ("Bad file descriptor").
  for (int fd = 0; fd <= 2; ++fd) {
    if (platform::IsOpen(fd)) continue;
    const int held = platform::Open(platform::NullDevice(), (fd == 0 ? platform::kWrite : platform::kRead));
    if (held >= 0 && held != fd) {
      platform::Duplicate(held, fd);
      platform::Close(held);
    }
  }
}

namespace {

// An input that cannot be read is refused before anything is sent: a
// folder opens but does not read, and only its first read would tell, after
// the request's head (credentials included) had gone.
void requireReadable(FILE* f, const std::string& name) {
  platform::FileInfo st;
  if (!platform::StatDescriptor(platform::Descriptor(f), st)) return;
  bool readable = !st.IsFolder();
  if (readable && st.IsRegular()) {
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

bool isYamlName(std::string_view path) {
  const auto endsWith = [path](std::string_view suffix) {
    return path.size() >= suffix.size() &&
           std::equal(suffix.begin(), suffix.end(), path.end() - suffix.size(),
                      [](char lower, char c) { return lower == std::tolower(static_cast<unsigned char>(c)); });
  };
  return endsWith(".yaml") || endsWith(".yml");
}

// The JSON of the YAML file `f` as a stream of its own, kept beside the
// file: the file stays among the inputs, so that an output onto it is still
// refused. Nothing is sent when the document is refused.
FILE* yamlAsJson(FILE* f, const std::string& path) {
  std::string yaml;
  char buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) yaml.append(buffer, n);
  if (std::ferror(f)) throw utils::Unexpected(SystemError("read", path, errno));
  Handles& h = handles();
  std::string& json = h.converted.emplace_back();
  if (const auto error = YamlToJson(yaml, json))
    pr::Fail(i18n::GetP("error.yaml_input", {{"File", path},
                                             {"Line", std::to_string(error->line)},
                                             {"Column", std::to_string(error->column)},
                                             {"Reason", error->reason}}));
  FILE* stream = platform::OpenMemory(json.data(), json.size());
  if (stream == nullptr) throw utils::Unexpected(SystemError("open", path + " as JSON", errno));
  h.inputs.push_back(stream);
  h.inputNames.push_back(path);
  return stream;
}

}  // namespace

FILE* Input(const InputOptions& options) {
  const std::string& path = env::Options().input;
  if (path.empty() || path == "-") {
    requireReadable(stdin, "standard input");
    handles().readsStdin = true;
    return stdin;
  }
  FILE* f = platform::OpenFile(path, "rb");
  if (f == nullptr) pr::Fail(i18n::GetP("error.cannot_open_file", {{"File", path}}));
  handles().inputs.push_back(f);
  handles().inputNames.push_back(path);
  requireReadable(f, path);
  if (options.json && isYamlName(path)) return yamlAsJson(f, path);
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

bool sameFile(const platform::FileInfo& a, const platform::FileInfo& b) { return platform::SameFile(a, b); }

// Whether the regular file `out` is one this command reads: an input of
// Input() (standard input included, when it is a file) or one of `alsoRead`.
bool readByThisCommand(const platform::FileInfo& out, const std::vector<std::string>& alsoRead) {
  const Handles& h = handles();
  std::vector<int> fds;
  for (FILE* f : h.inputs) fds.push_back(platform::Descriptor(f));
  if (h.readsStdin) fds.push_back(platform::kStdin);
  platform::FileInfo st;
  for (const int fd : fds)
    if (platform::StatDescriptor(fd, st) && st.IsRegular() && sameFile(st, out)) return true;
  for (const std::string& path : alsoRead)
    if (platform::StatPath(path, st) && st.IsRegular() && sameFile(st, out)) return true;
  return false;
}

}  // namespace

namespace {

std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

std::string baseOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file `path` names once symbolic links are followed: `path` itself when
// it is not a link, else the end of its chain of links, which need not exist
// (a dangling link: creating `path` creates it). A relative target is
// relative to its link's folder. A chain that cannot be followed (a loop)
// gives `path`, for opening it to tell.
std::string followLinks(std::string path) {
  const std::string given = path;
  constexpr int kMaxHops = 40;  // as the system counts before ELOOP
  for (int hops = 0; hops <= kMaxHops; ++hops) {
    platform::FileInfo st;
    if (!platform::StatLink(path, st) || !st.IsLink()) return path;
    std::string target;
    if (!platform::ReadLink(path, target) || target.size() >= platform::kMaxPath) return given;
    if (target.empty() || target[0] != '/') target = folderOf(path) + "/" + target;
    path = std::move(target);
  }
  return given;
}

// The absolute form of `path` with the links of its existing folders
// resolved (realpath of its longest existing start) and the "." and ".."
// of the rest taken as written.
std::string resolvedPath(const std::string& path) {
  std::string abs = path;
  if (abs.empty() || abs[0] != '/') {
    std::string cwd;
    if (!platform::CurrentFolder(cwd)) return path;
    abs = cwd + "/" + abs;
  }
  std::vector<std::string> rest;  // the missing end, last first
  std::string head = abs;
  for (;;) {
    if (std::string real; platform::RealPath(head, real)) {
      head = real;
      break;
    }
    if (head == "/" || head.empty()) {
      head = "/";
      break;
    }
    rest.push_back(baseOf(head));
    head = folderOf(head);
  }
  std::vector<std::string> parts;
  for (size_t i = 1; i <= head.size(); ++i) {
    const size_t next = std::min(head.find('/', i), head.size());
    if (next > i) parts.push_back(head.substr(i, next - i));
    i = next;
  }
  for (auto it = rest.rbegin(); it != rest.rend(); ++it) {
    if (it->empty() || *it == ".") continue;
    if (*it == "..") {
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(*it);
    }
  }
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

OwnFiles& ownFiles() {
  static OwnFiles own;
  return own;
}

// Ends the run before anything is created when `path` is one of qrn's own
// files or lies in its folder.
void refuseOwnFile(const std::string& path) {
  const OwnFiles& own = ownFiles();
  if (own.folder.empty()) return;
  const auto refuse = [&] {
    pr::Fail(i18n::GetP("error.output_is_own_file", {{"File", path}, {"Folder", own.folder}}));
  };
  platform::FileInfo out;
  const bool exists = platform::StatPath(path, out);
  const std::string resolved = resolvedPath(followLinks(path));
  for (const std::string& file : own.files) {
    platform::FileInfo st;
    if (exists && platform::StatPath(file, st) && sameFile(st, out)) refuse();
    if (resolvedPath(followLinks(file)) == resolved) refuse();
  }
  platform::FileInfo folder;
  if (platform::StatPath(own.folder, folder)) {
    // The output itself, or any folder it lies in.
    for (std::string at = resolved;; at = folderOf(at)) {
      platform::FileInfo st;
      if (platform::StatPath(at, st) && sameFile(st, folder)) refuse();
      if (at == "/") break;
    }
  }
  const std::string root = resolvedPath(own.folder);
  if (resolved == root || resolved.starts_with(root == "/" ? root : root + "/")) refuse();
}

// ---- temporary outputs ----------------------------------------------------
//
// Their paths live in fixed storage, so that a signal handler can remove
// them (unlink is async-signal-safe; nothing else of the run's state is
// touched there). A slot is armed only while its file exists under that
// name: set with the stopping signals blocked around the creation and the
// rename, so that no signal sees a file without its slot or a slot whose
// name another file may have taken since.

constexpr int kSlots = 8;
char gTempPath[kSlots][platform::kMaxPath];
volatile std::sig_atomic_t gArmed[kSlots];

void removeTemporaries() {
  for (int i = 0; i < kSlots; ++i) {
    if (gArmed[i]) {
      platform::RemoveFileNow(gTempPath[i]);
      gArmed[i] = 0;
    }
  }
}

// A signal that ends the process removes the temporary outputs first, then
// ends it as it would have without them (the default action: the shell sees
// an interrupted command). A hold that takes the signal for a while (auth's
// over a token refresh) saves this handler, restores it and raises the
// signal again: it then arrives here.
extern "C" void onStopSignal(int sig) {
  const int saved = errno;
  removeTemporaries();
  platform::DefaultSignal(sig);
  platform::RaiseSignal(sig);  // delivered, by the default action, once this returns
  errno = saved;
}

void installStopHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  // Each stop signal and SIGPIPE: ignored (a background job, nohup) stays
  // ignored; a handler of the program's own is not replaced.
  platform::OnStopSignals(onStopSignal);
  crash::OnCrash(removeTemporaries);
}

using platform::StopSignalsBlocked;  // the stopping signals blocked for the life of the object

std::string randomSuffix() {
  unsigned char b[4] = {};
  if (!platform::RandomBytes(b, sizeof b, /*mayWait=*/false)) {
    static unsigned counter = 0;
    const unsigned v =
        platform::ProcessId() * 2654435761u + ++counter * 40503u + static_cast<unsigned>(std::time(nullptr));
    std::memcpy(b, &v, sizeof b);
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : b) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

// Creates the temporary file that will replace `target` (`existing` its
// state when it exists) in its folder and arms a slot for it; -1 when none
// can be made there (the caller writes in place).
int createTemporary(const std::string& target, const platform::FileInfo* existing, bool ownerOnly, int& slot) {
  slot = -1;
  for (int i = 0; i < kSlots; ++i)
    if (!gArmed[i]) slot = i;
  if (slot < 0) return -1;
  const std::string folder = folderOf(target);
  bool shortName = false;
  // Created owner-only when it replaces a file (its mode is set next, so
  // the contents are never open to more than the file they replace), else
  // with the mode creating the file itself gives.
  const unsigned mode = existing != nullptr || ownerOnly ? 0600 : 0666;
  for (int tries = 0; tries < 100; ++tries) {
    const std::string name = folder + "/" + (shortName ? std::string() : baseOf(target)) + ".qrn-" + randomSuffix();
    if (name.size() >= platform::kMaxPath) return -1;
    int fd;
    {
      StopSignalsBlocked blocked;
      fd = platform::Open(name, platform::kReadWrite | platform::kCreate | platform::kExclusive | platform::kNoFollow,
                          mode);
      if (fd >= 0) {
        std::memcpy(gTempPath[slot], name.c_str(), name.size() + 1);
        gArmed[slot] = 1;
      }
    }
    if (fd >= 0) {
      if (existing != nullptr) {
        // The file it replaces keeps its group where the user may give it,
        // and its mode (less group and others for a secret).
        platform::KeepGroup(fd, *existing);
        (void)platform::Protect(fd, existing->mode & (ownerOnly ? 07700 : 07777));
      }
      return fd;
    }
    if (errno == EEXIST) continue;
    if (errno == ENAMETOOLONG && !shortName) {
      shortName = true;
      continue;
    }
    return -1;
  }
  return -1;
}

struct Kept {
  FILE* file;
  int slot = -1;       // the temporary file's, or -1: written in place
  std::string target;  // what the temporary file replaces
};

std::vector<Kept>& kept() {
  static std::vector<Kept> k;
  return k;
}

Kept* keptOf(FILE* f) {
  for (Kept& k : kept())
    if (k.file == f) return &k;
  return nullptr;
}

void removeTemporary(int slot) {
  StopSignalsBlocked blocked;
  if (gArmed[slot]) platform::RemoveFileNow(gTempPath[slot]);
  gArmed[slot] = 0;
}

FILE* keep(int fd, const std::string& path, int slot, std::string target) {
  FILE* f = platform::OpenStream(fd, "w+");
  if (f == nullptr) {
    const int err = errno;
    platform::Close(fd);
    if (slot >= 0) removeTemporary(slot);
    throw utils::Unexpected(SystemError("open", path, err));
  }
  kept().push_back({f, slot, std::move(target)});
  Handles& h = handles();
  if (!h.hookRegistered) {
    h.hookRegistered = true;
    // A failure: the targets stay as they were, and output written in
    // place before it still gets into its file.
    utils::OnExit(Discard);
  }
  return f;
}

}  // namespace

void SetOwnFiles(OwnFiles own) { ownFiles() = std::move(own); }

FILE* Output(const OutputOptions& options) {
  const std::string& path = env::Options().output;
  if (path.empty() || path == "-") return stdout;
  refuseOwnFile(path);
  const std::string target = followLinks(path);
  platform::FileInfo st;
  const bool exists = platform::StatPath(target, st);
  const bool missing = !exists && errno == ENOENT;
  if (exists && st.IsRegular() && readByThisCommand(st, options.alsoRead))
    pr::Fail(i18n::GetP("error.output_is_input", {{"File", path}}));
  // A regular file of the user's own with no other name, or a new one: a
  // temporary file beside it, renamed over it on success.
  if (missing || (exists && st.IsRegular() && st.links == 1 && platform::OwnedByUser(st))) {
    installStopHandlers();
    int slot = -1;
    const int fd = createTemporary(target, exists ? &st : nullptr, options.ownerOnly, slot);
    if (fd >= 0) return keep(fd, path, slot, target);
  }
  // In place. Opened without truncating: when it is a file this command
  // reads, it must stay whole (the request would send an empty body, and
  // the file would be replaced by the server's answer).
  const int fd = platform::Open(path, platform::kReadWrite | platform::kCreate, options.ownerOnly ? 0600 : 0666);
  if (fd < 0) throw utils::Unexpected(SystemError("open", path, errno));
  if (platform::StatDescriptor(fd, st) && st.IsRegular()) {
    if (readByThisCommand(st, options.alsoRead)) {
      platform::Close(fd);
      pr::Fail(i18n::GetP("error.output_is_input", {{"File", path}}));
    }
    if (options.ownerOnly) restrictToOwner(fd, path);
    if (st.size > 0 && platform::Truncate(fd, 0) != 0) {
      const int err = errno;
      platform::Close(fd);
      throw utils::Unexpected(SystemError("truncate", path, err));
    }
  }
  return keep(fd, path, -1, "");
}

bool Replaces(FILE* out) {
  const Kept* k = keptOf(out);
  return k != nullptr && k->slot >= 0;
}

void ReadBack(FILE* out, const std::function<void(std::string_view)>& each) {
  Flush(out);
  if (std::fseek(out, 0, SEEK_SET) != 0)
    throw utils::Unexpected(std::string("cannot read the output back: ") + std::strerror(errno));
  std::string buffer(64 * 1024, '\0');
  for (;;) {
    const size_t n = std::fread(buffer.data(), 1, buffer.size(), out);
    if (n > 0) each(std::string_view(buffer.data(), n));
    if (n < buffer.size()) break;
  }
  if (std::ferror(out) != 0)
    throw utils::Unexpected(std::string("cannot read the output back: ") + std::strerror(errno));
  std::fseek(out, 0, SEEK_END);
}

namespace {

void closeInputs() {
  Handles& h = handles();
  for (FILE* f : h.inputs) std::fclose(f);
  h.inputs.clear();
  h.inputNames.clear();
  h.converted.clear();
  h.readsStdin = false;
}

// Writes a temporary output out and renames it over its target.
void commit(const Kept& k) {
  const std::string name = gTempPath[k.slot];
  int err = 0;
  if (std::fflush(k.file) != 0 || std::ferror(k.file) != 0) err = errno != 0 ? errno : EIO;
  // The new contents are on the disk before the name points at them: a
  // crash of the machine leaves the old file or the new one, never an empty one.
  if (err == 0 && platform::Sync(platform::Descriptor(k.file)) != 0 && errno != EINVAL) err = errno;
  if (std::fclose(k.file) != 0 && err == 0) err = errno;
  if (err != 0) {
    removeTemporary(k.slot);
    throw utils::Unexpected(std::string("cannot write the output: ") + std::strerror(err));
  }
  StopSignalsBlocked blocked;
  if (platform::RenameOver(name, k.target) != 0) {
    err = errno;
    platform::RemoveFile(name);
    gArmed[k.slot] = 0;
    throw utils::Unexpected(SystemError("rename", k.target, err));
  }
  gArmed[k.slot] = 0;
}

}  // namespace

void Close() {
  closeInputs();
  std::vector<Kept> outputs = std::move(kept());
  kept().clear();
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (outputs[i].slot < 0) {
      std::fclose(outputs[i].file);
      continue;
    }
    try {
      commit(outputs[i]);
    } catch (...) {
      // The others are not committed either: the run failed.
      for (size_t j = i + 1; j < outputs.size(); ++j) kept().push_back(outputs[j]);
      Discard();
      throw;
    }
  }
  std::fflush(stdout);
}

void Discard() {
  closeInputs();
  std::vector<Kept> outputs = std::move(kept());
  kept().clear();
  for (const Kept& k : outputs) {
    if (k.slot < 0) std::fflush(k.file);
    std::fclose(k.file);
    if (k.slot >= 0) removeTemporary(k.slot);
  }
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

// From this size of answer on, a pipe it goes to is widened to kWidePipe.
constexpr size_t kWidePipeFrom = size_t{4} << 20;
constexpr size_t kWidePipe = size_t{1} << 20;

// The table options of this run: --columns, and the width of `out` when it
// is a terminal (0: nothing is cut).
TableOptions tableOptions(FILE* out) {
  TableOptions t{.columns = ColumnsOf(env::Options().columns), .width = 0};
  if (out != nullptr) t.width = platform::TerminalColumns(platform::Descriptor(out));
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
  // A large answer fills the pipe's usual 64 KiB many hundred times over, and
  // each time the writing waits for the reader: with 1 MiB (the bound for a
  // user on Linux) both sides wake a sixteenth as often.
  if (body.size() >= kWidePipeFrom) platform::WidenPipe(platform::Descriptor(out), kWidePipe);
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
  if (platform::IsTerminal(platform::Descriptor(out))) {
    TerminalFilter filter{out, {}};
    FILE* shown = platform::OpenFilter(&filter, filterWrite);
    if (shown == nullptr) throw utils::Unexpected(std::string("cannot write the output: ") + std::strerror(errno));
    std::setvbuf(shown, nullptr, _IONBF, 0);
    try {
      s = render(shown);
    } catch (...) {
      platform::CloseFilter(shown);
      throw;
    }
    platform::CloseFilter(shown);
    Write(out, filter.escaper.Finish());
  } else {
    s = render(out);
  }
  if (s != json::RenderStatus::Ok) FailFor(s, body, options);
}

}  // namespace qrn::io
