#pragma once
// Console printing: results to standard output, everything else to standard error.
#include <string>
#include <string_view>

namespace qrn::pr {

// Standard output (buffered) and standard error (unbuffered). On a terminal
// the text goes through EscapeControls: texts of the server reach these
// (answers, messages that quote them), and their control characters would
// drive the terminal. Files and pipes get the bytes unchanged.
void Out(std::string_view text);
void Err(std::string_view text);
// A debug line (newline added) on standard error when --debug is set.
void Debug(std::string_view line);
bool DebugEnabled();

// ---- text from outside on a terminal ----------------------------------------

// The text with every control character shown as a visible escape, so that
// it cannot retitle, clear or reprogram the terminal it is shown on: C0
// controls but line feed and tab, and DEL, as "\x1b"; C1 controls (U+0080 to
// U+009F) as "\u009b"; the bidirectional overrides and isolates (U+202A to
// U+202E, U+2066 to U+2069), which make a text display as another, as
// "\u202e"; bytes that are not UTF-8 as "\xff". A carriage return stays when
// a line feed follows it (text with CRLF line ends). Everything else is
// unchanged.
std::string EscapeControls(std::string_view text);

// A value from outside (a server's, a user's) shown inside a line of the
// program's own, or in a table cell: EscapeControls, and its line breaks and
// tabs shown as "\n", "\r" and "\t" too, so that it stays on its line and
// cannot pass for a line of the program. Escaped wherever the line goes, a
// terminal, a file or a pipe: the line's shape is the program's.
std::string InlineText(std::string_view value);

// The same for a text that arrives in chunks: a UTF-8 sequence or a CRLF
// split between two chunks is judged whole.
class ControlEscaper {
 public:
  std::string Feed(std::string_view chunk);  // what can be shown now
  std::string Finish();                      // what was held back
 private:
  std::string pending_;
};

// Whether standard output / standard error is a terminal.
bool OutIsTerminal();
bool ErrIsTerminal();

// A status line on standard error that is redrawn in place (the progress of
// a transfer): shown only on a terminal, cut to its width, and erased before
// anything else is printed on standard error (or on standard output when it
// is the same terminal). ClearStatus erases it now.
void Status(std::string_view line);
void ClearStatus();

// Prints `message` and waits for the user to press ENTER on standard input.
// A closed standard input counts as ENTER.
void Prompt(std::string_view message);

// A command-level failure on its way to the program's entry, which prints the
// message and a newline on standard error and ends the process with status 1
// (the input and output are not closed; what was written stays). Not derived
// from std::exception, so code that swallows library errors (the completion
// lists) never swallows it.
struct Failure {
  std::string message;
};

// Ends the command with `message`: throws Failure.
[[noreturn]] void Fail(std::string_view message);

}  // namespace qrn::pr
