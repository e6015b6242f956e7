#!/usr/bin/env python3
"""Names that two files of one unity build both define at namespace scope.

The test programs and the product libraries compile as unity batches (cmake/Sandpiper.cmake,
sandpiper_unity): the files of a batch share one translation unit, so two definitions of one name
either fail to compile or, worse, one file's call quietly picks the other file's overload.

Test programs: the check reads every test folder's files (those the program's NO_UNITY list
leaves in the batches) and names each helper, constant, type or alias that more than one of them
defines at the start of a line.

Libraries (with --build): the check reads the batches CMake wrote into the build folder
(<target>.dir/Unity/unity_*_cxx.cxx) and, over all the batches of one library, names each
helper a file keeps to itself (in an unnamed namespace, or static), each namespace-scope
constant, type or alias, that two of its files define in the same named namespace. Functions
with external linkage are left out: two files defining one of them fail to link anyway, and
their overloads are declared in a header for all files to see.

usage: UnityNames.py <source-root> [--build <build-folder>] [<tests-folder>...]
       exit 1 and a report when any is found.
"""
import os
import pathlib
import re
import sys

CALL = re.compile(r'sandpiper_tests\((\w+)(.*?)\)', re.S)
DEFINITIONS = [
    # struct, class, enum, union with a body (a forward declaration ends in ';')
    re.compile(r'^(?:template\s*<[^>]*>\s*)?(?:struct|class|union|enum(?:\s+class)?)\s+(\w+)\b(?![^;{]*;)'),
    # alias
    re.compile(r'^using\s+(\w+)\s*='),
    # variable or constant with an initialiser
    re.compile(r'^(?:(?:static|inline|constexpr|const|thread_local)\s+)+[\w:<>,\s\*&]*?\b(\w+)\s*(?:\[[^\]]*\])?\s*(?:=|\{)'),
    # function: a return type, then the name and its parameter list, not a declaration
    re.compile(r'^(?:(?:static|inline|constexpr|template\s*<[^>]*>)\s+)*[\w:<>,\*&]+(?:\s+[\w:<>,\*&]+)*?[\s\*&]+(\w+)\s*\('),
]
SKIP_LINE = re.compile(r'^(?:[#/}\s]|$|TEST|TYPED_TEST|INSTANTIATE|namespace\b|using namespace\b|extern\b|[A-Z][A-Z0-9_]*\()')


def names_in(path):
    found = set()
    for line in path.read_text(encoding='utf-8', errors='replace').splitlines():
        if SKIP_LINE.match(line):
            continue
        if line.rstrip().endswith(';') and '=' not in line and '{' not in line:
            continue  # a declaration
        for pattern in DEFINITIONS:
            m = pattern.match(line)
            if m and m.group(1) not in ('operator', 'main', 'PrintTo'):  # PrintTo: GoogleTest's overload by type
                found.add(m.group(1))
                break
    return found


def check_folder(folder):
    cmake = folder / 'CMakeLists.txt'
    if not cmake.exists():
        return []
    call = CALL.search(cmake.read_text(encoding='utf-8'))
    if not call:
        return []
    program, args = call.group(1), call.group(2).split()
    alone = set(args[args.index('NO_UNITY') + 1:]) if 'NO_UNITY' in args else set()
    owners = {}
    for source in sorted(folder.glob('*.cpp')):
        if source.name in alone:
            continue
        for name in names_in(source):
            owners.setdefault(name, []).append(source.name)
    return [f'{program}: "{name}" is defined in {", ".join(files)}'
            for name, files in sorted(owners.items()) if len(files) > 1]


def code_lines(text):
    """Yields (line, scope) for each line of a C++ file that starts at namespace scope, where
    scope is the tuple of the enclosing namespaces' names ('' for an unnamed one)."""
    stack = []          # per open brace: a namespace name, '' (unnamed), or None (anything else)
    head = []           # code since the last ';', '{' or '}'
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start:
            line_start = False
            end = text.find('\n', i)
            end = n if end < 0 else end
            if all(entry is not None for entry in stack):
                yield text[i:end], tuple(e for e in stack)
            if text[i:end].lstrip().startswith('#'):   # a preprocessor line, continuations too
                while end < n and text[end - 1] == '\\':
                    nxt = text.find('\n', end + 1)
                    end = n if nxt < 0 else nxt
                i = end
                continue
        if c == '\n':
            line_start = True
            head.append(' ')
            i += 1
        elif text.startswith('//', i):
            nxt = text.find('\n', i)
            i = n if nxt < 0 else nxt
        elif text.startswith('/*', i):
            nxt = text.find('*/', i + 2)
            skipped = text[i:n if nxt < 0 else nxt + 2]
            i = n if nxt < 0 else nxt + 2
            if '\n' in skipped:
                line_start = False  # a line that starts inside a comment is not a definition's
        elif c == 'R' and text.startswith('"', i + 1) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == '_')):
            open_paren = text.find('(', i + 2)
            delim = text[i + 2:open_paren]
            close = text.find(')' + delim + '"', open_paren)
            i = n if close < 0 else close + len(delim) + 2
            head.append('""')
        elif c in '"\'':
            j = i + 1
            while j < n and text[j] != c and text[j] != '\n':
                j += 2 if text[j] == '\\' else 1
            i = j + 1
            head.append('""')
        elif c == '{':
            words = ''.join(head).split()
            if words[:1] == ['inline']:
                words = words[1:]
            if words[:1] == ['namespace'] and len(words) <= 2:
                stack.append(words[1] if len(words) == 2 else '')
            elif words == ['extern', '""']:
                stack.append('extern')
            else:
                stack.append(None)
            head = []
            i += 1
        elif c == '}':
            if stack:
                stack.pop()
            head = []
            i += 1
        elif c == ';':
            head = []
            i += 1
        else:
            head.append(c)
            i += 1


def kept_names(path):
    """The names a library file defines that another file of its unity build must not."""
    found = set()
    text = path.read_text(encoding='utf-8', errors='replace')
    for line, scope in code_lines(text):
        if SKIP_LINE.match(line):
            continue
        if line.rstrip().endswith(';') and '=' not in line and '{' not in line:
            continue  # a declaration
        for index, pattern in enumerate(DEFINITIONS):
            m = pattern.match(line)
            if not m or m.group(1) in ('operator', 'main', 'PrintTo'):
                continue
            is_function = index == len(DEFINITIONS) - 1
            if is_function and '' not in scope and not line.startswith('static'):
                break  # external linkage
            named = '::'.join(part for part in scope if part and part != 'extern')
            found.add(f'{named}::{m.group(1)}' if named else m.group(1))
            break
    return found


def unity_targets(build):
    """{target: [source files]} from the unity batches CMake wrote, test programs left out."""
    targets = {}
    for unity in sorted(pathlib.Path(build).rglob('unity_*_cxx.cxx')):
        target_dir = unity.parent.parent
        if target_dir.parent.name != 'CMakeFiles' or not target_dir.name.endswith('.dir'):
            continue
        if pathlib.PurePath(os.path.relpath(target_dir, build)).parts[:1] == ('tests',):
            continue  # a test program: checked from its folder
        target = target_dir.name[:-len('.dir')]
        for line in unity.read_text(encoding='utf-8').splitlines():
            m = re.match(r'#include "(.*)"', line)
            if m:
                targets.setdefault(target, []).append(m.group(1))
    return targets


def check_library(root, target, sources):
    paths = sorted({pathlib.Path(root) / source for source in sources})
    owners = {}
    for path in paths:
        if not path.exists():
            continue  # generated, and not yet: the build writes it
        for name in kept_names(path):
            owners.setdefault(name, []).append(os.path.relpath(path, root))
    return [f'{target}: "{name}" is defined in {", ".join(files)}'
            for name, files in sorted(owners.items()) if len(files) > 1]


def main():
    args = sys.argv[1:]
    root = pathlib.Path(args.pop(0))
    build = None
    if args[:1] == ['--build']:
        build = args[1]
        args = args[2:]
    # The check's own fixture (tests/cmake) is read only when named.
    folders = [pathlib.Path(f) for f in args] or \
        sorted({p.parent for p in (root / 'tests').rglob('CMakeLists.txt')
                if (root / 'tests' / 'cmake') not in p.parents})
    problems = [p for folder in folders for p in check_folder(folder)]
    if build:
        problems += [p for target, sources in sorted(unity_targets(build).items())
                     for p in check_library(root, target, sources)]
    for p in problems:
        print(p)
    if problems:
        print(f'{len(problems)} name(s) defined twice in one unity build: rename one, move a shared '
              'helper into a header, or list a file under NO_UNITY (cmake/Sandpiper.cmake)')
        return 1
    print('no name is defined twice in a test program' + (' or a library' if build else ''))
    return 0


if __name__ == '__main__':
    sys.exit(main())
