"""Runs `sephost validate` three times on the same libraries (text, --json, --junit) and checks
that the three reports name the same checks with the same results and counts, and that the JUnit
file is well-formed JUnit XML.

usage: reports_agree.py WORKDIR RUNNER... -- VALIDATE-ARGS...
"""
import json
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET


def run(command):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return done.returncode, done.stdout.decode("utf-8", "replace").replace("\r\n", "\n")


def main():
    workdir = sys.argv[1]
    split = sys.argv.index("--")
    runner = sys.argv[2:split]
    args = sys.argv[split + 1:]
    junit_path = os.path.join(workdir, "validate-report.xml")
    if os.path.exists(junit_path):
        os.remove(junit_path)

    text_status, text = run(runner + ["validate"] + args)
    json_status, json_text = run(runner + ["validate", "--json"] + args)
    junit_status, _ = run(runner + ["validate", "--junit", junit_path] + args)
    failures = []
    if not (text_status == json_status == junit_status):
        failures.append("exit status differs: text %d, json %d, junit %d"
                        % (text_status, json_status, junit_status))

    # Text: one line per check, under the line of its library.
    from_text = []
    for line in text.splitlines():
        match = re.match(r"^(PASS|FAIL|SKIP)  ([a-z_0-9.]+)(?:: | \(|$)", line)
        if match:
            from_text.append((match.group(2), match.group(1).lower()))
    verdict = re.search(r"\n(\d+) passed, (\d+) failed\n$", text)
    if not verdict:
        failures.append("the text report does not end in 'N passed, N failed'")

    document = json.loads(json_text)
    from_json = [(test["name"], test["result"])
                 for library in document["libraries"] for test in library["tests"]]

    tree = ET.parse(junit_path)
    root = tree.getroot()
    if root.tag != "testsuites":
        failures.append("JUnit root element is %s, not testsuites" % root.tag)
    from_junit = []
    for suite in root.findall("testsuite"):
        cases = suite.findall("testcase")
        for attribute, expected in (("tests", len(cases)),
                                    ("failures", len(suite.findall("testcase/failure"))),
                                    ("skipped", len(suite.findall("testcase/skipped")))):
            if int(suite.get(attribute)) != expected:
                failures.append("testsuite %s says %s=%s, holds %d"
                                % (suite.get("name"), attribute, suite.get(attribute), expected))
        for case in cases:
            if not case.get("classname") or not case.get("name"):
                failures.append("a testcase lacks classname or name")
            failure = case.find("failure")
            if failure is not None and not failure.get("message"):
                failures.append("the failure of %s has no message" % case.get("name"))
            result = ("fail" if failure is not None
                      else "skip" if case.find("skipped") is not None else "pass")
            from_junit.append((case.get("name"), result))

    if from_text != from_json:
        failures.append("text and JSON reports differ:\n%s\n%s" % (from_text, from_json))
    if from_text != from_junit:
        failures.append("text and JUnit reports differ:\n%s\n%s" % (from_text, from_junit))
    if verdict:
        passed = sum(1 for _, result in from_text if result == "pass")
        failed = sum(1 for _, result in from_text if result == "fail")
        if (int(verdict.group(1)), int(verdict.group(2))) != (passed, failed):
            failures.append("the verdict line does not count the lines above it")
        if (document["passed"], document["failed"]) != (passed, failed):
            failures.append("the JSON counts differ from the text's")
        if int(root.get("failures")) != failed or int(root.get("tests")) != len(from_junit):
            failures.append("the JUnit totals differ from the text's")
    if not from_text:
        failures.append("no check was reported")
    if failures:
        print(text)
        print("\n".join(failures))
        return 1
    print("%d checks agree in text, JSON and JUnit" % len(from_text))
    return 0


if __name__ == "__main__":
    sys.exit(main())
