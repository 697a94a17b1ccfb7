#!/usr/bin/env python3
"""Fails when program code parses JSON or XML, or opens an audio reader, with the framework's
own readers instead of the guards in src/core/ (SafeJson, SafeXml, SafeAudioFile).

Usage: check_guards.py ROOT          checks src/, app/, service/ and tools/ under ROOT
       check_guards.py --self-test   runs the check on small planted trees
"""
import os
import re
import sys
import tempfile

CHECKED = ("src", "app", "service", "tools")
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".c", ".mm", ".inl")

# Calls that hand bytes to the framework's parsers or audio decoders.
READERS = [
    ("JSON parser", re.compile(r"\bJSON\s*::\s*(parse|fromString)\b")),
    ("XML parser", re.compile(r"\b(parseXML|parseXMLIfTagMatches|XmlDocument|getXmlFromBinary)\b")),
    ("audio reader", re.compile(r"\b(createReaderFor|createMemoryMappedReader|createBufferedReader)\b")),
    ("audio reader", re.compile(r"\b(WavAudioFormatReader|AiffAudioFormatReader|FlacReader|OggReader)\b")),
]

# The files allowed to call them, and why. Everything else goes through a guard.
ALLOWED = {
    "src/core/SafeJson.cpp": "the JSON guard",
    "src/core/SafeXml.cpp": "the XML guard",
    "src/core/SafeAudioFile.cpp": "the audio guard",
    "src/generation/ProducerTag.cpp": "decodes the tag clips built into the program",
}

LINE_COMMENT = re.compile(r"//.*$")


def code_lines(path):
    """The file's lines with comments and string literals blanked out."""
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    text = re.sub(r"/\*.*?\*/", lambda m: re.sub(r"[^\n]", " ", m.group(0)), text, flags=re.S)
    text = re.sub(r'R"([^(]*)\((.*?)\)\1"', lambda m: re.sub(r"[^\n]", " ", m.group(0)), text, flags=re.S)
    for line in text.split("\n"):
        line = re.sub(r'"(\\.|[^"\\])*"', '""', line)
        yield LINE_COMMENT.sub("", line)


def unguarded_readers(root):
    problems = []
    for top in CHECKED:
        for base, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(base, name)
                shown = os.path.relpath(path, root).replace(os.sep, "/")
                if shown in ALLOWED:
                    continue
                for number, line in enumerate(code_lines(path), 1):
                    for what, pattern in READERS:
                        if pattern.search(line):
                            problems.append(f"{shown}:{number}: {what} outside the guards: {line.strip()}")
    return problems


def check(root):
    missing = [p for p in ALLOWED if not os.path.isfile(os.path.join(root, p))]
    problems = unguarded_readers(root) + [f"{p}: allowed file no longer exists" for p in missing]
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} reader(s) outside the guards in src/core/")
        return 1
    print("every reader goes through the guards")
    return 0


def self_test():
    # (file, its line, whether the tree must pass)
    cases = [
        ("src/sound/Library.cpp", "const auto v = safe_json::parseFile(file, 1024);", True),
        ("src/sound/Library.cpp", "// the framework's JSON::parse recurses", True),
        ("src/sound/Library.cpp", 'log("juce::parseXML failed");', True),
        ("src/sound/Library.cpp", "const auto v = juce::JSON::parse(file);", False),
        ("src/sound/Library.cpp", "auto v = JSON :: fromString(text);", False),
        ("service/Service.cpp", "const auto xml = juce::parseXML(text);", False),
        ("tools/dev/Tool.cpp", "juce::XmlDocument document(text);", False),
        ("src/editor/Editor.cpp", "auto xml = getXmlFromBinary(data, size);", False),
        ("app/Main.cpp", "reader.reset(formats.createReaderFor(file));", False),
        ("src/project/Export.cpp", "wav.createMemoryMappedReader(file);", False),
        ("src/core/SafeJson.cpp", "return juce::JSON::parse(text);", True),
        ("tests/core/Test.cpp", "const auto v = juce::JSON::parse(text);", True),
    ]
    failures = 0
    for path, line, should_pass in cases:
        with tempfile.TemporaryDirectory() as root:
            for allowed in ALLOWED:
                os.makedirs(os.path.dirname(os.path.join(root, allowed)), exist_ok=True)
                open(os.path.join(root, allowed), "w").close()
            target = os.path.join(root, path)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "w", encoding="utf-8") as f:
                f.write(line + "\n")
            passed = not unguarded_readers(root)
        if passed != should_pass:
            failures += 1
            print(f"FAIL: {path}: {line!r} {'passed' if passed else 'was refused'}")
    print(f"{len(cases) - failures}/{len(cases)} planted trees judged right")
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) == 2 and sys.argv[1] == "--self-test":
        sys.exit(self_test())
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(check(sys.argv[1]))
