// Scripts run qrn in parallel with one password profile. The server revokes
// a refresh token once it is used, so every run must present the newest one.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "harness.hpp"

using qrn::e2e::Home;
using qrn::e2e::Sandbox;

TEST(ParallelRefresh, RunsOfOneProfileNeverLoseTheLogin) {
  Sandbox sandbox;
  Home home;
  home.WriteConfig(qrn::e2e::PasswordProfileYaml(sandbox));
  std::vector<std::future<qrn::e2e::ProcessResult>> runs;
  for (int i = 0; i < 8; ++i) {
    runs.push_back(std::async(std::launch::async, [&] { return home.Qrn({"dm", "admin", "roles", "get", "ADMIN"}); }));
  }
  for (auto& run : runs) {
    const auto r = run.get();
    EXPECT_EQ(r.status, 0) << r.err;
  }
  const auto after = home.Qrn({"auth"});
  EXPECT_NE(after.out.find(" as demo"), std::string::npos) << after.out;
  EXPECT_EQ(home.Qrn({"dm", "admin", "roles", "get", "ADMIN"}).status, 0);
}
