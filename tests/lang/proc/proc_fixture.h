// Applications whose menu formats hold procedures, a few stand-in command handlers that
// record what they did, and shell hooks that record what the runner asked of them.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/appfile/format_cache.h"
#include "lang/calc/compiler.h"
#include "lang/calc/evaluator.h"
#include "lang/calc/function_dispatch.h"
#include "lang/calc/special_variables.h"
#include "lang/proc/command_line.h"
#include "lang/proc/dispatch.h"
#include "lang/proc/procedure_errors.h"
#include "lang/proc/procedure_stack.h"
#include "lang/proc/runner.h"
#include "platform/ui/msgbox.h"
#include "resources/text_names.h"
#include "shell/app/whole_program.h"
#include "tests/lang/calc/values_fixture.h"
#include "builder/appfile_builder.h"
#include "tests/support/appfile_checker.h"
#include "tests/support/test_services.h"

namespace z5::proc::test {

// A procedure as its lines, or as raw object data (for damaged ones); nullopt is an absent
// object.
struct Procedure {
  // A default procedure is an object that holds no lines, which build() stores like any other; an
  // absent object is the nullopt in MenuSpec instead.
  Procedure() = default;
  Procedure(std::vector<CommandLine> l) : lines(std::move(l)) {}
  static Procedure of_raw(std::vector<std::uint8_t> data) {
    Procedure p;
    p.raw = std::move(data);
    return p;
  }
  std::vector<CommandLine> lines;
  // When set, build() stores these bytes as they are and never looks at the lines.
  std::optional<std::vector<std::uint8_t>> raw;
};

// A procedure's number is its index in the list, so a nullopt or an empty Procedure can hold a
// place and keep the later numbers right.
struct MenuSpec {
  std::string name;
  std::uint8_t kind = 5;
  std::vector<std::optional<Procedure>> procedures;
};

inline CommandLine cmd(int number, std::string text = {}, std::int16_t parameter = 0, unsigned options = 0,
                       int form = 0) {
  return CommandLine{CommandLine::make_word(number, form, options), parameter, std::move(text)};
}

// Command numbers the stand-in handlers below take.
inline constexpr int kCalculate = 1;
inline constexpr int kCall = 40;
inline constexpr int kComment = 145;
inline constexpr int kTestCommand = 240;  // sets the flag to (text = "YES")
inline constexpr int kFailCommand = 241;  // reports the message whose number is its parameter
inline constexpr int kOpenWindow = 184;   // left without a handler

class ProcTest : public calc::test::ValuesTest {
 protected:
  void SetUp() override {
    // Reset before the base fixture sets up and again after it has torn down, so a test neither
    // inherits whole-program state nor leaves its own behind.
    shell::reset_whole_program();
    ValuesTest::SetUp();
    install_recording_hooks();
  }
  void TearDown() override {
    if (built_) EXPECT_APPFILE_VALID(device_.bytes());
    ValuesTest::TearDown();
    shell::reset_whole_program();
  }

  // ---- The application ----

  void build(const std::vector<MenuSpec>& menus) {
    z5::testing::AppFileBuilder b;
    // The STOCK file format goes in first and so takes index 0, which is why menu i is looked up
    // as first_block(i + 1) below: the first menu is at index 1.
    b.add(calc::test::file_format(stock_));
    for (const MenuSpec& m : menus) {
      z5::testing::BuiltFormat f;
      f.name = m.name;
      f.kind = m.kind;
      for (const auto& p : m.procedures) {
        if (!p) {
          // An empty entry is still added, since leaving it out would shift the number of each
          // procedure after it.
          f.objects.emplace_back(std::nullopt);
          continue;
        }
        z5::testing::BuiltObject o;
        o.data = p->raw ? *p->raw : ProcedureBody::stored_data(p->lines);
        f.objects.emplace_back(std::move(o));
      }
      b.add(std::move(f));
    }
    b.set_stamp_function([](std::uint16_t block) { return appfile::format_alteration_stamp(block); });
    device_.bytes() = b.bytes();
    // A test may build twice, and a block number can then hold another format, so formats cached
    // from the earlier bytes must go.
    appfile::reset_format_cache();
    datafile::set_file_entry(stock_.number, stock_.name, b.first_block(0), stock_.mode);
    for (std::size_t i = 0; i < menus.size(); ++i) blocks_[menus[i].name] = b.first_block(i + 1);
    built_ = true;
  }
  std::uint16_t block(const std::string& name) const { return blocks_.at(name); }
  void push_procedure(const std::string& format, int n) {
    push_procedure_level(kFirstProcedureLevel + n, block(format));
  }

  // ---- Lines ----

  // Calculate into (file, field): the parameter names the target, the text is compiled.
  CommandLine calculate(int file, int field, std::string_view source) {
    std::string compiled;
    // The text is compiled at the call, so field names in it must be bound by an earlier build();
    // a failed compile fails the test but still returns a line.
    EXPECT_EQ(calc::compile_calculation(source, compiled).error, 0) << source;
    // The target's file goes in the high byte and the field in the low one: file 100, field 1
    // gives 100 * 256 + 1 = 25601. The handler takes the two apart again.
    return cmd(kCalculate, compiled, static_cast<std::int16_t>(file * 256 + field));
  }
  static double number_variable(int n) { return calc::special_variables_state().numbers[static_cast<std::size_t>(n - 1)]; }

  // ---- Stand-in handlers ----

  void install_stand_in_handlers() {
    install_command_handler(CommandHandlerId::kCalculate, [](CommandLine& line, const ProcedureBody*, std::uint16_t) {
      const NumberParameter p = get_command_number_parameter(line, 1);
      evaluate_command_calculation(line, p.high, p.low);
    });
    install_command_handler(CommandHandlerId::kMessage, [this](CommandLine& line, const ProcedureBody*, std::uint16_t) {
      trace_.push_back(load_command_text(line));
    });
    install_command_handler(CommandHandlerId::kTest, [this](CommandLine& line, const ProcedureBody*, std::uint16_t) {
      // Both test commands arrive at this one handler, so the line's number tells them apart.
      if (line.number() == kFailCommand) {
        trace_.push_back("fail");
        report_procedure_error(line.parameter);
        return;
      }
      calc::set_procedure_flag(line.text == "YES");
    });
    // Call procedure as the procedure-stack commands do it.
    install_command_handler(CommandHandlerId::kProcedureStack, [](CommandLine& line, const ProcedureBody*, std::uint16_t) {
      // Checked before the push, so a full stack gets the message instead of one more level.
      if (stack_depth() == kMaxLevels) {
        report_procedure_error(z5::texts::kTextTooManyCalls);
        return;
      }
      const FormatReference ref = parse_format_reference(line, 0, 240);
      if (!ref.ok) return;
      // A text without a format, such as "1", calls into the caller's own format, which is the
      // argument of the level on top; "OTHER/0" brings its own block.
      const std::uint16_t format = ref.first_block != 0 ? ref.first_block : top_procedure_level().argument;
      if (ref.number < 0) {
        report_procedure_error(z5::texts::kTextCallWithoutNumber);
        return;
      }
      // Nothing runs here: the new level is on top, so the runner takes its lines next and returns
      // to the caller's after it ends.
      push_procedure_level(kFirstProcedureLevel + ref.number, format);
    });
  }

  // ---- What the runner asked of the shell ----

  void install_recording_hooks() {
    auto& h = z5::testing::test_procedure_shell().on;
    h.show_wait_cursor = [this] { ++cursor_shows_; };
    h.release_all_semaphores = [this] { ++semaphore_releases_; };
    h.close_run_windows = [this] { ++run_window_closes_; };
    h.set_default_action = [this](int a) { default_action_ = a; };
  }

  // The text of the last message box, "" when none was shown.
  static std::string last_message() {
    const auto& log = platform::message_box_log();
    return log.empty() ? std::string() : log.back().text;
  }
  static std::size_t message_count() { return platform::message_box_log().size(); }

  // build() reads this description, so a derived fixture must change the fields before it builds.
  calc::test::FileSpec stock_{"STOCK", 1, datafile::kModeMemoryOnly, {{calc::kNumber, 0, 11, "COUNT"}}};
  std::map<std::string, std::uint16_t> blocks_;
  bool built_ = false;
  std::vector<std::string> trace_;
  int cursor_shows_ = 0;
  int semaphore_releases_ = 0;
  int run_window_closes_ = 0;
  int default_action_ = -1;
};

}  // namespace z5::proc::test
