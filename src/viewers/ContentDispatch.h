#pragma once
#include <filesystem>

#include "workspace/BidSession.h"

namespace tbm {

// What the page area shows for a selected tree node.
enum class ContentKind {
  Home,              // the start page (folder nodes, missing files, files without a viewer)
  ProjectInfo,       // tsXMXX filled from XMXX
  BidInformation,    // the bid information dialog (readOnly unless an editable bid)
  EvaluationMethod,  // tsPbcs with the working folder's pbbf.xml
  TenderInspection,  // tsZBJJCGL with file (read-only copy of the tender)
  BidInspection,     // tsTBJJCGL with file
  Pdf,               // tsPDF
  BillOfQuantities,  // tsGCLQD
  WordDocument,      // tsOffice, word processor
  Spreadsheet,       // tsOffice, spreadsheet
};

struct ContentView {
  ContentKind kind = ContentKind::Home;
  std::filesystem::path file;
  bool readOnly = false;
  // The node stands for a file found in the working folder, whether or not it has a viewer.
  // Before such a node is shown, a document held by the office page is let go.
  bool existingFile = false;
};

// The display decision for a node: the name of its element first (project, bid
// information, evaluation method, inspection lists), then for file nodes whose file exists
// in the working folder the recorded extension (compared in lower case). An inspection list
// whose quotation file is missing gives Home.
ContentView DecideContent(const BidSession& bid, const ContentNode& node);

}  // namespace tbm
