/*
 * Checks the cache of opened source PDFs and how a destination document borrows from it. Opening a
 * path returns one shared QPDF per file, however the path is spelled, and failed opens are
 * remembered too. Objects are copied from the open sources into the destination, and save then
 * writes it and lets the sources go, so copying has to come before saving.
 */
#include "quorvane_tool/pdf/source_documents.hpp"

#include <gtest/gtest.h>

#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "quorvane_tool/pdf/content_parser.hpp"
#include "quorvane_tool/pdf/content_writer.hpp"
#include "tests/support/pdf_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::pdf {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(SourceDocuments, EachFileIsOpenedOnce) {
  TempDir dir;
  const fs::path a = testing::write_pdf(dir.path() / "a.pdf");
  // The folder must exist for the path through sub/.. to resolve on disk.
  fs::create_directories(dir.path() / "sub");
  SourceDocuments sources;
  QPDF& first = sources.open(a);
  // The addresses are compared, since an equal but separate document would defeat the sharing.
  EXPECT_EQ(&sources.open(dir.path() / "sub" / ".." / "a.pdf"), &first);
  EXPECT_EQ(sources.size(), 1u);

  // A failure is remembered: the same error again, the file not read again.
  const fs::path bad = testing::write_damaged_pdf(dir.path() / "bad.pdf");
  EXPECT_THROW(sources.open(bad), PdfError);
  testing::write_pdf(bad);  // now readable, but this run keeps its verdict
  EXPECT_THROW(sources.open(bad), PdfError);
  EXPECT_THROW(sources.open(dir.path() / "missing.pdf"), OSError);
  // Neither the damaged nor the missing file counts as an open document.
  EXPECT_EQ(sources.size(), 1u);
}

TEST(SourceDocuments, DestinationCopiesFromOpenSourcesUntilSaved) {
  TempDir dir;
  testing::PdfSpec spec;
  spec.pages[0].media_box = testing::PdfBox{0, 0, 50, 50};
  spec.pages[0].rects = {{10, 10, 30, 30, 1, 0, 0}};
  const fs::path src_path = testing::write_pdf(dir.path() / "src.pdf", spec);
  const fs::path out = dir.path() / "out.pdf";

  SourceDocuments sources;
  auto dest = new_document();
  {
    // The handles into the source live in this block only, so none is left when save closes the
    // source.
    auto page = QPDFObjectHandle::newDictionary();
    page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
    page.replaceKey("/MediaBox", QPDFObjectHandle::parse("[0 0 100 50]"));
    auto xobjects = QPDFObjectHandle::newDictionary();
    QPDFObjectHandle form =
        QPDFPageDocumentHelper(sources.open(src_path)).getAllPages().front().getFormXObjectForPage();
    for (int i = 0; i < 2; ++i) {
      // The same file under another spelling is the same document, and an
      // object copied twice from it is one copy.
      QPDF& src = sources.open(dir.path() / "." / "src.pdf");
      EXPECT_EQ(form.getOwningQPDF(), &src);
      // QPDF remembers what it has copied from each source document. A second QPDF for the same
      // file would therefore bring in a second copy of the form. The stream data may stay in the
      // source until the destination is written, so the source has to remain open.
      xobjects.replaceKey("/P" + std::to_string(i), dest->copyForeignObject(form));
    }
    auto resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", xobjects);
    page.replaceKey("/Resources", resources);
    ContentBuilder b;
    // P0 is drawn at the origin and P1 is moved 50 to the right, which fills the 100 x 50 page.
    // Each q and Q pair keeps the shift from leaking into later content.
    b.line("q").name("/P0").op("Do").line("Q").line("q 1 0 0 1 50 0 cm").name("/P1").op("Do").line("Q");
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(dest.get(), b.text()));
    QPDFPageDocumentHelper(*dest).addPage(QPDFPageObjectHelper(dest->makeIndirectObject(page)), false);
  }
  EXPECT_EQ(sources.size(), 1u);
  QPDFObjectHandle dest_page = dest->getAllPages().front();
  QPDFObjectHandle xo = dest_page.getKey("/Resources").getKey("/XObject");
  // Equal object numbers show that both names point to one copied form.
  EXPECT_EQ(xo.getKey("/P0").getObjGen(), xo.getKey("/P1").getObjGen());

  sources.save(*dest, out);
  // Saving empties the cache, so references returned by open must not be used after it.
  EXPECT_EQ(sources.size(), 0u);
  EXPECT_TRUE(testing::qpdf_check(out).ok());
  // The copied form's data arrived: its content draws the rectangle.
  auto written = open_document(out);
  QPDFObjectHandle written_page = written->getAllPages().front();
  QPDFObjectHandle form = written_page.getKey("/Resources").getKey("/XObject").getKey("/P0");
  EXPECT_NE(owner_content_bytes(form).find("re f"), std::string::npos);
}

}  // namespace
}  // namespace quorvane::pdf
