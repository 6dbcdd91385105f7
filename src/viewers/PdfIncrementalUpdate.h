#pragma once
// An incremental update of a PDF file: new and replaced objects appended after the file's
// last byte with a cross-reference section of the same kind as the file's newest one, whose
// /Prev chains to it. Earlier bytes are never touched, so earlier signatures stay intact.
#include <cstdint>
#include <map>
#include <string>

#include "viewers/PdfFile.h"

class QPDF;

namespace tbm {

class PdfIncrementalUpdate {
 public:
  // For the file qpdf read (its trailer gives /Root, /Info and /ID), whose newest
  // cross-reference section is `last` and which is `fileSize` bytes long; lastByte is the
  // file's final byte, so the update starts on a line of its own.
  PdfIncrementalUpdate(QPDF& pdf, XrefSection last, std::uint64_t fileSize, char lastByte);

  // A fresh object number, above every number the file uses.
  int NewObject();
  // The body of an object ("<< ... >>", "[ ... ]"), new or replacing the file's one.
  void Put(int number, int generation, std::string body);
  // A stream object: dictionary entries without /Length, and the (already encoded) data.
  void PutStream(int number, const std::string& dictEntries, const std::string& data);

  // The bytes to append. Offsets of the objects inside them are known afterwards.
  std::string Serialize();
  // Where an object starts in the bytes Serialize gave, counted from their first byte.
  std::uint64_t OffsetInUpdate(int number) const;

 private:
  struct Object {
    int generation = 0;
    std::string text;  // "<< ... >>" or dictionary plus stream
  };
  std::string TrailerEntries(int size) const;
  std::string ClassicXref(std::uint64_t xrefOffset, int size) const;
  std::string XrefStream(int number, std::uint64_t selfOffset, int size) const;

  XrefSection last_;
  std::uint64_t fileSize_;
  bool needsLineBreak_;
  int nextNumber_;
  std::string rootRef_, infoRef_, idArray_;
  std::map<int, Object> objects_;
  std::map<int, std::uint64_t> offsets_;  // absolute file offsets after Serialize
};

}  // namespace tbm
