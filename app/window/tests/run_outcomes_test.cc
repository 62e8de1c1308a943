// A port's outcome is its last count of the run, whatever the board's state
// became after it (a rolled-back drive re-enumerates and its port goes idle).
#include "window/run_outcomes.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace qv::window {
namespace {

TEST(RunOutcomes, LastCountOfEachPort) {
  // One row: `counts` plays a sequence of calls into an empty RunOutcomes, then `port` is queried
  // for its label, result and text.
  struct Case {
    const char* name;
    std::function<void(RunOutcomes&)> counts;
    int port;
    const char* label;
    int result;
    std::string text;
  };
  const Case cases[] = {
      {"nothing counted", [](RunOutcomes&) {}, 5, "not reported", 0, ""},
      {"a failure keeps its code and text",
       [](RunOutcomes& o) { o.NoteCount(5, false, 62552, "Fail 62552 | Bad Block: 30/256"); }, 5, "failed", 62552,
       "Fail 62552 | Bad Block: 30/256"},
      {"a success is the pass mark, not the message's value",
       [](RunOutcomes& o) { o.NoteCount(0, true, 17, "Time: 00:00:08"); }, 0, "passed", 9999, "Time: 00:00:08"},
      {"the last count wins",
       [](RunOutcomes& o) {
         // The second count replaces the first completely: label, result and text.
         o.NoteCount(3, true, 0, "ok");
         o.NoteCount(3, false, 62514, "stopped");
       },
       3, "failed", 62514, "stopped"},
      {"another port's count leaves the port unreported",
       [](RunOutcomes& o) { o.NoteCount(2, false, 62552, "x"); }, 1, "not reported", 0, ""},
      {"the last of 32 ports", [](RunOutcomes& o) { o.NoteCount(31, false, 62561, "gone"); }, 31, "failed", 62561,
       "gone"},
      {"ports outside the table are ignored",
       [](RunOutcomes& o) {
         // Asking for port 32 must also be harmless and answer as an unreported port does.
         o.NoteCount(32, false, 62552, "x");
         o.NoteCount(-1, false, 62552, "x");
       },
       32, "not reported", 0, ""},
      {"the final record after the count gives the text",
       [](RunOutcomes& o) {
         // The record before the count has no effect on the outcome. The count supplies a first
         // text, and the later record with the same code, 62552, replaces it.
         o.NoteRecord(5, 1004, "Exec Init II");
         o.NoteCount(5, false, 62552, "Exec Init II Complete");
         o.NoteRecord(5, 62552, "Fail 62552 | Bad Block: 30/256");
       },
       5, "failed", 62552, "Fail 62552 | Bad Block: 30/256"},
      {"records after the final one change nothing",
       [](RunOutcomes& o) {
         // Once the 62552 record has given the text it is fixed, so the progress record 1001
         // cannot overwrite it.
         o.NoteCount(5, false, 62552, "Exec Init II Complete");
         o.NoteRecord(5, 62552, "Fail 62552");
         o.NoteRecord(5, 1001, "Scan Flash ...");
       },
       5, "failed", 62552, "Fail 62552"},
      {"a record without a count reports nothing", [](RunOutcomes& o) { o.NoteRecord(6, 1001, "Scan Flash ..."); }, 6,
       "not reported", 0, ""},
      {"a later count waits for its own record",
       [](RunOutcomes& o) {
         // A new count opens the text again: the first one was settled by the 9999 record, yet the
         // 62514 record still replaces "b".
         o.NoteCount(7, true, 0, "a");
         o.NoteRecord(7, 9999, "Pass");
         o.NoteCount(7, false, 62514, "b");
         o.NoteRecord(7, 62514, "Stopped");
       },
       7, "failed", 62514, "Stopped"},
      {"a placement text after the count is not the final record",
       [](RunOutcomes& o) {
         // A pass is stored as 9999, so its final record is the one with 9999, not the one with
         // the count's own value 0. The first placement text comes too early and the second too
         // late.
         o.NoteCount(8, true, 0, "Exec Init II Complete");
         o.NoteRecord(8, 0, "VXNT1 16G");
         o.NoteRecord(8, 9999, "Time: 00:00:11 | Bad Block: 1/512");
         o.NoteRecord(8, 0, "VXNT1 16G");
       },
       8, "passed", 9999, "Time: 00:00:11 | Bad Block: 1/512"},
      {"cleared between runs",
       [](RunOutcomes& o) {
         // Clear drops the code and text along with the count, so the port reads as if it had
         // never reported.
         o.NoteCount(4, false, 62552, "x");
         o.Clear();
       },
       4, "not reported", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOutcomes o;
    c.counts(o);
    // Labels are C strings, so the text is compared and not the pointers.
    EXPECT_STREQ(OutcomeLabel(o.outcome(c.port).kind), c.label);
    // `reported` has no column of its own: it must be true exactly when the label is something
    // other than "not reported".
    EXPECT_EQ(o.reported(c.port), std::string(c.label) != "not reported");
    EXPECT_EQ(o.outcome(c.port).result, c.result);
    EXPECT_EQ(o.outcome(c.port).text, c.text);
  }
}

}  // namespace
}  // namespace qv::window
