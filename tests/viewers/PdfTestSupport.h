#pragma once
// PDFs of every kind the sealing must handle, made on the spot, and the independent judges
// of a sealed file: pdfsig, qpdf --check, openssl cms, pdftotext.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdio>
#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "certificates/SealPicture.h"
#include "fixtures/SampleTender.h"
#include "support/SoftwareKey.h"
#include "support/TestSupport.h"
#include "viewers/PdfSealer.h"

namespace tbm::test {

// The kinds of input a bid's PDFs come in.
enum class PdfKind {
  Classic,            // one classic cross-reference table
  ObjectStreams,      // a cross-reference stream with objects inside object streams
  Linearized,         // linearised for the web (first-page xref at the start)
  LinearizedStreams,  // linearised with object streams, as office programs save
  Updated,            // classic, with an earlier incremental update (rotation of page 2)
  WithForm,           // an AcroForm with a filled-in text field
  SignedByOther,      // already signed by another program (PoDoFo's podofosign)
};

inline const char* KindName(PdfKind kind) {
  switch (kind) {
    case PdfKind::Classic: return "classic";
    case PdfKind::ObjectStreams: return "object-streams";
    case PdfKind::Linearized: return "linearized";
    case PdfKind::LinearizedStreams: return "linearized-streams";
    case PdfKind::Updated: return "updated";
    case PdfKind::WithForm: return "with-form";
    case PdfKind::SignedByOther: return "signed-by-other";
  }
  return "";
}

inline std::string PemOf(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(length));
  BIO_free(bio);
  return pem;
}

inline std::string PemOf(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(length));
  BIO_free(bio);
  return pem;
}

inline void RunOrFail(const std::string& command) {
  CommandResult result = RunCommand(command);
  ASSERT_EQ(result.status, 0) << command << "\n" << result.output;
}

// A classic PDF with a text field "Bidder" (value "Zhang San") on its first page.
inline void AddTextField(const std::filesystem::path& in, const std::filesystem::path& out) {
  QPDF pdf;
  pdf.processFile(in.string().c_str());
  QPDFObjectHandle page = QPDFPageDocumentHelper(pdf).getAllPages().at(0).getObjectHandle();
  QPDFObjectHandle field =
      pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Widget /FT /Tx /T (Bidder) /V (Zhang "
                                                     "San) /Rect [72 560 300 590] /F 4 /DA (/Helv 12 Tf 0 g) >>"));
  field.replaceKey("/P", page);
  page.replaceKey("/Annots", QPDFObjectHandle::newArray({field}));
  QPDFObjectHandle form = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /DA (/Helv 0 Tf 0 g) >>"));
  form.replaceKey("/Fields", QPDFObjectHandle::newArray({field}));
  pdf.getRoot().replaceKey("/AcroForm", form);
  QPDFWriter writer(pdf, out.string().c_str());
  writer.setObjectStreamMode(qpdf_o_disable);
  writer.write();
}

// An incremental update made by hand, as another program would append one: the given objects
// (number → body; numbers from the trailer's /Size on are new) in a classic cross-reference
// section after the file's bytes.
inline void AppendObjects(const std::filesystem::path& in, const std::filesystem::path& out,
                          const std::map<int, std::string>& objects) {
  QPDF pdf;
  pdf.processFile(in.string().c_str());
  const std::string bytes = ReadFile(in);
  const std::size_t prev = std::stoul(bytes.substr(bytes.rfind("startxref") + 10));
  long long size = pdf.getTrailer().getKey("/Size").getIntValue();
  std::string update, xref = "xref\n";
  for (const auto& [number, body] : objects) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n\r\n", bytes.size() + update.size());
    xref += std::to_string(number) + " 1\n" + entry;
    update += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
    size = std::max<long long>(size, number + 1);
  }
  const std::size_t xrefAt = bytes.size() + update.size();
  update += xref + "trailer\n<< /Size " + std::to_string(size) + " /Root " +
            pdf.getTrailer().getKey("/Root").unparse() + " /Prev " + std::to_string(prev) + " >>\nstartxref\n" +
            std::to_string(xrefAt) + "\n%%EOF\n";
  WriteFile(out, bytes + update);
}

// A stream object's text with the given data.
inline std::string StreamObject(const std::string& data, const std::string& entries = "") {
  return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// The text a forger puts on a signed page.
inline const std::string kForgedPrice = "TOTAL PRICE 999,999,999";

// A content stream that shows the forged price in the first font of the page's resources.
inline std::string ForgedPriceContent(QPDFObjectHandle page) {
  const std::string font = *page.getKey("/Resources").getKey("/Font").getKeys().begin();
  return "BT " + font + " 24 Tf 72 700 Td (" + kForgedPrice + ") Tj ET";
}

// An incremental update appended by hand that replaces page 1's content stream with one
// showing the forged price.
inline void AppendPriceChange(const std::filesystem::path& in, const std::filesystem::path& out) {
  QPDF pdf;
  pdf.processFile(in.string().c_str());
  QPDFObjectHandle page = QPDFPageDocumentHelper(pdf).getAllPages().at(0).getObjectHandle();
  AppendObjects(in, out, {{page.getKey("/Contents").getObjectID(), StreamObject(ForgedPriceContent(page))}});
}

// An incremental update made by hand: page 2's object again, now with /Rotate 90.
inline void AppendRotationUpdate(const std::filesystem::path& in, const std::filesystem::path& out) {
  QPDF pdf;
  pdf.processFile(in.string().c_str());
  QPDFObjectHandle page = QPDFPageDocumentHelper(pdf).getAllPages().at(1).getObjectHandle();
  page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(90));
  AppendObjects(in, out, {{page.getObjectID(), page.unparseResolved()}});
}

// A 3-page input PDF of the given kind in folder; the other signer's key for SignedByOther.
inline std::filesystem::path MakeInputPdf(PdfKind kind, const std::filesystem::path& folder, SoftwareKey& other) {
  const std::filesystem::path classic = folder / "classic.pdf";
  WriteFile(classic, fixtures::MinimalPdf("Technical Bid", 3));
  const std::filesystem::path out = folder / (std::string(KindName(kind)) + ".pdf");
  switch (kind) {
    case PdfKind::Classic: return classic;
    case PdfKind::ObjectStreams:
      RunOrFail("qpdf --object-streams=generate " + Quote(classic) + " " + Quote(out));
      break;
    case PdfKind::Linearized: RunOrFail("qpdf --linearize " + Quote(classic) + " " + Quote(out)); break;
    case PdfKind::LinearizedStreams:
      RunOrFail("qpdf --linearize --object-streams=generate " + Quote(classic) + " " + Quote(out));
      break;
    case PdfKind::Updated: AppendRotationUpdate(classic, out); break;
    case PdfKind::WithForm: AddTextField(classic, out); break;
    case PdfKind::SignedByOther: {
      WriteFile(folder / "other-key.pem", PemOf(other.PrivateKey()));
      WriteFile(folder / "other-cert.pem", PemOf(other.Certificate()));
      RunOrFail("podofosign -in " + Quote(classic) + " -out " + Quote(out) + " -cert " +
                Quote(folder / "other-cert.pem") + " -pkey " + Quote(folder / "other-key.pem") +
                " -digest sha256 -annot-position 1,20,20,40,15 -annot-print" + " -annot-text 2,2,Approved");
      break;
    }
  }
  return out;
}

// What pdfsig says of each signature.
struct PdfsigVerdict {
  bool valid = false;           // "Signature is Valid."
  bool digestMismatch = false;  // "Digest Mismatch."
  bool totalDocument = false;   // "Total document signed"
};

inline std::vector<PdfsigVerdict> Pdfsig(const std::filesystem::path& file) {
  const CommandResult result = RunCommand("pdfsig " + Quote(file));
  std::vector<PdfsigVerdict> verdicts;
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Signature #", 0) == 0) verdicts.emplace_back();
    if (verdicts.empty()) continue;
    if (line.find("Signature Validation: Signature is Valid.") != std::string::npos) verdicts.back().valid = true;
    if (line.find("Digest Mismatch") != std::string::npos) verdicts.back().digestMismatch = true;
    if (line.find("  - Total document signed") != std::string::npos) verdicts.back().totalDocument = true;
  }
  return verdicts;
}

// The signatures of a file found by plain reading, without any PDF library: each /ByteRange
// and the hexadecimal /Contents between its two ranges.
struct RawSignature {
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  std::string der;
};

inline std::vector<RawSignature> RawSignatures(const std::string& bytes) {
  std::vector<RawSignature> out;
  static const std::regex byteRange(R"(/ByteRange\s*\[\s*(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s*\])");
  for (auto it = std::sregex_iterator(bytes.begin(), bytes.end(), byteRange); it != std::sregex_iterator(); ++it) {
    RawSignature sig;
    const std::size_t a = std::stoul((*it)[1]), b = std::stoul((*it)[2]), c = std::stoul((*it)[3]),
                      d = std::stoul((*it)[4]);
    sig.ranges = {{a, b}, {c, d}};
    const std::string hex = bytes.substr(a + b + 1, c - (a + b) - 2);
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
      sig.der += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    out.push_back(std::move(sig));
  }
  return out;
}

inline std::string SignedBytes(const std::string& bytes, const RawSignature& sig) {
  std::string data;
  for (const auto& [offset, length] : sig.ranges) data += bytes.substr(offset, length);
  return data;
}

// openssl cms -verify of a signature over the bytes its /ByteRange names, against the CA.
inline CommandResult OpensslVerify(const std::filesystem::path& folder, const std::string& bytes,
                                   const RawSignature& sig, X509* ca) {
  WriteFile(folder / "sig.der", sig.der);
  WriteFile(folder / "signed.bin", SignedBytes(bytes, sig));
  WriteFile(folder / "ca.pem", PemOf(ca));
  return RunCommand("openssl cms -verify -binary -inform DER -in " + Quote(folder / "sig.der") + " -content " +
                    Quote(folder / "signed.bin") + " -CAfile " + Quote(folder / "ca.pem") +
                    " -purpose any -out /dev/null");
}

inline int PageCount(const std::filesystem::path& file) {
  const CommandResult result = RunCommand("qpdf --show-npages " + Quote(file));
  return result.status == 0 ? std::stoi(result.output) : -1;
}

inline std::string PdfText(const std::filesystem::path& file) {
  return RunCommand("pdftotext -layout " + Quote(file) + " -").output;
}

// A signer that signs with a software key and counts its signatures.
class CountingSigner : public PdfSigner {
 public:
  explicit CountingSigner(SoftwareKey& key, std::vector<X509*> chain = {})
      : inner_(key.PrivateKey(), key.Certificate(), std::move(chain)) {}
  std::string SignerName() override { return inner_.SignerName(); }
  std::size_t SignatureSizeBound() override { return boundOverride ? boundOverride : inner_.SignatureSizeBound(); }
  std::string Sign(const ByteFeed& bytes) override {
    ++signatures;
    if (cancel) throw CancelledError();
    return inner_.Sign(bytes);
  }
  int signatures = 0;
  bool cancel = false;
  std::size_t boundOverride = 0;

 private:
  PadesPdfSigner inner_;
};

inline SealRequest SealAt(int page, double x, double y) {
  SealRequest request;
  request.page = page;
  request.xMm = x;
  request.yMm = y;
  request.sealPng = DrawSealPicture("测试建设工程有限公司", "电子签章", 300);
  return request;
}

// The text pdftotext finds on one page (from 1); poppler's complaints about a damaged file go
// elsewhere, so that only the text is compared.
inline std::string PageText(const std::filesystem::path& file, int page) {
  const std::string number = std::to_string(page);
  return RunCommand("(pdftotext -layout -f " + number + " -l " + number + " " + Quote(file) + " - 2>/dev/null)").output;
}

// A classic PDF taken apart into its objects, so that a case can damage one of them and put the
// file back together with a cross-reference table that is exact except where the case says.
class PdfPieces {
 public:
  // The pieces of a file with consecutive objects from 1 and one classic table, as
  // fixtures::MinimalPdf writes it.
  explicit PdfPieces(const std::string& pdf) {
    std::size_t at = pdf.find("1 0 obj\n");
    header_ = pdf.substr(0, at);
    for (int number = 1; pdf.compare(at, std::to_string(number).size() + 7, std::to_string(number) + " 0 obj\n") == 0;
         ++number) {
      const std::size_t body = at + std::to_string(number).size() + 7, end = pdf.find("\nendobj\n", body);
      bodies_.push_back(pdf.substr(body, end - body));
      at = end + 8;
    }
    const std::size_t size = pdf.find("/Size ", pdf.rfind("trailer"));
    const std::size_t entries = pdf.find(' ', size + 6) + 1;
    trailerEntries_ = pdf.substr(entries, pdf.find(">>", entries) - entries);
  }

  // A new object; its number.
  int Add(const std::string& body) {
    bodies_.push_back(body);
    return static_cast<int>(bodies_.size());
  }
  // Object `number` with `from` written as `to`.
  void Edit(int number, const std::string& from, const std::string& to) {
    std::string& body = Body(number);
    const std::size_t at = body.find(from);
    if (at == std::string::npos) throw std::logic_error("object " + std::to_string(number) + " has no " + from);
    body.replace(at, from.size(), to);
  }
  // The stream object's /Length told wrong by delta bytes (its data unchanged).
  void SkewStreamLength(int number, int delta) {
    std::string& body = Body(number);
    const std::size_t at = body.find("/Length ") + 8, end = body.find_first_not_of("0123456789", at);
    body.replace(at, end - at, std::to_string(std::stoi(body.substr(at, end - at)) + delta));
  }
  // Where object `number` starts in the file Join writes.
  std::size_t OffsetOf(int number) const {
    std::size_t offset = header_.size();
    for (int n = 1; n < number; ++n) offset += ObjectText(n).size();
    return offset;
  }
  // The file, with the cross-reference entries of `misplaced` objects giving those offsets.
  std::string Join(const std::map<int, std::size_t>& misplaced = {}) const {
    std::string pdf = header_;
    for (int n = 1; n <= static_cast<int>(bodies_.size()); ++n) pdf += ObjectText(n);
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(bodies_.size() + 1) + "\n0000000000 65535 f \n";
    for (int n = 1; n <= static_cast<int>(bodies_.size()); ++n) {
      char entry[32];
      std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", misplaced.count(n) ? misplaced.at(n) : OffsetOf(n));
      pdf += entry;
    }
    return pdf + "trailer\n<< /Size " + std::to_string(bodies_.size() + 1) + " " + trailerEntries_ + ">>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
  }

 private:
  std::string& Body(int number) { return bodies_.at(static_cast<std::size_t>(number - 1)); }
  std::string ObjectText(int number) const {
    return std::to_string(number) + " 0 obj\n" + bodies_.at(static_cast<std::size_t>(number - 1)) + "\nendobj\n";
  }

  std::string header_;
  std::vector<std::string> bodies_;
  std::string trailerEntries_;
};

// Every file in a folder with its bytes, to show that a failure left the folder as it was.
inline std::map<std::string, std::string> FolderSnapshot(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.is_regular_file()) files[entry.path().filename().string()] = ReadFile(entry.path());
  return files;
}

}  // namespace tbm::test
