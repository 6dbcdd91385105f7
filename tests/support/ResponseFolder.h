#pragma once
// A working folder for the technical response: tbxy.xml with a small evaluation procedure,
// config.xml listing the bid's files, and the PDFs themselves.
#include <filesystem>
#include <string>

#include "fixtures/SampleTender.h"
#include "support/TestSupport.h"

namespace tbm::test {

// Two standards; the technical one carries a caption (MC) on its PBBZ. JSB0101 already has a
// response in "技术标.pdf" of the technical part.
inline constexpr const char* kResponseTbxy = R"XML(<?xml version="1.0" encoding="UTF-8"?>
<TBXY>
  <PBLC ZGSC="1" SWB="0" JSB="1" ZXB="1" QT="0">
    <PBBZ CODE="JSB" NAME="技术标评审标准" BIND="JSB" MC="技术标">
      <PBKM CODE="JSB01" NAME="施工组织设计" QZ="30">
        <PBYS CODE="JSB0101" NAME="施工方案与技术措施" UNDEL="1" SFPS="1" MIN="2" MAX="8" TEXT="重点难点的施工方案是否科学合理">
          <PBYSCS CODE="X" PARAM="参数" VALUE="1" TEXT="标题"/>
        </PBYS>
        <PBYS CODE="JSB0102" NAME="质量管理体系与措施" UNDEL="1" SFPS="1" MIN="1" MAX="4" TEXT="质量保证体系健全"/>
      </PBKM>
    </PBBZ>
    <PBBZ CODE="ZXB" NAME="资信标评审标准" BIND="ZXB">
      <PBKM CODE="ZXB01" NAME="企业信用及业绩">
        <PBYS CODE="ZXB0101" NAME="企业信用评价" UNDEL="1" SFPS="1" MIN="0" MAX="4" TEXT="信用评价分"/>
      </PBKM>
      <PBKM CODE="ZXB02" NAME="无评审因素的科目"/>
    </PBBZ>
  </PBLC>
</TBXY>
)XML";

// The response files, in document order: 技术标.pdf (3 pages), 施工图说明.PDF (2 pages, upper-case
// extension), a second 技术标.pdf in the credit part (1 page), 缺失.pdf whose file is missing, and
// 越界.pdf whose WJLJ leads outside the folder. Not listed: the tender's PDF below ZBS, a .doc,
// a PDF node with an empty WJLJ.
inline constexpr const char* kResponseConfig = R"XML(<?xml version="1.0" encoding="UTF-8"?>
<QVRDZBS>
  <XMXX XMBH="X1">
    <ZBS MC="招标文件">
      <ZBWJ MC="招标文件正文" WJM="zb.pdf" fcWjm="招标文件正文.pdf" WJLJ="/ZBS/zb.pdf" WJKZM=".pdf"/>
    </ZBS>
    <TBS MC="投标文件">
      <JSBBF MC="技术标">
        <JSBWJ MC="技术标文件" TYPE=".pdf">
          <WJJDX MC="技术标" WJM="A1.pdf" fcWjm="技术标.pdf" WJLJ="/TBS/JSBBF/JSBWJ/A1.pdf" WJLX=".pdf" fnWjdx="1234" WJKZM=".pdf"/>
          <WJJDX MC="说明" WJM="A2.PDF" fcWjm="施工图说明.PDF" WJLJ="/TBS/JSBBF/JSBWJ/A2.PDF" WJLX=".PDF" fnWjdx="99" WJKZM=".PDF"/>
          <WJJDX MC="方案" WJM="A3.doc" fcWjm="方案.doc" WJLJ="/TBS/JSBBF/JSBWJ/A3.doc" WJKZM=".doc"/>
          <WJJDX MC="空" WJM="" fcWjm="空.pdf" WJLJ="" WJKZM=".pdf"/>
        </JSBWJ>
      </JSBBF>
      <ZXBF MC="资信标">
        <ZXWJ MC="资信证明文件" TYPE=".pdf">
          <WJJDX MC="技术标" WJM="B1.pdf" fcWjm="技术标.pdf" WJLJ="/TBS/ZXBF/ZXWJ/B1.pdf" WJKZM=".pdf"/>
          <WJJDX MC="缺失" WJM="B2.pdf" fcWjm="缺失.pdf" WJLJ="/TBS/ZXBF/ZXWJ/B2.pdf" WJKZM=".pdf"/>
          <WJJDX MC="越界" WJM="B3.pdf" fcWjm="越界.pdf" WJLJ="/../outside.pdf" WJKZM=".pdf"/>
        </ZXWJ>
      </ZXBF>
    </TBS>
  </XMXX>
</QVRDZBS>
)XML";

// The existing response of JSB0101, written where the procedure's factor ends.
inline constexpr const char* kStoredResponse =
    R"(<TBWJXY PBBFLJCODE="PBLC\PBBZ\PBKM\PBYS\" PBBFLJNAME="\技术标\\\" PBKMCODE="JSB01" PBKMNAME="施工组织设计" )"
    R"(PBYSCODE="JSB0101" PBYSNAME="施工方案与技术措施" WJLJ="/TBS/JSBBF/JSBWJ/A1.pdf" WJM="A1.pdf" YWJM="技术标.pdf" )"
    R"(Pages="2,4" LastEdit="2026-12-01T08:00:00Z"/>)";

struct ResponseFolder {
  std::filesystem::path work, config, tbxy;
};

// withStoredResponse: JSB0101 answered on pages 2,4 of 技术标.pdf already.
inline ResponseFolder WriteResponseFolder(const std::filesystem::path& work, bool withStoredResponse = true) {
  ResponseFolder folder{work, work / "config.xml", work / "tbxy.xml"};
  std::string tbxy = kResponseTbxy;
  if (withStoredResponse) {
    const std::string anchor = R"(<PBYSCS CODE="X" PARAM="参数" VALUE="1" TEXT="标题"/>)";
    tbxy.insert(tbxy.find(anchor) + anchor.size(), std::string("\n          ") + kStoredResponse);
  }
  WriteFile(folder.tbxy, tbxy);
  WriteFile(folder.config, kResponseConfig);
  WriteFile(work / "ZBS/zb.pdf", fixtures::MinimalPdf("Tender", 1));
  WriteFile(work / "TBS/JSBBF/JSBWJ/A1.pdf", fixtures::MinimalPdf("Technical", 3));
  WriteFile(work / "TBS/JSBBF/JSBWJ/A2.PDF", fixtures::MinimalPdf("Drawings", 2));
  WriteFile(work / "TBS/JSBBF/JSBWJ/A3.doc", "doc");
  WriteFile(work / "TBS/ZXBF/ZXWJ/B1.pdf", fixtures::MinimalPdf("Credit", 1));
  WriteFile(work.parent_path() / "outside.pdf", fixtures::MinimalPdf("Outside", 1));
  return folder;
}

}  // namespace tbm::test
