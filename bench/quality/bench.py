#!/usr/bin/env python3
"""Runs the reflow quality benchmark: builds the corpus, converts every PDF
with each converter (one process per file, as the conversion service runs
them), reads every result back through LibreOffice and scores it.

  reflow       pdfreflow IN.pdf OUT.doc
  libreoffice  soffice --infilter=writer_pdf_import --convert-to "doc:MS Word 97"
               (what localcloud did before the reflow engine)
  calibre      ebook-convert IN.pdf OUT.docx, when the calibre package is
               installed; otherwise the run says so and goes on without it

usage: bench.py PDFREFLOW [--work DIR] [--soffice PATH]
Prints the quality table and the conversion time of each converter as a
ratio to LibreOffice's import of the same files.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def run(cmd, timeout=300):
    try:
        return subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=timeout).returncode
    except subprocess.TimeoutExpired:
        return -1


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    pdfreflow = os.path.abspath(sys.argv[1])
    soffice = "soffice"
    if "--soffice" in sys.argv:
        soffice = sys.argv[sys.argv.index("--soffice") + 1]
    work = tempfile.mkdtemp(prefix="reflow-bench-")
    if "--work" in sys.argv:
        work = os.path.abspath(sys.argv[sys.argv.index("--work") + 1])
        os.makedirs(work, exist_ok=True)
    corpus = os.path.join(work, "corpus")
    if run([sys.executable, os.path.join(HERE, "make_corpus.py"), corpus, "--soffice", soffice]) != 0:
        print("bench/quality: cannot build the corpus", file=sys.stderr)
        return 1
    pdfs = sorted(f for f in os.listdir(corpus) if f.endswith(".pdf"))
    profile = "file://" + os.path.join(work, "profile")
    lo = [soffice, "--headless", "--invisible", "--nologo", "--norestore", "--nolockcheck", "-env:UserInstallation=" + profile]

    converters = {
        "reflow": (".doc", lambda i, o: [pdfreflow, "--soffice", soffice, "--profile", os.path.join(work, "profile"), i, o]),
        "libreoffice": (".doc", lambda i, o: lo + ["--infilter=writer_pdf_import", "--convert-to", "doc:MS Word 97",
                                                   "--outdir", os.path.dirname(o), i]),
    }
    calibre = shutil.which("ebook-convert")
    if calibre:
        converters["calibre"] = (".docx", lambda i, o: [calibre, i, o])
    else:
        print("bench/quality: calibre's ebook-convert is not installed (Debian package \"calibre\"): compared with LibreOffice only")

    # One warm-up so that no converter pays for creating the shared profile.
    run(lo + ["--convert-to", "pdf", "--outdir", os.path.join(work, "warm"), os.path.join(corpus, pdfs[0])])
    times = {}
    dirs = {}
    for name, (ext, cmd) in converters.items():
        out = os.path.join(work, name)
        os.makedirs(out, exist_ok=True)
        start = time.monotonic()
        failed = []
        for pdf in pdfs:
            target = os.path.join(out, pdf[:-4] + ext)
            if run(cmd(os.path.join(corpus, pdf), target)) != 0 or not os.path.exists(target):
                failed.append(pdf)
        times[name] = time.monotonic() - start
        if failed:
            print("bench/quality: %s failed on %s" % (name, ", ".join(failed)))
        # Read back the same way for every converter.
        flat = os.path.join(work, name + "-fodt")
        files = [os.path.join(out, f) for f in sorted(os.listdir(out)) if f.endswith(ext)]
        if files:
            run(lo + ["--convert-to", "fodt", "--outdir", flat] + files, timeout=600)
        dirs[name] = flat
    sys.stdout.flush()
    subprocess.run([sys.executable, os.path.join(HERE, "score.py"), corpus] + ["%s=%s" % (n, d) for n, d in dirs.items()]
                   + ["--json", os.path.join(work, "score.json")])
    print()
    print("| Converter | Time for %d files (s) | Ratio to LibreOffice's import |" % len(pdfs))
    print("|---|---|---|")
    for name, t in times.items():
        print("| %s | %.1f | %.2f |" % (name, t, t / times["libreoffice"]))
    print("\nwork folder: " + work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
