/*
 * Holds what a node shares with its endpoints: the remap rules, the name and namespace after
 * remapping, the logger, the callback groups and the node's entry in the context's graph. The name
 * and namespace are derived from the rules, and the logger from both. Endpoints resolve names
 * through resolve_topic_name. They register their reader and writer GUIDs through the announce and
 * withdraw calls, which do nothing when the context has no graph.
 */
#include "rclcpp/detail/node_core.hpp"

#include <ros2_transport/graph_announcer.hpp>

#include "rclcpp/detail/names.hpp"
#include "rclcpp/exceptions.hpp"

namespace rclcpp {
namespace detail {

namespace {

// Node-specific rules first, then the global ones, as ROS 2 orders them.
std::vector<RemapRule> collect_rules(const NodeOptions& options, const Context& context) {
  // A leading 'node_options' entry is added because parse never treats slot 0 as '--ros-args', so
  // without it a leading '--ros-args' in the options would be ignored.
  std::vector<RemapRule> rules = RosArguments::parse(
      [&] {
        std::vector<std::string> args{"node_options"};
        args.insert(args.end(), options.arguments().begin(), options.arguments().end());
        return args;
      }())
      .remap_rules();
  if (options.use_global_arguments()) {
    auto global = context.global_arguments().remap_rules();
    rules.insert(rules.end(), global.begin(), global.end());
  }
  return rules;
}

std::string remapped(const std::vector<RemapRule>& rules, RemapRule::Kind kind,
                     const std::string& node_name, const std::string& fallback) {
  // The first matching rule wins, so node-specific rules, which are collected first, override
  // global ones.
  for (const RemapRule& rule : rules) {
    if (rule.kind == kind && (rule.node.empty() || rule.node == node_name)) {
      return rule.to;
    }
  }
  return fallback;
}

// "/ns/sub" + "node" -> "ns.sub.node", the logger name ROS 2 gives a node.
std::string logger_name(const std::string& node_namespace, const std::string& node_name) {
  std::string name;
  // substr(1) drops the leading slash; namespace '/' leaves an empty string, so the logger name is
  // just the node name.
  for (char c : node_namespace.substr(1)) {
    name += c == '/' ? '.' : c;
  }
  return name.empty() ? node_name : name + "." + node_name;
}

}  // namespace

NodeCore::NodeCore(const std::string& node_name, const std::string& node_namespace,
                   const NodeOptions& options)
    : rules_(collect_rules(options, *options.context())),
      context_(options.context()),
      name_(remapped(rules_, RemapRule::Kind::NodeName, node_name, node_name)),
      namespace_(normalize_namespace(
          remapped(rules_, RemapRule::Kind::Namespace, node_name, node_namespace))),
      logger_(get_logger(logger_name(namespace_, name_))),
      default_group_(std::make_shared<CallbackGroup>(CallbackGroupType::MutuallyExclusive)) {
  // Both the requested name and the remapped name are checked, so an invalid requested name fails
  // even when a rule replaces it.
  validate_node_name(node_name);
  validate_node_name(name_);
  context_->participant();  // throws when the context is not running
  graph_ = context_->graph();
  if (graph_) {
    // graph_id_ is set only when a graph exists, and every later graph call checks graph_ first.
    graph_id_ = graph_->add_node(namespace_, name_);
  }
  groups_.push_back(default_group_);
}

NodeCore::~NodeCore() {
  if (graph_) {
    graph_->remove_node(graph_id_);
  }
}

std::string NodeCore::fully_qualified_name() const {
  return namespace_ == "/" ? "/" + name_ : namespace_ + "/" + name_;
}

std::string NodeCore::resolve_topic_name(const std::string& name, bool is_service) const {
  const std::string expanded = expand_topic_name(name, name_, namespace_, is_service);
  return remap_name(expanded, rules_, name_, namespace_, is_service);
}

CallbackGroup::SharedPtr NodeCore::create_callback_group(CallbackGroupType type, bool automatically_add) {
  auto group = std::make_shared<CallbackGroup>(type, automatically_add);
  // Creating and appending both take groups_mutex_, so groups can be added while another thread
  // collects them.
  std::lock_guard<std::mutex> lock(groups_mutex_);
  groups_.push_back(group);
  return group;
}

void NodeCore::append_callback_groups(std::vector<CallbackGroup::SharedPtr>& groups) const {
  std::lock_guard<std::mutex> lock(groups_mutex_);
  groups.insert(groups.end(), groups_.begin(), groups_.end());
}

void NodeCore::add_executable(const std::shared_ptr<Executable>& executable,
                              CallbackGroup::SharedPtr group) {
  (group ? group : default_group_)->add_executable(executable);
  context_->work_signal()->notify();
}

void NodeCore::announce_reader(const std::array<uint8_t, 16>& guid) {
  if (graph_) graph_->add_reader(graph_id_, guid);
}

void NodeCore::withdraw_reader(const std::array<uint8_t, 16>& guid) {
  if (graph_) graph_->remove_reader(graph_id_, guid);
}

void NodeCore::announce_writer(const std::array<uint8_t, 16>& guid) {
  if (graph_) graph_->add_writer(graph_id_, guid);
}

void NodeCore::withdraw_writer(const std::array<uint8_t, 16>& guid) {
  if (graph_) graph_->remove_writer(graph_id_, guid);
}

}  // namespace detail
}  // namespace rclcpp
