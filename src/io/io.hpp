#pragma once
// Input, output and response rendering.
//
// How the request layer uses this:
//  - request body: `FILE* in = io::Input();` and read it (libcurl can read a
//    FILE* directly through CURLOPT_READDATA);
//  - output: `FILE* out = io::Output();` once per run;
//  - a JSON answer: collect the body (api::AnswerBuffer validates it as it
//    arrives), then `io::AdaptTo(body, out, &buffer.Check())`. It
//    renders straight into `out` in blocks of 256 KiB (no copy of the
//    rendering; a large answer by one thread per core, a few blocks each):
//    the whole answer from the body itself, so peak memory is
//    the body and a small index; with another --path, the body and its
//    parsed document (about 60 % of the body again). It ends the process
//    with the catalog message before writing anything when the body is not
//    JSON or --path is not a valid JSONPath. `Adapt(body)` returns the same
//    text as a string (small answers, tests);
//  - any other answer: `io::Write(out, chunk)` for each chunk as it arrives
//    (constant memory; large chunks go straight to the file), nothing else;
//  - `main` calls `io::Close()` at the end of a normal run. Buffered output
//    is also flushed when the process ends through utils::Exit (a failure
//    after some output), through an exit hook registered by Output().
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "json/render.hpp"

namespace qrn::io {

// Called first by the program's entry: a standard stream the process was
// started without (0, 1 or 2 closed) is held open on /dev/null the wrong way
// round, so no file or socket opened later takes its number and reading or
// writing it fails as before.
void HoldStandardStreams();

// The request body source: standard input when --input is empty, else the
// named file (kept for Close). A file that cannot be opened, or that cannot
// be read (a folder; a first read that fails), ends the process with
// "error.cannot_open_file" (File = the path as given, or "standard input")
// before anything is sent. Terminals, pipes, sockets and /dev/null are
// inputs like any other: nothing is read from them here.
FILE* Input();

// What names a stream returned by Input(): "standard input", or the path as
// given; "" for a stream Input() did not return.
std::string InputName(FILE* f);

// The output destination: standard output when --output is empty, else the
// named file, created with mode 0666 if missing and truncated if present,
// opened for reading and writing (kept for Close); each call opens it anew.
// A file that cannot be opened or created throws utils::Unexpected. Called
// after Input(): when the output is a regular file that this command reads
// (an input of Input(), standard input among them, or a file of `alsoRead`,
// such as attachments; the same device and inode, so links count), it ends
// the process with "error.output_is_input" before the file is emptied.
// `ownerOnly`, for an output that will hold a secret (a token, a new API
// key): the file is created 0600, and an existing regular file loses every
// permission of group and others.
struct OutputOptions {
  std::vector<std::string> alsoRead = {};
  bool ownerOnly = false;
};
FILE* Output(const OutputOptions& options = {});

// Closes the kept input and output files, if any; failures are ignored.
void Close();

// Appends a chunk to an output stream. Throws utils::Unexpected when the
// stream cannot be written.
void Write(FILE* out, std::string_view chunk);

// Hands what is still buffered for `out` to the system. Throws
// utils::Unexpected when it cannot be written (a full disk, a closed pipe):
// small outputs sit in the stream's buffer, so only this shows their failure.
void Flush(FILE* out);

// --- Rendering -------------------------------------------------------------

// The rendering options of this run: --jsonr wins over --json, --path or "$".
json::RenderOptions OptionsFromFlags();

// Ends the process with "error.jsonpath_parsing" when --path is not a valid
// JSONPath: the request operations that render answers check it before
// anything is sent.
void RequireValidPath();

// The rendering of a JSON answer with the options of this run (--table
// included), without ending the process: NotJson and BadPath are the
// caller's to report; nothing is appended unless the status is Ok.
json::RenderStatus Render(std::string_view body, std::string& out);

// `Adapt` with the options of this run: the rendering of a JSON
// answer. Ends the process (exit status 1) with "error.json_parsing" (the
// whole body) or "error.jsonpath_parsing" (the expression).
std::string Adapt(std::string_view body);
// The same, written into `out` as it is produced (for answers of any size).
// On a terminal the control characters of its texts (C1 controls,
// bidirectional overrides...) are shown as escapes (pr::EscapeControls);
// a file or a pipe gets the rendering byte for byte.
// `checked`, when given, has been fed the body as it arrived (the answer
// buffer): only its last piece is left to validate.
void AdaptTo(std::string_view body, FILE* out, json::AnswerCheck* checked = nullptr);

}  // namespace qrn::io
