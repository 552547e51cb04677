// Two running programs talking over channels: program A (run here, headless, as a user would
// start it) opens a channel to program B (a separate headless zelpa5 serving DDE), both on
// builder-made applications with real data files, and its procedures send, request and
// advise fields and send commands to B.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "exchange/dde/channels.h"
#include "exchange/dde/program_host.h"
#include "lang/calc/channel_settings.h"
#include "lang/calc/special_variables.h"
#include "lang/calc/working_value.h"
#include "platform/os/dde_wire.h"
#include "platform/ui/input.h"
#include "tests/exchange/dde/channel_programs.h"
#include "tests/shell/app/startup_fixture.h"
#include "tests/support/application_fixture.h"
#include "tests/support/datafile_checker.h"
#include "tests/support/program_run.h"

namespace z5::shell::test {
namespace {

// Program B importing what its client sends: record by record into its window, until the
// client closes its channel; then it lists what it stored in LIST.TXT beside the data file
// and ends.
std::string importing_shop_description(const std::string& data) {
  const std::string list = (fs::path(data).parent_path() / "LIST.TXT").string();
  return "password 1 \"CHAN\"\n"
         "file ITEMS 1\n"
         "  field NAME character 20 index\n"
         "  field PRICE number 8 2\n"
         "window ITEMFORM \"Item\"\n"
         "  rectangle 10 10 400 200\n"
         "  entry NAME at 80 8 80 0\n"
         "  entry PRICE at 80 24 80 0\n"
         "  button \"&OK\" at 80 110 60 0 ok\n"
         "menu STARTUP\n"
         "  title \"&Work\"\n"
         "    Open data files \"" + data + "\"\n"
         "    Set main file ITEMS\n"
         "    Open window ITEMFORM\n"
         "    Prepare for import from client \"Delimited (commas)\"\n"
         "    Repeat\n"
         "      Insert\n"
         "      Import data\n"
         "      Update files if flag set\n"
         "    Until flag false\n"
         "    End import\n"
         "    Set print file name " + list + "\n"
         "    Find first NAME\n"
         "    While flag true\n"
         "      Transmit text to print file {1} [NAME]=[PRICE]\n"
         "      Next\n"
         "    End While\n"
         "    Close print file\n"
         "    Quit Zelpa 5\n";
}

using ChannelsProgramTest = ChannelWaitTest;

constexpr int kGot = 1, kAdvised = 2, kPrice = 3;

TEST_F(ChannelsProgramTest, ProgramASendsRequestsAdvisesAndCommandsProgramBThroughAChannel) {
  ServingProgram b(server_dir_, rendezvous_.path());
  ASSERT_FALSE(b.ended()) << "program B ended without serving: " << b.report();
  const std::string data = home.file("SEEN.ZD1");
  testing::write_empty_data_file(data);
  const std::string startup =
      "    Open channel ZELPA5|SHOPB(CHAN)\n" + flag_to(1) +
      "    Send command [[TakeControl()]\n" + flag_to(2) +
      "    Send field NOTE, NOTE\n" + flag_to(3) +
      "    Request field NAME, GOT\n" + flag_to(4) +
      "    Request field NOTE, NOTE\n" + flag_to(5) +
      "    Request advises NAME, ADVISED\n" + flag_to(6) +
      "    Send command [[Next()]\n" + flag_to(7) +
      // The update comes when B has moved on; each request lets it in meanwhile.
      "    Calculate #9 := 0\n"
      "    While calculation #9 < 100\n"
      "      Request field PRICE, PRICE\n"
      "      If calculation ADVISED = \"Bread\"\n"
      "        Break to end of loop\n"
      "      End If\n"
      "      Calculate #9 := #9 + 1\n"
      "    End While\n"
      "    Request field PRICE, PRICE\n"
      "    Request field NOBODY, GOT\n" + flag_to(8) +
      "    Send command [[QuitZelpa()]\n" + flag_to(10) +
      "    Close channel\n"
      "    Request field NAME, GOT\n" + flag_to(11) +
      "    Update files\n";
  const auto start = Clock::now();
  std::string got, advised, note;
  double price = 0;
  std::uint32_t slot = 1;
  double flags[11] = {};
  EXPECT_EQ(run({application(client_description(data, startup), "SEEN.DAP")},
                [&] {
                  for (int i = 0; i < 11; ++i) flags[i] = number(i + 1);
                  got = field_text(1, kGot);
                  advised = field_text(1, kAdvised);
                  note = field_text(1, 4);
                  calc::field_value(calc::kAsNumber, 1, kPrice);
                  price = calc::working_value().real;
                  slot = exchange::dde::channel_slot(1);
                }),
            0);
  const auto took = Clock::now() - start;
  const char* const what[] = {"open",          "take control",     "send field", "request", "request the sent value",
                              "advise",        "execute Next",     "unknown item", "", "quit B",
                              "request after close"};
  const double expected[] = {1, 1, 1, 1, 1, 1, 1, 2, 0, 1, 2};
  for (int i = 0; i < 11; ++i) {
    // #9 counts the requests.
    if (i != 8) {
      EXPECT_EQ(flags[i], expected[i]) << what[i];
    }
  }
  EXPECT_EQ(got, "Apple");  // the unknown item and the closed channel changed nothing
  EXPECT_EQ(advised, "Bread") << b.report();
  EXPECT_EQ(note, "from A");
  EXPECT_DOUBLE_EQ(price, 2.25);
  EXPECT_EQ(slot, 0u);
  // B answered at once: opening did not sit out the 30-second time-out.
  EXPECT_LT(took, std::chrono::seconds(20));
  EXPECT_TRUE(b.ended_well()) << b.report();
  EXPECT_DATAFILE_VALID(data);
  EXPECT_DATAFILE_VALID(server_dir_.file("SHOP.ZD1"));
}

TEST_F(ChannelsProgramTest, AWaitOnAServerThatStoppedAnsweringEndsAtItsTimeOut) {
  ServingProgram b(server_dir_, rendezvous_.path());
  ASSERT_FALSE(b.ended()) << "program B ended without serving: " << b.report();
  const std::string data = home.file("SEEN.ZD1");
  testing::write_empty_data_file(data);
  const std::string startup = "    Message timeout 2\n"
                              "    Open channel ZELPA5|SHOPB(CHAN)\n" + flag_to(1) +
                              "    Send command [[TakeControl()]\n" + flag_to(2);
  const std::string lines = "  line \"&Ask\" key F5\n"
                            "    Request field NAME, GOT\n" + flag_to(3) +
                            "  line \"&End\" key F6\n"
                            "    Request field NAME, GOT\n" + flag_to(4) +
                            "    Send command [[QuitZelpa()]\n" + flag_to(5) +
                            "    Close channel\n"
                            "    Update files\n";
  Clock::time_point asked{};
  Clock::duration waited{};
  double flags[5] = {};
  // The key's procedure runs once the key has been taken: the program settles again after it.
  const auto answered = [&] {
    if (number(3) != 0 && waited == Clock::duration{}) waited = Clock::now() - asked;
  };
  const pid_t serving = b.program_pid();
  ASSERT_GT(serving, 0);
  run_steps_on({[&] {
                  ::kill(serving, SIGSTOP);
                  asked = Clock::now();
                  pf::press_key(pf::VK_F5);
                },
                answered, answered,
                [&] {
                  answered();
                  ::kill(serving, SIGCONT);
                  pf::press_key(pf::VK_F6);
                },
                [] {}, [] {},
                [&] {
                  for (int i = 0; i < 5; ++i) flags[i] = number(i + 1);
                }},
               application(client_description(data, startup, lines), "SEEN.DAP"));
  EXPECT_EQ(flags[0], 1);
  EXPECT_EQ(flags[1], 1);
  // The request to the stopped B failed at its time-out, not before.
  EXPECT_EQ(flags[2], 2);
  EXPECT_GE(waited, std::chrono::milliseconds(1900));
  EXPECT_LT(waited, std::chrono::seconds(60));
  // B, going on, answers again on the same channel.
  EXPECT_EQ(flags[3], 1);
  EXPECT_EQ(flags[4], 1);
  EXPECT_TRUE(b.ended_well()) << b.report();
  EXPECT_DATAFILE_VALID(data);
  EXPECT_DATAFILE_VALID(server_dir_.file("SHOP.ZD1"));
}

// Ctrl+Break ends a wait on a B that stopped answering at once, long before its time-out;
// the keys typed meanwhile start nothing, and the channel still serves once B goes on.
TEST_F(ChannelsProgramTest, CtrlBreakEndsAWaitAndTheKeysTypedMeanwhileStartNothing) {
  ServingProgram b(server_dir_, rendezvous_.path());
  ASSERT_FALSE(b.ended()) << "program B ended without serving: " << b.report();
  const std::string data = home.file("SEEN.ZD1");
  testing::write_empty_data_file(data);
  const std::string startup = "    Message timeout 60\n"
                              "    Open channel ZELPA5|SHOPB(CHAN)\n" + flag_to(1) +
                              "    Send command [[TakeControl()]\n" + flag_to(2);
  const std::string lines = "  line \"&Ask\" key F5\n"
                            "    Request field NAME, GOT\n" + flag_to(3) +
                            "  line \"&Count\" key F7\n"
                            "    Calculate #6 := #6 + 1\n"
                            "  line \"&End\" key F6\n"
                            "    Request field NAME, GOT\n" + flag_to(4) +
                            "    Send command [[QuitZelpa()]\n" + flag_to(5) +
                            "    Close channel\n"
                            "    Update files\n";
  Clock::time_point asked{};
  Clock::duration waited{};
  double flags[6] = {};
  const auto answered = [&] {
    if (number(3) != 0 && waited == Clock::duration{}) waited = Clock::now() - asked;
  };
  const pid_t serving = b.program_pid();
  ASSERT_GT(serving, 0);
  run_steps_on({[&] {
                  ::kill(serving, SIGSTOP);
                  asked = Clock::now();
                  pf::press_key(pf::VK_F5);
                  pf::press_key(pf::VK_F7);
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
                }},
               application(client_description(data, startup, lines), "SEEN.DAP"));
  // The broken-off request failed, well before its minute.
  EXPECT_EQ(flags[2], 2);
  EXPECT_LT(waited, std::chrono::seconds(40));
  EXPECT_EQ(flags[5], 0) << "F7, pressed during the wait, ran";
  EXPECT_EQ(flags[3], 1);
  EXPECT_EQ(flags[4], 1);
  EXPECT_TRUE(b.ended_well()) << b.report();
  EXPECT_DATAFILE_VALID(data);
}

// An outside program asking this process's server for a SYSTEM conversation, in a child
// process of its own after `delay`: it writes "ack" or "none" to `result` (and "lost" when no
// INITIATE END came), and how many milliseconds the answer took.
pid_t probe_own_server(const fs::path& folder, const std::string& result, std::chrono::milliseconds delay) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  std::this_thread::sleep_for(delay);
  const std::string path = (folder / ("ZELPA5-" + std::to_string(::getppid()) + ".sock")).string();
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  timeval limit{30, 0};  // only so that a broken server cannot hang the test
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string outcome = "lost";
  const auto start = Clock::now();
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    platform::dde::Frame init;
    init.kind = platform::dde::FrameKind::kInitiate;
    init.from = 7;
    init.name = "ZELPA5";
    init.topic = "SYSTEM";
    const auto bytes = platform::dde::encode_frame(init);
    bool acked = false;
    if (::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())) {
      std::vector<std::uint8_t> in;
      std::uint8_t chunk[4096];
      for (bool ended = false; !ended;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        in.insert(in.end(), chunk, chunk + n);
        for (auto d = platform::dde::decode_frame(in); d.status == platform::dde::DecodeStatus::kComplete;
             d = platform::dde::decode_frame(in)) {
          in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(d.consumed));
          if (d.frame.kind == platform::dde::FrameKind::kAck) acked = true;
          if (d.frame.kind == platform::dde::FrameKind::kInitiateEnd) {
            ended = true;
            outcome = acked ? "ack" : "none";
            break;
          }
        }
      }
    }
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  std::ofstream(result) << outcome << " " << took;
  ::_exit(0);
}

std::pair<std::string, long> probe_result(pid_t child, const std::string& result) {
  ::waitpid(child, nullptr, 0);
  std::ifstream in(result);
  std::string outcome = "nothing";
  long took = -1;
  in >> outcome >> took;
  return {outcome, took};
}

// While A waits on a B that stopped answering, A's own server answers an initiate "none" at
// once (so two programs waiting on each other cannot lock up); once the wait is over it
// accepts again.
TEST_F(ChannelsProgramTest, WhileTheProgramWaitsItsOwnServerAnswersAnInitiateNoneAtOnce) {
  ServingProgram b(server_dir_, rendezvous_.path());
  ASSERT_FALSE(b.ended()) << "program B ended without serving: " << b.report();
  std::ofstream(home.file("WIN.INI")) << "[ZELPA5]\r\nddeserver=1\r\n";
  const std::string data = home.file("SEEN.ZD1");
  testing::write_empty_data_file(data);
  // Preparing an import from the client opens A's server before A has settled.
  const std::string startup = "    Prepare for import from client \"Delimited (commas)\"\n" + flag_to(6) +
                              "    End import\n"
                              "    Message timeout 4\n"
                              "    Open channel ZELPA5|SHOPB(CHAN)\n" + flag_to(1) +
                              "    Send command [[TakeControl()]\n" + flag_to(2);
  const std::string lines = "  line \"&Ask\" key F5\n"
                            "    Request field NAME, GOT\n" + flag_to(3) +
                            "  line \"&End\" key F6\n"
                            "    Send command [[QuitZelpa()]\n" + flag_to(5) +
                            "    Close channel\n"
                            "    Update files\n";
  const fs::path folder = rendezvous_.path() / "zelpa5-dde";
  const std::string during = home.file("during.txt"), after = home.file("after.txt");
  pid_t first = -1, second = -1;
  double flags[6] = {};
  const pid_t serving = b.program_pid();
  ASSERT_GT(serving, 0);
  run_steps_on({[&] {
                  ::kill(serving, SIGSTOP);
                  first = probe_own_server(folder, during, std::chrono::milliseconds(500));
                  pf::press_key(pf::VK_F5);
                },
                [] {}, [] {},
                [&] {
                  ::kill(serving, SIGCONT);
                  second = probe_own_server(folder, after, std::chrono::milliseconds(0));
                  // The settled program's loop would answer it; here the step does its poll.
                  while (second > 0 && ::waitpid(second, nullptr, WNOHANG) == 0)
                    exchange::dde::program_server().bridge().pump(50);
                },
                [] {}, [] {},
                [&] { pf::press_key(pf::VK_F6); },
                [] {}, [] {},
                [&] {
                  for (int i = 0; i < 6; ++i) flags[i] = number(i + 1);
                }},
               application(client_description(data, startup, lines), "SEEN.DAP"));
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  const auto [outcome_during, took_during] = probe_result(first, during);
  std::ifstream after_in(after);
  std::string outcome_after = "nothing";
  long took_after = -1;
  after_in >> outcome_after >> took_after;
  EXPECT_EQ(flags[5], 1) << "the server did not open for the import";
  EXPECT_EQ(flags[2], 2) << "the request to the stopped B did not time out";
  EXPECT_EQ(outcome_during, "none");
  // Answered while the 4-second wait still ran, not after it.
  EXPECT_GE(took_during, 0);
  EXPECT_LT(took_during, 3000);
  EXPECT_EQ(outcome_after, "ack") << took_after;
  EXPECT_EQ(flags[4], 1);
  EXPECT_TRUE(b.ended_well()) << b.report();
  EXPECT_DATAFILE_VALID(data);
}

TEST_F(ChannelsProgramTest, ReversingABlockGivesTheSlotBackToTheOldChannelAndCancelsItsAdvise) {
  ServingProgram b(server_dir_, rendezvous_.path());
  ASSERT_FALSE(b.ended()) << "program B ended without serving: " << b.report();
  const std::string data = home.file("SEEN.ZD1");
  testing::write_empty_data_file(data);
  const std::string startup = "    Open channel ZELPA5|SHOPB(CHAN)\n" + flag_to(1) +
                              "    Begin reversible block\n"
                              "    Open channel ZELPA5|SHOPB(CHAN)\n" + flag_to(2) +
                              "    Request advises NAME, ADVISED\n" + flag_to(3) +
                              "    End reversible block\n";
  const std::string lines = "  line \"&Ask\" key F5\n"
                            "    Request field NAME, GOT\n" + flag_to(4) +
                            "    Send command [[TakeControl()]\n"
                            "    Send command [[QuitZelpa()]\n" + flag_to(5) +
                            "    Close channel\n"
                            "    Update files\n";
  std::uint32_t first = 0, after = 0;
  std::size_t advises = 9;
  bool open = false;
  double flags[5] = {};
  run_steps_on({[&] {
                  after = exchange::dde::channel_slot(1);
                  open = exchange::dde::program_client().open(after);
                  advises = exchange::dde::program_client().advise_count();
                  pf::press_key(pf::VK_F5);
                },
                [] {}, [] {},
                [&] {
                  for (int i = 0; i < 5; ++i) flags[i] = number(i + 1);
                }},
               application(client_description(data, startup, lines), "SEEN.DAP"));
  first = after;
  // The block's own variables (#2, #3) were given back with the rest.
  const double expected[] = {1, 0, 0, 1, 1};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(flags[i], expected[i]) << i + 1;
  // The slot names the first conversation again, still open; the block's advise is gone.
  EXPECT_NE(first, 0u);
  EXPECT_TRUE(open);
  EXPECT_EQ(advises, 0u);
  EXPECT_TRUE(b.ended_well()) << b.report();
  EXPECT_DATAFILE_VALID(data);
}

// Exporting to a channel: A prints a report as comma-delimited export to the channel, one
// poke a record; B, importing from its client, stores each record through its window, and the
// import ends when A closes the channel.
TEST_F(ChannelsProgramTest, ProgramAExportsRecordsThroughAChannelIntoProgramBsImport) {
  ServingProgram b(server_dir_, rendezvous_.path(), importing_shop_description);
  ASSERT_FALSE(b.ended()) << "program B ended without serving: " << b.report();
  const std::string data = home.file("GOODS.ZD1");
  testing::write_empty_data_file(data);
  const std::string description =
      "file GOODS 1\n"
      "  field NAME character 20 index\n"
      "  field PRICE number 8 2\n"
      "report SENDOUT\n"
      "  main GOODS\n"
      "  export 5\n"
      "  section record\n"
      "  row\n"
      "    field NAME at 0 2000\n"
      "    field PRICE at 2000 2000\n"
      "menu STARTUP\n"
      "  title \"&Work\"\n"
      "    Open data files \"" + data + "\"\n"
      "    Set main file GOODS\n"
      "    Insert\n    Calculate NAME := \"Cheese\"\n    Calculate PRICE := 4.75\n    Update files\n"
      "    Insert\n    Calculate NAME := \"Apple\"\n    Calculate PRICE := 1.5\n    Update files\n"
      "    Insert\n    Calculate NAME := \"Bread, brown\"\n    Calculate PRICE := 2.25\n    Update files\n"
      "    Set report name SENDOUT\n"
      "    Send to channel\n"
      "    Open channel ZELPA5|SHOPB(CHAN)\n" + flag_to(1) +
      "    Send command [[TakeControl()]\n" + flag_to(2) +
      "    Prepare for print\n" + flag_to(3) +
      "    Find first NAME\n"
      "    While flag true\n"
      "      Print record\n"
      "      Next\n"
      "    End While\n"
      "    Print totals\n" + flag_to(4) +
      "    Close channel\n"
      // With the channel closed, the export is refused (and the procedure ends).
      "    Prepare for print\n"
      "    Calculate #5 := 1\n";
  double flags[5] = {};
  std::vector<std::string> shown_messages;
  EXPECT_EQ(run({application(description, "GOODS.DAP")},
                [&] {
                  for (int i = 0; i < 5; ++i) flags[i] = number(i + 1);
                  shown_messages = shown();
                }),
            0);
  // The procedure ended at the refused export: #5 never set.
  const double expected[] = {1, 1, 1, 1, 0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(flags[i], expected[i]) << i + 1;
  ASSERT_FALSE(shown_messages.empty());
  EXPECT_EQ(shown_messages.back(), "Error when executing procedure STARTUP/0\nExport command with unopened channel");
  ASSERT_TRUE(b.ended_well()) << b.report();
  std::ifstream in(server_dir_.file("LIST.TXT"));
  const std::string list((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(list, "Apple=1.50\r\nBread, brown=2.25\r\nCheese=4.75\r\n") << b.report();
  EXPECT_DATAFILE_VALID(data);
  EXPECT_DATAFILE_VALID(server_dir_.file("SHOP.ZD1"));
}

// The commands that only set things, each run as a start-up procedure; no channel is open,
// so those that need one fail without a message.
TEST_F(ChannelsProgramTest, TheSettingCommandsInATable) {
  struct Case {
    const char* what;
    std::string procedure;
    int timeout;
    std::string item_names;
    int channel;
    double flag;  // #1 after the procedure: 1 set, 2 clear
    bool accept_requests, accept_values, accept_advises, accept_commands;
    bool advise_on_find;
  };
  const std::string flag = flag_to(1);
  const Case cases[] = {
      {"a time-out below 0 is 0", "    Message timeout -5\n", 0, "", 1, 0, false, false, false, false, false},
      {"above 30000 is 30000", "    Message timeout 99999\n", 30000, "", 1, 0, false, false, false, false, false},
      {"2.6 rounds to 3", "    Message timeout 2.6\n", 3, "", 1, 0, false, false, false, false, false},
      {"channel 8", "    Set channel number 8\n" + flag, 30, "", 8, 1, false, false, false, false, false},
      {"channel 9 keeps the number", "    Set channel number 3\n    Set channel number 9\n" + flag, 30, "", 3, 2, false,
       false, false, false, false},
      {"item names append", "    Set channel item name A\n    Set channel item name B\n" + flag, 30, "AB", 1, 1, false,
       false, false, false, false},
      {"and clear", "    Set channel item name A\n    Clear channel item names\n", 30, "", 1, 0, false, false, false,
       false, false},
      {"server mode", "    Set server mode {1, 3}\n", 30, "", 1, 0, true, false, true, false, false},
      {"one switch", "    Accept commands {1}\n", 30, "", 1, 0, false, false, false, true, false},
      {"advise options", "    Set advise options {1}\n", 30, "", 1, 0, false, false, false, false, true},
      {"a reversed block gives the switches back",
       "    Begin reversible block\n    Set server mode {1, 2}\n    Advise on find/next/previous {1}\n"
       "    Message timeout 7\n    Set channel number 4\n    End reversible block\n",
       30, "", 1, 0, false, false, false, false, false},
      {"with no channel open Request field fails", "    Request field NAME, GOT\n" + flag, 30, "", 1, 2, false, false,
       false, false, false},
      {"and so do Send field and Send command", "    Send field NOTE, NOTE\n    Send command [[Next()]\n" + flag, 30, "",
       1, 2, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set server mode switches the server's flags; start each case from them cleared.
    exchange::dde::set_channel_option(308, 0, 0, std::vector<std::uint8_t>(8, 0));
    const std::string data = home.file("SEEN.ZD1");
    testing::write_empty_data_file(data);
    calc::ChannelSettings seen;
    std::string names;
    int channel = 0;
    double flag_value = -1;
    EXPECT_EQ(run({application(client_description(data, c.procedure), "SEEN.DAP")},
                  [&] {
                    seen = calc::channel_settings();
                    names = exchange::dde::channel_item_names();
                    channel = exchange::dde::current_channel_number();
                    flag_value = number(1);
                  }),
              0);
    EXPECT_EQ(seen.message_timeout_seconds, c.timeout);
    EXPECT_EQ(names, c.item_names);
    EXPECT_EQ(channel, c.channel);
    EXPECT_EQ(flag_value, c.flag);
    EXPECT_EQ(seen.accept_field_requests, c.accept_requests);
    EXPECT_EQ(seen.accept_field_values, c.accept_values);
    EXPECT_EQ(seen.accept_advise_requests, c.accept_advises);
    EXPECT_EQ(seen.accept_commands, c.accept_commands);
    EXPECT_EQ(seen.advise_on_find, c.advise_on_find);
    calc::reset_channel_settings();
    reset_whole_program();
    pf::set_zelpa_home_override(home.path().string());
    pf::start_test_driver();
  }
}

}  // namespace
}  // namespace z5::shell::test
