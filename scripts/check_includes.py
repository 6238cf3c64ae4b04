#!/usr/bin/env python3
"""Checks that every #include "..." under src/ follows the include order, and that the
architecture document's tables name the tree as it is.

The order is the table under "## Include order" in docs/architecture.md: each row names
a unit, the files that belong to it and the units it may include. This script reads that
table, so the document and the check cannot differ. A unit whose files match nothing
under src/, and a path in the first column of the "## Source map" table that does not
exist (a name without a folder is looked for beside the cell's last path, then in the
folders above it), are reported too.

    scripts/check_includes.py [--src DIR] [--order FILE] [--includes-only]

Prints one line per problem (file, line, the include, the rule; or the document's line
and the path) and exits 1 when there is any; exits 2 when the table cannot be read.
"""
import argparse
import glob
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SECTION = '## Include order'
MAP_SECTION = '## Source map'
MAP_ROOTS = ('src/', 'include/', 'cmake/', 'tests/', 'scripts/', 'bench/', 'data/', 'docs/', 'third_party/',
             'tools/')
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCE_SUFFIXES = ('.h', '.cpp', '.inc')
FIRST_UI_UNIT = 'node faces'


class OrderError(Exception):
    pass


class Unit:
    def __init__(self, name, patterns, allowed):
        self.name = name
        self.patterns = patterns
        self.allowed = allowed
        self.rule = ', '.join(allowed) or 'nothing else'


def cells(line):
    return [c.strip() for c in line.strip().strip('|').split('|')]


def read_order(path):
    """The units of the table, in table order; each may include itself and what it names."""
    try:
        with open(path, encoding='utf-8') as f:
            lines = f.read().splitlines()
    except OSError as e:
        raise OrderError(f'{path}: {e.strerror}')
    try:
        start = lines.index(SECTION)
    except ValueError:
        raise OrderError(f'{path}: no "{SECTION}" section')
    rows = []
    for line in lines[start + 1:]:
        if line.startswith('## '):
            break
        if line.startswith('|') and not re.match(r'^\|[\s|:-]+\|$', line):
            rows.append(cells(line))
    if len(rows) < 2 or rows[0][:3] != ['unit', 'files', 'may include']:
        raise OrderError(f'{path}: the "{SECTION}" table needs the columns unit, files, may include')
    units = []
    for row in rows[1:]:
        if len(row) != 3:
            raise OrderError(f'{path}: a row of the include order needs three cells: {row}')
        name = row[0].strip('`')
        patterns = re.findall(r'`([^`]+)`', row[1])
        if not patterns:
            raise OrderError(f'{path}: unit {name} names no files')
        allowed = [a.strip().strip('`') for a in row[2].split(',') if a.strip() not in ('', '—', '-')]
        units.append(Unit(name, patterns, allowed))
    names = [u.name for u in units]
    if FIRST_UI_UNIT not in names:
        raise OrderError(f'{path}: no unit "{FIRST_UI_UNIT}"')
    # "engine" stands for every unit above the first unit of the user interface.
    engine = set(names[:names.index(FIRST_UI_UNIT)])
    for u in units:
        expanded = set()
        for a in u.allowed:
            if a == 'engine':
                expanded |= engine
            elif a == 'everything':
                expanded |= set(names)
            elif a in names:
                expanded.add(a)
            else:
                raise OrderError(f'{path}: unit {u.name} may include "{a}", which is no unit')
        u.allowed = expanded | {u.name}
    return units


def specificity(pattern):
    """Patterns naming files beat folders; a longer folder beats a shorter one."""
    if pattern.endswith('/'):
        return (0, len(pattern))
    return (1, len(pattern))


def matches(pattern, path):
    """A folder ("dir/") holds everything below it; in a file pattern "*" stays within one name."""
    if pattern.endswith('/'):
        return path.startswith(pattern)
    return re.fullmatch('[^/]*'.join(re.escape(part) for part in pattern.split('*')), path) is not None


def unit_of(units, path):
    best = None
    for u in units:
        for p in u.patterns:
            if matches(p, path) and (best is None or specificity(p) > best[0]):
                best = (specificity(p), u)
    return best[1] if best else None


def check(src, units):
    """The offending includes, as printable lines; includes of files outside src/ are not checked."""
    problems = []
    for folder, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            full = os.path.join(folder, name)
            rel = os.path.relpath(full, src).replace(os.sep, '/')
            unit = unit_of(units, rel)
            with open(full, encoding='utf-8', errors='replace') as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m or not os.path.isfile(os.path.join(src, m.group(1))):
                        continue
                    target = unit_of(units, m.group(1))
                    if unit is None:
                        problems.append(f'src/{rel}:{number}: #include "{m.group(1)}": '
                                        f'src/{rel} belongs to no unit of the include order')
                    elif target is None:
                        problems.append(f'src/{rel}:{number}: #include "{m.group(1)}": '
                                        f'{m.group(1)} belongs to no unit of the include order')
                    elif target.name not in unit.allowed:
                        problems.append(f'src/{rel}:{number}: #include "{m.group(1)}": {unit.name} may not '
                                        f'include {target.name} ({unit.name} may include: {unit.rule})')
    return problems


def unmatched_units(src, units):
    """Units some of whose files match nothing under src: a row left behind by a move."""
    paths = []
    for folder, dirs, files in os.walk(src):
        for name in files:
            paths.append(os.path.relpath(os.path.join(folder, name), src).replace(os.sep, '/'))
    problems = []
    for u in units:
        for p in u.patterns:
            if not any(matches(p, path) for path in paths):
                problems.append(f'include order: unit {u.name} names `{p}`, which matches no file under src/')
    return problems


def exists(root, path):
    full = os.path.join(root, path.rstrip('/'))
    return bool(glob.glob(full)) if '*' in path else os.path.exists(full)


def missing_map_paths(root, order_path):
    """Paths the source map names that are not in the tree."""
    with open(order_path, encoding='utf-8') as f:
        lines = f.read().splitlines()
    if MAP_SECTION not in lines:
        return []
    problems = []
    start = lines.index(MAP_SECTION)
    for number, line in enumerate(lines[start + 1:], start + 2):
        if line.startswith('## '):
            break
        if not line.startswith('|') or re.match(r'^\|[\s|:-]+\|$', line):
            continue
        folder = None
        for token in re.findall(r'`([^`]+)`', cells(line)[0]):
            if '/' not in token and not re.search(r'\.[a-z]+$', token):
                continue  # a name in the code, not a path
            if token.startswith(MAP_ROOTS):
                candidates = [token]
                folder = os.path.dirname(token.rstrip('/'))
            elif folder is not None:
                candidates, f = [], folder
                while True:
                    candidates.append(f'{f}/{token}' if f else token)
                    if not f:
                        break
                    f = os.path.dirname(f)
            else:
                candidates = [token]
            if not any(exists(root, c) for c in candidates):
                problems.append(f'{os.path.relpath(order_path, root)}:{number}: the source map names `{token}`, '
                                f'which is not in the tree')
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--src', default=os.path.join(ROOT, 'src'))
    parser.add_argument('--order', default=os.path.join(ROOT, 'docs', 'architecture.md'))
    parser.add_argument('--includes-only', action='store_true',
                        help='check only the includes (for a tree that holds a few files)')
    args = parser.parse_args()
    try:
        units = read_order(args.order)
    except OrderError as e:
        print(f'check_includes: {e}', file=sys.stderr)
        return 2
    problems = check(args.src, units)
    document = [] if args.includes_only else (
        unmatched_units(args.src, units) + missing_map_paths(os.path.dirname(os.path.abspath(args.src)), args.order))
    for p in problems + document:
        print(p)
    if problems:
        print(f'check_includes: {len(problems)} include(s) against the order in {args.order}', file=sys.stderr)
    if document:
        print(f'check_includes: {len(document)} name(s) in {args.order} that the tree does not hold', file=sys.stderr)
    return 1 if problems or document else 0


if __name__ == '__main__':
    sys.exit(main())
