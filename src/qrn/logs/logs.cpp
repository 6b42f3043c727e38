#include "qrn/logs/logs.hpp"

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/api.hpp"
#include "cmd/cmd.hpp"
#include "env/env.hpp"
#include "i18n/i18n.hpp"
#include "io/io.hpp"
#include "json/json.hpp"
#include "pr/pr.hpp"
#include "qrn/logs/times.hpp"
#include "utils/clock.hpp"
#include "utils/utils.hpp"

namespace qrn::commands::logs {
namespace {

constexpr size_t kPageSize = 50;  // sent as "limit"; a page this long means more may follow
constexpr auto kFollowWait = std::chrono::seconds(1);
constexpr const char* kDefaultPeriod = "1h";
// A page of 50 entries is far below this; a server that sends more (an
// answer without end) ends the reader before it takes the memory.
constexpr size_t kPageLimit = size_t{64} << 20;

struct Options {
  bool follow = false;
  std::vector<std::string> modules;
  std::string level, last, after, before, format = "SHORT", message;
};
Options gOptions;

// ---- CTRL+C ---------------------------------------------------------------------
//
// An interrupt ends the reader at once, by SIGINT itself, so a calling shell
// sees an interrupted command (status 130) and stops its script; lines are
// flushed page by page, so every line printed before is on standard output.
// The one moment it must wait for, a password profile's refresh token being
// rotated, is held by the refresh itself (auth) as for every command.

// ---- requests ---------------------------------------------------------------------

struct Entry {
  std::string id, timestamp, module, level, message;
};

struct Page {
  std::vector<Entry> results;
  std::string nextCursor;
};

// The body of a 200 answer; any other status ends the run with the status
// and the body on standard error.
std::string get(const std::string& url) {
  api::CallParams params = api::DefaultCallParams();
  params.maxAnswer = kPageLimit;
  const api::Result r = api::Call("GET", url, api::Body(), params);
  if (r.status != 200)
    pr::Fail(i18n::GetP("misc.rest_api_failure", {{"StatusCode", std::to_string(r.status)}}) + "\n" + r.body);
  return r.body;
}

[[noreturn]] void undecodable(const std::string& why) {
  throw utils::Unexpected("cannot decode the log search answer: " + why);
}

// A text member; missing and null read as empty.
std::string text(const json::Node& object, std::string_view name) {
  const auto n = object.Get(name);
  if (!n || n->IsNull()) return {};
  if (!n->IsString()) undecodable("\"" + std::string(name) + "\" is not a text");
  return n->AsString();
}

Page decode(const std::string& body) {
  const auto doc = json::TryParse(body);
  if (!doc || !doc->Root().IsObject()) undecodable("not a JSON object");
  const json::Node root = doc->Root();
  Page page;
  page.nextCursor = text(root, "next_cursor");
  const auto results = root.Get("results");
  if (!results || results->IsNull()) return page;
  if (!results->IsArray()) undecodable("\"results\" is not a list");
  page.results.reserve(results->Size());
  for (size_t i = 0; i < results->Size(); ++i) {
    const json::Node e = (*results)[i];
    if (!e.IsObject()) undecodable("an entry of \"results\" is not an object");
    page.results.push_back(
        {text(e, "id"), text(e, "timestamp"), text(e, "module"), text(e, "level"), text(e, "message")});
  }
  return page;
}

using Query = std::map<std::string, std::vector<std::string>>;

// ---- the window -------------------------------------------------------------------

// The window as typed, checked before anything is sent.
struct Window {
  std::string after;              // server form, or empty
  std::optional<Seconds> before;  // end, and the reference time of the period
  std::string lastText;           // the period as typed (or the default)
  Seconds last = 0;
};

Window window(const Options& o) {
  Window w;
  if (!o.after.empty()) w.after = timeToIso8601(o.after);
  if (!o.before.empty()) {
    w.before = parseUserTime(o.before);
    if (!w.before) pr::Fail(i18n::GetP("error.invalid_timestamp", {{"Timestamp", o.before}}));
  }
  if (w.after.empty()) {
    w.lastText = o.last.empty() ? kDefaultPeriod : o.last;
    w.last = lastToDuration(w.lastText);
  }
  return w;
}

// The instant of the newest entry in the store; the present when the store
// holds none, so that the period still ends now.
Seconds newestEntry(const std::string& searchUrl) {
  const Page page = decode(get(api::CanonicalUrl(searchUrl, Query{{"sort", {"-timestamp"}}, {"limit", {"1"}}})));
  if (page.results.empty()) return utils::NowSeconds();
  const auto t = parseServerTime(page.results.front().timestamp);
  if (!t) undecodable("the newest entry's timestamp \"" + page.results.front().timestamp + "\" is not UTC");
  return *t;
}

// The start of the window for the next page, in the server form.
std::string windowStart(const Window& w, const std::string& searchUrl) {
  if (!w.after.empty()) return w.after;
  const Seconds reference = w.before ? *w.before : newestEntry(searchUrl);
  const auto start = durationToIso8601(reference, w.last);
  if (!start) pr::Fail(i18n::GetP("qrn.logs.period-too-long", {{"Period", w.lastText}}));
  return *start;
}

// ---- lines ------------------------------------------------------------------------

// The first character of a text (a whole UTF-8 sequence), or a space when
// the text is empty, so the columns of the short form stay where they are.
std::string firstCharacter(std::string_view s) {
  if (s.empty()) return " ";
  size_t n = 1;
  while (n < s.size() && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) ++n;
  return std::string(s.substr(0, n));
}

// The text padded with spaces to `width` characters (not bytes).
std::string padded(std::string s, size_t width) {
  size_t chars = 0;
  for (unsigned char c : s) chars += (c & 0xC0) != 0x80;
  if (chars < width) s.append(width - chars, ' ');
  return s;
}

void appendLine(std::string& out, const Entry& e, bool longFormat) {
  const std::string when = parseTimestamp(e.timestamp);
  if (longFormat) {
    out += e.id + " " + when + " " + padded(e.level, 8) + " [" + e.module + "] " + e.message + "\n";
  } else {
    out += when + " " + firstCharacter(e.level) + ": " + e.message + "\n";
  }
}

// Hands the lines of a page to standard output at once: a pipe gets every
// line as soon as its page has come.
void print(const std::string& lines) {
  // On a terminal, pr::Out shows the control characters of server texts as
  // visible escapes; a pipe gets the bytes unchanged.
  pr::Out(lines);
  io::Flush(stdout);
}

// ---- JSON Lines -------------------------------------------------------------------
//
// With --json or --jsonr each entry is one line of JSON for programs (jq and
// the like): the entry as the server sent it, its members in the server's
// order and its texts and numbers as written, with only the white space
// between tokens left out. The body has been parsed (decode) before these
// read it.

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skipBlanks(std::string_view s, size_t i) {
  while (i < s.size() && isBlank(s[i])) ++i;
  return i;
}

// Where the JSON value that starts at `i` ends.
size_t valueEnd(std::string_view s, size_t i) {
  int depth = 0;
  do {
    const char c = s[i];
    if (c == '"') {
      for (++i; s[i] != '"'; ++i)
        if (s[i] == '\\') ++i;
      ++i;
    } else if (c == '{' || c == '[') {
      ++depth;
      ++i;
    } else if (c == '}' || c == ']') {
      --depth;
      ++i;
    } else if (depth > 0) {
      ++i;
    } else {  // a number or a word on its own
      while (i < s.size() && !isBlank(s[i]) && s[i] != ',' && s[i] != '}' && s[i] != ']') ++i;
    }
  } while (depth > 0);
  return i;
}

// The value's bytes without the white space between its tokens.
std::string compact(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '"') {
      const size_t end = valueEnd(value, i);
      out.append(value.substr(i, end - i));
      i = end - 1;
    } else if (!isBlank(value[i])) {
      out += value[i];
    }
  }
  return out;
}

// The elements of the top-level member "results" of a page (the last one,
// when the name repeats, as decode reads it), each on a line of its own.
std::string entryLines(std::string_view body) {
  std::string_view results;
  for (size_t i = skipBlanks(body, skipBlanks(body, 0) + 1); body[i] != '}';) {
    const size_t nameEnd = valueEnd(body, i);
    const std::string name = json::Parse(body.substr(i, nameEnd - i)).Root().AsString();
    const size_t start = skipBlanks(body, skipBlanks(body, nameEnd) + 1);
    const size_t end = valueEnd(body, start);
    if (name == "results") results = body.substr(start, end - start);
    i = skipBlanks(body, end);
    if (body[i] == ',') i = skipBlanks(body, i + 1);
  }
  std::string out;
  if (!results.starts_with('[')) return out;  // null: no entry
  for (size_t i = skipBlanks(results, 1); results[i] != ']';) {
    const size_t end = valueEnd(results, i);
    out += compact(results.substr(i, end - i));
    out += '\n';
    i = skipBlanks(results, end);
    if (results[i] == ',') i = skipBlanks(results, i + 1);
  }
  return out;
}

// ---- the reading loop -------------------------------------------------------------

void readLogs(cli::Command&, const std::vector<std::string>&) {
  const Options& o = gOptions;
  const Window w = window(o);
  const std::vector<std::string> levelValues = levels(o.level);
  const bool longFormat = o.format == "LONG";
  const bool jsonLines = env::Options().json || env::Options().jsonr;
  const std::string searchUrl = api::LOG("/search");

  std::string cursor;
  while (true) {
    Query q;
    q["sort"] = {"+timestamp"};
    q["limit"] = {std::to_string(kPageSize)};
    if (!cursor.empty()) q["cursor"] = {cursor};
    for (const std::string& m : o.modules) q["module"].push_back(m);
    for (const std::string& l : levelValues) q["level"].push_back(l);
    if (!o.message.empty()) q["q"] = {o.message};
    q["start_time"] = {windowStart(w, searchUrl)};
    if (w.before) q["end_time"] = {toIso8601(*w.before)};

    const std::string body = get(api::CanonicalUrl(searchUrl, q));
    const Page page = decode(body);
    if (jsonLines) {
      print(entryLines(body));
    } else {
      std::string lines;
      for (const Entry& e : page.results) appendLine(lines, e, longFormat);
      print(lines);
    }

    if (page.results.size() < kPageSize) {
      if (!o.follow) return;
      utils::Sleep(kFollowWait);
      // An empty page says nothing about where the next entries will be.
      if (!page.results.empty()) cursor = page.nextCursor;
      continue;
    }
    cursor = page.nextCursor;
    if (!o.follow) pr::Prompt(i18n::Get("misc.press_enter_for_next_logs"));
  }
}

}  // namespace

std::unique_ptr<cli::Command> Build() {
  gOptions = {};  // a tree built again in one process starts from the defaults
  auto c = cmd::New("logs", "qrn.logs.short", "qrn.logs.long", cli::NoArgs(), readLogs);
  c->aliases = {"log"};
  Options& o = gOptions;
  o = {};  // a command built again (tests) starts from the defaults
  cmd::FlagBool(*c, "f|follow", o.follow, "qrn.logs.--follow");
  cmd::FlagStringArray(*c, "module", o.modules, "qrn.logs.--module");
  cmd::FlagStringSC(*c, "level", o.level, "qrn.logs.--level", {"INFO", "WARN", "ERROR"});
  cmd::FlagString(*c, "last", o.last, "qrn.logs.--last");
  cmd::FlagString(*c, "after", o.after, "qrn.logs.--after");
  cmd::FlagString(*c, "before", o.before, "qrn.logs.--before");
  cmd::FlagStringSC(*c, "format", o.format, "qrn.logs.--format", {"SHORT", "LONG"});
  cmd::FlagString(*c, "message", o.message, "qrn.logs.--message");
  cmd::MarkFlagsMutuallyExclusive(*c, {"last", "after"});
  cmd::Init(*c);
  return c;
}

}  // namespace qrn::commands::logs
