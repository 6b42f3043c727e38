// Description texts in the manual pages: groff must show them as written,
// whatever they hold (a line starting with "." or "'", backslashes, option
// names, examples laid out by hand), and read them without a warning.
#include "manpages/manpages.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;
using qrn::manpages::Escape;
using qrn::manpages::Prose;

namespace {

struct Rendered {
  std::string out, err;
  int status = -1;
};

// The page as groff -man -Tascii shows it, without bold or underlining.
Rendered groff(const std::string& page) {
  char tmpl[] = "/tmp/qrn-man-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  std::ofstream(dir / "t.1", std::ios::binary) << page;
  const std::string command =
      "groff -man -Tascii -ww -P-cbou '" + (dir / "t.1").string() + "' 2>'" + (dir / "err").string() + "'";
  Rendered r;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  const int status = ::pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream err(dir / "err", std::ios::binary);
  r.err.assign(std::istreambuf_iterator<char>(err), {});
  fs::remove_all(dir);
  return r;
}

TEST(ManPageText, GroffShowsDescriptionsAsWritten) {
  const std::string description =
      ".hidden starts a line\n"
      "'quoted starts one\n"
      "a back\\slash, --opt-name and \\fB plain\n"
      "\n"
      "Example:\n"
      "\tqrn dm --x  'a  b'\n"
      "  .dot first\n"
      "after the example";
  // At the top of a section and inside a list item.
  const std::string page = ".TH T 1\n.nh\n.ad l\n.SH DESCRIPTION\n" + Prose(description, false) +
                           ".SH ITEMS\n.TP\nitem\n" + Prose(description, true) + ".TP\nnext\nthe next item\n";
  const Rendered r = groff(page);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "") << "no warning";
  for (const char* text : {".hidden starts a line", "'quoted starts one", "back\\slash", "--opt-name", "\\fB plain",
                           "qrn dm --x  'a  b'", ".dot first", "after the example"}) {
    const size_t first = r.out.find(text);
    EXPECT_NE(first, std::string::npos) << text << " in\n" << r.out;
    EXPECT_NE(r.out.find(text, first + 1), std::string::npos) << text << " (in the item) in\n" << r.out;
  }
  // The example keeps its lines, indented below its paragraph, in both places.
  EXPECT_NE(r.out.find("           qrn dm --x  'a  b'\n           .dot first\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("                  qrn dm --x  'a  b'\n                  .dot first\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n       next   the next item"), std::string::npos) << "the item's list goes on\n" << r.out;
}

TEST(ManPageText, Escape) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"--read-only", "\\-\\-read\\-only"},
      {"C:\\dir", "C:\\edir"},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "caf\\[u00E9] \\[u1F600]"},
      {"bad \xff byte", "bad \\[uFFFD] byte"},
      {"cut \xc3", "cut \\[uFFFD]"},
      {"tab\there\x01", "tab here"},
  };
  for (const auto& c : cases) EXPECT_EQ(Escape(c.in), c.out) << c.in;
}

}  // namespace
