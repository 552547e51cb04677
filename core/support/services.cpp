/*
 * Keeps one list of slot addresses, which a slot joins in its constructor and leaves in its
 * destructor. Listing, emptying and snapshots walk that list; it owns neither the slots nor the
 * objects installed in them.
 */
#include "core/support/services.h"

#include <algorithm>
#include <cstring>

namespace z5::support {
namespace {

// A function-local list, so slots constructed during static initialisation in any order find
// it ready.
std::vector<ServiceSlotBase*>& registry() {
  static std::vector<ServiceSlotBase*> slots;
  return slots;
}

}  // namespace

ServiceMissing::ServiceMissing(std::string_view service)
    : std::logic_error("service not installed: " + std::string(service)), service_(service) {}

ServiceSlotBase::ServiceSlotBase(const char* name) : name_(name) { registry().push_back(this); }

ServiceSlotBase::~ServiceSlotBase() {
  // The first slot's constructor completes the list before that slot is itself complete, so the
  // list is destroyed after static slots and still exists here.
  auto& slots = registry();
  slots.erase(std::remove(slots.begin(), slots.end(), this), slots.end());
}

void ServiceSlotBase::missing() const { throw ServiceMissing(name_); }

std::vector<const ServiceSlotBase*> registered_services() {
  std::vector<const ServiceSlotBase*> slots(registry().begin(), registry().end());
  std::sort(slots.begin(), slots.end(),
            [](const ServiceSlotBase* a, const ServiceSlotBase* b) { return std::strcmp(a->name(), b->name()) < 0; });
  return slots;
}

void empty_all_service_slots() {
  for (ServiceSlotBase* slot : registry()) slot->target_ = nullptr;
}

ServiceSnapshot::ServiceSnapshot() {
  for (ServiceSlotBase* slot : registry()) held_.emplace_back(slot, slot->target_);
}

// The slots held must still be alive; slots constructed after the snapshot keep their current
// target.
void ServiceSnapshot::restore() const {
  for (const auto& [slot, target] : held_) slot->target_ = target;
}

}  // namespace z5::support
