#!/usr/bin/env python3
"""Builds the reflow corpus: small documents written as flat OpenDocument,
printed to PDF by LibreOffice, each with its truth (the body's paragraphs,
headings, list items and tables in reading order; running headers, footers
and page numbers are not body) in <name>.json beside <name>.pdf.

usage: make_corpus.py OUTDIR [--soffice PATH]
"""
import base64
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

EN = [
    "The committee met on Tuesday to review the annual budget and to agree on the priorities for the coming year.",
    "Several members asked for a clearer account of how the maintenance costs of the older buildings had grown.",
    "After a long discussion the proposal to replace the heating system was accepted with a small majority.",
    "Volunteers will organise the spring market again, and the proceeds go to the library's reading programme.",
    "The survey showed that most residents prefer quieter streets, more trees and safer crossings near schools.",
    "A working group will report on the options for public transport before the end of the summer holidays.",
    "Local businesses have offered to sponsor the new playground if the council provides the land and permits.",
    "The treasurer explained that reserves remain healthy although interest income fell during the last quarter.",
    "Everyone agreed that the minutes of future meetings should be published online within one week.",
    "The next meeting will take place in the community hall, which now has a ramp and a hearing loop.",
]
ZH = [
    "今天的会议讨论了明年的工作计划和预算安排，大家一致认为应当优先改善社区的公共设施。",
    "图书馆将在春季举办阅读活动，欢迎所有居民带着孩子一起参加，活动期间还会展出本地作家的作品。",
    "调查结果显示，大多数居民希望街道更加安静，学校附近的人行横道更加安全，绿化面积进一步扩大。",
    "财务负责人说明，虽然上季度利息收入有所下降，但储备资金依然充足，可以支持新的建设项目。",
    "工作小组将在暑假结束前提交关于公共交通方案的报告，并向全体居民征求意见。",
]
MIXED = [
    "本次 Release 2.4 版本修复了 PDF 导出中的 12 个问题，并提升了 OCR 识别的速度。",
    "请在 Settings 菜单中选择 Language 选项，然后把界面语言改为简体中文。",
    "项目使用 C++20 编写，构建工具是 CMake 和 Ninja，测试框架为 GoogleTest。",
]
HYPHEN_WORDS = [
    "in\u00adter\u00adna\u00adtion\u00adal\u00adi\u00adza\u00adtion", "in\u00adcom\u00adpre\u00adhen\u00adsi\u00adbil\u00adi\u00adties",
    "char\u00adac\u00adter\u00adis\u00adti\u00adcal\u00adly", "coun\u00adter\u00adrev\u00ado\u00adlu\u00adtion\u00adar\u00adies",
    "re\u00adspon\u00adsi\u00adbil\u00adi\u00adties", "in\u00adter\u00addis\u00adci\u00adpli\u00adnar\u00adi\u00adty",
    "un\u00adder\u00adstand\u00adings", "ex\u00adtra\u00ador\u00addi\u00adnar\u00adi\u00adly",
]

HEAD = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:xlink="http://www.w3.org/1999/xlink"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
<office:font-face-decls>
 <style:font-face style:name="Liberation Serif" svg:font-family="'Liberation Serif'"/>
 <style:font-face style:name="Liberation Sans" svg:font-family="'Liberation Sans'"/>
 <style:font-face style:name="WenQuanYi Micro Hei" svg:font-family="'WenQuanYi Micro Hei'"/>
</office:font-face-decls>
<office:styles>
 <style:default-style style:family="paragraph">
  <style:text-properties style:font-name="Liberation Serif" fo:font-size="11pt"
   style:font-name-asian="WenQuanYi Micro Hei" style:font-size-asian="11pt" fo:language="en" fo:country="US"
   style:language-asian="zh" style:country-asian="CN"/>
 </style:default-style>
 <style:style style:name="Standard" style:family="paragraph" style:class="text"/>
 <style:style style:name="Text_20_body" style:display-name="Text body" style:family="paragraph" style:parent-style-name="Standard">
  <style:paragraph-properties fo:margin-top="0cm" fo:margin-bottom="0.25cm" fo:line-height="115%%"/>
 </style:style>
 <style:style style:name="Heading_20_1" style:display-name="Heading 1" style:family="paragraph" style:parent-style-name="Standard" style:default-outline-level="1">
  <style:paragraph-properties fo:margin-top="0.4cm" fo:margin-bottom="0.25cm" fo:keep-with-next="always"/>
  <style:text-properties style:font-name="Liberation Sans" fo:font-size="18pt" fo:font-weight="bold" style:font-size-asian="18pt" style:font-weight-asian="bold"/>
 </style:style>
 <style:style style:name="Heading_20_2" style:display-name="Heading 2" style:family="paragraph" style:parent-style-name="Standard" style:default-outline-level="2">
  <style:paragraph-properties fo:margin-top="0.35cm" fo:margin-bottom="0.2cm" fo:keep-with-next="always"/>
  <style:text-properties style:font-name="Liberation Sans" fo:font-size="15pt" fo:font-weight="bold" style:font-size-asian="15pt" style:font-weight-asian="bold"/>
 </style:style>
 <style:style style:name="Heading_20_3" style:display-name="Heading 3" style:family="paragraph" style:parent-style-name="Standard" style:default-outline-level="3">
  <style:paragraph-properties fo:margin-top="0.3cm" fo:margin-bottom="0.2cm" fo:keep-with-next="always"/>
  <style:text-properties style:font-name="Liberation Sans" fo:font-size="13pt" fo:font-weight="bold" style:font-size-asian="13pt" style:font-weight-asian="bold"/>
 </style:style>
 <style:style style:name="Table_20_Contents" style:display-name="Table Contents" style:family="paragraph" style:parent-style-name="Standard"/>
 <style:style style:name="Header" style:family="paragraph" style:parent-style-name="Standard"/>
 <style:style style:name="Footer" style:family="paragraph" style:parent-style-name="Standard">
  <style:paragraph-properties fo:text-align="center"/>
 </style:style>
 <text:list-style style:name="LB">
  <text:list-level-style-bullet text:level="1" text:bullet-char="•">
   <style:list-level-properties text:list-level-position-and-space-mode="label-alignment">
    <style:list-level-label-alignment text:label-followed-by="listtab" text:list-tab-stop-position="0.9cm" fo:text-indent="-0.6cm" fo:margin-left="0.9cm"/>
   </style:list-level-properties>
  </text:list-level-style-bullet>
 </text:list-style>
 <text:list-style style:name="LN">
  <text:list-level-style-number text:level="1" style:num-suffix="." style:num-format="1">
   <style:list-level-properties text:list-level-position-and-space-mode="label-alignment">
    <style:list-level-label-alignment text:label-followed-by="listtab" text:list-tab-stop-position="0.9cm" fo:text-indent="-0.6cm" fo:margin-left="0.9cm"/>
   </style:list-level-properties>
  </text:list-level-style-number>
 </text:list-style>
</office:styles>
<office:automatic-styles>
 <style:style style:name="Cols2" style:family="section">
  <style:section-properties text:dont-balance-text-columns="false">
   <style:columns fo:column-count="2" fo:column-gap="1cm"/>
  </style:section-properties>
 </style:style>
 <style:style style:name="Ruled" style:family="table-cell">
  <style:table-cell-properties fo:padding="0.1cm" fo:border="0.5pt solid #000000"/>
 </style:style>
 <style:style style:name="Plain" style:family="table-cell">
  <style:table-cell-properties fo:padding="0.1cm" fo:border="none"/>
 </style:style>
 <style:style style:name="Tbl" style:family="table">
  <style:table-properties style:width="16cm" table:align="left" fo:margin-top="0.2cm" fo:margin-bottom="0.3cm"/>
 </style:style>
 <style:style style:name="Justify" style:family="paragraph" style:parent-style-name="Text_20_body">
  <style:paragraph-properties fo:text-align="justify"/>
 </style:style>
 <style:style style:name="Centered" style:family="paragraph" style:parent-style-name="Text_20_body">
  <style:paragraph-properties fo:text-align="center"/>
 </style:style>
 <style:style style:name="B" style:family="text"><style:text-properties fo:font-weight="bold"/></style:style>
 <style:style style:name="I" style:family="text"><style:text-properties fo:font-style="italic"/></style:style>
 <style:style style:name="Red" style:family="text"><style:text-properties fo:color="#c00000"/></style:style>
 <style:style style:name="Pic" style:family="graphic"><style:graphic-properties style:wrap="none"/></style:style>
 <style:page-layout style:name="PL">
  <style:page-layout-properties fo:page-width="21cm" fo:page-height="29.7cm" fo:margin-left="2cm" fo:margin-right="2cm" fo:margin-top="2cm" fo:margin-bottom="2cm"/>
  <style:header-style><style:header-footer-properties fo:min-height="0cm" fo:margin-bottom="0.5cm"/></style:header-style>
  <style:footer-style><style:header-footer-properties fo:min-height="0cm" fo:margin-top="0.5cm"/></style:footer-style>
 </style:page-layout>
 <style:page-layout style:name="PLScan">
  <style:page-layout-properties fo:page-width="21cm" fo:page-height="29.7cm" fo:margin-left="0cm" fo:margin-right="0cm" fo:margin-top="0cm" fo:margin-bottom="0cm"/>
 </style:page-layout>
</office:automatic-styles>
<office:master-styles>
 <style:master-page style:name="Standard" style:page-layout-name="PL">%(header)s</style:master-page>
</office:master-styles>
<office:body><office:text>
"""
TAIL = "</office:text></office:body></office:document>\n"


def esc(s):
    return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


class Doc:
    def __init__(self, name, header="", footer=""):
        self.name = name
        self.body = []
        self.truth = []
        self.header = header
        self.footer = footer

    def p(self, text, style="Text_20_body", xml=None):
        self.body.append('<text:p text:style-name="%s">%s</text:p>' % (style, xml if xml is not None else esc(text)))
        self.truth.append({"p": text.replace("\u00ad", "")})

    def h(self, level, text):
        self.body.append('<text:h text:style-name="Heading_20_%d" text:outline-level="%d">%s</text:h>' % (level, level, esc(text)))
        self.truth.append({"p": text, "h": level})

    def lst(self, items, numbered):
        self.body.append('<text:list text:style-name="%s">' % ("LN" if numbered else "LB"))
        for it in items:
            self.body.append('<text:list-item><text:p text:style-name="Text_20_body">%s</text:p></text:list-item>' % esc(it))
            self.truth.append({"p": it, "list": "number" if numbered else "bullet"})
        self.body.append("</text:list>")

    def table(self, rows, ruled=True, widths=None):
        ncols = len(rows[0])
        cell = "Ruled" if ruled else "Plain"
        x = ['<table:table table:name="T%d" table:style-name="Tbl">' % len(self.body)]
        x.append('<table:table-column table:number-columns-repeated="%d"/>' % ncols)
        for r in rows:
            x.append("<table:table-row>")
            for c in r:
                x.append('<table:table-cell table:style-name="%s" office:value-type="string"><text:p text:style-name="Table_20_Contents">%s</text:p></table:table-cell>' % (cell, esc(c)))
            x.append("</table:table-row>")
        x.append("</table:table>")
        self.body.append("".join(x))
        self.truth.append({"table": rows})

    def xml(self):
        hf = ""
        if self.header:
            hf += '<style:header><text:p text:style-name="Header">%s</text:p></style:header>' % esc(self.header)
        if self.footer:
            parts = self.footer.split("#")
            hf += '<style:footer><text:p text:style-name="Footer">%s<text:page-number text:select-page="current">1</text:page-number>%s</text:p></style:footer>' % (esc(parts[0]), esc(parts[1]))
        return HEAD % {"header": hf} + "\n".join(self.body) + "\n" + TAIL


def png(w, h):
    raw = b""
    for y in range(h):
        raw += b"\x00" + b"".join(bytes(((x * 255) // w, (y * 255) // h, 160)) for x in range(w))
    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


def image_frame(data, wcm, hcm, name, anchor="as-char", extra=""):
    return ('<draw:frame draw:style-name="Pic" draw:name="%s" text:anchor-type="%s" svg:width="%scm" svg:height="%scm" %s>'
            '<draw:image><office:binary-data>%s</office:binary-data></draw:image></draw:frame>'
            % (name, anchor, wcm, hcm, extra, base64.b64encode(data).decode()))


def build():
    docs = []

    d = Doc("paragraphs")
    d.h(1, "Minutes of the residents' meeting")
    d.p(EN[0] + " " + EN[1] + " " + EN[2])
    d.p(EN[3] + " " + EN[4])
    d.p("Some words are set in bold, italic and colour within a paragraph.",
        xml='Some words are set in <text:span text:style-name="B">bold</text:span>, <text:span text:style-name="I">italic</text:span> and <text:span text:style-name="Red">colour</text:span> within a paragraph.')
    d.p(EN[5] + " " + EN[6] + " " + EN[7] + " " + EN[8], style="Justify")
    d.p("Short closing line.")
    docs.append(d)

    d = Doc("hyphenation")
    d.h(1, "Hyphenated words")
    for i in range(3):
        words = []
        for k in range(14):
            words.append(HYPHEN_WORDS[(i * 5 + k) % len(HYPHEN_WORDS)])
            words.append(["and", "of", "with", "for"][k % 4])
        d.p("The " + " ".join(words) + " end.", style="Justify")
    docs.append(d)

    d = Doc("cjk")
    d.h(1, "社区会议纪要")
    d.p(ZH[0] + ZH[1])
    d.p(ZH[2] + ZH[3] + ZH[4])
    d.h(2, "中英文混排")
    for m in MIXED:
        d.p(m)
    d.p(MIXED[0] + MIXED[1] + MIXED[2])
    docs.append(d)

    d = Doc("two_columns")
    d.h(1, "Two columns of text")
    d.body.append('<text:section text:style-name="Cols2" text:name="S1">')
    for i in range(6):
        d.p(EN[i] + " " + EN[(i + 3) % 10])
    d.body.append("</text:section>")
    d.p("A closing paragraph after the columns spans the whole width of the page again.")
    docs.append(d)

    d = Doc("header_footer", header="Quarterly Report of the Residents' Association", footer="Page #")
    d.h(1, "Report")
    for i in range(16):
        d.p(EN[i % 10] + " " + EN[(i + 1) % 10] + " " + EN[(i + 4) % 10])
        if i == 7:
            d.h(2, "Second part")
    docs.append(d)

    d = Doc("headings")
    d.h(1, "Annual plan")
    d.p(EN[0])
    d.h(2, "Buildings")
    d.p(EN[1] + " " + EN[2])
    d.h(3, "Heating")
    d.p(EN[2])
    d.h(3, "Roofs")
    d.p(EN[3])
    d.h(2, "Streets")
    d.p(EN[4] + " " + EN[5])
    docs.append(d)

    d = Doc("lists")
    d.h(1, "Decisions and tasks")
    d.p("The meeting decided the following:")
    d.lst(["Replace the heating system in the old school.", "Publish the minutes online within one week.",
           "Hold the spring market on the first Saturday of May."], False)
    d.p("The tasks are, in order of urgency:")
    d.lst(["Ask three companies for quotes for the heating.", "Find volunteers for the market stalls.",
           "Prepare the report on public transport, including the costs of a night bus and of a shuttle to the station."], True)
    d.p(EN[9])
    docs.append(d)

    d = Doc("ruled_table")
    d.h(1, "Budget")
    d.p(EN[7])
    d.table([["Item", "2023", "2024"], ["Heating", "12,400", "15,900"], ["Library", "3,150", "3,300"],
             ["Playground", "0", "8,750"], ["Total", "15,550", "27,950"]], True)
    d.p(EN[8])
    docs.append(d)

    d = Doc("unruled_table")
    d.h(1, "Opening hours")
    d.p(EN[9])
    d.table([["Day", "Library", "Hall"], ["Monday", "closed", "9-17"], ["Tuesday", "10-18", "9-21"],
             ["Saturday", "10-14", "closed"]], False)
    d.p(EN[3])
    docs.append(d)

    d = Doc("table_two_pages")
    d.h(1, "Member list")
    for i in range(4):
        d.p(EN[i] + " " + EN[i + 1])
    rows = [["No.", "Name", "Street", "Since"]]
    names = ["Anna", "Ben", "Clara", "David", "Eva", "Felix", "Greta", "Hugo", "Ida", "Jonas"]
    streets = ["Oak Lane", "Mill Road", "Station Street", "Park Avenue", "Church Hill"]
    for i in range(1, 31):
        rows.append([str(i), names[i % 10] + " " + chr(65 + i % 26) + ".", streets[i % 5] + " " + str(i * 3), str(1990 + i)])
    d.table(rows, True)
    d.p(EN[5])
    docs.append(d)

    d = Doc("picture")
    d.h(1, "The new playground")
    d.p(EN[6])
    pic = png(160, 96)
    d.body.append('<text:p text:style-name="Centered">%s</text:p>' % image_frame(pic, "8", "4.8", "Picture1"))
    d.p(EN[1])
    docs.append(d)
    return docs


def scan_source():
    d = Doc("scan_source")
    d.h(1, "Scanned notice")
    d.p(EN[0] + " " + EN[1])
    d.p(EN[3])
    d.p(ZH[1])
    return d


def run(cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def to_pdf(soffice, profile, files, outdir):
    run([soffice, "--headless", "--norestore", "--nolockcheck", "-env:UserInstallation=file://" + profile,
         "--convert-to", "pdf:writer_pdf_Export", "--outdir", outdir] + files)


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    out = os.path.abspath(sys.argv[1])
    soffice = "soffice"
    if "--soffice" in sys.argv:
        soffice = sys.argv[sys.argv.index("--soffice") + 1]
    os.makedirs(out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="reflow-corpus-")
    try:
        profile = os.path.join(work, "profile")
        docs = build()
        src = scan_source()
        files = []
        for d in docs + [src]:
            path = os.path.join(work, d.name + ".fodt")
            with open(path, "w", encoding="utf-8") as f:
                f.write(d.xml())
            files.append(path)
        to_pdf(soffice, profile, files, work)
        # The scanned page: the source page as a grey picture, nothing else.
        run(["pdftoppm", "-r", "200", "-gray", "-png", "-singlefile", os.path.join(work, "scan_source.pdf"), os.path.join(work, "scan")])
        with open(os.path.join(work, "scan.png"), "rb") as f:
            scan = f.read()
        sd = Doc("scanned")
        sd.body.append('<text:p text:style-name="Standard">%s</text:p>' % image_frame(scan, "21", "29.7", "Scan", anchor="page", extra='text:anchor-page-number="1" svg:x="0cm" svg:y="0cm"'))
        xml = sd.xml().replace('style:page-layout-name="PL"', 'style:page-layout-name="PLScan"')
        path = os.path.join(work, "scanned.fodt")
        with open(path, "w", encoding="utf-8") as f:
            f.write(xml)
        to_pdf(soffice, profile, [path], work)
        sd.truth = src.truth
        for d in docs + [sd]:
            shutil.copy(os.path.join(work, d.name + ".pdf"), os.path.join(out, d.name + ".pdf"))
            with open(os.path.join(out, d.name + ".json"), "w", encoding="utf-8") as f:
                json.dump({"name": d.name, "body": d.truth}, f, ensure_ascii=False, indent=1)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
