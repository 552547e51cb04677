// What the program's own controls need of the program around them.
#pragma once

#include <cstdint>
#include <map>
#include <string_view>

#include "core/support/services.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"

namespace z5::controls {

class ControlHost {
 public:
  virtual ~ControlHost() = default;
  // The installed event-handler routine is offered a control's WM_CREATE first; when it
  // consumes the message (true), `result` is the answer and the control gets no state.
  virtual bool offer_creation(platform::WindowHandle hwnd, std::uint16_t message, platform::WParam wparam,
                              platform::LParam lparam, platform::LResult& result) = 0;
};
extern support::ServiceSlot<ControlHost> control_host;

// Registers one of the program's own control classes: double clicks reach it, its state
// handle lives in its `window_extra` bytes and the system cursor `cursor` (IDC_*) shows over
// it.
bool register_control_class(std::string_view name, platform::WindowProc proc, int window_extra, int cursor);

// A control's WM_CREATE: the host is offered it first; when the host leaves it, `create`
// gives the control its state and answers.
platform::LResult create_control(platform::WindowHandle hwnd, std::uint16_t message, platform::WParam wparam,
                                 platform::LParam lparam, platform::LResult (*create)(platform::WindowHandle));

// The state blocks of one control class. Each window finds its own through the block number
// in its window word kWord; a number is never 0 and never that of a live block.
template <class Data, int kWord>
class ControlBlocks {
 public:
  // A new block with every field as Data starts it; the window learns its number from
  // attach(), once the control is ready for its own messages.
  std::uint16_t make() {
    while (next_ == 0 || blocks_.count(next_)) ++next_;
    const std::uint16_t block = next_++;
    blocks_[block] = Data{};
    return block;
  }
  Data& at(std::uint16_t block) { return blocks_[block]; }
  void attach(platform::WindowHandle hwnd, std::uint16_t block) { platform::set_window_word(hwnd, kWord, block); }
  Data* of(platform::WindowHandle hwnd) {
    const std::uint16_t block = platform::get_window_word(hwnd, kWord);
    if (block == 0) return nullptr;
    auto it = blocks_.find(block);
    return it == blocks_.end() ? nullptr : &it->second;
  }
  // The window's block goes with it.
  void drop(platform::WindowHandle hwnd) {
    blocks_.erase(platform::get_window_word(hwnd, kWord));
    platform::set_window_word(hwnd, kWord, 0);
  }

 private:
  std::map<std::uint16_t, Data> blocks_;
  std::uint16_t next_ = 1;
};

}  // namespace z5::controls
