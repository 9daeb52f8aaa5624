#pragma once

#include <rosidl_typesupport_introspection_cpp/message_type_support_decl.hpp>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "rclcpp/detail/service_endpoints.hpp"
#include "rclcpp/executable.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/reception_time.hpp"
#include "rmw/qos_profiles.h"
#include "rmw/types.h"

namespace rclcpp {

// The type-independent part of a service. A request only wakes the executors; it is taken, and
// the callback run, on an executor thread inside the service's callback group.
class ServiceBase : public Executable {
 public:
  ServiceBase(std::shared_ptr<detail::NodeCore> node, const std::string& service_name,
              const rosidl_message_type_support_t* request_type,
              const rosidl_message_type_support_t* response_type, const rmw_qos_profile_t& qos)
      : endpoint_(std::move(node), service_name, request_type, response_type, qos) {}

  const char* get_service_name() const { return endpoint_.name().c_str(); }
  bool is_ready() override { return endpoint_.has_request(); }

 protected:
  detail::ServiceEndpoint endpoint_;
};

// A service server: the callback fills the response, which is sent when the callback returns.
// Callbacks take (request, response) or (request header, request, response); while one runs,
// rclcpp::current_request_reception_ns tells when its request arrived.
template <typename ServiceT>
class Service : public ServiceBase {
 public:
  RCLCPP_SMART_PTR_DEFINITIONS(Service<ServiceT>)
  using Request = typename ServiceT::Request;
  using Response = typename ServiceT::Response;
  using CallbackType = std::function<void(const std::shared_ptr<Request>, std::shared_ptr<Response>)>;
  using CallbackWithHeaderType = std::function<void(
      const std::shared_ptr<rmw_request_id_t>, const std::shared_ptr<Request>, std::shared_ptr<Response>)>;

  template <typename CallbackT>
  Service(std::shared_ptr<detail::NodeCore> node, const std::string& service_name,
          CallbackT&& callback, const rmw_qos_profile_t& qos = rmw_qos_profile_services_default)
      : ServiceBase(std::move(node), service_name,
                    rosidl_typesupport_introspection_cpp::get_message_type_support_handle<Request>(),
                    rosidl_typesupport_introspection_cpp::get_message_type_support_handle<Response>(),
                    qos) {
    using Header = std::shared_ptr<rmw_request_id_t>;
    if constexpr (std::is_invocable_v<CallbackT, Header, std::shared_ptr<Request>,
                                      std::shared_ptr<Response>>) {
      callback_with_header_ = std::forward<CallbackT>(callback);
    } else {
      static_assert(std::is_invocable_v<CallbackT, std::shared_ptr<Request>, std::shared_ptr<Response>>,
                    "a service callback takes (request, response) or (header, request, response)");
      callback_ = std::forward<CallbackT>(callback);
    }
  }

  void execute() override {
    auto header = std::make_shared<rmw_request_id_t>();
    auto request = std::make_shared<Request>();
    int64_t reception_ns = 0;
    if (!endpoint_.take_request(request.get(), *header, &reception_ns)) {
      return;
    }
    auto response = std::make_shared<Response>();
    {
      // The callback may ask when its request arrived (current_request_reception_ns).
      detail::RequestReceptionScope reception(reception_ns);
      if (callback_with_header_) {
        callback_with_header_(header, request, response);
      } else {
        callback_(request, response);
      }
    }
    send_response(*header, *response);
  }

  void send_response(const rmw_request_id_t& request_header, const Response& response) {
    endpoint_.send_response(request_header, &response);
  }

 private:
  CallbackType callback_;
  CallbackWithHeaderType callback_with_header_;
};

}  // namespace rclcpp
