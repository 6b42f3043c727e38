// `qrn logs` against one sandbox for the whole suite: the requests it sends
// (read from the sandbox's journal), the lines it prints, its failures, and
// in a real terminal the prompt, follow mode and CTRL+C.
//
// Tests that add entries put them in a day of 2020 of their own, before the
// seeded entries, so the newest entry stays the seed's 2025-04-01T12:00:00Z.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "harness.hpp"
#include "terminal.hpp"

using namespace qrn::e2e;

namespace {

const std::string kNewest = "limit=1&sort=-timestamp";  // the newest-entry request as sent
// Goes to standard error, so standard output holds nothing but entries. The tests that pipe input
// expect a line end after it.
const std::string kPrompt = "Press ENTER to fetch the next logs or CTRL+C to quit...";
// Starts with a full stop because it follows the rejected value directly, as in "Unable to parse
// period: 1w" + kPeriodHelp.
const std::string kPeriodHelp =
    ". Use numbers followed by a unit: d, day, days, h, hour, hours, m, minute, minutes, s, second or seconds (for "
    "example 1h30m).\n";

// With n = 0 the result is empty. Callers that pass `pages.size() - 1` need at least one page,
// since the subtraction is unsigned.
std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// "2025-04-01T11:00:00.5Z" as a line shows it.
std::string shown(const Json& e) {
  // Characters 0 to 9 are the date and 11 to 18 the time; the rest is cut off, not rounded, so
  // 11:00:00.5Z becomes 11:00:00. The text must be in UTC already, as no zone is converted.
  const std::string t = e["timestamp"];
  return t.substr(0, 10) + " " + t.substr(11, 8);
}
// Takes the first byte of the level, so it suits ASCII levels. The É line in ShortAndLongLines is
// written out by hand instead.
std::string shortLine(const Json& e) {
  return shown(e) + " " + e["level"].get<std::string>().substr(0, 1) + ": " + e["message"].get<std::string>() + "\n";
}

// The sandbox outlives a test, while googletest builds a new fixture object, and so a new `home_`,
// for each one. SetUp therefore resets the faults and the journal, but does not take out log
// entries that an earlier test added.
class Logs : public OwnSandboxTest {
 protected:
  void SetUp() override {
    sb().ClearFaults();
    home_.WriteConfig(PasswordProfileYaml(sb()));
    // Last, so that nothing the steps above may have sent is counted among the test's requests.
    sb().ClearJournal();
  }

  // A search sent straight to the sandbox (journaled: clear the journal after).
  Json Search(const std::string& query) {
    // Uses a token minted by the sandbox, so no login of qrn is involved. `query` is appended as
    // it stands and must already be percent-encoded.
    auto r = sb().Request("GET", "/logs/search?" + query, "", {{"Authorization", "Bearer " + sb().MintAccessToken()}});
    // EXPECT, not ASSERT: googletest's fatal assertions return without a value and cannot be used
    // in a function that returns one.
    EXPECT_EQ(r.status, 200) << r.body;
    return r.JsonBody();
  }
  // The raw queries of the log searches received, oldest first.
  std::vector<std::string> Searches() {
    // Filtering by path leaves out token requests. The queries stay undecoded, so comparing them
    // also checks the encoding and the order of the parameters.
    std::vector<std::string> out;
    for (const Json& e : sb().Requests("/logs/search")) out.push_back(e["query"]);
    return out;
  }
  // `count` entries one minute apart from `day` 00:00:00, messages "<tag> <i>".
  void AddDay(const std::string& day, int count, const std::string& tag, const std::string& level = "INFO") {
    Json entries = Json::array();
    for (int i = 0; i < count; ++i) {
      char t[40];
      // Minute 59 gives 00:59 and minute 60 gives 01:00, so a count of up to 1440 stays within the
      // day. The half second shows that fractions are dropped from the lines, and puts entry 0
      // just after a window that ends at this midnight.
      std::snprintf(t, sizeof t, "%sT%02d:%02d:00.5Z", day.c_str(), i / 60, i % 60);
      entries.push_back(
          {{"timestamp", t}, {"level", level}, {"module", "DM"}, {"message", tag + " " + std::to_string(i)}});
    }
    sb().AddLogs(entries);
  }

  Home home_;
};

// The newest entry is at 12:00:00Z, so the default hour starts at 11:00:00Z. No end_time is sent.
TEST_F(Logs, NoOptionsReadTheHourBeforeTheNewestEntryPageByPage) {
  // The sandbox's own pages of that window, for the lines and cursors expected.
  std::vector<Json> pages;
  std::string cursor;
  // Follows the cursors until a page has fewer than 50 entries. A window whose size is a multiple
  // of 50 thus ends with an empty page, which counts as a page here and for the prompts below.
  do {
    pages.push_back(Search((cursor.empty() ? "" : "cursor=" + cursor + "&") +
                           "limit=50&sort=%2Btimestamp&start_time=2025-04-01T11%3A00%3A00Z"));
    cursor = pages.back()["next_cursor"];
  } while (pages.back()["results"].size() == 50);
  // With a single page neither the prompt nor a cursor would be exercised.
  ASSERT_GE(pages.size(), 2u) << "the seed must fill more than one page in its last hour";
  // Drops the searches made above, which would otherwise be compared as if qrn had sent them.
  sb().ClearJournal();

  // One ENTER more than there are prompts, so running out of input cannot be what ends the run.
  const auto r = home_.Qrn({"logs"}, repeat("\n", pages.size()));
  EXPECT_EQ(r.status, 0) << r.err;
  std::string lines;
  for (const Json& page : pages)
    for (const Json& e : page["results"]) lines += shortLine(e);
  EXPECT_EQ(r.out, lines);
  // Each page but the last is full and is followed by a prompt: three pages give two prompts.
  EXPECT_EQ(r.err, repeat(kPrompt + "\n", pages.size() - 1));

  // Before every page, the newest entry is asked for again.
  std::vector<std::string> want;
  // Page i is asked for with the cursor that page i - 1 returned; the first has none. With two
  // pages the list is newest, page, newest, page with cursor.
  for (size_t i = 0; i < pages.size(); ++i) {
    want.push_back(kNewest);
    want.push_back((i ? "cursor=" + pages[i - 1]["next_cursor"].get<std::string>() + "&" : "") +
                   "limit=50&sort=%2Btimestamp&start_time=2025-04-01T11%3A00%3A00Z");
  }
  EXPECT_EQ(Searches(), want);
}

// Parameters are sorted by name, and repeated ones keep the order given: module=DM stays before
// module=A%2CB. A window given by --after or --before needs no newest entry, so that request is
// absent.
TEST_F(Logs, OptionsBecomeTheQueryInCanonicalOrder) {
  struct Case {
    std::vector<std::string> args;
    bool newest;            // the newest entry is asked for first
    std::string firstPage;  // the first page's query
    // Left out by the cases that do not set a time zone.
    Env env = {};
  };
  // Starts are worked out from 12:00:00Z or from --before: 15 minutes gives 11:45, and 9:00:00.75
  // loses its fraction and less 1h30 gives 07:30. Without --last the length is one hour. A level
  // stands for itself and those above it, so warn sends WARN and ERROR, while debug sends no
  // filter. In Paris 03:30 on 2025-03-30 comes just after the clocks jump from 2 to 3; arithmetic
  // in local time would start at 00:30, not 01:30.
  const Case cases[] = {
      {{"--last", "15 minutes"}, true, "limit=50&sort=%2Btimestamp&start_time=2025-04-01T11%3A45%3A00Z"},
      {{"--last", "1h30m"}, true, "limit=50&sort=%2Btimestamp&start_time=2025-04-01T10%3A30%3A00Z"},
      {{"--before", "2025-04-01 10:00:00"},
       false,
       "end_time=2025-04-01T10%3A00%3A00Z&limit=50&sort=%2Btimestamp&start_time=2025-04-01T09%3A00%3A00Z"},
      {{"--before", "2025-04-01 9:00:00.75", "--last", "1 hour 30 minutes"},
       false,
       "end_time=2025-04-01T09%3A00%3A00Z&limit=50&sort=%2Btimestamp&start_time=2025-04-01T07%3A30%3A00Z"},
      {{"--after", "2025-04-01 11:50:00", "--before", "2025-04-01 11:55:00"},
       false,
       "end_time=2025-04-01T11%3A55%3A00Z&limit=50&sort=%2Btimestamp&start_time=2025-04-01T11%3A50%3A00Z"},
      {{"--after", "2025-04-01 11:50:00", "--level", "warn"},
       false,
       "level=WARN&level=ERROR&limit=50&sort=%2Btimestamp&start_time=2025-04-01T11%3A50%3A00Z"},
      {{"--after", "2025-04-01 11:50:00", "--level", "debug"},
       false,
       "limit=50&sort=%2Btimestamp&start_time=2025-04-01T11%3A50%3A00Z"},
      {{"--after", "2025-04-01 11:50:00", "--module", "DM", "--module", "A,B", "--message", "query detected"},
       false,
       "limit=50&module=DM&module=A%2CB&q=query+detected&sort=%2Btimestamp&start_time=2025-04-01T11%3A50%3A00Z"},
      // The machine's zone changes nothing.
      {{"--after", "2025-04-01 12:00:00"},
       false,
       "limit=50&sort=%2Btimestamp&start_time=2025-04-01T12%3A00%3A00Z",
       {{"TZ", "America/St_Johns"}}},
      {{"--last", "2h", "--before", "2025-03-30 03:30:00"},
       false,
       "end_time=2025-03-30T03%3A30%3A00Z&limit=50&sort=%2Btimestamp&start_time=2025-03-30T01%3A30%3A00Z",
       {{"TZ", "Europe/Paris"}}},
  };
  for (const Case& c : cases) {
    // Per case, so that index 0 below is this case's first request.
    sb().ClearJournal();
    std::vector<std::string> args = {"logs"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Answers up to ten prompts, as some of these windows may fill several pages. Only the first
    // page's query is compared in full.
    const auto r = home_.Qrn(args, repeat("\n", 10), c.env);
    EXPECT_EQ(r.status, 0) << c.firstPage << "\n" << r.err;
    const auto sent = Searches();
    ASSERT_GE(sent.size(), c.newest ? 2u : 1u) << c.firstPage;
    EXPECT_EQ(sent[c.newest ? 1 : 0], c.firstPage);
    // When the window hangs on the newest entry, even requests ask for it and odd ones fetch
    // pages. In the other cases no request may be the newest-entry one.
    for (size_t i = 0; i < sent.size(); ++i)
      EXPECT_EQ(sent[i] == kNewest, c.newest && i % 2 == 0) << c.firstPage << ": request " << i << " " << sent[i];
  }
}

// The entries are added out of time order, e3 before e4, and must come out sorted by timestamp.
// Times are shown in UTC although the run has another zone, and 23:59:59.999999999 is not rounded
// up into the next day.
TEST_F(Logs, ShortAndLongLines) {
  sb().AddLogs(Json::array({
      {{"id", "e1"},
       {"timestamp", "2020-01-01T00:00:01.250Z"},
       {"module", "DM"},
       {"level", "WARN"},
       {"message", "disk über 90%"}},
      {{"id", "e2"}, {"timestamp", "2020-01-01T00:00:02Z"}, {"module", "AUTH"}, {"level", ""}, {"message", "no level"}},
      {{"id", "e3"},
       {"timestamp", "2020-01-01T23:59:59.999999999Z"},
       {"module", "WORKFLOW"},
       {"level", "CRITICALLY"},
       {"message", ""}},
      {{"id", "e4"}, {"timestamp", "2020-01-01T12:00:00Z"}, {"module", "DG"}, {"level", "ÉCHEC"}, {"message", "x"}},
  }));
  // The level is cut to its first character, not its first byte, so É stays whole. An empty level
  // leaves a space in its place, and an empty message leaves the space after the colon.
  const std::string shortLines =
      "2020-01-01 00:00:01 W: disk über 90%\n"
      "2020-01-01 00:00:02  : no level\n"
      "2020-01-01 12:00:00 É: x\n"
      "2020-01-01 23:59:59 C: \n";
  // The level is padded to eight columns, counted in characters: ÉCHEC gets three spaces and then
  // the separator, though É takes two bytes in UTF-8. A longer level such as CRITICALLY is not
  // cut.
  const std::string longLines =
      "e1 2020-01-01 00:00:01 WARN     [DM] disk über 90%\n"
      "e2 2020-01-01 00:00:02          [AUTH] no level\n"
      "e4 2020-01-01 12:00:00 ÉCHEC    [DG] x\n"
      "e3 2020-01-01 23:59:59 CRITICALLY [WORKFLOW] \n";
  struct Case {
    std::vector<std::string> format;
    // A reference to one of the two strings above, which must outlive the cases.
    const std::string& lines;
  };
  const Case cases[] = {
      {{}, shortLines},
      {{"--format", "SHORT"}, shortLines},
      {{"--format", "long"}, shortLines},  // only LONG, in capitals, is the long form
      {{"--format", "LONG"}, longLines},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"logs", "--after", "2020-01-01 00:00:00", "--before", "2020-01-02 00:00:00"};
    args.insert(args.end(), c.format.begin(), c.format.end());
    // Four entries do not fill a page, so no prompt is expected and no input is given.
    const auto r = home_.Qrn(args, "", {{"TZ", "Asia/Kathmandu"}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.lines) << (c.format.empty() ? "default" : c.format[1]);
    EXPECT_EQ(r.err, "");
  }
}

// Fifty entries are exactly one page. A full page does not tell whether more follow, so the prompt
// appears, and the empty page fetched after ENTER ends the run without adding a line.
TEST_F(Logs, AFullLastPagePromptsAndTheNextRequestCarriesItsCursor) {
  AddDay("2020-01-02", 50, "fifty");
  const std::string window =
      "end_time=2020-01-03T00%3A00%3A00Z&limit=50&sort=%2Btimestamp&start_time=2020-01-02T00%3A00%3A00Z";
  // The cursor is taken from the same search that qrn will send, then the journal is cleared so
  // that this search is not counted.
  const std::string cursor = Search(window)["next_cursor"];
  sb().ClearJournal();

  const auto r = home_.Qrn({"logs", "--after", "2020-01-02 00:00:00", "--before", "2020-01-03 00:00:00"}, "\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, kPrompt + "\n");
  EXPECT_TRUE(r.out.starts_with("2020-01-02 00:00:00 I: fifty 0\n")) << r.out;
  EXPECT_TRUE(r.out.ends_with("2020-01-02 00:49:00 I: fifty 49\n")) << r.out;
  EXPECT_EQ(Searches(), (std::vector<std::string>{window, "cursor=" + cursor + "&" + window}));
}

// --json and --jsonr: one line of JSON per entry, the entry as the server
// wrote it (members in its order, escapes, numbers and extra members kept),
// only the white space between tokens left out; a pipe to a JSON reader
// takes each line. Paging is that of the lines.
TEST_F(Logs, JsonPrintsEachEntryAsTheServerSentItOneALine) {
  // Members in an unusual order, spaces around tokens, an escaped ü beside a raw é, 2.50 and
  // members the line formats do not use: parsing this and writing it anew would alter some of it.
  const std::string body =
      "{\n  \"total_result_count\": 2,\n  \"results\": [\n    {\"message\": \"a \\\"quoted\\\" line\\nand \\u00fcber "
      "<b>\",\n"
      "     \"timestamp\" : \"2020-01-01T00:00:01Z\", \"level\":\"WARN\",\"module\":\"DM\",\n"
      "     \"id\": \"e 1\", \"attempt\": 2.50, \"tags\": [ \"x\" , {} ] },\n"
      "    {\"id\":\"e2\",\"timestamp\":\"2020-01-01T00:00:02Z\",\"level\":\"INFO\",\"module\":\"DG\","
      "\"message\":\"\xC3\xA9\"}\n  ],\n  \"next_cursor\": \"c2\"\n}\n";
  // Spaces inside strings stay, as in "e 1", while those between tokens go. The escaped ü is not
  // decoded, the raw é is not escaped, and 2.50 keeps its zero.
  const std::string lines =
      "{\"message\":\"a \\\"quoted\\\" line\\nand \\u00fcber <b>\",\"timestamp\":\"2020-01-01T00:00:01Z\","
      "\"level\":\"WARN\",\"module\":\"DM\",\"id\":\"e 1\",\"attempt\":2.50,\"tags\":[\"x\",{}]}\n"
      "{\"id\":\"e2\",\"timestamp\":\"2020-01-01T00:00:02Z\",\"level\":\"INFO\",\"module\":\"DG\","
      "\"message\":\"\xC3\xA9\"}\n";
  for (const std::string option : {"--json", "--jsonr"}) {
    sb().Fault({{"path", "/logs/search"}, {"status", 200}, {"content_type", "application/json"}, {"body", body}});
    // --format LONG is given as well, to show that it has no effect on JSON output.
    const auto r = home_.Qrn(
        {"logs", option, "--after", "2020-01-01 00:00:00", "--before", "2020-01-02 00:00:00", "--format", "LONG"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, lines) << option;
    EXPECT_EQ(r.err, "");
  }

  // The seeded store through a pipe, page after page: each line is one
  // entry of the server's pages, in order.
  AddDay("2020-01-03", 60, "sixty", "ERROR");
  const std::string window =
      "end_time=2020-01-04T00%3A00%3A00Z&limit=50&sort=%2Btimestamp&start_time=2020-01-03T00%3A00%3A00Z";
  const Json first = Search(window);
  const Json second = Search("cursor=" + first["next_cursor"].get<std::string>() + "&" + window);
  // The newline on standard input reaches qrn, the first command of the pipe, and answers its
  // prompt; the prompt bypasses the reader because it goes to standard error. The status checked
  // is the reader's, which fails if a line is not valid JSON.
  const auto r =
      RunProcess("/bin/sh",
                 {"-c", std::string(QrnBinary()) +
                            " logs --json --after '2020-01-03 00:00:00' --before '2020-01-04 00:00:00'"
                            " | python3 -c 'import json,sys; [print(json.loads(l)[\"message\"]) for l in sys.stdin]'"},
                 {{"HOME", home_.Path().string()}}, "\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, kPrompt + "\n");
  std::string messages;
  for (const Json& page : {first, second})
    for (const Json& e : page["results"]) messages += e["message"].get<std::string>() + "\n";
  EXPECT_EQ(r.out, messages);
}

// The answer to the newest-entry request holds no entry to count back from, so the clock is used.
// The run is bracketed by two clock readings, and the start sent must lie between them, less one
// hour.
TEST_F(Logs, WithAnEmptyStoreThePeriodEndsNow) {
  sb().Fault({{"path", "/logs/search"},
              {"status", 200},
              {"content_type", "application/json"},
              {"body", R"({"results":[],"next_cursor":"","total_result_count":0})"}});
  const auto before = std::chrono::system_clock::now();
  const auto r = home_.Qrn({"logs"});
  const auto after = std::chrono::system_clock::now();
  EXPECT_EQ(r.status, 0) << r.err;
  const auto sent = Searches();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], kNewest);
  // start_time=YYYY-MM-DDThh%3Amm%3AssZ, one hour before the run.
  const size_t at = sent[1].find("start_time=");
  ASSERT_NE(at, std::string::npos) << sent[1];
  std::tm tm{};
  // `%%3A` matches the encoded colon literally. The result 6 means that all six numbers were read.
  ASSERT_EQ(std::sscanf(sent[1].c_str() + at, "start_time=%4d-%2d-%2dT%2d%%3A%2d%%3A%2dZ", &tm.tm_year, &tm.tm_mon,
                        &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec),
            6)
      << sent[1];
  // std::tm counts years from 1900 and months from 0, so April 2025 is 125 and 3. timegm then
  // reads the fields as UTC, whatever the machine's zone.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  const auto start = std::chrono::system_clock::from_time_t(timegm(&tm));
  // start_time has whole seconds, so the lower bound is rounded down too: a run at 12:00:00.9 may
  // send 11:00:00, which is earlier than 11:00:00.9.
  EXPECT_GE(start, std::chrono::floor<std::chrono::seconds>(before) - std::chrono::hours(1));
  EXPECT_LE(start, after - std::chrono::hours(1));
}

TEST_F(Logs, WrongInputFailsBeforeAnythingIsSent) {
  // The profile SetUp wrote, kept because the loop overwrites the configuration for the cases that
  // bring their own.
  const std::string password = home_.ReadConfig();
  struct Case {
    std::vector<std::string> args;
    std::string err;
    std::string config = "";  // default: a password profile
  };
  // 2025 is no leap year, so 29 February is refused. 5months starts like 5m, but the whole unit
  // must match. The twenty-digit period does not fit in 64 bits and is still reported as too long,
  // and 800000 days are about 2190 years, which reaches back before year 0 from 2025.
  const Case cases[] = {
      {{"--after", "2025-04-01T12:00:00"}, "Unable to parse timestamp: 2025-04-01T12:00:00.\n"},
      {{"--before", "yesterday"}, "Unable to parse timestamp: yesterday.\n"},
      {{"--after", "2025-02-29 12:00:00"}, "Unable to parse timestamp: 2025-02-29 12:00:00.\n"},
      {{"--last", "5months"}, "Unable to parse period: 5months" + kPeriodHelp},
      {{"--last", "1w"}, "Unable to parse period: 1w" + kPeriodHelp},
      {{"--last", "1h", "--after", "2025-04-01 12:00:00"},
       UsageError("if any flags in the group [last after] are set none of the others can be; [after last] were all "
                  "set")},
      {{"--last", "99999999999999999999d"},
       "The period 99999999999999999999d is too long: a log window cannot start before 0000-01-01 00:00:00.\n"},
      {{"--last", "800000d", "--before", "2025-04-01 12:00:00"},
       "The period 800000d is too long: a log window cannot start before 0000-01-01 00:00:00.\n"},
      {{}, kApiKeysRefused, ApiKeyProfileYaml(sb())},
      {{},
       "No base URL for the current profile. Please log in with an explicit URL.\n",
       "profiles:\n    default: {}\ndefault-profile: default\n"},
  };
  for (const Case& c : cases) {
    home_.WriteConfig(c.config.empty() ? password : c.config);
    sb().ClearJournal();
    std::vector<std::string> args = {"logs"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = home_.Qrn(args);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    // Counts every journaled request, not just searches: a token request would fail this too.
    EXPECT_EQ(sb().Journal().size(), 0u) << c.err;
  }
}

// Without options the first search is the newest-entry request; with --after it is a page request.
// The arguments thus choose which of the two meets the fault.
TEST_F(Logs, ServerFailures) {
  struct Case {
    std::string name;
    Json fault;
    std::vector<std::string> args;
    std::string err;  // the whole of standard error, or its start for unexpected failures
    // Selects a comparison of the start alone, as the detail after "A fatal error occurred: " is
    // not fixed by this test.
    bool unexpected = false;
  };
  // For a refused status the body is printed as received and a line end added, so "maintenance\n"
  // is followed by an empty line and an empty body leaves just the line end.
  const Case cases[] = {
      {"the newest-entry request",
       {{"status", 503}, {"content_type", "text/plain"}, {"body", "maintenance\n"}},
       {},
       Failed(503) + "maintenance\n\n"},
      {"a page request",
       {{"status", 404}, {"content_type", "application/json"}, {"body", R"({"error":"gone"})"}},
       {"--after", "2025-04-01 11:00:00"},
       Failed(404) + "{\"error\":\"gone\"}\n"},
      {"a success without content is not a page",
       {{"status", 204}, {"body", ""}},
       {"--after", "2025-04-01 11:00:00"},
       Failed(204) + "\n"},
      {"an answer that is not JSON",
       {{"status", 200}, {"content_type", "text/html"}, {"body", "<html>"}},
       {"--after", "2025-04-01 11:00:00"},
       "A fatal error occurred: ",
       true},
      {"results that are not a list",
       {{"status", 200}, {"content_type", "application/json"}, {"body", R"({"results":{}})"}},
       {"--after", "2025-04-01 11:00:00"},
       "A fatal error occurred: ",
       true},
      {"a timestamp with an offset",
       {{"status", 200},
        {"content_type", "application/json"},
        {"body", R"({"results":[{"timestamp":"2025-04-01T12:00:00+02:00"}]})"}},
       {"--after", "2025-04-01 11:00:00"},
       "A fatal error occurred: ",
       true},
      {"a newest entry without timestamp",
       {{"status", 200}, {"content_type", "application/json"}, {"body", R"({"results":[{"id":"x"}]})"}},
       {},
       "A fatal error occurred: ",
       true},
  };
  for (const Case& c : cases) {
    Json fault = c.fault;
    fault["path"] = "/logs/search";
    sb().Fault(fault);
    std::vector<std::string> args = {"logs"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = home_.Qrn(args);
    // Removed before the next case, so that a fault the run did not use up cannot answer a later
    // one.
    sb().ClearFaults();
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    if (c.unexpected) {
      EXPECT_TRUE(r.err.starts_with(c.err)) << c.name << ": " << r.err;
    } else {
      EXPECT_EQ(r.err, c.err) << c.name;
    }
  }
}

// ---- in a real terminal -----------------------------------------------------------

TEST_F(Logs, InATerminalEnterFetchesTheNextPageAndCtrlCQuitsAtThePrompt) {
  AddDay("2020-01-03", 60, "sixty");
  // Ends in a carriage return, the byte the ENTER key sends in a terminal.
  const std::string command = "qrn logs --after '2020-01-03 00:00:00' --before '2020-01-04 00:00:00'\r";
  auto bash = Terminal::Bash(home_);

  bash.Type(command);
  // The terminal turns each line end of the output into "\r\n".
  ASSERT_TRUE(bash.WaitFor("sixty 49\r\n")) << bash.Output();
  ASSERT_TRUE(bash.WaitFor(kPrompt)) << bash.Output();
  // A window with --after asks for no newest entry, so the first page is the single request so
  // far.
  EXPECT_EQ(Searches().size(), 1u) << "the next page waits for ENTER";
  bash.Type("\r");
  ASSERT_TRUE(bash.WaitFor("sixty 59\r\n")) << bash.Output();
  bash.Type("echo status=$?\r");
  // The typed command is echoed as "status=$?", which cannot match; the wait ends when the shell
  // prints the value. It also shows that the short last page brought no further prompt.
  ASSERT_TRUE(bash.WaitFor("status=0")) << bash.Output();
  const auto sent = Searches();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[1].starts_with("cursor=")) << sent[1];

  sb().ClearJournal();
  bash.Type(command);
  ASSERT_TRUE(bash.WaitFor(kPrompt)) << bash.Output();
  // The byte a terminal sends for CTRL+C.
  bash.Type("\x03");
  ASSERT_TRUE(bash.WaitFor("$ ")) << bash.Output();
  bash.Type("echo status=$?\r");
  // 130 is 128 plus 2, the number of SIGINT.
  ASSERT_TRUE(bash.WaitFor("status=130")) << bash.Output();
  EXPECT_EQ(Searches().size(), 1u);
}

// Checks that follow mode hands over lines at once, keeps its place by cursor and paces its polls.
// The level ERROR lets the entries through grep, while the INFO entry added later is filtered out.
TEST_F(Logs, FollowThroughAPipeUntilCtrlC) {
  AddDay("2020-01-04", 3, "early", "ERROR");
  const std::string window =
      "end_time=2020-01-05T00%3A00%3A00Z&limit=50&sort=%2Btimestamp&start_time=2020-01-04T00%3A00%3A00Z";
  // A page that is not full still returns a cursor, and following goes on from it.
  const std::string first = Search(window)["next_cursor"];
  sb().ClearJournal();
  auto bash = Terminal::Bash(home_);
  // Taken before the command is typed, so the elapsed time is never shorter than the run and the
  // limit on requests at the end stays fair.
  const auto started = std::chrono::steady_clock::now();
  // grep writes to the terminal line by line: a line shows up as soon as qrn
  // hands it to the pipe.
  bash.Type("qrn logs --follow --after '2020-01-04 00:00:00' --before '2020-01-05 00:00:00' | grep ' E: '\r");
  ASSERT_TRUE(bash.WaitFor("2020-01-04 00:02:00 E: early 2\r\n")) << bash.Output();
  // Two empty polls later, a new entry arrives.
  ASSERT_TRUE(Eventually([&] { return Searches().size() >= 3; })) << bash.Output();
  sb().AddLogs(Json::array({{{"timestamp", "2020-01-04T10:00:00Z"}, {"level", "ERROR"}, {"message", "late"}},
                            {{"timestamp", "2020-01-04T10:00:01Z"}, {"level", "INFO"}, {"message", "quiet"}}}));
  ASSERT_TRUE(bash.WaitFor("2020-01-04 10:00:00 E: late\r\n")) << bash.Output();
  const size_t seen = Searches().size();  // and two more polls after that page
  ASSERT_TRUE(Eventually([&] { return Searches().size() >= seen + 2; })) << bash.Output();
  bash.Type("\x03");
  ASSERT_TRUE(bash.WaitFor("$ ")) << bash.Output();
  // The status of qrn, the first command of the pipe; `$?` would give that of grep.
  bash.Type("echo status=${PIPESTATUS[0]}\r");
  ASSERT_TRUE(bash.WaitFor("status=130")) << bash.Output();
  const auto elapsed = std::chrono::steady_clock::now() - started;
  // Copied before the search below, which adds a request of the test's own to the journal.
  const std::vector<std::string> sent = Searches();
  const std::string second = Search("cursor=" + first + "&" + window)["next_cursor"];

  // Cursors: none at first; the first page's after it; an empty page keeps the
  // cursor it was asked with; the page with the new entries gives the next.
  ASSERT_GE(sent.size(), 6u);
  EXPECT_EQ(sent[0], window);
  size_t i = 1;
  // Skips the requests that carry the first cursor. If sent is window, first, first, first,
  // second, second, it stops at i = 4, and the loop further down requires second for the rest.
  for (; i < sent.size() && sent[i] == "cursor=" + first + "&" + window; ++i) {
  }
  EXPECT_GE(i, 3u) << "empty pages keep the cursor";
  ASSERT_LT(i, sent.size());
  for (; i < sent.size(); ++i) EXPECT_EQ(sent[i], "cursor=" + second + "&" + window) << i;
  // Caught up, it polls about once a second, not in a loop.
  EXPECT_LE(sent.size(), static_cast<size_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count()) + 2);
}

// A refresh replaces the refresh token, so leaving before the new one is written would lose the
// login. The test interrupts qrn in the middle of a refresh and then checks the profile and a
// further run.
TEST_F(Logs, CtrlCDuringATokenRefreshKeepsTheLogin) {
  AddDay("2020-01-05", 1, "one");
  const std::string tokenPath = "/auth/realms/" + sb().Realm() + "/protocol/openid-connect/token";
  auto bash = Terminal::Bash(home_);
  bash.Type("qrn logs -f --after '2020-01-05 00:00:00' --before '2020-01-06 00:00:00'\r");
  ASSERT_TRUE(bash.WaitFor("I: one 0\r\n")) << bash.Output();
  // The next refresh is slow; CTRL+C comes while the server holds it. The
  // poll after the kept token is forgotten refreshes.
  sb().Fault({{"path", tokenPath}, {"method", "POST"}, {"delay_ms", 1500}, {"times", -1}});
  // Cleared before the tokens are forgotten, so the first token request found below comes from
  // after this point.
  sb().ClearJournal();
  home_.ForgetCachedTokens();
  std::vector<Json> refresh;
  // The condition also stores the requests, so `refresh` holds the form that is read further down.
  ASSERT_TRUE(Eventually([&] { return !(refresh = sb().Requests(tokenPath, "POST")).empty(); })) << bash.Output();
  bash.Type("\x03");
  ASSERT_TRUE(bash.WaitFor("$ ")) << bash.Output();
  bash.Type("echo status=$?\r");
  ASSERT_TRUE(bash.WaitFor("status=130")) << bash.Output();
  // The run at the end must not meet the delay.
  sb().ClearFaults();

  // The token presented is revoked by the refresh: the one issued instead
  // must be in the profile.
  const std::string form = refresh[0]["body"];
  const size_t at = form.find("refresh_token=");
  ASSERT_NE(at, std::string::npos) << form;
  // 14 is the length of "refresh_token=". If the field is the last one, find returns npos; the
  // length stays huge and substr takes the rest of the form.
  const std::string presented = form.substr(at + 14, form.find('&', at) - at - 14);
  const std::string config = home_.ReadConfig();
  EXPECT_EQ(config.find(presented), std::string::npos) << "the rotated token was not saved";
  // Without this a profile that had lost its token altogether would pass the check above.
  EXPECT_NE(config.find("token: "), std::string::npos) << config;
  // A new run with no one to log in again shows that the saved profile still works.
  const auto r = home_.Qrn({"logs", "--after", "2020-01-05 00:00:00", "--before", "2020-01-06 00:00:00"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "2020-01-05 00:00:00 I: one 0\n");
}

}  // namespace
