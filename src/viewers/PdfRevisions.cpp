#include "viewers/PdfRevisions.h"

#include <qpdf/FileInputSource.hh>
#include <qpdf/InputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "core/AtomicFile.h"
#include "core/Paths.h"
#include "viewers/PdfFile.h"

namespace tbm {

namespace {

// The file as if it ended after `limit` bytes: qpdf reads the revision ending there, on disk,
// without a copy.
class FilePrefixSource : public InputSource {
 public:
  FilePrefixSource(const std::filesystem::path& file, qpdf_offset_t limit)
      : inner_(std::make_shared<FileInputSource>(PathToUtf8(file).c_str())), limit_(limit) {}

  qpdf_offset_t findAndSkipNextEOL() override {
    char c = 0;
    qpdf_offset_t eol = -1;
    while (read(&c, 1) == 1) {
      if (c == '\r' || c == '\n') {
        if (eol < 0) eol = tell() - 1;
      } else if (eol >= 0) {
        unreadCh(c);
        return eol;
      }
    }
    return eol < 0 ? tell() : eol;
  }
  std::string const& getName() const override { return inner_->getName(); }
  qpdf_offset_t tell() override { return inner_->tell(); }
  void seek(qpdf_offset_t offset, int whence) override {
    const qpdf_offset_t from = whence == SEEK_END ? limit_ : whence == SEEK_CUR ? tell() : 0;
    inner_->seek(std::clamp<qpdf_offset_t>(from + offset, 0, limit_), SEEK_SET);
  }
  void rewind() override { inner_->seek(0, SEEK_SET); }
  size_t read(char* buffer, size_t length) override {
    const qpdf_offset_t at = tell();
    last_offset = at;
    const auto left = static_cast<size_t>(std::max<qpdf_offset_t>(0, limit_ - at));
    return inner_->read(buffer, std::min(length, left));
  }
  void unreadCh(char ch) override { inner_->unreadCh(ch); }

 private:
  std::shared_ptr<FileInputSource> inner_;
  qpdf_offset_t limit_;
};

bool SameEntry(const QPDFXRefEntry& a, const QPDFXRefEntry& b) {
  if (a.getType() != b.getType()) return false;
  if (a.getType() == 1) return a.getOffset() == b.getOffset();
  return a.getType() != 2 ||
         (a.getObjStreamNumber() == b.getObjStreamNumber() && a.getObjStreamIndex() == b.getObjStreamIndex());
}

// The objects the later revisions wrote: new entries, moved entries, entries gone, and every
// object kept in an object stream that was itself rewritten.
std::set<QPDFObjGen> ObjectsWrittenLater(QPDF& before, QPDF& after) {
  const auto earlier = before.getXRefTable(), later = after.getXRefTable();
  std::set<QPDFObjGen> written;
  std::set<int> rewrittenStreams;
  for (const auto& [og, entry] : later) {
    auto was = earlier.find(og);
    if (was == earlier.end() || !SameEntry(was->second, entry)) {
      written.insert(og);
      rewrittenStreams.insert(og.getObj());
    }
  }
  for (const auto& [og, entry] : later)
    if (entry.getType() == 2 && rewrittenStreams.count(entry.getObjStreamNumber())) written.insert(og);
  for (const auto& [og, entry] : earlier)
    if (!later.count(og)) written.insert(og);
  return written;
}

bool IsType(QPDFObjectHandle h, const std::string& type) {
  QPDFObjectHandle t = DictKey(h.isStream() ? h.getDict() : h, "/Type");
  return t.isName() && t.getName() == type;
}

// A signature field or its widget (a field's /FT may come from its parents).
bool IsSignatureField(QPDFObjectHandle h) {
  for (int depth = 0; depth < 32 && h.isDictionary(); ++depth, h = h.getKey("/Parent")) {
    QPDFObjectHandle type = h.getKey("/FT");
    if (type.isName()) return type.getName() == "/Sig";
  }
  return false;
}

// What a revision may add to the pages besides signature widgets: a revision that makes a
// signature may also carry the seal's picture as stamp annotations (a seal across the pages'
// edges puts one slice on each page); the signature it makes covers them.
struct Allowance {
  bool stamps = false;
};

bool IsStamp(QPDFObjectHandle h) {
  QPDFObjectHandle subtype = DictKey(h, "/Subtype");
  return IsType(h, "/Annot") && subtype.isName() && subtype.getName() == "/Stamp";
}

bool IsAllowedAnnotation(QPDFObjectHandle h, Allowance allowance) {
  return IsSignatureField(h) || (allowance.stamps && IsStamp(h));
}

bool IsSignatureValue(QPDFObjectHandle h) {
  return h.isDictionary() && (IsType(h, "/Sig") || IsType(h, "/DocTimeStamp")) && h.getKey("/ByteRange").isArray();
}

// Where an object is used in the document as it is now: on which pages, and as what.
enum class Use { SignatureAppearance, Annotation, PageContent };

struct PageUse {
  int page = 0;
  Use use = Use::PageContent;
};

class UseMap {
 public:
  UseMap(QPDF& pdf, Allowance allowance) {
    const auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
    for (std::size_t i = 0; i < pages.size(); ++i) {
      const int page = static_cast<int>(i + 1);
      QPDFObjectHandle dict = pages[i].getObjectHandle();
      pageNumber_.emplace(dict.getObjGen(), page);
      Walk(dict.getKey("/Contents"), page, Use::PageContent);
      Walk(dict.getKey("/Resources"), page, Use::PageContent);
      QPDFObjectHandle annots = dict.getKey("/Annots");
      if (annots.isIndirect()) annotsOf_.emplace(annots.getObjGen(), page);
      if (!annots.isArray()) continue;
      for (QPDFObjectHandle annot : annots.aitems()) {
        if (!annot.isDictionary()) continue;
        const bool allowed = IsAllowedAnnotation(annot, allowance);
        Walk(annot, page, allowed ? Use::SignatureAppearance : Use::Annotation, true);
      }
    }
  }

  int PageNumber(QPDFObjGen og) const {
    auto it = pageNumber_.find(og);
    return it == pageNumber_.end() ? 0 : it->second;
  }
  int PageOfAnnots(QPDFObjGen og) const {
    auto it = annotsOf_.find(og);
    return it == annotsOf_.end() ? 0 : it->second;
  }
  // The most telling use of the object (page content over annotations over appearances).
  std::optional<PageUse> UseOf(QPDFObjGen og) const {
    auto it = uses_.find(og);
    if (it == uses_.end()) return std::nullopt;
    return it->second;
  }

 private:
  void Walk(QPDFObjectHandle h, int page, Use use, bool annotation = false) {
    if (h.isIndirect()) {
      auto [it, fresh] = uses_.emplace(h.getObjGen(), PageUse{page, use});
      if (!fresh) {
        if (it->second.use >= use) return;
        it->second = PageUse{page, use};
      }
    }
    if (h.isStream()) return Walk(h.getDict(), page, use);
    if (h.isArray()) {
      for (QPDFObjectHandle item : h.aitems()) Walk(item, page, use);
    } else if (h.isDictionary()) {
      for (const auto& [key, value] : h.ditems()) {
        // Back to the page, to the page tree or to other fields: not the object's own content.
        if (key == "/P" || key == "/Parent" || key == "/Kids" || (annotation && (key == "/V" || key == "/Popup")))
          continue;
        Walk(value, page, use);
      }
    }
  }

  std::map<QPDFObjGen, int> pageNumber_;
  std::map<QPDFObjGen, int> annotsOf_;
  std::map<QPDFObjGen, PageUse> uses_;
};

// The dictionary's entries other than `allowed` are as they were.
bool SameExcept(QPDFObjectHandle before, QPDFObjectHandle after, const std::set<std::string>& allowed) {
  if (!before.isDictionary() || !after.isDictionary()) return false;
  std::set<std::string> keys;
  for (const auto& key : before.getKeys()) keys.insert(key);
  for (const auto& key : after.getKeys()) keys.insert(key);
  for (const std::string& key : keys)
    if (!allowed.count(key) && before.getKey(key).unparse() != after.getKey(key).unparse()) return false;
  return true;
}

// An array of references (annotations, fields) that kept every item and only gained signature
// fields (or what else the allowance allows).
bool OnlyGainedSignatures(QPDFObjectHandle before, QPDFObjectHandle after, Allowance allowance = {}) {
  std::vector<QPDFObjectHandle> earlier =
      before.isArray() ? before.getArrayAsVector() : std::vector<QPDFObjectHandle>();
  if (!after.isArray() && !earlier.empty()) return false;
  std::multiset<std::string> kept;
  for (QPDFObjectHandle item : earlier) kept.insert(item.unparse());
  for (QPDFObjectHandle item : after.isArray() ? after.getArrayAsVector() : std::vector<QPDFObjectHandle>()) {
    auto it = kept.find(item.unparse());
    if (it != kept.end()) kept.erase(it);
    else if (!IsAllowedAnnotation(item, allowance)) return false;
  }
  return kept.empty();
}

std::string PageLabel(int page) { return "第 " + std::to_string(page) + " 页"; }

class RevisionComparison {
 public:
  RevisionComparison(QPDF& before, QPDF& after, Allowance allowance)
      : before_(before), after_(after), allowance_(allowance), uses_(after, allowance) {}

  LaterChanges Compare() {
    for (QPDFObjGen og : ObjectsWrittenLater(before_, after_)) Classify(og);
    QPDFObjectHandle rootBefore = before_.getRoot(), rootNow = after_.getRoot();
    if (rootBefore.getObjGen() != rootNow.getObjGen() || !SameExcept(rootBefore, rootNow, {"/AcroForm"}))
      Note(0, "文档目录");
    if (!FormOnlyGainedSignatures(rootBefore, rootNow)) Note(0, "表单");
    LaterChanges out;
    for (const auto& [page, what] : changes_) out.changes.push_back(page > 0 ? PageLabel(page) + "：" + what : what);
    for (const auto& [page, what] : changes_)
      if (page > 0 && (out.pages.empty() || out.pages.back() != page)) out.pages.push_back(page);
    return out;
  }

 private:
  void Note(int page, const std::string& what) { changes_.emplace(page, what); }

  void Classify(QPDFObjGen og) {
    QPDFObjectHandle now = after_.getObject(og), was = before_.getObject(og);
    const bool existed = !was.isNull();
    if (const int page = uses_.PageNumber(og)) return ClassifyPage(page, was, now);
    if (const int page = uses_.PageOfAnnots(og)) {
      if (!OnlyGainedSignatures(was, now, allowance_)) Note(page, "注释");
      return;
    }
    if (const auto use = uses_.UseOf(og); use && use->use != Use::SignatureAppearance)
      return Note(use->page, use->use == Use::Annotation ? "注释" : "页面内容");
    if (og == after_.getRoot().getObjGen() || IsAcroForm(og)) return;  // judged as a whole in Compare
    if (IsType(now, "/ObjStm") || IsType(now, "/XRef")) return;        // their objects are judged one by one
    // An object that was no signature field does not become one: that would let any annotation
    // be rewritten under a signature's name.
    if ((IsSignatureField(now) && (!existed || IsSignatureField(was))) || IsSignatureValue(now)) return;
    if (IsType(now, "/Pages") || IsType(was, "/Pages")) return Note(0, "页面结构");
    // A new object nothing shown uses, or one only a signature's appearance uses.
    if (!existed) return;
    const auto use = uses_.UseOf(og);
    Note(use ? use->page : 0, "其他对象（" + og.unparse(' ') + "）");
  }

  void ClassifyPage(int page, QPDFObjectHandle was, QPDFObjectHandle now) {
    if (!IsType(was, "/Page")) return Note(page, "新增页面");
    if (!SameExcept(was, now, {"/Annots", "/Contents", "/Resources"})) Note(page, "页面属性");
    for (const char* key : {"/Contents", "/Resources"})
      if (was.getKey(key).unparse() != now.getKey(key).unparse()) Note(page, "页面内容");
    QPDFObjectHandle annotsBefore = was.getKey("/Annots"), annotsNow = now.getKey("/Annots");
    if (annotsNow.isIndirect() && annotsBefore.isIndirect() && annotsNow.getObjGen() == annotsBefore.getObjGen())
      return;  // the array is its own object, judged by itself
    if (!OnlyGainedSignatures(annotsBefore, annotsNow, allowance_)) Note(page, "注释");
  }

  bool IsAcroForm(QPDFObjGen og) {
    QPDFObjectHandle form = after_.getRoot().getKey("/AcroForm");
    if (form.isIndirect() && form.getObjGen() == og) return true;
    QPDFObjectHandle fields = DictKey(form, "/Fields");
    return fields.isIndirect() && fields.getObjGen() == og;
  }

  // The form (in or beside the catalogue) kept its settings and fields and only gained
  // signature fields.
  bool FormOnlyGainedSignatures(QPDFObjectHandle rootBefore, QPDFObjectHandle rootNow) {
    QPDFObjectHandle before = DictKey(rootBefore, "/AcroForm"), now = DictKey(rootNow, "/AcroForm");
    if (before.isNull()) before = QPDFObjectHandle::newDictionary();
    return SameExcept(before, now, {"/Fields", "/SigFlags"}) &&
           OnlyGainedSignatures(before.getKey("/Fields"), now.getKey("/Fields"));
  }

  QPDF& before_;
  QPDF& after_;
  Allowance allowance_;
  UseMap uses_;
  std::set<std::pair<int, std::string>> changes_;
};

}  // namespace

LaterChanges ChangesBetweenRevisions(const std::filesystem::path& file, std::uint64_t fromEnd, std::uint64_t toEnd,
                                     bool toIsSigned) {
  QPDF from, to;
  for (QPDF* pdf : {&from, &to}) {
    pdf->setSuppressWarnings(true);
    pdf->setAttemptRecovery(false);
  }
  try {
    from.processInputSource(std::make_shared<FilePrefixSource>(file, static_cast<qpdf_offset_t>(fromEnd)));
  } catch (const std::exception&) {
    return LaterChanges{{"签名时的版本无法读取"}, {}};
  }
  try {
    to.processInputSource(std::make_shared<FilePrefixSource>(file, static_cast<qpdf_offset_t>(toEnd)));
    return RevisionComparison(from, to, Allowance{toIsSigned}).Compare();
  } catch (const std::exception&) {
    return LaterChanges{{"之后的修订版本无法读取"}, {}};
  }
}

void WriteFilePrefix(const std::filesystem::path& file, std::uint64_t length, const std::filesystem::path& out) {
  AtomicFile target(out);
  FileRangesFeed(file, {{0, length}})([&](const unsigned char* data, std::size_t size) {
    if (std::fwrite(data, 1, size, target.Stream()) != size) throw FileWriteError(out, "写入失败");
  });
  target.Commit();
}

}  // namespace tbm
