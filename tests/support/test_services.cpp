/*
 * Keeps one shared set of fakes and points the support and application slots at its members. Code
 * under test then reaches the fakes through those slots, while tests reach the same objects
 * through test_services() to set answers and read the recorded calls.
 */
#include "tests/support/test_services.h"

#include <algorithm>

#include "core/support/texts.h"
#include "platform/ui/msgbox.h"
#include "resources/text_names.h"

namespace z5::testing {
namespace {
namespace pf = z5::platform;
}  // namespace

int HeadlessMessageBoxes::present_message(const support::MessageRequest& request) {
  return pf::show_message_box(request);
}

// Compares whole entries, arguments included: after install_menu(1, 5), "install_menu 1 5" is
// found but "install_menu" alone is not.
bool FakeApplicationLayers::called(const std::string& call) const {
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}
appfile::KeysHeld FakeApplicationLayers::keys_held() {
  calls.emplace_back("keys_held");
  return keys;
}
bool FakeApplicationLayers::multi_user_permitted() {
  calls.emplace_back("multi_user_permitted");
  return multi_user;
}
void FakeApplicationLayers::install_menu(int slot, std::uint16_t first_block) {
  calls.push_back("install_menu " + std::to_string(slot) + " " + std::to_string(first_block));
}
// The argument is written in decimal, so 0x10 is recorded as 16.
void FakeApplicationLayers::push_procedure_level(int level, std::uint32_t argument) {
  calls.push_back("push_procedure_level " + std::to_string(level) + " " + std::to_string(argument));
}
// The call is recorded before the answer is chosen, so it shows even when bound_text replaces the
// resource text.
std::string FakeApplicationLayers::bound_application_text() {
  calls.emplace_back("bound_application_text");
  if (bound_text) return bound_text();
  std::string marker;
  support::copy_resource_text(texts::kTextBoundMarker, marker);
  return marker;
}
bool FakeApplicationLayers::data_file_has_mac_map() {
  calls.emplace_back("data_file_has_mac_map");
  return data_file_map;
}

TestServices& test_services() {
  static TestServices services;
  return services;
}

// Assigning over the shared object resets its members without moving them, so pointers already
// held by slots stay valid. The language fakes kept in it are reset too, though their slots are
// not filled here.
void install_test_services() {
  TestServices& t = test_services();
  t = TestServices{};
  support::fatal_presenter.install(&t.fatal);
  support::interruption_source.install(&t.interruption);
  support::main_window_services.install(&t.main_window);
  support::message_presenter.install(&t.message_boxes);
  support::pointer_display.install(&t.pointer);
  support::current_record_query.install(&t.current_record);
  appfile::application_shell.install(&t.application);
  appfile::application_languages.install(&t.application);
  appfile::application_exchange.install(&t.application);
  appfile::application_file_table.install(&t.application);
  appfile::application_data_files.install(&t.application);
  appfile::file_table_numbers.install(&t.file_table_numbers);
}

}  // namespace z5::testing
