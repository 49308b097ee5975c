#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/core.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace vellora::test {

// The real core on a fresh data folder, fed calls one at a time, with a
// clock that moves only when told to and the configuration, file dialogs
// and recognition engine a test gives (the shipped ones where it gives none).
struct CommandFixture : ::testing::Test {
  TempDir dir;
  std::filesystem::path data = dir / "data";
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::unique_ptr<Core> core;

  void start(Config config = {}, std::shared_ptr<FileDialogs> dialogs = nullptr,
             std::shared_ptr<OcrEngine> engine = nullptr) {
    auto created = Core::create(data, std::make_unique<MemorySecretStore>(), clock, std::move(config),
                                std::move(dialogs), std::move(engine));
    ASSERT_TRUE(created);
    core = std::move(*created);
  }

  IpcReply call(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    return call_text(name, args.dump());
  }
  IpcReply call_text(const std::string& name, std::string body) {
    return core->invoke_and_wait(IpcRequest{name, std::move(body), {}});
  }
  // The result of a call that must succeed.
  nlohmann::json ok(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    auto reply = call(name, args);
    EXPECT_EQ(reply.kind, IpcReply::Kind::Json) << name << ": " << reply.body;
    return reply.kind == IpcReply::Kind::Json ? nlohmann::json::parse(reply.body) : nlohmann::json();
  }
  // The lines of the command log as (command, code) pairs.
  std::vector<std::pair<std::string, std::string>> logged() {
    std::ifstream in(data / "logs/app.log");
    std::vector<std::pair<std::string, std::string>> lines;
    for (std::string line; std::getline(in, line);) {
      auto j = nlohmann::json::parse(line);
      lines.emplace_back(j["cmd"], j["code"]);
    }
    return lines;
  }
};

}  // namespace vellora::test
