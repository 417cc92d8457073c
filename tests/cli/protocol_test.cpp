// The messages between a supervisor and its child host: each kind reads back
// as it was written, and none is taken for a kind beside it (a page's state
// for an answer, a watch's reload for the order to reload).
#include "child/protocol.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace cli;  // xsisim's parts under test

namespace {

using nlohmann::json;

// Which kinds a message reads as, by name.
std::vector<std::string> KindsOf(const json& message) {
  // The message is put to the kinds below one after another and the names of those that accept it
  // are gathered, rather than stopping at the first. So an overlap shows as two names, and a
  // message no kind knows as an empty list.
  std::vector<std::string> kinds;
  const auto add = [&](const char* name, bool is) {
    if (is) kinds.push_back(name);
  };
  // These names are the ones the table in the next test uses, so both must be spelled alike. A new
  // kind needs a line here, or its overlap with the others goes unseen.
  add("ShuttingDown", protocol::Is<protocol::ShuttingDown>(message));
  add("Reloading", protocol::Is<protocol::Reloading>(message));
  add("Reloaded", protocol::Is<protocol::Reloaded>(message));
  add("Waiting", protocol::Is<protocol::Waiting>(message));
  add("CycleBegins", protocol::Is<protocol::CycleBegins>(message));
  add("LoadedAs", protocol::Is<protocol::LoadedAs>(message));
  add("CycleFacts", protocol::Is<protocol::CycleFacts>(message));
  add("CyclesDone", protocol::Is<protocol::CyclesDone>(message));
  add("ActionBegins", protocol::Is<protocol::ActionBegins>(message));
  add("ActionEnds", protocol::Is<protocol::ActionEnds>(message));
  add("PageState", protocol::Is<protocol::PageState>(message));
  add("Logged", protocol::Is<protocol::Logged>(message));
  add("PageAnswer", protocol::Is<protocol::PageAnswer>(message));
  add("TestCases", protocol::Is<protocol::TestCases>(message));
  add("CaseStep", protocol::Is<protocol::CaseStep>(message));
  add("CaseEnded", protocol::Is<protocol::CaseEnded>(message));
  return kinds;
}

TEST(ProtocolTest, AChildsMessageReadsAsItsOwnKindAlone) {
  // The page's state appears twice in the table, once ready with its html and once as a default
  // object, because ToJson writes no "ready" key when the field is false. Both forms must still be
  // told from an answer.
  protocol::PageState ready;
  ready.ready = true;
  ready.html = "<p>page</p>";
  protocol::PageAnswer answer;
  answer.ok = false;
  answer.refused = "refused: no such parameter";
  // The messages are built by ToJson, not by hand, so this table tests the kinds against what is
  // really sent. TestCases has two rows: one with names, one with none and a text in their place.
  const struct {
    json message;
    std::string kind;
  } cases[] = {
      {protocol::ToJson(protocol::ShuttingDown{}), "ShuttingDown"},
      {protocol::ToJson(protocol::Reloading{3, "1,2,3,4,5,6"}), "Reloading"},
      {protocol::ToJson(protocol::Reloaded{3}), "Reloaded"},
      {protocol::ToJson(protocol::Waiting{}), "Waiting"},
      {protocol::ToJson(protocol::CycleBegins{2}), "CycleBegins"},
      {protocol::ToJson(protocol::LoadedAs{"Plugin"}), "LoadedAs"},
      {protocol::ToJson(protocol::CycleFacts{json{{"cycle", 2}, {"loaded", true}}}), "CycleFacts"},
      {protocol::ToJson(protocol::CyclesDone{}), "CyclesDone"},
      {protocol::ToJson(protocol::ActionBegins{"Cmd run", 2, "Cmd", "Cmd_Execute", "run", "x=1"}),
       "ActionBegins"},
      {protocol::ToJson(protocol::ActionEnds{"Cmd run", "refused", "no"}), "ActionEnds"},
      {protocol::ToJson(ready), "PageState"},
      {protocol::ToJson(protocol::PageState{}), "PageState"},
      {protocol::ToJson(protocol::Logged{json{{"severity", 2}, {"text", "hi"}}}), "Logged"},
      {protocol::ToJson(answer), "PageAnswer"},
      {protocol::ToJson(protocol::TestCases{{"test_a", "test_b"}, "", ""}), "TestCases"},
      {protocol::ToJson(protocol::TestCases{{}, "this build has no VBScript engine", ""}),
       "TestCases"},
      {protocol::ToJson(protocol::CaseStep{"setup"}), "CaseStep"},
      {protocol::ToJson(protocol::CaseEnded{}), "CaseEnded"},
  };
  // The list must hold exactly one name: an empty one means the kind misses its own message, a
  // longer one that another kind takes it too.
  for (const auto& c : cases)
    EXPECT_EQ(KindsOf(c.message), std::vector<std::string>{c.kind}) << c.message.dump();
}

// Two ways of checking are used: single fields of the struct read back, and ToJson of both sides.
// The second compares what ToJson writes, so flags that matter are also looked at in the struct
// itself.
TEST(ProtocolTest, MessagesReadBackAsWritten) {
  protocol::TestCases cases;
  // ASSERT, since the fields below mean something only once Read has succeeded.
  ASSERT_TRUE(protocol::Read(
      protocol::ToJson(protocol::TestCases{{"test_a"}, "", "the file failed as it ran"}), cases));
  EXPECT_EQ(cases.names, std::vector<std::string>{"test_a"});
  EXPECT_EQ(cases.error, "the file failed as it ran");
  protocol::CaseEnded ended, sentCase;
  sentCase.failure = "AssertionError: no (line 3)";
  sentCase.log = json::array({json{{"severity", 2}, {"text", "Python error: no"}}});
  // Whether a value was returned is a flag of its own, as the value's text alone could not tell an
  // empty result from none.
  sentCase.returned = true;
  sentCase.value = "";  // an empty text is a value returned too
  sentCase.seconds = 0.25;
  ASSERT_TRUE(protocol::Read(protocol::ToJson(sentCase), ended));
  EXPECT_EQ(protocol::ToJson(ended), protocol::ToJson(sentCase));
  EXPECT_TRUE(ended.returned);
  // The sender never set passed, so it must arrive as false.
  EXPECT_FALSE(ended.passed);

  protocol::Reloading reloading;
  ASSERT_TRUE(protocol::Read(protocol::ToJson(protocol::Reloading{7, "stamp"}), reloading));
  EXPECT_EQ(reloading.number, 7);
  EXPECT_EQ(reloading.stamp, "stamp");

  protocol::PageState state;
  protocol::PageState sent;
  sent.ready = true;
  sent.html = "<p>x</p>";
  sent.log = json::array({json{{"severity", 4}, {"text", "loaded"}}});
  sent.open = true;
  ASSERT_TRUE(protocol::Read(protocol::ToJson(sent), state));
  EXPECT_EQ(protocol::ToJson(state), protocol::ToJson(sent));
  // A later state, answering a request, says nothing of being ready.
  sent.ready = false;
  // The key itself must be absent, not present with the value false.
  EXPECT_FALSE(protocol::ToJson(sent).contains("ready"));

  protocol::ActionBegins begins;
  // The values go in by position and differ from one another, so two fields exchanged in reading
  // would show in the comparison.
  const protocol::ActionBegins sentBegins{"P#2 set n", 3, "P", "P_PPGEvent", "set", "n=0"};
  ASSERT_TRUE(protocol::Read(protocol::ToJson(sentBegins), begins));
  EXPECT_EQ(protocol::ToJson(begins), protocol::ToJson(sentBegins));
  protocol::ActionEnds ends;
  const protocol::ActionEnds sentEnds{"P#2 set n", "exception", "P_PPGEvent threw"};
  ASSERT_TRUE(protocol::Read(protocol::ToJson(sentEnds), ends));
  EXPECT_EQ(protocol::ToJson(ends), protocol::ToJson(sentEnds));

  protocol::PageAnswer answer;
  protocol::PageAnswer given;
  given.ok = false;
  given.refused = "no";
  given.quit = true;
  ASSERT_TRUE(protocol::Read(protocol::ToJson(given), answer));
  EXPECT_EQ(protocol::ToJson(answer), protocol::ToJson(given));
}

// The JSON is written out by hand here, which fixes the form on the wire in both directions:
// ToJson must produce it and Read must take it.
TEST(ProtocolTest, ASupervisorsOrdersReadAsTheChildTakesThem) {
  // A request's fields stand in the order action, name, value, button, and the empty ones leave no
  // key. So {"press", "", "", "Run"} becomes just an action and a button.
  const struct {
    std::string name;
    protocol::PageRequest request;
    json expected;
  } requests[] = {
      {"state", {"state", "", "", ""}, {{"action", "state"}}},
      {"set",
       {"set", "Code", "1 + 1", ""},
       {{"action", "set"}, {"name", "Code"}, {"value", "1 + 1"}}},
      {"press", {"press", "", "", "Run"}, {{"action", "press"}, {"button", "Run"}}},
      {"quit", {"quit", "", "", ""}, {{"action", "quit"}}},
  };
  for (const auto& r : requests) {
    EXPECT_EQ(protocol::ToJson(r.request), r.expected) << r.name;
    protocol::PageRequest back;
    // Reads the hand-written form, not ToJson's result. The absent keys must come back as empty
    // fields, or writing the request again would add keys that r.expected lacks.
    ASSERT_TRUE(protocol::Read(r.expected, back)) << r.name;
    EXPECT_EQ(protocol::ToJson(back), r.expected) << r.name;
  }
  // A watch's child runs code for a code order and reloads for any other.
  protocol::RunCode code;
  ASSERT_TRUE(protocol::Read(protocol::ToJson(protocol::RunCode{"LogMessage(1)"}), code));
  EXPECT_EQ(code.code, "LogMessage(1)");
  // If a code order also read as ReloadNow, the child could reload where it was asked to run code.
  EXPECT_FALSE(protocol::Is<protocol::ReloadNow>(protocol::ToJson(protocol::RunCode{"x"})));
  EXPECT_TRUE(protocol::Is<protocol::ReloadNow>(protocol::ToJson(protocol::ReloadNow{})));
  // Having the key is not enough: a "code" that is a number rather than a text is no RunCode.
  EXPECT_FALSE(protocol::Is<protocol::RunCode>(json{{"code", 3}}));
}

}  // namespace
