#include "pr/pr.hpp"

#include <cstdio>

#include "env/env.hpp"
#include "platform/platform.hpp"
#include "utils/utf8.hpp"

namespace qrn::pr {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void hexByte(std::string& out, unsigned char c) {
  out += "\\x";
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

// Whether the bytes at p (n of them, all there is so far) start a UTF-8
// sequence that the next bytes may complete.
bool incompleteSequence(const unsigned char* p, size_t n) {
  const unsigned c = p[0];
  const size_t need = c >= 0xC2 && c < 0xE0 ? 2 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xF0 && c < 0xF5 ? 4 : 0;
  if (need == 0 || n >= need) return false;
  for (size_t k = 1; k < n; ++k)
    if ((p[k] & 0xC0) != 0x80) return false;
  return true;
}

// Whether the UTF-8 sequence of three bytes at p is a bidirectional
// override or isolate (U+202A to U+202E, U+2066 to U+2069): shown, it
// reorders the text around it, so that a name can display as another.
bool bidiControl(const unsigned char* p) {
  if (p[0] != 0xE2) return false;
  return (p[1] == 0x80 && p[2] >= 0xAA && p[2] <= 0xAE) || (p[1] == 0x81 && p[2] >= 0xA6 && p[2] <= 0xA9);
}

// Escapes `text` into `out`; unless `final`, stops before an incomplete
// UTF-8 sequence or a carriage return at its end. Returns the bytes used.
size_t escapeInto(std::string& out, std::string_view text, bool final) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    size_t plain = i;
    while (plain < n && p[plain] >= 0x20 && p[plain] < 0x7f) ++plain;
    out.append(text.data() + i, plain - i);
    i = plain;
    if (i == n) break;
    const unsigned char c = p[i];
    if (c == '\n' || c == '\t') {
      out += static_cast<char>(c);
      ++i;
    } else if (c == '\r') {
      if (i + 1 == n && !final) break;
      if (i + 1 < n && p[i + 1] == '\n') {
        out += '\r';
      } else {
        hexByte(out, c);
      }
      ++i;
    } else if (c < 0x80) {  // the other C0 controls and DEL
      hexByte(out, c);
      ++i;
    } else if (const size_t len = utils::Utf8SeqLen(p + i, n - i); len == 2 && c == 0xC2 && p[i + 1] < 0xA0) {
      out += "\\u00";  // a C1 control
      out += kHex[p[i + 1] >> 4];
      out += kHex[p[i + 1] & 15];
      i += 2;
    } else if (len == 3 && bidiControl(p + i)) {
      const unsigned cp = 0x2000u | ((p[i + 1] & 0x3Fu) << 6) | (p[i + 2] & 0x3Fu);
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 15];
      i += 3;
    } else if (len > 0) {
      out.append(text.data() + i, len);
      i += len;
    } else if (!final && incompleteSequence(p + i, n - i)) {
      break;
    } else {
      hexByte(out, c);
      ++i;
    }
  }
  return i;
}

bool gStatusShown = false;

void writeAll(int fd, std::string_view s) {
  while (!s.empty()) {
    const std::ptrdiff_t n = platform::Write(fd, s.data(), s.size());
    if (n <= 0) return;  // a status line is not worth a failure
    s.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

std::string InlineText(std::string_view value) {
  std::string line;
  line.reserve(value.size());
  for (const char c : value) {
    switch (c) {
      case '\n': line += "\\n"; break;
      case '\t': line += "\\t"; break;
      case '\r': line += "\\r"; break;
      default: line += c;
    }
  }
  return EscapeControls(line);
}

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  escapeInto(out, text, true);
  return out;
}

std::string ControlEscaper::Feed(std::string_view chunk) {
  std::string out;
  if (pending_.empty()) {
    pending_.assign(chunk.substr(escapeInto(out, chunk, false)));
  } else {
    const std::string text = pending_ + std::string(chunk);
    pending_ = text.substr(escapeInto(out, text, false));
  }
  return out;
}

std::string ControlEscaper::Finish() {
  std::string out;
  escapeInto(out, pending_, true);
  pending_.clear();
  return out;
}

bool OutIsTerminal() { return platform::IsTerminal(platform::kStdout); }

bool ErrIsTerminal() { return platform::IsTerminal(platform::kStderr); }

void Status(std::string_view line) {
  if (!ErrIsTerminal()) return;
  // Longer than the terminal is wide, the line would wrap and "\r" could
  // not go back to its start.
  const int columns = platform::TerminalColumns(platform::kStderr);
  const size_t width = columns > 1 ? static_cast<size_t>(columns - 1) : 79;
  std::string text = "\r";
  text += line.substr(0, width);
  text += "\x1b[K";
  std::fflush(stdout);
  writeAll(platform::kStderr, text);
  gStatusShown = true;
}

void ClearStatus() {
  if (!gStatusShown) return;
  gStatusShown = false;
  writeAll(platform::kStderr, "\r\x1b[K");
}

void Out(std::string_view text) {
  if (!OutIsTerminal()) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return;
  }
  if (ErrIsTerminal()) ClearStatus();
  const std::string shown = EscapeControls(text);
  std::fwrite(shown.data(), 1, shown.size(), stdout);
}

void Err(std::string_view text) {
  std::fflush(stdout);
  ClearStatus();
  if (!ErrIsTerminal()) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    return;
  }
  const std::string shown = EscapeControls(text);
  std::fwrite(shown.data(), 1, shown.size(), stderr);
}

bool DebugEnabled() { return env::Options().debug; }

void Debug(std::string_view line) {
  if (!DebugEnabled()) return;
  std::string s(line);
  s += '\n';
  Err(s);
}

void Prompt(std::string_view message) {
  std::string s(message);
  s += '\n';
  Err(s);
  // One byte and no more: ENTER continues, and so does a closed or failing
  // input. Whatever follows stays unread for the command.
  (void)std::fgetc(stdin);
}

void Fail(std::string_view message) { throw Failure{std::string(message)}; }

}  // namespace qrn::pr
