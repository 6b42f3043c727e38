#pragma once
// Console printing: results to standard output, everything else to standard error.
#include <string>
#include <string_view>

namespace qrn::pr {

void Out(std::string_view text);  // standard output, buffered
void Err(std::string_view text);  // standard error, unbuffered
// A debug line (newline added) on standard error when --debug is set.
void Debug(std::string_view line);
bool DebugEnabled();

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
