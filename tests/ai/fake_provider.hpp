// The loopback provider of the AI tests (fake_provider.py): started for one
// test, it records every request it receives.
#pragma once

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/process.hpp"
#include "test_support.hpp"

namespace test_support {

class FakeProvider {
  public:
    FakeProvider() {
        auto started = process::spawn(
            {"python3", std::string(VONTREL_SOURCE_DIR) + "/tests/ai/fake_provider.py",
             (dir_ / "port").string(), (dir_ / "log").string()});
        if (!started) throw std::runtime_error("python3 could not be started");
        child_ = *started;
        // Python can take several seconds to start on a loaded machine.
        test_support::eventually([&] { return std::filesystem::exists(dir_ / "port"); });
        port_ = read_file(dir_ / "port");
        if (port_.empty()) throw std::runtime_error("the fake provider did not start");
    }
    ~FakeProvider() { child_.kill(); }
    FakeProvider(const FakeProvider&) = delete;
    FakeProvider& operator=(const FakeProvider&) = delete;

    // The service address of one scenario.
    std::string base(const std::string& scenario) const {
        return "http://127.0.0.1:" + port_ + "/" + scenario + "/v1";
    }

    // Every request received so far, oldest first.
    std::vector<nlohmann::json> requests() const {
        std::vector<nlohmann::json> out;
        std::ifstream in(dir_ / "log");
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) out.push_back(nlohmann::json::parse(line));
        return out;
    }

    // The bodies of every request, concatenated: what left the machine.
    std::string sent() const {
        std::string all;
        for (const auto& r : requests()) all += r["body"].get<std::string>() + "\n";
        return all;
    }

  private:
    TempDir dir_;
    process::Child child_;
    std::string port_;
};

}  // namespace test_support
