/*
 * Builds a parameter document as an ordered list of top-level "key: value" sections in YAML flow
 * style, starting from a file that loads for n axes. Tests then replace or drop single sections
 * through set and remove, which return the document so calls can be chained. text joins the
 * sections in insertion order, and write puts that text into a new temporary file whose path the
 * caller must delete. Static helpers produce the snippets: axis rows, repeated lists, numbered
 * values and identity matrices.
 */
#pragma once

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

// A parameter document built section by section, so that each test case states only what it
// changes from a valid n-axis file.
class ParaDoc {
 public:
  // Section sizes scale with n. For n = 2 that is 20 inertial, 6 friction, 4 signal-bound and 14
  // admittance values, while the joy sections stay at 12 and 6. Each numbers list is wrapped
  // again, so every section is a list holding one list.
  explicit ParaDoc(int n) {
    set("axis_num", std::to_string(n));
    set("is_real_robot_flag", "false");
    set("mdh_para", repeat("{zd: 0.1, xa: 0.2, alpha: 0.5, qzero: 0.0}", n));
    set("axis_paras", repeat(axis(), n));
    set("cartesian_para", "{max_line_v: 0.5, max_rotation_w: 1.0}");
    set("motor2joint_matrix", "{angle_transformation: " + identity(n) + "}");
    set("dynamics_para",
        "{inertial_para: [" + numbers(10 * n) + "], friction_para: [" + numbers(3 * n) + "]}");
    set("dynamics_application_para",
        "{signal_bound_para: [" + numbers(2 * n) + "], admittance_para: [" + numbers(7 * n) + "]}");
    set("joy_remote_para",
        "{joy_joint_para: [" + numbers(12) + "], joy_cartesian_para: [" + numbers(6) + "]}");
    set("ctrl_io_devices", "[{ctrl_io_id: 1, geometrical_para: [0.0, 0.0, 0.1]}]");
  }

  // One axis_paras element; `change` is "key: value" and replaces that key (or is appended).
  static std::string axis(const std::string& change = "") {
    // Default axis row. Its values pass the loader's checks: a non-zero ratio and finite limits.
    std::vector<std::pair<std::string, std::string>> keys = {
        {"min_joint_pos", "-1.0"},    {"max_joint_pos", "1.0"},
        {"max_joint_vel", "1.0"},     {"max_joint_acc", "2.0"},
        {"reduction_ratio", "1.0"},   {"max_motor_vel", "10.0"},
        {"max_motor_acc", "20.0"},    {"joint_pos_error_threshold", "0.01"},
        {"emergency_stop_acc", "5.0"}};
    if (!change.empty()) {
      // Splits at the first ": ", so the value may itself contain colons, as in "motor_init_para:
      // {vendor: [x], mode: y}".
      const size_t colon = change.find(": ");
      const std::string key = change.substr(0, colon);
      const std::string value = change.substr(colon + 2);
      // A matching key is overwritten in place. A key not in the defaults is appended as a tenth
      // entry.
      bool replaced = false;
      for (auto& entry : keys) {
        if (entry.first == key) {
          entry.second = value;
          replaced = true;
        }
      }
      if (!replaced) keys.emplace_back(key, value);
    }
    std::string text = "{";
    for (size_t i = 0; i < keys.size(); ++i) {
      // Produces "{min_joint_pos: -1.0, max_joint_pos: 1.0, ...}" in the vector's order.
      text += (i ? ", " : "") + keys[i].first + ": " + keys[i].second;
    }
    return text + "}";
  }
  // "[item, item, ...]" with n copies.
  static std::string repeat(const std::string& item, int n) {
    std::string text = "[";
    // n <= 0 gives "[]".
    for (int i = 0; i < n; ++i) text += (i ? ", " : "") + item;
    return text + "]";
  }
  // "[1.0, 2.0, ...]" with count values.
  static std::string numbers(int count) {
    std::string text = "[";
    // numbers(3) gives "[1.0, 2.0, 3.0]". Values start at 1, so no generated value is zero.
    for (int i = 0; i < count; ++i) text += (i ? ", " : "") + std::to_string(i + 1) + ".0";
    return text + "]";
  }
  // identity(2) gives "[[1.0, 0.0], [0.0, 1.0]]".
  static std::string identity(int n) {
    std::string text = "[";
    for (int i = 0; i < n; ++i) {
      text += i ? ", [" : "[";
      for (int j = 0; j < n; ++j) text += std::string(j ? ", " : "") + (i == j ? "1.0" : "0.0");
      text += "]";
    }
    return text + "]";
  }

  // An existing key keeps its position, so replacing a section does not reorder the file.
  ParaDoc& set(const std::string& key, const std::string& value) {
    for (auto& entry : entries_) {
      if (entry.first == key) {
        entry.second = value;
        return *this;
      }
    }
    entries_.emplace_back(key, value);
    return *this;
  }
  // Removes only the first match; an absent key leaves the document unchanged.
  ParaDoc& remove(const std::string& key) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->first == key) {
        entries_.erase(it);
        break;
      }
    }
    return *this;
  }

  // One line per section, which makes the whole text a top-level YAML mapping.
  std::string text() const {
    std::string out;
    for (const auto& [key, value] : entries_) out += key + ": " + value + "\n";
    return out;
  }

  // Writes the document to a fresh temporary file and returns its path.
  std::string write() const { return writeText(text()); }

  // mkstemp creates a uniquely named file and fills in the XXXXXX. Its descriptor is closed and
  // the file reopened by name, and the ofstream truncates and writes the text.
  static std::string writeText(const std::string& text) {
    char path[] = "/tmp/robot_para_test_XXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0) close(fd);
    std::ofstream(path) << text;
    return path;
  }

 private:
  // A vector rather than a map keeps insertion order, and so the order of lines in the output.
  std::vector<std::pair<std::string, std::string>> entries_;
};
