// Manual pages of qrn made from its command tree, as the reference export
// walks it: qrn(1) with the global options, the profile file and the
// environment, and one page per visible command that has subcommands or
// options of its own. Commands without a page are described in full in their
// parent's page.
#include "manpages/manpages.hpp"

#include <cstdio>
#include <set>
#include <stdexcept>
#include <vector>

#include "cli/cli.hpp"

namespace qrn::manpages {

using commands::doc::DocCommand;
using commands::doc::DocFlag;
using Flags = std::map<std::string, DocFlag>;

// Works byte by byte and drops newlines with the other control characters, so callers must split
// text into lines first. It leaves double quotes and a leading "." or "'" alone: quotedArgument()
// and line() deal with those, since they matter only in certain positions.
std::string Escape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else if (c == '\t') {
      out += ' ';
    } else if (c < 0x20 || c == 0x7f) {
      continue;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // UTF-8 sequence: decode it, or stand in for a broken one.
      const size_t len = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
      // Keeps the payload bits of the lead byte; each continuation byte then adds six more. For
      // the bytes C3 A9, len is 2, cp starts at 3 and becomes (3 << 6) | 0x29 = 0xE9, written as
      // \[u00E9].
      unsigned long cp = len == 4 ? c & 0x07 : len == 3 ? c & 0x0f : c & 0x1f;
      // A length of 1 here means a continuation byte with no lead byte before it. That, or a
      // sequence cut off by the end of the text, counts as broken and is written as U+FFFD.
      bool ok = len > 1 && i + len <= text.size();
      for (size_t k = 1; ok && k < len; ++k) {
        const auto cc = static_cast<unsigned char>(text[i + k]);
        ok = (cc & 0xc0) == 0x80;
        cp = (cp << 6) | (cc & 0x3f);
      }
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\[u%04lX]", ok ? cp : 0xFFFDul);
      out += buf;
      // After a broken sequence only its first byte is consumed, so the bytes behind it are looked
      // at afresh: C3 followed by "A" gives \[uFFFD] and then "A".
      if (ok) i += len - 1;
    }
  }
  return out;
}

namespace {

// One input line of already escaped text: a line starting with "." or "'"
// would be read as a request.
std::string line(const std::string& escaped) {
  // "\&" prints nothing and has no width; it only moves the control character away from the start
  // of the line, so ".json" becomes "\&.json".
  if (!escaped.empty() && (escaped[0] == '.' || escaped[0] == '\'')) return "\\&" + escaped + "\n";
  return escaped + "\n";
}

// Makes one double-quoted macro argument. A bare quote inside would end the argument early, and
// Escape() lets quotes through, so each is written as \(dq.
std::string quotedArgument(std::string_view text) {
  std::string out = "\"";
  for (char c : Escape(text)) out += c == '"' ? std::string("\\(dq") : std::string(1, c);
  return out + "\"";
}

// A usage text with its placeholders in italics: "<role-name>", and the
// word inside "[url]"; "[flags]" and "[command]" stay as they are.
std::string usageText(std::string_view usage) {
  std::string out;
  for (size_t i = 0; i < usage.size();) {
    // close is 0 for an ordinary character. An opening bracket that is never closed falls into the
    // same branch and is copied as plain text.
    const char close = usage[i] == '<' ? '>' : usage[i] == '[' ? ']' : 0;
    const size_t end = close ? usage.find(close, i) : std::string_view::npos;
    if (end == std::string_view::npos) {
      out += Escape(usage.substr(i, 1));
      ++i;
      continue;
    }
    const std::string_view word = usage.substr(i, end + 1 - i);
    if (close == '>') {
      out += "\\fI" + Escape(word) + "\\fR";
    } else if (word == "[flags]" || word == "[command]") {
      out += Escape(word);
    } else {
      // Square brackets stay upright because they only mark the word as optional: "[url]" becomes
      // "[\fIurl\fR]". Angle brackets above are set in italics together with their word.
      out += "[\\fI" + Escape(word.substr(1, word.size() - 2)) + "\\fR]";
    }
    i = end + 1;
  }
  return out;
}

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r") == std::string_view::npos; }

}  // namespace

// Splits the text into lines, then runs over them with three flags: started (something has been
// written), gap (blank lines came since the last text) and literal (an indented block is open). A
// final newline only yields one more blank line, which writes nothing, and empty text gives an
// empty result.
std::string Prose(std::string_view text, bool item) {
  std::vector<std::string_view> lines;
  for (size_t at = 0; at <= text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  // .PP would reset the margin and so leave a list item; .IP without a tag starts a paragraph at
  // the item's own indent.
  const char* paragraph = item ? ".IP\n" : ".PP\n";
  // .RS alone moves the margin to the item's text, then 4 more.
  const char* openLiteral = item ? ".RS\n.RS 4\n.nf\n" : ".RS 4\n.nf\n";
  // Must undo exactly what openLiteral opened, one .RE for each .RS, or the rest of the page stays
  // indented.
  const char* closeLiteral = item ? ".fi\n.RE\n.RE\n" : ".fi\n.RE\n";
  std::string out;
  bool started = false, gap = false, literal = false;
  for (std::string_view l : lines) {
    if (blank(l)) {
      // Blank lines before the first text are ignored, so the output never opens with a paragraph
      // macro right after a heading or a tag.
      gap = started;
      continue;
    }
    const bool indented = l[0] == ' ' || l[0] == '\t';
    // A blank line also ends a block, even when the next line is indented again: the block is
    // closed, a paragraph macro follows and a new block is opened.
    if (literal && (!indented || gap)) {
      out += closeLiteral;
      literal = false;
    }
    // A new paragraph after a blank line, and text after an indented block
    // goes back to the paragraph's margin.
    if (started && (gap || (!indented && !literal && out.ends_with(closeLiteral)))) out += paragraph;
    if (indented && !literal) out += openLiteral;
    literal = indented;
    started = true;
    gap = false;
    // Blank lines were skipped above, so a character that is not white space exists and the search
    // cannot return npos. The indent on the page comes from .RS, not from these spaces.
    std::string_view body = l.substr(l.find_first_not_of(" \t"));
    while (!body.empty() && (body.back() == ' ' || body.back() == '\t' || body.back() == '\r')) body.remove_suffix(1);
    out += line(Escape(body));
  }
  if (literal) out += closeLiteral;
  return out;
}

namespace {

// Joins the words of the path with hyphens: "qrn dm admin" gives "qrn-dm-admin". Different paths
// can give the same name, which Pages() checks for.
std::string pageName(const DocCommand& c) {
  std::string name = c.path;
  for (char& ch : name) {
    if (ch == ' ') ch = '-';
  }
  return name;
}

// insert() does not replace existing keys, so a local flag wins over a persistent one of the same
// name.
Flags ownFlags(const DocCommand& c) {
  Flags own = c.flags;
  own.insert(c.persistentFlags.begin(), c.persistentFlags.end());
  return own;
}

// A command without a page is therefore a leaf with no flags of its own, which render() can
// describe completely within its parent's page.
bool hasPage(const DocCommand& c, bool root) { return root || !c.commands.empty() || !ownFlags(c).empty(); }

// Tells whether the default is merely the type's empty value, which options() leaves out of the
// text. Types not named here count as zero only when the default is an empty string.
bool zeroDefault(const DocFlag& f) {
  if (f.type == "bool") return f.defValue == "false";
  if (f.type == "int") return f.defValue == "0";
  if (f.type == "stringArray") return f.defValue == "[]";
  return f.defValue.empty();
}

std::string options(const Flags& flags) {
  std::string out;
  for (const auto& [name, f] : flags) {
    out += ".TP\n";
    // .TP takes the next input line as the tag, so all spellings of the option must fit on one
    // line. A flag "output" with short name "o" and type "string" gives \fB\-o\fR,
    // \fB\-\-output\fR \fIstring\fR.
    std::string tag = f.shortName.empty() ? "" : "\\fB\\-" + Escape(f.shortName) + "\\fR, ";
    tag += "\\fB\\-\\-" + Escape(f.longName) + "\\fR";
    if (f.type != "bool" && !f.type.empty()) tag += " \\fI" + Escape(f.type) + "\\fR";
    out += line(tag);
    std::string text = f.description;
    if (!zeroDefault(f)) text += " (default " + (f.type == "string" ? qrn::cli::Quote(f.defValue) : f.defValue) + ")";
    out += Prose(text, true);
  }
  return out;
}

// The command pointer refers into the caller's tree, which must outlive the pages. The inherited
// flags leave out those the command defines again itself, so no option is listed twice on a page.
struct Page {
  const DocCommand* command = nullptr;
  Flags inherited;
  std::string parent;  // the parent's page, empty for qrn(1)
};

// Walks the tree depth first, parents before children. An empty parent name marks the root, here
// and in render().
void collect(const DocCommand& c, const Flags& inherited, const std::string& parent, std::vector<Page>& pages) {
  const bool root = parent.empty();
  const Flags own = ownFlags(c);
  Flags seen;
  for (const auto& [name, f] : inherited) {
    if (!own.contains(name)) seen.emplace(name, f);
  }
  if (hasPage(c, root)) pages.push_back(Page{&c, seen, parent});
  Flags below = inherited;
  below.insert(c.persistentFlags.begin(), c.persistentFlags.end());
  // A command with children always has a page, so the parent name handed down here always names an
  // existing one.
  for (const auto& [name, child] : c.commands) collect(child, below, pageName(c), pages);
}

// Sections of qrn(1) that no command describes.
const char* kRootSections = R"(.SH EXIT STATUS
.TP
.B 0
The command completed.
.TP
.B 1
Any failure: a message on standard error, an error of the command line, a
request that the server refused, or an unexpected failure (then a crash
report is written, see
.BR FILES ).
.SH ENVIRONMENT
.TP
.B HOME
The state folder
.I ~/.qrn
is found here.
.TP
.B QRN_PROFILE
The profile of a command when
.B \-\-profile
is not given, selected exactly as
.B \-\-profile
with that name would (a name that is not a profile fails the same way); an
empty value selects the default profile.
.TP
.BR QRN_API_KEY ", " QRN_USERNAME ", " QRN_PASSWORD
Used by
.B qrn auth login
when the options \-\-api\-key, \-\-username and \-\-password are not given.
Prefer them to the options for secrets: other users of the machine can read
a command line.
.TP
.BR CURL_CA_BUNDLE ", " SSL_CERT_FILE ", " SSL_CERT_DIR
Certificates to verify the platform's TLS certificate with, instead of the
system's store: a file of CA certificates, or a hashed folder of them.
When both files are named,
.B CURL_CA_BUNDLE
wins, as with curl, and
.B SSL_CERT_FILE
is not read.
.TP
.BR http_proxy ", " https_proxy ", " HTTPS_PROXY ", " ALL_PROXY ", " NO_PROXY
Proxies for the requests, as libcurl reads them.
.SH FILES
.TP
.I ~/.qrn/config.yaml
The profile file: named connection profiles and the default profile, written
by
.BR "qrn auth login" ,
.B qrn auth logout
and the
.B qrn profiles
commands, readable and writable by its owner only, inside a folder only its
owner may enter. It holds refresh tokens and API keys: keep it private. A
YAML document:
.RS
.RS 4
.nf
profiles:
    default:
        authentication\-method: password
        username: alice
        base\-url: https://qdp.example.com
        token: <refresh token>
    prod:
        authentication\-method: api_key
        base\-url: https://prod.example.com
        api\-key: <API key>
        read\-only: true
default\-profile: default
.fi
.RE
.RE
.IP
A profile may also hold
.B overridden\-dm\-url
(written by hand), the root of the data management REST services to use
instead of the one derived from the base URL. Unknown keys are ignored.
.TP
.I ~/.qrn/token\-cache.json
The access token of each password profile's last refresh or login, used by the
next commands while it has more than 30 seconds to live, and the identity
servers' discovery documents (kept a day); owner-only. Removing it costs one
refresh;
.B qrn auth logout
removes the profile's entry.
.TP
.I ~/.qrn/panic.YYYYMMDDhhmmss
Crash reports of unexpected failures; runs of qrn remove those older than
about an hour.
.SH EXAMPLES
The roles, one line each, then only some columns of the users:
.RS
.nf
qrn dm admin roles \-\-table
qrn dm admin users \-\-table \-\-columns name,email,enabled
.fi
.RE
.PP
An endpoint without a command of its own, with the profile's credentials:
.RS
.nf
qrn api GET /admin/roles \-\-path '$[*].name'
qrn api PUT /admin/roles/AUDITOR \-i auditor.json
.fi
.RE
.PP
A role printed as YAML, edited, and sent back as JSON; a body from a pipe:
.RS
.nf
qrn dm admin roles get AUDITOR \-o auditor.yaml
qrn dm admin roles set AUDITOR \-i auditor.yaml
jq '.description = "read only"' auditor.json | qrn dm admin roles set AUDITOR \-i \-
.fi
.RE
.PP
The messages of recent errors, one entry a line of JSON:
.RS
.nf
qrn logs \-\-level error \-\-json | jq \-r .message
.fi
.RE
)";

// byName must already hold the whole tree, because it decides whether a subcommand gets a short
// text with a reference or its full description here.
std::string render(const Page& page, const std::map<std::string, const Page*>& byName, const std::string& date) {
  const DocCommand& c = *page.command;
  const bool root = page.parent.empty();
  const std::string name = pageName(c);
  std::string upper;
  for (char ch : name) upper += static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
  std::string out;
  // The date is always written in quotes: an empty one still takes up its place, so the version
  // and the section title do not shift to the left.
  out += ".TH " + quotedArgument(upper) + " 1 " + "\"" + date + "\"" + " " +
         quotedArgument(std::string("qrn ") + QRN_VERSION) + " " + quotedArgument("User Commands") + "\n";
  // No hyphenation and a ragged right edge: option names stay whole.
  out += ".nh\n.ad l\n";
  // The form "name \- description" on one line is what whatis and apropos index.
  out += ".SH NAME\n" + line(Escape(name) + " \\- " + Escape(c.shortDescription));

  out += ".SH SYNOPSIS\n.nf\n";
  // Expects useLine to begin with the command's path. The path is set in bold and only the
  // remainder is searched for placeholders; a useLine shorter than the path would make substr()
  // throw.
  if (c.runnable) out += line("\\fB" + Escape(c.path) + "\\fR" + usageText(c.useLine.substr(c.path.size())));
  if (!c.commands.empty()) out += line("\\fB" + Escape(c.path) + "\\fR \\fIcommand\\fR [flags]");
  out += ".fi\n";

  out += ".SH DESCRIPTION\n" + Prose(c.longDescription.empty() ? c.shortDescription : c.longDescription, false);
  if (!c.aliases.empty()) {
    std::string aliases;
    for (const auto& a : c.aliases) aliases += (aliases.empty() ? "" : ", ") + ("\\fB" + Escape(a) + "\\fR");
    out += ".PP\n" + line("Also known as " + aliases + ".");
  }

  // A set, so that references come out sorted and once each, even when the parent is also the root
  // page.
  std::set<std::string> seeAlso;
  if (!page.parent.empty()) seeAlso.insert(page.parent);
  if (!c.commands.empty()) {
    out += ".SH COMMANDS\n";
    for (const auto& [childName, child] : c.commands) {
      std::string tag = "\\fB" + Escape(childName) + "\\fR";
      for (const auto& a : child.aliases) tag += ", \\fB" + Escape(a) + "\\fR";
      // Cuts the command's name off the front of its usage, leaving the arguments. The min() keeps
      // a usage shorter than the name from throwing; it then yields nothing.
      const std::string usage = child.usage.substr(std::min(child.usage.size(), child.name.size()));
      tag += usageText(usage);
      if (!child.commands.empty()) tag += " \\fIcommand\\fR";
      out += ".TP\n" + line(tag);
      const std::string childPage = pageName(child);
      if (byName.contains(childPage)) {
        std::string text = child.shortDescription;
        // The "See ..." sentence below is filled into the same paragraph, so the description needs
        // an end mark first: "Manage roles" becomes "Manage roles."
        if (!text.empty() && std::string_view(".!?:").find(text.back()) == std::string_view::npos) text += '.';
        out += Prose(text, true);
        out += line("See \\fB" + Escape(childPage) + "\\fR(1).");
        seeAlso.insert(childPage);
      } else {
        out += Prose(child.longDescription.empty() ? child.shortDescription : child.longDescription, true);
        // The heading is not indented, so Prose() sets it as text, and indented example lines
        // after it become a literal block inside the item.
        if (!child.example.empty()) out += ".IP\n" + Prose("Examples:\n" + child.example, true);
      }
    }
  }

  // Every command has its help option; the parser adds it when it reads a
  // command line, so the tree does not hold it yet.
  Flags own = ownFlags(c);
  if (!own.contains("help")) {
    bool shortTaken = false;
    // The cast gives both list elements the same type, without which the braced list would not
    // compile. If an own or inherited flag already uses "-h", help is listed with its long name
    // only.
    for (const Flags* set : {static_cast<const Flags*>(&own), &page.inherited}) {
      for (const auto& [n, f] : *set) shortTaken = shortTaken || f.shortName == "h";
    }
    // Type "bool" with default "false" makes options() print neither an argument nor a default.
    own["help"] = DocFlag{"help", shortTaken ? "" : "h", "help for " + c.name, "bool", "false"};
  }
  out += ".SH OPTIONS\n" + options(own);
  if (!page.inherited.empty()) out += ".SH \"INHERITED OPTIONS\"\n" + options(page.inherited);
  // The help's "Examples:" lines, as a literal block.
  if (!c.example.empty()) out += ".SH EXAMPLES\n" + Prose(c.example, false);
  if (root) out += kRootSections;

  if (!root) seeAlso.insert("qrn");
  seeAlso.erase(name);
  if (!seeAlso.empty()) {
    out += ".SH \"SEE ALSO\"\n";
    size_t left = seeAlso.size();
    for (const auto& other : seeAlso) {
      // .BR alternates bold and roman and joins its arguments without a space, so the name is bold
      // and "(1)," follows it directly. The last entry gets no comma.
      out += ".BR " + Escape(other) + " (1)" + (--left > 0 ? "," : "") + "\n";
    }
  }
  return out;
}

}  // namespace

std::map<std::string, std::string> Pages(const DocCommand& tree, const std::string& date) {
  std::vector<Page> pages;
  collect(tree, {}, "", pages);
  // Holds pointers to elements of pages, so nothing may be added to that vector from here on.
  std::map<std::string, const Page*> byName;
  for (const auto& p : pages) {
    // For example, "qrn a-b" and "qrn a b" both map to "qrn-a-b"; without this check one page
    // would silently go missing.
    if (!byName.emplace(pageName(*p.command), &p).second) {
      throw std::runtime_error("two commands would share the page " + pageName(*p.command));
    }
  }
  std::map<std::string, std::string> out;
  // Rendering waits for a second pass because a parent's page comes before its children's and
  // needs to know which of them have pages.
  for (const auto& [name, page] : byName) out[name] = render(*page, byName, date);
  return out;
}

}  // namespace qrn::manpages
