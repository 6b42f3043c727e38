// The streamed multipart form of a workflow start, and its JSON twin: the
// bytes as they go out whatever the buffer sizes, the announced length, a
// second pass for redirects, and the files that must stop it.
#include "api/multipart.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "qrn/dm/workflows/start.hpp"
#include "utils/utils.hpp"

namespace fs = std::filesystem;
using namespace qrn;

namespace {

class MultiPart : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir_); }
  void TearDown() override { fs::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& content) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // The whole body, read in pieces of `step` bytes.
  static std::string drain(api::MultiPartStream& form, size_t step) {
    std::string body;
    std::string buffer(step, '\0');
    while (const size_t n = form.Read(buffer.data(), step)) body.append(buffer, 0, n);
    return body;
  }

  fs::path dir_ = fs::temp_directory_path() / ("qrn-mps-" + std::to_string(getpid()));
};

TEST_F(MultiPart, BytesLengthAndRewind) {
  std::string binary;
  for (int i = 0; i < 70000; ++i) binary += static_cast<char>(i * 31);
  const std::string a = write("a\"b\\c.bin", binary);
  const std::string b = write("b.txt", "bee");
  const std::string empty = write("empty", "");
  api::MultiPartStream form("BND", {{"z", "last < first & more"}, {"a", ""}}, "files", {a, b, empty});
  const std::string want =
      "--BND\r\nContent-Disposition: form-data; name=\"z\"\r\n\r\nlast < first & more"
      "\r\n--BND\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n"
      "\r\n--BND\r\nContent-Disposition: form-data; name=\"files\"; filename=\"" +
      api::MultiPartQuoted(a) + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + binary +
      "\r\n--BND\r\nContent-Disposition: form-data; name=\"files\"; filename=\"" + b +
      "\"\r\nContent-Type: application/octet-stream\r\n\r\nbee" +
      "\r\n--BND\r\nContent-Disposition: form-data; name=\"files\"; filename=\"" + empty +
      "\"\r\nContent-Type: application/octet-stream\r\n\r\n\r\n--BND--\r\n";
  EXPECT_EQ(form.Length(), static_cast<long long>(want.size()));
  // Fields in the order given, files in theirs, whatever the reader's steps.
  for (size_t step : {size_t{1}, size_t{7}, size_t{65536}, size_t{1} << 20}) {
    ASSERT_TRUE(form.Rewind());
    EXPECT_EQ(drain(form, step), want) << step;
  }
  EXPECT_EQ(api::MultiPartQuoted("a\"b\\c"), "a\\\"b\\\\c");
}

TEST_F(MultiPart, NoFieldsNoFiles) {
  api::MultiPartStream form("B", {}, "files", {});
  EXPECT_EQ(drain(form, 100), "--B--\r\n");
}

// A pipe has no size beforehand (the form goes chunked) and cannot be read twice.
TEST_F(MultiPart, PipesAreReadToTheirEnd) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "piped", 5), 5);
  close(fds[1]);
  const std::string path = "/proc/self/fd/" + std::to_string(fds[0]);
  api::MultiPartStream form("B", {}, "f", {path});
  close(fds[0]);
  EXPECT_EQ(form.Length(), -1);
  const std::string body = drain(form, 3);
  EXPECT_NE(body.find("\r\n\r\npiped\r\n--B--\r\n"), std::string::npos) << body;
  EXPECT_FALSE(form.Rewind());
  // A file that says it is empty and is not (under /proc) is read to its end too.
  api::MultiPartStream proc("B", {}, "f", {"/proc/self/status"});
  EXPECT_EQ(proc.Length(), -1);
  EXPECT_NE(drain(proc, 100).find("Name:"), std::string::npos);
}

// The announced length must hold: a file that changes under the upload stops it.
TEST_F(MultiPart, AFileThatChangesWhileSentStopsIt) {
  const std::string path = write("f.bin", std::string(1000, 'x'));
  {
    api::MultiPartStream form("B", {}, "f", {path});
    std::ofstream(path, std::ios::binary | std::ios::app) << "more";
    EXPECT_THROW(drain(form, 4096), utils::Unexpected);
  }
  {
    api::MultiPartStream form("B", {}, "f", {path});
    fs::resize_file(path, 10);
    EXPECT_THROW(drain(form, 4096), utils::Unexpected);
  }
}

TEST_F(MultiPart, RefusedBeforeAnythingIsRead) {
  const std::string ok = write("ok", "ok");
  fs::create_directories(dir_ / "folder");
  const std::vector<std::vector<std::string>> files = {
      {ok, (dir_ / "missing").string()},
      {ok, (dir_ / "folder").string()},
      {ok, write("line\nbreak", "x")},
      {write("cr\rname", "x")},
  };
  for (const auto& list : files) EXPECT_THROW(api::MultiPartStream("B", {}, "f", list), utils::Unexpected);
  EXPECT_THROW(api::MultiPartStream("B", {{"a\nb", "v"}}, "f", {}), utils::Unexpected);
  // A line break in a field's value is content, not a header.
  api::MultiPartStream form("B", {{"a", "v\r\nw"}}, "f", {});
  EXPECT_EQ(drain(form, 64), "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nv\r\nw\r\n--B--\r\n");
}

TEST(StartJson, FieldsAsJsonTexts) {
  using commands::dm::workflows::StartJson;
  struct Case {
    std::vector<std::pair<std::string, std::string>> fields;
    std::string json;
  };
  const Case cases[] = {
      {{{"startEventName", "Begin"}}, R"({ "startEventName": "Begin"})"},
      {{{"startEventName", ""}}, R"({ "startEventName": ""})"},
      {{{"startEventName", "Begin"}, {"priority", "HIGH"}}, R"({ "startEventName": "Begin", "priority": "HIGH"})"},
      // Filters keep their bytes; only what JSON requires is escaped.
      {{{"startEventName", "B"}, {"selectionFilter", "a < 1 & b > 2 é"}},
       R"({ "startEventName": "B", "selectionFilter": "a < 1 & b > 2 é"})"},
      {{{"startEventName", "B"}, {"comment", "\"q\" \\ \n\t\x01"}},
       R"({ "startEventName": "B", "comment": "\"q\" \\ \n\t\u0001"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(StartJson(c.fields), c.json);
}

}  // namespace
