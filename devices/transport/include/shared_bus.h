#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

// Devices that name the same bus share one open bus object: the first to ask opens it, the
// last owner to let go closes it. `Bus` is the protocol's own bus class.
template <class Bus>
class SharedBus {
 public:
  using Factory = std::function<std::shared_ptr<Bus>()>;

  // The open bus for `name`, or a new one from `make` (which may return null on failure).
  static std::shared_ptr<Bus> acquire(const std::string& name, const Factory& make) {
    std::lock_guard<std::mutex> lock(mutex());
    auto& slot = buses()[name];
    if (auto bus = slot.lock()) return bus;
    auto bus = make();
    slot = bus;
    return bus;
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::map<std::string, std::weak_ptr<Bus>>& buses() {
    static std::map<std::string, std::weak_ptr<Bus>> b;
    return b;
  }
};
