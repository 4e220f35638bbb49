#!/usr/bin/python3
"""Holds the tokens weavelot-html-tokens finds in each page against html5lib's tokenizer.

    html_differential.py PRINTER PAGE_OR_FOLDER... [--package DEBIAN_PACKAGE]

--package adds the HTML pages that Debian package installed, when it is installed.

html5lib (Debian's python3-html5lib) tokenizes alone; like its tree builder, this script switches
it to the RCDATA, RAWTEXT, script data and PLAINTEXT states after the start tags that do so. Its
parse errors are dropped and its characters joined, as the printer joins them. Each page passes
when both give the same tokens; the first that differs is shown.
"""
import json
import pathlib
import subprocess
import sys

from html5lib._tokenizer import HTMLTokenizer
from html5lib.constants import tokenTypes

RCDATA = {"title", "textarea"}
RAWTEXT = {"style", "xmp", "iframe", "noembed", "noframes", "noscript"}


def html5lib_tokens(text):
    tokenizer = HTMLTokenizer(text)
    switch = {"script": tokenizer.scriptDataState, "plaintext": tokenizer.plaintextState}
    switch.update({name: tokenizer.rcdataState for name in RCDATA})
    switch.update({name: tokenizer.rawtextState for name in RAWTEXT})
    tokens, characters = [], []

    def flush():
        if characters:
            tokens.append(["Character", "".join(characters)])
            characters.clear()

    for token in tokenizer:
        kind = token["type"]
        if kind == tokenTypes["ParseError"]:
            continue
        if kind in (tokenTypes["Characters"], tokenTypes["SpaceCharacters"]):
            characters.append(token["data"])
            continue
        flush()
        if kind in (tokenTypes["StartTag"], tokenTypes["EmptyTag"]):
            tokens.append(["StartTag", token["name"], dict(token["data"]), token["selfClosing"]])
            if token["name"] in switch:
                # As the tree builder does, before the tokenizer reads on.
                tokenizer.state = switch[token["name"]]
        elif kind == tokenTypes["EndTag"]:
            tokens.append(["EndTag", token["name"]])
        elif kind == tokenTypes["Comment"]:
            tokens.append(["Comment", token["data"]])
        elif kind == tokenTypes["Doctype"]:
            tokens.append(["DOCTYPE", token["name"] or None, token["publicId"], token["systemId"],
                           token["correct"]])
    flush()
    return tokens


def utf8(value):
    # The printer writes bytes from 0x80 up as \u0080 to \u00ff: decode them as html5lib's input
    # was decoded.
    if isinstance(value, str):
        return value.encode("latin-1").decode("utf-8", "replace")
    if isinstance(value, list):
        return [utf8(v) for v in value]
    return value


def our_tokens(printer, pages):
    """The tokens of each page, from one run of the printer."""
    out = subprocess.run([printer] + [str(p) for p in pages], check=True,
                         capture_output=True).stdout
    tokens = [[]]
    for line in out.decode("ascii").splitlines():
        token = utf8(json.loads(line))
        if token[0] == "EndOfFile":
            tokens.append([])
            continue
        if token[0] == "StartTag":
            token[2] = dict(token[2])
        tokens[-1].append(token)
    return tokens[:-1]


def same(ours, theirs):
    if ours[0] == "LongTag":
        # A tag longer than the window is passed on unread but for its name.
        return theirs[0] == ("EndTag" if ours[1] else "StartTag") and (
            not ours[2] or ours[2] == theirs[1])
    return ours == theirs


def first_difference(ours, theirs):
    for i in range(max(len(ours), len(theirs))):
        a = ours[i] if i < len(ours) else None
        b = theirs[i] if i < len(theirs) else None
        if a is None or b is None or not same(a, b):
            return i, a, b
    return None


def package_pages(package):
    listed = subprocess.run(["dpkg-query", "-L", package], capture_output=True, text=True)
    if listed.returncode != 0:
        print("%s is not installed: its pages are left out" % package)
        return []
    return sorted(p for p in listed.stdout.splitlines() if p.endswith(".html"))


def pages(paths):
    for path in map(pathlib.Path, paths):
        if path.is_dir():
            yield from sorted(p for p in path.iterdir() if p.is_file())
        else:
            yield path


def main():
    printer, paths = sys.argv[1], sys.argv[2:]
    if "--package" in paths:
        at = paths.index("--package")
        paths = paths[:at] + package_pages(paths[at + 1]) + paths[at + 2:]
    passed = failed = 0
    listed = list(pages(paths))
    for page, ours in zip(listed, our_tokens(printer, listed)):
        theirs = html5lib_tokens(page.read_bytes().decode("utf-8", "replace"))
        difference = first_difference(ours, theirs)
        if difference is None:
            passed += 1
            continue
        i, a, b = difference
        failed += 1
        print("%s: token %d differs\n  ours:     %r\n  html5lib: %r" % (page, i, a, b))
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed or not passed else 0


if __name__ == "__main__":
    sys.exit(main())
