#!/usr/bin/python3
"""Opens each page alone and the merged document in headless Chromium, through chromedriver's
WebDriver, and tells how much of each page reads in the document as it does alone: the images
that load, the relative links that work, the labels that name their control, each page's text,
and the ids that repeat.

Usage: readable_check.py [--require] [--report FILE] [--sample K [--seed S]] [--timeout S]
                         DOCUMENT (PAGE... | --pages-from LIST)

The pages are given in their merge order, so that page N's part is the document's element
id="wN". A document without those elements (a plain merge with bookmarks) is read by its
bookmark anchors a0, a1, ... instead, to show what a plain merge loses."""
import argparse
import contextlib
import json
import os
import random
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request
from pathlib import Path

# The machine may have no network at all: nothing of Chromium's own may try to reach one. Pages
# are read as their markup has them, without their scripts, which would move and add elements
# alone and find the ids they look for renamed in the document; the checker's own scripts run.
CHROMIUM_ARGS = [
    "--headless",
    "--blink-settings=scriptEnabled=false",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
]


class BrowserError(Exception):
    pass


def find_program(name):
    found = shutil.which(name)
    if not found and os.access(f"/usr/bin/{name}", os.X_OK):
        found = f"/usr/bin/{name}"
    if not found:
        raise BrowserError(f"{name} not found (Debian's chromium and chromium-driver)")
    return found


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Browser:
    """chromedriver on a free local port, with one headless Chromium session."""

    def __init__(self, timeout=120):
        self.timeout = timeout
        self.profile = tempfile.TemporaryDirectory(prefix="readable-check-")
        port = free_port()
        self.base = f"http://127.0.0.1:{port}"
        self.driver = subprocess.Popen(
            [find_program("chromedriver"), f"--port={port}"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.session = None
        try:
            self._wait_ready()
            args = CHROMIUM_ARGS + [f"--user-data-dir={self.profile.name}"]
            if os.geteuid() == 0:
                args.append("--no-sandbox")  # Chromium refuses root without it
            value = self._call("POST", "/session", {"capabilities": {"alwaysMatch": {
                "browserName": "chrome",
                "unhandledPromptBehavior": "dismiss",
                "goog:chromeOptions": {"binary": find_program("chromium"), "args": args},
            }}})
            self.session = f"/session/{value['sessionId']}"
            ms = timeout * 1000
            self._call("POST", self.session + "/timeouts", {"pageLoad": ms, "script": ms})
        except BaseException:
            self.close()
            raise

    def _call(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=self.timeout + 30) as answer:
                return json.load(answer)["value"]
        except urllib.error.HTTPError as e:
            try:
                message = json.load(e)["value"]["message"]
            except (ValueError, KeyError, TypeError):
                message = str(e)
            raise BrowserError(f"{method} {path}: {message}") from None

    def _wait_ready(self):
        end = time.monotonic() + 30
        while time.monotonic() < end:
            if self.driver.poll() is not None:
                raise BrowserError(f"chromedriver ended with status {self.driver.returncode}")
            with contextlib.suppress(OSError, BrowserError, ValueError):
                if self._call("GET", "/status").get("ready"):
                    return
            time.sleep(0.05)
        raise BrowserError("chromedriver did not get ready in 30 s")

    def open(self, url):
        self._call("POST", self.session + "/url", {"url": url})

    def run(self, script, *args):
        """Runs a script in the page and gives what it returns."""
        return self._call("POST", self.session + "/execute/sync",
                          {"script": script, "args": list(args)})

    def close(self):
        if self.session:
            with contextlib.suppress(OSError, BrowserError):
                self._call("DELETE", self.session)
            self.session = None
        if self.driver.poll() is None:
            self.driver.terminate()
            try:
                self.driver.wait(10)
            except subprocess.TimeoutExpired:
                self.driver.kill()
                self.driver.wait()
        self.profile.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


# Shared by every script: how a part of the page is found, what an element's place is, and the
# element a fragment indicates (as the HTML standard finds it: an id, then an a element's name,
# then both again percent-decoded).
COMMON = r"""
const count = arguments[1];
const whole = arguments[0] === null;
function anchor(k) {
  return document.querySelector('a[name="a' + k + '"]') || document.getElementById('a' + k);
}
function wrapperOf(e) {
  for (; e; e = e.parentElement)
    if (/^w\d+$/.test(e.id) && document.getElementById(e.id) === e) return e;
  return null;
}
// A plain merge has no wrappers: its part N runs from the bookmark anchor aN to the separator
// before the next anchor found.
function partRange(n) {
  const start = anchor(n);
  if (!start) return null;
  const r = document.createRange();
  r.setStartAfter(start);
  let end = null;
  for (let k = n + 1; k < count && !end; k++) end = anchor(k);
  if (!end) { r.setEnd(document.body, document.body.childNodes.length); return r; }
  const before = e => {
    let p = e.previousSibling;
    while (p && p.nodeType !== 1 && !(p.nodeType === 3 && p.data.trim())) p = p.previousSibling;
    return p && p.nodeType === 1 ? p : null;
  };
  let e = end;
  for (let p = before(e); p && (p.localName === 'hr' ||
       (p.localName === 'p' && (p.getAttribute('align') || '').toLowerCase() === 'center'));
       p = before(p)) e = p;
  r.setEndBefore(e);
  return r;
}
function part(n) {
  if (whole) return {how: 'whole', root: document.body};
  const w = document.getElementById('w' + n);
  if (w) return {how: 'wrapper', root: w};
  const r = partRange(n);
  return r ? {how: 'anchors', root: document.body, range: r} : {how: null};
}
function inRange(r, el) {
  const s = document.createRange();
  s.selectNode(el);
  return r.compareBoundaryPoints(Range.START_TO_START, s) <= 0 &&
         r.compareBoundaryPoints(Range.END_TO_END, s) >= 0;
}
// The first of elements in document order that starts at or after a range's boundary.
function firstFrom(list, r, boundary) {
  let low = 0, high = list.length;
  while (low < high) {
    const mid = (low + high) >> 1;
    const s = document.createRange();
    s.setStartBefore(list[mid]);
    if (s.compareBoundaryPoints(boundary, r) < 0) low = mid + 1; else high = mid;
  }
  return low;
}
function within(p, selector) {
  if (!p.root) return [];
  const all = Array.from(p.root.querySelectorAll(selector));
  if (!p.range) return all;
  const from = firstFrom(all, p.range, Range.START_TO_START);
  const to = firstFrom(all, p.range, Range.END_TO_START);
  return all.slice(from, to).filter(e => inRange(p.range, e));
}
// Which part of a plain merge an element is in, by the last bookmark anchor before it.
let anchors = null;
const ranges = {};
function anchorPart(e) {
  if (!anchors) anchors = Array.from({length: count}, (_, k) => anchor(k));
  let n = -1;
  for (let k = 0; k < count; k++)
    if (anchors[k] && anchors[k].compareDocumentPosition(e) & Node.DOCUMENT_POSITION_FOLLOWING)
      n = k;
  if (n < 0) return null;
  if (!(n in ranges)) ranges[n] = partRange(n);
  return ranges[n] && inRange(ranges[n], e) ? {n: n, range: ranges[n]} : null;
}
const tags = {};
function indexInRange(r, e) {
  const list = tags[e.localName] ||
      (tags[e.localName] = Array.from(document.body.getElementsByTagName(e.localName)));
  let low = 0, high = list.length;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (r.comparePoint(list[mid], 0) < 0) low = mid + 1; else high = mid;
  }
  return list.indexOf(e) - low;
}
// An element's place: the page it is in (by its wrapper, else by the bookmark anchors) and its
// index among the elements of its tag there, which is what makes it the same element as in the
// page alone.
function place(e) {
  if (!e) return null;
  const m = e.localName === 'a' && /^a(\d+)$/.exec(e.getAttribute('name') || e.id || '');
  const info = {tag: e.localName, wrapper: null, isPage: false, index: -1,
                bookmark: m ? Number(m[1]) : null};
  const w = whole ? null : wrapperOf(e);
  const ap = whole || w ? null : anchorPart(e);
  if (ap) {
    info.wrapper = ap.n;
    info.index = indexInRange(ap.range, e);
  } else {
    const scope = w || document.body;
    if (w) info.wrapper = Number(w.id.slice(1));
    info.isPage = e === scope;
    info.index = Array.from(scope.getElementsByTagName(e.localName)).indexOf(e);
  }
  return info;
}
function indicated(fragment) {
  if (fragment === '') return null;
  const find = f => document.getElementById(f) ||
      Array.from(document.getElementsByTagName('a')).find(a => a.getAttribute('name') === f);
  let e = find(fragment);
  if (!e) { try { e = find(decodeURIComponent(fragment)); } catch (err) {} }
  return e || null;
}
"""

COLLECT = COMMON + r"""
const p = part(arguments[0]);
const countIds = arguments[2];
// Whether each picture loaded; null where the page has not fetched it (a lazy image out of
// sight, a poster, an SVG image): the checker then asks whether its file is there.
function images() {
  const out = [];
  for (const e of within(p, 'img, input, video[poster], image')) {
    let url, loaded = null;
    if (e.localName === 'img') {
      url = e.currentSrc || e.src;
      if (e.complete && url) loaded = e.naturalWidth > 0;
    } else if (e.localName === 'input') {
      if (e.type !== 'image') continue;
      url = e.src;
    } else if (e.localName === 'video') {
      url = e.poster;
    } else {
      const raw = e.getAttribute('href') ??
                  e.getAttributeNS('http://www.w3.org/1999/xlink', 'href');
      if (raw === null) continue;
      url = new URL(raw, e.baseURI).href;
    }
    out.push({kind: e.localName, url: url, loaded: loaded});
  }
  return out;
}
function links() {
  const here = document.URL.split('#')[0];
  return within(p, 'a[href], area[href]').map(e => {
    const url = e.href;
    const hash = url.indexOf('#');
    const fragment = hash < 0 ? null : url.slice(hash + 1);
    const same = (hash < 0 ? url : url.slice(0, hash)) === here;
    return {raw: e.getAttribute('href'), url: url, same: same,
            lands: same && fragment !== null ? place(indicated(fragment)) : null};
  });
}
function labels() {
  return within(p, 'label[for]').map(e => place(e.control));
}
function text() {
  if (p.range) {
    const s = window.getSelection();
    s.removeAllRanges();
    s.addRange(p.range);
    const t = s.toString();
    s.removeAllRanges();
    return t;
  }
  // The text itself: the page's styles, which would hide or show some of it, are not the
  // document's.
  return p.root ? p.root.textContent : null;
}
function ids() {
  const seen = {};
  for (const e of document.querySelectorAll('[id]')) seen[e.id] = (seen[e.id] || 0) + 1;
  return seen;
}
return {how: p.how, images: images(), links: links(), labels: labels(), text: text(),
        ids: countIds ? ids() : null};
"""

# Where each fragment lands in a page alone.
TARGETS = COMMON + r"""
return arguments[2].map(f => place(indicated(f)));
"""


def file_path(url):
    """The file a file: URL names, or None for any other URL."""
    parts = urllib.parse.urlsplit(url)
    if parts.scheme != "file":
        return None
    return os.path.realpath(urllib.request.url2pathname(parts.path))


def split_fragment(url):
    hash = url.find("#")
    return (url, None) if hash < 0 else (url[:hash], url[hash + 1:])


def is_relative(raw):
    raw = raw.strip()
    return not re.match(r"[A-Za-z][A-Za-z0-9+.-]*:", raw) and not raw.startswith("//")


def is_html(path):
    return re.search(r"\.x?html?$", path, re.I) is not None


def normalised(text):
    return re.sub(r"\s+", " ", text or "").strip()


def difference(alone, there):
    """Where two texts part, with a little of each from there."""
    at = 0
    while at < min(len(alone), len(there)) and alone[at] == there[at]:
        at += 1
    start = max(0, at - 20)
    return f"alone {alone[start:at + 40]!r}, in the document {there[start:at + 40]!r}"


class Result:
    def __init__(self, pages, checked):
        self.pages = pages
        self.checked = checked
        self.found = {"wrapper": 0, "anchors": 0}
        self.images = [0, 0]  # [work in the document, work alone]
        self.links = [0, 0]
        self.broken_alone = 0
        self.labels = [0, 0]
        self.texts = [0, 0]
        self.repeated = {}
        self.misses = []

    def miss(self, n, what):
        self.misses.append(f"page {n} ({self.pages[n]}): {what}")

    def passed(self):
        figures = (self.images, self.links, self.labels, self.texts)
        return (self.found["wrapper"] == len(self.checked) and not self.repeated
                and all(ok == total for ok, total in figures))

    def figures(self):
        def share(pair):
            ok, total = pair
            return f"{ok} of {total} ({100.0 * ok / total if total else 100.0:.1f} %)"
        ids = ", ".join(f"{i!r} {n} times" for i, n in sorted(self.repeated.items())[:10])
        ids += ", ..." if len(self.repeated) > 10 else ""
        return "\n".join([
            f"pages: {len(self.checked)} checked of {len(self.pages)}; found in the document: "
            f"{self.found['wrapper']} by their wrapper, "
            f"{self.found['anchors']} by bookmark anchors",
            f"images: {share(self.images)} that load alone load in the document",
            f"links: {share(self.links)} relative links that work alone work in the document"
            f" ({self.broken_alone} broken alone, not counted)",
            f"labels: {share(self.labels)} that name a control alone name it in the document",
            f"text: {share(self.texts)} pages read the same",
            f"ids repeated: {len(self.repeated)}" + (f" ({ids})" if self.repeated else ""),
        ])


def page_url(path):
    return Path(path).resolve().as_uri()


def picture_file(url):
    """Whether a picture the page has not fetched would load: its file is there."""
    path = file_path(url or "")
    return bool(path) and os.path.isfile(path) and os.path.getsize(path) > 0


def measure(browser, entry, count, ids):
    """What COLLECT finds of the part `entry` (None: the whole page) of the page shown."""
    data = browser.run(COLLECT, entry, count, ids)
    for image in data["images"]:
        if image["loaded"] is None:
            image["loaded"] = picture_file(image["url"])
    return data


def collect(browser, url, entry, count):
    browser.open(url)
    return measure(browser, entry, count, False)


class Alone:
    """What the pages show alone: their own figures, and where each fragment they link to lands."""

    def __init__(self, browser, pages, checked):
        self.checked = checked
        self.merged = {os.path.realpath(p): n for n, p in enumerate(pages)}
        self.pages = {n: collect(browser, page_url(pages[n]), None, len(pages)) for n in checked}
        wanted = {}
        for n in checked:
            for link in self.pages[n]["links"]:
                path = file_path(link["url"])
                fragment = split_fragment(link["url"])[1]
                if (path and fragment and is_relative(link["raw"]) and os.path.isfile(path)
                        and (path in self.merged or is_html(path))):
                    wanted.setdefault(path, set()).add(fragment)
        self.lands = {}
        for path, fragments in wanted.items():
            fragments = sorted(fragments)
            browser.open(Path(path).as_uri())
            for f, place in zip(fragments, browser.run(TARGETS, None, len(pages), fragments)):
                self.lands[(path, f)] = place


def check(browser, pages, document, checked=None, alone=None):
    """Measures the document against its pages (paths, in merge order); checked: the entry
    numbers to look at, all by default; alone: the pages measured before, to measure them once
    for several documents."""
    checked = list(range(len(pages))) if checked is None else checked
    result = Result(pages, checked)
    if alone is None or alone.checked != checked:
        alone = Alone(browser, pages, checked)
    merged, lands = alone.merged, alone.lands

    browser.open(page_url(document))
    there = {}
    for n in checked:
        # The document's ids are counted once, with its first part.
        there[n] = measure(browser, n, len(pages), not there)
    ids = there[checked[0]]["ids"] if checked else {}
    result.repeated = {i: c for i, c in ids.items() if c > 1}
    result.misses += [f"id {i!r} is used {c} times" for i, c in sorted(result.repeated.items())]

    for n in checked:
        a, d = alone.pages[n], there[n]
        if d["how"]:
            result.found[d["how"]] += 1
        if d["how"] == "anchors":
            result.miss(n, f"no wrapper w{n}: read from its bookmark anchor a{n}")
        elif not d["how"]:
            result.miss(n, "not found in the document (no wrapper, no bookmark anchor)")
        check_images(result, n, a["images"], d["images"])
        check_links(result, n, a["links"], d["links"], merged, lands)
        check_labels(result, n, a["labels"], d["labels"])
        result.texts[1] += 1
        text_alone, text_there = normalised(a["text"]), normalised(d["text"])
        if text_alone == text_there:
            result.texts[0] += 1
        elif d["how"]:
            result.miss(n, "text differs: " + difference(text_alone, text_there))
    return result


def check_images(result, n, alone, there):
    for k, image in enumerate(alone):
        if not image["loaded"]:
            continue
        result.images[1] += 1
        what = f"{image['kind']} {k} ({image['url']})"
        if k >= len(there):
            result.miss(n, f"{what}: not in the document")
        elif not there[k]["loaded"]:
            result.miss(n, f"{what}: does not load in the document ({there[k]['url']})")
        elif file_path(there[k]["url"]) != file_path(image["url"]):
            result.miss(n, f"{what}: another image in the document ({there[k]['url']})")
        else:
            result.images[0] += 1


def check_links(result, n, alone, there, merged, lands):
    for k, link in enumerate(alone):
        path = file_path(link["url"])
        if not is_relative(link["raw"]) or path is None:
            continue
        fragment = split_fragment(link["url"])[1]
        target = merged.get(path)
        if not os.path.exists(path):
            result.broken_alone += 1
            continue
        meant = None  # the element the link lands on alone, None for the page itself
        if fragment and (path, fragment) in lands:
            meant = lands[(path, fragment)]
            if meant is None and fragment.lower() != "top":
                result.broken_alone += 1
                continue
            if meant is not None and meant["isPage"]:
                meant = None
        result.links[1] += 1
        what = f"link {k} {link['raw']!r}"
        if k >= len(there):
            result.miss(n, f"{what}: not in the document")
            continue
        d = there[k]
        if target is None:
            # A file that was not merged: the document must lead to it, fragment and all.
            if file_path(d["url"]) == path and split_fragment(d["url"])[1] == fragment:
                result.links[0] += 1
            else:
                result.miss(n, f"{what}: leads to {d['url']}, not to {link['url']}")
            continue
        if not d["same"]:
            result.miss(n, f"{what}: leaves the document for {d['url']}")
            continue
        got = d["lands"]
        if meant is None:
            ok = got is not None and ((got["isPage"] and got["wrapper"] == target)
                                       or got["bookmark"] == target)
            wanted = f"page {target}"
        else:
            ok = (got is not None and got["wrapper"] == target and got["tag"] == meant["tag"]
                  and got["index"] == meant["index"])
            wanted = f"{meant['tag']} {meant['index']} of page {target}"
        if ok:
            result.links[0] += 1
        else:
            result.miss(n, f"{what}: {d['raw']!r} lands on {describe(got)}, not on {wanted}")


def describe(place):
    if place is None:
        return "no element"
    if place["bookmark"] is not None:
        return f"bookmark {place['bookmark']}"
    page = "no page" if place["wrapper"] is None else f"page {place['wrapper']}"
    return page if place["isPage"] else f"{place['tag']} {place['index']} of {page}"


def check_labels(result, n, alone, there):
    for k, control in enumerate(alone):
        if control is None:
            continue
        result.labels[1] += 1
        got = there[k] if k < len(there) else None
        if (got is not None and got["wrapper"] == n and got["tag"] == control["tag"]
                and got["index"] == control["index"]):
            result.labels[0] += 1
        else:
            result.miss(n, f"label {k}: names {describe(got)}, not {control['tag']} "
                           f"{control['index']} of page {n}")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("document")
    parser.add_argument("pages", nargs="*")
    parser.add_argument("--pages-from", metavar="LIST",
                        help="the pages, one a line, after any given")
    parser.add_argument("--require", action="store_true",
                        help="fail unless every page has its wrapper, every figure is whole "
                             "and no id repeats")
    parser.add_argument("--report", metavar="FILE", help="write the misses, one a line")
    parser.add_argument("--sample", type=int, metavar="K", help="check K pages chosen at random")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--timeout", type=int, default=120, metavar="SECONDS",
                        help="for a page to load, and for each measure of it")
    args = parser.parse_args(argv)
    pages = list(args.pages)
    if args.pages_from:
        with open(args.pages_from, encoding="utf-8") as f:
            pages += [line.rstrip("\n") for line in f if line.strip()]
    if not pages:
        parser.error("no pages")
    checked = None
    if args.sample is not None and args.sample < len(pages):
        checked = sorted(random.Random(args.seed).sample(range(len(pages)), args.sample))
    try:
        with Browser(args.timeout) as browser:
            result = check(browser, pages, args.document, checked)
    except BrowserError as e:
        print(f"readable_check: {e}", file=sys.stderr)
        return 2
    print(result.figures())
    if args.report:
        with open(args.report, "w", encoding="utf-8") as f:
            f.writelines(m + "\n" for m in result.misses)
    if args.require and not result.passed():
        print(f"readable_check: the document does not read as its pages "
              f"({len(result.misses)} misses)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
