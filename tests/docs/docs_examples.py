#!/usr/bin/python3
"""The manuals' examples, run: each output block of README.md and docs/*.md
is either run and compared with what it shows, or says why it is not.

A fenced block without an info string (``` alone) is what the manuals use for
output, and every one of them has a mark, an HTML comment on a line of its
own before it (a reader of the rendered page does not see it):

  <!-- example: run: COMMAND -->      the block is COMMAND's output
  <!-- example: run -->               the block is the output of the last
                                      ```sh block above it
  <!-- example: run, part: ... -->    the block is a stretch of that output,
                                      not all of it
  <!-- example: not run: REASON -->   output this machine cannot give (a
                                      real host, a plug-in of the reader's
                                      own, a CI job); the reason is said
  <!-- example: text -->              not a command's output (a diagram, a
                                      synopsis, input)

A block without a mark fails the test, naming the file and line: a new
example is run, or says why not, from the day it is written.

COMMAND and the sh blocks run with bash in a fresh folder of their own, where
build/default is the build tree under test and xsisim is on the PATH;
standard error goes with standard output, as a terminal shows both. Before
the comparison both sides are normalised: the build tree's and the
repository's paths read as /home/you/tovarin/build/default and
/home/you/tovarin, durations as "N ms" or "N s", addresses as 0xN. In the
expected text a line "..." stands for any lines, and "..." within a line for
any text.

Run by CTest (tests/CMakeLists.txt) with Debian's /usr/bin/python3. Every
command has a deadline (WAIT); past it the example fails and is killed.
"""
import argparse
import difflib
import os
import re
import subprocess
import sys
import tempfile

WAIT = 60
MARK = re.compile(r"^<!--\s*example:\s*(.*?)\s*-->\s*$")
FENCE = re.compile(r"^(\s*)```(\S*)\s*$")
HOME = "/home/you/tovarin"


class Block:
    def __init__(self, path, line, info, text, mark):
        self.path, self.line, self.info, self.text, self.mark = path, line, info, text, mark

    def where(self):
        return f"{self.path}:{self.line}"


def blocks(path, shown):
    """The fenced blocks of a Markdown file, each with the mark right above
    it (blank lines between allowed), in order."""
    lines = open(path, encoding="utf-8").read().split("\n")
    out, mark, i = [], None, 0
    while i < len(lines):
        found = MARK.match(lines[i])
        if found:
            mark = found.group(1)
            i += 1
            continue
        fence = FENCE.match(lines[i])
        if fence:
            indent, info, start = fence.group(1), fence.group(2), i
            body = []
            i += 1
            while i < len(lines) and not FENCE.match(lines[i]):
                body.append(lines[i][len(indent):] if lines[i].startswith(indent) else lines[i])
                i += 1
            out.append(Block(shown, start + 1, info, "\n".join(body), mark))
            mark = None
        elif lines[i].strip():
            mark = None  # a mark belongs to the block right under it
        i += 1
    return out


def normalised(text, build, root):
    for real, shown in ((os.path.realpath(build), HOME + "/build/default"),
                        (build, HOME + "/build/default"),
                        (os.path.realpath(root), HOME), (root, HOME)):
        text = text.replace(real, shown)
    text = re.sub(r"\b\d+(\.\d+)? (ms|s|µs)\b", r"N \2", text)
    text = re.sub(r"0x[0-9a-fA-F]+", "0xN", text)
    return [line.rstrip() for line in text.rstrip("\n").split("\n")]


def line_matches(expected, actual):
    if "..." not in expected:
        return expected == actual
    pattern = ".*".join(re.escape(piece) for piece in expected.split("..."))
    return re.fullmatch(pattern, actual) is not None


def matches(expected, actual):
    """Whether the expected lines, with their "..." lines and parts, match
    the actual lines all through."""
    memo = {}

    def at(e, a):
        key = (e, a)
        if key in memo:
            return memo[key]
        if e == len(expected):
            result = a == len(actual)
        elif expected[e].strip() == "...":
            result = any(at(e + 1, k) for k in range(a, len(actual) + 1))
        else:
            result = a < len(actual) and line_matches(expected[e], actual[a]) and at(e + 1, a + 1)
        memo[key] = result
        return result

    return at(0, 0)


def run(command, build, scratch):
    """The command's output (standard error with it), run with bash in the
    scratch folder; None and a message when it does not end in time."""
    env = dict(os.environ)
    env["PATH"] = os.path.join(build, "bin") + os.pathsep + env.get("PATH", "")
    env["HOME"] = scratch
    env.pop("XSISIM_FACTORY", None)
    try:
        done = subprocess.run(["bash", "-c", command], cwd=scratch, env=env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=WAIT)
    except subprocess.TimeoutExpired:
        return None, f"did not end within {WAIT} s (killed)"
    return done.stdout.decode("utf-8", "replace"), None


def check_file(path, shown, build, root, failures):
    """Runs or checks the marks of one file's blocks; the count run."""
    ran = 0
    last_sh = None
    for block in blocks(path, shown):
        if block.info == "sh":
            last_sh = block
            continue
        if block.info:
            continue
        if block.mark is None:
            failures.append(f"{block.where()}: an output block without a mark; put "
                            f"<!-- example: run... -->, <!-- example: not run: REASON --> or "
                            f"<!-- example: text --> on the line before it")
            continue
        kind, _, rest = block.mark.partition(":")
        words = [w.strip() for w in kind.split(",")]
        if words[0] in ("text", "not run"):
            if words[0] == "not run" and not rest.strip():
                failures.append(f"{block.where()}: 'not run' without its reason")
            continue
        if words[0] != "run" or any(w not in ("part",) for w in words[1:]):
            failures.append(f"{block.where()}: an unknown mark: {block.mark}")
            continue
        command = rest.strip()
        if not command:
            if last_sh is None:
                failures.append(f"{block.where()}: 'run' with no command and no sh block above")
                continue
            command = last_sh.text
        with tempfile.TemporaryDirectory(prefix="tovarin-docs-") as scratch:
            os.makedirs(os.path.join(scratch, "build"))
            os.symlink(build, os.path.join(scratch, "build", "default"))
            output, error = run(command, build, scratch)
            scratch_real = os.path.realpath(scratch)
        ran += 1
        if error:
            failures.append(f"{block.where()}: {command!r} {error}")
            continue
        output = output.replace(scratch_real + "/", "").replace(scratch_real, ".")
        expected = normalised(block.text, build, root)
        actual = normalised(output, build, root)
        if "part" in words:
            expected = ["..."] + expected + ["..."]
        if not matches(expected, actual):
            diff = "\n".join(difflib.unified_diff(expected, actual, "the manual", "the run",
                                                  lineterm=""))
            failures.append(f"{block.where()}: the output differs from the manual's\n"
                            f"$ {command}\n{diff}")
    return ran


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True, help="the repository")
    parser.add_argument("--build", required=True, help="the build tree under test")
    parser.add_argument("files", nargs="*", help="Markdown files, from the repository's root "
                                                 "(README.md and docs/*.md by default)")
    args = parser.parse_args()
    root, build = os.path.abspath(args.root), os.path.abspath(args.build)
    files = args.files or ["README.md"] + sorted(
        "docs/" + name for name in os.listdir(os.path.join(root, "docs")) if name.endswith(".md"))
    failures = []
    ran = 0
    for name in files:
        ran += check_file(os.path.join(root, name), name, build, root, failures)
    for failure in failures:
        print(failure + "\n")
    print(f"docs examples: {ran} run, {len(failures)} failing, in {len(files)} files")
    return 1 if failures or ran == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
