#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "ros2_transport/sample_identity.hpp"

namespace ros2_transport {

// A reply waiting for the reader it is addressed to.
struct HeldReply {
  Guid client;              // request writer of the client that asked
  SampleIdentity related;   // the reader it goes to and the request it answers
  std::vector<uint8_t> payload;
  std::chrono::steady_clock::time_point expires;
};

// The replies a service holds until their readers match, and what it knows of its clients:
// which client named which reply reader, and which clients are there. Every part is bounded by
// the clients that are there plus a fixed amount, however many came and went: a client that
// names readers that never appear, or whose request is taken long after it left, costs a fixed
// amount. Not thread-safe: its owner locks.
class HeldReplies {
 public:
  using Clock = std::chrono::steady_clock;
  // Replies held for one client at most (its reply history keeps as many).
  static constexpr size_t kRepliesPerClient = 10;
  // Reply readers remembered per client: a ROS 2 client has one.
  static constexpr size_t kReadersPerClient = 8;
  // Departures remembered, for requests taken just before their client left.
  static constexpr size_t kDeparturesKept = 64;
  // Clients whose request was taken while they were not known to be there: the request may
  // come before the middleware reports its writer, or long after the writer left. Kept until
  // the match is reported or this many newer ones come.
  static constexpr size_t kUnconfirmedKept = 64;

  // A request from `client` names `reader` for its reply.
  void note_request(const Guid& client, const Guid& reader);
  void client_matched(const Guid& client);
  // The client's request writer has gone; its held replies are returned, dropped.
  std::vector<HeldReply> client_left(const Guid& client);
  // The client that named `reader`, unless it has left (or never asked).
  std::optional<Guid> client_of(const Guid& reader) const;
  // Clients whose reply readers are remembered.
  size_t clients_known() const { return readers_of_.size(); }

  // Holds `reply`; returns the client's oldest replies dropped to keep its bound.
  std::vector<HeldReply> hold(HeldReply reply);
  bool holds_for(const Guid& reader) const;
  bool empty() const { return held_.empty(); }
  // Takes, oldest first, the replies whose reader `is_matched`.
  std::vector<HeldReply> take_matched(const std::function<bool(const Guid&)>& is_matched);
  std::vector<HeldReply> take_expired(Clock::time_point now);
  std::optional<Clock::time_point> next_expiry() const;

 private:
  template <typename Predicate>
  std::vector<HeldReply> take_if(Predicate predicate);
  size_t held_for_client(const Guid& client) const;

  void forget_unconfirmed(const Guid& client);

  std::set<Guid> present_;                       // clients whose request writer is matched
  std::map<Guid, std::deque<Guid>> readers_of_;  // per client, newest last
  std::deque<Guid> unconfirmed_;                 // asked while not present, newest last
  std::deque<Guid> departed_;                    // newest last
  std::deque<HeldReply> held_;                   // oldest first
};

}  // namespace ros2_transport
