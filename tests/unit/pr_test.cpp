// Texts from outside on their way to a terminal, and the progress line.
#include "pr/pr.hpp"

#include <gtest/gtest.h>

#include <string>

#include "api/progress.hpp"

namespace {

using qrn::pr::EscapeControls;

TEST(TerminalText, ControlCharactersAreShownNotObeyed) {
  struct Case {
    std::string text, shown;
  };
  const Case cases[] = {
      {"plain text, é, 日本, 🙂\n", "plain text, é, 日本, 🙂\n"},
      {"tab\tand\nlines\r\n", "tab\tand\nlines\r\n"},
      {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
      {"\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"},
      {"bell\a back\b nul" + std::string(1, '\0') + " del\x7f", "bell\\x07 back\\x08 nul\\x00 del\\x7f"},
      {"lone\rcr, cr at end\r", "lone\\x0dcr, cr at end\\x0d"},
      {"c1 \xc2\x9b"
       "31m \xc2\x80 \xc2\x9f but \xc2\xa0 stays",
       "c1 \\u009b31m \\u0080 \\u009f but \xc2\xa0 stays"},
      {"raw \x9b and \xff \xc3 \xed\xa0\x80", "raw \\x9b and \\xff \\xc3 \\xed\\xa0\\x80"},
      // Bidirectional overrides and isolates; their neighbours (marks, the
      // separators, dashes) are ordinary text.
      {"exe.\xe2\x80\xaetxt \xe2\x80\xaa \xe2\x80\xab \xe2\x80\xac \xe2\x80\xad",
       "exe.\\u202etxt \\u202a \\u202b \\u202c \\u202d"},
      {"\xe2\x81\xa6 \xe2\x81\xa7 \xe2\x81\xa8 \xe2\x81\xa9", "\\u2066 \\u2067 \\u2068 \\u2069"},
      {"\xe2\x80\x8f \xe2\x80\xa9 \xe2\x80\x94 \xe2\x81\xa5 \xe2\x81\xaa",
       "\xe2\x80\x8f \xe2\x80\xa9 \xe2\x80\x94 \xe2\x81\xa5 \xe2\x81\xaa"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeControls(c.text), c.shown) << c.text;
    // In chunks split anywhere, the same: sequences and CRLF are judged whole.
    for (size_t cut = 0; cut <= c.text.size(); ++cut) {
      // Each cut needs a new escaper, as it carries state from one Feed to the next. With the cut
      // between "\r" and "\n", the first Feed cannot yet know whether the return is a lone one.
      qrn::pr::ControlEscaper escaper;
      std::string shown = escaper.Feed(c.text.substr(0, cut));
      shown += escaper.Feed(c.text.substr(cut));
      // Gives out what is still held back: in "cr at end\r" only the end of the text settles that
      // the return is a lone one.
      shown += escaper.Finish();
      EXPECT_EQ(shown, c.shown) << c.text << " cut at " << cut;
    }
  }
}

TEST(TerminalText, ProgressLineReadsAsDownloadToolsShowIt) {
  using qrn::api::TransferMeter;
  using D = TransferMeter::Direction;
  EXPECT_EQ(TransferMeter::Size(0), "0 B");
  EXPECT_EQ(TransferMeter::Size(1023), "1023 B");
  EXPECT_EQ(TransferMeter::Size(1536), "1.5 KiB");
  // Units step by 1024 and show one decimal, so 12.34 MiB reads 12.3; plain bytes have no decimal.
  EXPECT_EQ(TransferMeter::Size(12.34 * 1024 * 1024), "12.3 MiB");
  EXPECT_EQ(TransferMeter::Size(3.0 * 1024 * 1024 * 1024), "3.0 GiB");
  EXPECT_EQ(TransferMeter::Line(D::Received, 12 << 20, 100 << 20, 4.5 * 1024 * 1024),
            "Receiving 12.0 MiB of 100.0 MiB (12%) at 4.5 MiB/s");
  // A total of -1 means unknown: both the "of" part and the percentage are left out. 5000 / 1024
  // is 4.88, shown as 4.9.
  EXPECT_EQ(TransferMeter::Line(D::Received, 5000, -1, 0), "Receiving 4.9 KiB at 0 B/s");
  EXPECT_EQ(TransferMeter::Line(D::Sent, 3 << 20, 3 << 20, 1024), "Sending 3.0 MiB of 3.0 MiB (100%) at 1.0 KiB/s");
  // More bytes than the total would make 200%; the percentage stops at 100.
  EXPECT_EQ(TransferMeter::Line(D::Sent, 200, 100, 0), "Sending 200 B of 100 B (100%) at 0 B/s");
}

}  // namespace
