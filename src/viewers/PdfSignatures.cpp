/*
 * Lists and checks a PDF's signatures as panel rows. ReadSignatureRows maps each signature field
 * to the page of its first widget and runs CheckSignature on every signed field. It then orders
 * the rows by where their signed revision ends, numbers them, and lets JudgeLaterRevisions attach
 * the changes made after each intact signature. CheckSignature first confirms that the /ByteRange
 * gap holds exactly the field's /Contents, and only then checks the CMS over the streamed ranges.
 * State folds integrity, later changes and trust into one state, worst first.
 */
#include "viewers/PdfSignatures.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <algorithm>
#include <map>

#include "core/CommUtil.h"
#include "viewers/PdfFile.h"

namespace tbm {

namespace {

// A signature's hole is its /Contents string; a larger one is not a signature we check.
constexpr std::uint64_t kMaxHole = 4 << 20;

std::string WithoutSlash(const std::string& name) { return !name.empty() && name[0] == '/' ? name.substr(1) : name; }

// The DER object at the start of a /Contents string, without the zero padding after it.
std::string DerPrefix(const std::string& bytes) {
  // Only a SEQUENCE (tag 0x30) with at least a tag and a length byte is trimmed; anything else
  // goes to the CMS check unchanged.
  if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0x30) return bytes;
  const auto first = static_cast<unsigned char>(bytes[1]);
  std::size_t header = 2, length = first;
  // In the long form the low seven bits count the length bytes that follow. For 30 82 01 F4 the
  // count is 2, the length is 0x01F4 = 500 and the header is 4 bytes, so the first 504 bytes are
  // kept.
  if (first & 0x80) {
    const std::size_t count = first & 0x7F;
    // Indefinite length (count 0), more than four length bytes, or a header cut short leave the
    // bytes untouched.
    if (count == 0 || count > 4 || bytes.size() < 2 + count) return bytes;
    length = 0;
    for (std::size_t i = 0; i < count; ++i) length = (length << 8) | static_cast<unsigned char>(bytes[2 + i]);
    header += count;
  }
  return header + length <= bytes.size() ? bytes.substr(0, header + length) : bytes;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of "<hex>" (white space allowed inside); nothing when it is not a hex string.
std::optional<std::string> HexStringBytes(const std::string& text) {
  if (text.size() < 2 || text.front() != '<' || text.back() != '>') return std::nullopt;
  std::string out;
  int high = -1;
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f') continue;
    const int v = HexValue(c);
    if (v < 0) return std::nullopt;
    if (high < 0) {
      high = v;
    } else {
      out += static_cast<char>(high * 16 + v);
      high = -1;
    }
  }
  // An odd number of digits is completed with a zero nibble, so "<ABC>" gives the bytes 0xAB and
  // 0xC0.
  if (high >= 0) out += static_cast<char>(high * 16);
  return out;
}

// The /ByteRange as (offset, length) pairs, checked to be in order inside the file and to
// start at its first byte; empty when it is not such a list.
ByteRanges ReadByteRange(QPDFObjectHandle array, std::uint64_t fileSize) {
  ByteRanges ranges;
  if (!array.isArray() || array.getArrayNItems() < 4 || array.getArrayNItems() % 2 != 0) return {};
  std::uint64_t end = 0;
  for (int i = 0; i < array.getArrayNItems(); i += 2) {
    QPDFObjectHandle offset = array.getArrayItem(i), length = array.getArrayItem(i + 1);
    if (!offset.isInteger() || !length.isInteger() || offset.getIntValue() < 0 || length.getIntValue() < 0) return {};
    const auto o = static_cast<std::uint64_t>(offset.getIntValue()),
               l = static_cast<std::uint64_t>(length.getIntValue());
    // Each pair must start strictly after the previous one ends. l is compared with fileSize - o
    // rather than o + l with fileSize, so the sum cannot overflow. Example: [0 100 150 50] on a
    // 200-byte file passes and leaves the hole 100..150.
    if ((i == 0 && o != 0) || (i > 0 && o <= end) || o > fileSize || l > fileSize - o) return {};
    ranges.emplace_back(o, l);
    end = o + l;
  }
  return ranges;
}

// The checks of one signature dictionary against the file's bytes.
void CheckSignature(const std::filesystem::path& file, std::uint64_t fileSize, QPDFObjectHandle value,
                    const TrustedCertificates& trusted, PdfSignatureInfo& info) {
  // These claimed fields are filled before any check, so even a NotValid row shows what its
  // dictionary says.
  info.subFilter = WithoutSlash(value.getKey("/SubFilter").isName() ? value.getKey("/SubFilter").getName() : "");
  info.signingTime = value.getKey("/M").isString() ? ReadablePdfDate(value.getKey("/M").getUTF8Value()) : "";
  info.signerName = value.getKey("/Name").isString() ? value.getKey("/Name").getUTF8Value() : "";

  const ByteRanges ranges = ReadByteRange(value.getKey("/ByteRange"), fileSize);
  QPDFObjectHandle contents = value.getKey("/Contents");
  if (ranges.empty() || !contents.isString()) {
    info.integrity = CmsCheckResult::Unreadable;
    info.detail = "no usable /ByteRange or /Contents";
    return;
  }
  info.signedLength = ranges.back().first + ranges.back().second;
  info.coversWholeFile = info.signedLength == fileSize && ranges.size() == 2;

  // The hole the ranges leave must be this signature's own /Contents and nothing else.
  const std::uint64_t holeStart = ranges[0].first + ranges[0].second;
  const std::uint64_t holeLength = ranges[1].first - holeStart;
  const std::string signature = contents.getStringValue();
  // Only the two-range layout is accepted. The file's bytes in the gap must parse as a hex string
  // equal to the decoded /Contents, so the ranges cannot skip over other data. More ranges, or a
  // hole over 4 << 20 = 4194304 bytes, leave hole empty, and the row becomes BadSignature.
  const auto hole = ranges.size() == 2 && holeLength <= kMaxHole
                        ? HexStringBytes(ReadFileRange(file, holeStart, holeLength))
                        : std::nullopt;
  if (!hole || *hole != signature) {
    info.integrity = CmsCheckResult::BadSignature;
    info.detail = "the signed byte ranges do not enclose this signature";
    return;
  }

  const ByteFeed signedBytes = FileRangesFeed(file, ranges);
  // /Contents is normally zero-padded after the DER object, and the checks get only the object
  // itself.
  const std::string der = DerPrefix(signature);
  CmsCheck check;
  if (info.subFilter == "adbe.pkcs7.detached" || info.subFilter == "ETSI.CAdES.detached") {
    check = CheckDetachedCms(der, signedBytes);
  } else if (info.subFilter == "adbe.pkcs7.sha1") {
    check = CheckSha1DigestCms(der, signedBytes);
  } else {
    check.detail = "unsupported signature kind " + info.subFilter;
  }
  info.integrity = check.result;
  info.detail = check.detail;
  // The certificate's CN replaces the /Name entry only when it is non-empty. Without a signer
  // certificate, trust stays NotChecked.
  if (check.signer) {
    const std::string cn = CertificateCommonName(check.signer.get());
    if (!cn.empty()) info.signerName = cn;
    info.organisation = CertificateOrganisation(check.signer.get());
    std::string why;
    info.trust = trusted.Check(check.signer.get(), check.certificates, &why);
    // The trust reason fills detail only when the CMS check left none.
    if (info.trust == CertificateTrust::NotTrusted && info.detail.empty()) info.detail = why;
  }
}

}  // namespace

PdfSignatureState PdfSignatureInfo::State() const {
  // Integrity decides first: a broken or unreadable signature never reaches the later-change or
  // trust checks.
  switch (integrity) {
    case CmsCheckResult::DigestMismatch: return PdfSignatureState::ChangedAfterSigning;
    case CmsCheckResult::BadSignature:
    case CmsCheckResult::Unreadable: return PdfSignatureState::NotValid;
    case CmsCheckResult::Valid: break;
  }
  // Later changes outrank trust, so an intact signature followed by such a revision is
  // ModifiedAfterSigning even with a trusted certificate.
  if (!laterChanges.changes.empty()) return PdfSignatureState::ModifiedAfterSigning;
  switch (trust) {
    case CertificateTrust::Trusted: return PdfSignatureState::Valid;
    case CertificateTrust::NotTrusted: return PdfSignatureState::CertificateNotTrusted;
    case CertificateTrust::NotChecked: break;
  }
  return PdfSignatureState::ValidNotChecked;
}

std::string PdfSignatureStateText(PdfSignatureState state) {
  switch (state) {
    case PdfSignatureState::NotValid: return "签名无效";
    case PdfSignatureState::ChangedAfterSigning: return "签名后文件已被修改";
    case PdfSignatureState::ModifiedAfterSigning: return "签名后文件被修改";
    case PdfSignatureState::CertificateNotTrusted: return "签名有效，证书不受信任";
    case PdfSignatureState::ValidNotChecked: return "签名有效，证书未验证";
    case PdfSignatureState::Valid: return "签名有效";
  }
  return {};
}

std::string PdfSignatureStateText(const PdfSignatureInfo& signature) {
  std::string text = PdfSignatureStateText(signature.State());
  // Only ModifiedAfterSigning gets its change list. The first change opens a full-width bracket,
  // each later one follows a full-width semicolon, and the bracket is closed after the loop.
  if (signature.State() != PdfSignatureState::ModifiedAfterSigning) return text;
  for (std::size_t i = 0; i < signature.laterChanges.changes.size(); ++i)
    text += (i == 0 ? "（" : "；") + signature.laterChanges.changes[i];
  return text + "）";
}

namespace {

// Adds only what into lacks: changes keep first-seen order, while pages end up sorted ascending.
void Merge(LaterChanges& into, const LaterChanges& more) {
  for (const std::string& change : more.changes)
    if (std::find(into.changes.begin(), into.changes.end(), change) == into.changes.end())
      into.changes.push_back(change);
  for (int page : more.pages)
    if (std::find(into.pages.begin(), into.pages.end(), page) == into.pages.end()) into.pages.push_back(page);
  std::sort(into.pages.begin(), into.pages.end());
}

// The revisions after each intact signature, judged one stretch at a time: a stretch that ends
// where another intact signature's signed bytes end made that signature, and may carry its
// seal. Each stretch is read once, whatever number of signatures it follows. Rows are in
// signing order.
void JudgeLaterRevisions(const std::filesystem::path& file, std::uint64_t fileSize,
                         std::vector<PdfSignatureInfo>& rows) {
  // Rows arrive sorted by signedLength, so equal ends are adjacent, and skipping a repeat leaves
  // signedEnds strictly ascending. For example, intact rows ending at 1000, 1000 and 5000 give the
  // ends 1000 and 5000.
  std::vector<std::uint64_t> signedEnds;
  for (const PdfSignatureInfo& row : rows)
    if (row.integrity == CmsCheckResult::Valid && (signedEnds.empty() || signedEnds.back() != row.signedLength))
      signedEnds.push_back(row.signedLength);
  std::map<std::uint64_t, LaterChanges> stretchFrom;
  for (std::size_t i = 0; i < signedEnds.size(); ++i) {
    // With ends 1000 and 5000 in an 8000-byte file, the stretches are 1000..5000 (toSignature
    // true) and 5000..8000. A last end equal to fileSize adds no stretch.
    const bool toSignature = i + 1 < signedEnds.size();
    const std::uint64_t to = toSignature ? signedEnds[i + 1] : fileSize;
    if (to > signedEnds[i]) stretchFrom[signedEnds[i]] = ChangesBetweenRevisions(file, signedEnds[i], to, toSignature);
  }
  // Each intact row merges every stretch starting at or after its own end: the row ending at 1000
  // gets both stretches, and the one ending at 5000 gets only the last. Rows that are not Valid
  // keep an empty laterChanges.
  for (PdfSignatureInfo& row : rows)
    if (row.integrity == CmsCheckResult::Valid)
      for (auto it = stretchFrom.lower_bound(row.signedLength); it != stretchFrom.end(); ++it)
        Merge(row.laterChanges, it->second);
}

std::vector<PdfSignatureInfo> ReadSignatureRows(const std::filesystem::path& file, const TrustedCertificates& trusted) {
  std::unique_ptr<QPDF> pdf = OpenPdf(file, PdfOpenPurpose::Reading);
  const std::uint64_t fileSize = FileSizeOf(file);
  QPDFAcroFormDocumentHelper forms(*pdf);

  // emplace keeps the first entry, so a field with widgets on several pages gets the earliest
  // page.
  std::map<QPDFObjGen, int> pageOfField;
  const std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(*pdf).getAllPages();
  for (std::size_t i = 0; i < pages.size(); ++i)
    for (QPDFAnnotationObjectHelper widget : forms.getWidgetAnnotationsForPage(pages[i])) {
      QPDFFormFieldObjectHelper field = forms.getFieldForAnnotation(widget);
      if (!field.isNull()) pageOfField.emplace(field.getObjectHandle().getObjGen(), static_cast<int>(i + 1));
    }

  std::vector<PdfSignatureInfo> rows;
  for (QPDFFormFieldObjectHelper field : forms.getFormFields()) {
    QPDFObjectHandle value = field.getValue();
    if (field.getFieldType() != "/Sig" || !value.isDictionary()) continue;  // an empty signature field
    PdfSignatureInfo info;
    info.fieldName = field.getFullyQualifiedName();
    auto page = pageOfField.find(field.getObjectHandle().getObjGen());
    info.page = page == pageOfField.end() ? 0 : page->second;
    CheckSignature(file, fileSize, value, trusted, info);
    rows.push_back(std::move(info));
  }
  // stable_sort keeps form-field order for equal ends. Rows that failed early keep signedLength 0
  // and therefore come first.
  std::stable_sort(rows.begin(), rows.end(), [](const PdfSignatureInfo& a, const PdfSignatureInfo& b) {
    return a.signedLength < b.signedLength;
  });
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i].index = static_cast<int>(i + 1);
  JudgeLaterRevisions(file, fileSize, rows);
  return rows;
}

}  // namespace

std::vector<PdfSignatureInfo> ReadPdfSignatures(const std::filesystem::path& file, const TrustedCertificates& trusted) {
  return WithPdfErrors(file, [&] { return ReadSignatureRows(file, trusted); });
}

}  // namespace tbm
