/*
 * Checks parse_reply on well-formed open and render replies, including the largest accepted
 * numbers, and on a table of malformed lines, each tied to the exact problem text it must produce.
 * It then drives read_reply against a shell child that writes reply lines and pixel bytes as the
 * worker would. It also checks the exact output of the two request builders.
 */
#include "worker_client/protocol_lines.h"

#include <gtest/gtest.h>

#include <string>

namespace pdfworker::client {
namespace {

TEST(ParseReply, ReadsTheMembersOfWellFormedReplies) {
  const Reply render =
      parse_reply(R"({"ok":true,"page":12,"width":3,"height":2,"byte_len":24,"error":null})");
  EXPECT_EQ(render.problem, "");
  EXPECT_TRUE(render.is_render);
  EXPECT_TRUE(render.ok);
  EXPECT_EQ(render.page, 12u);
  EXPECT_EQ(render.width, 3u);
  EXPECT_EQ(render.height, 2u);
  EXPECT_EQ(render.byte_len, 24u);
  // A null error reads as empty text.
  EXPECT_EQ(render.error, "");

  // A side may be null, and sizes holds one pair per page.
  const Reply open =
      parse_reply(R"({"ok":true,"pages":2,"engine":"MuPDF","sizes":[[1,2.5],[3,null]],)"
                  R"("error":null})");
  EXPECT_EQ(open.problem, "");
  EXPECT_FALSE(open.is_render);
  EXPECT_EQ(open.pages, 2u);
  EXPECT_EQ(open.engine, "MuPDF");

  // The error text is decoded, with escaped quotes, backslashes, controls and \u escapes.
  const Reply failed = parse_reply(
      R"({"ok":false,"pages":0,"engine":"none","sizes":[],"error":"bad \"x\", \\ y\n\u00e9\ud83d\ude00 打开"})");
  EXPECT_EQ(failed.problem, "");
  EXPECT_FALSE(failed.ok);
  // The surrogate pair becomes one four-byte UTF-8 character, and the raw UTF-8 at the end passes
  // through unchanged.
  EXPECT_EQ(failed.error, "bad \"x\", \\ y\n\xC3\xA9\xF0\x9F\x98\x80 打开");
  // line keeps the raw text, escapes and all, not the decoded error.
  EXPECT_EQ(failed.line.substr(0, 12), R"({"ok":false,)");

  // The page is the largest 64-bit value, and 4294967295 × 1 × 4 = 17179869180 matches byte_len.
  const Reply largest =
      parse_reply(R"({"ok":true,"page":18446744073709551615,"width":4294967295,"height":1,)"
                  R"("byte_len":17179869180,"error":null})");
  EXPECT_EQ(largest.problem, "");
  EXPECT_EQ(largest.page, 18446744073709551615u);
}

TEST(ParseReply, NamesTheFaultOfAMalformedReply) {
  struct Case {
    const char* what;
    std::string line;
    const char* problem;
  };
  // These render members are all valid, so in the case that uses them only the ok member is at
  // fault.
  const std::string render_tail = R"(,"page":0,"width":1,"height":1,"byte_len":4,"error":null})";
  // The cases follow the order of the checks: UTF-8, JSON syntax, object, key list, then member
  // types and the rules between members.
  const Case cases[] = {
      {"not UTF-8", "{\"ok\":true\xFF}", "reply is not valid UTF-8"},
      {"white space", R"({"ok": true})", "reply is not one compact JSON value"},
      {"bytes after the value", R"({}{})", "reply is not one compact JSON value"},
      {"empty line", "", "reply is not one compact JSON value"},
      {"unknown escape", R"({"ok":"\q"})", "reply is not one compact JSON value"},
      {"raw control in a string", "{\"ok\":\"\t\"}", "reply is not one compact JSON value"},
      {"not an object", R"([1])", "reply is not an object"},
      {"members out of order", R"({"pages":0,"ok":false,"engine":"none","sizes":[],"error":"x"})",
       "reply keys are neither an open nor a render reply"},
      {"a member missing", R"({"ok":true,"page":0,"width":0,"height":0,"error":null})",
       "reply keys are neither an open nor a render reply"},
      {"ok as text", R"({"ok":"true")" + render_tail, "ok is not a boolean"},
      {"negative page", R"({"ok":true,"page":-1,"width":1,"height":1,"byte_len":4,"error":null})",
       "a size member is not an unsigned integer"},
      {"fractional width",
       R"({"ok":true,"page":0,"width":1.0,"height":1,"byte_len":4,"error":null})",
       "a size member is not an unsigned integer"},
      {"exponent form", R"({"ok":true,"page":1e2,"width":1,"height":1,"byte_len":4,"error":null})",
       "a size member is not an unsigned integer"},
      {"page beyond 64 bits",
       R"({"ok":true,"page":18446744073709551616,"width":1,"height":1,"byte_len":4,"error":null})",
       "a size member is not an unsigned integer"},
      {"width beyond 32 bits",
       R"({"ok":true,"page":0,"width":4294967296,"height":0,"byte_len":0,"error":null})",
       "width or height beyond 32 bits"},
      {"byte_len off by one",
       R"({"ok":true,"page":0,"width":2,"height":3,"byte_len":25,"error":null})",
       "byte_len is not width * height * 4"},
      {"byte_len that would overflow",
       R"({"ok":true,"page":0,"width":4294967295,"height":4294967295,"byte_len":0,"error":null})",
       "byte_len is not width * height * 4"},
      {"ok with an error", R"({"ok":true,"page":0,"width":0,"height":0,"byte_len":0,"error":"x"})",
       "ok reply with an error"},
      {"failure without a text",
       R"({"ok":false,"page":0,"width":0,"height":0,"byte_len":0,"error":null})",
       "failed reply without an error text"},
      {"failure with an empty text",
       R"({"ok":false,"page":0,"width":0,"height":0,"byte_len":0,"error":""})",
       "failed reply with an empty error text"},
      {"failed render with pixels",
       R"({"ok":false,"page":0,"width":1,"height":1,"byte_len":4,"error":"x"})",
       "failed render reply with pixels"},
      {"pages as text", R"({"ok":true,"pages":"1","engine":"MuPDF","sizes":[[1,1]],"error":null})",
       "pages is not an unsigned integer"},
      {"engine as number", R"({"ok":true,"pages":0,"engine":1,"sizes":[],"error":null})",
       "engine is not a string"},
      {"sizes as object", R"({"ok":true,"pages":0,"engine":"MuPDF","sizes":{},"error":null})",
       "sizes is not an array"},
      {"fewer sizes than pages",
       R"({"ok":true,"pages":2,"engine":"MuPDF","sizes":[[1,1]],)"
       R"("error":null})",
       "sizes does not hold one pair per page"},
      {"a size of three sides",
       R"({"ok":true,"pages":1,"engine":"MuPDF","sizes":[[1,1,1]],"error":null})",
       "a size is not a pair"},
      {"a side as text", R"({"ok":true,"pages":1,"engine":"MuPDF","sizes":[[1,"1"]],"error":null})",
       "a side is not a number"},
      {"failed open with pages",
       R"({"ok":false,"pages":1,"engine":"none","sizes":[[1,1]],)"
       R"("error":"x"})",
       "failed open reply with pages or an engine"},
      {"failed open with an engine",
       R"({"ok":false,"pages":0,"engine":"MuPDF","sizes":[],"error":"x"})",
       "failed open reply with pages or an engine"},
  };
  for (const Case& c : cases) {
    const Reply reply = parse_reply(c.line);
    EXPECT_EQ(reply.problem, c.problem) << c.what;
    // well_formed is only an empty problem, so it must be false for every case.
    EXPECT_FALSE(reply.well_formed()) << c.what;
    // A malformed reply claims nothing, so no host reads pixel bytes after it.
    EXPECT_FALSE(reply.ok) << c.what;
    EXPECT_EQ(reply.byte_len, 0u) << c.what;
    // The original line is kept even when the reply is malformed.
    EXPECT_EQ(reply.line, c.line) << c.what;
  }
}

// A child that writes replies as the worker would: the pixels of a successful rendering are
// read with their line, and nothing is read after a malformed line.
TEST(ReadReply, ReadsThePixelsOfASuccessfulRenderingOnly) {
  // The printf format writes the first reply line and eight pixel bytes ABCDEFGH, then a failed
  // reply, then a render reply whose byte_len 7 is not 1 × 2 × 4 = 8, and finally "IJ" with no
  // newline.
  ChildProcess child(
      {.argv = {"/bin/sh", "-c",
                R"(printf '%s\nABCDEFGH%s\n%s\nIJ' )"
                R"('{"ok":true,"page":0,"width":1,"height":2,"byte_len":8,"error":null}' )"
                R"('{"ok":false,"page":1,"width":0,"height":0,"byte_len":0,"error":"x"}' )"
                R"('{"ok":true,"page":0,"width":1,"height":2,"byte_len":7,"error":null}')"},
       .path_variable = "/usr/bin:/bin"});
  ASSERT_TRUE(child.started()) << child.start_error();
  Reply reply;
  std::string pixels;
  // The first reply is a successful render with byte_len 8, so read_reply also takes ABCDEFGH.
  ASSERT_EQ(read_reply(child, reply, append_to(pixels)), ReadStatus::kDone);
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(pixels, "ABCDEFGH");
  // A failed render reads no pixels, so the buffer is unchanged.
  ASSERT_EQ(read_reply(child, reply, append_to(pixels)), ReadStatus::kDone);
  EXPECT_EQ(reply.error, "x");
  EXPECT_EQ(pixels, "ABCDEFGH");
  // The malformed line stops read_reply after the line, so "IJ" is still unread and read_to_end
  // receives it.
  ASSERT_EQ(read_reply(child, reply, append_to(pixels)), ReadStatus::kDone);
  EXPECT_EQ(reply.problem, "byte_len is not width * height * 4");
  EXPECT_EQ(pixels, "ABCDEFGH");
  std::string rest;
  EXPECT_EQ(child.read_to_end(append_to(rest)), ReadStatus::kDone);
  EXPECT_EQ(rest, "IJ");
  // At the end of the output, the read status passes through and reply is cleared, leaving an
  // empty line.
  EXPECT_EQ(read_reply(child, reply, append_to(pixels)), ReadStatus::kEnd);
  EXPECT_EQ(reply.line, "");
}

TEST(RequestLines, EscapeThePathAndKeepTheScaleText) {
  // The quotes and the backslash in the path each get a backslash; the space does not.
  EXPECT_EQ(open_request(R"(/a "b"\c.pdf)"), R"({"cmd":"open","path":"/a \"b\"\\c.pdf"})");
  // The scale text appears unquoted, just as it was given.
  EXPECT_EQ(render_request(7, "0.4"), R"({"cmd":"render","page":7,"scale":0.4})");
}

}  // namespace
}  // namespace pdfworker::client
