// Scripts run qrn in parallel with one password profile. The server revokes
// a refresh token once it is used, so every run must present the newest one:
// the runs hand the token on through the configuration file, one after the
// other.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "harness.hpp"

using qrn::e2e::Home;
using qrn::e2e::Json;
using qrn::e2e::Sandbox;

TEST(ParallelRefresh, RunsOfOneProfileNeverLoseTheLogin) {
  // Access tokens that live 20 seconds are too close to their end to be kept
  // between runs (a kept one needs more than 30 seconds left), so every run
  // refreshes and none can take a token another run kept.
  Sandbox sandbox(Sandbox::Options{.args = {"--access-token-lifetime", "20"}});
  Home home;
  const std::string profile = qrn::e2e::PasswordProfileYaml(sandbox);
  home.WriteConfig(profile);
  sandbox.ClearRefreshes();

  constexpr int kRuns = 8;
  std::vector<std::future<qrn::e2e::ProcessResult>> runs;
  for (int i = 0; i < kRuns; ++i) {
    runs.push_back(std::async(std::launch::async, [&] { return home.Qrn({"dm", "admin", "roles", "get", "ADMIN"}); }));
  }
  for (auto& run : runs) {
    const auto r = run.get();
    EXPECT_EQ(r.status, 0) << r.err;
  }

  // One grant per run, in a single chain: each presented the token the one
  // before it issued, none was refused, and the file holds the last one.
  const Json grants = sandbox.Refreshes();
  ASSERT_EQ(grants.size(), size_t{kRuns}) << grants.dump();
  std::string expected = grants[0]["presented"];
  EXPECT_NE(profile.find("token: " + expected + "\n"), std::string::npos)
      << "the first grant presented the login's token";
  for (size_t i = 0; i < grants.size(); ++i) {
    EXPECT_EQ(grants[i]["presented"], expected) << "grant " << i << " forked the chain";
    EXPECT_NE(grants[i]["issued"], "") << "grant " << i << " was refused";
    expected = grants[i]["issued"];
  }
  EXPECT_NE(home.ReadConfig().find("token: " + expected + "\n"), std::string::npos) << home.ReadConfig();

  const auto after = home.Qrn({"auth"});
  EXPECT_NE(after.out.find(" as demo"), std::string::npos) << after.out;
  EXPECT_EQ(home.Qrn({"dm", "admin", "roles", "get", "ADMIN"}).status, 0);
}
