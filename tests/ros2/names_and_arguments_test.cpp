/*
 * Exercises the argument parser and name helpers directly, without initialising ROS.
 * RosArguments::parse splits an argv list into non-ROS arguments and ROS settings: remap rules and
 * an optional log level. expand_topic_name and remap_name then resolve names against a node name
 * and namespace using those rules. Node names, namespaces and Time/Duration message conversions
 * are checked against expected values and exception types. Each test builds its inputs inline and
 * shares no state.
 */
#include <gtest/gtest.h>

#include <rclcpp/detail/names.hpp>
#include <rclcpp/detail/ros_arguments.hpp>
#include <rclcpp/exceptions.hpp>
#include <rclcpp/time.hpp>

#include <string>
#include <vector>

namespace {

using rclcpp::detail::RemapRule;
using rclcpp::detail::RosArguments;

TEST(RosArguments, SplitsRosSectionsFromTheRest) {
  // Two --ros-args sections appear; the "--" closes the first, so "tail" returns to the non-ROS
  // list. The second section still contributes, giving three rules in order: the __ns rule, a:=b
  // from --remap, and the node-scoped my_node:c:=d.
  auto parsed = RosArguments::parse({"prog", "--robot-para-file", "x.yaml", "--ros-args", "-r",
                                     "__ns:=/arm", "--remap", "a:=b", "--", "tail", "--ros-args",
                                     "-r", "my_node:c:=d"});
  EXPECT_EQ(parsed.non_ros_arguments(),
            (std::vector<std::string>{"prog", "--robot-para-file", "x.yaml", "tail"}));
  ASSERT_EQ(parsed.remap_rules().size(), 3u);
  EXPECT_EQ(parsed.remap_rules()[0].kind, RemapRule::Kind::Namespace);
  EXPECT_EQ(parsed.remap_rules()[0].to, "/arm");
  EXPECT_EQ(parsed.remap_rules()[1].from, "a");
  EXPECT_EQ(parsed.remap_rules()[2].node, "my_node");
  EXPECT_EQ(parsed.remap_rules()[2].from, "c");
}

TEST(RosArguments, AcceptedFlagsWithoutEffectParse) {
  // -p, --params-file and --disable-stdout-logs must all be accepted without error; only
  // --log-level has a result this test can observe.
  auto parsed = RosArguments::parse({"prog", "--ros-args", "-p", "x:=1", "--params-file", "f.yaml",
                                     "--log-level", "warn", "--disable-stdout-logs"});
  ASSERT_TRUE(parsed.log_level().has_value());
  EXPECT_EQ(*parsed.log_level(), rclcpp::Logger::Level::Warn);
}

TEST(RosArguments, MalformedArgumentsThrow) {
  // Each entry must throw the invalid-arguments error. The cases are: -r with no value, a rule
  // without :=, an empty left or right side, a relative __ns, a node name with a dash, an unknown
  // __ key, -p without :=, and an unknown level.
  const std::vector<std::vector<std::string>> malformed = {
      {"prog", "--ros-args", "-r"},
      {"prog", "--ros-args", "-r", "no_separator"},
      {"prog", "--ros-args", "-r", ":=b"},
      {"prog", "--ros-args", "-r", "a:="},
      {"prog", "--ros-args", "-r", "__ns:=relative"},
      {"prog", "--ros-args", "-r", "__node:=bad-name"},
      {"prog", "--ros-args", "-r", "__other:=x"},
      {"prog", "--ros-args", "-p", "no_value"},
      {"prog", "--ros-args", "--log-level", "loud"},
  };
  for (const auto& args : malformed) {
    // args.back() is streamed so a failure names the entry that did not throw.
    EXPECT_THROW(RosArguments::parse(args), rclcpp::exceptions::RCLInvalidROSArgsError) << args.back();
  }
  // An unrecognised flag raises a different exception type from a malformed value.
  EXPECT_THROW(RosArguments::parse({"prog", "--ros-args", "--bogus"}),
               rclcpp::exceptions::UnknownROSArgsError);
}

TEST(Names, TopicNamesExpandAgainstTheNode) {
  struct Case {
    const char* name;
    const char* ns;
    const char* expected;
  };
  // Relative names get the namespace prefixed, with root "/" not doubling the slash. "~" and
  // "{node}" stand for namespace plus node name, and absolute names pass through unchanged.
  const Case cases[] = {
      {"chatter", "/", "/chatter"},     {"chatter", "/a/b", "/a/b/chatter"},
      {"/abs", "/a", "/abs"},           {"~", "/a", "/a/node"},
      {"~/priv", "/", "/node/priv"},    {"{node}/x", "/a", "/a/node/x"},
      {"sub/topic", "/a", "/a/sub/topic"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rclcpp::detail::expand_topic_name(c.name, "node", c.ns, false), c.expected) << c.name;
  }
  // Rejected: empty, a space, a doubled or trailing slash, a token starting with a digit, and "~"
  // followed directly by text.
  for (const char* bad : {"", "bad name", "a//b", "1abc", "trailing/", "a/2b", "~x"}) {
    EXPECT_THROW(rclcpp::detail::expand_topic_name(bad, "node", "/", false),
                 rclcpp::exceptions::InvalidTopicNameError)
        << bad;
  }
}

TEST(Names, RemapRulesMatchExpandedNames) {
  // other:z applies only to a node named "other", so for "node" the global z:=/z_global decides
  // /a/z. The relative replacement "y" is expanded into the namespace, giving /a/y, and an
  // unmatched name comes back unchanged.
  auto rules = RosArguments::parse({"p", "--ros-args", "-r", "/a/x:=y", "-r", "other:z:=/never",
                                    "-r", "z:=/z_global"})
                   .remap_rules();
  EXPECT_EQ(rclcpp::detail::remap_name("/a/x", rules, "node", "/a", false), "/a/y");
  EXPECT_EQ(rclcpp::detail::remap_name("/a/z", rules, "node", "/a", false), "/z_global");
  EXPECT_EQ(rclcpp::detail::remap_name("/a/w", rules, "node", "/a", false), "/a/w");
}

TEST(Names, NodeNamesAndNamespacesAreValidated) {
  EXPECT_NO_THROW(rclcpp::detail::validate_node_name("robot_cmd_processor"));
  EXPECT_THROW(rclcpp::detail::validate_node_name("my-node"), rclcpp::exceptions::InvalidNodeNameError);
  EXPECT_THROW(rclcpp::detail::validate_node_name("9lives"), rclcpp::exceptions::InvalidNodeNameError);
  // An empty namespace becomes the root and a missing leading slash is added, while a trailing
  // slash throws.
  EXPECT_EQ(rclcpp::detail::normalize_namespace(""), "/");
  EXPECT_EQ(rclcpp::detail::normalize_namespace("robot"), "/robot");
  EXPECT_THROW(rclcpp::detail::normalize_namespace("/robot/"), rclcpp::exceptions::InvalidNamespaceError);
}

TEST(Time, ConvertsToAndFromMessages) {
  rclcpp::Time time(5, 250, RCL_ROS_TIME);
  builtin_interfaces::msg::Time stamp = time;
  EXPECT_EQ(stamp.sec, 5);
  EXPECT_EQ(stamp.nanosec, 250u);
  EXPECT_EQ(rclcpp::Time(stamp).nanoseconds(), 5000000250);
  // -1.5 s is stored as sec -2 plus 500000000 ns, so nanosec stays non-negative.
  builtin_interfaces::msg::Duration negative = rclcpp::Duration::from_nanoseconds(-1500000000);
  EXPECT_EQ(negative.sec, -2);
  EXPECT_EQ(negative.nanosec, 500000000u);
  // Subtracting times taken on different clock types throws rather than returning a value.
  EXPECT_THROW((void)(rclcpp::Time(1, 0, RCL_ROS_TIME) - rclcpp::Time(1, 0, RCL_STEADY_TIME)),
               std::runtime_error);
}

}  // namespace
