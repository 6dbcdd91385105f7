/*
 * Tests the PAdES signing code and the drawn seal picture. MakePadesSignature output is handed to
 * the openssl command line, which verifies it and prints the signed attributes, and
 * CheckDetachedCms is tested on intact, changed and forged input. The PNG from DrawSealPicture is
 * decoded with cairo and a few pixels are sampled. Every signature is built from a FeedOf feed, so
 * the signer always reads its data in chunks.
 */
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstring>

#include "certificates/PadesSignature.h"
#include "certificates/SealPicture.h"
#include "viewers/PdfTestSupport.h"

namespace tbm {

namespace fs = std::filesystem;
namespace {

using namespace test;

// The lambda captures the string by value, so the feed stays usable after the caller's string is
// gone. Fifteen bytes arrive as pieces of 7, 7 and 1.
ByteFeed FeedOf(const std::string& bytes) {
  return [bytes](const ByteSink& sink) {
    // In uneven pieces, as a file is read.
    for (std::size_t at = 0; at < bytes.size(); at += 7)
      sink(reinterpret_cast<const unsigned char*>(bytes.data() + at), std::min<std::size_t>(7, bytes.size() - at));
  };
}

// The CMS is what PAdES baseline B-B asks for, as openssl reads it: detached, verifying over
// the data with the chain it carries, signed attributes content-type, message-digest and
// signing-certificate-v2, and no signing-time.
TEST(PadesSignature, OpensslAcceptsItAndSeesThePadesAttributes) {
  const fs::path scratch = NewScratchFolder();
  SoftwareKey key("CODE", "PAdES Test");
  const std::string data = "%PDF-1.7 the bytes a /ByteRange names " + RandomBytes(5000, 3);
  const std::string der = MakePadesSignature(key.PrivateKey(), key.Certificate(), {key.CaCertificate()}, FeedOf(data));
  // The bound is computed from the same key, certificate and chain, and the real signature must
  // not be larger.
  EXPECT_LE(der.size(), PadesSignatureSizeBound(key.PrivateKey(), key.Certificate(), {key.CaCertificate()}));

  WriteFile(scratch / "sig.der", der);
  WriteFile(scratch / "data.bin", data);
  WriteFile(scratch / "ca.pem", PemOf(key.CaCertificate()));
  const CommandResult verify = RunCommand("openssl cms -verify -binary -inform DER -in " + Quote(scratch / "sig.der") +
                                          " -content " + Quote(scratch / "data.bin") + " -CAfile " +
                                          Quote(scratch / "ca.pem") + " -purpose any -out /dev/null");
  EXPECT_EQ(verify.status, 0) << verify.output;
  // One appended byte changes the digest. With -noverify, openssl skips the chain check, so this
  // failure can only come from the content.
  WriteFile(scratch / "other.bin", data + " ");
  EXPECT_NE(RunCommand("openssl cms -verify -binary -inform DER -in " + Quote(scratch / "sig.der") + " -content " +
                       Quote(scratch / "other.bin") + " -noverify -out /dev/null")
                .status,
            0);

  const CommandResult print = RunCommand("openssl cms -cmsout -print -inform DER -in " + Quote(scratch / "sig.der"));
  ASSERT_EQ(print.status, 0) << print.output;
  EXPECT_NE(print.output.find("contentType"), std::string::npos);
  EXPECT_NE(print.output.find("messageDigest"), std::string::npos);
  EXPECT_NE(print.output.find("signingCertificateV2"), std::string::npos) << print.output;
  EXPECT_EQ(print.output.find("signingTime"), std::string::npos);
  // Detached means the first "eContent:" in the printout is the "<ABSENT>" one, so both searches
  // return the same position.
  EXPECT_EQ(print.output.find("eContent: <ABSENT>"), print.output.find("eContent:")) << "not detached";
  EXPECT_NE(print.output.find("CN=PAdES Test"), std::string::npos);
  EXPECT_NE(print.output.find("CN=SZCA Test CA"), std::string::npos) << "chain not included";
}

TEST(PadesSignature, CheckTellsIntactFromChangedFromForged) {
  SoftwareKey key("CODE", "Check Test");
  const std::string data = RandomBytes(3000, 9);
  std::string der = MakePadesSignature(key.PrivateKey(), key.Certificate(), {}, FeedOf(data));

  CmsCheck intact = CheckDetachedCms(der, FeedOf(data));
  EXPECT_EQ(intact.result, CmsCheckResult::Valid) << intact.detail;
  ASSERT_TRUE(intact.signer);
  EXPECT_EQ(X509_cmp(intact.signer.get(), key.Certificate()), 0);
  // The signature bytes are untouched, so only the digest over the data can disagree.
  EXPECT_EQ(CheckDetachedCms(der, FeedOf(data + "x")).result, CmsCheckResult::DigestMismatch);
  // The message digest still matches, so this case must come back as BadSignature rather than
  // DigestMismatch.
  der[der.size() - 5] ^= 0x01;  // inside the signature value
  EXPECT_EQ(CheckDetachedCms(der, FeedOf(data)).result, CmsCheckResult::BadSignature);
  EXPECT_EQ(CheckDetachedCms("not a cms", FeedOf(data)).result, CmsCheckResult::Unreadable);
}

// The drawn seal: a square PNG, transparent outside the ring, red in the middle (the star),
// for short and very long organisation names alike.
TEST(SealPicture, RoundRedSealOnTransparentGround) {
  // The empty name is included as well, and it must still give a well-formed seal.
  for (const std::string name : {"示范公司", "浙江省杭州市临平区某某建筑工程集团股份有限公司第二分公司", ""}) {
    SCOPED_TRACE(name);
    const std::string png = DrawSealPicture(name, "电子签章", 240);
    struct Reader {
      const std::string* bytes;
      std::size_t at = 0;
    } reader{&png};
    cairo_surface_t* image = cairo_image_surface_create_from_png_stream(
        [](void* closure, unsigned char* data, unsigned int length) {
          auto* r = static_cast<Reader*>(closure);
          // Here "at" never exceeds the size, so the subtraction cannot wrap. A read past the end
          // is refused, and cairo then reports an error status.
          if (r->bytes->size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
          std::memcpy(data, r->bytes->data() + r->at, length);
          r->at += length;
          return CAIRO_STATUS_SUCCESS;
        },
        &reader);
    ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(image), 240);
    EXPECT_EQ(cairo_image_surface_get_height(image), 240);
    auto pixel = [image](int x, int y) {
      // Each pixel is one native 32-bit word with alpha in the top byte and red, green and blue
      // below it.
      const unsigned char* row = cairo_image_surface_get_data(image) + y * cairo_image_surface_get_stride(image);
      return reinterpret_cast<const std::uint32_t*>(row)[x];
    };
    EXPECT_EQ(pixel(2, 2) >> 24, 0u) << "corner not transparent";
    const std::uint32_t star = pixel(120, 120);
    // The centre pixel must be opaque and strongly red, with red above 200 and green and blue
    // under 40.
    EXPECT_TRUE(star >> 24 == 0xFF && ((star >> 16) & 0xFF) > 200 && ((star >> 8) & 0xFF) < 40 && (star & 0xFF) < 40)
        << std::hex << star << ": no red star in the middle";
    // In a 240-pixel image, x 120 is the middle column and y 7 is just inside the top edge, where
    // the ring must be opaque.
    EXPECT_EQ(pixel(120, 7) >> 24, 0xFFu) << "no ring";
    cairo_surface_destroy(image);
  }
}

}  // namespace
}  // namespace tbm
