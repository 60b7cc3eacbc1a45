/*
 * Sends text through the wrapper that adds a request id to marked result lines, and also builds
 * such lines directly, comparing the exact text that arrives in a CaptureStream. The wrapper holds
 * text back until a line end or a flush, so the tests vary how a line is cut into writes as well
 * as what it contains. Tests that use the redirected output keep the StdoutRedirect in an inner
 * block, so that it has ended before the captured text is read.
 */
#include "quorvane_tool/core/result_sink.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "quorvane_tool/core/json.hpp"

namespace quorvane {
namespace {

// The text is copied while the wrapper is still alive, so a line that has no line end shows up in
// the result only with flush = true.
std::string tag(const std::vector<std::string>& writes, const Json& id = "r1", bool flush = false) {
  CaptureStream out;
  ReqIdStdoutWrapper wrapper(out, id);
  for (const auto& w : writes) wrapper.write(w);
  if (flush) wrapper.flush();
  return out.text;
}

TEST(ReqIdStdoutWrapper, RewritesResultLines) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"PYMSG{\"ok\": true}\n", "PYMSG{\"ok\": true, \"req_id\": \"r1\"}\n"},
      {"PYMSG {\"a\": 1}\n", "PYMSG{\"a\": 1, \"req_id\": \"r1\"}\n"},
      {"progress: PYMSG{\"a\": 1}\n", "PYMSG{\"a\": 1, \"req_id\": \"r1\"}\n"},
      {"PYMSG{\"req_id\": \"old\", \"a\": 1}\n", "PYMSG{\"req_id\": \"r1\", \"a\": 1}\n"},
      {"PYMSG[1, 2]\n", "PYMSG[1, 2]\n"},
      {"PYMSG\"text\"\n", "PYMSG\"text\"\n"},
      {"PYMSG{broken\n", "PYMSG{broken\n"},
      {"PYMSG{\"a\": 1} tail\n", "PYMSG{\"a\": 1} tail\n"},
      {"plain text\n", "plain text\n"},
      {"\n", "\n"},
      {"PYMSG{\"a\":1.50,\"b\" :[1,2]}\n", "PYMSG{\"a\": 1.5, \"b\": [1, 2], \"req_id\": \"r1\"}\n"},
      {"PYMSG{\"m\": \"칼선\\u00e9\"}\n", "PYMSG{\"m\": \"칼선é\", \"req_id\": \"r1\"}\n"},
      {"one\nPYMSG{}\n", "one\nPYMSG{\"req_id\": \"r1\"}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(tag({c.in}), c.out);
  }
}

TEST(ReqIdStdoutWrapper, IdKeepsItsJsonTypeAndText) {
  EXPECT_EQ(tag({"PYMSG{}\n"}, 7), "PYMSG{\"req_id\": 7}\n");
  EXPECT_EQ(tag({"PYMSG{}\n"}, "요청"), "PYMSG{\"req_id\": \"요청\"}\n");
}

TEST(ReqIdStdoutWrapper, LineInPiecesIsHandledOnceAtItsLineEnd) {
  EXPECT_EQ(tag({"PYMSG", " ", "{\"a\": 1}", "\n"}), "PYMSG{\"a\": 1, \"req_id\": \"r1\"}\n");
  EXPECT_EQ(tag({""}), "");
}

TEST(ReqIdStdoutWrapper, FlushSendsPartialLineThroughRewriteWithoutLineEnd) {
  EXPECT_EQ(tag({"PYMSG{\"a\": 1}"}, "r1", true), "PYMSG{\"a\": 1, \"req_id\": \"r1\"}");
  EXPECT_EQ(tag({"half"}, "r1", true), "half");
  // An object that arrives after the flush is no longer seen with its marker.
  CaptureStream out;
  ReqIdStdoutWrapper wrapper(out, "r1");
  wrapper.write("PYMSG");
  wrapper.flush();
  wrapper.write("{\"a\": 1}\n");
  EXPECT_EQ(out.text, "PYMSG{\"a\": 1}\n");
}

TEST(ResultSink, ResultLineStyles) {
  Json payload = {{"job_id", "x"}, {"msg", "칼선"}};
  EXPECT_EQ(result_line(payload), "PYMSG{\"job_id\": \"x\", \"msg\": \"\\uce7c\\uc120\"}");
  EXPECT_EQ(result_line(payload, {.space_after_marker = true, .ensure_ascii = false}),
            "PYMSG {\"job_id\": \"x\", \"msg\": \"칼선\"}");
  Json marked = {{"filename", "PYMSG{}.svg"}, {"error", "PYMSGPYMSG"}};
  EXPECT_EQ(result_line(marked, {.space_after_marker = true, .one_marker = true}),
            "PYMSG {\"filename\": \"PYMS\\u0047{}.svg\", \"error\": \"PYMS\\u0047PYMS\\u0047\"}");
  // Five characters are the marker alone; no space follows it here because space_after_marker is
  // left off.
  EXPECT_EQ(Json::parse(result_line(marked, {.one_marker = true}).substr(5)), marked);
}

// The named forms, and a job's line: its three members first, null extras
// left out, its line end written and flushed.
TEST(ResultSink, NamedFormsAndTheJobLine) {
  Json payload = {{"msg", "칼선 PYMSG"}};
  EXPECT_EQ(result_line(payload, kAsciiResult), "PYMSG{\"msg\": \"\\uce7c\\uc120 PYMSG\"}");
  EXPECT_EQ(result_line(payload, kUnicodeResult), "PYMSG{\"msg\": \"칼선 PYMSG\"}");
  EXPECT_EQ(result_line(payload, kJobResult), "PYMSG {\"msg\": \"칼선 PYMS\\u0047\"}");

  CaptureStream out;
  {
    StdoutRedirect redirect(out);
    write_job_result("result", "j1", false, {{"error", "칼선 없음"}, {"svg_path", Json()}, {"count", 2}});
  }
  EXPECT_EQ(out.text, "PYMSG {\"type\": \"result\", \"job_id\": \"j1\", \"ok\": false, \"error\": \"칼선 없음\", "
                      "\"count\": 2}\n");
  EXPECT_GE(out.flushes, 1);
}

TEST(ResultSink, LinesOfManyThreadsNeverInterleave) {
  CaptureStream out;
  {
    ReqIdStdoutWrapper wrapper(out, "r");
    StdoutRedirect redirect(wrapper);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < 200; ++i) write_result(Json{{"t", t}, {"i", i}});
      });
    }
    // The workers write through the redirect and the wrapper, so they must be joined before this
    // block destroys both.
    for (auto& th : threads) th.join();
  }
  std::size_t lines = 0;
  std::size_t pos = 0;
  while (pos < out.text.size()) {
    std::size_t nl = out.text.find('\n', pos);
    // This must be fatal: with nl at npos, nl + 1 wraps to 0 and the loop would start over for
    // ever.
    ASSERT_NE(nl, std::string::npos);
    std::string line = out.text.substr(pos, nl - pos);
    ASSERT_TRUE(line.starts_with("PYMSG{\"t\": ")) << line;
    ASSERT_TRUE(line.ends_with(", \"req_id\": \"r\"}")) << line;
    ++lines;
    pos = nl + 1;
  }
  // The checks above find torn lines; only the count finds lost ones.
  EXPECT_EQ(lines, 8u * 200u);
}

}  // namespace
}  // namespace quorvane
