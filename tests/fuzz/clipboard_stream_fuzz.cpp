// The clipboard stream's reader on arbitrary bytes: the stream may come from another program or
// from an older application's formats, so no input may read outside it, hang or abort. Each
// input is loaded as the private stream and every kind of item is asked for in turn, rebuilt
// in an open application that has the names the seeds use. Seeds: tests/fuzz/seeds.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "builder/app_description.h"
#include "core/appfile/application.h"
#include "core/appfile/support_device.h"
#include "core/datafile/application_files.h"
#include "exchange/clipboard/reader.h"
#include "exchange/clipboard/stream.h"
#include "platform/ui/platform_state.h"
#include "platform/os/env.h"
#include "tests/support/test_services.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = [] {
    z5::testing::install_test_services();
    z5::testing::install_language_test_services();
    const std::vector<std::uint8_t> app = z5::testing::build_application(R"(
file CUSTOMERS 1
  field CUST_NO sequence
  field NAME character 30 index
  field BALANCE number 12 2
file PRODUCTS 2
  field TITLE character 30
  field PRICE number 10 2
file ORDERS 3
  field ORDER_NO sequence
  field QUANTITY short-number 5
  field TOTAL number 12 2
  connect CUSTOMERS
menu STARTUP
  title "&Start"
    Quit Zelpa 5
)");
    const std::string folder = "/tmp/zelpa5-clipboard-fuzz-" + std::to_string(getpid());
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/FUZZ.DAP", std::ios::binary)
        .write(reinterpret_cast<const char*>(app.data()), static_cast<std::streamsize>(app.size()));
    z5::platform::set_zelpa_home_override(folder);
    z5::appfile::install_appfile_hooks();
    z5::datafile::install_application_file_table();
    if (!z5::appfile::open_application(folder + "/FUZZ.DAP")) std::abort();
    return true;
  }();
  (void)ready;
  using namespace z5::exchange;
  const std::span<const std::uint8_t> bytes(data, size);
  for (const int wanted : {0x0100, 0x0200, 0x0202, 0x0300, 0x0302, 0x0400, 0x0500, 0x0502, 0x0504, 0x0700, 0x0804,
                           0x0809, 0x0D00}) {
    if (!load_clipboard_stream_bytes(bytes)) return 0;
    ClipboardReadResult result;
    while (read_clipboard_stream(wanted, result) != 0) {
    }
  }
  reset_clipboard_stream();
  return 0;
}
