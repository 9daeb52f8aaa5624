#pragma once

#include <Eigen/Dense>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "joint_data.h"
#include "status_publisher_interface.h"

// Records every publication: topic, the value's kind and the value flattened to doubles.
class RecordingPublisher : public StatusPublisherInterface {
 public:
  struct Message {
    std::string topic;
    std::string kind;  // "doubles", "joints", "bool", "int", "pose", "ints"
    std::vector<double> values;
    JointData joints;
  };

  void createPublisher(const std::string& topic, const std::vector<double>&) override { created("doubles", topic); }
  void createPublisher(const std::string& topic, const JointData&) override { created("joints", topic); }
  void createPublisher(const std::string& topic, bool) override { created("bool", topic); }
  void createPublisher(const std::string& topic, int) override { created("int", topic); }
  void createPublisher(const std::string& topic, const Eigen::MatrixXd&) override { created("pose", topic); }
  void createPublisher(const std::string& topic, const std::vector<int>&) override { created("ints", topic); }

  void publishMsg(const std::string& topic, const std::vector<double>& v) override { add({topic, "doubles", v, {}}); }
  // A joint record keeps its positions in values and the whole record in joints, so tests can
  // check velocities and efforts too.
  void publishMsg(const std::string& topic, const JointData& v) override { add({topic, "joints", v.pos, v}); }
  void publishMsg(const std::string& topic, bool v) override { add({topic, "bool", {v ? 1.0 : 0.0}, {}}); }
  void publishMsg(const std::string& topic, int v) override { add({topic, "int", {double(v)}, {}}); }
  void publishMsg(const std::string& topic, const Eigen::MatrixXd& m) override {
    // Eigen's default storage is column-major, so a 4x4 pose is flattened column by column, with
    // the translation in the last four values.
    add({topic, "pose", std::vector<double>(m.data(), m.data() + m.size()), {}});
  }
  void publishMsg(const std::string& topic, const std::vector<int>& v) override {
    add({topic, "ints", std::vector<double>(v.begin(), v.end()), {}});
  }

  std::vector<Message> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(messages_, {});
  }
  // Returns a copy of (topic, kind) pairs in registration order; unlike take, it never clears
  // them.
  std::vector<std::pair<std::string, std::string>> createdTopics() {
    std::lock_guard<std::mutex> lock(mutex_);
    return created_;
  }

 private:
  void created(const char* kind, const std::string& topic) {
    std::lock_guard<std::mutex> lock(mutex_);
    created_.emplace_back(topic, kind);
  }
  void add(Message m) {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(std::move(m));
  }

  std::mutex mutex_;
  std::vector<Message> messages_;
  std::vector<std::pair<std::string, std::string>> created_;
};
