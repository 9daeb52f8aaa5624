#pragma once

#include <exception>
#include <memory>
#include <utility>

#include "logger.h"

// Binds a service handler so that every request gets one answer that says what happened. The
// ROS 2 layer sends the response once the handler returns; a handler that threw would leave the
// client without one (and end the executor thread), and a path that returned without filling
// the response would answer its defaults, which for a result code read as success. Both are
// answered through fail instead, and logged.
//   unanswered(response): the response still holds what the handler found (filled before it).
//   mark(response): fills it so that unanswered can tell.
template <typename ServiceT, typename Handler, typename Mark, typename Unanswered, typename Fail>
auto answeredOnce(const char* service, Handler handler, Mark mark, Unanswered unanswered,
                  Fail fail) {
  using Request = typename ServiceT::Request;
  using Response = typename ServiceT::Response;
  return [service, handler = std::move(handler), mark = std::move(mark),
          unanswered = std::move(unanswered),
          fail = std::move(fail)](const std::shared_ptr<Request> request,
                                  std::shared_ptr<Response> response) {
    mark(*response);
    try {
      handler(request, response);
    } catch (const std::exception& e) {
      LOG_ERROR("The {} request failed: {}; it is answered as failed.", service, e.what());
      *response = Response();
      fail(*response);
      return;
    }
    if (unanswered(*response)) {
      LOG_ERROR("A {} request was left without an answer; it is answered as failed.", service);
      fail(*response);
    }
  };
}
