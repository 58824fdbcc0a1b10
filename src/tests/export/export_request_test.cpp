// Decoding the export request: defaults, nulls, numbers, and the refusals whose
// texts the page shows unchanged.
#include <gtest/gtest.h>

#include "export/export_request.h"
#include "support/json_reader.h"

namespace tarn2::exporting {
namespace {

// Decodes export requests given as JSON text and checks the resulting fields, or the exact message
// of the refusal. task_json and request_json paste raw fragments into an otherwise valid request,
// so a test changes one part and keeps the rest. decode then parses the text to a JSON value and
// reads the request from that value. The duplicate key check skips decode and reads straight from
// text.
std::string task_json(const std::string& extra = "", const std::string& gain = "3") {
  // Both arguments are raw JSON: extra has to begin with its own comma, and a gain of 3 in quotes
  // arrives as a string instead of a number.
  return R"({"fileId":"f1","sourcePath":"/a.wav","outputDir":"/out","outputFilename":"a.wav",)"
         R"("format":{"format":"wav","channels":null,"bitDepth":null,"bitRate":null,"sampleRate":null},"gainDb":)" +
         gain + extra + "}";
}

// An empty tasks string gives an empty array. The rest argument replaces policy and concurrency
// together, so a caller changing one must supply both.
std::string request_json(const std::string& tasks,
                         const std::string& rest = R"("conflictPolicy":"rename","maxConcurrent":2)") {
  return R"({"tasks":[)" + tasks + "]," + rest + "}";
}

support::Result<ExportStartRequest> decode(const std::string& text) {
  auto value = support::parse_json_text(text);
  // ASSERT macros need a function returning void, so this only records the failure; callers must
  // pass well-formed JSON, as the value is dereferenced next.
  EXPECT_TRUE(value) << text;
  return support::read_from_value<ExportStartRequest>(*value);
}

TEST(ExportRequest, DefaultsNullsAndNumbers) {
  auto r = decode(request_json(task_json()));
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->tasks.size(), 1u);
  const auto& t = r->tasks[0];
  EXPECT_EQ(t.output_subdir, "");
  EXPECT_FALSE(t.metadata_strip.any());
  EXPECT_EQ(t.gain_db, 3.0f);
  // All four were sent as null, which reads as not set rather than as zero or an error.
  EXPECT_FALSE(t.format.channels || t.format.bit_depth || t.format.bit_rate || t.format.sample_rate);
  EXPECT_EQ(r->conflict_policy, ConflictPolicy::Rename);
  EXPECT_EQ(r->max_concurrent, 2u);

  // Arrays in member order; a task may leave off its last two members.
  auto arr = decode(
      R"({"tasks":[["f","/s","/o","n",["flac",1,"24",320,44100],-1.5]],"conflictPolicy":"skip","maxConcurrent":0})");
  // The task has six of its eight elements, ending with the gain. Inside it the format array is
  // read by position: format, channels, bit depth, bit rate, sample rate.
  ASSERT_TRUE(arr) << arr.error().message;
  EXPECT_EQ(arr->tasks[0].format.bit_depth->value, audio_core::encoder::OutputSampleFormat::Int24);
  EXPECT_EQ(arr->tasks[0].gain_db, -1.5f);
  EXPECT_EQ(arr->max_concurrent, 0u);  // refused later, by start_export

  // The key GainDb inside metadataStrip does not make the request fail.
  auto strip = decode(request_json(task_json(R"(,"outputSubdir":"a/b","metadataStrip":{"tags":true,"GainDb":1})")));
  ASSERT_TRUE(strip);
  EXPECT_TRUE(strip->tasks[0].metadata_strip.tags);
  EXPECT_EQ(strip->tasks[0].output_subdir, "a/b");
  EXPECT_TRUE(decode(request_json("")));  // no tasks is a valid request

  // An unknown format or bit depth is kept as sent: its own task fails, not the request.
  auto unknown = decode(request_json(R"(["f","/s","/o","n",{"format":"aifc","bitDepth":"12"},0])"));
  // The two forms may be mixed: this task is an array whose format is an object, with channels,
  // bit rate and sample rate left out.
  ASSERT_TRUE(unknown) << unknown.error().message;
  const auto& format = unknown->tasks[0].format;
  EXPECT_EQ(format.format.text, "aifc");
  // The text keeps what was sent while value stays empty, which is how an unknown name can be told
  // from a known one.
  EXPECT_FALSE(format.format.value);
  EXPECT_EQ(format.bit_depth->text, "12");
  EXPECT_FALSE(format.bit_depth->value);
}

TEST(ExportRequest, RefusalTexts) {
  // The pairs hold std::string because request_json returns temporaries that a view would outlive.
  // The numeric cases sit outside their types: 70000 is above the u16 limit of 65535, and -1 does
  // not fit an unsigned field. GainDb does not stand in for gainDb, so key case matters.
  const std::pair<std::string, std::string> cases[] = {
      {request_json(task_json(R"(,"outputSubdir":null)")), "invalid type: null, expected a string"},
      {request_json(task_json("", "\"3\"")), "invalid type: string \"3\", expected f32"},
      {request_json(
           R"({"fileId":"f","sourcePath":"/a","outputDir":"/o","outputFilename":"a","format":{"format":"wav"},"GainDb":1})"),
       "missing field `gainDb`"},
      {request_json(task_json(), R"("conflictPolicy":"Rename","maxConcurrent":1)"),
       "unknown variant `Rename`, expected one of `overwrite`, `rename`, `skip`"},
      {request_json(task_json(), R"("conflictPolicy":"skip","maxConcurrent":2.5)"),
       "invalid type: floating point `2.5`, expected u64"},
      {request_json(R"(["f","/s","/o","n",{"format":"wav","channels":70000},0])"),
       "invalid value: integer `70000`, expected u16"},
      {request_json(R"(["f","/s","/o","n",{"format":"wav","sampleRate":-1},0])"),
       "invalid value: integer `-1`, expected u32"},
      {request_json(R"(["f","/s","/o","n",{"format":7},0])"), "invalid type: integer `7`, expected a string"},
      {request_json(R"(["f","/s","/o","n",{"format":"wav","bitDepth":24},0])"),
       "invalid type: integer `24`, expected a string"},
      {request_json(R"(["f","/s","/o","n",["wav"],0])"),
       "invalid length 1, expected struct ExportFormatSettings with 5 elements"},
      {request_json(R"(["f","/s"])"), "invalid length 2, expected struct ExportTask with 8 elements"},
      {R"({"tasks":[],"conflictPolicy":"skip"})", "missing field `maxConcurrent`"},
  };
  for (const auto& [text, message] : cases) {
    auto r = decode(text);
    // Stops the test here, because the error is there to read only when decoding failed.
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message, message) << text;
  }
  // A repeated key survives only in the text form of a request.
  auto twice = support::read_from_text<ExportStartRequest>(request_json(task_json(R"(,"fileId":"x")")));
  ASSERT_FALSE(twice);
  // Only the start of the message is compared, so text after the field name does not matter. The
  // task holds fileId twice, first as f1 and then as x.
  EXPECT_EQ(twice.error().message.rfind("duplicate field `fileId`", 0), 0u) << twice.error().message;
}

}  // namespace
}  // namespace tarn2::exporting
