/*
 * Checks that reading a stream's undecoded bytes gives the same result as QPDF's own raw reader,
 * even when /Length is wrong or absent. Each case builds a tiny PDF in memory around one stream
 * and compares the two results.
 */
#include "quorvane_tool/pdf/stream_data.hpp"

#include <gtest/gtest.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>

#include <string>

namespace quorvane::pdf {
namespace {

// A file whose one stream says `length` of itself; QPDF finds the stream's
// real end when the length is wrong.
std::string file_with_stream(const std::string& length, const std::string& data) {
  // There is no cross-reference table, so QPDF has to find the objects by scanning the text.
  return "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
         "2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\n"
         "3 0 obj << " + length + " /Filter /FlateDecode >> stream\n" + data + "\nendstream endobj\n"
         "trailer << /Root 1 0 R /Size 4 >>\n%%EOF\n";
}

TEST(RawStreamData, TheBytesQpdfReadsWhateverTheLengthSays) {
  const std::string data = "not really deflated \xff\x00\x01 bytes";
  const std::string size = std::to_string(data.size());
  // The lengths are correct, too short, far too large, negative and absent.
  for (const std::string& length :
       {"/Length " + size, std::string("/Length 3"), std::string("/Length 999999999999999"), std::string("/Length -5"),
        std::string()}) {
    SCOPED_TRACE(length);
    // QPDF reads from this buffer without copying it, so text is declared before pdf and outlives
    // it.
    const std::string text = file_with_stream(length, data);
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processMemoryFile("raw", text.data(), text.size());
    QPDFObjectHandle stream = pdf.getObjectByID(3, 0);
    const std::shared_ptr<Buffer> expected = stream.getRawStreamData();
    const std::string got = read_raw_stream_data(stream);
    EXPECT_EQ(got, std::string(reinterpret_cast<const char*>(expected->getBuffer()), expected->getSize()));
  }
  // An object that is not a stream is an error, not empty data.
  EXPECT_THROW(read_raw_stream_data(QPDFObjectHandle::newInteger(1)), RuntimeError);
}

}  // namespace
}  // namespace quorvane::pdf
