// Program A's waits on a channel, as a user meets them: Ctrl+Break breaks off a wait on a
// program B that stopped answering, and a command sequence from outside that opens a channel
// leaves no conversation open behind it.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "exchange/dde/channels.h"
#include "exchange/dde/client.h"
#include "lang/proc/command_line.h"
#include "lang/proc/flow.h"
#include "lang/proc/procedure_stack.h"
#include "platform/ui/input.h"
#include "platform/ui/message.h"
#include "platform/ui/test_driver.h"
#include "tests/exchange/dde/channel_programs.h"
#include "tests/support/datafile_checker.h"

namespace z5::shell::test {
namespace {

constexpr int kGot = 1;

// B stops; the line's key and a Ctrl+Break right after it: the line's wait (a request, or an
// open on channel 2) ends at once with the command failed, well before the 30-s time-out.
// After B goes on, both channels answer again.
TEST_F(ChannelWaitTest, CtrlBreakBreaksOffAWaitOnAStoppedServer) {
  struct Case {
    const char* what;
    std::string line;
  };
  const Case cases[] = {
      {"a request", "    Request field PRICE, PRICE\n"},
      {"an open", "    Set channel number 2\n    Open channel ZELPA5|SHOPB(CHAN)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir server_dir;
    ServingProgram b(server_dir, rendezvous_.path());
    ASSERT_FALSE(b.ended()) << "program B ended without serving: " << b.report();
    const std::string data = home.file("SEEN.ZD1");
    testing::write_empty_data_file(data);
    const std::string startup = "    Message timeout 30\n"
                                "    Open channel ZELPA5|SHOPB(CHAN)\n" + flag_to(1) +
                                "    Send command [[TakeControl()]\n" + flag_to(2);
    const std::string lines = "  line \"&Wait\" key F5\n" + c.line + flag_to(3) +
                              "  line \"&On\" key F6\n"
                              "    Set channel number 2\n"
                              "    Open channel ZELPA5|SHOPB(CHAN)\n" + flag_to(4) +
                              "    Set channel number 1\n"
                              "    Request field NAME, GOT\n" + flag_to(5) +
                              "    Send command [[QuitZelpa()]\n" + flag_to(6) +
                              "    Close channel\n"
                              "    Set channel number 2\n"
                              "    Close channel\n"
                              "    Update files\n";
    Clock::time_point asked{};
    Clock::duration waited{};
    std::uint32_t broken_slot = 1;
    double flags[6] = {};
    std::string got;
    const pid_t serving = b.program_pid();
    ASSERT_GT(serving, 0);
    const auto answered = [&] {
      if (number(3) != 0 && waited == Clock::duration{}) {
        waited = Clock::now() - asked;
        broken_slot = exchange::dde::channel_slot(2);
      }
    };
    run_steps_on({[&] {
                    ::kill(serving, SIGSTOP);
                    asked = Clock::now();
                    pf::press_key(pf::VK_F5);
                    pf::press_ctrl_break();
                  },
                  answered, answered,
                  [&] {
                    answered();
                    ::kill(serving, SIGCONT);
                    pf::press_key(pf::VK_F6);
                  },
                  [] {}, [] {},
                  [&] {
                    for (int i = 0; i < 6; ++i) flags[i] = number(i + 1);
                    got = field_text(1, kGot);
                  }},
                 application(client_description(data, startup, lines), "SEEN.DAP"));
    EXPECT_EQ(flags[0], 1);
    EXPECT_EQ(flags[1], 1);
    // Broken off, failed, and long before the time-out; a broken open keeps no channel.
    EXPECT_EQ(flags[2], 2);
    EXPECT_GT(waited, Clock::duration{});
    EXPECT_LT(waited, std::chrono::seconds(15));
    EXPECT_EQ(broken_slot, 0u);
    // B, going on, opens again and answers on the first channel.
    EXPECT_EQ(flags[3], 1);
    EXPECT_EQ(flags[4], 1);
    EXPECT_EQ(got.substr(0, 5), "Apple");
    EXPECT_EQ(flags[5], 1);
    EXPECT_TRUE(b.ended_well()) << b.report();
    EXPECT_DATAFILE_VALID(data);
    EXPECT_DATAFILE_VALID(server_dir.file("SHOP.ZD1"));
    reset_whole_program();
    pf::set_zelpa_home_override(home.path().string());
    pf::start_test_driver();
  }
}

// A command sequence from outside never undoes its block, so Open channel inside one closes
// the conversation it replaces: nothing is kept open for an undo that never comes.
TEST_F(ChannelWaitTest, OpenChannelInACommandSequenceFromOutsideClosesTheOldConversation) {
  ServingProgram b(server_dir_, rendezvous_.path());
  ASSERT_FALSE(b.ended()) << "program B ended without serving: " << b.report();
  const std::string data = home.file("SEEN.ZD1");
  testing::write_empty_data_file(data);
  const std::string startup = "    Open channel ZELPA5|SHOPB(CHAN)\n" + flag_to(1);
  const std::string lines = "  line \"&End\" key F6\n"
                            "    Send command [[TakeControl()]\n"
                            "    Request field NAME, GOT\n" + flag_to(2) +
                            "    Send command [[QuitZelpa()]\n" + flag_to(3) +
                            "    Close channel\n"
                            "    Update files\n";
  std::uint32_t old = 0, replaced = 0;
  bool old_open_before = false, old_open_after = true, replaced_open = false;
  double flags[3] = {};
  run_steps_on({[&] {
                  old = exchange::dde::channel_slot(1);
                  old_open_before = exchange::dde::program_client().open(old);
                  const std::vector<proc::CommandLine> sequence = {
                      {proc::CommandLine::make_word(proc::kCmdBeginReversible), 0, ""},
                      {proc::CommandLine::make_word(301), 0, "ZELPA5|SHOPB(CHAN)"},
                  };
                  proc::push_command_sequence(proc::ProcedureBody::from_lines(sequence));
                  proc::set_main_loop_request(proc::kRequestRun);
                  pf::post_message(main_window(), pf::WM_NULL, 0, 0);
                },
                [&] {
                  replaced = exchange::dde::channel_slot(1);
                  old_open_after = exchange::dde::program_client().open(old);
                  replaced_open = exchange::dde::program_client().open(replaced);
                  pf::press_key(pf::VK_F6);
                },
                [] {}, [] {},
                [&] {
                  for (int i = 0; i < 3; ++i) flags[i] = number(i + 1);
                }},
               application(client_description(data, startup, lines), "SEEN.DAP"));
  EXPECT_EQ(flags[0], 1);
  ASSERT_NE(old, 0u);
  EXPECT_TRUE(old_open_before);
  EXPECT_NE(replaced, 0u);
  EXPECT_NE(replaced, old);
  EXPECT_TRUE(replaced_open);
  EXPECT_FALSE(old_open_after) << "the replaced conversation stayed open";
  EXPECT_EQ(flags[1], 1);
  EXPECT_EQ(flags[2], 1);
  EXPECT_TRUE(b.ended_well()) << b.report();
  EXPECT_DATAFILE_VALID(data);
}

}  // namespace
}  // namespace z5::shell::test
