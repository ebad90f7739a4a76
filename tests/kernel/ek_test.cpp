/*
 * Drives the process kernel, its service layer and the log, and compares what comes out entry by
 * entry. The fixture resets the kernel before each of its tests and refills a pool of process
 * records, whose handlers append to one shared list which process ran, read from ek_current, and
 * what it heard. Events reach a handler through the queue, which ek_run_once serves, or at once
 * through ek_deliver_now. Start events are drained and the list cleared where they would blur the
 * trace. ek_finish and ek_replace act on ek_current, so a test calling them from outside a handler
 * sets it first.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "kernel/check.h"
#include "kernel/clock.h"
#include "kernel/ek.h"
#include "kernel/log.h"

namespace {

// A record of what every test process heard, in order: "name:event:data".
std::vector<std::string> heard;

// The name buffer sits beside its record and lasts as long, so a pointer to it stays good while
// the process is in the kernel's list.
struct test_proc {
  ek_process rec;
  char name[24];
};

// Forty records are more than the 32 ids, which leaves p(32) for the launch that must be refused.
// The index is not the id: p(5) gets id 1 when that is the lowest free one.
std::array<test_proc, 40> procs;
u8 finish_on_event = 0;  // a process whose handler sees this event finishes itself

std::string label(const ek_process* p) { return p != nullptr ? p->name : "?"; }

// The event is noted before the handler may finish its process, so "p1:9:0" comes ahead of the
// exit events that the finish sends to the others.
void record_handler(u8 ev, ek_data data) {
  heard.push_back(label(ek_current) + ":" + std::to_string(ev) + ":" +
                  std::to_string(ek_data_to_int(data)));
  if (finish_on_event != 0 && ev == finish_on_event && std::string(ek_current->name) == "p1") ek_finish();
}

void poll_handler() { heard.push_back(label(ek_current) + ":poll"); }

class EkTest : public ::testing::Test {
 public:
  void SetUp() override {
    ek_init();
    heard.clear();
    finish_on_event = 0;
    // Tests swap handlers and leave records launched, so each record is built anew; a record still
    // marked as running could not be launched again.
    for (std::size_t i = 0; i < procs.size(); ++i) {
      std::snprintf(procs[i].name, sizeof procs[i].name, "p%zu", i);
      procs[i].rec = ek_process_record(procs[i].name, record_handler);
    }
  }
  ek_process* p(int i) { return &procs[static_cast<std::size_t>(i)].rec; }
  // Runs the kernel until ek_run_once returns 0, which it does once no event is left. The bound of
  // 100 passes keeps a handler that posts to itself without end from hanging the test.
  void drain() {
    for (int i = 0; i < 100 && ek_run_once() != 0; ++i) {
    }
  }
};

TEST_F(EkTest, LaunchHandsOutLowestFreeIdAndRefusesThe33rd) {
  for (int i = 0; i < 32; ++i) ASSERT_EQ(ek_launch(p(i)), i);
  EXPECT_EQ(ek_launch(p(32)), EK_ID_ALL);
  EXPECT_EQ(p(32)->id, EK_ID_ALL);  // untouched
  EXPECT_EQ(ek_process_by_id(31), p(31));
}

TEST_F(EkTest, IdsAreReusedLowestFirst) {
  for (int i = 0; i < 4; ++i) (void)ek_launch(p(i));
  drain();
  // ek_finish takes no argument and ends whatever ek_current points to. Ids 0, 2 and 3 stay taken,
  // so the next launch must fill the gap at 1 and not go on to 4.
  ek_current = p(1);
  ek_finish();
  EXPECT_EQ(ek_launch(p(5)), 1);
}

TEST_F(EkTest, QueueHolds32OldestFirstAndRefusesMore) {
  (void)ek_launch(p(0));
  // The start event holds a place in the queue; were it still there, the 32nd event below would be
  // refused.
  ek_run_once();  // deliver the start event
  heard.clear();
  for (int i = 0; i < 32; ++i) ASSERT_EQ(ek_queue_event(0, 1, ek_data_from_int(i)), 0);
  // A return of 1 means refused. The drained trace then ends at 31, which shows that 99 was
  // neither stored nor put over an older event.
  EXPECT_EQ(ek_queue_event(0, 1, ek_data_from_int(99)), 1);
  drain();
  ASSERT_EQ(heard.size(), 32u);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(heard[static_cast<std::size_t>(i)], "p0:1:" + std::to_string(i));
}

TEST_F(EkTest, LaterLaunchOfEqualPriorityIsPolledAndBroadcastFirst) {
  p(0)->poll_handler = poll_handler;
  p(1)->poll_handler = poll_handler;
  (void)ek_launch(p(0));
  (void)ek_launch(p(1));
  ek_queue_event(EK_ID_ALL, 7, nullptr);
  drain();
  heard.clear();
  ek_queue_event(EK_ID_ALL, 7, nullptr);
  // A single pass polls both processes first and then delivers the broadcast. It returns 0 because
  // that was the last waiting event.
  EXPECT_EQ(ek_run_once(), 0);
  EXPECT_EQ(heard, (std::vector<std::string>{"p1:poll", "p0:poll", "p1:7:0", "p0:7:0"}));
}

TEST_F(EkTest, BroadcastGoesOnPastAReceiverThatFinishesItself) {
  for (int i = 0; i < 3; ++i) (void)ek_launch(p(i));  // list: p2, p1, p0
  drain();
  heard.clear();
  // p1 calls ek_finish from inside its own handler, so it leaves the process list while the
  // broadcast is still on its way along it. Event 133 carries the id of the process that finished,
  // here 1, and is delivered before the broadcast goes on.
  finish_on_event = 9;
  ek_queue_event(EK_ID_ALL, 9, nullptr);
  drain();
  // p1 finishes while hearing the broadcast: p2 and p0 hear p1's exit and
  // the broadcast still reaches p0 after it.
  EXPECT_EQ(heard, (std::vector<std::string>{"p2:9:0", "p1:9:0", "p2:133:1", "p0:133:1", "p0:9:0"}));
  EXPECT_EQ(ek_process_by_id(1), nullptr);
}

// Starts at 0 and becomes 1 only if the exit event arrives while the finishing id still finds its
// record, so a handler that was never called fails the test too.
u8 exited_slot_seen = 0;
void slot_probe_handler(u8 ev, ek_data data) {
  if (ev == EK_EV_EXITED) exited_slot_seen = ek_process_by_id(static_cast<u8>(ek_data_to_int(data))) != nullptr;
}

TEST_F(EkTest, FinishTellsEveryOtherProcessBeforeTheSlotIsCleared) {
  p(0)->event_handler = slot_probe_handler;
  (void)ek_launch(p(0));
  (void)ek_launch(p(1));
  (void)ek_launch(p(2));
  drain();
  heard.clear();
  exited_slot_seen = 0;
  ek_current = p(1);
  ek_finish();
  EXPECT_EQ(exited_slot_seen, 1);
  EXPECT_EQ(heard, (std::vector<std::string>{"p2:133:1"}));  // p1 hears nothing
  EXPECT_EQ(ek_current, nullptr);
  EXPECT_EQ(ek_find_process("p1"), EK_ID_ALL);
}

TEST_F(EkTest, ReplaceKeepsTheIdAndQueuesReplace) {
  (void)ek_launch(p(0));
  (void)ek_launch(p(1));
  drain();
  heard.clear();
  ek_current = p(1);
  // Two events follow: p0 hears that the old holder of id 1 has gone, and p7 gets 130 with the 42
  // where a launched process would get its start event.
  ek_replace(p(7), ek_data_from_int(42));
  EXPECT_EQ(ek_process_by_id(1), p(7));
  EXPECT_EQ(p(7)->id, 1);
  drain();
  EXPECT_EQ(heard, (std::vector<std::string>{"p0:133:1", "p7:130:42"}));
}

TEST_F(EkTest, FindProcessMatchesByPrefixInListOrder) {
  ek_process fs = ek_process_record("Filesystem", record_handler);
  (void)ek_launch(&fs);
  (void)ek_launch(p(0));
  // The text asked for may be shorter than the process name but not longer: "File" finds
  // "Filesystem", while "Filesystem2" does not.
  EXPECT_EQ(ek_find_process("File"), fs.id);
  EXPECT_EQ(ek_find_process("Filesystem2"), EK_ID_ALL);
  EXPECT_EQ(ek_find_process(""), p(0)->id);  // the head of the list
}

TEST_F(EkTest, RunOnceOnEmptyQueueStillPolls) {
  p(0)->poll_handler = poll_handler;
  (void)ek_launch(p(0));
  drain();
  heard.clear();
  EXPECT_EQ(ek_run_once(), 0);
  EXPECT_EQ(heard, (std::vector<std::string>{"p0:poll"}));
}

TEST_F(EkTest, QueuedEventForAGoneProcessIsDropped) {
  (void)ek_launch(p(0));
  drain();
  // Queued while p0 still runs; by the time the event is taken out, id 0 has no process. The pass
  // must drop it and carry on.
  ek_queue_event(0, 5, nullptr);
  ek_current = p(0);
  ek_finish();
  heard.clear();
  EXPECT_EQ(ek_run_once(), 0);
  EXPECT_TRUE(heard.empty());
  ek_deliver_now(0, 5, nullptr);  // no process: nothing happens
  EXPECT_TRUE(heard.empty());
}

// Event 1 makes the handler deliver event 2 to id 1 before it returns. The "after" entry shows
// whose turn it is once the inner delivery is over.
void nested_handler(u8 ev, ek_data) {
  heard.push_back(label(ek_current) + ":" + std::to_string(ev));
  if (ev == 1) ek_deliver_now(1, 2, nullptr);
  heard.push_back("after:" + label(ek_current));
}

TEST_F(EkTest, DeliverNowNestsAndRestoresTheCurrentProcess) {
  p(0)->event_handler = nested_handler;
  p(1)->event_handler = nested_handler;
  (void)ek_launch(p(0));
  (void)ek_launch(p(1));
  // The two start events stay in the queue and are never heard, because ek_deliver_now calls the
  // handler directly and nothing here runs the queue.
  heard.clear();
  // p(5) is not launched and serves only as a marker: finding it in ek_current at the end proves
  // that the outermost delivery put the old value back.
  ek_current = p(5);
  ek_deliver_now(0, 1, nullptr);
  EXPECT_EQ(heard, (std::vector<std::string>{"p0:1", "p1:2", "after:p1", "after:p0"}));
  EXPECT_EQ(ek_current, p(5));
}

TEST_F(EkTest, ArgumentBufferIsHandedOutOnceAndRefusesOversizedRequests) {
  void* a = ek_arg_alloc(10);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(ek_arg_alloc(10), nullptr);
  ek_arg_free(nullptr);
  EXPECT_EQ(ek_arg_alloc(10), nullptr);  // still taken
  ek_arg_free(a);
  // The buffer is free at this point, so it is the size alone that makes this request fail.
  EXPECT_EQ(ek_arg_alloc(EK_ARG_SIZE + 1), nullptr);
  void* b = ek_arg_alloc(200);  // the browser's address fits
  EXPECT_EQ(b, a);
  ek_arg_free(b);
}

// The kernel's rules: each broken one stops the program at once, naming the
// rule, instead of looping on a corrupted list or handing a record to two
// owners.
using EkDeathTest = EkTest;

TEST_F(EkDeathTest, EachBrokenRuleStopsWithItsName) {
  // In this style the child process runs the test binary again up to the EXPECT_EXIT at hand. The
  // parent never executes the fault, so no row sees the damage done by another.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct row {
    const char* what;
    // A plain function pointer cannot capture the fixture, so it comes as an argument. The
    // fixture's members have to be public for this, since a derived test class may not reach
    // protected ones through an EkTest reference.
    void (*fault)(EkTest&);
    const char* rule;
  };
  static const row rows[] = {
      {"a running record launched again",
       [](EkTest& t) {
         (void)ek_launch(t.p(0));
         (void)ek_launch(t.p(0));
       },
       "launched only while it is not running"},
      {"a running record put in another's place",
       [](EkTest& t) {
         (void)ek_launch(t.p(0));
         (void)ek_launch(t.p(1));
         ek_current = t.p(1);
         ek_replace(t.p(0), nullptr);
       },
       "launched only while it is not running"},
      {"a running record initialised afresh",
       [](EkTest& t) {
         (void)ek_launch(t.p(0));
         *t.p(0) = ek_process_record("p0", record_handler);
         // Overwriting the record raises nothing by itself. The start event from the launch is
         // still queued, and the rule breaks when drain tries to deliver it.
         t.drain();
       },
       "an event goes only to a process in the process list"},
      {"a process that does not run finishes",
       [](EkTest& t) {
         ek_current = t.p(3);
         ek_finish();
       },
       "finishes only while it runs"},
      {"a pointer of its own given to the argument buffer",
       [](EkTest&) {
         int other = 0;
         ek_arg_free(&other);
       },
       "only the argument buffer"},
      {"event numbers used up",
       [](EkTest&) {
         // There are 120 numbers, 136 to 255, so the 121st call is the one that breaks the rule.
         for (int i = 0; i < 121; ++i) (void)ek_new_event_number();
       },
       "event numbers"},
  };
  for (const row& r : rows) {
    EXPECT_EXIT(r.fault(*this), ::testing::ExitedWithCode(EK_CHECK_EXIT_STATUS),
                std::string("broken rule: .*") + r.rule)
        << r.what;
  }
}

// The stop gives the terminal back first, through the exit hook; a rule
// broken inside the hook itself still ends the program, once.
TEST_F(EkDeathTest, TheStopRunsTheExitHookOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto stops = ::testing::ExitedWithCode(EK_CHECK_EXIT_STATUS);
  EXPECT_EXIT(
      {
        ek_set_exit_hook([] { std::fputs("exit hook ran\n", stderr); });
        (void)ek_launch(p(0));
        (void)ek_launch(p(0));
      },
      stops, "exit hook ran");
  EXPECT_EXIT(
      {
        ek_set_exit_hook([] {
          std::fputs("exit hook ran\n", stderr);
          int other = 0;
          ek_arg_free(&other);
        });
        (void)ek_launch(p(0));
        (void)ek_launch(p(0));
      },
      stops, "only the argument buffer");
}

TEST_F(EkTest, EventNumbersRunFrom136To255) {
  // The last round gives 136 + 119 = 255, the largest number a u8 can hold.
  for (int i = 0; i < 120; ++i) EXPECT_EQ(ek_new_event_number(), 136 + i);
}

// Services.
std::vector<std::string> log_lines;
// Stores a copy of the text, so the entry does not depend on the logger's buffer after the call.
void capture_log(const char* line) { log_lines.emplace_back(line); }

int iface_a = 1;
int iface_b = 2;
// The replace event's data is the new service's record. The old service is the current process
// while it handles the event, so ek_replace puts the new one into its slot.
void service_handler(u8 ev, ek_data data) {
  heard.push_back(label(ek_current) + ":" + std::to_string(ev));
  if (ev == EK_EV_SERVICE_REPLACE) ek_replace(static_cast<ek_process*>(data), nullptr);
}

TEST_F(EkTest, ServicePublishLookupAndReplace) {
  log_lines.clear();
  log_set_sink(capture_log);
  ek_process old_svc = ek_process_record("Filesystem", service_handler, nullptr, &iface_a);
  ek_process new_svc = ek_process_record("Filesystem", service_handler, nullptr, &iface_b);
  // EK_ID_ALL stands for "no id cached yet"; a successful lookup writes the id it found into the
  // reference.
  ek_service_ref ref = {"File", EK_ID_ALL};

  EXPECT_EQ(ek_service_lookup(&ref), nullptr);
  EXPECT_EQ(ref.id, EK_ID_ALL);

  u8 id = ek_service_publish("Filesystem", &old_svc);
  EXPECT_EQ(ek_service_lookup(&ref), &iface_a);
  EXPECT_EQ(ref.id, id);
  drain();
  heard.clear();

  // The name is already running, so publishing asks the old service to give way instead of
  // launching beside it. Both records bear the same name in the trace: the old one hears 135, the
  // new one 130.
  EXPECT_EQ(ek_service_publish("Filesystem", &new_svc), id);
  drain();
  EXPECT_EQ(ek_process_by_id(id), &new_svc);
  EXPECT_EQ(heard, (std::vector<std::string>{"Filesystem:135", "Filesystem:130"}));
  EXPECT_EQ(ek_service_lookup(&ref), &iface_b);  // the cached id still holds

  ek_service_ref longer = {"Filesystems", EK_ID_ALL};
  EXPECT_EQ(ek_service_lookup(&longer), nullptr);
  log_set_sink(nullptr);
  EXPECT_EQ(log_lines, (std::vector<std::string>{"ek-service: starting Filesystem\n",
                                                 "ek-service: replacing Filesystem\n"}));
}

TEST_F(EkTest, LookupDoesNotTakeAnotherProcessAtAGoneServicesId) {
  int other_iface = 3;
  ek_process svc = ek_process_record("Packet driver", service_handler, nullptr, &iface_a);
  ek_process other = ek_process_record("Filesystem", service_handler, nullptr, &other_iface);
  ek_service_ref ref = {"Packet driver", EK_ID_ALL};
  u8 id = ek_service_publish("Packet driver", &svc);
  ASSERT_EQ(ek_service_lookup(&ref), &iface_a);
  ek_current = &svc;
  ek_finish();
  EXPECT_EQ(ek_service_lookup(&ref), nullptr);
  ASSERT_EQ(ek_launch(&other), id);  // the freed id goes to another service
  // The cached id is in use again, but by a process of another name. A lookup that went by the id
  // alone would return other_iface.
  EXPECT_EQ(ek_service_lookup(&ref), nullptr);
  EXPECT_EQ(ref.id, EK_ID_ALL);
}

TEST(LogTest, LinesAreCutAt1024Bytes) {
  log_lines.clear();
  log_set_sink(capture_log);
  std::string big(3000, 'x');
  log_line(big.c_str());
  log_line2("a", "b");
  log_format("%d-%s\n", 7, "z");
  log_set_sink(nullptr);
  ASSERT_EQ(log_lines.size(), 3u);
  EXPECT_EQ(log_lines[0].size(), LOG_LINE_SIZE - 1);  // the terminator takes the last byte
  EXPECT_EQ(log_lines[1], "ab\n");
  EXPECT_EQ(log_lines[2], "7-z\n");
}

u32 log_test_now;
u32 log_test_clock() { return log_test_now; }

// A flood of one line: LOG_BURST a second are written and the rest counted;
// the count is told once the second is over (at the next line or flush),
// and other lines, the start-up trace's varying ones too, go through
// meanwhile.
TEST(LogTest, RepeatedLinesAreLimitedAndCounted) {
  log_test_now = 5000;
  clock_set_source(log_test_clock);
  log_lines.clear();
  log_set_sink(capture_log);
  for (int i = 0; i < 100; ++i) log_line("tcp: bad checksum.");
  // Each of these lines has its own text and so its own count. All eight get through, though that
  // is more than the burst of 100 - 95 = 5 allowed to one repeated line.
  for (int i = 0; i < 8; ++i) log_format("init_pcap: found interface: eth%d\n", i);
  log_test_now += 999;
  log_flush();  // the second is not over yet
  EXPECT_EQ(log_lines.size(), LOG_BURST + 8u);
  log_test_now += 1;
  log_flush();
  // The second flush must add nothing: the count is told once and then forgotten.
  log_flush();
  log_line("tcp: bad checksum.");  // a new second of its own
  log_set_sink(nullptr);
  clock_set_source(nullptr);
  std::vector<std::string> want(LOG_BURST, "tcp: bad checksum.\n");
  for (int i = 0; i < 8; ++i) want.push_back("init_pcap: found interface: eth" + std::to_string(i) + "\n");
  want.push_back("log: 95 more lines like \"tcp: bad checksum.\" left out.\n");
  want.push_back("tcp: bad checksum.\n");
  EXPECT_EQ(log_lines, want);
}

}  // namespace
