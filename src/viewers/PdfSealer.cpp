#include "viewers/PdfSealer.h"

#include <cairo.h>
#include <zlib.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <system_error>

#include "core/AtomicFile.h"
#include "core/CommUtil.h"
#include "core/Paths.h"
#include "viewers/PdfFile.h"
#include "viewers/PdfIncrementalUpdate.h"

namespace tbm {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// The signer with a key in hand

PadesPdfSigner::PadesPdfSigner(EVP_PKEY* key, X509* cert, std::vector<X509*> chain)
    : key_(key), cert_(cert), chain_(std::move(chain)) {}

std::string PadesPdfSigner::SignerName() { return CertificateCommonName(cert_); }

std::size_t PadesPdfSigner::SignatureSizeBound() { return PadesSignatureSizeBound(key_, cert_, chain_); }

std::string PadesPdfSigner::Sign(const ByteFeed& signedBytes) {
  return MakePadesSignature(key_, cert_, chain_, signedBytes);
}

namespace {

constexpr double kPointsPerMm = 72.0 / 25.4;
constexpr int kAnnotationFlags = 4 | 64 | 128;       // Print, ReadOnly, Locked
constexpr std::size_t kByteRangeWidth = 38;          // three numbers of up to 12 digits and two spaces
constexpr std::size_t kMaxSealPixels = 4096 * 4096;  // what is decoded at all
constexpr int kMaxSealSide = 1200;

std::string Label(const fs::path& file) { return PathToUtf8(file.filename()); }
std::string Ref(int number, int generation = 0) {
  return std::to_string(number) + " " + std::to_string(generation) + " R";
}

// ---------------------------------------------------------------------------------------------
// The seal picture as PDF image samples

struct SealImage {
  int width = 0, height = 0;
  std::string rgb, alpha;
  bool opaque = true;
};

struct PngReader {
  const std::string* bytes;
  std::size_t pos = 0;
};

cairo_status_t ReadPngPiece(void* closure, unsigned char* data, unsigned int length) {
  auto* reader = static_cast<PngReader*>(closure);
  if (reader->bytes->size() - reader->pos < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, reader->bytes->data() + reader->pos, length);
  reader->pos += length;
  return CAIRO_STATUS_SUCCESS;
}

using SurfacePtr = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

// A picture larger than a seal ever needs (1200 pixels are some 700 dpi at 42 mm) is scaled
// down, so the PDF stays small.
SurfacePtr ScaledToSealSize(SurfacePtr picture) {
  const int width = cairo_image_surface_get_width(picture.get()),
            height = cairo_image_surface_get_height(picture.get());
  if (std::max(width, height) <= kMaxSealSide) return picture;
  const double factor = static_cast<double>(kMaxSealSide) / std::max(width, height);
  SurfacePtr scaled(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(1, static_cast<int>(width * factor + 0.5)),
                                               std::max(1, static_cast<int>(height * factor + 0.5))),
                    cairo_surface_destroy);
  cairo_t* cr = cairo_create(scaled.get());
  cairo_scale(cr, factor, factor);
  cairo_set_source_surface(cr, picture.get(), 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  if (!ok) throw PdfError("无法缩小印章图片。");
  return scaled;
}

// The size a PNG's header declares, read before anything is decoded.
std::pair<std::uint32_t, std::uint32_t> DeclaredPngSize(const std::string& png) {
  if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || png.compare(12, 4, "IHDR") != 0)
    throw PdfError("印章图片不是有效的 PNG 图片。");
  auto big = [&png](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(png[at + i]);
    return v;
  };
  return {big(16), big(20)};
}

SealImage DecodeSealPng(const std::string& png) {
  const auto [declaredWidth, declaredHeight] = DeclaredPngSize(png);
  if (declaredWidth == 0 || declaredHeight == 0 ||
      static_cast<std::uint64_t>(declaredWidth) * declaredHeight > kMaxSealPixels)
    throw PdfError("印章图片的尺寸不合适。");
  PngReader reader{&png};
  SurfacePtr loaded(cairo_image_surface_create_from_png_stream(ReadPngPiece, &reader), cairo_surface_destroy);
  if (cairo_surface_status(loaded.get()) != CAIRO_STATUS_SUCCESS) throw PdfError("印章图片不是有效的 PNG 图片。");
  SurfacePtr picture = ScaledToSealSize(std::move(loaded));
  cairo_surface_t* surface = picture.get();
  const cairo_format_t format = cairo_image_surface_get_format(surface);
  if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24) throw PdfError("印章图片的格式不受支持。");
  SealImage image;
  image.width = cairo_image_surface_get_width(surface);
  image.height = cairo_image_surface_get_height(surface);
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  image.rgb.reserve(static_cast<std::size_t>(image.width) * image.height * 3);
  image.alpha.reserve(static_cast<std::size_t>(image.width) * image.height);
  for (int y = 0; y < image.height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    for (int x = 0; x < image.width; ++x) {
      const std::uint32_t pixel = row[x];
      const unsigned a = format == CAIRO_FORMAT_ARGB32 ? pixel >> 24 : 255;
      // cairo keeps colours premultiplied by alpha.
      auto channel = [a](std::uint32_t value) {
        return static_cast<char>(a == 0 ? 0 : std::min(255u, (value * 255 + a / 2) / a));
      };
      image.rgb += channel((pixel >> 16) & 0xFF);
      image.rgb += channel((pixel >> 8) & 0xFF);
      image.rgb += channel(pixel & 0xFF);
      image.alpha += static_cast<char>(a);
      if (a != 255) image.opaque = false;
    }
  }
  return image;
}

std::string Deflate(const std::string& data) {
  uLongf length = compressBound(static_cast<uLong>(data.size()));
  std::string out(length, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(data.data()),
                static_cast<uLong>(data.size()), 6) != Z_OK)
    throw PdfError("无法压缩印章图片。");
  out.resize(length);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Where on a page: the page as shown (rotated, cropped) against its user space

struct PageFrame {
  double llx = 0, lly = 0, urx = 0, ury = 0;
  int rotate = 0;  // 0, 90, 180 or 270, clockwise as shown
  double ShownWidth() const { return rotate % 180 == 0 ? urx - llx : ury - lly; }
  double ShownHeight() const { return rotate % 180 == 0 ? ury - lly : urx - llx; }

  // A point given from the shown page's top-left corner (y downwards) in user space.
  std::array<double, 2> ToUser(double dx, double dy) const {
    switch (rotate) {
      case 90: return {llx + dy, lly + dx};
      case 180: return {urx - dx, lly + dy};
      case 270: return {urx - dy, ury - dx};
      default: return {llx + dx, ury - dy};
    }
  }
  // Turns an upright appearance so that it stays upright when the page is shown rotated.
  std::string AppearanceMatrix() const {
    switch (rotate) {
      case 90: return "[0 1 -1 0 0 0]";
      case 180: return "[-1 0 0 -1 0 0]";
      case 270: return "[0 -1 1 0 0 0]";
      default: return "[1 0 0 1 0 0]";
    }
  }
};

PageFrame FrameOf(QPDFPageObjectHelper page) {
  PageFrame frame;
  QPDFObjectHandle box = page.getCropBox(false, false);
  std::array<double, 4> v{0, 0, 595, 842};
  if (box.isArray() && box.getArrayNItems() == 4)
    for (int i = 0; i < 4; ++i)
      if (box.getArrayItem(i).isNumber()) v[i] = box.getArrayItem(i).getNumericValue();
  frame.llx = std::min(v[0], v[2]);
  frame.urx = std::max(v[0], v[2]);
  frame.lly = std::min(v[1], v[3]);
  frame.ury = std::max(v[1], v[3]);
  QPDFObjectHandle rotate = page.getAttribute("/Rotate", false);
  const long long degrees = rotate.isInteger() ? rotate.getIntValue() : 0;
  frame.rotate = degrees % 90 == 0 ? static_cast<int>(((degrees % 360) + 360) % 360) : 0;
  return frame;
}

// A widget rectangle: shown size w x h centred on the shown point (cx, cy).
std::string WidgetRect(const PageFrame& frame, double cx, double cy, double w, double h) {
  double minX = 1e18, minY = 1e18, maxX = -1e18, maxY = -1e18;
  for (double dx : {cx - w / 2, cx + w / 2})
    for (double dy : {cy - h / 2, cy + h / 2}) {
      const auto [ux, uy] = frame.ToUser(dx, dy);
      minX = std::min(minX, ux), maxX = std::max(maxX, ux);
      minY = std::min(minY, uy), maxY = std::max(maxY, uy);
    }
  return "[" + PdfNumber(minX) + " " + PdfNumber(minY) + " " + PdfNumber(maxX) + " " + PdfNumber(maxY) + "]";
}

// ---------------------------------------------------------------------------------------------
// Objects of the file rewritten with a few entries changed. qpdf turns an object it cannot read
// into null (and its own unparse() then leaves the key out), so a value carried over is never
// read: an indirect one stays the reference "N G R", whatever it points to, and a direct
// dictionary or array is written member by member the same way. A page of a damaged file then
// keeps its /Contents and fonts for every reader that gets over the damage.

std::string ArrayWith(QPDFObjectHandle array, const std::vector<std::string>& more);
std::string DictWith(QPDFObjectHandle dict, const std::map<std::string, std::string>& changes);

std::string UnchangedText(QPDFObjectHandle value) {
  if (value.isIndirect()) return Ref(value.getObjectID(), value.getGeneration());
  if (value.isDictionary()) return DictWith(value, {});
  if (value.isArray()) return ArrayWith(value, {});
  return value.unparse();
}

std::string DictWith(QPDFObjectHandle dict, const std::map<std::string, std::string>& changes) {
  std::string out = "<<";
  if (dict.isDictionary())
    for (auto& [key, value] : dict.getDictAsMap()) {
      if (changes.count(key) || (!value.isIndirect() && value.isNull())) continue;
      out += " " + QPDFObjectHandle::newName(key).unparse() + " " + UnchangedText(value);
    }
  for (const auto& [key, value] : changes) out += " " + QPDFObjectHandle::newName(key).unparse() + " " + value;
  return out + " >>";
}

std::string ArrayWith(QPDFObjectHandle array, const std::vector<std::string>& more) {
  std::string out = "[";
  if (array.isArray())
    for (QPDFObjectHandle item : array.getArrayAsVector()) out += UnchangedText(item) + " ";
  for (const std::string& item : more) out += item + " ";
  return out + "]";
}

// A name no field at the top of the form has (the new field is one of those). Only the names
// are read: the fields themselves, their widgets and the pages' annotations stay unread.
std::string NewFieldName(QPDF& pdf) {
  std::set<std::string> taken;
  QPDFObjectHandle fields = DictKey(DictKey(pdf.getRoot(), "/AcroForm"), "/Fields");
  if (fields.isArray())
    for (QPDFObjectHandle field : fields.getArrayAsVector()) {
      QPDFObjectHandle name = DictKey(field, "/T");
      if (name.isString()) taken.insert(name.getUTF8Value());
    }
  for (int n = 1;; ++n)
    if (!taken.count("Signature" + std::to_string(n))) return "Signature" + std::to_string(n);
}

// qpdf reads an object when it is first used and tells that it could not only by a warning;
// whatever it read as null then would be missing from the update. Called after the pages are
// read and again after the update is built, before anything is written.
void RefuseWhatQpdfCouldNotRead(QPDF& pdf, const fs::path& file) {
  if (pdf.anyWarnings())
    throw PdfError("PDF 文件“" + Label(file) + "”已损坏（有无法读取的对象或页面结构有误），请先用 PDF 软件重新保存。");
}

// A document certified with "no changes allowed" loses its certification with any seal.
void RefuseCertifiedAgainstChanges(QPDF& pdf, const fs::path& file) {
  QPDFObjectHandle references = DictKey(DictKey(DictKey(pdf.getRoot(), "/Perms"), "/DocMDP"), "/Reference");
  if (!references.isArray()) return;
  for (QPDFObjectHandle reference : references.getArrayAsVector()) {
    QPDFObjectHandle p = DictKey(DictKey(reference, "/TransformParams"), "/P");
    if (p.isInteger() && p.getIntValue() == 1)
      throw PdfError("PDF 文件“" + Label(file) + "”已被认证为不允许修改，不能再盖章。");
  }
}

// ---------------------------------------------------------------------------------------------
// The update: image, appearances, widgets, field, signature dictionary, changed page(s) and form

struct SealObjects {
  int signature = 0;
  std::string fieldName;
};

struct Geometry {
  double width = 0, height = 0;  // the whole seal on paper, in points
};

std::string SignatureDictionary(const std::string& signerName, std::time_t signingTime, std::size_t contentsBytes) {
  return "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached /Name " + PdfTextString(signerName) +
         " /M " + PdfTextString(PdfDateText(signingTime)) + " /ByteRange [0 " + std::string(kByteRangeWidth, '0') +
         "] /Contents <" + std::string(2 * contentsBytes, '0') + "> >>";
}

int PutImage(PdfIncrementalUpdate& update, const SealImage& image) {
  const std::string size = "/Width " + std::to_string(image.width) + " /Height " + std::to_string(image.height);
  std::string smask;
  if (!image.opaque) {
    const int mask = update.NewObject();
    update.PutStream(
        mask,
        "/Type /XObject /Subtype /Image " + size + " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode",
        Deflate(image.alpha));
    smask = " /SMask " + Ref(mask);
  }
  const int picture = update.NewObject();
  update.PutStream(picture,
                   "/Type /XObject /Subtype /Image " + size +
                       " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode" + smask,
                   Deflate(image.rgb));
  return picture;
}

// The appearance of a widget shown w x h: the seal picture (seal.width x seal.height) with its
// left edge shifted by `shift`, clipped to the widget.
int PutAppearance(PdfIncrementalUpdate& update, const PageFrame& frame, int picture, double w, double h,
                  const Geometry& seal, double shift) {
  const int form = update.NewObject();
  update.PutStream(
      form,
      "/Type /XObject /Subtype /Form /BBox [0 0 " + PdfNumber(w) + " " + PdfNumber(h) + "] /Matrix " +
          frame.AppearanceMatrix() + " /Resources << /XObject << /Im0 " + Ref(picture) + " >> >>",
      "q " + PdfNumber(seal.width) + " 0 0 " + PdfNumber(seal.height) + " " + PdfNumber(-shift) + " 0 cm /Im0 Do Q");
  return form;
}

std::string AnnotationEntries(const std::string& subtype, QPDFPageObjectHelper& page, const std::string& rect,
                              int appearance) {
  QPDFObjectHandle pageObject = page.getObjectHandle();
  return "/Type /Annot /Subtype " + subtype + " /F " + std::to_string(kAnnotationFlags) + " /P " +
         Ref(pageObject.getObjectID(), pageObject.getGeneration()) + " /Rect " + rect + " /AP << /N " +
         Ref(appearance) + " >>";
}

void AddAnnotation(PdfIncrementalUpdate& update, QPDFPageObjectHelper& page, int widget) {
  QPDFObjectHandle pageObject = page.getObjectHandle();
  update.Put(pageObject.getObjectID(), pageObject.getGeneration(),
             DictWith(pageObject, {{"/Annots", ArrayWith(DictKey(pageObject, "/Annots"), {Ref(widget)})}}));
}

// Adds the field to the form (made when there is none) with SigFlags SignaturesExist and
// AppendOnly; the form's other fields and settings stay.
void AddToForm(PdfIncrementalUpdate& update, QPDF& pdf, int field) {
  QPDFObjectHandle root = pdf.getRoot();
  QPDFObjectHandle form = DictKey(root, "/AcroForm");
  QPDFObjectHandle sigFlags = DictKey(form, "/SigFlags");
  const long long flags = sigFlags.isInteger() ? sigFlags.getIntValue() : 0;
  const std::string formText = DictWith(
      form, {{"/Fields", ArrayWith(DictKey(form, "/Fields"), {Ref(field)})}, {"/SigFlags", std::to_string(flags | 3)}});
  if (form.isDictionary() && form.isIndirect()) update.Put(form.getObjectID(), form.getGeneration(), formText);
  else update.Put(root.getObjectID(), root.getGeneration(), DictWith(root, {{"/AcroForm", formText}}));
}

SealObjects BuildSeal(PdfIncrementalUpdate& update, QPDF& pdf, std::vector<QPDFPageObjectHelper>& pages,
                      const SealRequest& request, const SealImage& image, const std::string& signerName,
                      std::size_t contentsBytes) {
  Geometry seal;
  seal.width = request.sealWidthMm * kPointsPerMm;
  seal.height = seal.width * image.height / image.width;
  const double x = request.xMm * kPointsPerMm, y = request.yMm * kPointsPerMm;

  SealObjects objects;
  objects.fieldName = NewFieldName(pdf);
  const int picture = PutImage(update, image);
  objects.signature = update.NewObject();
  update.Put(objects.signature, 0, SignatureDictionary(signerName, request.signingTime, contentsBytes));
  const int field = update.NewObject();
  const std::string fieldEntries = "/FT /Sig /T " + PdfTextString(objects.fieldName) + " /V " + Ref(objects.signature);

  if (!request.across) {
    QPDFPageObjectHelper& page = pages[static_cast<std::size_t>(request.page - 1)];
    const PageFrame frame = FrameOf(page);
    const int appearance = PutAppearance(update, frame, picture, seal.width, seal.height, seal, 0);
    update.Put(field, 0,
               "<< " + fieldEntries + " " +
                   AnnotationEntries("/Widget", page, WidgetRect(frame, x, y, seal.width, seal.height), appearance) +
                   " >>");
    AddAnnotation(update, page, field);
  } else {
    // One signature widget, on the first page; readers take the widgets of one field for
    // separate unsigned signatures, so the other pages carry their slices as locked stamps
    // in the same signed update.
    const double slice = seal.width / static_cast<double>(pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
      const PageFrame frame = FrameOf(pages[i]);
      const double shownHeight = frame.ShownHeight();
      const double cy =
          shownHeight <= seal.height ? shownHeight / 2 : std::clamp(y, seal.height / 2, shownHeight - seal.height / 2);
      const std::string rect = WidgetRect(frame, frame.ShownWidth() - slice / 2, cy, slice, seal.height);
      const int appearance =
          PutAppearance(update, frame, picture, slice, seal.height, seal, slice * static_cast<double>(i));
      const int annotation = i == 0 ? field : update.NewObject();
      if (i == 0)
        update.Put(field, 0,
                   "<< " + fieldEntries + " " + AnnotationEntries("/Widget", pages[i], rect, appearance) + " >>");
      else update.Put(annotation, 0, "<< " + AnnotationEntries("/Stamp", pages[i], rect, appearance) + " >>");
      AddAnnotation(update, pages[i], annotation);
    }
  }
  AddToForm(update, pdf, field);
  return objects;
}

// ---------------------------------------------------------------------------------------------
// Writing beside the target

std::string SystemReason() { return std::generic_category().message(errno); }

bool SeekTo(std::FILE* f, std::uint64_t offset) {
#if defined(_WIN32)
  return _fseeki64(f, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
  return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// The sealed file beside the target, which it replaces only when committed.
class PartialFile {
 public:
  explicit PartialFile(const fs::path& target) try : file_(target) {
  } catch (const FileWriteError& e) {
    throw PdfError(e.what());
  }

  void Write(const char* data, std::size_t size) {
    if (size > 0 && std::fwrite(data, 1, size, Stream()) != size) Fail();
  }
  void WriteAt(std::uint64_t offset, const std::string& bytes) {
    if (std::fflush(Stream()) != 0 || !SeekTo(Stream(), offset)) Fail();
    Write(bytes.data(), bytes.size());
  }
  // The bytes written so far, read back in pieces (what gets signed is what is on disk).
  ByteFeed Ranges(ByteRanges ranges) {
    return [this, ranges = std::move(ranges)](const ByteSink& sink) {
      if (std::fflush(Stream()) != 0) Fail();
      std::vector<unsigned char> buffer(1 << 20);
      for (const auto& [offset, length] : ranges) {
        if (!SeekTo(Stream(), offset)) Fail();
        for (std::uint64_t left = length; left > 0;) {
          const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
          if (std::fread(buffer.data(), 1, piece, Stream()) != piece) Fail();
          sink(buffer.data(), piece);
          left -= piece;
        }
      }
    };
  }
  // Puts the file in the target's place, with the access rights of permissionsFrom.
  void Commit(const fs::path& permissionsFrom) {
    try {
      file_.KeepPermissionsOf(permissionsFrom);
      file_.Commit();
    } catch (const FileWriteError& e) {
      throw PdfError(e.what());
    }
  }

 private:
  std::FILE* Stream() const { return file_.Stream(); }
  [[noreturn]] void Fail() const {
    throw PdfError("无法写入文件“" + PathToUtf8(file_.Target()) + "”：" + SystemReason());
  }

  AtomicFile file_;
};

void CopyInto(PartialFile& out, const fs::path& source, std::uint64_t size, const OperationControl& control) {
  std::ifstream in(source, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  std::uint64_t done = 0;
  control.Report(0, size);
  while (done < size) {
    control.ThrowIfCancelled();
    const auto piece = static_cast<std::streamsize>(std::min<std::uint64_t>(size - done, buffer.size()));
    in.read(buffer.data(), piece);
    if (in.gcount() != piece) throw PdfError("无法读取文件“" + Label(source) + "”。");
    out.Write(buffer.data(), static_cast<std::size_t>(piece));
    done += static_cast<std::uint64_t>(piece);
    control.Report(done, size);
  }
}

std::string HexOf(const std::string& bytes, std::size_t width) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(width);
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 0xF];
  }
  out.resize(width, '0');
  return out;
}

void CheckRequest(const SealRequest& request, const std::vector<QPDFPageObjectHelper>& pages) {
  if (pages.empty()) throw PdfError("PDF 文件没有页面。");
  if (request.sealWidthMm < 5 || request.sealWidthMm > 300) throw PdfError("印章尺寸不合适。");
  if (request.across) return;
  if (request.page < 1 || static_cast<std::size_t>(request.page) > pages.size())
    throw PdfError("页码超出范围：第 " + std::to_string(request.page) + " 页（共 " + std::to_string(pages.size()) +
                   " 页）。");
  const PageFrame frame = FrameOf(pages[static_cast<std::size_t>(request.page - 1)]);
  const double x = request.xMm * kPointsPerMm, y = request.yMm * kPointsPerMm;
  if (!(x >= 0 && y >= 0 && x <= frame.ShownWidth() && y <= frame.ShownHeight()))
    throw PdfError("盖章位置不在页面内。");
}

}  // namespace

namespace {

SealResult SealWithQpdf(const fs::path& source, const fs::path& target, const SealRequest& request, PdfSigner& signer,
                        const OperationControl& control) {
  const SealImage image = DecodeSealPng(request.sealPng);
  SealRequest effective = request;
  if (effective.signingTime == 0) effective.signingTime = std::time(nullptr);

  std::unique_ptr<QPDF> pdf = OpenPdf(source, PdfOpenPurpose::Sealing);
  RefuseCertifiedAgainstChanges(*pdf, source);
  std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(*pdf).getAllPages();
  RefuseWhatQpdfCouldNotRead(*pdf, source);
  CheckRequest(effective, pages);

  const XrefSection last = LastXrefSection(source);
  const std::uint64_t size = FileSizeOf(source);
  const char lastByte = ReadFileRange(source, size - 1, 1)[0];
  const std::string signerName = signer.SignerName();
  std::size_t reserve = signer.SignatureSizeBound();

  // Once more with the room the signature really needs, should the signer's bound be short.
  for (int attempt = 0;; ++attempt) {
    PdfIncrementalUpdate update(*pdf, last, size, lastByte);
    const SealObjects objects = BuildSeal(update, *pdf, pages, effective, image, signerName, reserve);
    RefuseWhatQpdfCouldNotRead(*pdf, source);
    std::string bytes = update.Serialize();

    const std::uint64_t sigAt = update.OffsetInUpdate(objects.signature);
    const std::size_t rangeAt = bytes.find("/ByteRange [0 ", sigAt) + 14;
    const std::size_t holeAt = bytes.find("/Contents <", rangeAt) + 10;
    const std::uint64_t holeStart = size + holeAt, holeEnd = holeStart + 2 * reserve + 2;
    const std::uint64_t total = size + bytes.size();
    char ranges[64];
    std::snprintf(ranges, sizeof ranges, "%llu %llu %llu", static_cast<unsigned long long>(holeStart),
                  static_cast<unsigned long long>(holeEnd), static_cast<unsigned long long>(total - holeEnd));
    std::string rangeText = ranges;
    rangeText.resize(kByteRangeWidth, ' ');
    bytes.replace(rangeAt, kByteRangeWidth, rangeText);

    PartialFile out(target);
    CopyInto(out, source, size, control);
    out.Write(bytes.data(), bytes.size());
    control.ThrowIfCancelled();
    const std::string cms = signer.Sign(out.Ranges({{0, holeStart}, {holeEnd, total - holeEnd}}));
    if (cms.empty()) throw PdfError("签名失败。");
    if (cms.size() > reserve) {
      if (attempt > 0) throw PdfError("签名数据超出预留的空间。");
      reserve = cms.size() + 1024;
      continue;
    }
    out.WriteAt(holeStart + 1, HexOf(cms, 2 * reserve));
    control.ThrowIfCancelled();
    pdf.reset();  // qpdf keeps the source open, which would keep it from being replaced
    out.Commit(fs::exists(target) ? target : source);
    return SealResult{objects.fieldName, total};
  }
}

}  // namespace

SealResult SealPdf(const fs::path& source, const fs::path& target, const SealRequest& request, PdfSigner& signer,
                   const OperationControl& control) {
  return WithPdfErrors(source, [&] { return SealWithQpdf(source, target, request, signer, control); });
}

}  // namespace tbm
