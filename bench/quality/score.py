#!/usr/bin/env python3
"""Scores converted documents against the corpus truth.

usage: score.py CORPUS_DIR NAME=FODT_DIR [NAME=FODT_DIR ...] [--json OUT]

Each FODT_DIR holds <doc>.fodt: a converter's output for <doc>.pdf, turned
into flat OpenDocument by LibreOffice so that every converter is read the
same way. Per converter:
  text        similarity (0..1) of the body's text in reading order with the
              truth's (paragraphs, list items and table cells in order;
              whitespace collapsed, no spaces beside CJK characters)
  paragraphs  truth paragraphs found as one paragraph of the output (list
              markers and numbers ignored)
  tables      truth tables found as a table of the same rows, columns and
              cell texts
  frames      text frames in the body (a text box per line, for example)
  two-column  text similarity on the two-column page alone
  scanned     text similarity on the scanned page alone
"""
import difflib
import json
import os
import re
import sys
import xml.etree.ElementTree as ET

NS = {
    "office": "urn:oasis:names:tc:opendocument:xmlns:office:1.0",
    "text": "urn:oasis:names:tc:opendocument:xmlns:text:1.0",
    "table": "urn:oasis:names:tc:opendocument:xmlns:table:1.0",
    "draw": "urn:oasis:names:tc:opendocument:xmlns:drawing:1.0",
}
T = "{%s}" % NS["text"]
TB = "{%s}" % NS["table"]
D = "{%s}" % NS["draw"]


def is_cjk(c):
    o = ord(c)
    return 0x2E80 <= o <= 0x9FFF or 0xF900 <= o <= 0xFAFF or 0xFF00 <= o <= 0xFFEF or 0x3000 <= o <= 0x303F


def norm(s):
    s = s.replace("\u00ad", "").replace("\u00a0", " ")
    s = re.sub(r"\s+", " ", s).strip()
    out = []
    for i, c in enumerate(s):
        if c == " " and i > 0 and i + 1 < len(s) and (is_cjk(s[i - 1]) or is_cjk(s[i + 1])):
            continue
        out.append(c)
    return "".join(out)


MARKER = re.compile(r"^(?:[•●◦○▪■□◆◇►▶‣⁃–\-\*·]|\(?[0-9]{1,3}[.)]|\(?[a-zA-Z][.)])\s+")


def strip_marker(s):
    return MARKER.sub("", s, count=1)


def inline_text(el, frames):
    """Text of a paragraph; frames inside it are counted and their text returned apart."""
    parts = [el.text or ""]
    inner = []
    for ch in el:
        tag = ch.tag
        if tag == T + "s":
            parts.append(" " * int(ch.get(T + "c", "1")))
        elif tag == T + "tab":
            parts.append("\t")
        elif tag == T + "line-break":
            parts.append("\n")
        elif tag == D + "frame":
            walk_frame(ch, frames, inner)
        elif tag in (T + "note", T + "bookmark", T + "bookmark-start", T + "bookmark-end", T + "soft-page-break"):
            pass
        else:
            t, sub = inline_text(ch, frames)
            parts.append(t)
            inner.extend(sub)
        parts.append(ch.tail or "")
    return "".join(parts), inner


def walk_frame(frame, frames, items):
    box = frame.find(D + "text-box")
    if box is not None:
        frames[0] += 1
        walk(box, frames, items)


def walk(el, frames, items):
    for ch in el:
        tag = ch.tag
        if tag in (T + "p", T + "h"):
            t, inner = inline_text(ch, frames)
            items.append(("p", t))
            items.extend(inner)
        elif tag == TB + "table":
            rows = []
            for row in ch.iter(TB + "table-row"):
                cells = []
                for cell in row:
                    if cell.tag == TB + "table-cell":
                        sub = []
                        walk(cell, frames, sub)
                        cells.append(" ".join(t for k, t in sub if k == "p"))
                        rep = int(cell.get(TB + "number-columns-repeated", "1"))
                        cells.extend([""] * (min(rep, 50) - 1))
                    elif cell.tag == TB + "covered-table-cell":
                        cells.append("")
                rows.append(cells)
            items.append(("table", rows))
        elif tag == D + "frame":
            walk_frame(ch, frames, items)
        elif tag in (T + "list", T + "list-item", T + "section", T + "list-header", D + "g", T + "index-body"):
            walk(ch, frames, items)
        elif tag in (T + "table-of-content", T + "alphabetical-index"):
            walk(ch, frames, items)


def extract(path):
    root = ET.parse(path).getroot()
    body = root.find("office:body/office:text", NS)
    frames = [0]
    items = []
    if body is not None:
        walk(body, frames, items)
    return items, frames[0]


def flat_text(items):
    out = []
    for kind, v in items:
        if kind == "p":
            out.append(norm(strip_marker(norm(v))))
        else:
            for r in v:
                for c in r:
                    out.append(norm(c))
    return norm(" ".join(x for x in out if x))


def truth_items(truth):
    items = []
    for b in truth["body"]:
        if "table" in b:
            items.append(("table", b["table"]))
        else:
            items.append(("p", b["p"]))
    return items


def similarity(a, b):
    if not a and not b:
        return 1.0
    return difflib.SequenceMatcher(None, a, b, autojunk=False).ratio()


def score_doc(truth, path):
    want = truth_items(truth)
    if not os.path.exists(path):
        return {"text": 0.0, "paras": 0, "paras_total": sum(1 for k, _ in want if k == "p"), "tables": 0,
                "tables_total": sum(1 for k, _ in want if k == "table"), "frames": 0, "missing": True}
    got, frames = extract(path)
    text = similarity(flat_text(want), flat_text(got))
    out_paras = {}
    for k, v in got:
        if k == "p":
            n = norm(strip_marker(norm(v)))
            if n:
                out_paras[n] = out_paras.get(n, 0) + 1
    paras = 0
    total_p = 0
    for k, v in want:
        if k != "p":
            continue
        total_p += 1
        n = norm(v)
        if out_paras.get(n, 0) > 0:
            out_paras[n] -= 1
            paras += 1
    out_tables = [[[norm(c) for c in r] for r in v] for k, v in got if k == "table"]
    # Trailing empty cells of a row are not part of the table's shape.
    for t in out_tables:
        for r in t:
            while len(r) > 1 and r[-1] == "" and len(r) > max(len(x) for x in t if any(x)) - 0:
                break
    tables = 0
    total_t = 0
    for k, v in want:
        if k != "table":
            continue
        total_t += 1
        w = [[norm(c) for c in r] for r in v]
        if any(t == w for t in out_tables):
            tables += 1
    return {"text": text, "paras": paras, "paras_total": total_p, "tables": tables, "tables_total": total_t,
            "frames": frames, "missing": False}


def main():
    args = sys.argv[1:]
    json_out = None
    if "--json" in args:
        i = args.index("--json")
        json_out = args[i + 1]
        del args[i:i + 2]
    if len(args) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    corpus = args[0]
    truths = {}
    for f in sorted(os.listdir(corpus)):
        if f.endswith(".json"):
            with open(os.path.join(corpus, f), encoding="utf-8") as fh:
                truths[f[:-5]] = json.load(fh)
    results = {}
    for spec in args[1:]:
        name, d = spec.split("=", 1)
        per = {doc: score_doc(t, os.path.join(d, doc + ".fodt")) for doc, t in truths.items()}
        total_chars = sum(len(flat_text(truth_items(t))) for t in truths.values())
        text = sum(per[doc]["text"] * len(flat_text(truth_items(t))) for doc, t in truths.items()) / max(1, total_chars)
        results[name] = {
            "text": text,
            "paras": sum(p["paras"] for p in per.values()),
            "paras_total": sum(p["paras_total"] for p in per.values()),
            "tables": sum(p["tables"] for p in per.values()),
            "tables_total": sum(p["tables_total"] for p in per.values()),
            "frames": sum(p["frames"] for p in per.values()),
            "two_column": per.get("two_columns", {}).get("text", 0.0),
            "scanned": per.get("scanned", {}).get("text", 0.0),
            "missing": [d for d, p in per.items() if p["missing"]],
            "docs": per,
        }
    print("| Converter | Text in reading order | Paragraphs | Tables | Text frames | Two-column page | Scanned page |")
    print("|---|---|---|---|---|---|---|")
    for name, r in results.items():
        print("| %s | %.3f | %d of %d | %d of %d | %d | %.3f | %.3f |" % (
            name, r["text"], r["paras"], r["paras_total"], r["tables"], r["tables_total"], r["frames"],
            r["two_column"], r["scanned"]))
        if r["missing"]:
            print("|   (%s: no output for %s) |" % (name, ", ".join(r["missing"])))
    if json_out:
        with open(json_out, "w", encoding="utf-8") as fh:
            json.dump(results, fh, ensure_ascii=False, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
