/*
 * Tests parse_request, which turns one line of JSON text into an Open, Render or Quit request, or
 * into a RequestParseError whose description() text is compared exactly. Most tests build lists of
 * Case records and hand them to check_cases, which parses each line and checks either the request,
 * by equality, or the fault's description. Faults found while reading the text end with a line and
 * column, while faults in a request's members carry no position. Other tests cut valid requests at
 * every length, check that a parsed path stays intact after its input is overwritten, and run a
 * folder of JSON conformance files through the parser.
 */
#include "protocol/request.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "text/utf8.h"

namespace pdfworker {

// googletest calls these PrintTo overloads to show a failed EXPECT_EQ on requests readably, and it
// finds them by argument-dependent lookup, so they have to sit in the namespace that declares
// Open, Render and Quit.
void PrintTo(const Open& open, std::ostream* os) { *os << "Open{path=\"" << open.path << "\"}"; }
void PrintTo(const Render& render, std::ostream* os) {
  *os << "Render{page=" << render.page << ", scale=" << render.scale << "}";
}
void PrintTo(const Quit&, std::ostream* os) { *os << "Quit"; }

namespace {

// Expected scale for inputs beyond the float range; a negative overflow is written as -kInfinity.
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Expected outcome: the record, or the exact description of the fault.
using Expected = std::variant<Request, std::string>;

// One table row: what labels the failure trace, line is the exact text given to parse_request, and
// expected holds either the request it must yield or the full fault description it must produce.
struct Case {
  const char* what;
  std::string line;
  Expected expected;
};

// Runs every row in order under its own trace label. An ASSERT inside this helper returns from
// check_cases, so once a row parses into the wrong kind of outcome, the rows after it in the same
// list are not checked.
void check_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The whole line is parsed at once; the test relies on parse_request keeping no state between
    // calls.
    const ParseResult result = parse_request(c.line);
    if (const auto* want = std::get_if<Request>(&c.expected)) {
      const auto* got = std::get_if<Request>(&result);
      // When got is null the result holds a fault, so its description is printed to show why a
      // valid line was rejected.
      ASSERT_NE(got, nullptr) << "fault: " << std::get<RequestParseError>(result).description();
      EXPECT_EQ(*got, *want);
    } else {
      const auto* got = std::get_if<RequestParseError>(&result);
      // The opposite mismatch: a line meant to fail produced a request, so there is no description
      // to compare.
      ASSERT_NE(got, nullptr) << "parsed although a fault was expected";
      EXPECT_EQ(got->description(), std::get<std::string>(c.expected));
    }
  }
}

// `{"cmd":"quit","x":` + `depth` nested arrays + `}`.
std::string quit_with_nested_arrays(int depth) {
  // For depth 2 this gives {"cmd":"quit","x":[[]]}. The prefix before the first bracket is 18
  // bytes long, which fixes the columns in the recursion-limit cases.
  return R"({"cmd":"quit","x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

// `{"cmd":"quit","x":` + `depth` nested objects `{"a":...}` + `}`.
std::string quit_with_nested_objects(int depth) {
  // Each level adds the five bytes {"a": so the n-th opening brace lands at column 18 + (n-1)*5 +
  // 1. For depth 2 the result is {"cmd":"quit","x":{"a":{"a":1}}}.
  std::string line = R"({"cmd":"quit","x":)";
  for (int i = 0; i < depth; ++i) line += R"({"a":)";
  // A single 1 ends the innermost member, then one brace closes each nested object and a last
  // brace closes the request.
  line += "1" + std::string(depth, '}') + "}";
  return line;
}

// Puts the given text verbatim as the page value with a valid scale, so page is the only member
// that can fault. For example, "1.0" gives {"cmd":"render","page":1.0,"scale":1}.
std::string render_with_page(std::string_view page) {
  return R"({"cmd":"render","page":)" + std::string(page) + R"(,"scale":1})";
}

// Lines that must parse: the cmd tag may come after other members, unknown members may repeat and
// are skipped whatever they hold, names and tags are compared after unescaping, and the array form
// takes the tag followed by the members in order.
TEST(ParseRequest, AcceptsRequests) {
  // Scale is rounded once from the decimal text straight to float. For 1152921573326323713 = 2^60
  // + 2^36 + 1, float spacing at 2^60 is 2^37, so the value lies just above halfway and becomes
  // 2^60 + 2^37. Going through double would first round it to 2^60 + 2^36, an exact tie, which
  // goes to the even 2^60. Likewise, 2^128 - 2^103 is exactly halfway between FLT_MAX and 2^128
  // and rounds to infinity.
  check_cases({
      {"escaped backslashes in a path", R"({"cmd":"open","path":"C:\\docs\\a.pdf"})",
       Open{"C:\\docs\\a.pdf"}},
      {"tag after other members", R"({"path":"a.pdf","x":[1,{"y":null}],"cmd":"open"})",
       Open{"a.pdf"}},
      {"members of other variants dropped", R"({"cmd":"quit","path":"x","page":-5})", Quit{}},
      {"names and tags compared decoded", R"({"\u0063md":"\u0071uit"})", Quit{}},
      {"decoded path member name", R"({"cmd":"open","\u0070ath":"a"})", Open{"a"}},
      {"empty path", R"({"cmd":"open","path":""})", Open{""}},
      {"every simple escape", R"({"cmd":"open","path":"\"\\\/\b\f\n\r\t"})",
       Open{"\"\\/\b\f\n\r\t"}},
      {"u escapes of one to three bytes", R"({"cmd":"open","path":"\u0041\u00e9\u20AC"})",
       Open{"A\xC3\xA9\xE2\x82\xAC"}},
      {"surrogate pair", R"({"cmd":"open","path":"\ud83d\ude00"})", Open{"\xF0\x9F\x98\x80"}},
      {"escaped NUL", R"({"cmd":"open","path":"a\u0000b"})", Open{std::string("a\0b", 3)}},
      {"raw UTF-8 and DEL", "{\"cmd\":\"open\",\"path\":\"\xC3\xA9\x7F\"}", Open{"\xC3\xA9\x7F"}},
      {"long plain path", R"({"cmd":"open","path":")" + std::string(100, 'p') + "\"}",
       Open{std::string(100, 'p')}},
      {"plain run after an escape", R"({"cmd":"open","path":"\tabcdefghijklmnop"})",
       Open{"\tabcdefghijklmnop"}},
      {"render", R"({"cmd":"render","page":0,"scale":1.5})", Render{0, 1.5f}},
      {"members in any order", R"({"scale":0.5,"page":7,"cmd":"render"})", Render{7, 0.5f}},
      {"integer scale", R"({"cmd":"render","page":1,"scale":2})", Render{1, 2.0f}},
      {"negative scale", R"({"cmd":"render","page":1,"scale":-1})", Render{1, -1.0f}},
      {"largest page", R"({"cmd":"render","page":18446744073709551615,"scale":1})",
       Render{18446744073709551615u, 1.0f}},
      {"scale beyond float range", R"({"cmd":"render","page":0,"scale":1e39})",
       Render{0, kInfinity}},
      {"negative scale beyond float range", R"({"cmd":"render","page":0,"scale":-3.4028236e38})",
       Render{0, -kInfinity}},
      {"scale just above FLT_MAX rounds down", R"({"cmd":"render","page":0,"scale":3.40282356e38})",
       Render{0, FLT_MAX}},
      {"scale halfway above FLT_MAX rounds to infinity",
       R"({"cmd":"render","page":0,"scale":340282356779733661637539395458142568448})",
       Render{0, kInfinity}},
      {"integer scale rounded once, not via double",
       R"({"cmd":"render","page":0,"scale":1152921573326323713})", Render{0, 0x1.000002p60f}},
      {"integer scale tie goes to even", R"({"cmd":"render","page":0,"scale":16777219})",
       Render{0, 16777220.0f}},
      {"negative integer scale", R"({"cmd":"render","page":0,"scale":-16777217})",
       Render{0, -16777216.0f}},
      {"scale too small becomes zero", R"({"cmd":"render","page":0,"scale":1e-400})",
       Render{0, 0.0f}},
      {"exponent forms", R"({"cmd":"render","page":0,"scale":25E-1})", Render{0, 2.5f}},
      {"zero with a huge exponent", R"({"cmd":"render","page":0,"scale":0e999999})",
       Render{0, 0.0f}},
      {"white space between tokens", "\t{ \"cmd\" :\r\"render\" , \"page\" : 3 ,\"scale\":1 } ",
       Render{3, 1.0f}},
      {"other members repeated freely",
       R"({"cmd":"render","path":1,"path":[],"page":1,"scale":1,"x":1,"x":2})", Render{1, 1.0f}},
      {"array form open", R"(["open","a.pdf"])", Open{"a.pdf"}},
      {"array form render", R"(["render",2,0.5])", Render{2, 0.5f}},
      {"array form quit", R"(["quit"])", Quit{}},
      {"array form with white space", R"([ "render" , 2 , 0.5 ])", Render{2, 0.5f}},
      {"126 nested arrays inside the request", quit_with_nested_arrays(126), Quit{}},
      {"126 nested objects inside the request", quit_with_nested_objects(126), Quit{}},
      {"nesting budget given back after each array",
       R"({"cmd":"quit","a":)" + std::string(126, '[') + std::string(126, ']') + R"(,"b":)" +
           std::string(126, '[') + std::string(126, ']') + "}",
       Quit{}},
      {"nested values of every kind skipped",
       R"({"cmd":"quit","a":[{"b":[true,false,null,-1.5e-3,"\u00e9\n"]},{}],"c":{}})", Quit{}},
      {"numbers out of range only when too large", R"({"cmd":"quit","a":-1e-400,"b":0.0e99999})",
       Quit{}},
  });
}

// Parses a line, then overwrites that line with x bytes before reading the result. The path must
// still read a.pdf, so an Open must hold its own copy of the path text and not point into the
// input.
TEST(ParseRequest, OpenOwnsItsPath) {
  std::string line = R"({"cmd":"open","path":"a.pdf"})";
  ParseResult result = parse_request(line);
  line.assign(line.size(), 'x');
  ASSERT_TRUE(std::holds_alternative<Request>(result));
  EXPECT_EQ(std::get<Open>(std::get<Request>(result)).path, "a.pdf");
}

// Faults found while reading the text carry the column of the byte where they were found.
TEST(ParseRequest, ReportsFaultsOfTheTextWithTheirColumn) {
  check_cases({
      {"not JSON", "hello", "expected value at line 1 column 1"},
      {"byte-order mark", "\xEF\xBB\xBF{\"cmd\":\"quit\"}", "expected value at line 1 column 1"},
      {"empty text", "", "EOF while parsing a value at line 1 column 0"},
      {"white space only", "  ", "EOF while parsing a value at line 1 column 2"},
      {"closing bracket alone", "]", "expected value at line 1 column 1"},
      {"unknown variant", R"({"cmd":"Quit"})",
       "unknown variant `Quit`, expected one of `open`, `render`, `quit` at line 1 column 13"},
      {"unknown variant counted in bytes", "{\"cmd\":\"\xC3\xA9\"}",
       "unknown variant `\xC3\xA9`, expected one of `open`, `render`, `quit` at line 1 column 11"},
      {"unknown variant shown decoded, unescaped", R"({"cmd":"a\"b"})",
       "unknown variant `a\"b`, expected one of `open`, `render`, `quit` at line 1 column 13"},
      {"no cmd member", R"({"Cmd":"quit"})", "missing field `cmd` at line 1 column 14"},
      {"empty object", "{}", "missing field `cmd` at line 1 column 2"},
      {"no cmd, white space before the brace", R"({"a":1  })",
       "missing field `cmd` at line 1 column 9"},
      {"empty array", "[]", "missing field `cmd` at line 1 column 2"},
      {"empty array with white space", "[ ]", "missing field `cmd` at line 1 column 3"},
      {"second cmd", R"({"cmd":"quit","cmd":"quit"})", "duplicate field `cmd` at line 1 column 19"},
      {"second cmd with white space after its name", R"({"cmd":"quit","cmd"  :1})",
       "duplicate field `cmd` at line 1 column 21"},
      {"second cmd followed by the brace", R"({"cmd":"quit","cmd" })",
       "duplicate field `cmd` at line 1 column 21"},
      {"integer tag", R"({"cmd":5})",
       "invalid type: integer `5`, expected variant identifier at line 1 column 8"},
      {"float tag", R"({"cmd":-1.5})",
       "invalid type: floating point `-1.5`, expected variant identifier at line 1 column 11"},
      {"boolean tag", R"({"cmd":true})",
       "invalid type: boolean `true`, expected variant identifier at line 1 column 11"},
      {"null tag", R"({"cmd":null})",
       "invalid type: null, expected variant identifier at line 1 column 11"},
      {"array tag counts the bytes before it", R"({"cmd":[1]})",
       "invalid type: sequence, expected variant identifier at line 1 column 7"},
      {"object tag counts the bytes before it", R"({"cmd": {}})",
       "invalid type: map, expected variant identifier at line 1 column 8"},
      {"array form with an array tag", "[[]]",
       "invalid type: sequence, expected variant identifier at line 1 column 1"},
      {"tag missing after the colon", R"({"cmd":)", "EOF while parsing a value at line 1 column 7"},
      {"tag is no value", R"({"cmd":,})", "expected value at line 1 column 8"},
      {"array form without a tag", "[,]", "expected value at line 1 column 2"},
      {"bare string", R"("open")",
       "invalid type: string \"open\", expected internally tagged enum Request at line 1 "
       "column 6"},
      {"bare integer", "42",
       "invalid type: integer `42`, expected internally tagged enum Request at line 1 column 2"},
      {"bare minus zero", "-0",
       "invalid type: floating point `-0.0`, expected internally tagged enum Request at line 1 "
       "column 2"},
      {"bare true", "true",
       "invalid type: boolean `true`, expected internally tagged enum Request at line 1 column 4"},
      {"bare null", "null",
       "invalid type: null, expected internally tagged enum Request at line 1 column 4"},
      {"bare value's own syntax fault comes first", "nul",
       "EOF while parsing a value at line 1 column 3"},
      {"EOF in an object", R"({"cmd":"quit")", "EOF while parsing an object at line 1 column 13"},
      {"EOF after the opening brace", "{", "EOF while parsing an object at line 1 column 1"},
      {"EOF after a member name", R"({"cmd":"quit","a")",
       "EOF while parsing an object at line 1 column 17"},
      {"EOF after a comma in an object", R"({"cmd":"quit",)",
       "EOF while parsing a value at line 1 column 14"},
      {"EOF in an array", R"(["quit")", "EOF while parsing a list at line 1 column 7"},
      {"EOF after the opening bracket", "[", "EOF while parsing a list at line 1 column 1"},
      {"EOF after a comma in an array", R"(["quit",)",
       "EOF while parsing a value at line 1 column 8"},
      {"EOF in a nested array", R"({"cmd":"quit","a":[1)",
       "EOF while parsing a list at line 1 column 20"},
      {"EOF in a string", R"({"cmd":"open","path":"abc)",
       "EOF while parsing a string at line 1 column 25"},
      {"EOF after a backslash", R"({"cmd":"open","path":"ab\)",
       "EOF while parsing a string at line 1 column 25"},
      {"EOF in the digits of a u escape", R"({"cmd":"open","path":"\u12)",
       "EOF while parsing a string at line 1 column 26"},
      {"EOF after a leading surrogate", R"({"cmd":"open","path":"\ud83d)",
       "EOF while parsing a string at line 1 column 28"},
      {"missing colon", R"({"cmd" "quit"})", "expected `:` at line 1 column 8"},
      {"missing comma in an array", R"(["quit" 1])", "expected `,` or `]` at line 1 column 9"},
      {"missing comma in a nested array", R"({"cmd":"quit","a":[1 2]})",
       "expected `,` or `]` at line 1 column 22"},
      {"missing comma in an object", R"({"cmd":"quit" "a":1})",
       "expected `,` or `}` at line 1 column 15"},
      {"misspelt literal", R"({"cmd":"quit","a":tru})", "expected ident at line 1 column 22"},
      {"literal in upper case", R"({"cmd":"quit","a":Null})", "expected value at line 1 column 19"},
      {"literal cut short", R"({"cmd":"quit","a":fals)",
       "EOF while parsing a value at line 1 column 22"},
      {"invalid escape", R"({"cmd":"open","path":"\q"})", "invalid escape at line 1 column 24"},
      {"u escape with a non-hex digit", R"({"cmd":"open","path":"\u12G4"})",
       "invalid escape at line 1 column 28"},
      {"trailing surrogate alone", R"({"cmd":"open","path":"\udc00"})",
       "lone leading surrogate in hex escape at line 1 column 28"},
      {"leading surrogate then no escape", R"({"cmd":"open","path":"\ud83d"})",
       "unexpected end of hex escape at line 1 column 29"},
      {"leading surrogate then another escape", R"({"cmd":"open","path":"\ud83d\n"})",
       "unexpected end of hex escape at line 1 column 30"},
      {"leading surrogate then no trailing one", R"({"cmd":"open","path":"\ud83d\u0041"})",
       "lone leading surrogate in hex escape at line 1 column 34"},
      {"raw tab in a string", "{\"cmd\":\"open\",\"path\":\"a\tb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 24"},
      {"raw control byte in a member name", "{\"a\x01\":1}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
      {"leading zero", R"({"cmd":"quit","a":01})", "invalid number at line 1 column 20"},
      {"minus without digit", R"({"cmd":"quit","a":-})", "invalid number at line 1 column 20"},
      {"point without digit", R"({"cmd":"quit","a":1.})", "invalid number at line 1 column 21"},
      {"exponent without digit", R"({"cmd":"quit","a":1e+})", "invalid number at line 1 column 22"},
      {"number ends after minus", R"({"cmd":"quit","a":-)",
       "EOF while parsing a value at line 1 column 19"},
      {"number ends after point", R"({"cmd":"quit","a":1.)",
       "EOF while parsing a value at line 1 column 20"},
      {"number ends after exponent sign", R"({"cmd":"quit","a":1e-)",
       "EOF while parsing a value at line 1 column 21"},
      {"number beyond the largest double", R"({"cmd":"render","page":0,"scale":1e400})",
       "number out of range at line 1 column 38"},
      {"negative number beyond the largest double", R"({"cmd":"quit","a":-1.5E400})",
       "number out of range at line 1 column 26"},
      {"huge exponent", R"({"cmd":"quit","a":1e99999999999999999999999})",
       "number out of range at line 1 column 43"},
      {"integer of 401 digits", R"({"cmd":"quit","a":1)" + std::string(400, '0') + "}",
       "number out of range at line 1 column 419"},
      {"number out of range as the tag", R"({"cmd":2e308})",
       "number out of range at line 1 column 12"},
      {"key not a string", R"({"cmd":"quit","a":{1:2}})",
       "key must be a string at line 1 column 20"},
      {"comma where a key is due", "{,}", "key must be a string at line 1 column 2"},
      {"trailing comma in an object", R"({"cmd":"quit",})", "trailing comma at line 1 column 15"},
      {"trailing comma in a nested object", R"({"cmd":"quit","a":{"b":1,}})",
       "trailing comma at line 1 column 26"},
      {"trailing comma in an array", R"(["quit", ])", "trailing comma at line 1 column 10"},
      {"trailing characters", R"({"cmd":"quit"} x)", "trailing characters at line 1 column 16"},
      {"second request on the line", R"(["quit"]["quit"])",
       "trailing characters at line 1 column 9"},
      {"127 nested levels", quit_with_nested_arrays(127),
       "recursion limit exceeded at line 1 column 145"},
      {"127 nested objects", quit_with_nested_objects(127),
       "recursion limit exceeded at line 1 column " + std::to_string(18 + 126 * 5 + 1)},
      {"line feeds count lines", "{\n\"cmd\":5}",
       "invalid type: integer `5`, expected variant identifier at line 2 column 7"},
  });
}

// A line cut anywhere inside a request ends where more text is due: whatever the state of the
// reader at the cut (string, escape, number, literal, nesting), the fault is an end-of-text one
// counted up to the last byte.
TEST(ParseRequest, EveryCutShortRequestFaultsAtItsEnd) {
  // Valid requests covering strings with every escape kind, numbers with sign, point and exponent,
  // literals, nested values, white space and the array form, so the cuts stop inside each kind of
  // token.
  const std::string requests[] = {
      R"({"cmd":"render","page":12,"scale":-1.5e+2})",
      R"({ "x" : [ true , false , null , {"y":-0.25E-3} ] , "cmd" : "quit" })",
      R"({"cmd":"open","path":"a\\b\"\u00e9\ud83d\ude00 c"})",
      R"(["render", 0, 1e1])",
  };
  for (const std::string& request : requests) {
    // Each full request must parse first, so that any fault in a cut can only come from the text
    // ending early.
    ASSERT_TRUE(std::holds_alternative<Request>(parse_request(request))) << request;
    // Length runs from 0 up to, but not including, the full size. For example, a cut of 0 bytes
    // must give column 0, as in the empty text case.
    for (std::size_t length = 0; length < request.size(); ++length) {
      const std::string cut = request.substr(0, length);
      SCOPED_TRACE(cut);
      const ParseResult result = parse_request(cut);
      const auto* fault = std::get_if<RequestParseError>(&result);
      ASSERT_NE(fault, nullptr);
      const std::string description = fault->description();
      // rfind with position 0 matches only at the start, so this checks that the description
      // begins with the end-of-text wording.
      EXPECT_EQ(description.rfind("EOF while parsing ", 0), 0u) << description;
      // The column must equal the cut length, which means the fault is placed on the last byte
      // present.
      const std::string end = " at line 1 column " + std::to_string(length);
      EXPECT_TRUE(description.ends_with(end)) << description;
    }
  }
}

// Faults of the members are found after the closing bracket and carry no position.
TEST(ParseRequest, ReportsFaultsOfTheMembersWithoutPosition) {
  // These faults are found once the whole request has been read, so a member fault wins over
  // trailing characters. Members are checked in text order: a bad first path is reported ahead of
  // a duplicate path, and a duplicate page is reported before a later bad scale. A page below the
  // signed 64-bit range is read as floating point, not as an integer, and the array form checks
  // each element's type before counting the elements.
  check_cases({
      {"open without path", R"({"cmd":"open"})", "missing field `path`"},
      {"path in the wrong case", R"({"cmd":"open","Path":"a.pdf"})", "missing field `path`"},
      {"render without page", R"({"cmd":"render","scale":1})", "missing field `page`"},
      {"render without page and scale", R"({"cmd":"render"})", "missing field `page`"},
      {"render without scale", R"({"cmd":"render","page":1})", "missing field `scale`"},
      {"second path", R"({"cmd":"open","path":"a","path":"b"})", "duplicate field `path`"},
      {"first path checked before the duplicate", R"({"cmd":"open","path":1,"path":"b"})",
       "invalid type: integer `1`, expected a string"},
      {"second page", R"({"cmd":"render","page":1,"page":2,"scale":1})", "duplicate field `page`"},
      {"second scale", R"({"cmd":"render","page":1,"scale":1,"scale":2})",
       "duplicate field `scale`"},
      {"value of a second page not looked at", R"({"cmd":"render","page":0,"scale":1,"page":"x"})",
       "duplicate field `page`"},
      {"scale fault before a later duplicate page",
       R"({"cmd":"render","scale":"x","page":1,"page":2})",
       "invalid type: string \"x\", expected f32"},
      {"duplicate page before a later scale fault",
       R"({"cmd":"render","page":1,"page":2,"scale":null})", "duplicate field `page`"},
      {"member fault wins over trailing characters", R"({"cmd":"open"} x)", "missing field `path`"},
      {"negative page", R"({"cmd":"render","page":-1,"scale":1})",
       "invalid value: integer `-1`, expected usize"},
      {"smallest signed page", render_with_page("-9223372036854775808"),
       "invalid value: integer `-9223372036854775808`, expected usize"},
      {"page below the signed range is a float", render_with_page("-9223372036854775809"),
       "invalid type: floating point `-9.223372036854776e+18`, expected usize"},
      {"null scale", R"({"cmd":"render","page":0,"scale":null})",
       "invalid type: null, expected f32"},
      {"array scale", R"({"cmd":"render","page":0,"scale":[1]})",
       "invalid type: sequence, expected f32"},
      {"boolean scale", R"({"cmd":"render","page":0,"scale":false})",
       "invalid type: boolean `false`, expected f32"},
      {"integer path", R"({"cmd":"open","path":5})",
       "invalid type: integer `5`, expected a string"},
      {"object path", R"({"cmd":"open","path":{"a":1}})", "invalid type: map, expected a string"},
      {"array open without path", R"(["open"])",
       "invalid length 0, expected struct variant Request::Open with 1 element"},
      {"array open with two elements", R"(["open","a","b"])",
       "invalid length 2, expected 1 element in sequence"},
      {"array open element checked before the count", R"(["open",1,2])",
       "invalid type: integer `1`, expected a string"},
      {"array render without elements", R"(["render"])",
       "invalid length 0, expected struct variant Request::Render with 2 elements"},
      {"array render with one element", R"(["render",2])",
       "invalid length 1, expected struct variant Request::Render with 2 elements"},
      {"array render page checked before the count", R"(["render","2"])",
       "invalid type: string \"2\", expected usize"},
      {"array render with three elements", R"(["render",1,2,3])",
       "invalid length 3, expected 2 elements in sequence"},
      {"array render scale checked before the count", R"(["render",1,"x",3])",
       "invalid type: string \"x\", expected f32"},
      {"array quit with one element", R"(["quit",1])",
       "invalid length 1, expected 0 elements in sequence"},
      {"array quit with two elements", R"(["quit",1,2])",
       "invalid length 2, expected 0 elements in sequence"},
      {"array quit with a deep element",
       R"(["quit",)" + std::string(126, '[') + std::string(126, ']') + "]",
       "invalid length 1, expected 0 elements in sequence"},
  });
}

// How a value that stood where a page was expected is named.
TEST(ParseRequest, DescribesFoundValues) {
  check_cases({
      {"float", render_with_page("1.0"), "invalid type: floating point `1.0`, expected usize"},
      {"float with exponent", render_with_page("1e3"),
       "invalid type: floating point `1000.0`, expected usize"},
      {"integer beyond 64 bits", render_with_page("18446744073709551616"),
       "invalid type: floating point `1.8446744073709552e+19`, expected usize"},
      {"minus zero", render_with_page("-0"), "invalid type: floating point `-0.0`, expected usize"},
      {"small float", render_with_page("0.00001"),
       "invalid type: floating point `0.00001`, expected usize"},
      {"tiny float", render_with_page("1e-6"),
       "invalid type: floating point `1e-6`, expected usize"},
      {"boolean", render_with_page("true"), "invalid type: boolean `true`, expected usize"},
      {"null", render_with_page("null"), "invalid type: null, expected usize"},
      {"sequence", render_with_page("[1,2]"), "invalid type: sequence, expected usize"},
      {"map", render_with_page(R"({"a":1})"), "invalid type: map, expected usize"},
      {"string", render_with_page(R"("2")"), "invalid type: string \"2\", expected usize"},
      {"string with escapes", render_with_page(R"("a\"b\\c\td\re\nf\u0000g/h'i")"),
       R"(invalid type: string "a\"b\\c\td\re\nf\0g/h'i", expected usize)"},
      {"control, format, private, unassigned and separator characters",
       render_with_page(R"("\u0001\u007f\u00ad\ufeff\ue000\u0378\u00a0\u3000\u2028\u2029 x")"),
       R"(invalid type: string "\u{1}\u{7f}\u{ad}\u{feff}\u{e000}\u{378}\u{a0}\u{3000}\u{2028}\u{2029} x", expected usize)"},
      {"combining marks", render_with_page(R"("e\u0301\u0488")"),
       R"(invalid type: string "e\u{301}\u{488}", expected usize)"},
      {"raw format character", render_with_page("\"a\xE2\x80\x8B\""),
       R"(invalid type: string "a\u{200b}", expected usize)"},
      {"printable characters unchanged", render_with_page(R"("\u00e9\u4e2d\ud83d\ude00\ufffd")"),
       "invalid type: string \"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\xEF\xBF\xBD\", expected usize"},
  });
}

// Every conformance case that could arrive as one line goes through without harm, and a
// fault's description stays valid UTF-8 for the reply.
TEST(ParseRequest, SurvivesJsonConformanceCases) {
  // PDF_WORKER_SHARED_DIR must be defined as a macro when this test is compiled; the conformance
  // files are read from a fixed folder below it.
  const std::filesystem::path folder =
      std::filesystem::path(PDF_WORKER_SHARED_DIR) / "corpus/json/test_parsing";
  if (!std::filesystem::is_directory(folder)) {
    // Without the folder the test is reported as skipped rather than passed or failed.
    GTEST_SKIP() << "JSON conformance cases not found at " << folder;
  }
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    // Binary mode keeps every byte of the file, so carriage returns and invalid sequences reach
    // the checks unchanged.
    std::ifstream file(entry.path(), std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(file)),
                              std::istreambuf_iterator<char>());
    // Only files that are a single line and valid UTF-8 are used, since a request arrives as one
    // line and the description check below needs input that is itself valid UTF-8.
    if (content.find('\n') != std::string::npos || !is_valid_utf8(content)) continue;
    SCOPED_TRACE(entry.path().filename().string());
    // Whether a file parses or not isn't checked; the call must only return, and any fault is then
    // examined.
    const ParseResult result = parse_request(content);
    if (const auto* fault = std::get_if<RequestParseError>(&result)) {
      // A description echoes parts of the input, such as a decoded string or variant, so it must
      // stay valid UTF-8 to be sent back in a reply.
      EXPECT_TRUE(is_valid_utf8(fault->description())) << fault->description();
    }
  }
}

}  // namespace
}  // namespace pdfworker
