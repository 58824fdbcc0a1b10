// The JSON forms of the filter records: what is read, what is refused with
// which text, and the exact compact answers.
#include "evaluator/filter_records.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "evaluator/file_list_filter.h"
#include "support/json_object_text.h"

namespace {

using namespace audio_core::evaluator;

// Feeds JSON to the readers of files, conditions, values and presets and compares records, error
// texts and written answers. The doc builders splice fragments into a fixed frame, so a case
// spells out just the part it is about. value_error and text_error then read by two routes, a
// parsed tree and the raw text, and differ in whether an error carries a position. The long-list
// tests read an array in strides through callbacks that may run on several threads, and the last
// two tests pin the written form.
const std::string kFlags =
    R"("hasLoop":false,"hasClip":true,"hasDistortion":false,"hasNonZeroCross":false,"hasSilence":false,)"
    R"("hasChannelMismatch":false)";

// The frame holds the required keys and ends without a comma, so extra has to bring its own
// leading one, as in `,"gain":null`.
std::string file_doc(const std::string& extra) {
  return R"({"name":"a.wav","size":12,"lastModified":5,)" + kFlags + extra + "}";
}

// Parses into a tree first and reads the record from that, so the message has no line or column.
// The "syntax: " prefix keeps a malformed test document from passing for a refused record.
template <class T>
std::string value_error(const std::string& doc) {
  auto v = support::parse_json_text(doc);
  if (!v) return "syntax: " + v.error().to_string();
  auto r = support::read_from_value<T>(*v);
  return r ? std::string("ok") : r.error().to_string();
}

// Reads straight from the text, so the message ends in a position: for `{"name":"a","size":12.5}`
// it is column 23, the last character of the number.
template <class T>
std::string text_error(const std::string& doc) {
  auto r = support::read_from_text<T>(doc);
  return r ? std::string("ok") : r.error().to_string();
}

// Two kinds of optional key are told apart here: gain falls back to 0 when left out, while the
// others stay without a value.
TEST(FilterRecords, FileWithOnlyRequiredKeysGetsDefaults) {
  auto r = support::read_from_text<FileEvalData>(file_doc(""));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->name, "a.wav");
  EXPECT_EQ(r->size, 12u);
  EXPECT_EQ(r->last_modified, 5);
  EXPECT_TRUE(r->has_clip);
  EXPECT_EQ(r->gain, 0.0);
  // Tests whether the optionals hold anything, not what they hold, so one that came back as zero
  // instead of unset would fail.
  EXPECT_FALSE(r->duration || r->sample_rate || r->bit_depth || r->bit_rate || r->channels || r->file_type ||
               r->encoding || r->lufs || r->true_peak || r->sample_peak);

  // Shows what the reader tolerates: an integer where a double is wanted, an explicit null for an
  // optional key, and an unknown key with a nested value, which has to be skipped whole.
  auto full = support::read_from_text<FileEvalData>(
      file_doc(R"(,"duration":1.5,"sampleRate":44100,"bitDepth":24,"bitRate":320,"channels":2,"fileType":"wav",)"
               R"("encoding":"pcm","lufs":-16,"truePeak":-1.5,"samplePeak":null,"gain":-3,"unknownKey":[1,{}])"));
  ASSERT_TRUE(full) << full.error().to_string();
  EXPECT_EQ(full->sample_rate, 44100u);
  EXPECT_EQ(full->bit_depth, 24);
  EXPECT_EQ(full->lufs, -16.0);
  // A null reads the same as a missing key here, unlike for gain, where null is refused.
  EXPECT_FALSE(full->sample_peak);
  EXPECT_EQ(full->gain, -3.0);
}

// The wording is compared in full, so a change to a message is a change to the contract. Some
// documents lack required keys as well; their bad value is met first, and that is the error
// reported.
TEST(FilterRecords, FileErrorTexts) {
  struct Case {
    const char* name;
    std::string doc;
    const char* error;
  };
  const Case cases[] = {
      {"gain null", file_doc(R"(,"gain":null)"), "invalid type: null, expected f64"},
      {"size with fraction", R"({"name":"a","size":12.5})", "invalid type: floating point `12.5`, expected u64"},
      {"size negative", R"({"name":"a","size":-1})", "invalid value: integer `-1`, expected u64"},
      {"sampleRate written as float", file_doc(R"(,"sampleRate":44100.0)"),
       "invalid type: floating point `44100.0`, expected u32"},
      {"bitDepth over 16 bits", file_doc(R"(,"bitDepth":70000)"), "invalid value: integer `70000`, expected u16"},
      {"lastModified missing", R"({"name":"a","size":1})", "missing field `lastModified`"},
      {"name as number", R"({"name":5})", "invalid type: integer `5`, expected a string"},
      {"record as string", R"("a.wav")", "invalid type: string \"a.wav\", expected struct FileEvalData"},
  };
  // Goes through the tree, so the expected texts need no position.
  for (const auto& c : cases) {
    EXPECT_EQ(value_error<FileEvalData>(c.doc), c.error) << c.name;
  }
  EXPECT_EQ(value_error<FileEvalData>(R"({"name":"a","size":1,"lastModified":1,"hasLoop":"yes"})"),
            "invalid type: string \"yes\", expected a boolean");
  // From text the same errors carry their position.
  EXPECT_EQ(text_error<FileEvalData>(R"({"name":"a","size":12.5})"),
            "invalid type: floating point `12.5`, expected u64 at line 1 column 23");
  // The first 33 characters end in the space after "f64", which proves that a position follows.
  // Its column is left out because it would move with the length of kFlags.
  EXPECT_EQ(text_error<FileEvalData>(file_doc(R"(,"gain":null)")).substr(0, 33), "invalid type: null, expected f64 ");
}

// The operator is put in quotes here, but the value goes in as raw JSON, so a case can pass any
// shape, even a wrong one. Like in file_doc, extra starts with a comma.
std::string condition_doc(const std::string& op, const std::string& value, const std::string& extra = "") {
  return R"({"id":"c1","field":"lufs","operator":")" + op + R"(","value":)" + value + extra + "}";
}

// The conditions are inserted as they stand between the brackets: one document, several joined by
// commas, or something that is no condition at all, such as 1.
std::string preset_doc(const std::string& conditions, const std::string& extra = "") {
  return R"({"id":"p","name":"P","conditions":[)" + conditions + "]" + extra + "}";
}

// Reads a preset with the required keys alone and then one with the optional keys set, so that a
// default cannot be mistaken for a value that was read.
TEST(FilterRecords, PresetAndConditionDefaults) {
  auto p = support::read_from_text<FilterPreset>(preset_doc(""));
  ASSERT_TRUE(p) << p.error().to_string();
  EXPECT_TRUE(p->conditions.empty());
  EXPECT_EQ(p->display_type, DisplayType::HighlightOnly);
  EXPECT_EQ(p->match_mode, MatchMode::All);
  EXPECT_FALSE(p->row_highlight_style);
  EXPECT_EQ(p->created_at, 0);

  // The range bounds mix an integer and a fraction, and both must arrive as doubles. createdAt is
  // negative, which the signed type allows.
  auto q = support::read_from_text<FilterPreset>(
      preset_doc(condition_doc("between", R"({"type":"numberRange","min":-20,"max":-10.5})",
                               R"(,"highlightTarget":"cell","highlightStyle":{})"),
                 R"(,"displayType":"showMatched","matchMode":"any","rowHighlightStyle":null,)"
                 R"("isFavorite":true,"createdAt":-5,"updatedAt":1700000000000)"));
  ASSERT_TRUE(q) << q.error().to_string();
  EXPECT_EQ(q->display_type, DisplayType::ShowMatched);
  EXPECT_EQ(q->match_mode, MatchMode::Any);
  // A null style means no style, whereas the `{}` in the condition below counts as a style that is
  // present.
  EXPECT_FALSE(q->row_highlight_style);
  EXPECT_EQ(q->updated_at, 1700000000000);
  ASSERT_EQ(q->conditions.size(), 1u);
  const auto& c = q->conditions[0];
  EXPECT_EQ(c.op, FilterOperator::Between);
  EXPECT_EQ(c.highlight_target, HighlightTarget::Cell);
  ASSERT_TRUE(c.highlight_style);  // {} is a style with both colours none
  EXPECT_EQ(*c.highlight_style, HighlightStyle{});
  // get_if gives null for any other alternative, so the assertion after it guards the two reads
  // through the pointer.
  const auto* range = std::get_if<FilterValue::NumberRange>(&c.value.v);
  ASSERT_NE(range, nullptr);
  EXPECT_EQ(range->min, -20.0);
  EXPECT_EQ(range->max, -10.5);

  // A field that is none of the file's keys is read (it will never match).
  auto odd = support::read_from_text<FilterCondition>(
      R"({"id":"x","field":"LUFS","operator":"equal","value":{"type":"number","value":1}})");
  // Reading does not check the field name; the evaluator is where an unknown one leads to no
  // match.
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->field, "LUFS");
  EXPECT_FALSE(odd->highlight);
  EXPECT_EQ(odd->highlight_target, HighlightTarget::Row);
  EXPECT_FALSE(odd->highlight_style);
}

// The numbers are the positions in the variant, the same order that the evaluator's tests rely on.
TEST(FilterRecords, EveryValueKindIsRead) {
  // Besides objects, a value may be written as an array of tag and payload, so
  // `["relativeDays",7]` has the same index as the object form.
  const std::pair<const char*, size_t> cases[] = {
      {R"({"type":"number","value":5,"extra":1})", 0},
      {R"({"value":"kick","type":"string"})", 1},  // "type" may come after the payload
      {R"({"type":"boolean","value":true})", 2},
      {R"({"type":"numberList","value":[1,2.5]})", 3},
      {R"({"type":"stringList","value":[]})", 4},
      {R"({"type":"numberRange","min":1,"max":2})", 5},
      {R"({"type":"date","value":-1700000000000})", 6},
      {R"({"type":"dateRange","min":0,"max":1})", 7},
      {R"({"type":"relativeDays","value":-3})", 8},
      {R"(["relativeDays",7])", 8},
  };
  // Each document is read by both routes, since a tag that follows its payload has to be handled
  // by the text reader as well as by the tree.
  for (const auto& [doc, index] : cases) {
    auto v = support::read_from_text<FilterValue>(doc);
    ASSERT_TRUE(v) << doc << ": " << v.error().to_string();
    EXPECT_EQ(v->v.index(), index) << doc;
    auto from_value = value_error<FilterValue>(doc);
    EXPECT_EQ(from_value, "ok") << doc;
  }
  // The index alone would not show a lost payload, so two kinds are checked for their content; 5
  // has to become 5.0, and the extra key must do no harm.
  auto n = support::read_from_text<FilterValue>(R"({"type":"number","value":5,"extra":1})");
  EXPECT_EQ(std::get<FilterValue::Number>(n->v).value, 5.0);
  // Relative days are signed, and a negative count must survive the reading.
  auto d = support::read_from_text<FilterValue>(R"({"type":"relativeDays","value":-3})");
  EXPECT_EQ(std::get<FilterValue::RelativeDays>(d->v).value, -3);
}

// Covers the order of checks too: the tag is settled first, so a missing or unknown type is
// reported whatever the payload holds.
TEST(FilterRecords, ValueAndEnumErrorTexts) {
  // Number forms matter: 1e3 is a whole number but written as a float, so a date refuses it and
  // prints it as 1000.0. 9223372036854775808 is one more than a signed 64-bit integer can hold. In
  // `["number"]` the tag is already used up, which is why the length is given as 0.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"value":5})", "missing field `type`"},
      {R"({"type":"Number","value":5})",
       "unknown variant `Number`, expected one of `number`, `string`, `boolean`, `numberList`, `stringList`, "
       "`numberRange`, `date`, `dateRange`, `relativeDays`"},
      {R"({"type":"number"})", "missing field `value`"},
      {R"({"type":"number","value":"5"})", "invalid type: string \"5\", expected f64"},
      {R"({"type":"numberRange","min":1})", "missing field `max`"},
      {R"({"type":"date","value":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"type":"date","value":1e3})", "invalid type: floating point `1000.0`, expected i64"},
      {R"({"type":"dateRange","min":0,"max":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"type":"stringList","value":"a"})", "invalid type: string \"a\", expected a sequence"},
      {R"({"type":"numberList","value":[1,"2"]})", "invalid type: string \"2\", expected f64"},
      {R"({"type":"boolean","value":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"type":5,"value":1})", "invalid type: integer `5`, expected variant identifier"},
      {R"("number")", "invalid type: string \"number\", expected internally tagged enum FilterValue"},
      {R"(null)", "invalid type: null, expected internally tagged enum FilterValue"},
      {R"([])", "missing field `type`"},
      {R"(["number"])", "invalid length 0, expected struct variant FilterValue::Number with 1 element"},
  };
  for (const auto& [doc, error] : cases) EXPECT_EQ(value_error<FilterValue>(doc), error) << doc;
  // From text the error is placed after the whole value.
  EXPECT_EQ(text_error<FilterValue>(R"({"value":5})"), "missing field `type` at line 1 column 11");

  // Names of operators, modes and targets are case-sensitive, so "Equal" and "ALL" are unknown.
  // Errors deep inside a condition come out unchanged, with no hint of the preset around them.
  const std::pair<std::string, const char*> records[] = {
      {preset_doc(condition_doc("Equal", R"({"type":"number","value":1})")),
       "unknown variant `Equal`, expected one of `equal`, `notEqual`, `lessThan`, `greaterThan`, `lessOrEqual`, "
       "`greaterOrEqual`, `between`, `contains`, `startsWith`, `endsWith`, `matches`, `in`, `notIn`"},
      {preset_doc("", R"(,"matchMode":"ALL")"), "unknown variant `ALL`, expected `all` or `any`"},
      {preset_doc("", R"(,"displayType":"rows")"), "unknown variant `rows`, expected `highlightOnly` or `showMatched`"},
      {preset_doc(condition_doc("equal", R"({"type":"number","value":1})", R"(,"highlightTarget":"column")")),
       "unknown variant `column`, expected `row` or `cell`"},
      {preset_doc("", R"(,"matchMode":1)"), "invalid type: integer `1`, expected a string"},
      {R"({"id":"p","name":"P"})", "missing field `conditions`"},
      {preset_doc("", R"(,"createdAt":1.0)"), "invalid type: floating point `1.0`, expected i64"},
      {preset_doc("", R"(,"rowHighlightStyle":{"textColor":3})"), "invalid type: integer `3`, expected a string"},
      {preset_doc("", R"(,"rowHighlightStyle":"red")"), "invalid type: string \"red\", expected struct HighlightStyle"},
      {preset_doc("1"), "invalid type: integer `1`, expected struct FilterCondition"},
      {R"({"id":"p","name":"P","conditions":{}})", "invalid type: map, expected a sequence"},
      {preset_doc(R"({"id":"c","field":"lufs","operator":"equal"})"), "missing field `value`"},
  };
  // FilterPreset is the outer type for all rows, which also tests that nested readers pass their
  // errors up.
  for (const auto& [doc, error] : records) EXPECT_EQ(value_error<FilterPreset>(doc), error) << doc;
}

// An entry is an array of exactly two elements, id and file, rather than an object.
TEST(FilterRecords, FileEntriesArePairs) {
  const std::string file = file_doc("");
  auto ok = support::read_from_text<std::vector<FileEntry>>("[[\"id1\"," + file + "]]");
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ((*ok)[0].id, "id1");
  EXPECT_EQ((*ok)[0].data.name, "a.wav");

  // Covers an entry that is too short, one that is too long, a wrong id, a file without its pair,
  // and a fault inside the file, which is reported in the file's own words.
  const std::pair<std::string, const char*> cases[] = {
      {"[" + file + "]", "invalid type: map, expected a tuple of size 2"},
      {R"([["id1"]])", "invalid length 1, expected a tuple of size 2"},
      {"[[1," + file + "]]", "invalid type: integer `1`, expected a string"},
      {"[[\"a\"," + file + ",3]]", "invalid length 3, expected fewer elements in array"},
      {"[[\"a\",{\"name\":\"x\"}]]", "missing field `size`"},
  };
  for (const auto& [doc, error] : cases) EXPECT_EQ(value_error<std::vector<FileEntry>>(doc), error) << doc;
  // Column 8 is the bracket that closes the inner array, where the missing second element is
  // noticed.
  EXPECT_EQ(text_error<std::vector<FileEntry>>(R"([["id1"]])"),
            "invalid length 1, expected a tuple of size 2 at line 1 column 8");
  // The two routes word this differently: the tree knows there are 3 elements, while the text
  // reader just finds more text where the pair should end.
  EXPECT_EQ(text_error<std::vector<FileEntry>>("[[\"a\"," + file + ",3]]").substr(0, 19), "trailing characters");
}

// A long list inside a command's arguments is read a stride at a time on several
// cores; the files and the reason for refusing them are those of reading in order.
TEST(FilterRecords, LongFileListsReadOnSeveralCoresAsInOrder) {
  constexpr size_t kFiles = 6000;  // enough strides for several cores
  // Builds the list and puts the given text in place of the entry at each index in faults. The
  // line break before every seventh entry means that the starts of strides cannot be found by
  // assuming a uniform separator.
  auto list = [&](const std::map<size_t, std::string>& faults) {
    std::string text = "[";
    for (size_t i = 0; i < kFiles; ++i) {
      if (i > 0) text += i % 7 == 0 ? " ,\n " : ",";
      const auto fault = faults.find(i);
      // Loudness cycles from -0.5 to -39.5, so neighbouring files differ and swapped entries would
      // show.
      text += fault != faults.end()
                  ? fault->second
                  : "[\"f" + std::to_string(i) + "\"," + file_doc(",\"lufs\":-" + std::to_string(i % 40) + ".5") + "]";
    }
    return text + "]";
  };
  // Read whole, and a stride at a time as the filter reads it: the same files
  // and the same fault either way.
  auto read_as_argument = [&](const std::string& files) -> support::Result<std::vector<FileEntry>> {
    // The list is placed inside an object because that check is what records where each value lies
    // and how it is laid out.
    auto doc = support::JsonObjectText::check(R"({"files":)" + files + "}");
    if (!doc) return support::fail(doc.error());
    // Entries are counted before any of them is read as a file, so a faulty one counts too.
    EXPECT_EQ(doc->find("files")->layout.count, kFiles);
    auto rd = doc->reader_at(*doc->find("files"));
    std::vector<FileEntry> out;
    const auto whole = support::Codec<std::vector<FileEntry>>::read_text(rd, out);
    if (whole) {
      // Succeeds because "files" is the object's one key: after the list nothing but the closing
      // brace may remain.
      EXPECT_TRUE(rd.end_object());  // the reader stands after the list
    }

    // A new reader, as the first has already moved past the list.
    auto in_strides = doc->reader_at(*doc->find("files"));
    std::vector<std::vector<FileEntry>> strides;
    // The second callback may run on several threads at once, so writes to the strides are made
    // one at a time.
    std::mutex handed_out;
    // The first callback is told the number of strides and makes room for them; the second needs
    // that room to exist, since it stores by index.
    const auto strided = read_file_strides(
        in_strides, [&](size_t n) { strides.resize(n); },
        [&](size_t stride, std::span<FileEntry> files) {
          const std::lock_guard lock(handed_out);
          // Copies the entries out of the span, so the comparison below does not depend on how
          // long the span stays valid.
          strides[stride].assign(files.begin(), files.end());
        });
    EXPECT_EQ(static_cast<bool>(strided), static_cast<bool>(whole));
    if (!whole) {
      // The error may be asked for just when there is one; a mismatch has already been recorded
      // above.
      if (!strided) {
        EXPECT_EQ(strided.error().to_string(), whole.error().to_string());
      }
      return support::fail(whole.error());
    }
    EXPECT_TRUE(in_strides.end_object());
    std::vector<FileEntry> joined;
    // Strides may finish in any order, and joining them by index restores the order of the text.
    for (const auto& stride : strides) joined.insert(joined.end(), stride.begin(), stride.end());
    // Comparing the written JSON covers all written fields and the order of entries in one check.
    EXPECT_EQ(support::write_compact(joined), support::write_compact(out));
    return out;
  };

  const std::string good = list({});
  auto parallel = read_as_argument(good);
  // The plain reader serves as the reference for both other ways of reading.
  auto in_order = support::read_from_text<std::vector<FileEntry>>(good);
  ASSERT_TRUE(parallel) << parallel.error().to_string();
  ASSERT_TRUE(in_order);
  ASSERT_EQ(parallel->size(), kFiles);
  EXPECT_EQ(support::write_compact(*parallel), support::write_compact(*in_order));

  // Faults in two strides: the earlier one in the text is reported.
  const std::map<size_t, std::string> faults = {{300, R"(["a",{"name":"x"}])"}, {5000, R"([1])"}};
  // Entry 5000 may well be reached first on another core, but the error has to be the one from
  // entry 300, as when reading in order.
  auto refused = read_as_argument(list(faults));
  ASSERT_FALSE(refused);
  // Compares the message alone, without its position.
  EXPECT_EQ(refused.error().message, "missing field `size`");
  // With the late fault by itself the other message appears, which shows that it is noticed and
  // merely gave way to the earlier one before.
  refused = read_as_argument(list({{5000, R"([1])"}}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "invalid type: integer `1`, expected a string");
}

// Whether a long list is read on several cores follows what its text can hold,
// not the size of an entry in memory: lists of the shortest entries there can be
// (far shorter than an entry in memory) are read in strides, and a list of
// elements too short to be files is read in order and refused at its first.
TEST(FilterRecords, LongListsOfShortEntriesAreReadInStrides) {
  // The flags are all true because that is one letter shorter than false.
  const std::string smallest =
      R"(["",{"name":"","size":0,"lastModified":0,"hasLoop":true,"hasClip":true,"hasDistortion":true,)"
      R"("hasNonZeroCross":true,"hasSilence":true,"hasChannelMismatch":true}])";
  // States the premise: if an entry in memory were no larger than this text, the test would prove
  // nothing about the two being confused.
  ASSERT_LT(smallest.size(), sizeof(FileEntry));
  // Gives the number of strides and "ok" or a reason. The number stays 0 when the first callback
  // is not called, and that is how reading in order is recognised.
  auto strides_read = [](const std::string& element, size_t count) -> std::pair<size_t, std::string> {
    std::string text = R"({"files":[)";
    for (size_t i = 0; i < count; ++i) text += (i > 0 ? "," : "") + element;
    text += "]}";
    auto doc = support::JsonObjectText::check(std::move(text));
    if (!doc) return {0, doc.error().to_string()};
    auto rd = doc->reader_at(*doc->find("files"));
    size_t strides = 0;
    size_t files = 0;
    std::mutex handed_out;
    auto read = read_file_strides(
        rd, [&](size_t n) { strides = n; },
        [&](size_t, std::span<FileEntry> got) {
          const std::lock_guard lock(handed_out);
          files += got.size();
        });
    if (!read) return {strides, read.error().to_string()};
    // Adding up the span sizes catches a stride that was dropped or handed out twice.
    return {strides, files == count ? "ok" : "lost files"};
  };
  // A little above the length from which lists are shared out, and tied to that constant so that
  // it follows when the limit moves.
  constexpr size_t kFiles = kParallelFilterFrom + 300;
  // Rounds up, as a last stride that is not full still counts: two full strides and one more entry
  // make three.
  const size_t kStrides = (kFiles + support::ArrayLayout::kStride - 1) / support::ArrayLayout::kStride;
  const std::string named = "[\"f1\"," + file_doc(R"(,"lufs":-14.5)") + "]";
  ASSERT_LT(named.size(), sizeof(FileEntry));
  // Tries the bare minimum and a more usual short entry; both have to be split in the same way,
  // because the length of the list is the same.
  for (const auto& element : {smallest, named}) {
    EXPECT_EQ(strides_read(element, kFiles), std::make_pair(kStrides, std::string("ok"))) << element;
  }
  // Elements too short to be files: read in order, refused at the first.
  for (const std::string element : {"0", "[\"\",{}]"}) {
    const auto [strides, result] = strides_read(element, kFiles);
    EXPECT_EQ(strides, 0u) << element;
    // Just the refusal is checked here, as the two elements fail for different reasons.
    EXPECT_NE(result, "ok") << element;
  }
}

TEST(FilterRecords, ConditionResultsWriteOnlyWhatTheyCarry) {
  FilterResult r;
  r.matched = false;
  // A later emplace_back may move the elements, so each of these references is used up before the
  // next one is added.
  auto& unmatched = r.condition_results.emplace_back();
  unmatched.condition_id = "c1";
  unmatched.field = "lufs";
  auto& plain = r.condition_results.emplace_back();
  plain.condition_id = "c2";
  plain.field = "name";
  plain.matched = true;
  plain.highlight_target = HighlightTarget::Row;
  auto& styled = r.condition_results.emplace_back();
  // A letter outside ASCII must be written as it is, not as an escape.
  styled.condition_id = "c3\u00e9";
  styled.field = "x";
  styled.matched = true;
  styled.highlight_target = HighlightTarget::Cell;
  // With one colour set, the other key is left out rather than written as null.
  styled.highlight_style = HighlightStyle{std::nullopt, "#fff"};
  // Copies an element of the same vector, which the standard containers allow, and then changes
  // just the style.
  auto& empty_style = r.condition_results.emplace_back(styled);
  // A style without colours is still a style: it is written as `{}`, while the condition with no
  // style has no such key.
  empty_style.highlight_style = HighlightStyle{};
  EXPECT_EQ(support::write_compact(r),
            R"({"matched":false,"conditionResults":[)"
            R"({"conditionId":"c1","field":"lufs","matched":false},)"
            R"({"conditionId":"c2","field":"name","matched":true,"highlightTarget":"row"},)"
            "{\"conditionId\":\"c3\u00e9\",\"field\":\"x\",\"matched\":true,\"highlightTarget\":\"cell\","
            R"("highlightStyle":{"textColor":"#fff"}},)"
            "{\"conditionId\":\"c3\u00e9\",\"field\":\"x\",\"matched\":true,\"highlightTarget\":\"cell\","
            R"("highlightStyle":{}}]})");
}

// Here unset colours are written as null, unlike in condition results, where unset keys disappear.
// The two forms must not be unified.
TEST(FilterRecords, FileFilterResultWritesNullColours) {
  FileFilterResult r;
  r.visible = false;
  EXPECT_EQ(support::write_compact(r),
            R"({"visible":false,"rowHighlightBg":null,"rowHighlightText":null,"cellHighlights":{}})");
  r.visible = true;
  r.row_highlight_bg = "#22C55E80";
  // Cells are keyed by field name, and a cell also writes both of its keys, with null for the
  // colour it lacks.
  r.cell_highlights["lufs"] = CellHighlight{"#f00", std::nullopt};
  EXPECT_EQ(support::write_compact(r), R"({"visible":true,"rowHighlightBg":"#22C55E80","rowHighlightText":null,)"
                                       R"("cellHighlights":{"lufs":{"bg":"#f00","text":null}}})");
}

}  // namespace
