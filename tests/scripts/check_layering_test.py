#!/usr/bin/env python3
"""The layering check passes on the repository and fails, naming file and line, when a bad
include is planted in a temporary copy."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
CHECK = os.path.join(ROOT, 'scripts', 'check-layering')


def run_check(root):
    return subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)


class CheckLayering(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix='brevolt-layering-')
        files = subprocess.run(['git', 'ls-files'], cwd=ROOT, capture_output=True, text=True,
                               check=True).stdout.split()
        for f in files:
            if f.endswith(('.h', '.cpp', 'CMakeLists.txt')) and os.path.exists(os.path.join(ROOT, f)):
                dest = os.path.join(cls.tmp.name, f)
                os.makedirs(os.path.dirname(dest), exist_ok=True)
                shutil.copy(os.path.join(ROOT, f), dest)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def plant(self, path, line):
        full = os.path.join(self.tmp.name, path)
        with open(full) as f:
            original = f.read()
        def write(text):
            with open(full, 'w') as f:
                f.write(text)

        self.addCleanup(write, original)
        write(original + line + '\n')
        return original.count('\n') + 1

    def test_clean_copy_passes(self):
        result = run_check(self.tmp.name)
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_planted_includes_fail_with_file_and_line(self):
        cases = [
            # an engine library reaching above its dependencies
            ('engine/core/crc32.cpp', '#include "engine/image/qk_dib.h"', 'outside the dependencies of brevolt_core'),
            # a platform service reaching a service it does not link
            ('platform/files/files.cpp', '#include "platform/window/window.h"',
             'outside the dependencies of brevolt_platform_files'),
            # engine code seeing the game
            ('engine/image/qk_dib.cpp', '#include "game/campaign/bv_settings.h"', 'engine code includes game code'),
            # system headers stay in platform/
            ('engine/core/crc32.cpp', '#include <SDL2/SDL.h>', 'outside platform/'),
            # a test includes only what its suite links
            ('tests/platform/files/files_test.cpp', '#include "platform/gfx/device.h"', 'outside the dependencies'),
        ]
        for path, include, reason in cases:
            with self.subTest(path=path, include=include):
                line = self.plant(path, include)
                result = run_check(self.tmp.name)
                self.doCleanups()
                self.assertEqual(result.returncode, 1)
                self.assertIn(f'{path}:{line}:', result.stdout)
                self.assertIn(reason, result.stdout)


if __name__ == '__main__':
    unittest.main()
