#pragma once

// Tables of scenarios played against the command node and its stepped loop: each row names
// itself and plays the fixture from outside.
#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "command_node_fixture.h"

template <class Fixture>
struct Scenario {
  const char* name;
  std::function<void(Fixture&)> play;
};

template <class Fixture>
void PrintTo(const Scenario<Fixture>& scenario, std::ostream* os) {
  *os << scenario.name;
}

// The row's name as the test's name.
struct ScenarioName {
  template <class Fixture>
  std::string operator()(const ::testing::TestParamInfo<Scenario<Fixture>>& info) const {
    return info.param.name;
  }
};

// The command node fixture with what the scenarios use opened to them.
class ScenarioFixture : public CommandNodeFixture {
 public:
  using CommandNodeFixture::actualJoints;
  using CommandNodeFixture::emergencyStop;
  using CommandNodeFixture::f64;
  using CommandNodeFixture::withTail;
  using CommandNodeFixture::i32;
  using CommandNodeFixture::interpolator_;
  using CommandNodeFixture::joints;
  using CommandNodeFixture::log_;
  using CommandNodeFixture::motors_;
  using CommandNodeFixture::node_;
  using CommandNodeFixture::queueIdle;
  using CommandNodeFixture::robot_;
  using CommandNodeFixture::schedule;
  using CommandNodeFixture::step;
  using CommandNodeFixture::stepUntil;
};
