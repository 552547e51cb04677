// demo_data: makes the demo's data file with a few customers, products, orders and order
// lines in it, so that the demo's windows have something to show.
//
//   demo_data APPLICATION OUTPUT
//
// It runs the program itself, headless, on a copy of the application in a folder of its own
// (with the settings of that folder only): the start-up procedure opens the new, empty data
// file there, the records go in through the record operations as data entry puts them in,
// and the program ends as a user closing it would. The data file then replaces OUTPUT; on
// any failure OUTPUT is left as it was and the command ends with 1.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "builder/empty_data_file.h"
#include "core/datafile/control_block.h"
#include "core/datafile/fproc.h"
#include "core/datafile/record_buffer.h"
#include "core/support/numbers.h"
#include "core/support/upcalls.h"
#include "lang/calc/working_value.h"
#include "platform/os/env.h"
#include "platform/ui/msgbox.h"
#include "program/wiring.h"
#include "shell/app/program_main.h"

namespace {

namespace fs = std::filesystem;
namespace calc = z5::calc;
namespace df = z5::datafile;

// The demo's files and fields (demo/demo.app).
constexpr int kCustomers = 1, kProducts = 2, kOrders = 3, kLines = 4;
constexpr int kCustName = 2, kCustStreet = 3, kCustCity = 4, kCustPhone = 5, kCustBalance = 6;
constexpr int kProdTitle = 2, kProdPrice = 3, kProdStock = 4, kProdPhoto = 5;
constexpr int kOrderNo = 1, kOrderDate = 2, kOrderQuantity = 3, kOrderTotal = 4, kOrderNote = 5, kOrderPaid = 6,
              kOrderGift = 7, kOrderPayment = 8;
constexpr int kLineOrder = 1, kLineProduct = 2, kLinePieces = 3, kLineAmount = 4;
constexpr int kCustomerConnection = 1, kProductConnection = 2;

struct Customer {
  const char* name;
  const char* street;
  const char* city;
  const char* phone;
  double balance;
};
constexpr Customer kCustomerRows[] = {
    {"Anna Berg", "Lindenweg 4", "Uppsala", "018-55 21 30", 0},
    {"Bert Maier", "Hauptstrasse 12", "Graz", "0316 40 22 11", 150.5},
    {"Carla Rossi", "Via Roma 8", "Torino", "011 562 3300", 1200},
    {"Dirk de Vries", "Oudegracht 17", "Utrecht", "030 231 4455", 0},
};

struct Product {
  const char* title;
  double price;
  double stock;
  std::uint32_t paper, ink;  // the colours of its picture, 0xRRGGBB
};
constexpr Product kProductRows[] = {{"Desk lamp", 39.90, 25, 0xFFF2B0, 0xC08000},
                                    {"Office chair", 189.00, 8, 0xE0E8F0, 0x603020},
                                    {"Notebook A5", 3.50, 400, 0xF0F0E0, 0x2040A0},
                                    {"Fountain pen", 24.00, 40, 0xF8F0F8, 0x202020}};

// A product's picture: a 24-bit DIB picture (the 16-byte prefix with kind 4, then the packed
// DIB) of a disc in the ink on the paper, each product's disc a little larger.
std::vector<std::uint8_t> product_picture(const Product& p, int n) {
  constexpr int kWidth = 64, kHeight = 48;
  constexpr std::size_t kRow = ((kWidth * 24 + 31) / 32) * 4;
  std::vector<std::uint8_t> b(16 + 40 + kRow * kHeight, 0);
  b[1] = 4;
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put32(16, 40);
  put32(20, kWidth);
  put32(24, kHeight);
  b[28] = 1;   // planes
  b[30] = 24;  // bits a pixel
  const int radius = 10 + 3 * n;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const int dx = x - kWidth / 2, dy = y - kHeight / 2;
      const std::uint32_t c = dx * dx + dy * dy <= radius * radius ? p.ink : p.paper;
      const std::size_t at = 56 + static_cast<std::size_t>(kHeight - 1 - y) * kRow + static_cast<std::size_t>(x) * 3;
      b[at] = static_cast<std::uint8_t>(c & 0xFF);
      b[at + 1] = static_cast<std::uint8_t>((c >> 8) & 0xFF);
      b[at + 2] = static_cast<std::uint8_t>((c >> 16) & 0xFF);
    }
  }
  return b;
}

struct Order {
  int customer;
  int product;
  const char* date;
  double quantity;
  bool paid;
  bool gift;
  int payment;  // 0 cash, 1 cheque, 2 card
  const char* note;
};
constexpr Order kOrderRows[] = {
    {2, 1, "03/02/2026", 2, true, false, 2, "Deliver to the back door."},
    {0, 0, "03/09/2026", 3, false, true, 0, "A present: no price on the parcel."},
    {1, 3, "03/16/2026", 5, true, false, 1, ""},
};

// The order lines: the order (an index into kOrderRows), the product and the pieces.
struct Line {
  int order;
  int product;
  double pieces;
};
constexpr Line kLineRows[] = {{0, 1, 2}, {0, 0, 1}, {0, 2, 10}, {1, 0, 3}, {1, 3, 1}, {2, 3, 5}, {2, 2, 20}};

void put_text(int file, int field, const std::string& text) {
  calc::working_value().set_text(text);
  calc::field_value(-calc::kAsText, file, field);
}

void put_number(int file, int field, double value) {
  calc::working_value().real = value;
  calc::working_value().number_decimals = 2;
  calc::field_value(-calc::kAsNumber, file, field);
}

std::string text_of(int file, int field) {
  calc::field_value(calc::kAsText, file, field);
  return calc::working_value().full_text();
}

std::uint32_t sequence_of(int file) {
  std::uint32_t value = 0;
  df::connection_value(file, 0, true, value);
  return value;
}

// Clears the file's record, lets `fill` put the values in, and inserts it; its sequence number.
template <typename F>
std::uint32_t insert(int file, F&& fill) {
  if (df::fproc(df::kRecordClear, file, 0) != 0) throw std::runtime_error("a record of file " + std::to_string(file) + " cannot be cleared");
  fill();
  df::file_entry(file).changed = true;
  if (df::fproc(df::kRecordInsert, file, 0) != 0) throw std::runtime_error("a record of file " + std::to_string(file) + " cannot be inserted");
  return sequence_of(file);
}

void put_records() {
  std::vector<std::uint32_t> customers, products;
  std::vector<std::string> order_numbers;
  for (const Customer& c : kCustomerRows) {
    customers.push_back(insert(kCustomers, [&] {
      put_text(kCustomers, kCustName, c.name);
      put_text(kCustomers, kCustStreet, c.street);
      put_text(kCustomers, kCustCity, c.city);
      put_text(kCustomers, kCustPhone, c.phone);
      put_number(kCustomers, kCustBalance, c.balance);
    }));
  }
  int n = 0;
  for (const Product& p : kProductRows) {
    products.push_back(insert(kProducts, [&] {
      put_text(kProducts, kProdTitle, p.title);
      put_number(kProducts, kProdPrice, p.price);
      put_number(kProducts, kProdStock, p.stock);
      z5::support::set_text_block(std::span<const std::uint8_t>(product_picture(p, n++)));
      calc::field_value(-calc::kWithBlock, kProducts, kProdPhoto);
    }));
  }
  for (const Order& o : kOrderRows) {
    insert(kOrders, [&] {
      put_text(kOrders, kOrderDate, o.date);
      put_number(kOrders, kOrderQuantity, o.quantity);
      put_number(kOrders, kOrderTotal, o.quantity * kProductRows[o.product].price);
      put_text(kOrders, kOrderNote, o.note);
      put_number(kOrders, kOrderPaid, o.paid ? 1 : 0);
      put_number(kOrders, kOrderGift, o.gift ? 1 : 0);
      put_number(kOrders, kOrderPayment, o.payment);
      std::uint32_t customer = customers[static_cast<std::size_t>(o.customer)];
      std::uint32_t product = products[static_cast<std::size_t>(o.product)];
      df::connection_value(kOrders, kCustomerConnection, false, customer);
      df::connection_value(kOrders, kProductConnection, false, product);
    });
    order_numbers.push_back(text_of(kOrders, kOrderNo));
  }
  for (const Line& l : kLineRows) {
    insert(kLines, [&] {
      put_text(kLines, kLineOrder, order_numbers[static_cast<std::size_t>(l.order)]);
      put_text(kLines, kLineProduct, kProductRows[l.product].title);
      put_number(kLines, kLinePieces, l.pieces);
      put_number(kLines, kLineAmount, l.pieces * kProductRows[l.product].price);
    });
  }
  for (int file : {kCustomers, kProducts, kOrders, kLines}) df::clear_current_record(file);
  std::printf("demo_data: %zu customers, %zu products, orders %s to %s, %zu order lines\n", customers.size(), products.size(),
              order_numbers.front().c_str(), order_numbers.back().c_str(), std::size(kLineRows));
}

}  // namespace

int main(int argc, char** argv) {
  namespace pf = z5::platform;
  if (argc != 3) {
    std::fprintf(stderr, "usage: demo_data APPLICATION OUTPUT\n");
    return 2;
  }
  const fs::path application = fs::absolute(argv[1]);
  const fs::path output = fs::absolute(argv[2]);
  char pattern[] = "/tmp/zelpa-demo-data-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    std::fprintf(stderr, "demo_data: no temporary folder\n");
    return 1;
  }
  const fs::path folder = pattern;
  bool ok = false;
  try {
    fs::copy_file(application, folder / "DEMO.DAP");
    {
      const auto bytes = z5::testing::empty_data_file_bytes();
      std::ofstream out(folder / "DEMO.ZD1", std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::ofstream(folder / "zelpa5.inf").flush();
    pf::set_zelpa_home_override(folder.string());
    fs::current_path(folder);
    int boxes = 0;
    pf::set_message_box_presenter([&](const pf::MessageBoxRequest& request) {
      std::fprintf(stderr, "demo_data: %s\n", request.text.c_str());
      ++boxes;
      return pf::refusing_answer(request);
    });
    bool put = false;
    z5::shell::ProgramOptions options;
    options.arguments = {"DEMO.DAP"};
    options.end_when_settled = true;
    options.on_settled = [&] {
      try {
        put_records();
        put = true;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "demo_data: %s\n", e.what());
      }
    };
    const int code = z5::program::run_program(options);
    ok = code == 0 && put && boxes == 0;
    if (ok) {
      fs::copy_file(folder / "DEMO.ZD1", output.string() + ".part", fs::copy_options::overwrite_existing);
      fs::rename(output.string() + ".part", output);
    }
  } catch (const z5::support::FatalError&) {
  } catch (const std::exception& e) {
    std::fprintf(stderr, "demo_data: %s\n", e.what());
  }
  std::error_code ignored;
  fs::current_path(output.parent_path(), ignored);
  fs::remove_all(folder, ignored);
  return ok ? 0 : 1;
}
