/*
 * Holds service replies whose reader is not matched yet, and remembers which reply readers belong
 * to which client. note_request records a client's readers, with a limit per client and an overall
 * limit on clients never seen matched. client_matched and client_left move a client between
 * present and departed, and a departure hands back that client's held replies. Replies leave
 * through take_matched once their reader matches, through take_expired once their time passes, or
 * through hold when a client has too many. No member takes a lock.
 */
#include "held_replies.hpp"

#include <algorithm>

namespace ros2_transport {

void HeldReplies::note_request(const Guid& client, const Guid& reader) {
  // A request from a recently departed client is ignored, so a late request cannot bring it back.
  if (std::find(departed_.begin(), departed_.end(), client) != departed_.end()) {
    return;
  }
  // A client that is neither matched nor already known joins the unconfirmed list. Once that list
  // exceeds kUnconfirmedKept, the oldest unconfirmed client and its readers are forgotten.
  if (present_.count(client) == 0 && readers_of_.count(client) == 0) {
    unconfirmed_.push_back(client);
    if (unconfirmed_.size() > kUnconfirmedKept) {
      readers_of_.erase(unconfirmed_.front());
      unconfirmed_.pop_front();
    }
  }
  auto& readers = readers_of_[client];
  if (std::find(readers.begin(), readers.end(), reader) != readers.end()) {
    return;
  }
  readers.push_back(reader);
  // Each client keeps at most kReadersPerClient readers; a new one pushes out the oldest.
  if (readers.size() > kReadersPerClient) {
    readers.pop_front();
  }
}

void HeldReplies::client_matched(const Guid& client) {
  present_.insert(client);
  forget_unconfirmed(client);
  departed_.erase(std::remove(departed_.begin(), departed_.end(), client), departed_.end());
}

std::vector<HeldReply> HeldReplies::client_left(const Guid& client) {
  present_.erase(client);
  forget_unconfirmed(client);
  readers_of_.erase(client);
  departed_.push_back(client);
  // Only the last kDeparturesKept departures are remembered; older clients may register again.
  if (departed_.size() > kDeparturesKept) {
    departed_.pop_front();
  }
  return take_if([&](const HeldReply& reply) { return reply.client == client; });
}

// Its readers stay remembered; only its place among the unconfirmed goes.
void HeldReplies::forget_unconfirmed(const Guid& client) {
  unconfirmed_.erase(std::remove(unconfirmed_.begin(), unconfirmed_.end(), client), unconfirmed_.end());
}

std::optional<Guid> HeldReplies::client_of(const Guid& reader) const {
  // This scans every client, and the first one that lists the reader is returned.
  for (const auto& [client, readers] : readers_of_) {
    if (std::find(readers.begin(), readers.end(), reader) != readers.end()) {
      return client;
    }
  }
  return std::nullopt;
}

std::vector<HeldReply> HeldReplies::hold(HeldReply reply) {
  std::vector<HeldReply> dropped;
  // When the client is at its limit, the first of its replies in held_ (the oldest, since held_
  // keeps insertion order) is removed and returned to the caller.
  if (held_for_client(reply.client) >= kRepliesPerClient) {
    const auto oldest = std::find_if(held_.begin(), held_.end(),
                                     [&](const HeldReply& held) { return held.client == reply.client; });
    dropped.push_back(std::move(*oldest));
    held_.erase(oldest);
  }
  held_.push_back(std::move(reply));
  return dropped;
}

bool HeldReplies::holds_for(const Guid& reader) const {
  // A reply's reader is the writer field of its related sample identity.
  return std::any_of(held_.begin(), held_.end(),
                     [&](const HeldReply& held) { return held.related.writer == reader; });
}

std::vector<HeldReply> HeldReplies::take_matched(const std::function<bool(const Guid&)>& is_matched) {
  return take_if([&](const HeldReply& reply) { return is_matched(reply.related.writer); });
}

std::vector<HeldReply> HeldReplies::take_expired(Clock::time_point now) {
  // The comparison is <=, so a reply whose expiry equals now is taken.
  return take_if([&](const HeldReply& reply) { return reply.expires <= now; });
}

std::optional<HeldReplies::Clock::time_point> HeldReplies::next_expiry() const {
  if (held_.empty()) {
    return std::nullopt;
  }
  // held_ is in insertion order, not expiry order, so every entry is scanned.
  auto earliest = held_.front().expires;
  for (const auto& held : held_) earliest = std::min(earliest, held.expires);
  return earliest;
}

template <typename Predicate>
std::vector<HeldReply> HeldReplies::take_if(Predicate predicate) {
  std::vector<HeldReply> taken;
  for (auto it = held_.begin(); it != held_.end();) {
    if (predicate(*it)) {
      taken.push_back(std::move(*it));
      it = held_.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

size_t HeldReplies::held_for_client(const Guid& client) const {
  return static_cast<size_t>(std::count_if(held_.begin(), held_.end(),
                                           [&](const HeldReply& held) { return held.client == client; }));
}

}  // namespace ros2_transport
