// The desktop shell's calls as its page sends them, and the scripts that answer them.
#include <gtest/gtest.h>

#include "shell/gtk/page_message.h"

namespace tarn2::shell::gtk {
namespace {

// Checks both directions of the page's traffic. read_page_message takes a JSON envelope apart into
// nonce, id, command and argument text, or gives an empty result when the envelope is malformed;
// reply_script builds the JavaScript statement that answers a call by its id. The tests compare
// exact text, because arguments and successful results pass through without being written anew.
TEST(PageMessage, ReadsTheCallAndKeepsTheArgumentsText) {
  const std::string args = R"({"z":1, "a":[1.50,"<\u0041>"],"z":2})";
  auto message = read_page_message(R"({"nonce":"n1","id":42,"command":"filter_file_list","args":)" + args + "}");
  ASSERT_TRUE(message);
  EXPECT_EQ(message->nonce, "n1");
  EXPECT_EQ(message->id, 42u);
  EXPECT_EQ(message->command, "filter_file_list");
  // As written: key order, repeated keys, number spelling and escapes stay.
  EXPECT_EQ(message->args.text(), args);
  // Without an args member the argument text becomes an empty object, and an empty nonce is still
  // readable.
  auto bare = read_page_message(R"({"command":"x","id":1,"nonce":""})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->args.text(), "{}");
}

TEST(PageMessage, RefusesWhatIsNotACall) {
  // The last object shows that argument text is checked for syntax even though it is kept as
  // written.
  const char* const cases[] = {
      R"(["nonce","id","command"])",
      R"({"nonce":"n","id":1,"command":"x","args":{})",
      R"({"id":1,"command":"x"})",
      R"({"nonce":"n","id":"1","command":"x"})",
      R"({"nonce":"n","id":-1,"command":"x"})",
      R"({"nonce":"n","id":1,"command":7})",
      R"({"nonce":"n","id":1,"command":"x","nonce":"m"})",
      R"({"nonce":"n","id":1,"command":"x","args":{"a":}})",
      "",
  };
  for (const char* text : cases) EXPECT_FALSE(read_page_message(text)) << text;
}

TEST(PageMessage, ReplyScriptsCarryResultsAsTheyAreAndErrorsAsText) {
  EXPECT_EQ(reply_script(3, true, R"({"b":1,"a":[true]})"), R"(window.__tarnBackend.reply(3,true,{"b":1,"a":[true]});)");
  // The id is the largest unsigned 64-bit value and must be printed in full. Error text is quoted
  // and escaped here, while the result above goes in raw.
  EXPECT_EQ(reply_script(18446744073709551615u, false, "bad \"path\"\n"),
            R"(window.__tarnBackend.reply(18446744073709551615,false,"bad \"path\"\n");)");
}

}  // namespace
}  // namespace tarn2::shell::gtk
