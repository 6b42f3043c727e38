#pragma once
// Crash reports: every unexpected failure ends as one message on standard
// error and a report file "panic.<stamp>" in the state folder.
#include <cstdint>
#include <string>
#include <vector>

namespace qrn::crash {

// The local time as the 14-digit number YYYYMMDDhhmmss.
std::int64_t Now();

// Removes the reports in `folder` whose stamp, read as a plain number, is
// below `now` - 3600. Unlistable folders and failed removals are ignored.
void CleanUp(const std::string& folder, std::int64_t now);

// "file://" and the absolute path, percent-escaped as a URI path.
std::string FileUri(const std::string& path);

// The process arguments joined by spaces, with secret option values hidden.
std::string MaskedArgs(const std::vector<std::string>& args);

// The call stack at the most recent throw, one frame per line.
std::string ThrownStack();

// Turns fatal signals into crash reports.
void InstallSignalHandlers();

// Remembers the process arguments for the report.
void SetArgs(std::vector<std::string> args);

// Creates the report file "panic.<stamp>" in the state folder, mode 0600,
// taking the next free stamp when the name exists; never creates the folder.
// Returns the open descriptor and sets `path`, or returns -1 with `path` the
// file that could not be created ("panic.<stamp>" alone without a home
// folder).
int CreateReport(std::int64_t stamp, std::string& path);

// A step that every crash report runs first, also from a fatal signal's
// handler, so it must be async-signal-safe: io removes the temporary files
// of its outputs with it, so that a crash leaves the user's file as it was.
void OnCrash(void (*step)());

// Prints the message, writes the report and ends the process with status 1.
[[noreturn]] void OnPanic(const std::string& error, const std::string& stack);

}  // namespace qrn::crash
