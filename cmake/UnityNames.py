#!/usr/bin/env python3
"""Names that two test files of one program both define at namespace scope.

The test programs compile as unity batches (cmake/Sandpiper.cmake, sandpiper_tests): the files
of a batch share one translation unit, so two definitions of one name either fail to compile or,
worse, one file's call quietly picks the other file's overload. This check reads every test
folder's files (those the program's NO_UNITY list leaves in the batches) and names each helper,
constant, type or alias that more than one of them defines at the start of a line.

usage: UnityNames.py <source-root> [<tests-folder>...]   exit 1 and a report when any is found.
"""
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


def main():
    root = pathlib.Path(sys.argv[1])
    # The check's own fixture (tests/cmake) is read only when named.
    folders = [pathlib.Path(f) for f in sys.argv[2:]] or \
        sorted({p.parent for p in (root / 'tests').rglob('CMakeLists.txt')
                if (root / 'tests' / 'cmake') not in p.parents})
    problems = [p for folder in folders for p in check_folder(folder)]
    for p in problems:
        print(p)
    if problems:
        print(f'{len(problems)} name(s) defined twice in one unity build: rename one, move a shared '
              'helper into a header, or list a file under NO_UNITY (cmake/Sandpiper.cmake)')
        return 1
    print('no name is defined twice in a test program')
    return 0


if __name__ == '__main__':
    sys.exit(main())
