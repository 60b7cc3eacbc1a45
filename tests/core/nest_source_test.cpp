/*
 * Follows a nesting source from its raw text to a file: a part id is cut down to its source id,
 * the source is resolved to a PDF path, and that path is tested for lying inside the hot folder.
 * Resolving does not confine the path, so the inside test has to come after it. A further test
 * reads the table that leads copied ids back to their origins.
 */
#include "quorvane_tool/core/nest_source.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "quorvane_tool/core/errors.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::nesting {
namespace {

namespace fs = std::filesystem;

const std::string kId = "0123456789abcdef0123456789abcdef";

TEST(NestSource, PathSourcesAndPartIds) {
  struct Case {
    const char* raw;
    const char* id;
    bool path;
  };
  // An id is trimmed and cut at its first underscore, so abc_x_y gives abc and _abc gives nothing.
  // Paths keep their underscores; art_work.PDF shows that the ending is enough to make one, in
  // capitals too.
  const Case cases[] = {
      {"abc_part2", "abc", false},
      {"abc_x_y", "abc", false},
      {"  abc_1 ", "abc", false},
      {"abc", "abc", false},
      {"_abc", "", false},
      {"queued/my_job/original.pdf", "queued/my_job/original.pdf", true},
      {"/srv/hot_folder/queued/a_b/original.pdf", "/srv/hot_folder/queued/a_b/original.pdf", true},
      {"C:\\hot_1\\x.pdf", "C:\\hot_1\\x.pdf", true},
      {"art_work.PDF", "art_work.PDF", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(part_source_id(c.raw), c.id);
    EXPECT_EQ(is_path_source(part_source_id(c.raw)), c.path);
  }
}

TEST(NestSource, ResolveSrcPdfPathTable) {
  testing::TempDir tmp;
  // The temporary folder may itself lie behind a link; the canonical form keeps the expected paths
  // comparable.
  const fs::path hot = fs::weakly_canonical(tmp.path());
  fs::create_directories(hot / "jobs");
  struct Case {
    std::string src;
    fs::path expected;
  };
  // Text up to the first "hotfolder" part is dropped, so a/hotfolder/b/hotfolder/c.pdf leaves
  // b/hotfolder/c.pdf. A bare 32-digit or dashed id goes under queued, while 15 characters are an
  // ordinary name directly under the hot folder. The last row climbs out of the folder without an
  // error.
  const Case cases[] = {
      {"", hot / "original.pdf"},
      {"   ", hot / "original.pdf"},
      {"/elsewhere/x.pdf", "/elsewhere/x.pdf"},                  // absolute: as given
      {"/srv/../srv/x", "/srv/../srv/x"},                        // not even normalised
      {"/hotfolder/queued/" + kId, "/hotfolder/queued/" + kId},  // absolute on Linux
      {"D:/work/hotfolder/queued/" + kId, hot / "queued" / kId / "original.pdf"},
      {"D:\\work\\hotfolder\\queued\\" + kId, hot / "queued" / kId / "original.pdf"},
      {"x/queued/" + kId + "/", hot / "queued" / kId / "original.pdf"},
      {"queued/" + kId + "/original.pdf", hot / "queued" / kId / "original.pdf"},
      {"queued/" + kId + "/art.pdf", hot / "queued" / kId / "art.pdf" / "original.pdf"},
      {"a/hotfolder/b/hotfolder/c.pdf", hot / "b" / "hotfolder" / "c.pdf"},
      {kId, hot / "queued" / kId / "original.pdf"},
      {"01234567-89ab-cdef-0123-456789abcdef",
       hot / "queued" / "01234567-89ab-cdef-0123-456789abcdef" / "original.pdf"},
      {"0123456789abcde", hot / "0123456789abcde" / "original.pdf"},  // 15 characters
      {kId + ".pdf", hot / (kId + ".pdf")},
      {"jobs", hot / "jobs" / "original.pdf"},  // a folder
      {"noext", hot / "noext" / "original.pdf"},
      {"art.PDF", hot / "art.PDF"},
      {"art.pdf/", hot / "art.pdf"},
      {"C:\\jobs\\x.pdf", hot / "C:" / "jobs" / "x.pdf"},  // no drives here: a relative path
      {"../../etc/passwd", fs::weakly_canonical(hot / "../../etc/passwd/original.pdf")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src);
    EXPECT_EQ(resolve_src_pdf_path(c.src, hot), c.expected);
  }
}

TEST(NestSource, NothingOutsideTheHotFolderIsInside) {
  testing::TempDir tmp;
  const fs::path hot = tmp.path() / "hot";
  fs::create_directories(hot / "queued" / "a");
  fs::create_directories(tmp.path() / "hot2");
  // By name this link lies inside the hot folder, so the test below fails unless links are
  // followed.
  fs::create_directory_symlink(tmp.path() / "hot2", hot / "queued" / "link");

  EXPECT_TRUE(is_inside(hot, hot));
  EXPECT_TRUE(is_inside(hot, hot / "queued" / "a" / "original.pdf"));
  // Neither a trailing slash nor a file that does not exist yet changes the answer.
  EXPECT_TRUE(is_inside(hot.string() + "/", hot / "queued" / "missing" / "x"));
  EXPECT_FALSE(is_inside(hot, tmp.path() / "hot2" / "x"));  // a name that only starts alike
  EXPECT_FALSE(is_inside(hot, hot / "queued" / ".." / ".." / "x"));
  EXPECT_FALSE(is_inside(hot, hot / "queued" / "link" / "original.pdf"));  // a link out
  EXPECT_FALSE(is_inside(hot, "/etc/passwd"));
  for (const char* src :
       {"../x.pdf", "queued/../../x", "/etc/passwd", "a/hotfolder/../../../x.pdf"}) {
    SCOPED_TRACE(src);
    EXPECT_FALSE(is_inside(hot, resolve_src_pdf_path(src, hot)));
  }
}

TEST(NestSource, CopyOrigins) {
  testing::TempDir tmp;
  // A missing file reads as an empty table, not as an error.
  EXPECT_EQ(CopyOrigins::read(tmp.path() / "quantity_info.json").size(), 0u);

  const fs::path file = tmp.write("quantity_info.json", R"([
  {"origin_id": "job1", "new_id": "c1"},
  {"origin_id": "job1", "new_id": "c2"},
  {"origin_id": 5, "new_id": "c3"},
  "stray",
  {"origin_id": "", "new_id": "c4"}
])");
  const CopyOrigins copies = CopyOrigins::read(file);
  // Two of the five entries count; the numeric origin, the stray string and the empty origin are
  // skipped without failing the read.
  EXPECT_EQ(copies.size(), 2u);
  EXPECT_EQ(copies.origin_of("c1"), "job1");
  EXPECT_EQ(copies.origin_of("c2"), "job1");
  // An id without an entry is its own origin, so callers need no check first.
  EXPECT_EQ(copies.origin_of("c3"), "c3");
  EXPECT_EQ(copies.origin_of("job1"), "job1");

  EXPECT_THROW(CopyOrigins::read(tmp.write("bad.json", "[{")), ValueError);
  // Valid JSON that is not an array is refused like broken JSON.
  EXPECT_THROW(CopyOrigins::read(tmp.write("obj.json", "{}")), ValueError);
  fs::create_directory(tmp.path() / "dir.json");
  // A path that exists but cannot be read must not pass for a missing file.
  EXPECT_THROW(CopyOrigins::read(tmp.path() / "dir.json"), OSError);
}

}  // namespace
}  // namespace quorvane::nesting
