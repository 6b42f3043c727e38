// The YAML that qrn prints of an answer, read back as a request body, must
// be the value that --json shows of the same answer: the render tests, the
// generated answers and the recorded answer all go through this one check.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

namespace qrn::testing {

// `body` is a JSON answer. Its YAML rendering read by io::YamlToJson, and
// its --json rendering, written again by the JSON writer (so numbers and
// bytes that are not UTF-8 as the writers normalise them), member order kept.
::testing::AssertionResult YamlReadsBackAsShown(std::string_view body);

}  // namespace qrn::testing
