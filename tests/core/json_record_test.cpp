/*
 * Tests pel::json_record, where a field table pairs each key with a member or setter, a kind and a
 * presence. read turns one JSON object into a record, read_list turns an array of objects into
 * records, and read_members maps any object's keys to json values. Sample holds one field of each
 * kind, and only bytes is required. The tests check which JSON kinds each field accepts and that a
 * repeated known key fails. Unknown keys are skipped, and malformed or truncated text is rejected.
 */
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pel/core/json_record.hpp>
#include <string>
#include <vector>

namespace {

namespace jr = pel::json_record;
using nlohmann::json;

// One field of every kind; only "bytes" is required.
struct Sample {
    // These initial values are the starting record, and a field absent from the text keeps its
    // value.
    double number = 1.5;
    std::int64_t integer = 7;
    bool flag = false;
    std::string name = "start";
    std::filesystem::path where = "/start";
    std::string word = "none";
    std::vector<double> list{9.0};
    std::vector<std::uint8_t> bytes{42};

    bool operator==(const Sample&) const = default;
};

// A setter field: returning false makes the whole read fail, so word accepts only these two
// strings.
bool read_word(Sample& s, std::string&& w) {
    if (w != "yes" && w != "no") return false;
    s.word = std::move(w);
    return true;
}

// Binds keys to members or to read_word, with a kind for each; bytes is the one field marked
// Required.
constexpr auto sample_fields = jr::table(
    jr::number<&Sample::number>("number"), jr::integer<&Sample::integer>("integer"),
    jr::boolean<&Sample::flag>("flag"), jr::text<&Sample::name>("name"),
    jr::text<&Sample::where>("where"), jr::text<&read_word>("word"),
    jr::numbers<&Sample::list>("list"), jr::bytes<&Sample::bytes>("bytes", jr::Presence::Required));

// Reads onto a default-constructed Sample.
std::optional<Sample> read(std::string_view text) {
    return jr::read(text, sample_fields);
}

TEST(JsonRecord, EveryKindLandsInItsMemberAndAbsentFieldsKeepTheirStart) {
    const auto s = read(R"({"number":-2.25,"integer":-9223372036854775808,"flag":true,)"
                        R"("name":"caf\u00e9","where":"/a b","word":"yes","list":[1,-2,3.5],)"
                        R"("bytes":[0,255,7]})");
    ASSERT_TRUE(s);
    EXPECT_EQ(
        *s,
        (Sample{-2.25, INT64_MIN, true, "caf\xC3\xA9", "/a b", "yes", {1, -2, 3.5}, {0, 255, 7}}));

    Sample start;
    start.number = 3;
    start.name = "kept";
    // The third argument is the starting record: number and name keep 3 and "kept", and only bytes
    // is replaced, by an empty vector.
    const auto partial = jr::read(R"({"bytes":[]})", sample_fields, start);
    ASSERT_TRUE(partial);
    start.bytes.clear();
    EXPECT_EQ(*partial, start);
}

// Each field against one value of every JSON kind: readable exactly when the kind fits.
TEST(JsonRecord, EachFieldTakesOnlyItsKinds) {
    // Some kinds differ: number takes 1e2 and -0, integer takes -0 but not 1.5 or 1e2, and bytes
    // rejects [-1]. null fits no field.
    const std::vector<std::string> values = {"null", "true",   "0",        "1",
                                             "-1",   "1.5",    "1e2",      "-0",
                                             "256",  R"("s")", R"("yes")", "[]",
                                             "[1]",  "[-1]",   "[1.5]",    R"(["s"])",
                                             "[[]]", "[null]", "{}",       R"({"bytes":[1]})"};
    struct Field {
        const char* key;
        std::vector<std::string> accepted;
    };
    const Field fields[] = {
        {"number", {"0", "1", "-1", "1.5", "1e2", "-0", "256"}},
        {"integer", {"0", "1", "-1", "-0", "256"}},
        {"flag", {"true"}},
        {"name", {R"("s")", R"("yes")"}},
        {"where", {R"("s")", R"("yes")"}},
        {"word", {R"("yes")"}},
        {"list", {"[]", "[1]", "[-1]", "[1.5]"}},
        {"bytes", {"[]", "[1]"}},
    };
    for (const auto& f : fields) {
        for (const auto& v : values) {
            const bool accepted =
                std::find(f.accepted.begin(), f.accepted.end(), v) != f.accepted.end();
            const std::string key = f.key;
            // Except for bytes itself, each text appends "bytes":[] so the required field is
            // present and only the tested field varies.
            const std::string text = key == "bytes" ? "{\"bytes\":" + v + "}"
                                                    : "{\"" + key + "\":" + v + ",\"bytes\":[]}";
            EXPECT_EQ(read(text).has_value(), accepted) << text;
        }
    }
}

TEST(JsonRecord, AFieldGivenTwiceIsUnreadableWhateverTheValues) {
    for (const auto& f : sample_fields.fields) {
        const std::string key(f.key);
        // Picks a value each kind accepts: "yes" also suits word, and "1" serves both number and
        // integer.
        const std::string value = f.kind == jr::Kind::Text      ? R"("yes")"
                                  : f.kind == jr::Kind::Boolean ? "true"
                                  : f.kind == jr::Kind::Numbers || f.kind == jr::Kind::Bytes ? "[]"
                                                                                             : "1";
        const std::string once = "{\"" + key + "\":" + value + ",\"bytes\":[]}";
        // The "x":0 between the copies shows that repeats need not be adjacent.
        const std::string twice = "{\"" + key + "\":" + value + ",\"x\":0,\"" + key +
                                  "\":" + value + (key == "bytes" ? "}" : ",\"bytes\":[]}");
        // For bytes, once already names the key twice, so only the failing case applies.
        if (key != "bytes") EXPECT_TRUE(read(once)) << once;
        EXPECT_FALSE(read(twice)) << twice;
    }
}

// Unknown keys may repeat and hold any JSON, including 2^64 and objects that reuse field names.
// Matching is exact, so "Number" and "bytes " with a space are unknown.
TEST(JsonRecord, UnknownKeysAreSkippedWithWhateverTheyHold) {
    const char* cases[] = {
        R"({"u":null,"bytes":[1]})",
        R"({"u":true,"u":false,"bytes":[1]})",
        R"({"u":-1,"v":18446744073709551616,"w":1.5e300,"bytes":[1]})",
        R"({"u":"number","bytes":[1]})",
        // Field names inside a skipped value are not fields, and may repeat.
        R"({"u":{"bytes":"no","bytes":null,"number":{}},"bytes":[1]})",
        R"({"u":[[],[[{"flag":1}]],{"a":[{}]}],"bytes":[1]})",
        R"({"bytes":[1],"u":{"a":{"b":{"c":[1,2,{"d":null}]}}}})",
        R"({"":0,"Number":"x","bytes ":{},"bytes":[1]})",
    };
    Sample expected;
    expected.bytes = {1};
    for (const char* text : cases) {
        const auto s = read(text);
        ASSERT_TRUE(s) << text;
        EXPECT_EQ(*s, expected) << text;
    }
}

// A -0 byte is refused even though integer accepts -0, and a string byte that is not valid UTF-8
// fails the read.
TEST(JsonRecord, UnreadableTexts) {
    const char* cases[] = {
        // shape
        "",
        " ",
        "null",
        "1",
        R"("x")",
        "[]",
        R"([{"bytes":[]}])",
        R"({"bytes":[]}{})",
        R"({"bytes":[]} x)",
        R"({"bytes":[]},)",
        // required field missing
        "{}",
        R"({"number":1})",
        // numbers out of range
        R"({"integer":9223372036854775808,"bytes":[]})",
        R"({"integer":-9223372036854775809,"bytes":[]})",
        R"({"number":1e400,"bytes":[]})",
        R"({"bytes":[256]})",
        R"({"bytes":[18446744073709551616]})",
        R"({"bytes":[1,-0]})",
        R"({"list":[1e999],"bytes":[]})",
        // not JSON
        R"({"bytes":[],})",
        R"({"bytes":[01]})",
        R"({'bytes':[]})",
        R"({"bytes":[NaN]})",
        "{\"name\":\"\xFF\",\"bytes\":[]}",
    };
    for (const char* text : cases)
        EXPECT_FALSE(read(text)) << text;
}

// Each proper prefix, the empty one included, must fail, which covers cuts inside keys, strings,
// numbers and skipped nested values.
TEST(JsonRecord, EveryTruncationOfAReadableTextIsUnreadable) {
    const std::string text = R"({"number":1.5,"u":{"a":[1,{"b":"c"}]},"name":"n","list":[1,2],)"
                             R"("bytes":[1,2,3]})";
    ASSERT_TRUE(read(text));
    for (std::size_t n = 0; n < text.size(); ++n)
        EXPECT_FALSE(read(text.substr(0, n))) << text.substr(0, n);
}

TEST(JsonRecordList, ReadsEachElementAsARecord) {
    struct Case {
        const char* name;
        const char* text;
        // One bad element makes the whole list unreadable rather than being dropped.
        std::optional<std::size_t> count; // nothing: unreadable
    };
    const Case cases[] = {
        {"empty", " [ ] ", 0},
        {"the same fields in every element",
         R"([{"bytes":[1],"number":1},{"number":2,"bytes":[2]},{"bytes":[3],"u":[{}]}])", 3},
        {"required field missing in one element", R"([{"bytes":[1]},{"number":2}])", {}},
        {"field twice in one element", R"([{"bytes":[1]},{"bytes":[2],"bytes":[2]}])", {}},
        {"scalar element", R"([{"bytes":[1]},1])", {}},
        {"null element", R"([null])", {}},
        {"nested list", R"([[{"bytes":[1]}]])", {}},
        {"object instead of list", R"({"bytes":[1]})", {}},
        {"truncated", R"([{"bytes":[1]})", {}},
    };
    for (const auto& c : cases) {
        const auto list = jr::read_list(c.text, sample_fields);
        ASSERT_EQ(list.has_value(), c.count.has_value()) << c.name;
        if (list) EXPECT_EQ(list->size(), *c.count) << c.name;
    }
    // Elements are independent: each starts from the Sample defaults, so the third equals a
    // default with bytes {3}.
    const auto list = jr::read_list(cases[1].text, sample_fields);
    ASSERT_TRUE(list);
    EXPECT_EQ((*list)[0].bytes, std::vector<std::uint8_t>{1});
    EXPECT_EQ((*list)[1].number, 2.0);
    EXPECT_EQ((*list)[2], (Sample{.bytes = {3}}));
}

// read_members turns an array into binary only when every element is an integer in 0..255. The
// empty, mixed (300), negative, nested and object-holding arrays stay JSON. A repeated key keeps
// its last value, both at the top (d) and nested (x).
TEST(JsonRecordMembers, KeepsEveryMemberWholeWithTheLastOfADuplicate) {
    const auto m =
        jr::read_members(R"({"b":[1,2,255],"a":{"x":[1,"s"],"x":2},"e":[],"mixed":[1,300,2],)"
                         R"("neg":[1,-1],"nested":[[1,2]],"obj":[1,{"k":[3]}],"d":1,"d":"last",)"
                         R"("scalars":[null,true,1.5,"t"]})");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->size(), 9u);
    EXPECT_TRUE(m->at("b").is_binary());
    EXPECT_EQ(m->at("b").get_binary(), (std::vector<std::uint8_t>{1, 2, 255}));
    // Everything else reads as the document itself.
    const json expected = json::parse(R"({"a":{"x":2},"e":[],"mixed":[1,300,2],"neg":[1,-1],)"
                                      R"("nested":[[1,2]],"obj":[1,{"k":[3]}],"d":"last",)"
                                      R"("scalars":[null,true,1.5,"t"]})");
    for (const auto& [key, value] : expected.items()) {
        EXPECT_FALSE(m->at(key).is_binary()) << key;
        EXPECT_EQ(m->at(key), value) << key;
    }
}

TEST(JsonRecordMembers, OnlyOneObjectIsReadable) {
    // Only a single object reads; an empty one gives zero members, and a key that is not valid
    // UTF-8 fails.
    EXPECT_EQ(jr::read_members(" {} ")->size(), 0u);
    for (const char* text : {"", "[]", "[1,2]", "null", "1", R"("s")", "{}{}", R"({"a":1)",
                             R"({"a":[1,2})", R"({"a":[1,2]]})", "{\"\xFF\":1}"})
        EXPECT_FALSE(jr::read_members(text)) << text;
}

} // namespace
