/*
 * Tests the output intent of a PDF from the choice of an ICC profile to the saved file. A profile
 * is loaded and checked against its digest, its description is turned into an output condition,
 * and the intent is written into the document in place of existing ones. When the selected profile
 * cannot be used, apply_optional_output_intent logs the reason and strips the PDF/X declarations
 * instead. The tests compare full error texts and JSON dumps, so wording and key order are part of
 * what they fix. They work on generated fixture PDFs and on two ICC profiles installed on the
 * system.
 */
#include "quorvane_tool/pdf/output_intent.hpp"

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <filesystem>
#include <string>
#include <vector>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/sha256.hpp"
#include "quorvane_tool/core/text.hpp"
#include "tests/support/pdf_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::pdf {
namespace {

namespace fs = std::filesystem;
using testing::PdfSpec;
using testing::TempDir;

// Both profiles must be installed at these absolute paths. The pair is chosen by device class:
// this one is an output profile (prtr), the RGB one a display profile (mntr), which the loader has
// to refuse.
const fs::path kCmykProfile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
const fs::path kRgbProfile = "/usr/share/color/icc/ghostscript/srgb.icc";

// Digests are computed from the installed file at run time, so the tests do not depend on one
// particular edition of the profiles.
std::string file_sha(const fs::path& p) { return sha256_hex(testing::read_file(p)); }

// Turns an exception into its message, so that a test can compare the exact text. A call that does
// not throw gives "<no error>", which shows up as a plain mismatch.
std::string error_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no error>";
}

// Opens the bytes of a fixture PDF in QPDF.
struct OpenPdf {
  explicit OpenPdf(const PdfSpec& spec = {}) : bytes(testing::pdf_bytes(spec)) {
    pdf.processMemoryFile("fixture.pdf", bytes.data(), bytes.size());
  }
  // Saves to `path`, then reopens the saved file in `reread`.
  void save(const fs::path& path) {
    QPDFWriter w(pdf, path.string().c_str());
    w.write();
  }
  // Must stay declared before `pdf`: QPDF reads from this buffer without copying it, and members
  // are destroyed in reverse order, so the bytes outlive the reader.
  std::string bytes;
  QPDF pdf;
};

TEST(NormalPathText, FollowsThePlatformForm) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Empty and "." components and a trailing slash go: "a//b/./c/" becomes "a/b/c". A ".." stays,
  // because /a could be a symbolic link and "/a/../b" need not mean "/b". Exactly two leading
  // slashes are kept, since POSIX lets them have a meaning of their own, while three collapse to
  // one.
  const Case cases[] = {
      {"a//b/./c/", "a/b/c"}, {"./x.pdf", "x.pdf"}, {"/a/../b", "/a/../b"}, {"", "."},
      {"//srv/x", "//srv/x"}, {"///x", "/x"},       {"폴더/파일.pdf", "폴더/파일.pdf"}, {"/", "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(normal_path_text(c.in), c.out);
  }
}

TEST(IccHeader, ReadsClassAndTrimmedSpace) {
  IccHeader cmyk = icc_header(testing::read_file(kCmykProfile));
  EXPECT_EQ(cmyk.device_class, "prtr");
  EXPECT_EQ(cmyk.colour_space, "CMYK");
  IccHeader rgb = icc_header(testing::read_file(kRgbProfile));
  EXPECT_EQ(rgb.device_class, "mntr");
  // The header field is four bytes wide and holds "RGB" padded with a space, which icc_header
  // trims.
  EXPECT_EQ(rgb.colour_space, "RGB");
}

TEST(IccHeader, RefusesShortDataOrMissingSignature) {
  std::string good = testing::read_file(kRgbProfile);
  std::string short_one = good.substr(0, 131);  // "acsp" is still there
  std::string unsigned_one = good;
  // Byte 36 is where the "acsp" signature starts in an ICC header. Overwriting it keeps the length
  // intact, so this case fails on the signature alone.
  unsigned_one[36] = 'x';
  // Short data, a broken signature and an empty string all lead to the same message.
  for (const std::string& data : {short_one, unsigned_one, std::string()}) {
    EXPECT_EQ(error_of([&] { icc_header(data); }), "ICC 프로파일이 아님('acsp' 없음)");
  }
}

TEST(LoadCmykProfile, ChecksInOrder) {
  TempDir tmp;
  const std::string cmyk = kCmykProfile.string();
  const std::string digest = file_sha(kCmykProfile);
  std::string upper = digest;
  // The cast to unsigned char is needed because std::toupper is undefined for negative char
  // values. The upper-case digest must pass, so the comparison ignores case.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  fs::path short_file = tmp.write("short.icc", testing::read_file(kCmykProfile).substr(0, 131));
  fs::create_directories(tmp.path() / "dir.icc");

  struct Case {
    std::string path, sha, error;  // error empty: passes
  };
  // Rows meant to fail late carry the right digest of their own file: the short file and the RGB
  // profile would otherwise stop at the digest check. A directory is reported like a missing file.
  // The digest is not trimmed, and the message shows it as given, so a leading space yields two
  // spaces after "선택"; an empty digest is shown as "-".
  const std::vector<Case> cases = {
      {cmyk, digest, ""},
      {cmyk, upper, ""},
      {"", digest, "출력 프로파일(CMYK ICC)이 지정되지 않음"},
      {(tmp.path() / "none.icc").string(), digest,
       "출력 프로파일 파일 없음: " + (tmp.path() / "none.icc").string()},
      {(tmp.path() / "dir.icc").string(), digest,
       "출력 프로파일 파일 없음: " + (tmp.path() / "dir.icc").string()},
      {cmyk, " " + digest,
       "출력 프로파일 sha256 불일치: " + cmyk + " (선택  " + digest + " / 파일 " + digest + ")"},
      {cmyk, digest + " ",
       "출력 프로파일 sha256 불일치: " + cmyk + " (선택 " + digest + "  / 파일 " + digest + ")"},
      {cmyk, "", "출력 프로파일 sha256 불일치: " + cmyk + " (선택 - / 파일 " + digest + ")"},
      {short_file.string(), file_sha(short_file), "ICC 프로파일이 아님('acsp' 없음)"},
      {kRgbProfile.string(), file_sha(kRgbProfile),
       "출력 프로파일이 CMYK 출력(prtr) 프로파일이 아님: " + kRgbProfile.string() + " (mntr/RGB)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " | " + c.sha);
    if (c.error.empty()) {
      // On success the loader returns the complete file content, not just the header.
      EXPECT_EQ(load_cmyk_profile(c.path, c.sha), testing::read_file(c.path));
    } else {
      EXPECT_EQ(error_of([&] { load_cmyk_profile(c.path, c.sha); }), c.error);
    }
  }
}

TEST(LoadCmykProfile, ShowsThePathInNormalForm) {
  std::string messy = "/usr/share/color/icc//ghostscript/./nothere.icc/";
  // The digest "x" plays no part, since the missing file is reported first.
  EXPECT_EQ(error_of([&] { load_cmyk_profile(messy, "x"); }),
            "출력 프로파일 파일 없음: /usr/share/color/icc/ghostscript/nothere.icc");
}

TEST(OutputConditionFor, RegisteredOnlyByExactTrimmedText) {
  struct Case {
    std::optional<std::string> description;
    std::string identifier, condition;
    bool registered;
  };
  // Surrounding blanks and tabs are trimmed, then the text must match a registered description
  // exactly, including its case. The lower-case FOGRA39 row therefore stays "Custom" but keeps its
  // text as the condition. A missing or blank description gives "Custom" for both fields.
  const std::vector<Case> cases = {
      {"  Coated FOGRA39 (ISO 12647-2:2004)\t", "FOGRA39", "Coated FOGRA39 (ISO 12647-2:2004)", true},
      {"Japan Color 2001 Coated", "JC200103", "Japan Color 2001 Coated", true},
      {"Japan Color 2001 Uncoated", "JC200104", "Japan Color 2001 Uncoated", true},
      {"coated fogra39 (iso 12647-2:2004)", "Custom", "coated fogra39 (iso 12647-2:2004)", false},
      {"", "Custom", "Custom", false},
      {"   ", "Custom", "Custom", false},
      {std::nullopt, "Custom", "Custom", false},
      {"My Press Profile", "Custom", "My Press Profile", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description.value_or("<none>"));
    OutputCondition got = c.description ? output_condition_for(*c.description)
                                        : output_condition_for(std::nullopt);
    EXPECT_EQ(got.identifier, c.identifier);
    EXPECT_EQ(got.condition, c.condition);
    EXPECT_EQ(got.registry.has_value(), c.registered);
    // The registry is empty for unregistered conditions, so it may be dereferenced only under this
    // check.
    if (c.registered) {
      EXPECT_EQ(*got.registry, ICC_REGISTRY);
    }
  }
}

TEST(AddOutputIntent, WritesOneIntentAndASoundFile) {
  TempDir tmp;
  const std::string profile = testing::read_file(kCmykProfile);
  struct Case {
    std::string description;
    std::string identifier, condition;
    bool registered;
  };
  const std::vector<Case> cases = {
      {" Coated FOGRA39 (ISO 12647-2:2004) ", "FOGRA39", "Coated FOGRA39 (ISO 12647-2:2004)", true},
      {"", "Custom", "Custom", false},
      {"인쇄소 프로파일", "Custom", "인쇄소 프로파일", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    PdfSpec spec;
    spec.output_intents = 2;  // replaced whole
    OpenPdf doc(spec);
    Json summary = add_output_intent(doc.pdf, profile, c.description);
    // Comparing dumps makes the order of the keys count as well as the values. An unregistered
    // condition has a null registry here, whereas the PDF dictionary below leaves out
    // /RegistryName altogether.
    EXPECT_EQ(summary.dump(), Json({{"identifier", c.identifier},
                                    {"condition", c.condition},
                                    {"registry", c.registered ? Json(ICC_REGISTRY) : Json(nullptr)},
                                    {"sha256", file_sha(kCmykProfile)},
                                    {"bytes", profile.size()}})
                                  .dump());
    fs::path out = tmp.path() / "out.pdf";
    doc.save(out);
    EXPECT_TRUE(testing::qpdf_check(out).ok()) << testing::qpdf_check(out).output;

    // The saved file is read into a second QPDF, so the checks that follow see what was really
    // written and not the objects in memory.
    QPDF reread;
    reread.processFile(out.string().c_str());
    QPDFObjectHandle intents = reread.getRoot().getKey("/OutputIntents");
    ASSERT_TRUE(intents.isArray());
    // One entry although the fixture started with two: the array is replaced, not extended. ASSERT
    // stops here because the next line indexes into it.
    ASSERT_EQ(intents.getArrayNItems(), 1);
    QPDFObjectHandle oi = intents.getArrayItem(0);
    EXPECT_TRUE(oi.isIndirect());
    EXPECT_EQ(oi.getKey("/Type").getName(), "/OutputIntent");
    EXPECT_EQ(oi.getKey("/S").getName(), "/GTS_PDFX");
    EXPECT_EQ(oi.getKey("/OutputConditionIdentifier").getUTF8Value(), c.identifier);
    // Read as UTF-8 text, which also proves that the Korean description survives the PDF string
    // encoding.
    EXPECT_EQ(oi.getKey("/OutputCondition").getUTF8Value(), c.condition);
    EXPECT_EQ(oi.getKey("/Info").getUTF8Value(), c.condition);
    EXPECT_EQ(oi.hasKey("/RegistryName"), c.registered);
    if (c.registered) {
      EXPECT_EQ(oi.getKey("/RegistryName").getUTF8Value(), ICC_REGISTRY);
    }
    QPDFObjectHandle stream = oi.getKey("/DestOutputProfile");
    ASSERT_TRUE(stream.isStream());
    EXPECT_TRUE(stream.isIndirect());
    // /N is the number of colour components of the profile, four for CMYK.
    EXPECT_EQ(stream.getDict().getKey("/N").getIntValue(), 4);
    EXPECT_FALSE(stream.getDict().hasKey("/Alternate"));
    // getStreamData decodes the stream, so the comparison with the profile holds whether or not
    // the writer compressed it.
    auto data = stream.getStreamData();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()), profile);
  }
}

TEST(StripPdfxDeclarations, RemovesOnlyTheDeclarations) {
  PdfSpec spec;
  spec.output_intents = 1;
  spec.info = {{"/Title", "제목"}, {"/GTS_PDFXVersion", "PDF/X-4"}, {"/GTS_PDFXConformance", "x"}};
  spec.xmp = "<x:xmpmeta><pdfxid:GTS_PDFXVersion>PDF/X-4</pdfxid:GTS_PDFXVersion></x:xmpmeta>";
  OpenPdf doc(spec);
  // The returned list has a fixed order: intents, then Info keys, then XMP. The Info keys come
  // sorted, with Conformance ahead of Version, although the spec names them the other way round.
  EXPECT_EQ(strip_pdfx_declarations(doc.pdf),
            (std::vector<std::string>{"OutputIntents", "Info/GTS_PDFXConformance",
                                      "Info/GTS_PDFXVersion", "XMP(pdfxid)"}));
  EXPECT_FALSE(doc.pdf.getRoot().hasKey("/OutputIntents"));
  // The whole metadata stream goes once it contains a PDF/X marker, not just the marked element.
  EXPECT_FALSE(doc.pdf.getRoot().hasKey("/Metadata"));
  QPDFObjectHandle info = doc.pdf.getTrailer().getKey("/Info");
  EXPECT_EQ(info.getKey("/Title").getUTF8Value(), "제목");
  // One key left means that both GTS_PDFX entries are gone and /Title alone remains.
  EXPECT_EQ(info.getKeys().size(), 1u);
  // Nothing left: a second pass removes nothing.
  EXPECT_TRUE(strip_pdfx_declarations(doc.pdf).empty());
}

TEST(StripPdfxDeclarations, CasesOfInfoAndXmp) {
  struct Case {
    const char* name;
    PdfSpec spec;
    std::vector<std::string> removed;
    bool metadata_stays;
  };
  PdfSpec no_info;
  PdfSpec plain_xmp;
  plain_xmp.xmp = "<x:xmpmeta><dc:title>t</dc:title></x:xmpmeta>";
  PdfSpec gts_only;
  gts_only.xmp = "<x:xmpmeta>GTS_PDFXVersion</x:xmpmeta>";
  PdfSpec lower_case;
  lower_case.xmp = "<x:xmpmeta>PDFXID gts_pdfx</x:xmpmeta>";
  // Either marker, "pdfxid" or "GTS_PDFX", is enough to remove the XMP, and the report says
  // "XMP(pdfxid)" in both cases. The search respects case, so "PDFXID gts_pdfx" stays. The first
  // row expects no metadata because its fixture has none to begin with.
  const std::vector<Case> cases = {
      {"no info", no_info, {}, false},
      {"plain xmp", plain_xmp, {}, true},
      {"GTS_PDFX only", gts_only, {"XMP(pdfxid)"}, false},
      {"case counts", lower_case, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenPdf doc(c.spec);
    EXPECT_EQ(strip_pdfx_declarations(doc.pdf), c.removed);
    // No spec in this table has an Info dictionary, and stripping must not create one.
    EXPECT_FALSE(doc.pdf.getTrailer().hasKey("/Info"));
    EXPECT_EQ(doc.pdf.getRoot().hasKey("/Metadata"), c.metadata_stays);
  }
}

TEST(StripPdfxDeclarations, UnreadableMetadataStays) {
  OpenPdf doc;
  // A stream whose filter cannot be decoded.
  QPDFObjectHandle meta = QPDFObjectHandle::newStream(&doc.pdf, std::string("pdfxid garbage"));
  meta.getDict().replaceKey("/Filter", QPDFObjectHandle::newName("/FlateDecode"));
  doc.pdf.getRoot().replaceKey("/Metadata", meta);
  EXPECT_TRUE(strip_pdfx_declarations(doc.pdf).empty());
  EXPECT_TRUE(doc.pdf.getRoot().hasKey("/Metadata"));
}

TEST(ApplyOptionalOutputIntent, WritesTheSelectedProfile) {
  OpenPdf doc;
  std::vector<std::string> logged;
  Json selection = {{"path", kCmykProfile.string()},
                    {"sha256", file_sha(kCmykProfile)},
                    {"description", "Coated FOGRA39 (ISO 12647-2:2004)"}};
  Json result = apply_optional_output_intent(doc.pdf, selection,
                                             [&](const std::string& s) { logged.push_back(s); });
  EXPECT_TRUE(logged.empty());
  // On success the result has no "pdfx_removed" entry; that key belongs to the fallback.
  ASSERT_EQ(result.size(), 1u);
  const Json& oi = result["output_intent"];
  EXPECT_EQ(oi["identifier"], "FOGRA39");
  EXPECT_EQ(oi["path"], kCmykProfile.string());
  std::vector<std::string> keys;
  for (const auto& [k, v] : oi.items()) keys.push_back(k);
  // The keys are those of the add_output_intent summary, in the same order, with "path" appended.
  EXPECT_EQ(keys, (std::vector<std::string>{"identifier", "condition", "registry", "sha256", "bytes", "path"}));
  EXPECT_EQ(doc.pdf.getRoot().getKey("/OutputIntents").getArrayNItems(), 1);
}

TEST(ApplyOptionalOutputIntent, FallsBackToStrippingWithoutSubstitute) {
  const std::string rgb_sha = file_sha(kRgbProfile);
  struct Case {
    const char* name;
    Json selection;
    std::vector<std::string> logged;
  };
  // The first three rows count as nothing selected and log nothing. In the others
  // load_cmyk_profile refuses the file, and its message follows a fixed prefix in a single log
  // line. The "no digest" row shows that a valid CMYK profile is refused when no sha256 comes with
  // it.
  const std::vector<Case> cases = {
      {"none", nullptr, {}},
      {"empty object", Json::object(), {}},
      {"empty path", {{"path", ""}, {"sha256", "x"}}, {}},
      {"missing file", {{"path", "/nonexistent/p.icc"}, {"sha256", "x"}},
       {"출력 프로파일 사용 불가 → OutputIntent 없이 진행(대체 안 함): 출력 프로파일 파일 없음: "
        "/nonexistent/p.icc"}},
      {"no digest", {{"path", kCmykProfile.string()}},
       {"출력 프로파일 사용 불가 → OutputIntent 없이 진행(대체 안 함): 출력 프로파일 sha256 불일치: " +
        kCmykProfile.string() + " (선택 - / 파일 " + file_sha(kCmykProfile) + ")"}},
      {"rgb profile", {{"path", kRgbProfile.string()}, {"sha256", rgb_sha}},
       {"출력 프로파일 사용 불가 → OutputIntent 없이 진행(대체 안 함): 출력 프로파일이 CMYK 출력(prtr) "
        "프로파일이 아님: " + kRgbProfile.string() + " (mntr/RGB)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PdfSpec spec;
    // Gives the fallback something to remove, which makes the stripping visible in "pdfx_removed".
    spec.output_intents = 1;
    OpenPdf doc(spec);
    std::vector<std::string> logged;
    Json result = apply_optional_output_intent(doc.pdf, c.selection,
                                               [&](const std::string& s) { logged.push_back(s); });
    EXPECT_EQ(logged, c.logged);
    EXPECT_EQ(result.dump(), R"({"output_intent":null,"pdfx_removed":["OutputIntents"]})");
    EXPECT_FALSE(doc.pdf.getRoot().hasKey("/OutputIntents"));
    // Without a log function the same selection does not fail either.
    OpenPdf again(spec);
    EXPECT_EQ(apply_optional_output_intent(again.pdf, c.selection)["output_intent"], nullptr);
  }
}

TEST(ApplyOptionalOutputIntent, SelectionThatIsNoObjectIsAnError) {
  OpenPdf doc;
  // A selection of the wrong JSON type throws TypeError instead of taking the fallback, which is
  // kept for profiles that are absent or unusable.
  EXPECT_THROW(apply_optional_output_intent(doc.pdf, Json::array({"x"})), TypeError);
}

// The fixture PDFs other tests build on are sound files themselves.
TEST(PdfFixtures, PassQpdfCheck) {
  TempDir tmp;
  PdfSpec inherited;
  // Puts the media box on the page tree and takes it off the page, so the page has to inherit it;
  // rotation and crop box stay on the page itself.
  inherited.tree_media_box = testing::kLetterBox;
  inherited.pages[0].media_box = std::nullopt;
  inherited.pages[0].rotate = 90;
  inherited.pages[0].crop_box = testing::PdfBox{10, 10, 200, 200};
  PdfSpec rich;
  rich.info = {{"/Title", "제목"}};
  rich.xmp = "<x:xmpmeta/>";
  rich.output_intents = 2;
  rich.compress = false;
  rich.pages[0].annots = {testing::FilledRect{10, 10, 20, 20, 0, 1, 0}};
  const std::vector<std::pair<std::string, PdfSpec>> specs = {
      {"plain", PdfSpec{}}, {"pages", testing::pages_spec(5)}, {"inherited", inherited}, {"rich", rich}};
  for (const auto& [name, spec] : specs) {
    SCOPED_TRACE(name);
    fs::path p = testing::write_pdf(tmp.path() / (name + ".pdf"), spec);
    testing::QpdfCheck check = testing::qpdf_check(p);
    EXPECT_TRUE(check.ok()) << check.output;
  }
  // Counter-check: a damaged file must fail, or a qpdf_check that accepts everything would go
  // unnoticed.
  EXPECT_FALSE(testing::qpdf_check(testing::write_damaged_pdf(tmp.path() / "bad.pdf")).ok());
}

}  // namespace
}  // namespace quorvane::pdf
