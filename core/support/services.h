// The services a lower layer needs from the layers above it.
//
// A lower layer never names the code that serves it: it declares an interface (an abstract
// class, one per need) and a slot for it, and calls through the slot. The program's wiring
// installs every implementation at start-up; a unit test installs its fakes. A slot that was
// never filled does not stand in quietly: the call throws ServiceMissing, which names the
// service, so a forgotten installation shows at the first use instead of doing nothing.
//
// Every slot enters the registry when it is constructed, so the start-up test can list what
// the program installed and what it left out.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace z5::support {

// A call through a slot nobody filled. Not a FatalError: no recovery point may swallow it.
class ServiceMissing : public std::logic_error {
 public:
  explicit ServiceMissing(std::string_view service);
  const std::string& service() const { return service_; }

 private:
  std::string service_;
};

class ServiceSlotBase {
 public:
  ServiceSlotBase(const ServiceSlotBase&) = delete;
  ServiceSlotBase& operator=(const ServiceSlotBase&) = delete;

  const char* name() const { return name_; }
  bool installed() const { return target_ != nullptr; }

 protected:
  explicit ServiceSlotBase(const char* name);
  ~ServiceSlotBase();
  [[noreturn]] void missing() const;

  void* target_ = nullptr;

 private:
  friend class ServiceSnapshot;
  friend void empty_all_service_slots();
  const char* name_;
};

// One service's slot. The installer keeps the object alive while it is installed.
template <class Service>
class ServiceSlot : public ServiceSlotBase {
 public:
  explicit ServiceSlot(const char* name) : ServiceSlotBase(name) {}

  Service& operator()() const {
    if (target_ == nullptr) missing();
    return *static_cast<Service*>(target_);
  }
  // Returns the implementation it replaces (null when there was none). Null empties the slot.
  Service* install(Service* service) {
    Service* previous = static_cast<Service*>(target_);
    target_ = service;
    return previous;
  }
};

// Every slot in the program, ordered by name.
std::vector<const ServiceSlotBase*> registered_services();

// Empties every slot: the start-up test does it before the program's wiring runs, so that
// what the wiring leaves out shows.
void empty_all_service_slots();

// What every slot holds at one moment, put back by restore (tests that run the real wiring
// and give the fakes back afterwards).
class ServiceSnapshot {
 public:
  ServiceSnapshot();
  void restore() const;

 private:
  std::vector<std::pair<ServiceSlotBase*, void*>> held_;
};

}  // namespace z5::support
