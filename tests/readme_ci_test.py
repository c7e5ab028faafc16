#!/usr/bin/env python3
"""The README's CI recipes for GitHub Actions, GitLab CI and Jenkins, taken
from the README as printed: the YAML parses (with PyYAML where it is
installed), each recipe's diagpipe-run command runs as printed in a folder
of its own, whose ./build.sh this test writes, and the reports the recipe
hands to its service are there and read back: SARIF as JSON, GitLab's
report as JSON, JUnit XML with junitparser where it is installed.

Usage: readme_ci_test.py DIAGPIPE_RUN   (the filter beside it)
"""

import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
README = os.path.join(HERE, "..", "README.md")
RUN = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None

try:
    import yaml
except ImportError:  # the command lines are then taken without a parser
    yaml = None
try:
    import junitparser
except ImportError:
    junitparser = None

SECTION = "## Running a build in CI: diagpipe-run"

# The stand-in build: one error and one warning, on both output streams,
# and a status of its own choosing.
BUILD = """#!/bin/sh
echo 'Assembling'
echo 'C:\\PROJ\\SRC\\MAIN.ASM(12) : error E100: undefined symbol : FOO'
echo 'io.asm(44) : warning W201: jump out of range' >&2
exit ${BUILD_STATUS:-0}
"""


def section():
    with open(README, encoding="utf-8") as f:
        text = f.read()
    if text.count(SECTION) != 1:
        raise AssertionError(f"README.md: {SECTION!r} is not there once")
    return text.split(SECTION, 1)[1].split("\n## ", 1)[0]


def recipe(heading, language):
    """The one fenced block of LANGUAGE under the ### HEADING of the section."""
    body = section()
    marker = f"\n### {heading}\n"
    if body.count(marker) != 1:
        raise AssertionError(f"README.md: no one '### {heading}' in {SECTION!r}")
    part = body.split(marker, 1)[1].split("\n### ", 1)[0]
    blocks = re.findall(rf"```{language}\n(.*?)```", part, re.S)
    if len(blocks) != 1:
        raise AssertionError(f"README.md: '### {heading}' holds {len(blocks)} {language} blocks")
    return blocks[0]


def plain_scalar(lines):
    """A plain YAML scalar folded as YAML folds it: its lines joined by one
    space (for a reader without PyYAML)."""
    return " ".join(line.strip() for line in lines)


class recipes(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="diagpipe-readme-ci-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        with open(os.path.join(self.dir, "build.sh"), "w") as f:
            f.write(BUILD)
        os.chmod(os.path.join(self.dir, "build.sh"), 0o755)

    def run_command(self, command, build_status=0, **env):
        environment = {k: v for k, v in os.environ.items()
                       if k not in ("GITHUB_ACTIONS", "GITHUB_STEP_SUMMARY")}
        environment["PATH"] = os.path.dirname(RUN) + os.pathsep + environment["PATH"]
        environment["BUILD_STATUS"] = str(build_status)
        environment.update(env)
        # As a CI runner does: the step's text handed to a shell.
        return subprocess.run(["sh", "-e", "-c", command], cwd=self.dir, env=environment,
                              capture_output=True, stdin=subprocess.DEVNULL, timeout=120)

    def path(self, name):
        return os.path.join(self.dir, name)

    def assert_only_real_options(self, command):
        # The run itself refuses an unknown option; this says which.
        words = shlex.split(command)
        self.assertEqual(words[0], "diagpipe-run", command)
        self.assertIn("--", words, command)
        help_text = subprocess.run([RUN, "--help"], capture_output=True, check=True).stdout
        for word in words[1:words.index("--")]:
            if word.startswith("--"):
                name = word.split("=")[0]
                self.assertTrue(name.encode() + b" " in help_text,
                                f"{name} is no option of diagpipe-run")

    def assert_sarif(self, name):
        with open(self.path(name), encoding="utf-8") as f:
            log = json.load(f)
        results = log["runs"][0]["results"]
        self.assertEqual([r["level"] for r in results], ["error", "warning"])

    def assert_gitlab(self, name):
        with open(self.path(name), encoding="utf-8") as f:
            report = json.load(f)
        self.assertEqual([i["severity"] for i in report], ["major", "minor"])

    def assert_junit(self, name, failures):
        root = ET.parse(self.path(name)).getroot()
        self.assertEqual(root.tag, "testsuites")
        self.assertEqual(root.get("failures"), str(failures))
        if junitparser is not None:
            xml = junitparser.JUnitXml.fromfile(self.path(name))
            cases = [case for suite in xml for case in suite]
            failed = [case for case in cases
                      if any(isinstance(r, junitparser.Failure) for r in case.result)]
            self.assertEqual(len(failed), failures)
            self.assertGreaterEqual(len(cases), 1)  # a clean build: one passing test

    def test_github_actions(self):
        text = recipe("GitHub Actions", "yaml")
        if yaml is not None:
            steps = yaml.safe_load(text)
            run_step = next(s for s in steps if "run" in s)
            upload = next(s for s in steps if "uses" in s)
            command = run_step["run"]
            self.assertTrue(upload["uses"].startswith("github/codeql-action/upload-sarif@"))
            self.assertEqual(upload.get("if"), "always()")  # the log goes up when the build fails
            sarif = upload["with"]["sarif_file"]
        else:
            command = re.search(r"^  run: (.*)$", text, re.M).group(1)
            sarif = re.search(r"sarif_file: (\S+)", text).group(1)
        self.assert_only_real_options(command)
        summary = self.path("summary.md")
        r = self.run_command(command, GITHUB_ACTIONS="true", GITHUB_STEP_SUMMARY=summary)
        # --fail-on error: the build succeeded but reported an error.
        self.assertEqual(r.returncode, 3, r.stderr)
        self.assert_sarif(sarif)
        self.assertIn(b"Assembling\n", r.stdout)  # the build's log, passed through
        self.assertRegex(r.stdout, rb"\n::error file=[^\n]*E100")
        self.assertRegex(r.stdout, rb"\n::warning file=io\.asm,line=44[^\n]*W201")
        self.assertTrue(os.path.getsize(summary) > 0)
        # A build that fails keeps its own status, and the log is still written.
        os.unlink(self.path(sarif))
        r = self.run_command(command, build_status=2, GITHUB_ACTIONS="true")
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assert_sarif(sarif)

    def test_gitlab_ci(self):
        text = recipe("GitLab CI", "yaml")
        if yaml is not None:
            jobs = yaml.safe_load(text)
            self.assertEqual(len(jobs), 1, jobs)
            job = next(iter(jobs.values()))
            commands = [c for c in job["script"] if c.startswith("diagpipe-run ")]
            self.assertEqual(len(commands), 1, job["script"])
            command = commands[0]
            self.assertEqual(job["artifacts"]["when"], "always")
            reports = job["artifacts"]["reports"]
            quality, junit = reports["codequality"], reports["junit"]
        else:
            lines = text.split("\n")
            first = next(i for i, l in enumerate(lines) if l.startswith("    - diagpipe-run "))
            more = []
            for line in lines[first + 1:]:
                if not line.startswith("        "):
                    break
                more.append(line)
            command = plain_scalar([lines[first][len("    - "):]] + more)
            quality = re.search(r"codequality: (\S+)", text).group(1)
            junit = re.search(r"junit: (\S+)", text).group(1)
        self.assert_only_real_options(command)
        r = self.run_command(command)
        self.assertEqual(r.returncode, 3, r.stderr)
        self.assert_gitlab(quality)
        self.assert_junit(junit, 2)

    def test_jenkins(self):
        text = recipe("Jenkins", "groovy")
        # The Jenkinsfile's sh step, in single quotes (no Groovy interpolation),
        # and its junit step in post's always, so a failed build is recorded.
        steps = re.findall(r"^\s*sh '([^']*)'\s*$", text, re.M)
        self.assertEqual(len(steps), 1, text)
        post = text.split("post {", 1)[1]
        junit = re.findall(r"^\s*junit '([^']*)'\s*$", post.split("always {", 1)[1], re.M)
        self.assertEqual(len(junit), 1, text)
        self.assertEqual(text.count("{"), text.count("}"))
        command = steps[0]
        self.assert_only_real_options(command)
        r = self.run_command(command)
        self.assertEqual(r.returncode, 3, r.stderr)
        self.assert_junit(junit[0], 2)
        # A clean build: status 0, and one passing test for the junit step.
        with open(self.path("build.sh"), "w") as f:
            f.write("#!/bin/sh\necho 'Assembling'\n")
        os.unlink(self.path(junit[0]))
        r = self.run_command(command)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assert_junit(junit[0], 0)


class links(unittest.TestCase):
    def test_every_link_within_the_readme_finds_its_heading(self):
        # Sections move as the README grows; a link to one must follow it.
        with open(README, encoding="utf-8") as f:
            text = f.read()
        prose = re.sub(r"(?ms)^```.*?^```", "", text)
        anchors = set()
        for heading in re.findall(r"(?m)^#+ (.*)$", prose):
            slug = re.sub(r"[^\w\- ]", "", heading.lower()).replace(" ", "-")
            n = 0
            while (slug if n == 0 else f"{slug}-{n}") in anchors:
                n += 1
            anchors.add(slug if n == 0 else f"{slug}-{n}")
        targets = re.findall(r"\]\(#([^)]*)\)", prose)
        self.assertTrue(targets)
        for target in targets:
            self.assertIn(target, anchors, f"README.md links to #{target}, which no heading is")


if __name__ == "__main__":
    if RUN is None:
        sys.exit(__doc__)
    unittest.main()
