// Small core helpers: plain names, atomic files, Unicode regular expressions, text.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>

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
  // Only the exact names "." and ".." are refused, so "..a" passes. The backslash is refused
  // although Linux allows it in file names.
  const char* good[] = {"0123456789abcdef0123456789abcdef", "job-1", "a.b", "칼선", "..a"};
  const char* bad[] = {"", ".", "..", "a/b", "../x", "/abs", "a\\b", "a\nb"};
  for (const char* g : good) {
    SCOPED_TRACE(g);
    // The checked name is returned, so a caller can use the call directly as a value.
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
  // A temporary made in the mkstemp manner starts with mode 0600, and a rename keeps the mode, so
  // 0644 has to be set on purpose.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // The folder holds one entry, the target itself; a leftover temporary would make it two.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(AtomicFile, FailedProducerKeepsOldFile) {
  testing::TempDir dir;
  fs::path target = dir.path() / "page.svg";
  write_file_atomic(target, "old");
  // The producer is handed the path of a temporary and never the target. Its exception passes on
  // to the caller after the temporary is gone, and the rename does not take place.
  EXPECT_THROW(replace_file_atomic(target,
                                   [](const fs::path& tmp) {
                                     // The producer itself uses an atomic write, so the temporary
                                     // already holds complete content when the throw comes;
                                     // content alone must not cause the replacement.
                                     write_file_atomic(tmp, "partial");
                                     throw RuntimeError("encoder failed");
                                   }),
               RuntimeError);
  EXPECT_EQ(testing::read_file(target), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// A write that fails at a chosen byte (a disk that fills up) in each writer:
// the reason is told, the older file stays byte for byte, no temporary stays.
TEST(AtomicFile, AFailedWriteKeepsTheOlderFileAndTellsTheReason) {
  testing::TempDir dir;
  const fs::path target = dir.path() / "nested.layers.json";
  write_file_atomic(target, "older");
  struct Case {
    const char* name;
    // The whole sequence is one callable because a staged write may report the failure while
    // writing or only at commit, and either must count.
    std::function<void()> write;
  } cases[] = {
      {"whole content", [&] { write_file_atomic(target, std::string(10000, 'x')); }},
      {"staged in pieces",
       [&] {
         StagedFile f(target);
         for (int i = 0; i < 100; ++i) f.write(std::string(100, 'y'));
         f.commit();
       }},
  };
  for (const Case& c : cases) {
    // Both writers produce 10000 bytes, so 0 fails before the first byte is stored and 9999 fails
    // with just one byte left.
    for (long long at : {0LL, 1LL, 4096LL, 9999LL}) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(at));
      testing_hooks::fail_writes_after(at, ENOSPC);
      try {
        c.write();
        ADD_FAILURE() << "no error";
      } catch (const OSError& e) {
        // The message names the target, since the path of the temporary would mean nothing to the
        // caller.
        EXPECT_EQ(std::string(e.what()), "[Errno 28] No space left on device: '" + target.string() + "'");
      }
      // The hook stays set between calls, so it is switched off with -1 before anything else
      // writes.
      testing_hooks::fail_writes_after(-1, 0);
      EXPECT_EQ(testing::read_file(target), "older");
      EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    }
  }
}

// Temporaries a killed writer left are removed by the next writer of the
// same file; a running writer's temporary and every other file stay.
TEST(AtomicFile, StaleTemporariesOfTheSameTargetOnly) {
  testing::TempDir dir;
  const fs::path target = dir.path() / "nested.pdf";
  // A leftover is recognised by a dot, the full target name, ".tmp-" and exactly six letters or
  // digits. The kept names each miss one part: five or seven characters, an underscore, no leading
  // dot, or the name of a different target.
  const std::vector<std::string> stale = {".nested.pdf.tmp-Ab12Cd", ".nested.pdf.tmp-000000"};
  const std::vector<std::string> kept = {".nested.pdf.tmp-Ab12C",  ".nested.pdf.tmp-Ab12Cde", ".nested_cut.pdf.tmp-Ab12Cd",
                                         "nested.pdf.tmp-Ab12Cd",  ".nested.pdf.tmp-Ab_2Cd",  ".nested.pdf.abc.tmp",
                                         ".xnested.pdf.tmp-Ab12Cd"};
  for (const auto& n : stale) std::ofstream(dir.path() / n) << "killed run";
  for (const auto& n : kept) std::ofstream(dir.path() / n) << "other";
  fs::create_directory(dir.path() / ".nested.pdf.tmp-Dir123");  // not a file
  // Its name fits the pattern, as the directory's does, so only the file type saves the two. The
  // link points at nothing, which is why the check below asks is_symlink: exists would follow the
  // link and answer false.
  fs::create_symlink(dir.path() / "nested_cut.pdf", dir.path() / ".nested.pdf.tmp-Link12");

  StagedFile running(target);  // removes the stale ones, holds its own
  running.write("new");
  // Zero means that nothing was removed: the constructor has already cleared the stale files, and
  // the temporary of a live writer is passed over even within the same process.
  EXPECT_EQ(remove_stale_temporaries(target), 0);  // the running one is held
  EXPECT_TRUE(fs::exists(running.temp_path()));
  running.commit();
  EXPECT_EQ(testing::read_file(target), "new");
  for (const auto& n : stale) EXPECT_FALSE(fs::exists(dir.path() / n)) << n;
  for (const auto& n : kept) EXPECT_EQ(testing::read_file(dir.path() / n), "other") << n;
  EXPECT_TRUE(fs::is_directory(dir.path() / ".nested.pdf.tmp-Dir123"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / ".nested.pdf.tmp-Link12"));
}

// A process ended by SIGTERM in the middle of a file removes its temporary.
TEST(AtomicFile, TerminationRemovesTheTemporaryBeingWritten) {
  testing::TempDir dir;
  const fs::path target = dir.path() / "original.pdf";
  write_file_atomic(target, "older");
  // The child sends one byte once its temporary exists. Without that signal the parent could kill
  // it before the clean-up is installed or the file is there, and the test would prove nothing.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Called in the child only, so the signal handling of the test process stays as it was.
    remove_temporaries_on_termination();
    StagedFile f(target);
    f.write("partial");
    (void)!::write(ready[1], "x", 1);
    // The child must never return into the test framework, which would then run on in two
    // processes; it waits here until the signal ends it.
    for (;;) ::pause();
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::kill(child, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The child has to be reported as killed by SIGTERM, not as having exited, so the clean-up must
  // let the signal take its normal effect afterwards.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_EQ(testing::read_file(target), "older");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST(AtomicFile, MissingFolderIsAnOSError) {
  EXPECT_THROW(write_file_atomic("/nonexistent-dir-qv/x", "a"), OSError);
}

TEST(Regex, UnicodeClassesAndSubstitution) {
  Regex space(R"(\s+)");
  // U+3000 ideographic space is white space in the Unicode sense.
  EXPECT_EQ(space.sub("a\u3000b  c", [](const Regex::Match&) { return "_"; }), "a_b_c");
  // Word characters include Hangul, digits and the underscore. full_match needs the whole text to
  // fit, so a single space inside makes it fail.
  Regex word(R"(\w+)");
  EXPECT_TRUE(word.full_match("칼선_1"));
  EXPECT_FALSE(word.full_match("칼 선"));
  // The separator takes in the blanks behind it, so the piece after ", " is "b=2" without a
  // leading space.
  Regex sep(R"([,&]\s*)");
  EXPECT_EQ(sep.split("a=1, b=2&c=3"), (std::vector<std::string>{"a=1", "b=2", "c=3"}));
}

TEST(Text, StripAndQuote) {
  EXPECT_EQ(strip("\u3000 a b \t\n"), "a b");
  EXPECT_EQ(strip("   "), "");
  // Double quotes are chosen when the text has an apostrophe but no double quote. With both
  // present the quotes are single and the apostrophe is escaped; a tab is written as \t.
  EXPECT_EQ(quote_text("it's"), "\"it's\"");
  EXPECT_EQ(quote_text("a'\"b"), "'a\\'\"b'");
  EXPECT_EQ(quote_text("tab\there"), "'tab\\there'");
}

// Readers find a result by its marker, line by line, so printed text must lose both its line
// breaks and the marker, while ordinary text, Korean included, stays as it is.
TEST(Text, PrintableLineCannotForgeAResultLine) {
  std::string forged = "x\nPYMSG{\"job_id\": \"complete\"}";
  std::string safe = printable_line(forged);
  EXPECT_EQ(safe.find('\n'), std::string::npos);
  EXPECT_EQ(safe.find("PYMSG"), std::string::npos);
  EXPECT_EQ(printable_line("plain 칼선.pdf"), "plain 칼선.pdf");
}

}  // namespace
}  // namespace quorvane
