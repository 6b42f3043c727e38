#pragma once
// Process-wide settings: the state folder and the values of the global options.
#include <string>

namespace qrn::env {

// The folder ".qrn" in the user's home folder. Computed on each call, never
// created here. Throws utils::Unexpected when no home folder can be named.
std::string QrnFolder();

// The nine global options of the root command, set by the parser before any
// command runs; nothing else writes them but the root's pre-run step, for
// which --columns implies --table.
struct GlobalOptions {
  bool debug = false;
  bool json = false;
  bool jsonr = false;
  std::string path;
  bool table = false;   // answers as tables (not with --json or --jsonr)
  std::string columns;  // the table's columns, "name,owner.login"
  bool readOnly = false;
  bool force = false;
  std::string profile;
  std::string input;
  std::string output;
};

GlobalOptions& Options();

}  // namespace qrn::env
