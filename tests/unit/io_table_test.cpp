// Answers as tables: what each shape of match prints, the cells' texts, and
// how a table narrows to a terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/table.hpp"
#include "json/json.hpp"

namespace {

using qrn::io::TableOptions;

// Takes options by value, so filling in warn below changes a copy and the caller's options stay as
// they were. The parsed document is a local that lives until the table has been appended to out.
std::string table(const std::string& answer, TableOptions options = {}) {
  const auto doc = qrn::json::Parse(answer);
  std::string out;
  // Only an unset warn is replaced, so a test that passes its own collector still receives the
  // lines.
  if (!options.warn) options.warn = [](const std::string&) {};  // AColumnNoElementHasIsWarnedAbout checks them
  qrn::io::AppendTable(doc.Root(), options, out);
  return out;
}

TEST(Table, EachShapeOfMatch) {
  struct Case {
    const char* what;
    std::string answer;
    // Empty leaves the choice of columns to the answer itself; otherwise these are printed in this
    // order, found or not.
    std::vector<std::string> columns;
    std::string out;
  };
  // Columns taken from the answer are sorted by name within an element, and names new in a later
  // element go after them: the first case gives builtin, d, n, name, then extra. A column is as
  // wide as its widest cell or header, with two spaces between columns, so the lone x starts after
  // 7+2+1+2+3+2 = 17 spaces. Null and absent members print as blanks, and a line ends at its last
  // filled cell, with no padding after it.
  const Case cases[] = {
      {"a list of objects: the scalar members of all elements, in the order first seen",
       R"([{"name":"ADMIN","builtin":true,"rights":["a"],"owner":{"id":1},"n":2.0,"d":null},
           {"name":"AUDITOR","builtin":false,"n":1e2,"extra":"not a column"},
           {"name":"x"}])",
       {},
       "builtin  d  n    name     extra\n"
       "true        2    ADMIN\n"
       "false       100  AUDITOR  not a column\n"
       "                 x\n"},
      {"an element's members that the first lacks: columns of their own",
       R"([{"a":1},{"b":2}])",
       {},
       "a  b\n"
       "1\n"
       "   2\n"},
      {"an empty first element", R"([{},{"name":"x"}])", {}, "name\n\nx\n"},
      {"scalar members of later elements only, after nested ones",
       R"([{"o":{"a":1}},{"o":{"a":2},"id":5}])",
       {},
       "id\n"
       "\n"
       "5\n"},
      {"columns as typed, into nested objects, a member whose name holds a dot",
       R"([{"name":"a","owner":{"login":"al","id":7},"x.y":1,"tags":[1]},{"name":"bb","owner":null}])",
       {"owner.login", "name", "x.y", "tags", "owner", "missing"},
       "owner.login  name  x.y  tags  owner  missing\n"
       "al           a     1    [\xe2\x80\xa6]   {\xe2\x80\xa6}\n"
       "             bb\n"},
      {"a list of texts and numbers: one a line", R"(["a\nb", 3.50, true, null])", {}, "a\\nb\n3.5\ntrue\n\n"},
      {"an object: its members and their values",
       R"({"b":{"x":1},"a":"one"})",
       {},
       "member  value\n"
       "a       one\n"
       "b       {\xe2\x80\xa6}\n"},
      {"a text alone: as YAML", R"("yes")", {}, "\"yes\"\n"},
      {"a list of lists: as YAML", R"([[1],[2]])", {}, "- - 1\n- - 2\n"},
      {"objects and texts mixed: as YAML", R"([{"a":1},"b"])", {}, "- a: 1\n- b\n"},
      {"an empty list: nothing", "[]", {}, ""},
      {"an empty list with columns: the header", "[]", {"name", "id"}, "name  id\n"},
      {"objects none of which has a scalar member: as YAML",
       R"([{"o":{"a":1}},{"o":{"a":2}}])",
       {},
       "- o:\n    a: 1\n- o:\n    a: 2\n"},
      {"objects with lists only: as YAML", R"([{"a":[1]}])", {}, "- a:\n    - 1\n"},
      {"empty objects: as YAML", R"([{},{}])", {}, "- {}\n- {}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(table(c.answer, {.columns = c.columns}), c.out);
  }
}

// A column of --columns that no element has gets one warning line naming it;
// the table is printed all the same.
TEST(Table, AColumnNoElementHasIsWarnedAbout) {
  struct Case {
    const char* what;
    std::string answer;
    std::vector<std::string> columns;
    std::string out;
    std::vector<std::string> warnings;
  };
  // Warnings follow the order of the columns, not of the members. In the case of x, name and y,
  // the blank x cell still takes 1+2 places before the a, while the blank y cell adds nothing
  // after it.
  const Case cases[] = {
      {"every column found", R"([{"name":"a"},{"id":1}])", {"name", "id"}, "name  id\na\n      1\n", {}},
      {"one missing",
       R"([{"name":"a"},{"name":"b"}])",
       {"name", "nmae"},
       "name  nmae\na\nb\n",
       {"WARNING: no item of the list has a member nmae: its column is empty."}},
      {"a nested one missing, a nested one found",
       R"([{"owner":{"login":"al"}}])",
       {"owner.login", "owner.id"},
       "owner.login  owner.id\nal\n",
       {"WARNING: no item of the list has a member owner.id: its column is empty."}},
      {"two missing: a line each",
       R"([{"name":"a"}])",
       {"x", "name", "y"},
       "x  name  y\n   a\n",
       {"WARNING: no item of the list has a member x: its column is empty.",
        "WARNING: no item of the list has a member y: its column is empty."}},
      {"a member that is null counts as had", R"([{"d":null}])", {"d"}, "d\n\n", {}},
      {"an empty list: no item to miss it", "[]", {"name"}, "name\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Made anew for each case, so lines from one case cannot count towards the next.
    std::vector<std::string> warnings;
    TableOptions options{.columns = c.columns};
    // Captures by reference: table() copies the options, yet the copied callback still appends to
    // this same vector.
    options.warn = [&](const std::string& line) { warnings.push_back(line); };
    EXPECT_EQ(table(c.answer, options), c.out);
    // Compares the whole list, so a warning repeated for each element would fail: the case with
    // nmae has two elements and expects one line.
    EXPECT_EQ(warnings, c.warnings);
  }
}

TEST(Table, CellsStayOnTheirLineAndShowWhatTheyHold) {
  // The \x9b literal is split before "csi" because a hex escape in C++ takes every hex digit that
  // follows, and would swallow the c. Controls and direction marks come out as visible escapes, a
  // byte that is not UTF-8 as \x and its value, and ordinary non-ASCII text unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"two\nlines\tand\r", "two\\nlines\\tand\\r"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {"\x7f", "\\x7f"},
      {"\xc2\x9b"
       "csi",
       "\\u009bcsi"},
      {"evil\xe2\x80\xae"
       "txt.exe",
       "evil\\u202etxt.exe"},
      {"\xe2\x81\xa6isolate\xe2\x81\xa9", "\\u2066isolate\\u2069"},
      {"bad \xff byte", "bad \\xff byte"},
      {"ünïcode 名前", "ünïcode 名前"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(qrn::io::CellText(text), shown);
  // The header and every cell go through it.
  EXPECT_EQ(table(R"([{"a\nb":"x\u001by"}])"), "a\\nb\nx\\x1by\n");
}

TEST(Table, ColumnsAlignByWhatTheTerminalShows) {
  // Two characters of three UTF-8 bytes and two terminal columns each: neither the 6 bytes nor the
  // 2 characters give the right width.
  EXPECT_EQ(qrn::io::DisplayWidth("名前"), 4u);
  EXPECT_EQ(qrn::io::DisplayWidth("e\xcc\x81"), 1u);  // e and a combining accent
  // The first column is 4 wide, so ab gets 2 spaces of padding and then the gap of 2, which puts
  // both numbers in terminal column 7.
  EXPECT_EQ(table(R"([{"n":"名前","v":1},{"n":"ab","v":2}])"), "n     v\n名前  1\nab    2\n");
}

TEST(Table, AWideTableIsCutToTheTerminal) {
  const std::string answer =
      R"([{"id":"1","description":"a long description of the first role","name":"ADMINISTRATORS"},)"
      R"({"id":"22","description":"short","name":"AUDITORS"}])";
  // 2 + 2 + 36 + 2 + 14 = 56 columns; at 40 the widest gives way first.
  EXPECT_EQ(table(answer, {.columns = {}, .width = 0}),
            "description                           id  name\n"
            "a long description of the first role  1   ADMINISTRATORS\n"
            "short                                 22  AUDITORS\n");
  // The other columns and gaps take 2+2+2+14 = 20, which leaves 20 of the 40 for the description:
  // 19 characters and the ellipsis, which counts as one column.
  EXPECT_EQ(table(answer, {.columns = {}, .width = 40}),
            "description           id  name\n"
            "a long description \xe2\x80\xa6  1   ADMINISTRATORS\n"
            "short                 22  AUDITORS\n");
  // Narrower: every wide column down to 8, never below.
  EXPECT_EQ(table(answer, {.columns = {}, .width = 10}),
            "descrip\xe2\x80\xa6  id  name\n"
            "a long \xe2\x80\xa6  1   ADMINIS\xe2\x80\xa6\n"
            "short     22  AUDITORS\n");
  // A list of texts has no header, and its lines are cut too: 11 characters and the ellipsis make
  // 12.
  EXPECT_EQ(table(R"(["a text longer than the terminal"])", {.columns = {}, .width = 12}), "a text long\xe2\x80\xa6\n");
}

TEST(Table, ColumnsAsTyped) {
  // Spaces around a name are trimmed and the empty piece between two commas is dropped, while the
  // dot stays part of the name. The extra parentheses keep the commas in the braces from splitting
  // the macro's arguments.
  EXPECT_EQ(qrn::io::ColumnsOf("name, owner.login,,id "), (std::vector<std::string>{"name", "owner.login", "id"}));
  // No names gives the empty list, the same value with which the tests above let the answer choose
  // its columns.
  EXPECT_TRUE(qrn::io::ColumnsOf("").empty());
}

}  // namespace
