#include "tests/support/test_services.h"

#include "platform/ui/cursor.h"
#include "platform/ui/msgbox.h"

namespace z5::testing {
namespace {
namespace pf = z5::platform;
}  // namespace

int HeadlessMessageBoxes::present_message(const support::MessageRequest& request) {
  pf::MessageBoxRequest r;
  r.text = request.text;
  r.caption = request.caption;
  for (const support::MessageButton& b : request.buttons) r.buttons.push_back({b.label, b.id});
  r.default_button = request.default_button;
  if (request.escape_id != 0) r.escape_id = request.escape_id;
  switch (request.icon) {
    case support::MessageIcon::none: r.icon = pf::MessageIcon::none; break;
    case support::MessageIcon::question: r.icon = pf::MessageIcon::question; break;
    case support::MessageIcon::exclamation: r.icon = pf::MessageIcon::exclamation; break;
    case support::MessageIcon::stop: r.icon = pf::MessageIcon::stop; break;
  }
  r.system_modal = request.system_modal;
  r.layout = request.layout;
  r.position = request.position;
  return pf::show_message_box(r);
}

bool HeadlessPointer::mouse_present() { return pf::mouse_present(); }
bool HeadlessPointer::pointer_over_program() { return pf::pointer_over_program(); }
void HeadlessPointer::show_shape(support::PointerShape shape) {
  switch (shape) {
    case support::PointerShape::text: pf::set_cursor(pf::load_system_cursor(pf::IDC_IBEAM)); break;
    case support::PointerShape::wait: pf::set_cursor(pf::load_system_cursor(pf::IDC_WAIT)); break;
    case support::PointerShape::lock: {
      const pf::CursorHandle lock = pf::load_program_cursor("LOCK");
      pf::set_cursor(lock != 0 ? lock : pf::load_system_cursor(pf::IDC_CROSS));
      break;
    }
    case support::PointerShape::none:
    case support::PointerShape::arrow: pf::set_cursor(pf::load_system_cursor(pf::IDC_ARROW)); break;
  }
}
void HeadlessPointer::show_pointer(bool show) { pf::show_cursor(show); }

TestServices& test_services() {
  static TestServices services;
  return services;
}

void install_test_services() {
  TestServices& t = test_services();
  t = TestServices{};
  support::fatal_presenter.install(&t.fatal);
  support::interruption_source.install(&t.interruption);
  support::main_window_services.install(&t.main_window);
  support::message_presenter.install(&t.message_boxes);
  support::pointer_display.install(&t.pointer);
  support::current_record_query.install(&t.current_record);
}

}  // namespace z5::testing
