// Many runs of one password profile at once. The identity server rotates
// refresh tokens and revokes the one presented, so the runs must hand the
// token on through config.yaml one after another: the grants form a single
// chain, and the file stays whole even when a run is killed while saving it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"

namespace fs = std::filesystem;
using qrn::e2e::Home;
using qrn::e2e::Json;
using qrn::e2e::Process;
using qrn::e2e::ProcessResult;
using qrn::e2e::Sandbox;
using qrn::e2e::SharedSandbox;

namespace {

using Clock = std::chrono::steady_clock;

// The refresh token the file holds ("" when it holds none).
std::string storedToken(const std::string& config) {
  static const std::regex line("\n +token: ([^\n]+)\n");
  std::smatch m;
  return std::regex_search(config, m, line) ? m[1].str() : "";
}

// The same file with another token ("" drops the token line, as the store
// does for a profile without token).
std::string withToken(const std::string& config, const std::string& token) {
  static const std::regex line("\n( +)token: [^\n]+\n");
  return std::regex_replace(config, line, token.empty() ? "\n" : "\n$1token: " + token + "\n",
                            std::regex_constants::format_first_only);
}

std::vector<std::string> temporaryFiles(const Home& home) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(home.Path() / ".qrn"))
    if (e.path().filename().string().starts_with("config.yaml.tmp")) names.push_back(e.path().string());
  return names;
}

// A password profile of the shared sandbox, first saved by qrn itself so
// that the file is in the store's own layout, with `others` API-key
// profiles beside it (they make the file, and each save, larger).
struct Profile {
  Home home;
  std::string layout;  // the file as qrn wrote it

  explicit Profile(int others = 0, const Sandbox& sandbox = SharedSandbox()) {
    std::string yaml = qrn::e2e::PasswordProfileYaml(sandbox);
    std::string more;
    for (int i = 0; i < others; ++i)
      more += "  p" + std::to_string(i) + ":\n    authentication-method: api_key\n    base-url: " + sandbox.Url() +
              "\n    api-key: key-" + std::to_string(i) + "-abcdefghijklmnopqrstuvwxyz0123456789\n";
    yaml.insert(yaml.find("default-profile:"), more);
    home.WriteConfig(yaml);
    const auto r = home.Qrn({"auth", "token"});
    if (r.status != 0) throw std::runtime_error("the first refresh failed: " + r.err);
    layout = home.ReadConfig();
  }
};

// Runs of one profile started together, each waiting for its answer; none
// may fail. Returns how many runs were started.
void runTogether(const Home& home, int runs) {
  std::vector<std::unique_ptr<Process>> started;
  for (int i = 0; i < runs; ++i) started.push_back(home.StartQrn({"dm", "admin", "roles", "get", "ADMIN"}));
  const auto deadline = Clock::now() + std::chrono::seconds(100);
  int failed = 0;
  for (auto& run : started) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    const ProcessResult r = run->Wait(std::max(left, std::chrono::milliseconds(1)));
    if (r.status != 0) {
      if (++failed <= 3) ADD_FAILURE() << "a run failed (" << r.status << "): " << r.err;
    } else {
      EXPECT_EQ(r.out, "builtin: true\ndescription: Role admin\nname: ADMIN\n");
    }
  }
  EXPECT_EQ(failed, 0);
}

// Access tokens that live 20 seconds are too close to their end to be kept
// between runs, so every run refreshes: 200 at once hand the refresh token
// on, one grant after the other.
TEST(Soak, TwoHundredRunsAtOnceHandTheRefreshTokenOn) {
  Sandbox sandbox(Sandbox::Options{.args = {"--access-token-lifetime", "20"}});
  const Profile profile(0, sandbox);
  const std::string first = storedToken(profile.layout);
  ASSERT_FALSE(first.empty());
  sandbox.ClearRefreshes();

  constexpr int kRuns = 200;
  runTogether(profile.home, kRuns);

  // One chain: each grant presented the token the grant before it issued.
  const Json grants = sandbox.Refreshes();
  ASSERT_EQ(grants.size(), size_t{kRuns});
  std::string expected = first;
  for (size_t i = 0; i < grants.size(); ++i) {
    EXPECT_EQ(grants[i]["presented"], expected) << "grant " << i;
    EXPECT_NE(grants[i]["issued"], "") << "grant " << i << " was refused";
    expected = grants[i]["issued"];
  }
  // The file holds the last token issued and is otherwise as it was.
  EXPECT_EQ(profile.home.ReadConfig(), withToken(profile.layout, expected));
  EXPECT_EQ(sandbox.Requests(qrn::e2e::kDmRoot + "/admin/roles/ADMIN").size(), size_t{kRuns});
  EXPECT_TRUE(temporaryFiles(profile.home).empty());
}

// With nothing kept yet, runs started together wait for the one that
// refreshes and take the token it kept: one grant for all of them.
TEST(Soak, RunsAtOnceWithNothingKeptShareOneRefresh) {
  Sandbox& sandbox = SharedSandbox();
  sandbox.Reset();
  const Profile profile;
  profile.home.ForgetCachedTokens();
  sandbox.ClearRefreshes();

  constexpr int kRuns = 50;
  runTogether(profile.home, kRuns);

  const Json grants = sandbox.Refreshes();
  ASSERT_EQ(grants.size(), 1u) << grants.dump();
  EXPECT_EQ(grants[0]["presented"], storedToken(profile.layout));
  EXPECT_EQ(profile.home.ReadConfig(), withToken(profile.layout, grants[0]["issued"]));
  EXPECT_EQ(sandbox.Requests(qrn::e2e::kDmRoot + "/admin/roles/ADMIN").size(), size_t{kRuns});
}

// Runs of `auth token` (a refresh and a save, nothing more) killed with
// SIGKILL: in half the rounds at the moment a save creates its temporary
// file (so the kill lands between writing and renaming), in the others at a
// random moment. After each round the file is exactly the old or the new
// one, and the token it holds fits the server's history of grants.
TEST(Soak, KillDuringSavesLeavesTheOldOrTheNewFile) {
  Sandbox& sandbox = SharedSandbox();
  sandbox.Reset();
  // About 150 KB: a save takes long enough (writing and flushing the file to
  // disk) that a kill sent when it begins lands inside it.
  const Profile profile(1000);
  const Home& home = profile.home;

  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, (home.Path() / ".qrn").c_str(), IN_CREATE | IN_MODIFY), 0);

  // The random choices of the rounds (when to kill, which run) come from a
  // seed; QRN_SOAK_SEED replays a failure's. The moments the runs reach
  // are the machine's, so a replay makes the same choices, not the same race.
  unsigned seed = std::random_device{}();
  if (const char* given = std::getenv("QRN_SOAK_SEED"); given != nullptr && *given != '\0') {
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(given, &end, 10);
    ASSERT_TRUE(*end == '\0' && errno == 0 && value <= std::numeric_limits<unsigned>::max() && given[0] != '-')
        << "QRN_SOAK_SEED is not a seed (a whole number from 0 to " << std::numeric_limits<unsigned>::max()
        << "): " << given;
    seed = static_cast<unsigned>(value);
  }
  // Told at once as well as with each failure: a run that hangs until the
  // time limit ends prints no failure of its own.
  const std::string replay = "seed " + std::to_string(seed) + "; to replay: QRN_SOAK_SEED=" + std::to_string(seed) +
                             " ctest --test-dir build -R Soak.KillDuringSavesLeavesTheOldOrTheNewFile "
                             "--output-on-failure";
  std::printf("%s\n", replay.c_str());
  std::fflush(stdout);
  RecordProperty("seed", std::to_string(seed));
  SCOPED_TRACE(replay);
  std::mt19937 random(seed);
  constexpr int kRounds = 30, kRunsPerRound = 3;
  int killedInSave = 0, chainsBroken = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const bool atSave = round % 2 == 0;
    const std::string start = storedToken(home.ReadConfig());
    sandbox.ClearRefreshes();
    char drain[4096];
    while (read(watch, drain, sizeof drain) > 0) {
    }

    std::vector<std::unique_ptr<Process>> runs;
    for (int i = 0; i < kRunsPerRound; ++i) runs.push_back(home.StartQrn({"auth", "token"}));
    if (atSave) {
      // The first file a save creates or writes: kill every run at once.
      const auto until = Clock::now() + std::chrono::seconds(20);
      bool seen = false;
      while (!seen && Clock::now() < until) {
        alignas(inotify_event) char buf[4096];
        const ssize_t n = read(watch, buf, sizeof buf);
        for (ssize_t at = 0; at < n;) {
          const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
          // Not the lock, nor the probe that tells whether a save can be
          // written at all before the refresh is sent.
          const std::string name = e->len > 0 ? e->name : "";
          if (!name.empty() && name != "config.lock" && name.find(".probe-") == std::string::npos) seen = true;
          at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
        if (!seen && n <= 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      ASSERT_TRUE(seen) << "no run began a save";
      for (auto& run : runs) run->Signal(SIGKILL);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 300)(random)));
      runs[std::uniform_int_distribution<size_t>(0, runs.size() - 1)(random)]->Signal(SIGKILL);
    }
    for (auto& run : runs) {
      const ProcessResult r = run->Wait(std::chrono::seconds(30));
      EXPECT_FALSE(r.timedOut);
      EXPECT_TRUE(r.status == 0 || r.status == 1 || r.status == 128 + SIGKILL) << r.status << " " << r.err;
    }

    // The old or the new file, never a mix or a part: the layout with some token.
    const std::string config = home.ReadConfig();
    const std::string stored = storedToken(config);
    const std::string whole = withToken(profile.layout, stored);
    if (config != whole) {
      size_t at = 0;
      while (at < config.size() && at < whole.size() && config[at] == whole[at]) ++at;
      FAIL() << "a damaged file: " << config.size() << " bytes instead of " << whole.size() << ", differing from byte "
             << at << ": \"" << config.substr(at, 80) << "\"";
    }
    // The grants of the round, in the order the server took them: each
    // presented what the file could hold then (the token the grant before
    // issued, or the one it presented when its run died before saving).
    std::set<std::string> possible = {start};
    const Json grants = sandbox.Refreshes();
    for (const auto& g : grants) {
      EXPECT_TRUE(possible.count(g["presented"].get<std::string>())) << "a grant presented a token out of the chain";
      possible = {g["issued"].get<std::string>(), g["presented"].get<std::string>()};
    }
    EXPECT_TRUE(possible.count(stored)) << "the file holds a token out of the chain";

    const auto leftovers = temporaryFiles(home);
    if (!leftovers.empty()) ++killedInSave;
    for (const auto& f : leftovers) fs::remove(f);
    // A run that died after the server rotated the token but before saving
    // leaves the spent one: log in afresh for the next round.
    if (grants.empty() ? stored != start : stored != grants.back()["issued"] || stored.empty()) {
      ++chainsBroken;
      home.WriteConfig(withToken(profile.layout, sandbox.PasswordGrant()["refresh_token"]));
    }
  }
  close(watch);
  // The kills did reach the window between writing and renaming.
  EXPECT_GT(killedInSave, 0);
  RecordProperty("killed_in_save", killedInSave);
  RecordProperty("chains_broken", chainsBroken);
}

}  // namespace
