// Small core helpers: plain names, atomic files, Unicode regular expressions, text.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "quorvane_tool/core/atomic_file.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/path_component.hpp"
#include "quorvane_tool/core/regex.hpp"
#include "quorvane_tool/core/text.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

TEST(PathComponent, OnlySinglePlainNamesPass) {
  const char* good[] = {"0123456789abcdef0123456789abcdef", "job-1", "a.b", "칼선", "..a"};
  const char* bad[] = {"", ".", "..", "a/b", "../x", "/abs", "a\\b", "a\nb"};
  for (const char* g : good) {
    SCOPED_TRACE(g);
    EXPECT_EQ(require_plain_name(g, "job_id"), g);
  }
  for (const char* b : bad) {
    SCOPED_TRACE(b);
    EXPECT_THROW(require_plain_name(b, "job_id"), ValueError);
  }
}

TEST(AtomicFile, ReplacesWholeAndLeavesNoTemporary) {
  testing::TempDir dir;
  fs::path target = dir.path() / "out.json";
  write_file_atomic(target, "first");
  write_file_atomic(target, "second");
  EXPECT_EQ(testing::read_file(target), "second");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(AtomicFile, FailedProducerKeepsOldFile) {
  testing::TempDir dir;
  fs::path target = dir.path() / "page.svg";
  write_file_atomic(target, "old");
  EXPECT_THROW(replace_file_atomic(target,
                                   [](const fs::path& tmp) {
                                     write_file_atomic(tmp, "partial");
                                     throw RuntimeError("encoder failed");
                                   }),
               RuntimeError);
  EXPECT_EQ(testing::read_file(target), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(AtomicFile, MissingFolderIsAnOSError) {
  EXPECT_THROW(write_file_atomic("/nonexistent-dir-qv/x", "a"), OSError);
}

TEST(Regex, UnicodeClassesAndSubstitution) {
  Regex space(R"(\s+)");
  // U+3000 ideographic space is white space in the Unicode sense.
  EXPECT_EQ(space.sub("a\u3000b  c", [](const Regex::Match&) { return "_"; }), "a_b_c");
  Regex word(R"(\w+)");
  EXPECT_TRUE(word.full_match("칼선_1"));
  EXPECT_FALSE(word.full_match("칼 선"));
  Regex sep(R"([,&]\s*)");
  EXPECT_EQ(sep.split("a=1, b=2&c=3"), (std::vector<std::string>{"a=1", "b=2", "c=3"}));
}

TEST(Text, StripAndQuote) {
  EXPECT_EQ(strip("\u3000 a b \t\n"), "a b");
  EXPECT_EQ(strip("   "), "");
  EXPECT_EQ(quote_text("it's"), "\"it's\"");
  EXPECT_EQ(quote_text("a'\"b"), "'a\\'\"b'");
  EXPECT_EQ(quote_text("tab\there"), "'tab\\there'");
}

TEST(Text, PrintableLineCannotForgeAResultLine) {
  std::string forged = "x\nPYMSG{\"job_id\": \"complete\"}";
  std::string safe = printable_line(forged);
  EXPECT_EQ(safe.find('\n'), std::string::npos);
  EXPECT_EQ(safe.find("PYMSG"), std::string::npos);
  EXPECT_EQ(printable_line("plain 칼선.pdf"), "plain 칼선.pdf");
}

}  // namespace
}  // namespace quorvane
