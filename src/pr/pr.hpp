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

// A command-level failure: the message and a newline on standard error, then
// the process ends with status 1.
[[noreturn]] void Fail(std::string_view message);

}  // namespace qrn::pr
