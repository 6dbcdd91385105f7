#include "gui/pdf/PdfRenderer.h"

#include <poppler-qt6.h>

#include <QVariant>
#include <algorithm>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "gui/QtText.h"

namespace tbm {

namespace fs = std::filesystem;

namespace {

QString FileLabel(const fs::path& file) { return QPath(file.filename()); }

std::unique_ptr<Poppler::Document> LoadDocument(const fs::path& file, PdfOpenResult& result) {
  std::error_code error;
  if (!fs::is_regular_file(file, error)) {
    result.failure = QStringLiteral("找不到文件“%1”。").arg(FileLabel(file));
    return nullptr;
  }
  std::unique_ptr<Poppler::Document> document = Poppler::Document::load(QPath(file));
  if (!document) {
    result.failure = QStringLiteral("无法显示文件“%1”：它不是 PDF 文件，或者已经损坏。").arg(FileLabel(file));
    return nullptr;
  }
  if (document->isLocked()) {
    result.failure = QStringLiteral("文件“%1”设有打开密码，无法显示。").arg(FileLabel(file));
    return nullptr;
  }
  const int count = document->numPages();
  if (count <= 0) {
    result.failure = QStringLiteral("文件“%1”没有可以显示的页面。").arg(FileLabel(file));
    return nullptr;
  }
  result.pageSizes.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    std::unique_ptr<Poppler::Page> page = document->page(i);
    QSizeF size = page ? page->pageSizeF() : QSizeF();
    if (!(size.width() > 0 && size.height() > 0)) size = QSizeF(595, 842);  // a broken page shows as a blank A4
    result.pageSizes.push_back(size);
  }
  document->setRenderHint(Poppler::Document::Antialiasing);
  document->setRenderHint(Poppler::Document::TextAntialiasing);
  return document;
}

std::shared_ptr<const PdfPageText> ReadPageText(Poppler::Document* document, int index) {
  auto text = std::make_shared<PdfPageText>();
  std::unique_ptr<Poppler::Page> page = document ? document->page(index) : nullptr;
  if (!page) return text;
  const std::vector<std::unique_ptr<Poppler::TextBox>> words = page->textList();
  for (const auto& word : words) {
    const QString letters = word->text();
    if (letters.isEmpty()) continue;
    // One glyph per character when poppler has a box for each, else the word as one glyph.
    bool perCharacter = true;
    for (int i = 0; i < letters.size() && perCharacter; ++i) perCharacter = !word->charBoundingBox(i).isNull();
    if (perCharacter && letters.size() > 1) {
      for (int i = 0; i < letters.size(); ++i) text->push_back({QString(letters[i]), word->charBoundingBox(i)});
    } else {
      text->push_back({letters, word->boundingBox()});
    }
    text->back().spaceAfter = word->hasSpaceAfter();
    text->back().lineEnd = word->nextWord() == nullptr;
  }
  return text;
}

// Splash draws a picture by first scaling the whole of it to its size on the device and then
// clipping it to the tile: on a scanned page cut into tiles at high zoom, every tile costs the
// time and the memory of the page's whole picture at that zoom (a 40 MB bitmap and half a
// second for an A4 scan at 400 %). QPainter draws only what falls into the tile, so such tiles
// are drawn with it; a page that fits in one tile keeps Splash, whose drawing is the reference.
QImage RenderTile(Poppler::Document& document, const PdfTileJob& job, Poppler::Page::ShouldAbortQueryFunc shouldAbort,
                  const QVariant& closure) {
  std::unique_ptr<Poppler::Page> page = document.page(job.key.page);
  if (!page) return {};
  document.setRenderBackend(job.partOfPage ? Poppler::Document::QPainterBackend : Poppler::Document::SplashBackend);
  QImage image =
      page->renderToImage(job.dpi, job.dpi, job.pixels.x(), job.pixels.y(), job.pixels.width(), job.pixels.height(),
                          Poppler::Page::Rotate0, nullptr, nullptr, shouldAbort, closure);
  // QPainter's image has an alpha channel over the opaque paper; without it it paints faster.
  if (image.hasAlphaChannel()) image.convertTo(QImage::Format_RGB32);
  return image;
}

// Tiles are megabytes each and come and go all the time: rendered here, dropped by the cache
// on the window's thread. Once big blocks have been freed, glibc stops giving blocks of their
// size mappings of their own and keeps the freed ones in its heaps; blocks of one zoom do not
// fit the tiles of the next, so the heaps grow by some 40 MB of free memory at each change of
// zoom. That is handed back to the system whenever it has grown well beyond what was handed
// back the last time; not after every tile, since pages handed back must be faulted in again,
// which made rendering several times slower.
class FreedMemory {
 public:
  void ReturnWhenGrown() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 33)
    constexpr std::size_t kGrowth = 16u << 20;
    const std::size_t free = mallinfo2().fordblks;
    if (free < kGrowth + returned_) {
      returned_ = std::min(returned_, free);
      return;
    }
    malloc_trim(0);
    returned_ = free;
#endif
  }

 private:
  std::size_t returned_ = 0;  // free bytes in the heaps after the last handing back
};

std::vector<QRectF> SearchPage(Poppler::Document* document, int index, const QString& needle) {
  std::unique_ptr<Poppler::Page> page = document->page(index);
  if (!page) return {};
  const QList<QRectF> hits = page->search(needle, Poppler::Page::IgnoreCase);
  return std::vector<QRectF>(hits.begin(), hits.end());
}

}  // namespace

PdfRenderer::PdfRenderer(PdfRendererSink& sink) : sink_(sink) {
  thread_ = std::thread([this] { Run(); });
}

PdfRenderer::~PdfRenderer() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    abortRender_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void PdfRenderer::Open(const fs::path& file, int generation) {
  {
    std::lock_guard lock(mutex_);
    openPending_ = true;
    openFile_ = file;
    openGeneration_ = generation;
    tiles_.clear();
    wantedText_.clear();
    search_ = Search();
    abortRender_ = true;
  }
  wake_.notify_all();
}

void PdfRenderer::Close() { Open({}, 0); }

void PdfRenderer::SetWantedTiles(std::vector<PdfTileJob> tiles) {
  {
    std::lock_guard lock(mutex_);
    tiles_.clear();
    bool renderingStillWanted = false;
    for (PdfTileJob& job : tiles) {
      if (rendering_ && job.key == renderingKey_) renderingStillWanted = true;
      else tiles_.push_back(std::move(job));
    }
    if (rendering_ && !renderingStillWanted) abortRender_ = true;
  }
  wake_.notify_all();
}

void PdfRenderer::SetWantedText(std::vector<int> pages) {
  {
    std::lock_guard lock(mutex_);
    wantedText_.assign(pages.begin(), pages.end());
  }
  wake_.notify_all();
}

std::shared_ptr<const PdfPageText> PdfRenderer::TextNow(int page) {
  std::future<std::shared_ptr<const PdfPageText>> answer;
  {
    std::lock_guard lock(mutex_);
    textNow_.push_back({page, {}});
    answer = textNow_.back().reply.get_future();
  }
  wake_.notify_all();
  return answer.get();
}

void PdfRenderer::StartSearch(int search, const QString& text, int fromPage) {
  {
    std::lock_guard lock(mutex_);
    search_ = Search{search, text, std::max(fromPage, 0), text.isEmpty() ? 0 : -1};
  }
  wake_.notify_all();
}

void PdfRenderer::StopSearch() {
  std::lock_guard lock(mutex_);
  search_ = Search();
}

bool PdfRenderer::HasWork() const {
  return stop_ || openPending_ || !textNow_.empty() ||
         (documentOpen_ && (!tiles_.empty() || !wantedText_.empty() || search_.pagesLeft != 0));
}

bool PdfRenderer::ShouldAbort(const QVariant& closure) {
  return reinterpret_cast<PdfRenderer*>(closure.value<quintptr>())->abortRender_.load();
}

void PdfRenderer::Run() {
  std::unique_ptr<Poppler::Document> document;
  int generation = 0;
  FreedMemory freedMemory;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return HasWork(); });
    if (stop_) break;

    if (openPending_) {
      openPending_ = false;
      const fs::path file = openFile_;
      generation = openGeneration_;
      abortRender_ = false;
      documentOpen_ = false;
      lock.unlock();
      document.reset();
      PdfOpenResult result;
      if (!file.empty()) document = LoadDocument(file, result);
      const bool notify = !file.empty();
      lock.lock();
      if (openPending_) continue;  // already superseded
      documentOpen_ = document != nullptr;
      if (notify) {
        lock.unlock();
        sink_.Opened(generation, std::move(result));
        lock.lock();
      }
      continue;
    }

    if (!textNow_.empty()) {
      TextRequest request = std::move(textNow_.front());
      textNow_.pop_front();
      lock.unlock();
      request.reply.set_value(documentOpen_ ? ReadPageText(document.get(), request.page)
                                            : std::make_shared<PdfPageText>());
      lock.lock();
      continue;
    }

    if (!tiles_.empty()) {
      const PdfTileJob job = tiles_.front();
      tiles_.pop_front();
      rendering_ = true;
      renderingKey_ = job.key;
      abortRender_ = false;
      lock.unlock();
      freedMemory.ReturnWhenGrown();
      QImage image =
          RenderTile(*document, job, &PdfRenderer::ShouldAbort, QVariant::fromValue(reinterpret_cast<quintptr>(this)));
      lock.lock();
      rendering_ = false;
      if (!abortRender_ && !openPending_ && !image.isNull()) {
        lock.unlock();
        sink_.TileRendered(generation, job, std::move(image));
        lock.lock();
      }
      continue;
    }

    if (!wantedText_.empty()) {
      const int page = wantedText_.front();
      wantedText_.pop_front();
      lock.unlock();
      std::shared_ptr<const PdfPageText> text = ReadPageText(document.get(), page);
      lock.lock();
      if (!openPending_) {
        lock.unlock();
        sink_.TextRead(generation, page, std::move(text));
        lock.lock();
      }
      continue;
    }

    if (search_.pagesLeft != 0) {
      const int pageCount = document->numPages();
      if (search_.pagesLeft < 0) search_.pagesLeft = pageCount;
      const Search search = search_;
      const int page = search.nextPage % pageCount;
      lock.unlock();
      std::vector<QRectF> hits = SearchPage(document.get(), page, search.text);
      lock.lock();
      if (search_.id != search.id || openPending_) continue;  // stopped or replaced meanwhile
      search_.nextPage = page + 1;
      const bool ended = --search_.pagesLeft == 0;
      lock.unlock();
      if (!hits.empty()) sink_.Found(generation, search.id, page, std::move(hits));
      if (ended) sink_.SearchEnded(generation, search.id);
      lock.lock();
    }
  }
  lock.unlock();
  // Whoever still waits for a page's text gets an empty one.
  for (TextRequest& request : textNow_) request.reply.set_value(std::make_shared<PdfPageText>());
}

}  // namespace tbm
