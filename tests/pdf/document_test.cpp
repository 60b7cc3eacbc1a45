/*
 * Checks how documents are opened, read and saved: which error type each kind of unreadable file
 * gives, where warnings go, how page attributes and boxes are looked up, and that a save either
 * completes or leaves the older file alone. The tests work on real files in a temporary folder.
 * The save tests count the entries of that folder afterwards, so nothing else may be written
 * there.
 */
#include "quorvane_tool/pdf/document.hpp"

#include <gtest/gtest.h>

#include <qpdf/QPDFPageDocumentHelper.hh>

#include <cerrno>
#include <filesystem>
#include <string>

#include "quorvane_tool/pdf/page_frame.hpp"
#include "tests/support/pdf_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::pdf {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Opens the file only for its outcome: "none" on success, the program's own type name for its
// errors, and "other: " with the message for anything else, so that a library exception let
// through shows up as a readable mismatch.
std::string error_type_of(const fs::path& path) {
  try {
    open_document(path);
  } catch (const Error& e) {
    return e.type_name();
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
  return "none";
}

TEST(Document, OpenErrorsAreMappedWithQpdfsMessage) {
  TempDir dir;
  testing::PdfSpec locked;
  // open_document is given no password, so a file with a user password can't be read.
  locked.user_password = "secret";
  fs::create_directories(dir.path() / "folder.pdf");
  // The files are written while this array is being built, so they are all there before the loop
  // starts. A folder exists but is no PDF, hence PdfError where a missing path gives OSError.
  const struct {
    const char* name;
    fs::path path;
    const char* type;
  } cases[] = {
      {"readable", testing::write_pdf(dir.path() / "ok.pdf"), "none"},
      {"missing", dir.path() / "missing.pdf", "OSError"},
      {"folder", dir.path() / "folder.pdf", "PdfError"},
      {"damaged", testing::write_damaged_pdf(dir.path() / "bad.pdf"), "PdfError"},
      {"password", testing::write_pdf(dir.path() / "locked.pdf", locked), "PasswordError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_type_of(c.path), c.type);
  }
  // The type was checked by the "missing" case above; this looks at the message, which must name
  // the file.
  try {
    open_document(dir.path() / "missing.pdf");
  } catch (const OSError& e) {
    EXPECT_NE(std::string(e.what()).find("missing.pdf"), std::string::npos) << e.what();
  }
}

TEST(Document, WarningsAreKeptNotPrinted) {
  TempDir dir;
  // A file whose cross-reference table is wrong opens with repair warnings.
  std::string bytes = testing::pdf_bytes(testing::PdfSpec{});
  // The last startxref is the one that counts. Only the part from there on is replaced, so the
  // objects stay whole and the page can still be found.
  const std::size_t xref = bytes.rfind("startxref");
  ASSERT_NE(xref, std::string::npos);
  bytes.replace(xref, std::string::npos, "startxref\n999999\n%%EOF\n");
  ::testing::internal::CaptureStderr();
  // QPDF writes warnings to stderr unless told otherwise, so the capture has to start before the
  // file is opened.
  auto doc = open_document_bytes(bytes, "broken xref");
  EXPECT_EQ(doc->getAllPages().size(), 1u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(take_warnings(*doc).empty());
  EXPECT_TRUE(take_warnings(*doc).empty());  // handed over once
}

TEST(Document, InheritedAttributesAndBoxes) {
  TempDir dir;
  testing::PdfSpec spec;
  // The box is set on the page tree and removed from the page, so getKey finds null and only
  // inherited_attribute, which looks at the parents, finds it.
  spec.tree_media_box = testing::PdfBox{10, 20, 310, 420};
  spec.pages[0].media_box = std::nullopt;
  spec.pages[0].crop_box = testing::PdfBox{300, 400, 20, 30};  // corners reversed
  auto doc = open_document(testing::write_pdf(dir.path() / "tree.pdf", spec));
  QPDFObjectHandle page = doc->getAllPages().front();
  EXPECT_TRUE(page.getKey("/MediaBox").isNull());
  EXPECT_EQ(inherited_attribute(page, "/MediaBox").getArrayNItems(), 4);
  auto media = page_box(page, "/MediaBox");
  ASSERT_TRUE(media);
  EXPECT_EQ(media->left(), 10);
  auto crop = page_box(page, "/CropBox");
  ASSERT_TRUE(crop);
  // 20 - 300 is -280. left() and right() put the corners in order, while width() keeps the sign of
  // the order in the file.
  EXPECT_EQ(crop->width(), -280);  // as written
  EXPECT_EQ(crop->left(), 20);
  EXPECT_EQ(crop->right(), 300);
  EXPECT_EQ(crop->bottom(), 30);
  EXPECT_EQ(crop->top(), 400);
  // A box given nowhere is reported as absent, not replaced by the crop or media box.
  EXPECT_FALSE(page_box(page, "/TrimBox"));
}

TEST(Document, SavesAtomicallyAtAMinimumVersion) {
  TempDir dir;
  const fs::path target = dir.path() / "out.pdf";
  auto doc = new_document();
  SaveOptions options;
  options.min_version = "1.6";
  options.deterministic_id = true;
  save_atomic(*doc, target, options);
  EXPECT_EQ(testing::read_file(target).substr(0, 8), "%PDF-1.6");
  // With a deterministic ID the file identifier comes from the content and not from the time, so
  // two saves can be equal byte for byte.
  EXPECT_EQ(save_to_bytes(*doc, options), save_to_bytes(*doc, options));

  // A failing save leaves the file that was there and no temporary.
  const std::string before = testing::read_file(target);
  fs::create_directories(dir.path() / "blocked");
  // A folder stands where the file should go, so the finished output can't be put in place.
  EXPECT_ANY_THROW(save_atomic(*doc, dir.path() / "blocked"));
  EXPECT_EQ(testing::read_file(target), before);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++files;
  // out.pdf and the folder "blocked"; a temporary left behind would be a third entry.
  EXPECT_EQ(files, 2u);
}

// A disk that fills at any byte of the file: OSError with the reason, the
// older file byte for byte, no temporary. QPDF finishes its output in
// destructors, so the failure must come out after it is done.
TEST(Document, AFullDiskAtAnyByteKeepsTheOlderFile) {
  TempDir dir;
  const fs::path target = dir.path() / "nested.pdf";
  auto doc = new_document();
  QPDFObjectHandle page = doc->makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 200 100] /Resources << >> >>"));
  page.replaceKey("/Contents", doc->newStream(std::string(3 << 20, ' ') + "0 0 m 10 10 l S"));
  QPDFPageDocumentHelper(*doc).addPage(QPDFPageObjectHelper(page), false);
  // Saved in memory first, to know the length from which the failure points are taken.
  const std::string whole = save_to_bytes(*doc);
  save_atomic(*new_document(), target);
  const std::string before = testing::read_file(target);
  // No byte at all, just the 9 bytes of a header line such as "%PDF-1.3" with its newline, half of
  // the file, and all but the last byte.
  for (long long at : {0LL, 9LL, static_cast<long long>(whole.size() / 2), static_cast<long long>(whole.size()) - 1}) {
    SCOPED_TRACE(at);
    testing_hooks::fail_writes_after(at, ENOSPC);
    try {
      save_atomic(*doc, target);
      ADD_FAILURE() << "no error";
    } catch (const OSError& e) {
      EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos) << e.what();
    }
    // The hook stays set between calls, so it is switched off before the next round and before the
    // last save, which must succeed.
    testing_hooks::fail_writes_after(-1, 0);
    EXPECT_EQ(testing::read_file(target), before);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 1u);
  }
  save_atomic(*doc, target);
  // After four failed saves the same document still writes its full length.
  EXPECT_EQ(fs::file_size(target), whole.size());
}

}  // namespace
}  // namespace quorvane::pdf
