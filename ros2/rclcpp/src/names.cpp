/*
 * Validates node names and namespaces and turns topic or service names into absolute names.
 * expand_topic_name resolves '~', the {node}, {namespace} and {ns} substitutions and relative
 * names against the node's namespace, then checks the result with absolute_name_error. remap_name
 * expands each applicable rule's from side the same way and returns the expanded to side of the
 * first rule that matches. The type of error thrown depends on is_service.
 */
#include "rclcpp/detail/names.hpp"

#include <cctype>

#include "rclcpp/exceptions.hpp"

namespace rclcpp {
namespace detail {

namespace {

// The char is cast to unsigned char first because passing a negative char to isalnum is undefined
// behaviour.
bool is_name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// Checks an absolute, fully expanded name: tokens of [A-Za-z0-9_] not starting with a digit,
// separated by single slashes, no trailing slash (except the root "/").
const char* absolute_name_error(const std::string& name) {
  if (name.empty()) {
    return "must not be empty";
  }
  if (name.front() != '/') {
    return "must be absolute";
  }
  if (name.size() > 1 && name.back() == '/') {
    return "must not end with a forward slash";
  }
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '/') {
      if (i + 1 < name.size() && name[i + 1] == '/') {
        return "must not contain repeated forward slashes";
      }
      // The root slash also counts as the start of a token, so '/1a' fails.
      if (i + 1 < name.size() && std::isdigit(static_cast<unsigned char>(name[i + 1])) != 0) {
        return "name tokens must not start with a number";
      }
    } else if (!is_name_char(c)) {
      return "must contain only alphanumeric characters, underscores and forward slashes";
    }
  }
  return nullptr;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains the pattern, such
  // as '{ns}' to '/{ns}', is not expanded again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string join(const std::string& node_namespace, const std::string& name) {
  // The root namespace is not doubled: join('/', 'a') gives '/a', while join('/ns', 'a') gives
  // '/ns/a'.
  return node_namespace == "/" ? "/" + name : node_namespace + "/" + name;
}

void throw_name_error(const std::string& name, const char* reason, bool is_service) {
  if (is_service) {
    throw exceptions::InvalidServiceNameError(name, reason);
  }
  throw exceptions::InvalidTopicNameError(name, reason);
}

// Only plain name rules count, and a rule with an empty node prefix applies to every node.
bool rule_applies(const RemapRule& rule, const std::string& node_name) {
  return rule.kind == RemapRule::Kind::Name && (rule.node.empty() || rule.node == node_name);
}

}  // namespace

void validate_node_name(const std::string& name) {
  if (name.empty()) {
    throw exceptions::InvalidNodeNameError(name, "node name must not be empty");
  }
  if (std::isdigit(static_cast<unsigned char>(name.front())) != 0) {
    throw exceptions::InvalidNodeNameError(name, "node name must not start with a number");
  }
  for (char c : name) {
    if (!is_name_char(c)) {
      throw exceptions::InvalidNodeNameError(
          name, "node name must contain only alphanumeric characters and underscores");
    }
  }
}

std::string normalize_namespace(const std::string& node_namespace) {
  std::string absolute = node_namespace;
  if (absolute.empty() || absolute.front() != '/') {
    absolute = "/" + absolute;
  }
  if (const char* error = absolute_name_error(absolute)) {
    throw exceptions::InvalidNamespaceError(node_namespace, error);
  }
  return absolute;
}

std::string expand_topic_name(const std::string& name, const std::string& node_name,
                              const std::string& node_namespace, bool is_service) {
  if (name.empty()) {
    throw_name_error(name, "must not be empty", is_service);
  }
  std::string expanded = name;
  if (expanded.front() == '~') {
    // A bare '~' is allowed and becomes the node's own qualified name, so '~' for node 'n' in
    // '/ns' gives '/ns/n'.
    if (expanded.size() > 1 && expanded[1] != '/') {
      throw_name_error(name, "'~' must be followed by a forward slash", is_service);
    }
    expanded = join(node_namespace, node_name) + expanded.substr(1);
  }
  expanded = replace_all(expanded, "{node}", node_name);
  expanded = replace_all(expanded, "{namespace}", node_namespace);
  expanded = replace_all(expanded, "{ns}", node_namespace);
  // Relative names are joined after substitution, so 'a/{node}' for node 'n' in '/ns' gives
  // '/ns/a/n'.
  if (expanded.front() != '/') {
    expanded = join(node_namespace, expanded);
  }
  if (const char* error = absolute_name_error(expanded)) {
    throw_name_error(name, error, is_service);
  }
  return expanded;
}

std::string remap_name(const std::string& expanded, const std::vector<RemapRule>& rules,
                       const std::string& node_name, const std::string& node_namespace,
                       bool is_service) {
  for (const RemapRule& rule : rules) {
    if (!rule_applies(rule, node_name)) {
      continue;
    }
    // Each rule's from side is expanded afresh in this node's context, so a relative rule
    // 'chatter' matches '/ns/chatter'. Rules are tried in order and the first match wins.
    if (expand_topic_name(rule.from, node_name, node_namespace, is_service) == expanded) {
      return expand_topic_name(rule.to, node_name, node_namespace, is_service);
    }
  }
  return expanded;
}

}  // namespace detail
}  // namespace rclcpp
