#!/usr/bin/env python3
"""The include-order check: passes on the source tree, and fails with the file, the line,
the include and the rule on a small tree with one include planted against the order; it
also fails on a document whose tables name what the tree does not hold."""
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
HEADERS = ['base/error.h', 'gui/gui.h', 'gui/widgets/ui.h', 'gui/docking/panel_wm.h', 'gui/nodes/gui_node.h',
           'gui/canvas/canvas_state.h', 'gui/project/project_state.h', 'gui/panels/topbar.h',
           'graph/core/graph.h', 'graph/nodes/filters/lowpass.h', 'graph/services/message_log.h',
           'graph/services/midi_manager.h', 'graph/stores/orca_store.h', 'graph/plugins/clap_host.h',
           'graph/core/shared_field.h', 'graph/nodes/plugin/clap_node.h', 'graph/saved/serialization.h',
           'device/audio_engine.h', 'assets/asset_manager.h']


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
            ('base/paths.cpp', 'graph/services/message_log.h', True, None),
            ('base/paths.cpp', 'graph/core/graph.h', False, 'base may not include engine core'),
            ('gui/gui.cpp', 'gui/panels/topbar.h', True, None),
            # the stores sit below the engine core, the nodes and the tabs that use them
            ('graph/stores/orca_store.cpp', 'graph/core/shared_field.h', True, None),
            ('graph/stores/orca_store.cpp', 'assets/asset_manager.h', True, None),
            ('graph/stores/orca_store.cpp', 'graph/core/graph.h', False, 'stores may not include engine core'),
            ('graph/stores/orca_store.cpp', 'graph/plugins/clap_host.h', False,
             'stores may not include plugin hosting'),
            ('graph/core/graph_process.cpp', 'graph/stores/orca_store.h', True, None),
            ('graph/saved/serialization.cpp', 'graph/stores/orca_store.h', True, None),
            # plugin hosting sits above the engine core and below the plugin nodes
            ('graph/plugins/clap_host.cpp', 'graph/services/midi_manager.h', True, None),
            ('graph/plugins/clap_host.cpp', 'graph/nodes/plugin/clap_node.h', False,
             'plugin hosting may not include graph/nodes'),
            ('graph/plugins/clap_host.cpp', 'graph/saved/serialization.h', False,
             'plugin hosting may not include graph/saved'),
            ('graph/core/graph.cpp', 'graph/plugins/clap_host.h', False, 'engine core may not include plugin hosting'),
            ('graph/nodes/plugin/clap_node.cpp', 'graph/plugins/clap_host.h', True, None),
            # the device layer sits above the nodes and below the program
            ('device/audio_engine.cpp', 'graph/nodes/filters/lowpass.h', True, None),
            ('device/audio_engine.cpp', 'gui/gui.h', False, 'device may not include gui root'),
            ('graph/nodes/filters/lowpass.cpp', 'device/audio_engine.h', False, 'graph/nodes may not include device'),
            ('gui/gui.cpp', 'device/audio_engine.h', True, None),
        ]
        for path, include, allowed, rule in cases:
            with self.subTest(file=path, include=include), tempfile.TemporaryDirectory() as src:
                plant(src, {h: [] for h in HEADERS})
                plant(src, {path: ['base/error.h', include]})
                result = run('--src', src, '--order', ORDER, '--includes-only')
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

    def test_a_document_naming_what_the_tree_does_not_hold_is_refused(self):
        order_text = ('## Include order\n\n| unit | files | may include |\n|---|---|---|\n'
                      '| base | `base/` | — |\n| gone | `graph/services/clap_host.*` | base |\n'
                      '| node faces | `graph/nodes/*_gui.*` | base |\n\n'
                      '## Source map\n\n| path | what |\n|---|---|\n'
                      '| `src/base/error.h`, `paths.h` | kept |\n'
                      '| `src/graph/plugins/clap_host.h`, `thread_ids.h` | thread ids stayed behind |\n'
                      '| `src/graph/nodes/filters/lowpass*` (`designLowpass`) | a pattern and a name in the code |\n')
        with tempfile.TemporaryDirectory() as root:
            src = os.path.join(root, 'src')
            plant(src, {'base/error.h': [], 'base/paths.h': [], 'graph/plugins/clap_host.h': [],
                        'graph/services/thread_ids.h': [], 'graph/nodes/filters/lowpass.h': [],
                        'graph/nodes/example_gui.cpp': []})
            docs = os.path.join(root, 'docs')
            os.makedirs(docs)
            order = os.path.join(docs, 'architecture.md')
            with open(order, 'w') as f:
                f.write(order_text)
            result = run('--src', src, '--order', order)
            self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
            self.assertEqual(result.stdout.splitlines(), [
                'include order: unit gone names `graph/services/clap_host.*`, which matches no file under src/',
                'docs/architecture.md:14: the source map names `thread_ids.h`, which is not in the tree',
            ])


if __name__ == '__main__':
    unittest.main()
