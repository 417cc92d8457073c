#!/usr/bin/env python3
"""Writes the seed corpus in fuzz/corpus: a few inputs, each a scenario that
reaches one part of Tovarin, in the byte format described in fuzz/actions.h.
Run it again after a change of that format: python3 fuzz/seeds.py"""
import os
import re

HERE = os.path.dirname(os.path.abspath(__file__))


def read_enum(header, name):
    """The enumerators of `enum <name> { ... }` in a C++ header, with their values."""
    with open(header, encoding="utf-8") as f:
        text = f.read()
    text = re.sub(r"/\*.*?\*/|//[^\n]*", "", text, flags=re.S)
    found = re.search(r"\benum\s+(?:class\s+)?" + name + r"\b[^{;]*\{([^}]*)\}", text)
    if not found:
        raise SystemExit(f"{header}: no enum {name}")
    values, value = {}, 0
    for item in filter(None, (part.strip() for part in found.group(1).split(","))):
        parts = re.fullmatch(r"([A-Za-z_]\w*)(?:\s*=\s*(\w+))?", item)
        if not parts:
            raise SystemExit(f"{header}: cannot read {item!r} in enum {name}")
        if parts.group(2):
            value = int(parts.group(2), 0)
        values[parts.group(1)] = value
        value += 1
    return values


# Opcodes by their names in the decoder's own enum.
_OP = read_enum(os.path.join(HERE, "actions.h"), "Op")
COMMAND = _OP["kCommand"]
ADD = _OP["kAdd"]
OPEN = _OP["kOpen"]
SET = _OP["kSet"]
PRESS = _OP["kPress"]
EVENT = _OP["kEvent"]
CALL = _OP["kCall"]
NEW_SCENE = _OP["kNewScene"]
DELETE = _OP["kDelete"]
UNLOAD = _OP["kUnload"]
RELOAD = _OP["kReload"]
CLOSE = _OP["kClose"]
HOST_LOAD = _OP["kHostLoad"]
PREFER = _OP["kPrefer"]
# Value kinds and the indices of the pools in actions.cpp.
EMPTY, PATH, TEXT, BOOL, INT, DOUBLE, ARRAY, REF, POINTER = range(9)
(COUNTER, SAMPLE, NO_ITEMS, MISSING, PLAIN, FOLDER, NO_ENTRY, FAILING, THROWING, DUP_A, DUP_B,
 OWN, OWN_CASE, OWN_DOTDOT, OWN_VAR, OWN_BRACES, OWN_RELATIVE, COUNTER_DOTDOT, EMPTY_PATH,
 LONG_PATH, OWN_LINK) = range(21)
FILEPATH, SHOW_DETAILS, WARNING_DETAILS, DETAILS, SHOW_ITEMS, WARNING_ITEMS, ITEMS, CODE, LANGUAGE, \
    UNLOAD_BOX, NO_SUCH_PARAM, NO_NAME = range(12)
RUN, UNLOAD_BUTTON, NO_BUTTON, RUN_CAPITAL, NO_SUCH_BUTTON, FILEPATH_BUTTON = range(6)
TEXT_VBSCRIPT = 2


def path(index):
    return [PATH, index]


def boolean(on):
    return [BOOL, 1 if on else 0]


def command(*values):
    out = [COMMAND, 0, len(values)]
    for v in values:
        out += v
    return out


def set_param(prop, name, value):
    return [SET, prop, name] + value


def press(prop, button):
    return [PRESS, prop, button]


def run_page(prop, file, keep):
    return (set_param(prop, UNLOAD_BOX, boolean(not keep)) + set_param(prop, FILEPATH, path(file)) +
            press(prop, RUN))


OPEN_PAGE = command()  # no path: the page of the root's TovarinProp

SEEDS = {
    "page_run_keep_then_unload": OPEN_PAGE + run_page(0, COUNTER, True) + press(0, UNLOAD_BUTTON) +
    run_page(0, SAMPLE, False) + run_page(0, NO_ITEMS, True),
    "command_own_file_aliases": sum(
        (command(path(p), [TEXT, 1], [TEXT, TEXT_VBSCRIPT], boolean(False))
         for p in (OWN, OWN_CASE, OWN_DOTDOT, OWN_VAR, OWN_BRACES, OWN_RELATIVE, OWN_LINK)), []) +
    OPEN_PAGE + run_page(0, OWN_DOTDOT, True) + run_page(0, OWN_LINK, False),
    "page_bad_paths": OPEN_PAGE + run_page(0, SAMPLE, True) + sum(
        (run_page(0, p, True)
         for p in (MISSING, PLAIN, FOLDER, NO_ENTRY, FAILING, THROWING, EMPTY_PATH, LONG_PATH)), []),
    "name_taken": [HOST_LOAD, DUP_A] + OPEN_PAGE + run_page(0, DUP_B, True) +
    command(path(DUP_B)) + run_page(0, DUP_A, True),
    "unload_tovarin_between_events": OPEN_PAGE + run_page(0, COUNTER, True) + [UNLOAD, 0] +
    [OPEN, 0] + press(0, UNLOAD_BUTTON) + press(0, RUN) + [UNLOAD, 1] + press(0, RUN) +
    command() + [RELOAD] + [OPEN, 0] + run_page(0, COUNTER_DOTDOT, True),
    # Parameter and button events before any page-open event made the record.
    "events_without_a_page": [ADD, 0] + sum(
        ([CALL, event, source, 0, name] for event in (3, 4, 5, 2, 0x7F, 1)
         for source in range(5) for name in (FILEPATH, UNLOAD_BUTTON)), []),
    "runs_in_a_row": OPEN_PAGE + run_page(0, COUNTER, True) + press(0, RUN) +
    set_param(0, UNLOAD_BOX, boolean(True)) + press(0, RUN) + press(0, UNLOAD_BUTTON) +
    set_param(0, UNLOAD_BOX, boolean(False)) + press(0, RUN) + set_param(0, CODE, [TEXT, 1]) +
    set_param(0, LANGUAGE, [TEXT, TEXT_VBSCRIPT]) + press(0, RUN) + press(0, UNLOAD_BUTTON) +
    press(0, UNLOAD_BUTTON),
    "unknown_events_and_buttons": OPEN_PAGE + sum(([EVENT, 0, e] for e in (0, 2, 3, 4, 5, 6, 0x80, 0xFF)), []) +
    press(0, NO_BUTTON) + press(0, RUN_CAPITAL) + press(0, NO_SUCH_BUTTON) + press(0, FILEPATH_BUTTON) +
    set_param(0, NO_SUCH_PARAM, boolean(True)) + set_param(0, DETAILS, [INT, 0, 0, 0, 5]),
    "scene_changes": [ADD, 1, ADD, 2] + [OPEN, 1] + run_page(1, COUNTER, False) + [OPEN, 2] +
    [DELETE, 2] + [OPEN, 1] + [NEW_SCENE] + command() + [OPEN, 0] + press(0, UNLOAD_BUTTON) +
    [CLOSE, 0] + press(0, RUN),
    # Two pages, each with its own record; a property deleted and another
    # added under its name starts afresh.
    "two_pages": [ADD, 1, ADD, 2, OPEN, 0, OPEN, 1] + run_page(0, COUNTER, True) +
    press(1, UNLOAD_BUTTON) + set_param(1, FILEPATH, path(SAMPLE)) + [OPEN, 0] +
    run_page(1, SAMPLE, True) + press(0, UNLOAD_BUTTON) + [OPEN, 1, DELETE, 1, ADD, 2, OPEN, 2] +
    press(2, UNLOAD_BUTTON) + press(1, UNLOAD_BUTTON),
    # Each record is built from the preference and languages of its time.
    "preferences": sum(([PREFER, pref, langs, UNLOAD, 0] + OPEN_PAGE + set_param(0, LANGUAGE, [TEXT, 5]) +
                        [OPEN, 0] for pref, langs in ((0, 0xF), (1, 0x2), (3, 0x8), (4, 0), (7, 0x5))),
                       []),
    "wrong_types": command([INT, 0, 0, 0, 42]) + command(boolean(True)) +
    command([ARRAY, 2, PATH, COUNTER, EMPTY]) + command([REF, 0, 0, 0]) + command([POINTER, 0]) +
    command(path(COUNTER), [DOUBLE, 0xFF, 0xFF, 0xFF, 0], [REF, 3, 0, 0], [TEXT, 7]) +
    OPEN_PAGE + set_param(0, FILEPATH, [INT, 0, 0, 0, 7]) + press(0, RUN) +
    set_param(0, UNLOAD_BOX, [TEXT, 7]) + set_param(0, FILEPATH, [REF, 2, 0, 0]) + press(0, RUN),
}


def main():
    folder = os.path.join(HERE, "corpus")
    os.makedirs(folder, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(bytes(data))


if __name__ == "__main__":
    main()
