#!/usr/bin/env python3
"""The include-order check: passes on the source tree, and fails with the file, the line,
the include and the rule on a small tree with one include planted against the order."""
import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CHECK = os.path.join(ROOT, 'scripts', 'check_includes.py')
ORDER = os.path.join(ROOT, 'docs', 'architecture.md')


def run(*args):
    return subprocess.run([sys.executable, CHECK, *args], capture_output=True, text=True)


def plant(src, files):
    """Writes each file of the small tree; a file's text is its includes."""
    for path, includes in files.items():
        full = os.path.join(src, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, 'w') as f:
            f.write('#pragma once\n' + ''.join(f'#include "{i}"\n' for i in includes))


# Headers the planted includes point at; the check skips includes of files it cannot find.
HEADERS = ['error.h', 'gui/gui.h', 'gui/widgets/ui.h', 'gui/docking/panel_wm.h', 'gui/nodes/gui_node.h',
           'gui/canvas/canvas_state.h', 'gui/project/project_state.h', 'gui/panels/topbar.h',
           'graph/core/graph.h', 'graph/nodes/filters/lowpass.h', 'graph/services/message_log.h']


class IncludeOrder(unittest.TestCase):
    def test_source_tree_follows_the_order(self):
        result = run()
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stdout, '')

    def test_each_planted_include_is_judged_by_its_units(self):
        cases = [
            # (file, include, allowed, rule named in the message)
            ('gui/widgets/scroll_view.cpp', 'gui/canvas/canvas_state.h', False, 'gui/widgets may not include gui/canvas'),
            ('gui/widgets/scroll_view.cpp', 'gui/panels/topbar.h', False, 'gui/widgets may not include gui/panels'),
            ('gui/widgets/scroll_view.cpp', 'gui/project/project_state.h', False,
             'gui/widgets may not include gui/project'),
            ('gui/canvas/selection.cpp', 'gui/gui.h', False, 'gui/canvas may not include gui root'),
            ('gui/docking/panel_wm.cpp', 'gui/nodes/gui_node.h', False, 'gui/docking may not include gui/nodes'),
            ('graph/core/graph.cpp', 'gui/widgets/ui.h', False, 'engine core may not include gui/widgets'),
            ('graph/nodes/filters/lowpass.cpp', 'gui/nodes/gui_node.h', False,
             'graph/nodes may not include gui/nodes'),
            ('graph/core/pools.cpp', 'graph/nodes/filters/lowpass.h', False, 'engine core may not include graph/nodes'),
            ('gui/canvas/selection.cpp', 'gui/nodes/gui_node.h', True, None),
            ('gui/panels/topbar.cpp', 'gui/project/project_state.h', True, None),
            ('graph/nodes/filters/lowpass_gui.cpp', 'gui/nodes/gui_node.h', True, None),
            ('paths.cpp', 'graph/services/message_log.h', True, None),
            ('gui/gui.cpp', 'gui/panels/topbar.h', True, None),
        ]
        for path, include, allowed, rule in cases:
            with self.subTest(file=path, include=include), tempfile.TemporaryDirectory() as src:
                plant(src, {h: [] for h in HEADERS})
                plant(src, {path: ['error.h', include]})
                result = run('--src', src, '--order', ORDER)
                if allowed:
                    self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                    continue
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                lines = result.stdout.splitlines()
                self.assertEqual(len(lines), 1, result.stdout)
                self.assertTrue(lines[0].startswith(f'src/{path}:3: #include "{include}": '), lines[0])
                self.assertIn(rule, lines[0])

    def test_an_order_naming_no_such_unit_is_refused(self):
        with tempfile.TemporaryDirectory() as folder:
            order = os.path.join(folder, 'order.md')
            with open(order, 'w') as f:
                f.write('## Include order\n\n| unit | files | may include |\n|---|---|---|\n'
                        '| node faces | `graph/nodes/*_gui.*` | nowhere |\n')
            result = run('--src', folder, '--order', order)
            self.assertEqual(result.returncode, 2)
            self.assertIn('"nowhere", which is no unit', result.stderr)


if __name__ == '__main__':
    unittest.main()
