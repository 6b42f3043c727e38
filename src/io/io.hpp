#pragma once
// Input, output and response rendering.
//
// How the request layer uses this:
//  - request body: `FILE* in = io::Input();` and read it (libcurl can read a
//    FILE* directly through CURLOPT_READDATA);
//  - output: `FILE* out = io::Output();` once per run; when
//    `io::Replaces(out)`, what is written there is seen only if the command
//    succeeds: a failure's error document goes to standard error instead;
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
//  - `main` calls `io::Close()` at the end of a normal run: a regular file
//    named by --output is written through a temporary file that only this
//    renames over it. Every other ending (utils::Exit after a failure, a
//    crash report, a signal) removes the temporary file (`io::Discard()`,
//    an exit hook registered by Output(), a signal handler): a failed
//    command never destroys the file. Outputs written in place keep what
//    was written before the failure.
#include <cstdio>
#include <functional>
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

// The request body source: standard input when --input is empty or "-"
// (a file of that name is "./-"), else the named file (kept for Close). A
// file that cannot be opened, or that cannot be read (a folder; a first read
// that fails), ends the process with "error.cannot_open_file" (File = the
// path as given, or "standard input") before anything is sent. Terminals,
// pipes, sockets and /dev/null are inputs like any other: nothing is read
// from them here.
//
// `json`, for a body sent as JSON: a file whose name ends in ".yaml" or
// ".yml" (in any letter case) is read as YAML (io/yaml_input.hpp) and the
// stream returned gives its JSON text; a document that cannot be read so
// ends the process with "error.yaml_input" (line, column and why) before
// anything is sent. The file is read whole and its JSON held in memory (a
// body written by hand is small); the stream can be read again from its
// start, as a file can. Any other file, and standard input, is given byte
// for byte.
struct InputOptions {
  bool json = false;
};
FILE* Input(const InputOptions& options = {});

// What names a stream returned by Input(): "standard input", or the path as
// given; "" for a stream Input() did not return.
std::string InputName(FILE* f);

// The output destination: standard output when --output is empty or "-",
// else the named file (kept for Close); each call opens it anew. A file that
// cannot be opened or created throws utils::Unexpected. Refused first, before
// anything is created, each ending the process with its catalog message:
//  - "error.output_is_own_file": the file is one of qrn's own (SetOwnFiles:
//    the same device and inode as one of its files, or inside its folder;
//    by the resolved path where the file does not exist yet);
//  - "error.output_is_input" (called after Input()): a regular file that
//    this command reads (an input of Input(), standard input among them, or
//    a file of `alsoRead`, such as attachments; the same device and inode,
//    so links count).
//
// A regular file, or a name that does not exist yet, is never written in
// place (git's lockfile rule): the stream is a new temporary file beside it
// ("NAME.qrn-XXXXXXXX"), which Close() renames over it when the run
// succeeds and Discard() removes on every other ending, a signal that ends
// the process (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE) and a crash report
// included, so a failed command leaves the file as it was, or not created.
// A symbolic link is followed: the file at the end of its chain is the one
// replaced, the link stays. The temporary file gets the mode of the file it
// replaces, or for a new one the mode that creating it would give (0666, or
// 0600 with `ownerOnly`, less the umask). Written in place, as the file
// itself opened without truncating and then emptied: a file with more than
// one hard link or of another owner (a rename would break the links or
// change the owner), one beside which no temporary file can be made (a
// folder the user may not write into), and what is no regular file
// (terminals, pipes, /dev/null).
// `ownerOnly`, for an output that will hold a secret (a token, a new API
// key): the file is created 0600, and a file that exists keeps no
// permission of group and others.
struct OutputOptions {
  std::vector<std::string> alsoRead = {};
  bool ownerOnly = false;
};
FILE* Output(const OutputOptions& options = {});

// qrn's own files, which Output() never names: its state folder (nothing
// inside it) and the files that must stay whole wherever they live (the
// configuration file, the token cache, the lock file; their links count).
// Set once by the program's entry; unset, nothing is refused.
struct OwnFiles {
  std::string folder;
  std::vector<std::string> files;
};
void SetOwnFiles(OwnFiles own);

// Whether `out` is a temporary file that replaces its target on success:
// what is written there reaches the user only if the command succeeds (an
// error document belongs on standard error instead).
bool Replaces(FILE* out);

// What has been written to `out` so far (a stream of Output() that Replaces
// its target), handed to `each` in pieces of at most 64 KiB from its start.
// Throws utils::Unexpected when it cannot be read.
void ReadBack(FILE* out, const std::function<void(std::string_view)>& each);

// The end of a successful run: closes the kept input and output files, and
// renames each temporary output over its target. Closing failures are
// ignored; a temporary output that cannot be written out or renamed is
// removed and throws utils::Unexpected (the target stays as it was).
void Close();

// The end of every other run (a failure, a crash report; the exit hook that
// Output() registers calls it): closes the kept files, flushes the outputs
// written in place and removes every temporary output, so that each target
// stays as it was. Never throws.
void Discard();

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
